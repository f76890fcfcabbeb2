// A synthetic resource file in the shape of the game's HIPAK.RSC: the 232-byte header of 56
// offsets, a 640x480 title picture as resource 0 with lettering in its title strip, and a
// secondary picture as resource 37 with the small subtitle band; and a small game font planted
// where the game keeps its font record.
#pragma once

#include <cstdint>
#include <vector>

#include "x86/cpu.h"

namespace qvtest {

inline constexpr uint32_t TITLE_MAIN_OFFSET = 232;
inline constexpr uint32_t TITLE_SECOND_OFFSET = 232 + 640 * 480;
inline constexpr uint32_t TITLE_FILE_SIZE = 232 + 2 * 640 * 480;

// The title picture: colour 1 behind vertical letter strokes of colour 43 (every fourth column
// of 286..443 and 453..632, rows 168..186), colour 9 elsewhere outside the strip.
std::vector<uint8_t> synthetic_title_picture();
// The secondary picture: rows 102..121 of columns 0..214 colour 1, with a colour-116 pixel at
// (10, 105) and a colour-23 pixel at (20, 108); colour 5 elsewhere.
std::vector<uint8_t> synthetic_second_picture();
// The whole file.
std::vector<uint8_t> synthetic_title_file();

// Glyphs 6 wide (the blank 3 wide), 8 high, letter spacing 1, every pixel drawn except the one
// at glyph row 7, column 0 (transparent 255). The font record points at 0x500000.
inline constexpr uint32_t TITLE_FONT_AT = 0x500000;
void plant_title_font(x86::Cpu& cpu);

} // namespace qvtest
