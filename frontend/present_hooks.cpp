// The presentation hooks. The mask is built from the CPU write journal: the game's overlay
// drawing is recorded while it runs, and every recorded screen byte becomes a mask byte of 1.
// Box shading and tints are mirrored on the native picture instead and left out of the journal,
// so the native picture, shaded the same way, shows through there.
#include "frontend/present_hooks.h"

#include <algorithm>
#include <array>
#include <utility>

#include "frontend/scale.h"
#include "machine/hooks.h"
#include "native/guest.h"
#include "shell/resolutions.h"

namespace game {

namespace {

constexpr uint64_t SCREEN_WIDTH = 640;
constexpr uint64_t SCREEN_HEIGHT = 480;

// Linear address of the guest's stack top. The present and publish hooks read the caller's return
// address there.
uint32_t stack_top(const x86::Cpu& cpu) { return cpu.segs[x86::SS].base + cpu.regs[x86::ESP]; }

// Changes only EIP, so the code at `eip` finds the guest stack as the hook left it, including any
// trap address pushed just before.
void continue_at(x86::StepResult& out, x86::Cpu& cpu, uint32_t eip)
{
    cpu.eip = eip;
    out.set_continue();
}

// `pointer_at` is the address of a pointer to the map, not of the map itself. The 256 bytes are
// copied up front, so guest writes made while shading cannot change the map halfway through.
std::array<uint8_t, 256> colour_map(const x86::Cpu& cpu, uint32_t pointer_at)
{
    std::array<uint8_t, 256> map;
    x86::read_bytes(cpu, x86::read_u32(cpu, pointer_at), map.data(), map.size());
    return map;
}

// Mask byte 1 for every journal entry that lies on the screen starting at `screen`.
void mark_journal(std::vector<uint8_t>& mask, const std::vector<x86::JournalEntry>& journal,
                  uint32_t screen)
{
    std::fill(mask.begin(), mask.end(), 0);
    for (const x86::JournalEntry& e : journal) {
        // An address below the screen wraps to a large unsigned value, so this one comparison
        // rejects both sides: screen 0x1000 and address 0xFFF give 0xFFFFFFFF.
        const uint32_t i = e.addr - screen;
        if (i < mask.size())
            mask[i] = 1;
    }
}

// Adds a guest rectangle to the back mask without clearing what is there. Position is read from
// offsets 4 and 8, size from 16 and 20. The sums are 64-bit, so they cannot wrap before clipping:
// x 630 with width 20 ends at 640.
void mark_rect(Machine& m, const x86::Cpu& cpu, uint32_t rect)
{
    const uint64_t x = x86::read_u32(cpu, rect + 4), y = x86::read_u32(cpu, rect + 8);
    const uint64_t w = x86::read_u32(cpu, rect + 16), h = x86::read_u32(cpu, rect + 20);
    const uint64_t x1 = std::min(x + w, SCREEN_WIDTH), y1 = std::min(y + h, SCREEN_HEIGHT);
    std::vector<uint8_t>& mask = m.native_back_mask;
    for (uint64_t r = y; r < y1; ++r)
        for (uint64_t c = x; c < x1; ++c)
            if (r * SCREEN_WIDTH + c < mask.size())
                mask[r * SCREEN_WIDTH + c] = 1;
}

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; } // a >= 0, b > 0

// The shaded box (screen pixels x0..x1, y0..y1 inclusive) on the native picture, through the
// same placement as the composer's scaler.
void shade_native_box(Machine& m, const std::array<uint8_t, 256>& map, int64_t x0, int64_t y0,
                      int64_t x1, int64_t y1)
{
    const Resolution out = resolution_or_default(m.resolution_index);
    const ScaledPlacement pl = scaled_placement(SCREEN_WIDTH, SCREEN_HEIGHT, out.width, out.height);
    const int64_t dw = int64_t(pl.width), dh = int64_t(pl.height);
    const int64_t left = int64_t(pl.left), top = int64_t(pl.top);
    // Converts the inclusive box to half-open output ranges, hence x1 + 1. Rounding up finds the
    // first output pixel that maps back to the wanted column: with dw 1000 and x0 1 it is 2, as 2
    // * 640 / 1000 rounds down to 1 while output column 1 still gives 0. The clamps also keep the
    // dividend from going negative.
    const int64_t ox0 = left + ceil_div(dw * std::clamp<int64_t>(x0, 0, 640), 640);
    const int64_t ox1 = left + ceil_div(dw * std::clamp<int64_t>(x1 + 1, 0, 640), 640);
    const int64_t oy0 = top + ceil_div(dh * std::clamp<int64_t>(y0, 0, 480), 480);
    const int64_t oy1 = top + ceil_div(dh * std::clamp<int64_t>(y1 + 1, 0, 480), 480);
    const NativeRect& r = m.native_back_rect;
    // A placement rectangle without area has no native pixel to shade (and nothing to divide by).
    if (r.width == 0 || r.height == 0 || r.width > INT32_MAX || r.height > INT32_MAX ||
        r.x > INT32_MAX || r.y > INT32_MAX)
        return;
    const int64_t rx = int64_t(r.x), ry = int64_t(r.y);
    const int64_t rw = int64_t(r.width), rh = int64_t(r.height);
    // The box relative to the native rectangle, clipped to it. A box wholly outside leaves an
    // empty range, so the loops below do nothing.
    const int64_t bx0 = std::max<int64_t>(ox0 - rx, 0);
    const int64_t bx1 = std::min<int64_t>(rw, std::max<int64_t>(ox1 - rx, 0));
    const int64_t by0 = std::max<int64_t>(oy0 - ry, 0);
    const int64_t by1 = std::min<int64_t>(rh, std::max<int64_t>(oy1 - ry, 0));
    // The size must match exactly because the loops index the picture without further checks; the
    // upper limits keep the products below within 64 bits.
    const uint64_t nw = m.native_back_width, nh = m.native_back_height;
    if (nw == 0 || nh == 0 || nw > INT32_MAX || nh > INT32_MAX ||
        m.native_back.size() != nw * nh)
        return;
    // The start rounds down and the end rounds up, so partly covered native pixels are shaded too:
    // with nh 300 and rh 200, rows 5..9 become 7..14 (end exclusive).
    const int64_t row0 = by0 * int64_t(nh) / rh;
    const int64_t row1 = std::min<int64_t>(int64_t(nh), ceil_div(by1 * int64_t(nh), rh));
    const int64_t col0 = bx0 * int64_t(nw) / rw;
    const int64_t col1 = std::min<int64_t>(int64_t(nw), ceil_div(bx1 * int64_t(nw), rw));
    for (int64_t row = row0; row < row1; ++row) {
        uint8_t* line = m.native_back.data() + uint64_t(row) * nw;
        for (int64_t col = col0; col < col1; ++col)
            line[col] = map[line[col]];
    }
}

} // namespace

} // namespace game

namespace game::Image1 {

// Pushing the trap makes the routine behind the trampoline return there first, with the caller's
// return address still beneath it. This is done only at a non-zero resolution index, with the view
// state at 0xFFFFFFFF and no recording running; otherwise the routine runs unchanged.
void MenuRender(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    if (x86::read_u32(cpu, GAME_VIEW_STATE) == 0xFFFFFFFFu && m.resolution_index != 0 &&
        cpu.journal_on == 0)
        stack_push(cpu, m.menu_render_return_trap);
    continue_at(out, cpu, m.trampolines[TRAMP_MENU_RENDER]);
}

// Starts the overlay recording that NativePresent ends. The current journal is set aside in
// overlay_journal and put back there. Nothing starts while another recording runs, or when there
// is neither a native scene nor a melt capture.
void MenuOverlay(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    if (cpu.journal_on == 0 && (m.native_scene_rendered || m.melt_capture)) {
        m.overlay_journal = std::move(cpu.journal);
        cpu.journal.clear();
        cpu.journal_on = 1;
        m.overlay_capture_on = true;
        m.menu_overlay_active = true;
    }
    emulated_return(out, cpu, 0);
}

// Tints the guest's pixels, then the same area of the native picture, and drops the guest writes
// from the journal so that the mask stays clear there. Unlike in ShadeMenuBox, x1 and y1 are
// exclusive: x1 <= x0 or y1 <= y0 tints nothing.
void NativeTint(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t obj = reg_arg(cpu, 0);
    const uint32_t k = reg_arg(cpu, 1);
    const uint32_t x0 = reg_arg(cpu, 2);
    const uint32_t y0 = reg_arg(cpu, 3);
    const uint32_t x1 = stack_arg(cpu, 1);
    const uint32_t y1 = stack_arg(cpu, 2);
    const std::array<uint8_t, 256> map = colour_map(cpu, obj + COLOUR_MAPS + 4u * k);
    const size_t journal_before = cpu.journal.size();
    const uint64_t rows = y1 > y0 ? uint64_t(y1 - y0) : 0;
    const uint64_t cols = x1 > x0 ? uint64_t(x1 - x0) : 0;
    if (rows != 0 && cols != 0) {
        // VIEW_FRAMEBUFFER holds an offset from `obj`, not an address.
        const uint32_t fb = obj + x86::read_u32(cpu, obj + VIEW_FRAMEBUFFER);
        // Caps the pixel count whatever sizes the guest passes: with a limit of 1000, 300 columns
        // leave 3 rows. run_cols must not be zero here, which the test above ensures.
        const uint64_t run_cols = std::min(cols, SHADE_MAX_PIXELS);
        const uint64_t run_rows = std::min(rows, SHADE_MAX_PIXELS / run_cols);
        for (uint64_t i = 0; i < run_rows; ++i)
            for (uint64_t c = 0; c < run_cols; ++c) {
                const uint32_t a = fb + x0 + uint32_t(c) + 640u * uint32_t(i);
                x86::write_u8(cpu, a, map[x86::read_u8(cpu, a)]);
            }
    }
    if (m.overlay_capture_on && m.native_scene_rendered) {
        const uint64_t vw = x86::read_u32(cpu, obj + VIEW_WIDTH);
        const uint64_t vh = x86::read_u32(cpu, obj + VIEW_HEIGHT);
        const uint64_t nw = m.native_back_width, nh = m.native_back_height;
        if (vw != 0 && vh != 0) {
            // Scales view coordinates to native ones: with vw 640 and nw 1920, x0 10 becomes
            // column 30.
            const uint64_t n = std::min<uint64_t>(nh, rows * nh / vh);
            const uint64_t c0 = uint64_t(x0) * nw / vw;
            const uint64_t c1 = std::min<uint64_t>(nw, uint64_t(x1) * nw / vw);
            for (uint64_t r = 0; r < n; ++r)
                for (uint64_t c = c0; c < c1; ++c) {
                    const uint64_t i = r * nw + c;
                    if (i < m.native_back.size())
                        m.native_back[i] = map[m.native_back[i]];
                }
        }
        // The min lets resize only shorten the journal, never pad it with empty entries.
        cpu.journal.resize(std::min(cpu.journal.size(), journal_before));
    }
    emulated_return(out, cpu, 2);
}

} // namespace game::Image1

namespace game::Tarn {

// Runs the game's HUD routine to its end inside this hook, recording its writes, and turns them
// into the back mask. Another view, resolution index 0 or a recording already running sends the
// call straight to the routine instead.
void NativeHud(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t obj = reg_arg(cpu, 0);
    uint32_t view = x86::read_u32(cpu, obj + HUD_VIEW_INDEX);
    if (view == 0xFFFFFFFFu)
        view = 0;
    const uint32_t hud = m.trampolines[TRAMP_NATIVE_HUD];
    if (view != m.current_view || m.resolution_index == 0 || cpu.journal_on != 0) {
        continue_at(out, cpu, hud);
        return;
    }
    // The outer journal is kept here and put back before the result of the guest call is looked
    // at, so a call that stops early also leaves journal and flags restored.
    std::vector<x86::JournalEntry> aside = std::move(cpu.journal);
    cpu.journal.clear();
    cpu.journal_on = 1;
    m.overlay_capture_on = true;
    x86::StepResult r;
    call_guest(r, m, cpu, hud, {obj, reg_arg(cpu, 1), reg_arg(cpu, 2)});
    cpu.journal_on = 0;
    m.overlay_capture_on = false;
    // Here the screen starts at `obj`, whereas NativePresent uses the fixed PRESENT_SCREEN. Any
    // earlier mask content is replaced.
    mark_journal(m.native_back_mask, cpu.journal, obj);
    cpu.journal = std::move(aside);
    if (!r.is_continue()) {
        out = r;
        return;
    }
    emulated_return(out, cpu, 0);
}

void ShadeMenuBox(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t obj = reg_arg(cpu, 0);
    const int32_t x0 = static_cast<int32_t>(reg_arg(cpu, 1));
    const int32_t y0 = static_cast<int32_t>(reg_arg(cpu, 2));
    const int32_t x1 = static_cast<int32_t>(reg_arg(cpu, 3));
    const int32_t y1 = static_cast<int32_t>(stack_arg(cpu, 1));
    const int32_t shade = static_cast<int32_t>(stack_arg(cpu, 2));
    // Positive shades index SHADE_MAPS; zero and negative ones walk forward through COLOUR_MAPS,
    // so shade -3 reads the pointer at COLOUR_MAPS + 12.
    const uint32_t at = shade >= 1 ? obj + SHADE_MAPS + 4u * uint32_t(shade)
                                   : obj + COLOUR_MAPS - 4u * uint32_t(shade);
    const std::array<uint8_t, 256> map = colour_map(cpu, at);
    const size_t journal_before = cpu.journal.size();
    // Both loops test their end after the first pass, as the game's do; each runs once when the
    // end lies before the start.
    const uint64_t cols = x1 >= x0 ? uint64_t(int64_t(x1) - x0) + 1 : 1;
    const uint64_t rows = y1 >= y0 ? uint64_t(int64_t(y1) - y0) + 1 : 1;
    // The same pixel cap as in NativeTint; the column count is at least 1, so the division is
    // defined.
    const uint64_t run_cols = std::min(cols, SHADE_MAX_PIXELS);
    const uint64_t run_rows = std::min(rows, SHADE_MAX_PIXELS / run_cols);
    for (uint64_t r = 0; r < run_rows; ++r) {
        const uint32_t line = obj + 640u * (uint32_t(y0) + uint32_t(r));
        for (uint64_t c = 0; c < run_cols; ++c) {
            const uint32_t a = line + uint32_t(x0) + uint32_t(c);
            x86::write_u8(cpu, a, map[x86::read_u8(cpu, a)]);
        }
    }
    // Only a menu overlay is mirrored. In any other recording the writes stay in the journal and
    // are masked as guest pixels.
    if (m.menu_overlay_active && m.native_scene_rendered) {
        cpu.journal.resize(std::min(cpu.journal.size(), journal_before));
        shade_native_box(m, map, x0, y0, x1, y1);
    }
    emulated_return(out, cpu, 2);
}

} // namespace game::Tarn

namespace game::Video {

// Ends the recording started by MenuOverlay, then runs the game's present routine with a trap as
// its return address.
void NativePresent(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    if (m.menu_overlay_active) {
        m.menu_overlay_active = false;
        std::vector<x86::JournalEntry> taken = std::move(m.overlay_journal);
        m.overlay_journal.clear();
        cpu.journal_on = 0;
        m.overlay_capture_on = false;
        // The mask must be built before the next line replaces the recorded journal with the one
        // set aside.
        mark_journal(m.native_back_mask, cpu.journal, PRESENT_SCREEN);
        cpu.journal = std::move(taken);
    }
    const uint32_t top = stack_top(cpu);
    // When called from the melt loop, the 16-bit offsets lie on the caller's stack just above the
    // return address.
    if (x86::read_u32(cpu, top) == MELT_LOOP_RETURN && m.melt_capture)
        for (uint32_t i = 0; i < m.melt_offsets.size(); ++i)
            m.melt_offsets[i] = x86::read_u16(cpu, top + 4 + 2 * i);
    stack_push(cpu, m.publish_return_trap);
    continue_at(out, cpu, m.trampolines[TRAMP_NATIVE_PRESENT]);
}

// Decides whether the native layer is shown and whether the finished back picture becomes the
// front one. A melt step without a new scene keeps the layer active but leaves the front picture
// in place.
void NativePublish(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    m.frame_counter += 1;
    const bool from_melt = x86::read_u32(cpu, stack_top(cpu)) == MELT_LOOP_RETURN &&
                           m.melt_capture.has_value();
    bool publish = true;
    bool decided = false;
    if (!from_melt) {
        if (m.resolution_index != 0 && x86::read_u32(cpu, GAME_VIEW_STATE) == 0xFFFFFFFFu &&
            x86::read_u32(cpu, MELT_STATE) != 0 && m.melt_capture) {
            // The death menu over the melted picture: the capture's guest frame stays for it.
            m.melt_running = false;
            // Swapping with an empty vector frees the memory, which clear() would keep allocated.
            std::vector<uint32_t>().swap(m.melt_capture->composed);
            m.native_layer_active = m.native_scene_rendered;
            // Without a new scene only the mask moves to the front, over the old picture. publish
            // must then be false, or the second swap below would undo this one.
            if (!m.native_scene_rendered) {
                std::swap(m.native_front_mask, m.native_back_mask);
                publish = false;
            }
            decided = true;
        } else {
            // Any other present from outside the melt loop ends the capture.
            m.melt_capture.reset();
        }
    }
    if (!decided) {
        m.native_layer_active = m.native_scene_rendered || from_melt;
        publish = m.native_scene_rendered;
    }
    if (publish) {
        // The rectangles go into the back mask, so they must be marked before the swap below.
        const uint32_t h = x86::read_u32(cpu, GAME_VIEW_STATE);
        if (h != 0xFFFFFFFFu && h != 0 && x86::read_u32(cpu, OVERLAY_RECT_1) != 0)
            mark_rect(m, cpu, OVERLAY_RECT_1);
        if (h != 1 && x86::read_u32(cpu, OVERLAY_RECT_2) != 0)
            mark_rect(m, cpu, OVERLAY_RECT_2);
        // The old front buffers become the next back buffers without copying pixels; the rectangle
        // and sizes are copied, so the back values stay valid.
        std::swap(m.native_front, m.native_back);
        m.native_front_rect = m.native_back_rect;
        m.native_front_width = m.native_back_width;
        m.native_front_height = m.native_back_height;
        std::swap(m.native_front_mask, m.native_back_mask);
    }
    // Cleared on every path, so a rendered scene is published at most once.
    m.native_scene_rendered = false;
    emulated_return(out, cpu, 0);
}

} // namespace game::Video
