// The frame driver: Render (every active view: camera, view set-up, background, list reset, rays
// from the centre outward, the scene, the game's per-view and per-frame calls), RenderInit (one
// view's fields) and RenderScene, which for the main view at an output resolution other than the
// game's own first renders the view again at that resolution for the native layer, with the
// renderer's whole per-frame state saved before and restored after.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "render/image1_layout.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void Render(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void RenderInit(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void RenderScene(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

// Game routines the driver calls (link addresses).
inline constexpr uint32_t CAMERA_INIT_LINK = 0x597EC;
inline constexpr uint32_t RENDER_INIT_LINK = 0x59874;
inline constexpr uint32_t RENDER_BACKGROUND_LINK = 0x5F598;
inline constexpr uint32_t OMAP_DELETE_LINK = 0x581DC;
inline constexpr uint32_t RENDER_SCENE_LINK = 0x65B98;
inline constexpr uint32_t OMAP_INSERT_LINK = 0x584C0;
inline constexpr uint32_t VIEW_CLOSING_LINK = 0x593D0;
inline constexpr uint32_t QUIET_CLOSING_LINK = 0x5934C;
// By render_call_flags entry, in the order of RENDER_CALL_FLAGS.
inline constexpr uint32_t FLAG_CLOSING_LINKS[5] = {0x59404, 0x59470, 0x594EC, 0x59530, 0x5958C};
inline constexpr uint32_t FLAG_OPENING_ARGS[5] = {1, 2, 4, 5, 6};

inline constexpr uint32_t NATIVE_FB_BYTES = 0xA8C000;   // 5120 x 2160, the largest output
inline constexpr uint32_t NATIVE_ANGLES_BYTES = 0x3000; // 6144 i16 columns

// Where a view lies on the output, and its projection constant in output pixels.
struct ViewRect {
    uint64_t x = 0;
    uint64_t y = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    int32_t projection = 0;
};

// None when the view's height is not positive (its rectangle would divide by zero).
bool view_output_rect(uint64_t resolution_index, uint32_t view, Image1Ref o, ViewRect& rect);

// The high-resolution pass's size for a rectangle and a pixel budget.
struct PassSize {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t projection = 0;
};
PassSize pass_size(const ViewRect& rect, uint64_t pixel_budget);

// The view's main index, -1 counting as 0.
uint32_t main_view(Image1Ref o);

// Leaves `out` "continue" or the stop of the pass's scene walk (state restored either way).
void high_resolution_pass(x86::StepResult& out, Machine& m, Image1Ref o);

} // namespace game::image1
