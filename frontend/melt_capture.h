// MeltCapture: the pictures the death melt works from: the composed output at its start and the
// game's new 640x480 picture.
#pragma once

#include <cstdint>
#include <vector>

namespace game {

struct MeltCapture {
    std::vector<uint32_t> composed;   // 0x00RRGGBB at width x height
    std::vector<uint8_t> guest_frame; // 640x480 palette indices
    uint64_t width = 0;
    uint64_t height = 0;
};

} // namespace game
