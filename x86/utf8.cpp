/*
 * Scans the input once from the left: ASCII is copied byte by byte, a complete sequence is
 * appended as a unit, and a broken one becomes a single replacement character. Appending leaves
 * what the caller already had in the string.
 */
#include "x86/utf8.h"

#include <algorithm>
#include <cstdint>

namespace x86 {

void append_utf8_lossy(std::string& out, std::string_view in)
{
    size_t i = 0, n = in.size();
    auto byte = [&](size_t k) { return static_cast<uint8_t>(in[k]); };
    while (i < n) {
        uint8_t c = byte(i);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t len = 0;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4;
        // k counts the bytes of the longest valid prefix: an invalid sequence is that prefix.
        bool ok = len != 0;
        size_t k = 1;
        for (; ok && k < len; ++k) {
            if (i + k >= n || (byte(i + k) & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            if (k == 1) {
                uint8_t c1 = byte(i + 1);
                // These second bytes would give overlong forms, surrogates or values above
                // U+10FFFF.
                if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 > 0x9F) ||
                    (c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 > 0x8F)) {
                    ok = false;
                    break;
                }
            }
        }
        if (ok) {
            out.append(in.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // E2 82 41 fails at k = 2, so two bytes are skipped and 41 is read afresh.
            i += std::max<size_t>(k, 1);
        }
    }
}

} // namespace x86
