// A prop's bitmap is mirrored on screen: its last column at the prop's left end. The colour maps
// are chosen once per prop, by its depth; invisible and aura props alternate pixel by pixel in a
// checkerboard that the frame parity swaps every frame.
#include "render/image1_props.h"

#include <algorithm>

#include "native/guest.h"
#include "render/fixed.h"
#include "render/image1_columns.h"
#include "render/image1_light.h"
#include "render/render_context.h"

namespace game::image1 {

using fixed::fmul;
using fixed::wadd;
using fixed::wmul;
using fixed::wsub;

namespace {

constexpr int32_t TARGET_COLUMN = 320; // the screen's centre column

} // namespace

int32_t view_depth(Image1Ref o, uint32_t object)
{
    // Using the negated angle turns the subtraction below into cos x dx + sin x dy, which is
    // positive for objects in front of the camera.
    const uint32_t i = fixed::trig_index_neg(o.get(CAMERA_ANGLE));
    const int32_t dx = wsub(o.get(OBJECT_X, object), o.get(CAMERA_X));
    const int32_t dy = wsub(o.get(OBJECT_Y, object), o.get(CAMERA_Y));
    return wsub(fmul(dx, o.get(COS_TABLE, i)), fmul(dy, o.get(SIN_TABLE, i)));
}

// Clips the prop's screen rectangle, sets up 16.16 steps through the bitmap, picks the colour
// maps, then paints one screen column at a time. The clipping only moves starting positions, so
// the scale stays that of the whole prop.
void draw_prop(x86::Cpu& cpu, uint32_t self, uint32_t object, uint32_t shape, PropMode mode,
               uint32_t aura)
{
    const Image1Ref o(cpu, self);
    const int32_t stride = render_context().row_stride;
    const int32_t h = o.get(HORIZON_ROW);

    // 1-3. Corners as screen rows, the ends and the rows.
    int32_t x[4], y[4];
    corner_rows(o, h, x, y);
    const LeftCorners left = left_corners(x, y);
    int32_t g = std::min(x[0], x[1]);
    const int32_t e = std::max(x[0], x[1]);
    const int32_t vw = o.get(VIEW_WIDTH), vh = o.get(VIEW_HEIGHT);
    if (e < 0 || g > wsub(vw, 1))
        return;
    // The rows come from the left end alone, as the prop faces the viewer and is drawn as an
    // upright rectangle.
    const int32_t u_row = y[left.bottom], s_row = y[left.top];
    if (u_row < 0 || s_row > wsub(vh, 1) || u_row < s_row)
        return;

    // 4. Horizontal mapping, clipped at the left edge.
    const int32_t w = o.get(SHAPE_HALF_WIDTH, shape), hh = o.get(SHAPE_HALF_HEIGHT, shape);
    const uint32_t tex = o.get(SHAPE_DATA, shape);
    int32_t hstep;
    // w is half the bitmap's width, so w << 17 is the full width in 16.16, spread over the prop's
    // unclipped columns.
    if (!fixed::div32_wrap(fixed::shl(w, 17), wadd(wsub(e, g), 1), hstep))
        return;
    // Starts half a step inside the bitmap's far end and counts down, which mirrors it. With w =
    // 32 over 128 columns hstep is 32768 and j begins at 63.75, in column 63.
    int32_t j = wsub(fixed::shl(w, 17), hstep / 2);
    if (g < 0) {
        o.set(PROP_CLIPPED_COLUMNS, fixed::wneg(g));
        // g is negative, so this moves j past the hidden columns. In the same example g = -10
        // takes off 5 texels, leaving 58.75.
        j = wadd(j, wmul(g, hstep));
        g = 0;
    }
    const int32_t c1 = std::min(e, wsub(vw, 1));

    // 5. Target list.
    if (mode != PropMode::Masked && o.get(TARGET_LIST_ON) != 0 &&
        o.get(OBJECT_TARGET_CLASS, object) == 1) {
        const int32_t vx = static_cast<int32_t>(o.get(VIEWREC_X, 0));
        // VIEWREC_X turns view columns into screen columns. The clipped span decides, both ends
        // included, whatever the texels there hold: with VIEWREC_X 0, columns 300 to 340 qualify.
        if (wadd(vx, g) <= TARGET_COLUMN && wadd(vx, c1) >= TARGET_COLUMN) {
            const int32_t count = o.get(TARGET_COUNT);
            o.set(TARGET_LIST, static_cast<uint32_t>(count), static_cast<uint16_t>(object));
            o.set(TARGET_COUNT, wadd(count, 1));
        }
    }

    // 6. Colour maps.
    uint32_t map = 0, second = 0;
    // Aura props take the first shade map whatever their depth. Masked and packed ones use the
    // surface light, or a map chosen by depth when the light index is 0.
    switch (mode) {
    case PropMode::Invisible:
        map = o.get(INVISIBLE_MAPS,
                    uint32_t(shade_step(o, view_depth(o, object), INVISIBLE_MAP_COUNT - 1)));
        break;
    case PropMode::Aura:
        map = o.get(SHADE_MAPS, 0);
        second = o.get(AURA_MAPS, aura);
        break;
    default: {
        int32_t light = o.get(LIGHT_INDEX), fog = o.get(FOG_ON);
        map = surface_light(o, light, fog);
        if (light == 0)
            map = depth_map(o, view_depth(o, object), fog);
        break;
    }
    }

    // 7-8. Vertical mapping.
    const bool halved = mode != PropMode::Masked && (o.get(OBJECT_FLAGS, object) & 0x1000u) != 0;
    int32_t vstep;
    if (!fixed::div32_wrap(fixed::shl(hh, halved ? 16 : 17), wadd(wsub(u_row, s_row), 1), vstep))
        return;
    if (g > c1)
        return;
    const int32_t top = std::max(s_row, 0), bottom = std::min(u_row, wsub(vh, 1));
    const int32_t rows = wadd(wsub(bottom, top), 1);
    // Half a step samples at pixel centres, and each row cut off at the top adds a whole one. With
    // s_row = -4 and a step of 32768 the start is 147456, or texel row 2.25.
    const uint32_t start =
        (uint32_t(vstep) >> 1) + (s_row < 0 ? uint32_t(fixed::wneg(s_row)) * uint32_t(vstep) : 0u);
    // FRAMEBUFFER is an offset from the object itself, not an address.
    const uint32_t fb = self + static_cast<uint32_t>(o.get(FRAMEBUFFER));
    const uint32_t top_row = fb + uint32_t(top) * uint32_t(stride);
    const int32_t columns = wmul(w, 2);

    // 9-10. The columns; a column index outside the bitmap is not drawn.
    if (mode == PropMode::Masked) {
        // Raw bitmaps are stored column after column, 2 x hh bytes each. Every column is passed
        // with the number of bytes left from its start to the end of the bitmap.
        const int32_t col_bytes = wmul(hh, 2);
        const int64_t shape_bytes = int64_t(columns) * col_bytes;
        for (int64_t ii = g; ii <= c1; ++ii, j = wsub(j, hstep)) {
            const int32_t c = j >> 16;
            if (c < 0 || c >= columns)
                continue;
            const RawColumn rc{map,
                               tex + uint32_t(c) * uint32_t(col_bytes),
                               start,
                               uint32_t(vstep),
                               uint64_t(shape_bytes - int64_t(c) * col_bytes),
                               true};
            write_raw_column(cpu, rc, top_row + uint32_t(ii), rows, stride);
        }
        return;
    }
    const PackedPaint paint = mode == PropMode::Packed      ? PackedPaint::Texels
                              : mode == PropMode::Invisible ? PackedPaint::Invisible
                                                            : PackedPaint::Aura;
    // The loop flips this before its first use. From frame parity 0 and g = 10, column 10 gets 1
    // and column 11 gets 0.
    int32_t parity = wadd(guest_load<int32_t>(cpu, o.addr(FRAME_PARITY)), g) % 2;
    for (int64_t ii = g; ii <= c1; ++ii, j = wsub(j, hstep)) {
        // Flipped ahead of the range check, so that a skipped column does not shift the
        // checkerboard.
        parity ^= 1;
        const int32_t c = j >> 16;
        if (c < 0 || c >= columns)
            continue;
        // A packed bitmap opens with one 32-bit offset per column, counted from the start of the
        // bitmap.
        const uint32_t column = tex + guest_load<uint32_t>(cpu, tex + 4 * uint32_t(c));
        write_packed_column(cpu, {column, start, uint32_t(vstep), map, second, parity, paint},
                            top_row + uint32_t(ii), rows, 0, stride);
    }
}

} // namespace game::image1

namespace game::Image1 {

namespace {

void draw_prop_hook(x86::StepResult& out, x86::Cpu& cpu, image1::PropMode mode, uint32_t aura)
{
    // Object, shape and `this` come in registers, so the return pops nothing. Only the aura hook
    // reads a fourth register.
    image1::draw_prop(cpu, reg_arg(cpu, 0), reg_arg(cpu, 1), reg_arg(cpu, 2), mode, aura);
    emulated_return(out, cpu, 0);
}

} // namespace

void DrawMaskProp(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    draw_prop_hook(out, cpu, image1::PropMode::Masked, 0);
}
void DrawPackProp(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    draw_prop_hook(out, cpu, image1::PropMode::Packed, 0);
}
void DrawPackInvis(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    draw_prop_hook(out, cpu, image1::PropMode::Invisible, 0);
}
void DrawPackAura(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    draw_prop_hook(out, cpu, image1::PropMode::Aura, reg_arg(cpu, 3));
}

} // namespace game::Image1
