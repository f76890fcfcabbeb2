// RenderContext: the thread-local row stride and projection width of the render target. Only the
// high-resolution pass changes them, and it sets them back to 640 and 0 before it ends.
#pragma once

#include <cstdint>

namespace game {

struct RenderContext {
    int32_t row_stride = 640;     // bytes from one row of the render target to the next
    int32_t projection_width = 0; // non-zero: the projection constant in place of view_projection
};

// This thread's context.
inline RenderContext& render_context()
{
    thread_local RenderContext context;
    return context;
}

} // namespace game
