/*
 * Turns guest bytes into UTF-8 strings, leaving the decoding itself to x86::append_utf8_lossy.
 */
#include "machine/utf8.h"

#include "x86/utf8.h"

namespace game {

std::string utf8_lossy(std::string_view in)
{
    std::string out;
    // Only a starting size: a lone invalid byte grows to the three of U+FFFD.
    out.reserve(in.size());
    x86::append_utf8_lossy(out, in);
    return out;
}

// Lossy decoding changes exactly the texts that are not valid UTF-8.
bool valid_utf8(std::string_view bytes) { return utf8_lossy(bytes) == bytes; }

void append_latin1(std::string& out, uint8_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        // E9h becomes C3h A9h: top two bits in the lead byte, low six in the next.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string ascii_upper(std::string_view text)
{
    std::string out(text);
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

} // namespace game
