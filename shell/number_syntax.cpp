// The number syntaxes of the command line, the settings file and the environment switches. The text
// is checked against the grammar here; the correctly rounded conversion is left to std::from_chars.
#include "shell/number_syntax.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <system_error>

namespace game {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view text, std::string_view lower_word)
{
    if (text.size() != lower_word.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(text[i]) != lower_word[i])
            return false;
    }
    return true;
}

// Decimal position of the first non-zero digit plus the exponent, saturated: >= 0 means the value
// is at least 1. Only needed to tell overflow from underflow when the conversion reports out of
// range.
bool magnitude_at_least_one(std::string_view digits_int, std::string_view digits_frac,
                            int64_t exponent)
{
    int64_t position = 0;
    bool found = false;
    for (size_t i = 0; i < digits_int.size() && !found; ++i) {
        if (digits_int[i] != '0') {
            position = static_cast<int64_t>(digits_int.size() - 1 - i);
            found = true;
        }
    }
    for (size_t i = 0; i < digits_frac.size() && !found; ++i) {
        if (digits_frac[i] != '0') {
            position = -static_cast<int64_t>(i + 1);
            found = true;
        }
    }
    return found && position + exponent >= 0;
}

template <class T> std::optional<T> parse_float(std::string_view text)
{
    size_t i = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    const std::string_view body = text.substr(i);
    const T sign = negative ? T(-1) : T(1);
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        return sign * std::numeric_limits<T>::infinity();
    }
    if (equals_ignoring_case(body, "nan"))
        return std::numeric_limits<T>::quiet_NaN();

    size_t j = 0;
    while (j < body.size() && is_digit(body[j]))
        ++j;
    const std::string_view digits_int = body.substr(0, j);
    std::string_view digits_frac;
    if (j < body.size() && body[j] == '.') {
        const size_t frac_start = ++j;
        while (j < body.size() && is_digit(body[j]))
            ++j;
        digits_frac = body.substr(frac_start, j - frac_start);
    }
    if (digits_int.empty() && digits_frac.empty())
        return std::nullopt;
    int64_t exponent = 0;
    if (j < body.size() && (body[j] == 'e' || body[j] == 'E')) {
        ++j;
        bool exponent_negative = false;
        if (j < body.size() && (body[j] == '+' || body[j] == '-')) {
            exponent_negative = body[j] == '-';
            ++j;
        }
        const size_t exponent_start = j;
        while (j < body.size() && is_digit(body[j])) {
            if (exponent < 1'000'000'000)
                exponent = exponent * 10 + (body[j] - '0');
            ++j;
        }
        if (j == exponent_start)
            return std::nullopt;
        if (exponent_negative)
            exponent = -exponent;
    }
    if (j != body.size())
        return std::nullopt;

    // from_chars takes a "-" but not a "+", and the grammar above already holds.
    const char* first = negative ? text.data() : body.data();
    const char* last = text.data() + text.size();
    T value{};
    const auto result = std::from_chars(first, last, value, std::chars_format::general);
    if (result.ptr != last)
        return std::nullopt;
    if (result.ec == std::errc::result_out_of_range) {
        return magnitude_at_least_one(digits_int, digits_frac, exponent)
                   ? sign * std::numeric_limits<T>::infinity()
                   : sign * T(0);
    }
    if (result.ec != std::errc())
        return std::nullopt;
    return value;
}

std::optional<uint64_t> parse_unsigned(std::string_view text, uint64_t max, int base)
{
    if (!text.empty() && text[0] == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    const char* last = text.data() + text.size();
    const auto result = std::from_chars(text.data(), last, value, base);
    // from_chars stops at the first non-digit (including a second sign), so demand the whole text.
    if (result.ec != std::errc() || result.ptr != last || value > max)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<double> parse_number(std::string_view text) { return parse_float<double>(text); }

std::optional<float> parse_single(std::string_view text) { return parse_float<float>(text); }

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text, uint64_t max)
{
    return parse_unsigned(text, max, 10);
}

std::optional<uint64_t> parse_unsigned_hex(std::string_view text, uint64_t max)
{
    return parse_unsigned(text, max, 16);
}

} // namespace game
