// The host menus' artwork in the fixture game: the title picture of HIPAK.RSC with a palette
// make_fixture appends to the file, and a small font planted where the game keeps its font
// record. fixture.asm opens HIPAK.RSC, keeps it open and stores its handle and the two offsets
// where the game keeps them, so the artwork loads as it does from the game's own files.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/support/title_art.h"

namespace qvtest {

// Where HIPAK.RSC holds the title picture and the palette (fixture.asm stores the same numbers).
inline constexpr uint32_t FIXTURE_MENU_PICTURE_AT = TITLE_MAIN_OFFSET;
inline constexpr uint32_t FIXTURE_MENU_PALETTE_AT = TITLE_FILE_SIZE;

// The palette as 6-bit components: the menus' four colours stand out, every other entry i is
// (i mod 64, 32, 16).
inline constexpr uint8_t FIXTURE_MENU_HIGHLIGHT[3] = {0, 63, 63}; // entry 117
inline constexpr uint8_t FIXTURE_MENU_TEXT[3] = {40, 40, 40};     // entry 125
inline constexpr uint8_t FIXTURE_MENU_TITLE[3] = {63, 63, 0};     // entry 175
inline constexpr uint8_t FIXTURE_MENU_SELECTED[3] = {63, 0, 0};   // entry 255

inline std::vector<uint8_t> fixture_menu_palette()
{
    std::vector<uint8_t> p(768);
    for (uint32_t i = 0; i < 256; ++i) {
        const uint8_t* c = i == 117   ? FIXTURE_MENU_HIGHLIGHT
                           : i == 125 ? FIXTURE_MENU_TEXT
                           : i == 175 ? FIXTURE_MENU_TITLE
                           : i == 255 ? FIXTURE_MENU_SELECTED
                                      : nullptr;
        const uint8_t other[3] = {uint8_t(i % 64), 32, 16};
        std::memcpy(p.data() + 3 * i, c ? c : other, 3);
    }
    return p;
}

// The font in the data object (linked at 0x200000, loaded at linear 0x600000): the record's
// glyph table address at 0x60738F, the height at 0x6073A3, the letter spacing at 0x6073A9, the
// stride at 0x6073AD; the glyphs from offset 0x8000 on. Glyphs 6 wide (the blank 3), 8 high,
// letter spacing 1, every pixel opaque but the one at row 7, column 0.
inline constexpr uint32_t FIXTURE_FONT_GLYPHS = 0x8000; // in the data object
inline constexpr uint32_t FIXTURE_FONT_HEIGHT = 8;
inline constexpr uint32_t FIXTURE_FONT_STRIDE = 2 + 6 * FIXTURE_FONT_HEIGHT;

inline void plant_fixture_menu_font(std::vector<uint8_t>& data)
{
    data.resize(std::max<size_t>(data.size(), FIXTURE_FONT_GLYPHS + 256 * FIXTURE_FONT_STRIDE));
    const auto put = [&](uint32_t at, uint32_t v, size_t n) { std::memcpy(&data[at], &v, n); };
    put(0x738F, 0x600000 + FIXTURE_FONT_GLYPHS - 14, 4); // the table lies 14 bytes on
    put(0x73A3, FIXTURE_FONT_HEIGHT, 2);
    put(0x73A9, 1, 2);
    put(0x73AD, FIXTURE_FONT_STRIDE, 2);
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t g = FIXTURE_FONT_GLYPHS + c * FIXTURE_FONT_STRIDE;
        const uint32_t w = c == ' ' ? 3 : 6;
        put(g, w, 2);
        for (uint32_t i = 0; i < w * FIXTURE_FONT_HEIGHT; ++i)
            data[g + 2 + i] = i == 7 * w ? 255 : 7;
    }
}

} // namespace qvtest
