// Every store goes through the write barrier in the order the game's routines make them; the
// screen's rows are 640 bytes apart whatever the render target of the 3-D view.
#include "render/qvdraw.h"

#include <algorithm>

#include "native/guest.h"
#include "render/fixed.h"
#include "render/image1_layout.h"
#include "x86/flags.h"

namespace game::qvdraw {

namespace {

using namespace game::image1;
using fixed::wadd;
using fixed::wmul;
using fixed::wsub;

// Hooks that run in place of the game's 2-D drawing routines: each takes its arguments from the
// emulated registers and stack, works on guest memory, and ends through return_eax or
// emulated_return. The two text routines first settle the flags, then take a Font snapshot; text
// drawing passes each glyph texel through text_pixel and keeps its pen position in guest memory
// between calls. The two weapon hooks differ only in the glow entry they hand to
// draw_scaled_shape, which scales a run-coded shape to the view. The two block copies stand alone.
constexpr uint32_t SCREEN_ROW = 640;
// A string, or the runs of a shape row, are read at most once around guest memory: without a
// 0 byte or enough runs they would never end.
constexpr uint32_t STRING_LIMIT = x86::GUEST_ADDR_MASK + 1;

uint8_t u8(const x86::Cpu& cpu, uint32_t a) { return guest_load<uint8_t>(cpu, a); }
uint16_t u16(const x86::Cpu& cpu, uint32_t a) { return guest_load<uint16_t>(cpu, a); }
uint32_t u32(const x86::Cpu& cpu, uint32_t a) { return guest_load<uint32_t>(cpu, a); }
void put8(x86::Cpu& cpu, uint32_t a, uint8_t v) { guest_store<uint8_t>(cpu, a, v); }

// The text routines leave the flags concrete, with DF cleared and the reserved bits as the
// game's PUSHFD/POPFD sequence leaves them.
void settle_text_flags(x86::Cpu& cpu)
{
    // The mask drops bits 1, 3, 5, 10 (DF), 15 and all above 21, then bit 1 is set again. The
    // flags must be computed before lazy_op is cleared, since the computation may depend on it.
    cpu.eflags = (x86::compute_eflags(cpu) & 0x3F7BD5u) | 2u;
    cpu.lazy_op = 0;
}

// A host copy of one 32-byte font record, taken once per call. A glyph is a 16-byte header, with
// its width at offset 14, followed by its texels row by row without padding.
struct Font {
    uint32_t glyphs;
    uint32_t remap;
    uint8_t mode;
    uint8_t ink;
    uint8_t colour_255;
    uint8_t colour_254;
    bool remap_254;
    uint32_t height; // rows, 0 read as 65536
    bool keep_colours;
    int16_t spacing;
    uint16_t stride;
};

Font read_font(const x86::Cpu& cpu, uint8_t f)
{
    const uint32_t r = FONT_RECORDS_ADDR + 32u * f;
    const uint16_t h = u16(cpu, r + 20);
    // Clearing the low byte puts the remap table on a 256-byte boundary, so a screen byte used as
    // offset stays inside it.
    return {u32(cpu, r),           u32(cpu, r + 4) & ~0xFFu,
            u8(cpu, r + 8),        u8(cpu, r + 10),
            u8(cpu, r + 12),       u8(cpu, r + 14),
            u8(cpu, r + 16) != 0,  h == 0 ? 0x10000u : h,
            u16(cpu, r + 22) != 0, static_cast<int16_t>(u16(cpu, r + 26)),
            u16(cpu, r + 30)};
}

// The pixel for texel t over `screen`, or -1 to leave the pixel as it is.
int32_t text_pixel(const x86::Cpu& cpu, const Font& f, uint8_t t, uint32_t screen)
{
    // Only 254 and 255 are special; texel 0 is drawn like the rest. Mode 0 leaves 255 clear and
    // mode 1 colours it, both drawing 254; mode 2 leaves both clear; from mode 3 on, 254 is clear
    // and 255 coloured.
    const int32_t ordinary = f.keep_colours ? t : f.ink;
    if (f.mode <= 1) {
        if (t == 254)
            return f.remap_254 ? u8(cpu, f.remap + u8(cpu, screen)) : f.colour_254;
        if (t == 255)
            return f.mode == 1 ? f.colour_255 : -1;
        return ordinary;
    }
    if (t == 254 || (t == 255 && f.mode == 2))
        return -1;
    return t == 255 ? f.colour_255 : ordinary;
}

} // namespace

void TEXT_LEN(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    settle_text_flags(cpu);
    const Font f = read_font(cpu, static_cast<uint8_t>(reg_arg(cpu, 1)));
    const uint32_t s = reg_arg(cpu, 0);
    uint32_t width = 0;
    for (uint32_t i = 0; i < STRING_LIMIT; ++i) {
        const uint8_t c = u8(cpu, s + i);
        if (c == 0)
            break;
        const int16_t w = static_cast<int16_t>(u16(cpu, f.glyphs + c * uint32_t(f.stride) + 14));
        // Spacing is added after the last character too: widths 8 and 6 with spacing 1 give 16. An
        // empty string gives 0.
        width += static_cast<uint32_t>(f.spacing + int32_t(w));
    }
    return_eax(out, cpu, width, 0);
}

void TEXT_STR(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    settle_text_flags(cpu);
    const uint32_t s = reg_arg(cpu, 0);
    if (u8(cpu, s) != 0) {
        const Font f = read_font(cpu, u8(cpu, CURRENT_FONT_ADDR));
        // The address is worked out once and then advanced in 32 bits, apart from the 16-bit x in
        // guest memory, so a wrap of that x does not move the glyphs of this call.
        uint32_t at = u32(cpu, SCREEN_BASE_ADDR) + uint32_t(u16(cpu, TEXT_Y_ADDR)) * SCREEN_ROW +
                      u16(cpu, TEXT_X_ADDR);
        for (uint32_t i = 0; i < STRING_LIMIT; ++i) {
            const uint8_t c = u8(cpu, s + i);
            if (c == 0)
                break;
            // Signed here, unlike TEXT_LEN: bytes 128 to 255 address glyphs before glyph 0.
            const uint32_t glyph =
                f.glyphs + static_cast<uint32_t>(int32_t(int8_t(c)) * int32_t(int16_t(f.stride)));
            const uint16_t w = u16(cpu, glyph + 14);
            const uint16_t x1 = static_cast<uint16_t>(u16(cpu, TEXT_X_ADDR) + w);
            // Two stores, width first and then spacing, both before the glyph's pixels, because
            // the order of stores is kept.
            guest_store<uint16_t>(cpu, TEXT_X_ADDR, x1);
            guest_store<uint16_t>(cpu, TEXT_X_ADDR, static_cast<uint16_t>(x1 + f.spacing));
            // A width of 0 counts as 65536 columns, as with the height, while the row step and the
            // advance below still use 0.
            const uint32_t cols = w == 0 ? 0x10000u : w;
            uint32_t src = glyph + 16, dst = at;
            for (uint32_t row = 0; row < f.height; ++row) {
                for (uint32_t k = 0; k < cols; ++k, ++src, ++dst) {
                    const int32_t v = text_pixel(cpu, f, u8(cpu, src), dst);
                    if (v >= 0)
                        put8(cpu, dst, static_cast<uint8_t>(v));
                }
                // The columns have already moved dst by w, so a glyph 8 wide adds 632 to reach the
                // next row.
                dst += SCREEN_ROW - w;
            }
            at += uint32_t(w) + static_cast<uint32_t>(int32_t(f.spacing));
        }
    }
    emulated_return(out, cpu, 0);
}

void draw_scaled_shape(x86::Cpu& cpu, uint32_t self, uint32_t row, uint32_t column, uint32_t shape,
                       int32_t x, int32_t y, bool glow, uint32_t glow_entry)
{
    const Image1Ref o(cpu, self);
    const int32_t W = o.get(SHAPE_HALF_WIDTH, shape), Hh = o.get(SHAPE_HALF_HEIGHT, shape);
    const int32_t V = o.get(VIEW_WIDTH), H = o.get(VIEW_HEIGHT);
    const int32_t wide = wmul(wmul(2, W), V);
    if (wide < 640)
        return;
    // The weapon shapes never come out empty; an empty one (a zero divisor) is not drawn.
    const int32_t u = wmul(2, wide / 640), A = wmul(2, wmul(wmul(2, Hh), V) / 640);
    if (u == 0 || A == 0)
        return;
    // The full size, twice the half size, in 16.16, divided by the pixels drawn. With W = 40 and V
    // = 640, u is 160 and hs is 0x8000, half a texel a pixel.
    const uint32_t hs = (uint32_t(W) << 17) / uint32_t(u), vs = (uint32_t(Hh) << 17) / uint32_t(A);
    if (hs == 0)
        return; // a zero step would never account for a pixel
    // A shape taller than the view loses its top A - H rows, so p starts past them.
    uint32_t p = A > H ? uint32_t(wsub(A, H)) * vs : 0;
    // The three position tables share this layout: rows of 72 bytes, 4 bytes an entry.
    const uint32_t entry = 72 * row + 4 * column;
    const int32_t aim_y = guest_load<int32_t>(cpu, AIM_Y_TABLE_ADDR + entry);
    const int32_t yw = wmul(wadd(wmul(wsub(aim_y, y), 2), 480), V) / 640;
    const int32_t B = wsub(H, std::min(A, H));
    // A start above B moves down to B, where the shape ends at the view's bottom edge. A lower
    // start cuts off the shape's lower part, but goes no lower than H - 4.
    const int32_t r0 = yw < B ? B : std::min(yw, wsub(H, 4));
    const int32_t aim_x = guest_load<int32_t>(cpu, AIM_X_TABLE_ADDR + entry);
    const int32_t bias = guest_load<int32_t>(cpu, AIM_X_BIAS_TABLE_ADDR + entry);
    const int32_t x0 = wmul(wadd(wmul(wsub(wadd(x, aim_x), bias), 2), 320), V) / 640;
    const uint32_t data = o.get(SHAPE_DATA, shape);
    const uint32_t base = self + static_cast<uint32_t>(o.get(FRAMEBUFFER));
    uint8_t glow_colours[3] = {};
    if (glow)
        for (uint32_t i = 0; i < 3; ++i)
            glow_colours[i] = u8(cpu, glow_entry + i);

    for (int32_t r = r0; r < H; ++r, p += vs) {
        // The shape data opens with a table of row offsets, each relative to data; p >> 16 picks
        // the source row.
        const uint32_t runs = data + u32(cpu, data + 4 * (p >> 16));
        uint32_t dst = base + uint32_t(r) * SCREEN_ROW + uint32_t(x0);
        // The packed runs across, as a packed wall column is walked down.
        uint32_t f = 0, q = 0;
        int32_t done = 0;
        while (done < u && f < STRING_LIMIT) {
            const int16_t h = static_cast<int16_t>(u16(cpu, runs + f));
            const uint32_t len = h < 0 ? uint32_t(-int32_t(h)) : uint32_t(h);
            q += 0x20000;
            const uint32_t e = (f + 2 + len) << 16;
            f += 2 + (h > 0 ? len : 0);
            // When shrinking, a step can jump over a whole run. It draws nothing, and q keeps its
            // overshoot for the next run; a skipped gap's length is taken off again because f did
            // not move over it.
            if (int32_t(e - q) <= 0) {
                if (h <= 0)
                    q -= len << 16;
                continue;
            }
            // The steps that fit before e, rounded up, capped at the pixels left. A header of 3 at
            // f = 0 with hs = 0x8000 gives q = 0x20000, e = 0x50000 and n = 6: bytes 2, 2, 3, 3,
            // 4, 4.
            const int32_t n =
                static_cast<int32_t>(std::min<uint64_t>((e - q - 1) / hs + 1, uint64_t(u - done)));
            if (h <= 0) {
                q += uint32_t(n) * hs - (len << 16);
                dst += uint32_t(n);
            } else {
                for (int32_t k = 0; k < n; ++k, q += hs, ++dst) {
                    uint8_t t = u8(cpu, runs + (q >> 16));
                    if (glow && t >= 253) {
                        // 255 takes the first glow colour and 253 the third. A colour of 0 leaves
                        // the pixel alone, yet q and dst still step.
                        t = glow_colours[255 - t];
                        if (t == 0)
                            continue;
                    }
                    put8(cpu, dst, t);
                }
            }
            done += n;
        }
    }
}

} // namespace game::qvdraw

namespace game::Tarn {

void DrawMonitor(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const int32_t width = static_cast<int32_t>(stack_arg(cpu, 1));
    if (width > 0) {
        uint32_t dst = reg_arg(cpu, 0) + reg_arg(cpu, 3) * 640u + reg_arg(cpu, 2);
        uint32_t src = reg_arg(cpu, 1);
        int32_t rows = static_cast<int32_t>(stack_arg(cpu, 2));
        // The row count is tested after the row, so a count of 0 or less still draws one row.
        do {
            for (int32_t k = 0; k < width; ++k) {
                const uint8_t b = guest_load<uint8_t>(cpu, src + uint32_t(k));
                if (b != 0)
                    guest_store<uint8_t>(cpu, dst + uint32_t(k), b);
            }
            dst += 640;
            src += uint32_t(width);
        } while (--rows > 0);
    }
    emulated_return(out, cpu, 2);
}

void DrawHGFXBitMap(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    // The row counter and length are used in place on the guest stack, because the counter is
    // stored back after each row.
    const uint32_t counter_addr = cpu.segs[x86::SS].base + cpu.regs[x86::ESP] + 8;
    const uint32_t length_addr = counter_addr - 4;
    if ((guest_load<uint32_t>(cpu, counter_addr) & 0xFFFF) != 0) {
        // With DF set, each row is copied towards lower addresses, as the string instructions do;
        // the rows themselves still advance by 640.
        const bool back = (x86::compute_eflags(cpu) & x86::FLAG_DF) != 0;
        const uint32_t d4 = back ? 0u - 4u : 4u, d1 = back ? 0u - 1u : 1u;
        uint32_t dst = reg_arg(cpu, 0) + reg_arg(cpu, 2) * 640u + reg_arg(cpu, 1);
        uint32_t src = reg_arg(cpu, 3);
        for (;;) {
            const int32_t len = static_cast<int16_t>(guest_load<uint16_t>(cpu, length_addr));
            // A negative length (32768 and more) copies nothing; the game's rows are narrower.
            const uint32_t words = len > 0 ? uint32_t(len) >> 2 : 0, bytes = len > 0 ? len & 3 : 0;
            uint32_t s = src, t = dst;
            // Whole dwords first, then the 0 to 3 bytes left: a length of 10 makes two dword
            // stores and two byte stores.
            for (uint32_t i = 0; i < words; ++i, s += d4, t += d4)
                guest_store<uint32_t>(cpu, t, guest_load<uint32_t>(cpu, s));
            for (uint32_t i = 0; i < bytes; ++i, s += d1, t += d1)
                guest_store<uint8_t>(cpu, t, guest_load<uint8_t>(cpu, s));
            const uint32_t c = guest_load<uint32_t>(cpu, counter_addr);
            // Only the low 16 bits count down; the upper half is kept, so 0x00050001 becomes
            // 0x00050000 and ends the copy.
            const uint32_t next = (c & 0xFFFF0000u) | ((c - 1) & 0xFFFF);
            guest_store<uint32_t>(cpu, counter_addr, next);
            if ((next & 0xFFFF) == 0)
                break;
            dst += 640;
            src += static_cast<uint32_t>(len);
        }
    }
    emulated_return(out, cpu, 2);
}

void DrawXScaleAim(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    qvdraw::draw_scaled_shape(cpu, reg_arg(cpu, 0), reg_arg(cpu, 1), reg_arg(cpu, 2),
                              reg_arg(cpu, 3), static_cast<int32_t>(stack_arg(cpu, 1)),
                              static_cast<int32_t>(stack_arg(cpu, 2)), false, 0);
    emulated_return(out, cpu, 2);
}

void DrawXScaleGlow(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    // Each step of the third stack argument spans four 3-byte colour entries, and the fourth picks
    // one: 2 and 1 give offset 27.
    const uint32_t entry = image1::GLOW_TABLE_ADDR + 12 * stack_arg(cpu, 3) + 3 * stack_arg(cpu, 4);
    qvdraw::draw_scaled_shape(cpu, reg_arg(cpu, 0), reg_arg(cpu, 1), reg_arg(cpu, 2),
                              reg_arg(cpu, 3), static_cast<int32_t>(stack_arg(cpu, 1)),
                              static_cast<int32_t>(stack_arg(cpu, 2)), true, entry);
    emulated_return(out, cpu, 4);
}

} // namespace game::Tarn
