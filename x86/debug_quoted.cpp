/*
 * Builds the quoted text in one pass over the bytes, looking one byte ahead for two-byte C1
 * controls before a switch escapes or copies the current byte.
 */
#include "x86/debug_quoted.h"

#include <fmt/format.h>

namespace x86 {

std::string debug_quoted(std::string_view s)
{
    std::string out = "\"";
    for (size_t i = 0; i < s.size(); ++i) {
        const char ch = s[i];
        // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test
        // below.
        const auto c = static_cast<unsigned char>(ch);
        // U+0080..U+009F, the C1 controls, are C2 80..C2 9F in UTF-8; C2 is never a continuation.
        const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0u;
        if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += fmt::format("\\u{{{:x}}}", next);
            ++i;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += ch;
        }
    }
    out += '"';
    return out;
}

} // namespace x86
