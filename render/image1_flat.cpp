// A flat's texture is 128 x 128 texels repeated over every map tile: the texel's row and column
// are the top seven bits of the two 32-bit texture coordinates, stepped along the span. Rows the
// view does not show still advance the edges; no store leaves the view's rows and columns.
#include "render/image1_flat.h"

#include <algorithm>
#include <type_traits>

#include "native/guest.h"
#include "render/fixed.h"
#include "render/image1_layout.h"
#include "render/image1_light.h"
#include "render/raster_memory.h"
#include "render/raster_simd.h"
#include "render/render_context.h"

namespace game::image1 {

using fixed::wadd;
using fixed::wmul;
using fixed::wsub;

namespace {

constexpr uint32_t TEXTURE_BYTES = 128 * 128;

// The texel index of coordinates (u, v) in one of the four orientations.
template <unsigned ORIENT> inline uint32_t texel_index(uint32_t u, uint32_t v)
{
    const uint32_t cu = u >> 25, cv = v >> 25;
    if constexpr (ORIENT == 0)
        return cv * 128 + cu;
    else if constexpr (ORIENT == 1)
        return cv * 128 + (127 - cu);
    else if constexpr (ORIENT == 2)
        return cu * 128 + cv;
    else
        return (127 - cu) * 128 + cv;
}

template <unsigned ORIENT, bool MASK, typename Dst>
void flat_span(Dst dst, const uint8_t* tex, const uint8_t* map, uint32_t u, uint32_t v, uint32_t du,
               uint32_t dv, int32_t n)
{
    int32_t k = 0;
    if constexpr (ORIENT == 0 && !MASK && std::is_same_v<Dst, raster::HostRow>)
        if (raster::have_avx2())
            k = raster::flat_row_avx2(dst.p, tex, map, u, v, du, dv, n);
    for (; k < n; ++k) {
        const uint8_t t = tex[texel_index<ORIENT>(u, v)];
        if (!MASK || t != 0)
            dst.put(k, map[t]);
        u += du;
        v += dv;
    }
}

template <bool MASK, typename Dst>
void flat_span_turned(unsigned orient, Dst dst, const uint8_t* tex, const uint8_t* map, uint32_t u,
                      uint32_t v, uint32_t du, uint32_t dv, int32_t n)
{
    switch (orient & 3) {
    case 0: flat_span<0, MASK>(dst, tex, map, u, v, du, dv, n); break;
    case 1: flat_span<1, MASK>(dst, tex, map, u, v, du, dv, n); break;
    case 2: flat_span<2, MASK>(dst, tex, map, u, v, du, dv, n); break;
    default: flat_span<3, MASK>(dst, tex, map, u, v, du, dv, n); break;
    }
}

// The largest row among entries 0 to `last` of an edge list (the lists have three entries).
int32_t lowest_row(Image1Ref o, const EdgeList& list)
{
    const uint32_t last = static_cast<uint32_t>(std::clamp(o.get(list.last), 0, 2));
    int32_t r = o.get(list.row, 0);
    for (uint32_t i = 1; i <= last; ++i)
        r = std::max(r, o.get(list.row, i));
    return r;
}

// One edge of the flat: its 16.16 column and the index of the vertex it heads for.
struct Edge {
    int32_t x = 0;
    uint32_t g = 0;

    // After row y: past the vertex when y reaches its row, then one row's slope.
    void advance(Image1Ref o, const EdgeList& list, int32_t y)
    {
        if (y == o.get(list.row, g))
            ++g;
        x = wadd(x, o.get(list.slope, g));
    }
};

} // namespace

void draw_flat_spans(x86::Cpu& cpu, uint32_t self, uint32_t object, int32_t depth_factor, bool top,
                     bool mask)
{
    const Image1Ref o(cpu, self);
    const RenderContext ctx = render_context();
    const int32_t h = o.get(HORIZON_ROW);
    const int64_t below_horizon = int64_t(h) + 1;

    // 1-3. Reject, bottom and row range.
    if (o.get(LEFT_EDGE.last) != 0 && o.get(LEFT_EDGE.row, 1) < below_horizon)
        return;
    if (o.get(RIGHT_EDGE.last) != 0 && o.get(RIGHT_EDGE.row, 1) < below_horizon)
        return;
    const int32_t bottom = std::max(lowest_row(o, LEFT_EDGE), lowest_row(o, RIGHT_EDGE));
    if (bottom < below_horizon)
        return;
    const int32_t vh = o.get(VIEW_HEIGHT);
    const int32_t vw = o.get(VIEW_WIDTH);
    const int64_t last_allowed = top ? int64_t(vh) : int64_t(vh) - 1;
    const int32_t y0 = o.get(FLAT_TOP_ROW);
    if (y0 > last_allowed)
        return;
    const int64_t y1 = std::min<int64_t>(bottom, last_allowed);

    // 4. Set-up.
    const uint32_t shape = o.get(OBJECT_SHAPE, object);
    const uint32_t tex_addr = o.get(SHAPE_DATA, shape);
    const unsigned orient = mask ? (o.get(OBJECT_ANGLE, object) >> 14) : 0u;
    Edge left, right;
    left.x =
        fixed::shl(o.get(LEFT_EDGE.slope, 0) != 0 ? o.get(FLAT_TOP_X) : o.get(LEFT_EDGE.x, 0), 16);
    right.x = fixed::shl(
        o.get(RIGHT_EDGE.slope, 0) != 0 ? o.get(FLAT_TOP_X) : o.get(RIGHT_EDGE.x, 0), 16);
    int32_t light = o.get(LIGHT_INDEX);
    int32_t fog = o.get(FOG_ON);
    uint32_t map_addr = surface_light(o, light, fog);

    const uint32_t fb = self + static_cast<uint32_t>(o.get(FRAMEBUFFER));
    const uint32_t stride = static_cast<uint32_t>(ctx.row_stride);
    const int32_t n_div = ctx.projection_width != 0 ? ctx.projection_width : o.get(VIEW_PROJECTION);
    const int32_t column_shift = wsub(n_div, o.get(VIEW_PROJECTION));
    const uint32_t cam_x = static_cast<uint32_t>(o.get(CAMERA_X)) << 16;
    const uint32_t cam_y = static_cast<uint32_t>(o.get(CAMERA_Y)) << 16;
    const int32_t cos0 = o.get(CAM_COS), cos_plus = o.get(CAM_COS_PLUS);
    const int32_t cos_minus = o.get(CAM_COS_MINUS);
    const int32_t sin0 = o.get(CAM_SIN), sin_plus = o.get(CAM_SIN_PLUS);
    const int32_t sin_minus = o.get(CAM_SIN_MINUS);

    // The texture in place, or copied once when it wraps at the end of guest memory.
    uint8_t tex_spill[TEXTURE_BYTES];
    const uint8_t* tex = raster::table_bytes(cpu, tex_addr, tex_spill);
    uint8_t map_spill[256];
    const uint8_t* map = light != 0 ? raster::table_bytes(cpu, map_addr, map_spill) : nullptr;

    // Rows before this one are never shown: above the horizon or outside the view.
    const int64_t first_shown = std::max<int64_t>(below_horizon, top ? 1 : 0);

    for (int64_t yy = y0; yy <= y1; ++yy) {
        const int32_t y = static_cast<int32_t>(yy);
        // Rows nobody sees with both edges still on their first segment: straight to the next
        // vertex or the first row shown, as the row-by-row steps would get there.
        if (yy < first_shown && left.g == 0 && right.g == 0) {
            int64_t to = std::min<int64_t>(first_shown, y1 + 1);
            for (const int32_t ev : {o.get(LEFT_EDGE.row, 0), o.get(RIGHT_EDGE.row, 0)})
                if (ev >= yy && ev < to)
                    to = ev;
            if (to > yy) {
                const uint32_t n = static_cast<uint32_t>(to - yy);
                left.x = wadd(left.x, wmul(int32_t(n), o.get(LEFT_EDGE.slope, 0)));
                right.x = wadd(right.x, wmul(int32_t(n), o.get(RIGHT_EDGE.slope, 0)));
                yy = to - 1;
                continue;
            }
        }
        // a, b.
        const int32_t xl = std::max(left.x >> 16, 0);
        const int32_t xr = std::min(right.x >> 16, wsub(vw, 1));
        if ((left.g != 0 && xl > wsub(vw, 1)) || (right.g != 0 && xr < 0))
            return;
        // c.
        if (yy >= first_shown && xr >= xl) {
            if (n_div == 0)
                return; // no projection constant: nothing can be drawn
            const int32_t k = static_cast<int32_t>(
                fixed::checked_div32(depth_factor, wsub(y, h), fixed::DivOverflow::Wrap).value);
            const uint32_t kn = uint32_t(k) / uint32_t(n_div);
            if (light == 0)
                map = raster::table_bytes(cpu, depth_map(o, k, fog), map_spill);
            const uint32_t c = static_cast<uint32_t>(wadd(xl, column_shift));
            const uint32_t du = kn * uint32_t(cos_minus), dv = kn * uint32_t(sin_minus);
            const uint32_t u = ((cam_x + uint32_t(k) * uint32_t(cos0)) & 0xFFFF0000u) +
                               uint32_t(k) * uint32_t(cos_plus) + du * c;
            const uint32_t v = ((cam_y + uint32_t(k) * uint32_t(sin0)) & 0xFFFF0000u) +
                               uint32_t(k) * uint32_t(sin_plus) + dv * c;
            const int32_t screen_row = top ? wsub(vh, y) : y;
            const uint32_t first = fb + stride * uint32_t(screen_row) + uint32_t(xl);
            const int32_t n = xr - xl + 1;
            raster::with_row(cpu, first, n, [&](auto dst) {
                if (mask)
                    flat_span_turned<true>(orient, dst, tex, map, u, v, du, dv, n);
                else
                    flat_span_turned<false>(orient, dst, tex, map, u, v, du, dv, n);
            });
        }
        // e.
        left.advance(o, LEFT_EDGE, y);
        right.advance(o, RIGHT_EDGE, y);
    }
}

} // namespace game::image1

namespace game::Image1 {

namespace {

void draw_flat_hook(x86::StepResult& out, x86::Cpu& cpu, bool top, bool mask)
{
    image1::draw_flat_spans(cpu, reg_arg(cpu, 0), reg_arg(cpu, 1),
                            static_cast<int32_t>(reg_arg(cpu, 2)), top, mask);
    emulated_return(out, cpu, 0);
}

} // namespace

void DrawFlat(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    draw_flat_hook(out, cpu, false, false);
}
void DrawTopFlat(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    draw_flat_hook(out, cpu, true, false);
}
void DrawMaskFlat(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    draw_flat_hook(out, cpu, false, true);
}

} // namespace game::Image1
