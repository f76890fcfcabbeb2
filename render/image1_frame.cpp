// The driver calls the game's routines through their addresses, so a hook switched off runs the
// game's own code; only the ray caster and, inside RenderScene, the scene walk are called
// directly. The high-resolution pass changes nothing the normal pass reads: the state block goes
// back byte for byte, and only the native framebuffer, angle table and back buffer keep its work.
#include "render/image1_frame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "native/guest.h"
#include "render/fixed.h"
#include "render/image1_backdrop.h"
#include "render/image1_geometry.h"
#include "render/image1_rays.h"
#include "render/image1_scene.h"
#include "render/render_context.h"
#include "shell/resolutions.h"
#include "x86/cpu.h"

namespace game::image1 {

namespace {

using fixed::wadd;
using fixed::wsub;

constexpr double TURN = 6.283185307179586;
// One i16 angle per column, so the reservation's byte size halves into a column count.
constexpr uint32_t ANGLE_COLUMNS = NATIVE_ANGLES_BYTES / 2;

uint32_t linear(uint32_t link) { return link + x86::LINK_BASE; }

// `len` bytes of `value` from `addr`: one barrier note for the range, then the bytes (wrapping
// at the end of guest memory as every guest address does).
void fill_guest(x86::Cpu& cpu, uint32_t addr, uint32_t len, uint8_t value)
{
    x86::note_write(cpu, addr, len);
    const uint32_t at = addr & x86::GUEST_ADDR_MASK;
    // The part before the end of guest memory; the rest lands at address 0. With 16 bytes left and
    // len 100, 16 go at the end and 84 at the start. Without a wrap the second part has length 0.
    const uint32_t first = std::min<uint32_t>(len, x86::GUEST_ADDR_MASK + 1 - at);
    std::memset(cpu.mem.data() + at, value, first);
    std::memset(cpu.mem.data(), value, len - first);
}

void copy_from_guest(const x86::Cpu& cpu, uint32_t addr, uint8_t* dst, uint32_t len)
{
    const uint32_t at = addr & x86::GUEST_ADDR_MASK;
    const uint32_t first = std::min<uint32_t>(len, x86::GUEST_ADDR_MASK + 1 - at);
    std::memcpy(dst, cpu.mem.data() + at, first);
    std::memcpy(dst + first, cpu.mem.data(), len - first);
}

void copy_to_guest(x86::Cpu& cpu, uint32_t addr, const uint8_t* src, uint32_t len)
{
    x86::note_write(cpu, addr, len);
    const uint32_t at = addr & x86::GUEST_ADDR_MASK;
    const uint32_t first = std::min<uint32_t>(len, x86::GUEST_ADDR_MASK + 1 - at);
    std::memcpy(cpu.mem.data() + at, src, first);
    std::memcpy(cpu.mem.data(), src + first, len - first);
}

// A slot of 0 means not reserved yet. The address stays in the Machine's slot, so later frames
// reuse the area; a failed reservation is fatal.
uint32_t reserve(Machine& m, uint32_t& slot, uint32_t bytes, const char* failure)
{
    if (slot == 0) {
        const std::optional<uint32_t> at = reserve_guest_area(m, bytes);
        if (!at)
            x86::fatal(failure);
        slot = *at;
    }
    return slot;
}

// The i16 ray angle of column c of w columns over a projection f: round half away from zero,
// saturated to i32, its low 16 bits.
int16_t column_angle(double w, uint32_t c, double f)
{
    // The half pixel samples the column's middle, so the angles mirror around the centre. With w
    // 640 and f 320, column 0 gives atan(319.5 / 320), which rounds to 8184 of 65536, and column
    // 639 gives -8184.
    const double a = std::round(std::atan((w * 0.5 - c - 0.5) / f) * 65536.0 / TURN);
    // Stays 0 for a NaN, which fails a == a: with f 0 the middle column of an odd width divides 0
    // by 0. Casting a NaN to an integer would be undefined.
    int32_t v = 0;
    if (a >= 2147483647.0)
        v = INT32_MAX;
    else if (a <= -2147483648.0)
        v = INT32_MIN;
    else if (a == a)
        v = static_cast<int32_t>(a);
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(v)));
}

// The native table holds at most ANGLE_COLUMNS columns: wider views are not written past it.
void write_angles(x86::Cpu& cpu, uint32_t table, uint32_t columns, double f)
{
    const uint32_t n = std::min(columns, ANGLE_COLUMNS);
    // The angle is worked out from the full column count, not from n, so the centre stays right
    // when the table is cut short.
    for (uint32_t c = 0; c < n; ++c)
        guest_store<int16_t>(cpu, table + 2 * c, column_angle(double(columns), c, f));
}

uint32_t game_angles(Image1Ref o, uint32_t view)
{
    return o.addr(VIEW_RAY_ANGLES, RAY_ANGLES_PER_VIEW * view);
}

uint64_t round_u64(double v)
{
    const double r = std::round(v);
    // Written as a negated comparison so that a NaN gives 0 too.
    if (!(r > 0))
        return 0;
    // The bound is 2^64 as a double; casting a value that large to uint64_t would be undefined.
    return r >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(r);
}

// RenderInit and RenderScene both ask this, so the angle table the rays use and the pass that
// follows agree as long as neither value changes between the two calls.
bool pass_wanted(const Machine& m, const x86::Cpu& cpu)
{
    return m.resolution_index != 0 && cpu.journal_on == 0;
}

// Whether RenderScene's own native answers at its address: only then is anything going to put
// the game's table back after the rays.
bool native_scene_installed(const Machine& m)
{
    for (const HookRecord& h : m.hooks)
        if (h.native == Image1::RenderScene)
            return true;
    return false;
}

// The one host buffer of the saved state, kept between frames.
std::vector<uint8_t>& saved_state()
{
    // Reused by each pass on the thread, so a second pass started before the first restored its
    // state would overwrite the saved bytes.
    thread_local std::vector<uint8_t> buffer(RENDER_STATE_BYTES);
    return buffer;
}

// Takes a link-time address and rebases it. The callee's outcome comes back in `out`, which
// callers test before going on.
void call_link(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint32_t link,
               std::initializer_list<uint32_t> args)
{
    call_guest(out, m, cpu, linear(link), args);
}

// The band of rows around the horizon cleared when there is no background.
void clear_horizon_band(Image1Ref o)
{
    const int64_t R = o.get(HALF_VIEW_HEIGHT), L = o.get(CAMERA_Z) >> 16;
    // The band grows by a quarter of the half height per camera level, up to the whole half
    // height. With R 240, level 0 clears 60 rows either side of the horizon and level 3 clears
    // 240.
    const int64_t b = std::min(R, (L + 1) * (R >> 2));
    const int64_t h = o.get(HORIZON_ROW);
    const int64_t first = std::max<int64_t>(0, h - b);
    const int64_t last = std::min<int64_t>(int64_t(o.get(VIEW_HEIGHT)) - 1, h + b);
    const int32_t w = o.get(VIEW_WIDTH);
    // The width is cast to unsigned for the fill, where a negative one would become a huge length.
    if (w <= 0)
        return;
    const uint32_t fb = o.self() + static_cast<uint32_t>(o.get(FRAMEBUFFER));
    // Rows lie 640 bytes apart whatever the view's width, and just the view's own columns are
    // cleared. This holds for the game's framebuffer, not for the high-resolution one, whose rows
    // are as long as the pass is wide.
    for (int64_t row = first; row <= last; ++row)
        fill_guest(o.cpu(), fb + 640u * static_cast<uint32_t>(row), static_cast<uint32_t>(w), 0);
}

void reset_lists(Image1Ref o)
{
    x86::Cpu& cpu = o.cpu();
    // Bytes of 0xFF make every 4-byte entry -1, the same empty mark TLIST_HEAD gets.
    fill_guest(cpu, o.addr(TLIST_BUCKET, 0), 4 * TLIST_BUCKETS, 0xFF);
    fill_guest(cpu, o.addr(OLIST_HEAD, 0), 4 * OLIST_KEYS, 0xFF);
    o.set(TLIST_HEAD, -1);
    o.set(TLIST_COUNT, 0);
    o.set(OLIST_COUNT, 0);
    fill_guest(cpu, o.addr(TLIST_DONE, 0), TILE_COUNT, 0);
    fill_guest(cpu, o.addr(TILE_SEEN, 0), 4 * TILE_COUNT, 0);
    fill_guest(cpu, o.addr(SIDE_STOP, 0), TILE_COUNT, 0);
    fill_guest(cpu, o.addr(TILE_CLOSED, 0), 4 * TILE_COUNT, 0);
    fill_guest(cpu, o.addr(TILE_ABOVE, 0), TILE_COUNT, 0);
    fill_guest(cpu, o.addr(TILE_BELOW, 0), TILE_COUNT, 0);
    fill_guest(cpu, o.addr(BASE_FLAT_DONE, 0), TILE_COUNT, 0);
    fill_guest(cpu, o.addr(TOP_FLAT_DONE, 0), TILE_COUNT, 0);
    fill_guest(cpu, o.addr(OBJECTS_DONE, 0), TILE_COUNT, 0);
    const int32_t cz = o.get(CAMERA_Z), L = cz >> 16;
    // The top two fraction bits of the height: the quarter of the level the camera is in, 0 to 3.
    // For z 0x18000 the level is 1 and q is 2, giving an up weight of 8 and a down weight of 4;
    // the two weights multiply to 32 for every q.
    const uint32_t q = (static_cast<uint32_t>(cz) >> 14) & 3;
    o.set(CURRENT_LEVEL, L);
    // The mask with 31 keeps the shift defined. One byte holds the result, so levels 0 to 7 get a
    // bit and levels 8 to 31 give 0.
    o.set(CURRENT_LEVEL_BIT, static_cast<uint8_t>((1u << (L & 31)) & 0xFF));
    o.set(UP_WEIGHT, static_cast<int32_t>(2u << q));
    o.set(DOWN_WEIGHT, static_cast<int32_t>(16u >> q));
    // Keys are spaced 1024 to a level.
    o.set(CURRENT_KEY_BASE, fixed::shl(L, 10));
    o.set(OBJECT_COUNT, static_cast<int32_t>(PERSISTENT_OBJECTS));
}

// One ray per column from the centre outward, alternating left and right.
void cast_rays(x86::StepResult& out, Machine& m, Image1Ref o)
{
    const int32_t n = o.get(VIEW_PROJECTION);
    for (int32_t k = 0; k < n; ++k) {
        // With a 640-column view n is 320: the first turn casts columns 319 and 320 with indices
        // 638 and 639, the last casts columns 0 and 639 with indices 0 and 1. The index thus falls
        // from the centre outward, even on the left and odd on the right.
        o.set(RAY_COLUMN, wsub(wsub(n, 1), k));
        o.set(RAY_INDEX, wsub(wsub(fixed::wmul(2, n), 2), fixed::wmul(2, k)));
        ray_cast(out, m, o);
        if (!out.is_continue())
            return;
        o.set(RAY_COLUMN, wadd(wsub(o.get(VIEW_WIDTH), n), k));
        o.set(RAY_INDEX, wsub(wsub(fixed::wmul(2, n), 1), fixed::wmul(2, k)));
        ray_cast(out, m, o);
        if (!out.is_continue())
            return;
    }
}

// Draws one view in an order the steps depend on: RENDER_INIT sets the size, framebuffer and angle
// table that the background and rays use, the lists are emptied before the rays, and the scene
// follows the rays. A step that stops leaves its outcome in `out` and ends the view there.
void render_view(x86::StepResult& out, Machine& m, Image1Ref o, uint32_t v, uint32_t e)
{
    x86::Cpu& cpu = o.cpu();
    const uint32_t self = o.self();
    const uint32_t obj = o.get(VIEWREC_CAMERA_OBJECT, v);
    const int32_t z = o.get(OBJECT_Z, obj);
    // One and a half times the object's z, plus the view's eye offset and the object's height: z
    // 100, offset 10 and height 40 give 200. The sums wrap as 32-bit adds do.
    const int32_t eye =
        wadd(wadd(wadd(z, o.get(VIEWREC_EYE_OFFSET, v)), z / 2), o.get(OBJECT_HEIGHT, obj));
    call_link(out, m, cpu, CAMERA_INIT_LINK,
              {self, static_cast<uint32_t>(o.get(OBJECT_X, obj)),
               static_cast<uint32_t>(o.get(OBJECT_Y, obj)), static_cast<uint32_t>(eye),
               o.get(OBJECT_ANGLE, obj)});
    if (!out.is_continue())
        return;
    call_link(out, m, cpu, RENDER_INIT_LINK, {self, v});
    if (!out.is_continue())
        return;
    set_view_horizon(o);
    if (o.get(BACKGROUND_MODE) != 0) {
        call_link(out, m, cpu, RENDER_BACKGROUND_LINK, {self});
        if (!out.is_continue())
            return;
    } else {
        clear_horizon_band(o);
    }
    reset_lists(o);
    // Paired with the OMAP_INSERT call after the scene. A step added between them must not return
    // while `out` still continues, or the object would not be put back.
    call_link(out, m, cpu, OMAP_DELETE_LINK, {self, obj});
    if (!out.is_continue())
        return;
    cast_rays(out, m, o);
    if (!out.is_continue())
        return;
    call_link(out, m, cpu, RENDER_SCENE_LINK, {self});
    if (!out.is_continue())
        return;
    call_link(out, m, cpu, OMAP_INSERT_LINK, {self, obj, v});
    if (!out.is_continue())
        return;
    // Render sets this once before its loop over the views, so clearing it here leaves the list on
    // for just the first active view.
    o.set(TARGET_LIST_ON, 0);
    // The table entry is already a run-time address, so it is called without the link base, unlike
    // the fixed routines.
    call_guest(out, m, cpu, guest_load<uint32_t>(cpu, o.get(VIRTUAL_TABLE) + 8), {self, self, v});
    if (!out.is_continue())
        return;
    if (o.get(QUIET_FRAME) == 0 && o.get(CLOSING_CALLS_OFF) == 0)
        call_link(out, m, cpu, VIEW_CLOSING_LINK, {self, v, e});
}

} // namespace

// A stored -1 selects view 0.
uint32_t main_view(Image1Ref o)
{
    const int32_t v = o.get(MAIN_VIEW);
    return v == -1 ? 0u : static_cast<uint32_t>(v);
}

// Scales the view's place on the game's 640 x 480 screen to the output resolution, keeping
// proportions and centring the result. VIEW_WIDTH and VIEW_HEIGHT must already be those of view v.
// A view without height is refused, as the projection divides by it.
bool view_output_rect(uint64_t resolution_index, uint32_t v, Image1Ref o, ViewRect& rect)
{
    const int64_t vw = o.get(VIEW_WIDTH), vh = o.get(VIEW_HEIGHT);
    if (vh <= 0)
        return false;
    const Resolution res =
        RESOLUTIONS[std::min<uint64_t>(resolution_index, RESOLUTIONS.size() - 1)];
    const uint64_t W = res.width, H = res.height;
    // At 1920 x 1080 the scale is min(3, 2.25) = 2.25, so the 4:3 picture is 1440 wide and starts
    // at column 240.
    const double s = std::min(double(W) / 640.0, double(H) / 480.0);
    const int64_t vx = o.get(VIEWREC_X, v), vy = o.get(VIEWREC_Y, v);
    // The ceilings of the scaled edges, in double precision as the host computes them.
    auto edge = [](uint64_t base, uint64_t u, int64_t at, double full) {
        // Both edges of a view round the same way, so two views that touch on the game's screen
        // still share an edge after scaling.
        return base + static_cast<uint64_t>(
                          static_cast<int64_t>(std::ceil(double(u) * double(at) / full)));
    };
    uint64_t x0 = 0, x1 = W;
    // A view over the full game width, with full height or in screen mode 3, keeps the whole
    // output width instead of the centred 4:3 part.
    if (!(vw == 640 && vx == 0 && (vh == 480 || o.get(SCREEN_MODE) == 3))) {
        const uint64_t u = round_u64(640.0 * s), base = (W - u) >> 1;
        x0 = edge(base, u, std::min<int64_t>(vx, 640), 640.0);
        x1 = edge(base, u, std::min<int64_t>(vx + vw, 640), 640.0);
    }
    const uint64_t u = round_u64(480.0 * s), base = (H - u) >> 1;
    const uint64_t y0 = edge(base, u, std::min<int64_t>(vy, 480), 480.0);
    const uint64_t y1 = edge(base, u, std::min<int64_t>(vy + vh, 480), 480.0);
    rect.x = x0;
    rect.y = y0;
    // Kept even because the pass works with half the width on each side of the centre.
    rect.width = (x1 - x0) & ~uint64_t(1);
    if (rect.width < 3)
        rect.width = 2;
    rect.height = y1 - y0;
    if (rect.height < 3)
        rect.height = 2;
    // Half the view's width at the vertical scale. A 640 x 480 view on 1920 x 1080 gives 640 x
    // 1080 / 960 = 720, less than the half width of 960, so a wide output shows more at the sides
    // rather than a stretched picture.
    rect.projection = static_cast<int32_t>(static_cast<uint32_t>(
        static_cast<uint64_t>(vw * static_cast<int64_t>(rect.height) / (2 * vh))));
    return true;
}

PassSize pass_size(const ViewRect& rect, uint64_t pixel_budget)
{
    // The root spreads the reduction over both sides: 1920 x 1080 with a budget of 518400 pixels
    // is four times too large, so each side is halved to 960 x 540. The cap of 1 prevents
    // enlarging.
    const double m =
        std::min(1.0, std::sqrt(double(pixel_budget) / (double(rect.width) * double(rect.height))));
    PassSize p;
    uint64_t w = static_cast<uint64_t>(std::trunc(double(rect.width) * m)) & ~uint64_t(1);
    uint64_t h = static_cast<uint64_t>(std::trunc(double(rect.height) * m));
    p.width = static_cast<uint32_t>(w < 3 ? 2 : w);
    p.height = static_cast<uint32_t>(h < 3 ? 2 : h);
    // Scaled with the height to keep the field of view: 540 x 720 / 1080 = 360 in that case. At
    // least 1, since it is used as a divisor.
    const int64_t proj = int64_t(p.height) * rect.projection / int64_t(rect.height);
    p.projection = proj < 2 ? 1 : static_cast<int32_t>(proj);
    return p;
}

// Draws the main view a second time, larger, from the lists the rays have already filled; no rays
// are cast here. The caller must still run the normal pass afterwards.
void high_resolution_pass(x86::StepResult& out, Machine& m, Image1Ref o)
{
    out.set_continue();
    x86::Cpu& cpu = o.cpu();
    ViewRect rect;
    if (!view_output_rect(m.resolution_index, m.current_view, o, rect))
        return; // a main view without height: no pass this frame
    const PassSize p = pass_size(rect, m.pixel_budget);
    // The pass never draws more than the reservation holds, whatever the budget says.
    const uint64_t pixels = uint64_t(p.width) * p.height;
    if (pixels > NATIVE_FB_BYTES)
        return;
    const uint32_t fb = reserve(m, m.native_fb_addr, NATIVE_FB_BYTES, "native framebuffer");
    const uint32_t angles =
        reserve(m, m.native_angles_addr, NATIVE_ANGLES_BYTES, "native ray angles");

    std::vector<uint8_t>& saved = saved_state();
    // Taken before the first store below. A field this pass changes outside the saved range would
    // keep its new value in the normal pass.
    copy_from_guest(cpu, o.self() + RENDER_STATE_OFFSET, saved.data(), RENDER_STATE_BYTES);
    fill_guest(cpu, fb, static_cast<uint32_t>(pixels), 0);

    // The field holds an offset from the object, not an address; the unsigned difference wraps,
    // and adding self gives fb back.
    o.set(FRAMEBUFFER, static_cast<int32_t>(fb - o.self()));
    o.set(VIEW_WIDTH, static_cast<int32_t>(p.width));
    // Half the width, which places the centre column. The true projection goes into the render
    // context instead: for width 960 and projection 360, draw_flat_spans shifts columns by 360 -
    // 480 = -120, so centre column 480 becomes 360.
    o.set(VIEW_PROJECTION, static_cast<int32_t>(p.width >> 1));
    o.set(VIEW_HEIGHT, static_cast<int32_t>(p.height));
    o.set(HALF_VIEW_HEIGHT, static_cast<int32_t>(p.height / 2));
    // The normal pass draws this view again, so the list is left off here.
    o.set(TARGET_LIST_ON, 0);
    // Overwrites the table RenderInit may have filled in the same reservation, which is fine now
    // that the rays are cast.
    write_angles(cpu, angles, p.width, double(p.projection));
    o.set(RAY_ANGLES, angles);

    RenderContext& ctx = render_context();
    ctx = {static_cast<int32_t>(p.width), p.projection};
    set_view_horizon(o);
    if (o.get(BACKGROUND_MODE) != 0)
        render_background(cpu, o.self());
    render_scene_lists(out, o);
    // Reset even when the walk stopped, so the next drawing does not take this pass's stride and
    // projection.
    ctx = {};

    // A stopped walk leaves the previous back buffer in place. Rows are exactly p.width bytes
    // apart, so one copy takes the whole picture.
    if (out.is_continue()) {
        const uint8_t* px = cpu.mem.data() + (fb & x86::GUEST_ADDR_MASK);
        m.native_back.assign(px, px + pixels);
        m.native_back_width = p.width;
        m.native_back_height = p.height;
        m.native_back_rect = {rect.x, rect.y, rect.width, rect.height};
    }
    // Also run after a stop. It brings back RAY_ANGLES as it was on entry, possibly the native
    // table, which is why RenderScene resets that pointer after the pass.
    copy_to_guest(cpu, o.self() + RENDER_STATE_OFFSET, saved.data(), RENDER_STATE_BYTES);
}

} // namespace game::image1

namespace game::Image1 {

using namespace game::image1;

// Runs a frame: opening calls, every active view, closing calls. The emulated return is made just
// when nothing stopped; otherwise `out` goes back as the stopping call left it.
void Render(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    out.set_continue();
    const uint32_t self = reg_arg(cpu, 0), e = reg_arg(cpu, 1);
    const Image1Ref o(cpu, self);
    auto virtual_call = [&](uint32_t n) {
        call_guest(out, m, cpu, guest_load<uint32_t>(cpu, o.get(VIRTUAL_TABLE) + 4), {self, n});
        return out.is_continue();
    };
    if (o.get(COUNTDOWN_FRAMES) != 0) {
        if (!virtual_call(0))
            return;
        o.set(QUIET_FRAME, 1);
        o.set(COUNTDOWN_FRAMES, wsub(o.get(COUNTDOWN_FRAMES), 1));
    } else {
        // ORed in, so a flag left set by a countdown frame stays set; Render itself does not clear
        // it.
        o.set(QUIET_FRAME, o.get(QUIET_FRAME) | o.get(QUIET_REQUEST));
        if (o.get(QUIET_REQUEST) == 0)
            for (uint32_t i = 0; i < 5; ++i)
                if (o.get(RENDER_CALL_FLAGS[i]) != 0 && !virtual_call(FLAG_OPENING_ARGS[i]))
                    return;
    }
    // Reloaded each frame because render_view clears it.
    o.set(TARGET_LIST_ON, o.get(TARGET_LIST_WANTED));
    o.set(TARGET_COUNT, 0);
    for (uint32_t v = 0; v < VIEW_COUNT; ++v) {
        if (o.get(VIEWREC_ACTIVE, v) == 0)
            continue;
        render_view(out, m, o, v, e);
        if (!out.is_continue())
            return;
    }
    if (o.get(CLOSING_CALLS_OFF) == 0) {
        if (o.get(QUIET_FRAME) != 0) {
            call_guest(out, m, cpu, QUIET_CLOSING_LINK + x86::LINK_BASE, {self});
            if (!out.is_continue())
                return;
        } else {
            // The five flags share an index with their opening arguments and closing routines, so
            // the three tables must stay in step.
            for (uint32_t i = 0; i < 5; ++i) {
                if (o.get(RENDER_CALL_FLAGS[i]) == 0)
                    continue;
                call_guest(out, m, cpu, FLAG_CLOSING_LINKS[i] + x86::LINK_BASE, {self, e});
                if (!out.is_continue())
                    return;
            }
        }
    }
    emulated_return(out, cpu, 0);
}

void RenderInit(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t self = reg_arg(cpu, 0), v = reg_arg(cpu, 1);
    const Image1Ref o(cpu, self);
    // RenderScene and the high-resolution pass take the view from here, as the scene call passes
    // no view number.
    m.current_view = v;
    o.set(RAY_ANGLES, game_angles(o, v));
    o.set(FRAMEBUFFER, o.get(VIEWREC_FRAMEBUFFER, v));
    const int32_t w = o.get(VIEWREC_WIDTH, v);
    o.set(VIEW_WIDTH, w);
    o.set(VIEW_PROJECTION, w / 2);
    const int32_t h = o.get(VIEWREC_HEIGHT, v);
    o.set(VIEW_HEIGHT, h);
    o.set(HALF_VIEW_HEIGHT, h / 2);
    ViewRect rect;
    // The wider table is installed just when the native RenderScene will put the game's own back.
    // view_output_rect reads the size stored above, so the test cannot move earlier.
    if (v == main_view(o) && pass_wanted(m, cpu) && native_scene_installed(m) &&
        view_output_rect(m.resolution_index, v, o, rect)) {
        const uint32_t table =
            reserve(m, m.native_angles_addr, NATIVE_ANGLES_BYTES, "native ray angles");
        const int32_t cols = o.get(VIEW_WIDTH);
        // The output projection brought down to the game's columns: 720 x 640 / 1920 = 240 instead
        // of the usual 320, so the same 640 rays span the wider field that the pass will show.
        const double f = double(rect.projection) * double(cols) / double(rect.width);
        write_angles(cpu, table, cols > 0 ? static_cast<uint32_t>(cols) : 0, f);
        o.set(RAY_ANGLES, table);
    }
    emulated_return(out, cpu, 0);
}

void RenderScene(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    out.set_continue();
    const Image1Ref o(cpu, reg_arg(cpu, 0));
    if (m.current_view == main_view(o)) {
        m.native_scene_rendered = true;
        if (pass_wanted(m, cpu)) {
            high_resolution_pass(out, m, o);
            if (!out.is_continue())
                return;
        }
        // Must follow the pass, whose restore brings the native pointer back. The normal drawing
        // then uses the game's own angles.
        o.set(RAY_ANGLES, game_angles(o, m.current_view));
    }
    render_scene_lists(out, o);
    if (out.is_continue())
        emulated_return(out, cpu, 0);
}

} // namespace game::Image1
