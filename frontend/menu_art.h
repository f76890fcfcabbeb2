// MenuArt: the game's title picture, font and palette the host menus are drawn with; empty until
// loaded from the game's files.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace game {

struct MenuArt {
    std::vector<uint32_t> picture; // 640x480 0x00RRGGBB when loaded
    // 256 glyphs of glyph_stride bytes: u16 width, then width x glyph_height pixel bytes; 254 and
    // 255 are transparent.
    std::vector<uint8_t> glyphs;
    uint64_t glyph_height = 0;
    uint64_t glyph_stride = 0;
    std::array<uint32_t, 256> palette{}; // 0x00RRGGBB
    int16_t letter_spacing = 0;
    // Load errors already reported: the loader retries every frame, and says each one once.
    std::vector<std::string> reported_errors;
};

} // namespace game
