// Title rebranding: the state of the read filter that an open DOS file of the game's resource
// file carries, so every read of that handle can be patched on its way into guest memory.
#pragma once

#include <cstdint>
#include <vector>

namespace game {

inline constexpr uint64_t REBRAND_STRIP_BYTES = 19200; // 30 picture rows of 640 pixels

struct RebrandPatch {
    std::vector<uint64_t> other_images; // file offsets of the secondary title pictures
    uint64_t patch_offset = 0;          // file offset of the title strip
    std::vector<uint8_t> patch;         // the replacement strip, REBRAND_STRIP_BYTES long
    uint64_t main_image_offset = 0;     // file offset of the main title picture
};

} // namespace game
