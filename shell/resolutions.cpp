// WIDTHxHEIGHT text to an index into RESOLUTIONS.
#include "shell/resolutions.h"

#include "shell/number_syntax.h"

namespace game {

// Splits at the first "x" and searches the table for an exact match: "1280x720" gives 3. In
// "1280x720x2" the height text is "720x2", which the number parser refuses, so the result is none.
std::optional<uint64_t> parse_resolution(std::string_view text)
{
    const size_t x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    const auto width = parse_unsigned_decimal(text.substr(0, x));
    const auto height = parse_unsigned_decimal(text.substr(x + 1));
    if (!width || !height)
        return std::nullopt;
    for (size_t i = 0; i < RESOLUTIONS.size(); ++i) {
        if (RESOLUTIONS[i].width == *width && RESOLUTIONS[i].height == *height)
            return i;
    }
    return std::nullopt;
}

} // namespace game
