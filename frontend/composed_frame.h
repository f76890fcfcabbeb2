// ComposedFrame: one output picture of 0x00RRGGBB pixels, owned by the caller and reused from
// frame to frame so that composing does not allocate once the frame has reached its size.
#pragma once

#include <cstdint>
#include <vector>

namespace game {

struct ComposedFrame {
    std::vector<uint32_t> pixels; // row-major, no row padding, top byte 0
    uint64_t width = 0;
    uint64_t height = 0;
};

} // namespace game
