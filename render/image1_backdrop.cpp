// One full turn of the camera spans the sky's 1024 columns; the high-resolution pass widens the
// step so that the sky column at the view's centre is the game pass's. Rows outside the view's
// height are not written, whatever the row counts say.
#include "render/image1_backdrop.h"

#include <algorithm>
#include <type_traits>

#include "native/guest.h"
#include "render/fixed.h"
#include "render/image1_layout.h"
#include "render/raster_memory.h"
#include "render/raster_simd.h"
#include "render/render_context.h"

namespace game::image1 {

using fixed::wadd;
using fixed::wmul;
using fixed::wsub;

namespace {

// The top ten bits of a 32-bit sky phase select the column, so indices stay within 0 to 1023 and
// unsigned overflow is the wrap past a full turn.
constexpr uint32_t SKY_COLUMNS = 1024;

template <typename Dst> void sky_row(Dst dst, const uint8_t* sky, uint32_t u, uint32_t s, int32_t n)
{
    int32_t x = 0;
    // The vector path needs the raw pointer that only HostRow offers. Other destinations write
    // each pixel through put.
    if constexpr (std::is_same_v<Dst, raster::HostRow>)
        if (raster::have_avx2())
            x = raster::sky_row_avx2(dst.p, sky, u, s, n);
    for (; x < n; ++x, u += s)
        dst.put(x, sky[u >> 22]);
}

// Rows first .. first + count - 1 of the view, each `width` bytes of v.
void fill_rows(x86::Cpu& cpu, Image1Ref o, int64_t first, int64_t count, uint8_t v)
{
    const int32_t width = o.get(VIEW_WIDTH);
    if (width <= 0)
        return;
    const int32_t stride = render_context().row_stride;
    const uint32_t fb = o.self() + static_cast<uint32_t>(o.get(FRAMEBUFFER));
    // The bounds are 64-bit so that first + count cannot overflow before it is clipped to the
    // view; an empty or negative range writes nothing.
    const int64_t lo = std::max<int64_t>(first, 0);
    const int64_t hi = std::min<int64_t>(first + count, o.get(VIEW_HEIGHT));
    for (int64_t r = lo; r < hi; ++r)
        raster::fill_row(cpu, fb + uint32_t(r) * uint32_t(stride), width, v);
}

} // namespace

void draw_backdrop_columns(x86::Cpu& cpu, uint32_t self, uint32_t angle, int32_t buffer,
                           int32_t rows)
{
    const Image1Ref o(cpu, self);
    const RenderContext ctx = render_context();
    const int32_t w = o.get(VIEW_WIDTH), p = ctx.projection_width;
    // 1-2. Steps and start.
    const uint32_t divisor = p == 0 ? uint32_t(w) : uint32_t(wmul(p, 2));
    if (divisor == 0)
        return; // no width to spread the sky over
    // 0x50000000 is 320 columns of phase. With p = 0 and w = 640, s is 0x200000, half a column a
    // pixel.
    const uint32_t s = 0x50000000u / divisor;
    // The sky's height on screen is about 0.4 of the divisor, 256 rows at w = 640. This bound
    // keeps (i * s) >> 22 at 127 or less, so the row index below does not go negative.
    const int32_t h2 = p == 0 ? wmul(2, fixed::shl(w, 7) / 640) : wmul(2, fixed::shl(p, 8) / 640);
    // The phase runs against the angle: 0x4000 gives 0xC0000000, which is column 768.
    uint32_t u0 = (0u - (angle & 0xFFFF)) << 16;
    // Pixel w / 2 then lies p steps from the unshifted start, about 160 columns, just as in the
    // game pass.
    if (p != 0)
        u0 += uint32_t(wsub(p, w / 2)) * s;

    // 3. Sky rows from the bottom up.
    const int32_t m = std::min(rows, h2);
    const int32_t vh = o.get(VIEW_HEIGHT);
    if (m > 0 && w > 0) {
        const uint32_t sky = o.get(SKY_BITMAP);
        const uint32_t buf = self + static_cast<uint32_t>(buffer);
        for (int32_t i = 0; i < m; ++i) {
            const int32_t r = rows - 1 - i;
            // Skipping still advances i, so the sky stays anchored to the bottom row when that row
            // lies below the view.
            if (r >= vh)
                continue;
            const int32_t sky_row_index = 127 - int32_t((uint32_t(i) * s) >> 22);
            const uint32_t src = sky + uint32_t(sky_row_index) * SKY_COLUMNS;
            uint8_t spill[SKY_COLUMNS];
            const uint8_t* row = raster::table_bytes(cpu, src, spill);
            raster::with_row(cpu, buf + uint32_t(r) * uint32_t(ctx.row_stride), w,
                             [&](auto dst) { sky_row(dst, row, u0, s, w); });
        }
    }
    // 4. Above the sky.
    if (h2 < rows && w != 0)
        fill_rows(cpu, o, 0, int64_t(rows) - m, o.get(SKY_FILL_COLOUR));
}

void render_background(x86::Cpu& cpu, uint32_t self)
{
    const Image1Ref o(cpu, self);
    const int32_t vh = o.get(VIEW_HEIGHT), h = o.get(HORIZON_ROW), w = o.get(VIEW_WIDTH);
    const int32_t level = int32_t(int16_t(uint32_t(o.get(CAMERA_Z)) >> 16));
    // The band below the horizon grows by a quarter of the remaining height per level: with vh =
    // 400 and h = 200, level 0 gives 50 rows, level 3 gives 200 and level -1 none.
    int32_t band = wmul(wadd(level, 1), wsub(vh, h) / 4);
    band = std::max(band > vh ? vh : band, 0);
    if (render_context().projection_width != 0)
        band = std::min(band, std::max(wsub(vh, h), 0));
    const uint32_t angle = o.get(CAMERA_ANGLE);
    const int32_t fb = o.get(FRAMEBUFFER);
    const int32_t mode = o.get(BACKGROUND_MODE);

    // Mode 2 without fog falls through to the ordinary sky. A zero band leaves the whole view
    // unwritten here, including the rows above the horizon.
    if ((mode == 2 && o.get(FOG_ON) != 0) || mode == 3) {
        if (band != 0 && wadd(h, band) != 0 && w != 0)
            fill_rows(cpu, o, 0, int64_t(h) + band, mode == 2 ? o.get(FOG_COLOUR) : 0);
        return;
    }
    if (mode == 4) {
        // The sky reaches a quarter view below the horizon: vh = 400 and h = 200 give r = 300. The
        // upper limit is applied last, so a one-row view gets r = 0 and no sky.
        int32_t r = wadd(h, vh / 4);
        r = r < 2 ? 1 : r;
        r = r > wsub(vh, 1) ? wsub(vh, 1) : r;
        draw_backdrop_columns(cpu, self, angle, fb, r);
        if (wsub(vh, r) != 0 && w != 0)
            fill_rows(cpu, o, r, int64_t(vh) - r, 0);
        return;
    }
    draw_backdrop_columns(cpu, self, angle, fb, h);
    if (band != 0 && w != 0)
        fill_rows(cpu, o, h, band, 0);
}

} // namespace game::image1

namespace game::Image1 {

void DrawBackdrop(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    image1::draw_backdrop_columns(cpu, reg_arg(cpu, 0), reg_arg(cpu, 1),
                                  static_cast<int32_t>(reg_arg(cpu, 2)),
                                  static_cast<int32_t>(reg_arg(cpu, 3)));
    emulated_return(out, cpu, 0);
}

void RenderBackground(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    image1::render_background(cpu, reg_arg(cpu, 0));
    emulated_return(out, cpu, 0);
}

} // namespace game::Image1
