// The number syntaxes of the command line, the settings file and the environment switches: decimal
// floating point (optional sign, fraction and exponent, also inf, infinity and nan in any letter
// case), and unsigned decimal or hexadecimal integers with an optional leading "+". No blanks
// anywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace game {

// A decimal number read as double precision; out-of-range magnitudes become infinity or zero.
std::optional<double> parse_number(std::string_view text);

// The same syntax read directly as single precision (rounded once, from the decimal text).
std::optional<float> parse_single(std::string_view text);

// An optional "+", then at least one decimal digit; fails above `max`.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text, uint64_t max = UINT64_MAX);

// An optional "+", then at least one hexadecimal digit of either case; fails above `max`.
std::optional<uint64_t> parse_unsigned_hex(std::string_view text, uint64_t max = UINT64_MAX);

} // namespace game
