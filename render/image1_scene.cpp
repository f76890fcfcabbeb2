// The scene walk keeps nothing of its own: every value it needs between steps lives in the
// object's corner block and view fields, written in the game's order, so the rasterisers find
// what the game's routines would leave them.
#include "render/image1_scene.h"

#include <cmath>

#include "native/guest.h"
#include "render/fixed.h"
#include "render/hook_return.h"
#include "render/image1_flat.h"
#include "render/image1_geometry.h"
#include "render/image1_project.h"
#include "render/image1_props.h"
#include "render/image1_wall.h"
#include "render/render_context.h"

namespace game::image1 {

namespace {

using fixed::fmul;
using fixed::wadd;
using fixed::wmul;
using fixed::wsub;

// Passed to every point projection in this file. Map coordinates carry the tile number in their
// upper 16 bits, so 1024 is 1/64 of a tile.
constexpr int32_t NEAR_LIMIT = 1024;

int32_t projection(Image1Ref o)
{
    // A non-zero width in the render context overrides the view's own projection value; zero means
    // there is no override.
    const int32_t p = render_context().projection_width;
    return p != 0 ? p : o.get(VIEW_PROJECTION);
}

// Projects corner c at the object's map corner with height term h; whether it is visible.
bool project_corner(x86::StepResult& out, Image1Ref o, uint32_t n, uint32_t c, int32_t h)
{
    // The screen position goes straight into the object's shared corner slots, so projecting the
    // next surface overwrites it. Whoever needs the corners must read them before then.
    return project_point(out, o, o.get(OBJECT_CORNER_X, corner(n, c)),
                         o.get(OBJECT_CORNER_Y, corner(n, c)), h, o.addr(CORNER_X, c),
                         o.addr(CORNER_Y, c), NEAR_LIMIT);
}

// The pair rule: corners i and j, the invisible one of a half-visible pair re-placed on the
// surface's line. Whether the pair is usable; false with `out` stopped on a divide fault.
bool project_pair(x86::StepResult& out, Image1Ref o, uint32_t n, uint32_t i, uint32_t j,
                  uint32_t angle, int32_t h)
{
    // Both corners are projected before either result is judged, because the repair below has to
    // know which of the two failed.
    const bool vi = project_corner(out, o, n, i, h);
    if (!out.is_continue())
        return false;
    const bool vj = project_corner(out, o, n, j, h);
    if (!out.is_continue())
        return false;
    // Equal results need no repair: two visible corners make the pair usable, two invisible ones
    // leave no visible end to extend from.
    if (vi == vj)
        return vi;
    // Picks the invisible corner. With i visible and j not, j is projected again from its map
    // position along the surface's angle, and the new result replaces the one in j's screen slot.
    const uint32_t it = vi ? j : i;
    const bool placed = project_offset_point(out, o, o.get(OBJECT_CORNER_X, corner(n, it)),
                                             o.get(OBJECT_CORNER_Y, corner(n, it)), angle, h,
                                             o.addr(CORNER_X, it), o.addr(CORNER_Y, it));
    return out.is_continue() && placed;
}

// Both pairs, bottom then top, always both: the corner block gets the same writes either way.
bool project_quad(x86::StepResult& out, Image1Ref o, uint32_t n, uint32_t angle, int32_t bottom,
                  int32_t top)
{
    // An unusable bottom pair does not end the call, it only makes the result false after the top
    // pair is done. A divide fault does end it, before the top pair is touched.
    const bool low = project_pair(out, o, n, 0, 1, angle, bottom);
    if (!out.is_continue())
        return false;
    const bool high = project_pair(out, o, n, 2, 3, angle, top);
    return out.is_continue() && low && high;
}

// Counts down an object that is listed under several tiles. The callers draw it when the count
// reaches zero, so a count of 3 skips two visits and draws on the third. A count that is already
// zero becomes -1 and does not draw.
void decrement_draw_count(Image1Ref o, uint32_t n, int16_t& left)
{
    left = static_cast<int16_t>(o.get(OBJECT_DRAW_COUNT, n) - 1);
    o.set(OBJECT_DRAW_COUNT, n, left);
}

// The ceiling pass mirrors the view top to bottom: the pitch negated and the horizon with it.
void mirror_pitch(Image1Ref o)
{
    // Negation undoes itself, so a second call restores the pitch exactly. The horizon is set
    // after the pitch has changed and has to be set again whenever the pitch is put back.
    o.set(CAMERA_PITCH, fixed::wneg(o.get(CAMERA_PITCH)));
    set_view_horizon(o);
}

// The angle from the object toward the camera in the guest's angle units. The coordinates are
// widened to double before the subtraction, so a large difference cannot wrap. A camera exactly on
// the object has no direction and gives 0.
int32_t bearing_to_camera(Image1Ref o, uint32_t n)
{
    const int32_t x = o.get(OBJECT_X, n), y = o.get(OBJECT_Y, n);
    const int32_t cx = o.get(CAMERA_X), cy = o.get(CAMERA_Y);
    if (x == cx && y == cy)
        return 0;
    return fixed::trunc_to_i32(std::atan2(double(cy) - double(y), double(cx) - double(x)) *
                               fixed::BEARING_SCALE);
}

} // namespace

void render_scene_lists(x86::StepResult& out, Image1Ref o)
{
    out.set_continue();
    const uint32_t a = o.get(CAMERA_ANGLE);
    const uint32_t neg = fixed::trig_index_neg(a);
    o.set(VIEW_COS, o.get(COS_TABLE, neg));
    o.set(VIEW_SIN, o.get(SIN_TABLE, neg));
    // The trig tables are indexed by a 16-bit angle divided by 32, or 2048 steps per turn, and
    // 0x4000 is a quarter turn. Angle 0 gives the indexes 0, 512 and 1536; the mask wraps the
    // subtraction from 0 round to 0xC000 before the shift.
    const uint32_t i = a >> 5, ip = ((a + 0x4000) & 0xFFFF) >> 5, im = ((a - 0x4000) & 0xFFFF) >> 5;
    o.set(CAM_INDEX, static_cast<int16_t>(i));
    o.set(CAM_INDEX_PLUS, static_cast<int16_t>(ip));
    o.set(CAM_INDEX_MINUS, static_cast<int16_t>(im));
    o.set(CAM_COS, o.get(COS_TABLE, i));
    o.set(CAM_SIN, o.get(SIN_TABLE, i));
    o.set(CAM_COS_PLUS, o.get(COS_TABLE, ip));
    o.set(CAM_SIN_PLUS, o.get(SIN_TABLE, ip));
    o.set(CAM_COS_MINUS, o.get(COS_TABLE, im));
    o.set(CAM_SIN_MINUS, o.get(SIN_TABLE, im));
    // Flips the low bit, so the parity alternates from one scene walk to the next.
    o.set(FRAME_PARITY, static_cast<uint8_t>(o.get(FRAME_PARITY) ^ 1));

    // Both walks are bounded by their lists' capacities, so a damaged link cannot loop.
    int32_t e = o.get(TLIST_HEAD);
    // The link -1 ends the tile list, and the object list below uses the same mark.
    for (uint32_t te = 0; e != -1 && te < TLIST_ENTRIES; ++te) {
        const uint32_t ue = static_cast<uint32_t>(e);
        const uint32_t t = static_cast<uint32_t>(o.get(TLIST_TILE, ue));
        // The tile's light must be stored before its objects are drawn, because draw_wall reads it
        // from this field and not from an argument.
        o.set(LIGHT_INDEX, guest_load<uint8_t>(o.cpu(), o.get(LIGHT_MAP) + t));
        const uint32_t key = o.get(TLIST_KEY, ue);
        int32_t n = o.get(OLIST_HEAD, t);
        for (uint32_t on = 0; n != -1 && on < OLIST_NODES; ++on) {
            const uint32_t un = static_cast<uint32_t>(n);
            render_object(out, o, static_cast<uint32_t>(o.get(OLIST_OBJECT, un)), key);
            // Leaves at once, so the remaining objects and tiles are not visited and their draw
            // counts keep the values they have.
            if (!out.is_continue())
                return;
            n = o.get(OLIST_NEXT, un);
        }
        e = o.get(TLIST_NEXT, ue);
    }
}

void render_object(x86::StepResult& out, Image1Ref o, uint32_t n, uint32_t key)
{
    out.set_continue();
    // The kind bits are tested in a fixed order, 0x04, 0x08, 0x20, then 0x02, and the first one
    // set decides. An object with none of them draws nothing.
    const uint8_t b3 = o.get(OBJECT_FLAGS_BYTE3, n);
    int16_t left = 0;
    // This kind is drawn on every visit; the 0x08 kind below is the same wall, but drawn only on
    // the visit that brings its count to zero.
    if (b3 & 0x04) {
        render_wall(out, o, n);
    } else if (b3 & 0x08) {
        decrement_draw_count(o, n, left);
        if (left == 0)
            render_wall(out, o, n);
    } else if (b3 & 0x20) {
        // A prop whose height value is not above the camera, or that lacks bit 0x08 in flag byte
        // 1, waits for its last visit. Any other prop is drawn at the tile whose key matches its
        // level span.
        if (o.get(OBJECT_HEIGHT, n) <= o.get(CAMERA_Z) ||
            (o.get(OBJECT_FLAGS_BYTE1, n) & 0x08) == 0) {
            decrement_draw_count(o, n, left);
            if (left == 0)
                render_prop(out, o, n);
        } else if (o.get(OBJECT_DRAW_COUNT, n) != 0) {
            const uint32_t s = o.get(OBJECT_LEVEL_SPAN, n);
            // The key's top byte may be at most one above the span's high byte, and its next byte
            // must equal the span's low byte. With a span of 0x0203, a key of 0x03030000 passes
            // and 0x04030000 does not.
            if ((key >> 24) <= (s >> 8) + 1 && ((key >> 16) & 0xFF) == (s & 0xFF)) {
                render_prop(out, o, n);
                // Zeroing the count keeps later tiles with a matching key from drawing the prop
                // again. After a stop the count stays as it was.
                if (out.is_continue())
                    o.set(OBJECT_DRAW_COUNT, n, 0);
            }
        }
    } else if (b3 & 0x02) {
        // A flat below the camera shows its upper face and needs bit 0x40; one above shows its
        // lower face and needs 0x80. At exactly the camera's height it is edge-on and neither case
        // applies.
        const int32_t z = o.get(OBJECT_Z, n), cz = o.get(CAMERA_Z);
        const uint8_t b2 = o.get(OBJECT_FLAGS_BYTE2, n);
        if (z < cz && (b2 & 0x40))
            render_flat(out, o, n, false);
        else if (z > cz && (b2 & 0x80))
            render_flat(out, o, n, true);
    }
}

void render_wall(x86::StepResult& out, Image1Ref o, uint32_t n)
{
    out.set_continue();
    const int32_t p = projection(o);
    // The object's Z is the wall's vertical middle, so the bottom and top terms are dz - hh and dz
    // + hh, each scaled by the projection. With the camera level with the middle they are equal
    // and opposite.
    const int32_t dz = wsub(o.get(OBJECT_Z, n), o.get(CAMERA_Z));
    const int32_t hh = o.get(OBJECT_HALF_HEIGHT, n);
    const int32_t bottom = wmul(wsub(dz, hh), p), top = wmul(wadd(dz, hh), p);
    // Covers both a divide fault, which `out` carries to the caller, and a quad that is merely not
    // visible, where `out` still says continue.
    if (!project_quad(out, o, n, o.get(OBJECT_ANGLE, n), bottom, top))
        return;
    // The packed bit in flag byte 2 counts only when bit 0x40 of flag byte 3 is set; without that
    // bit the texture is drawn raw.
    WallTexture mode = WallTexture::Raw;
    if (o.get(OBJECT_FLAGS_BYTE3, n) & 0x40)
        mode = (o.get(OBJECT_FLAGS_BYTE2, n) & 0x08) ? WallTexture::Packed : WallTexture::Masked;
    draw_wall(o.cpu(), o.self(), n, mode);
}

void render_flat(x86::StepResult& out, Image1Ref o, uint32_t n, bool from_below)
{
    out.set_continue();
    // Must come before the projection and the spans, so that the whole drawing of a ceiling sees
    // the mirrored pitch and horizon.
    if (from_below)
        mirror_pitch(o);
    const int32_t x = o.get(OBJECT_X, n), y = o.get(OBJECT_Y, n);
    const int32_t r = o.get(OBJECT_RADIUS, n), hh = o.get(OBJECT_HALF_HEIGHT, n);
    // The corners run round the rectangle in order. For a flat the radius is the half extent in x,
    // and the half height is the half extent in y, not a vertical size.
    const int32_t mx[4] = {wsub(x, r), wadd(x, r), wadd(x, r), wsub(x, r)};
    const int32_t my[4] = {wsub(y, hh), wsub(y, hh), wadd(y, hh), wadd(y, hh)};
    for (uint32_t c = 0; c < 4; ++c) {
        o.set(CORNER_MAP_X, c, mx[c]);
        o.set(CORNER_MAP_Y, c, my[c]);
    }
    const int32_t z = o.get(OBJECT_Z, n), cz = o.get(CAMERA_Z);
    // The subtraction is turned round for a ceiling to match the mirrored pitch. With the side
    // render_object chooses, the height difference is positive in both cases.
    const int32_t h = wmul(projection(o), from_below ? wsub(z, cz) : wsub(cz, z));
    bool projected = true;
    for (uint32_t c = 0; c < 4 && projected; ++c) {
        const bool v = project_point(out, o, o.get(CORNER_MAP_X, c), o.get(CORNER_MAP_Y, c), h,
                                     o.addr(CORNER_X, c), o.addr(CORNER_Y, c), NEAR_LIMIT);
        // Only a divide fault ends the loop. An invisible corner is recorded as 0 and the
        // remaining corners are still projected.
        projected = out.is_continue();
        if (projected)
            o.set(CORNER_VISIBLE, c, v ? 1 : 0);
    }
    if (projected && connect_points(out, o, h))
        draw_flat_spans(o.cpu(), o.self(), n, h, from_below,
                        !from_below && (o.get(OBJECT_FLAGS_BYTE3, n) & 0x40) != 0);
    // The mirror is undone whatever happened above, a stop included.
    if (from_below)
        mirror_pitch(o);
}

uint32_t prop_shape(Image1Ref o, uint32_t n)
{
    // The shape number is read as a signed 16-bit value and widened with its sign before view
    // offsets are added.
    const uint32_t base =
        static_cast<uint32_t>(int32_t(static_cast<int16_t>(o.get(OBJECT_SHAPE, n))));
    // A count of 2 or more means that many evenly spaced views; -9 and -3 select the uneven
    // layouts below. Any other value has a single view.
    const int32_t rot = o.get(OBJECT_ROTATIONS, n);
    if (rot < 2 && rot != -9 && rot != -3)
        return base;
    // The camera's bearing relative to the way the object faces. It may wrap below zero, and each
    // use masks it to 16 bits again.
    const uint32_t d = static_cast<uint32_t>(bearing_to_camera(o, n)) - o.get(OBJECT_ANGLE, n);
    if (rot >= 2) {
        const uint32_t r = static_cast<uint32_t>(rot);
        // Adding half a sector centres view 0 on the facing direction. With 8 views a sector is
        // 0x2000 wide: d = 0x0FFF gives view 0, 0x1000 gives view 1, and 0xF000 wraps back to view
        // 0.
        return base + ((0x8000u / r + d) & 0xFFFF) / (0x10000u / r);
    }
    // Sectors of 0x1000 centred on the front, with one wide view for the far side. Up to d =
    // 0x47FF the offsets are 0 to 4, from 0x4800 to 0xD7FF always 5, and above that 6 and 7 until
    // the front sector begins again at 0xF800.
    if (rot == -9) {
        const uint32_t e = (d + 0x800) & 0xFFFF;
        if (e < 0x1000)
            return base;
        if (((d - 0x4800) & 0xFFFF) < 0x9000)
            return base + 5;
        return e < 0xE000 ? base + (e >> 12) : base + (e >> 12) - 8;
    }
    // Three uneven sectors: d from 0xF000 round to 0x0FFF is the front, 0x1000 to 0x8FFF gives
    // offset 1, and the rest gives offset 2 or 7 depending on the object's view mode.
    const uint32_t e = (d + 0x1000) & 0xFFFF;
    if (e < 0x2000)
        return base;
    if (e < 0xA000)
        return base + 1;
    return o.get(OBJECT_VIEW_MODE, n) == 3 ? base + 2 : base + 7;
}

void render_prop(x86::StepResult& out, Image1Ref o, uint32_t n)
{
    out.set_continue();
    const uint32_t s = prop_shape(o, n);
    // A prop is a flat panel across the view, so its width runs along the camera angle plus a
    // quarter turn. The mask wraps the index within the 2048 table steps.
    const uint32_t i = ((o.get(CAMERA_ANGLE) + 0x4000u) >> 5) & 0x7FF;
    const int32_t cl = o.get(COS_TABLE, i), sl = o.get(SIN_TABLE, i);
    const int32_t A = o.get(PROP_HALF_WIDTH, s), B = o.get(PROP_LATERAL_OFFSET, s);
    const int32_t x = o.get(OBJECT_X, n), y = o.get(OBJECT_Y, n);
    // The ends lie at A - B and -A - B along that direction. With A = 10 and B = 2 they are at +8
    // and -12: 20 wide, with the middle shifted by -2.
    const int32_t x0 = wsub(wadd(x, fmul(A, cl)), fmul(B, cl));
    const int32_t y0 = wsub(wadd(y, fmul(A, sl)), fmul(B, sl));
    const int32_t x1 = wsub(x, wadd(fmul(A, cl), fmul(B, cl)));
    const int32_t y1 = wsub(y, wadd(fmul(B, sl), fmul(A, sl)));
    const int32_t cx[4] = {x0, x1, x1, x0}, cy[4] = {y0, y1, y1, y0};
    // Stored in the object's own corner fields because project_quad reads them there. They depend
    // on the camera angle, so they are rebuilt on every draw.
    for (uint32_t c = 0; c < 4; ++c) {
        o.set(OBJECT_CORNER_X, corner(n, c), cx[c]);
        o.set(OBJECT_CORNER_Y, corner(n, c), cy[c]);
    }
    const int32_t p = projection(o);
    const int32_t H = wsub(wadd(o.get(OBJECT_HEIGHT, n), o.get(OBJECT_Z, n)), o.get(CAMERA_Z));
    const int32_t V = o.get(PROP_HALF_HEIGHT, s), D = o.get(PROP_VERTICAL_OFFSET, s);
    const uint8_t b1 = o.get(OBJECT_FLAGS_BYTE1, n), b2 = o.get(OBJECT_FLAGS_BYTE2, n);
    const int32_t bottom = wmul(wsub(wsub(H, V), D), p);
    // With bit 0x10 the panel ends at its middle and only the lower half remains. For H = 0, V = 8
    // and D = 1 the bottom is -9, and the top is 7, or -1 with the bit set.
    const int32_t top = wmul((b1 & 0x10) ? wsub(H, D) : wadd(wsub(H, D), V), p);
    // The camera angle takes the place of the object's angle, since the panel was laid out across
    // the view and a half-visible pair has to be extended along that line.
    if (!project_quad(out, o, n, o.get(CAMERA_ANGLE), bottom, top))
        return;
    PropMode mode = PropMode::Masked;
    // Flag byte 2 bit 0x08 selects the packed family. Within it the aura bit is tested before the
    // invisible bit, so a prop with both is drawn as an aura.
    if (b2 & 0x08)
        mode = (b1 & 0x20) ? PropMode::Aura : (b2 & 0x02) ? PropMode::Invisible : PropMode::Packed;
    draw_prop(o.cpu(), o.self(), n, s, mode, 9);
}

} // namespace game::image1

namespace game::Image1 {

namespace {

// The image object's guest address is the first register argument of each hook in this file.
Image1Ref self_of(x86::Cpu& cpu) { return {cpu, reg_arg(cpu, 0)}; }

} // namespace

// The hooks below share one pattern: run the native routine, then return to the guest caller only
// if it may continue. After a stop the return is left out, so `out` keeps the stop.
void RenderObject(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    image1::render_object(out, self_of(cpu), reg_arg(cpu, 1), reg_arg(cpu, 2));
    if (out.is_continue())
        emulated_return(out, cpu, 0);
}

void RenderWall(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    image1::render_wall(out, self_of(cpu), reg_arg(cpu, 1));
    if (out.is_continue())
        emulated_return(out, cpu, 0);
}

void RenderFlat(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    image1::render_flat(out, self_of(cpu), reg_arg(cpu, 1), false);
    if (out.is_continue())
        emulated_return(out, cpu, 0);
}

// Shares render_flat with RenderFlat; the true argument alone makes it the ceiling pass.
void RenderTopFlat(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    image1::render_flat(out, self_of(cpu), reg_arg(cpu, 1), true);
    if (out.is_continue())
        emulated_return(out, cpu, 0);
}

void RenderProp(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    image1::render_prop(out, self_of(cpu), reg_arg(cpu, 1));
    if (out.is_continue())
        emulated_return(out, cpu, 0);
}

} // namespace game::Image1
