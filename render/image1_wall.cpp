// Each screen column of a wall casts its view ray against the wall's plane: the hit point's
// distance along the wall picks the texture column, the two edge trackers give the rows. With
// the eye between the wall's bottom and top and the horizon inside the column, the parts above
// and below the eye are stepped separately so that they meet at the horizon row.
#include "render/image1_wall.h"

#include <algorithm>

#include "native/guest.h"
#include "render/fixed.h"
#include "render/image1_columns.h"
#include "render/image1_layout.h"
#include "render/image1_light.h"
#include "render/render_context.h"

namespace game::image1 {

using fixed::fmul;
using fixed::wadd;
using fixed::wmul;
using fixed::wsub;

namespace {

// The 16.16 tangent of a ray at angle v within its quadrant, signed by the quadrant.
int32_t ray_tangent(Image1Ref o, uint32_t v)
{
    // One table serves all four quadrants: odd quadrants read it backwards, and the last two
    // negate the value. The caller multiplies by an unsigned distance, so the sign here alone
    // decides the side of the hit.
    const uint32_t k = fixed::tan_index(v);
    switch (fixed::quadrant(v)) {
    case 0: return o.get(TAN_TABLE, k);
    case 1: return o.get(TAN_TABLE, 0x7FF - k);
    case 2: return fixed::wneg(o.get(TAN_TABLE, k));
    default: return fixed::wneg(o.get(TAN_TABLE, 0x7FF - k));
    }
}

// One vertical piece of a column: rows first .. first + count - 1, the texel position at the
// first. Clipped to the view's rows: rows above it pass their steps, rows below are dropped.
struct Piece {
    int32_t first = 0;
    // Counts from `first` and includes the skipped rows, so the rows really drawn are count -
    // skip.
    int32_t count = 0;
    int32_t skip = 0; // leading rows above the view
    uint32_t start = 0;
    uint32_t step = 0;
};

Piece clip_piece(int32_t first, int32_t count, uint32_t start, uint32_t step, int32_t vh)
{
    Piece p{first, count, 0, start, step};
    if (count <= 0)
        return p;
    // For first = -3, count = 10 and a view of 5 rows, skip is 3 and count drops to 8, leaving
    // rows 0 to 4. The sums are 64-bit so that extreme rows cannot overflow.
    if (first < 0)
        p.skip = static_cast<int32_t>(std::min<int64_t>(-int64_t(first), count));
    const int64_t below = int64_t(first) + count - int64_t(vh);
    if (below > 0)
        p.count = static_cast<int32_t>(std::max<int64_t>(count - below, 0));
    return p;
}

} // namespace

void draw_texture_column(x86::Cpu& cpu, uint32_t map, int32_t count, uint32_t step, uint32_t start,
                         uint32_t column, uint32_t lowest, bool mask)
{
    if (count <= 0)
        return;
    const int32_t stride = render_context().row_stride;
    // The column is given by its lowest pixel but written from the top down, so the address first
    // goes back count - 1 rows. The unlimited texel bound leaves the length entirely to the
    // caller.
    const uint32_t first = lowest - uint32_t(count - 1) * uint32_t(stride);
    write_raw_column(cpu, {map, column, start, step, UINT64_MAX, mask}, first, count, stride);
}

void draw_packed_wall_column(x86::Cpu& cpu, uint32_t column, int32_t count, uint32_t step,
                             uint32_t start, uint32_t highest, uint32_t map)
{
    write_packed_column(cpu, {column, start, step, map, 0, 0, PackedPaint::Texels}, highest, count,
                        0, render_context().row_stride);
}

void draw_wall(x86::Cpu& cpu, uint32_t self, uint32_t object, WallTexture mode)
{
    const Image1Ref o(cpu, self);
    const int32_t stride = render_context().row_stride;
    int32_t fog = o.get(FOG_ON);
    const int32_t h = o.get(HORIZON_ROW);

    // 1-2. Corners as screen rows, then the ends.
    int32_t x[4], y[4];
    corner_rows(o, h, x, y);
    // Corners 0 and 1 are the bottom pair, 2 and 3 the top pair. Once the left one of a pair is
    // known the other follows: 1 - l, and 5 - tl, which swaps 2 and 3.
    const LeftCorners left = left_corners(x, y);
    const int l = left.bottom, r = 1 - l, tl = left.top, tr = 5 - tl;
    const int32_t g = x[l], e = x[r];
    const int32_t vw = o.get(VIEW_WIDTH), vh = o.get(VIEW_HEIGHT);
    if (e < 0 || g > wsub(vw, 1))
        return;

    // 3-4. Edge slopes and the columns drawn.
    const int32_t top_slope = fixed::slope16(wsub(y[tl], y[tr]), wsub(x[tl], x[tr]));
    const int32_t bottom_slope = fixed::slope16(wsub(y[l], y[r]), wsub(x[l], x[r]));
    const int32_t c0 = std::max(g, 0), c1 = std::min(e, wsub(vw, 1));

    // 5-7. The wall's constants.
    const uint32_t shape = o.get(OBJECT_SHAPE, object);
    const uint32_t tex = o.get(SHAPE_DATA, shape);
    const int32_t w = o.get(SHAPE_HALF_WIDTH, shape), hh_tex = o.get(SHAPE_HALF_HEIGHT, shape);
    const uint16_t angle = o.get(OBJECT_ANGLE, object);
    const int32_t cn = o.get(COS_TABLE, fixed::trig_index_neg(angle));
    const int32_t sn = o.get(SIN_TABLE, fixed::trig_index_neg(angle));
    const int32_t dx = wsub(o.get(OBJECT_X, object), o.get(CAMERA_X));
    const int32_t dy = wsub(o.get(OBJECT_Y, object), o.get(CAMERA_Y));
    const int32_t dz = wsub(o.get(OBJECT_Z, object), o.get(CAMERA_Z));
    const int32_t hh = o.get(OBJECT_HALF_HEIGHT, object);
    int32_t q, span_i, span_j;
    // Map height covered by one texel, the divisor for both spans below. A division that cannot be
    // made here gives up the whole wall before anything is drawn.
    if (!fixed::div32_wrap(hh, hh_tex, q))
        return;
    const int32_t ht = wadd(hh, dz), two_hh = wmul(hh, 2);
    int32_t whole;
    // ht is the height of the wall's top above the eye. At two_hh or more the eye is not above the
    // bottom, and below 1 the top is not above the eye. Either way the whole texture height goes
    // into one span, and the zero in the other sends every column down the single-piece path.
    if (ht >= two_hh || ht < 1) {
        if (!fixed::div32_wrap(two_hh, q, whole))
            return;
        span_i = ht >= two_hh ? fixed::shl(whole, 16) : 0;
        span_j = ht >= two_hh ? 0 : fixed::shl(whole, 16);
    } else {
        // The eye splits the texture. With hh = 0x10000, hh_tex = 32 and dz = 0x8000, q is 2048,
        // so 48 texels lie above the eye and 16 below, together the full 64.
        int32_t above, below;
        if (!fixed::div32_wrap(ht, q, above) || !fixed::div32_wrap(wsub(hh, dz), q, below))
            return;
        span_i = fixed::shl(above, 16);
        span_j = fixed::shl(below, 16);
    }
    const uint32_t rel = uint16_t(o.get(CAMERA_ANGLE) - angle);
    const int32_t cos_c = o.get(COS_TABLE, fixed::trig_index(rel));
    const int32_t sin_c = o.get(SIN_TABLE, fixed::trig_index(rel));

    // 8-9. Colour map and half-texel offset.
    int32_t light = o.get(LIGHT_INDEX);
    uint32_t map = surface_light(o, light, fog);
    int32_t a;
    // Radius over half width is the map length of one texel column; half of it is added to each
    // hit. A radius of 0x8000 with w = 32 gives 1024 and an offset of 512.
    if (!fixed::div32_wrap(o.get(OBJECT_RADIUS, object), w, a))
        return;
    a >>= 1;
    if (c0 > c1)
        return;

    // 10-11. Edge trackers and distances.
    int32_t top_edge = wadd(fixed::shl(y[tl], 16), 0x8000);
    int32_t bottom_edge = wadd(fixed::shl(y[l], 16), 0x8000);
    // Columns left of the view are stepped over in one go. The loop subtracts the slope once per
    // column, so adding g times the slope with g = -4 equals four steps.
    if (g < 0) {
        top_edge = wadd(top_edge, wmul(g, top_slope));
        bottom_edge = wadd(bottom_edge, wmul(g, bottom_slope));
    }
    // Turns the camera-to-wall offset into the wall's own frame: n is the signed distance across
    // its plane, and `along` the offset in its direction.
    const int32_t n = wsub(fmul(cn, dx), fmul(sn, dy));
    const int32_t along = wadd(fmul(cn, dy), fmul(sn, dx));
    const int32_t base = wsub(a, along);
    const int32_t zc = fmul(cos_c, n);
    const int32_t n_abs = fixed::wabs(n);
    const bool mirrored = (o.get(OBJECT_FLAGS, object) & 0x80000000u) != 0;
    const int32_t last_column = wsub(wmul(w, 2), 1);
    const int64_t shape_bytes = int64_t(w) * 2 * (int64_t(hh_tex) * 2);
    const uint32_t ray_angles = o.get(RAY_ANGLES);
    const uint32_t fb = self + static_cast<uint32_t>(o.get(FRAMEBUFFER));

    // 12. The columns.
    for (int64_t ii = c0; ii <= c1; ++ii) {
        const int32_t i = static_cast<int32_t>(ii);
        const int32_t s_row = top_edge >> 16, u_row = bottom_edge >> 16;
        // The trackers advance before any `continue`, so a column that is skipped still moves the
        // edges on for the next one.
        top_edge = wsub(top_edge, top_slope);
        bottom_edge = wsub(bottom_edge, bottom_slope);
        if (s_row > wsub(vh, 1) || u_row < 0 || u_row < s_row)
            continue;
        const int16_t ray = guest_load<int16_t>(cpu, ray_angles + 2 * uint32_t(i));
        const uint32_t v = uint32_t(int32_t(ray) + int32_t(rel)) & 0xFFFF;
        const int32_t hit = fmul(ray_tangent(o, v), n_abs);
        const int32_t radius = o.get(OBJECT_RADIUS, object);
        int32_t tc;
        // Maps -radius..radius along the wall to 0..2w, so a hit at the middle gives column w. A
        // failed division here ends the wall, while a failed step division further down skips just
        // its column.
        if (!fixed::div32_wrap(wmul(wadd(wadd(base, radius), hit), w), radius, tc))
            return;
        // Mirroring comes before the clamp: with 64 columns, 0 becomes 63, and a hit slightly past
        // either end still lands on an edge column.
        if (mirrored)
            tc = wsub(last_column, tc);
        tc = tc > last_column ? last_column : std::max(tc, 0);
        const int32_t top = std::max(s_row, 0), bottom = std::min(u_row, wsub(vh, 1));
        // A packed texture begins with a table of 32-bit offsets, one per column. A plain one
        // stores its columns back to back, each 2 * hh_tex bytes long.
        const uint32_t column = mode == WallTexture::Packed
                                    ? tex + guest_load<uint32_t>(cpu, tex + 4 * uint32_t(tc))
                                    : tex + uint32_t(tc) * uint32_t(wmul(hh_tex, 2));
        // With no fixed light the colour map is chosen for every column, from the depth of the hit
        // along the view direction. Otherwise the map picked before the loop serves the whole
        // wall.
        if (light == 0)
            map = depth_map(o, wadd(fmul(hit, sin_c), zc), fog);

        Piece pieces[2];
        int count = 0;
        if (wsub(u_row, h) > 0 && s_row <= h && span_i != 0 && span_j != 0) {
            int32_t step1, step2;
            if (!fixed::div32_wrap(span_i, wadd(wsub(h, s_row), 1), step1) ||
                !fixed::div32_wrap(span_j, wsub(u_row, h), step2))
                continue;
            // Counted back from the horizon so that row h ends half a step short of the eye's
            // texel. With 8 texels over rows 10 to 13 the step is 2 and the start is 1, giving 1,
            // 3, 5 and 7. Using the clipped `top` accounts for rows cut off above the view.
            const uint32_t start1 = uint32_t(span_i) - (uint32_t(step1) * uint32_t(wsub(h, top)) +
                                                        (uint32_t(step1) >> 1));
            pieces[count++] = clip_piece(top, wadd(wsub(h, top), 1), start1, uint32_t(step1), vh);
            const uint32_t start2 = (uint32_t(step2) >> 1) + uint32_t(span_i);
            // Starts half a step past the eye's texel, continuing where the upper piece ended. If
            // the horizon lies above the view, the upper piece is empty and this one begins at a
            // negative row, which clip_piece turns into a skip.
            pieces[count++] = clip_piece(wadd(h, 1), wsub(bottom, h), start2, uint32_t(step2), vh);
        } else {
            int32_t step;
            // A shift by 17 is twice hh_tex in 16.16, the full texture height, spread over all
            // rows from s_row to u_row, including those outside the view.
            if (!fixed::div32_wrap(fixed::shl(hh_tex, 17), wadd(wsub(u_row, s_row), 1), step))
                continue;
            // For a negative s_row the unsigned product wraps, so subtracting it moves the start
            // forward: s_row = -2 gives two and a half steps.
            const uint32_t start =
                (uint32_t(step) >> 1) - (s_row < 0 ? uint32_t(s_row) * uint32_t(step) : 0u);
            pieces[count++] =
                clip_piece(top, wadd(wsub(bottom, top), 1), start, uint32_t(step), vh);
        }
        // A masked texture ends where the shape does.
        const uint64_t limit =
            mode == WallTexture::Masked
                ? uint64_t(std::max<int64_t>(shape_bytes - int64_t(tc) * 2 * hh_tex, 0))
                : UINT64_MAX;
        for (int k = 0; k < count; ++k) {
            const Piece& p = pieces[k];
            const uint32_t first = fb + uint32_t(p.first) * uint32_t(stride) + uint32_t(i);
            // The packed writer takes the skip count along with the unclipped start. The raw path
            // has no such argument, so the texel position and the address are moved past the
            // skipped rows here.
            if (mode == WallTexture::Packed) {
                write_packed_column(cpu, {column, p.start, p.step, map, 0, 0, PackedPaint::Texels},
                                    first, p.count, p.skip, stride);
            } else if (p.count > p.skip) {
                const RawColumn rc{map,    column, p.start + uint32_t(p.skip) * p.step,
                                   p.step, limit,  mode == WallTexture::Masked};
                write_raw_column(cpu, rc, first + uint32_t(p.skip) * uint32_t(stride),
                                 p.count - p.skip, stride);
            }
        }
    }
}

} // namespace game::image1

namespace game::Image1 {

namespace {

// draw_wall reports no stop, so the hook returns to the guest unconditionally, even when nothing
// was drawn.
void draw_wall_hook(x86::StepResult& out, x86::Cpu& cpu, image1::WallTexture mode)
{
    image1::draw_wall(cpu, reg_arg(cpu, 0), reg_arg(cpu, 1), mode);
    emulated_return(out, cpu, 0);
}

} // namespace

void DrawWall(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    draw_wall_hook(out, cpu, image1::WallTexture::Raw);
}
void DrawMaskWall(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    draw_wall_hook(out, cpu, image1::WallTexture::Masked);
}
void DrawPackWall(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    draw_wall_hook(out, cpu, image1::WallTexture::Packed);
}

} // namespace game::Image1
