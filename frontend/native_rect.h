// NativeRect: where a side of the native high-resolution layer is placed on the output.
#pragma once

#include <cstdint>

namespace game {

struct NativeRect {
    uint64_t x = 0;
    uint64_t y = 0;
    uint64_t width = 0;
    uint64_t height = 0;
};

} // namespace game
