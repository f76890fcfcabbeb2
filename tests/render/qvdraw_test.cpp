// qv-label: render
// The 2-D drawing hooks through their traps: text in random fonts of every draw mode, the block
// copies forward and backward, and the scaled weapon shapes, each against a naive reference that
// works on a host copy of the screen (the shapes' rows unpacked to texels first).
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "render/image1_layout.h"
#include "tests/support/guest_bench.h"
#include "tests/support/hook_call.h"
#include "tests/support/store_trace.h"
#include "tests/support/synthetic_map.h"
#include "x86/flags.h"

namespace {

namespace im = game::image1;
using qvtest::call_hook;

// These are fixed guest addresses, and the regions around them must stay clear of each other.
// Glyphs for negative character codes lie below GLYPHS, so the space under it is used as well as
// the space above.
constexpr uint32_t SCREEN = 0x1400000;
constexpr uint32_t SCREEN_BYTES = 640 * 200;
constexpr uint32_t GLYPHS = 0x1500000;
constexpr uint32_t REMAP = 0x1510000;
constexpr uint32_t STRING = 0x1520000;
constexpr uint32_t SOURCE = 0x1530000;

class Draw2d : public ::testing::Test {
  protected:
    qvtest::GuestBench bench;
    x86::Cpu& cpu = bench.cpu;
    std::mt19937 rng{112};

    uint32_t pick(uint32_t lo, uint32_t hi)
    {
        return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
    }
    // Gives a host pointer straight into guest memory without masking or checking, so the address
    // and the bytes used from it must lie inside that memory.
    uint8_t* at(uint32_t a) { return cpu.mem.data() + a; }
    void put16(uint32_t a, uint16_t v) { std::memcpy(at(a), &v, 2); }
    void put32(uint32_t a, uint32_t v) { std::memcpy(at(a), &v, 4); }
    uint16_t get16(uint32_t a) { return game::guest_load<uint16_t>(cpu, a); }
    void random_screen()
    {
        for (uint32_t i = 0; i < SCREEN_BYTES; ++i)
            *at(SCREEN + i) = uint8_t(pick(0, 255));
    }
    std::vector<uint8_t> screen() { return {at(SCREEN), at(SCREEN) + SCREEN_BYTES}; }
};

// Host-side values of one font record; write_font lays them out for the hooks, and reference_text
// reads them directly.
struct FontSpec {
    // The mode decides which special texels are drawn: 0 draws 254 only, 1 draws both 254 and 255,
    // 2 draws neither, and 3 or more draws 255 only.
    uint8_t mode, ink, c255, c254, remap254;
    // A non-zero keep draws an ordinary texel in its own colour instead of the ink. The stride is
    // the distance in bytes from one glyph to the next.
    uint16_t height, keep, stride;
    // Signed, since the text test goes down to -1, where neighbouring glyphs overlap by one
    // column.
    int16_t spacing;
};

void write_font(x86::Cpu& cpu, uint8_t f, const FontSpec& s)
{
    uint8_t* r = cpu.mem.data() + im::FONT_RECORDS_ADDR + 32 * f;
    // Clearing all 32 bytes first means that the record bytes not set below are zero, whatever an
    // earlier font left there.
    std::memset(r, 0, 32);
    // The reference looks up REMAP itself, so a hook that added the 0x37 would read the random
    // table 55 entries off and give different pixels.
    const uint32_t glyphs = GLYPHS, remap = REMAP | 0x37; // the low byte is ignored
    std::memcpy(r, &glyphs, 4);
    std::memcpy(r + 4, &remap, 4);
    r[8] = s.mode, r[10] = s.ink, r[12] = s.c255, r[14] = s.c254, r[16] = s.remap254;
    std::memcpy(r + 20, &s.height, 2);
    std::memcpy(r + 22, &s.keep, 2);
    std::memcpy(r + 26, &s.spacing, 2);
    std::memcpy(r + 30, &s.stride, 2);
}

// TEXT_STR on a host screen, from the description of the modes.
void reference_text(std::vector<uint8_t>& scr, const x86::Cpu& cpu, const FontSpec& f,
                    const char* str, uint16_t& text_x, uint16_t text_y)
{
    // The pixel position is kept apart from text_x in 64 bits, so the 16-bit wrap of the cursor
    // does not move the drawing.
    int64_t at = int64_t(text_y) * 640 + text_x;
    for (const char* p = str; *p; ++p) {
        // The byte is taken as signed: 0xC1 becomes -63, and with a stride of 124 its glyph starts
        // 7812 bytes below GLYPHS.
        const int8_t c = int8_t(*p);
        const uint32_t glyph = GLYPHS + uint32_t(int32_t(c) * int16_t(f.stride));
        const uint16_t w = game::guest_load<uint16_t>(cpu, glyph + 14);
        text_x = uint16_t(text_x + w + f.spacing);
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < w; ++x) {
                // Texels start 16 bytes into the glyph and are packed w to a row, so the row pitch
                // changes with each glyph's width.
                const uint8_t t = cpu.mem[glyph + 16 + y * w + x];
                uint8_t& px = scr[size_t(at + y * 640 + x)];
                const uint8_t ordinary = f.keep ? t : f.ink;
                if (t == 254) {
                    // With remap254 set, the new colour is looked up from the pixel already on the
                    // screen, so the result depends on the background and on earlier glyphs that
                    // overlap it.
                    if (f.mode <= 1)
                        px = f.remap254 ? cpu.mem[REMAP + px] : f.c254;
                } else if (t == 255) {
                    if (f.mode == 1 || f.mode >= 3)
                        px = f.c255;
                } else {
                    px = ordinary;
                }
            }
        at += w + f.spacing;
    }
}

TEST_F(Draw2d, TextInEveryModeAgainstTheReference)
{
    // The filled range runs up to SOURCE and so covers STRING too; the text therefore has to be
    // written after this loop.
    for (uint32_t i = 0; i < 0x20000; ++i)
        *at(REMAP + i) = uint8_t(pick(0, 255));
    // The low four bits of the round choose mode class, remap254 and keep, which makes 16
    // combinations, and round % 3 chooses the text. As 16 and 3 share no factor, 48 rounds meet
    // each combination with each text exactly once.
    for (int round = 0; round < 48; ++round) {
        SCOPED_TRACE(round);
        // The stride of 124 is the 16-byte header plus the largest glyph, 12 by 9 texels, so no
        // glyph can spill into the next one.
        const FontSpec f{uint8_t(round % 4 == 3 ? pick(3, 255) : round % 4),
                         uint8_t(pick(1, 250)),
                         uint8_t(pick(0, 255)),
                         uint8_t(pick(0, 255)),
                         uint8_t(round / 4 % 2),
                         uint16_t(pick(1, 9)),
                         uint16_t(round / 8 % 2 ? pick(1, 5) : 0),
                         uint16_t(16 + 9 * 12),
                         int16_t(int(pick(0, 4)) - 1)};
        // Glyphs of letters and of bytes 128 and above (before glyph 0 in TEXT_STR).
        for (int c = -128; c < 128; ++c) {
            const uint32_t g = GLYPHS + uint32_t(c * f.stride);
            std::memset(at(g), 0, f.stride);
            const uint16_t w = uint16_t(pick(1, 12));
            put16(g + 14, w);
            for (uint32_t k = 0; k < uint32_t(w) * f.height; ++k) {
                // About a third of the texels are special values. The ordinary ones include 0,
                // which is drawn like the others and is not transparent.
                const uint32_t kind = pick(0, 5);
                *at(g + 16 + k) = kind == 0 ? 254 : kind == 1 ? 255 : uint8_t(pick(0, 253));
            }
        }
        write_font(cpu, 2, f);
        *at(im::CURRENT_FONT_ADDR) = 2;
        // The second text reaches glyphs -63 and -128, the latter being the lowest index that a
        // signed byte can give.
        const char* text = round % 3 == 0 ? "Quorvane" : round % 3 == 1 ? "a\xC1z\x80" : "!";
        std::strcpy(reinterpret_cast<char*>(at(STRING)), text);
        // The limits keep the text on the screen: eight letters advance at most 8 * (12 + 3) = 120
        // from x 300, and nine rows from y 150 end at row 158.
        const uint16_t x0 = uint16_t(pick(0, 300)), y0 = uint16_t(pick(0, 150));
        put16(im::TEXT_X_ADDR, x0);
        put16(im::TEXT_Y_ADDR, y0);
        put32(im::SCREEN_BASE_ADDR, SCREEN);
        random_screen();
        // The reference must start from the same background as the hook, so the copy is taken
        // after the random fill and before the call.
        std::vector<uint8_t> want = screen();
        uint16_t want_x = x0;
        reference_text(want, cpu, f, text, want_x, y0);
        ASSERT_TRUE(call_hook(bench, "TEXT_STR", {STRING}).returned);
        EXPECT_EQ(screen(), want);
        EXPECT_EQ(get16(im::TEXT_X_ADDR), want_x);
        EXPECT_EQ(get16(im::TEXT_Y_ADDR), y0);
    }
}

TEST_F(Draw2d, TextWidthAndTheFlagsBothHooksLeave)
{
    const FontSpec f{0, 7, 0, 0, 0, 4, 0, 64, 3};
    write_font(cpu, 5, f);
    put16(GLYPHS + 'A' * 64 + 14, 9);
    put16(GLYPHS + 'B' * 64 + 14, 0x8001); // read as a signed width: -32767
    // TEXT_LEN indexes glyphs with an unsigned byte, unlike TEXT_STR, so 0xC8 is found above
    // GLYPHS and measures 11 + 3 = 14.
    put16(GLYPHS + 200u * 64 + 14, 11);    // TEXT_LEN: byte 200 is glyph 200
    struct Case {
        const char* name;
        const char* text;
        uint32_t want;
    } const cases[] = {
        {"empty",        "",     0                   },
        {"one",          "A",    12                  },
        {"two",          "AA",   24                  },
        {"signed width", "B",    uint32_t(-32767 + 3)},
        {"high byte",    "\xC8", 14                  },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::strcpy(reinterpret_cast<char*>(at(STRING)), c.text);
        // Every flag starts set with no lazy operation pending, so the value checked afterwards
        // shows exactly which bits the hook clears.
        cpu.eflags = 0xFFFFFFFF;
        cpu.lazy_op = 0;
        // Only the low byte of 0x1205 names the font, which is record 5 as written above. The
        // journal is on so that the test can show that measuring stores nothing.
        const qvtest::HookOutcome h = call_hook(bench, "TEXT_LEN", {STRING, 0x1205}, {}, true);
        ASSERT_TRUE(h.returned);
        EXPECT_EQ(cpu.regs[x86::EAX], c.want);
        EXPECT_TRUE(h.stores.empty());
        EXPECT_EQ(cpu.eflags, (0xFFFFFFFFu & 0x3F7BD5u) | 2u);
        EXPECT_EQ(cpu.eflags & x86::FLAG_DF, 0u);
    }
    // A pending comparison's flags are made concrete: 1 - 2 sets CF and SF.
    std::strcpy(reinterpret_cast<char*>(at(STRING)), "");
    bench.load({0xB8, 1, 0, 0, 0, 0x83, 0xF8, 0x02, 0xF4}); // mov eax, 1; cmp eax, 2; hlt
    bench.run();
    // The expected flags are worked out before the call, because the hook replaces the pending
    // state that they come from.
    const uint32_t want = (x86::compute_eflags(cpu) & 0x3F7BD5u) | 2u;
    ASSERT_TRUE(call_hook(bench, "TEXT_STR", {STRING}).returned);
    EXPECT_EQ(cpu.lazy_op, 0);
    EXPECT_EQ(cpu.eflags, want);
    EXPECT_NE(cpu.eflags & x86::FLAG_CF, 0u);
}

TEST_F(Draw2d, TextStoresTheCursorTwiceBeforeTheGlyph)
{
    const FontSpec f{2, 9, 0, 0, 0, 1, 0, 32, 2};
    write_font(cpu, 0, f);
    *at(im::CURRENT_FONT_ADDR) = 0;
    put16(GLYPHS + 'x' * 32 + 14, 2);
    *at(GLYPHS + 'x' * 32 + 16) = 5;
    *at(GLYPHS + 'x' * 32 + 17) = 254; // left alone in mode 2
    std::strcpy(reinterpret_cast<char*>(at(STRING)), "x");
    put16(im::TEXT_X_ADDR, 10);
    put16(im::TEXT_Y_ADDR, 3);
    put32(im::SCREEN_BASE_ADDR, SCREEN);
    const qvtest::HookOutcome h = call_hook(bench, "TEXT_STR", {STRING}, {}, true);
    ASSERT_TRUE(h.returned);
    // The order matters as well as the addresses: both two-byte cursor stores come before the
    // pixel. Texel 254 adds no store in mode 2, so one pixel store remains.
    EXPECT_EQ(h.stores,
              qvtest::store_bytes({
                  {im::TEXT_X_ADDR,       2},
                  {im::TEXT_X_ADDR,       2},
                  {SCREEN + 3 * 640 + 10, 1}
    }));
    // The start 10, plus width 2, plus spacing 2.
    EXPECT_EQ(get16(im::TEXT_X_ADDR), 14);
    EXPECT_EQ(*at(SCREEN + 3 * 640 + 10), 9);
}

TEST_F(Draw2d, MonitorCopiesSkipZeroBytes)
{
    struct Case {
        const char* name;
        // The row count is tested only after a row is drawn, so 0 and -4 still give one row, while
        // a width of 0 or less draws nothing in any row.
        int32_t width, rows, drawn_rows;
    } const cases[] = {
        {"three rows",         7,  3,  3},
        {"zero rows draw one", 5,  0,  1},
        {"negative rows",      5,  -4, 1},
        {"no width",           0,  3,  0},
        {"negative width",     -2, 3,  0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        random_screen();
        // At least a third of the source bytes are zero, so the background has to show through in
        // many places.
        for (uint32_t i = 0; i < 256; ++i)
            *at(SOURCE + i) = pick(0, 2) == 0 ? 0 : uint8_t(pick(1, 255));
        std::vector<uint8_t> want = screen();
        const uint32_t x = 13, y = 21;
        for (int32_t r = 0; r < c.drawn_rows; ++r)
            for (int32_t k = 0; k < c.width; ++k)
                if (uint8_t b = *at(SOURCE + r * c.width + k))
                    want[(y + r) * 640 + x + k] = b;
        ASSERT_TRUE(call_hook(bench, "Tarn::DrawMonitor", {SCREEN, SOURCE, x, y},
                              {uint32_t(c.width), uint32_t(c.rows)})
                        .returned);
        EXPECT_EQ(screen(), want);
    }
}

TEST_F(Draw2d, BitmapRowsForwardAndBackward)
{
    for (bool back : {false, true}) {
        // The lengths cover no bytes, trailing bytes only (3), dwords only (8), and both (13 is
        // three dwords and one byte).
        for (int32_t len : {0, 3, 8, 13}) {
            SCOPED_TRACE(::testing::Message() << "back " << back << " len " << len);
            random_screen();
            for (uint32_t i = 0; i < 512; ++i)
                *at(SOURCE + i) = uint8_t(pick(0, 255));
            const uint32_t x = 40, y = 9, rows = 4;
            std::vector<uint8_t> want = screen();
            for (uint32_t r = 0; r < rows; ++r) {
                // The source starts 256 bytes into the random block because a backward copy also
                // reads below the row's start. Each row starts again from its own left edge, in
                // either direction.
                const int64_t d = (y + r) * 640 + x, s = SOURCE + 256 + r * len;
                // The block move from each row's start, by dwords then bytes.
                const int32_t words = len / 4, bytes = len % 4;
                for (int32_t i = 0; i < words; ++i)
                    for (int b = 0; b < 4; ++b) {
                        // Going backward, the dwords step down by 4 but the bytes inside each keep
                        // their order, so the offsets run 0 to 3, then -4 to -1.
                        const int64_t o = back ? -4 * i + b : 4 * i + b;
                        want[size_t(d + o)] = *at(uint32_t(s + o));
                    }
                for (int32_t i = 0; i < bytes; ++i) {
                    // The leftover bytes go on from where the dwords stopped, one at a time in the
                    // same direction: for length 13 backward, the last byte is at offset -12.
                    const int64_t o = back ? -4 * words - i : 4 * words + i;
                    want[size_t(d + o)] = *at(uint32_t(s + o));
                }
            }
            // Bit 0x400 is the direction flag, which the copy must obey; the other bits are the
            // same in both values.
            cpu.eflags = back ? 0x602 : 0x202;
            cpu.lazy_op = 0;
            const qvtest::HookOutcome h =
                call_hook(bench, "Tarn::DrawHGFXBitMap", {SCREEN, x, y, SOURCE + 256},
                          {uint32_t(len) | 0xABCD0000u, 0x55AA0000u | rows});
            ASSERT_TRUE(h.returned);
            EXPECT_EQ(screen(), want);
            // The second stack argument is itself the row counter: its low word has counted down
            // from 4 to 0 and its high word is untouched.
            EXPECT_EQ(game::guest_load<uint32_t>(cpu, h.esp_entry + 8), 0x55AA0000u);
        }
    }
}

TEST_F(Draw2d, AZeroCounterDrawsNothing)
{
    random_screen();
    const std::vector<uint8_t> before = screen();
    // The count 0x10000 has a low word of zero, and only that word counts. Unlike the monitor
    // copy, zero rows here means no row at all, and the counter is not stored either.
    const qvtest::HookOutcome h =
        call_hook(bench, "Tarn::DrawHGFXBitMap", {SCREEN, 0, 0, SOURCE}, {8, 0x10000}, true);
    ASSERT_TRUE(h.returned);
    EXPECT_TRUE(h.stores.empty());
    EXPECT_EQ(screen(), before);
}

// --- scaled shapes ---
constexpr uint32_t SHAPE = 7;
constexpr uint32_t SHAPE_DATA = 0x1540000;
constexpr uint32_t FB = 0x100000; // framebuffer offset from `this`

// W and Hh are half the shape's columns and rows, and V and H are the view's width and height. The
// row and col pick the entry in the three aim tables that receives aim_x, aim_y and bias.
struct ShapeSetup {
    int32_t W, Hh, V, H;
    uint32_t row, col;
    int32_t x, y, aim_x, aim_y, bias;
};

class ScaledShapes : public Draw2d {
  protected:
    qvtest::SyntheticMap map{cpu, 1};
    game::Image1Ref o = map.img();
    std::vector<std::vector<int>> unpacked; // texel rows, -1 a gap

    // A shape of 2W columns and 2Hh rows, random runs, texels 253-255 and 0 among them.
    void build(const ShapeSetup& s)
    {
        o.set(im::SHAPE_HALF_WIDTH, SHAPE, s.W);
        o.set(im::SHAPE_HALF_HEIGHT, SHAPE, s.Hh);
        o.set(im::SHAPE_DATA, SHAPE, SHAPE_DATA);
        o.set(im::VIEW_WIDTH, s.V);
        o.set(im::VIEW_HEIGHT, s.H);
        o.set(im::FRAMEBUFFER, int32_t(FB));
        // The aim tables hold 18 four-byte entries a row, so row 3, col 17 is at byte 216 + 68 =
        // 284.
        const uint32_t e = 72 * s.row + 4 * s.col;
        put32(im::AIM_X_TABLE_ADDR + e, uint32_t(s.aim_x));
        put32(im::AIM_Y_TABLE_ADDR + e, uint32_t(s.aim_y));
        put32(im::AIM_X_BIAS_TABLE_ADDR + e, uint32_t(s.bias));
        unpacked.assign(size_t(2 * s.Hh), {});
        // The data opens with one 32-bit offset for each row, counted from SHAPE_DATA, and the
        // runs follow directly after that table.
        uint32_t at_data = 4 * uint32_t(2 * s.Hh);
        for (int r = 0; r < 2 * s.Hh; ++r) {
            put32(SHAPE_DATA + 4 * r, at_data);
            std::vector<int>& row = unpacked[size_t(r)];
            // Rows have no end mark. They are filled at least 8 texels past the 2W columns, though
            // the reference samples below column 2W only.
            while (row.size() < size_t(2 * s.W) + 8) {
                const int n = int(pick(1, 6));
                const bool gap = pick(0, 2) == 0;
                // A run opens with a signed 16-bit count: n is followed by n texel bytes, while -n
                // is a gap with no bytes after it. Odd runs leave later counts at odd addresses.
                put16(SHAPE_DATA + at_data, uint16_t(gap ? -n : n));
                at_data += 2;
                for (int k = 0; k < n; ++k) {
                    if (gap) {
                        row.push_back(-1);
                        continue;
                    }
                    const uint32_t kind = pick(0, 6);
                    const uint8_t t = kind < 3    ? uint8_t(253 + kind)
                                      : kind == 3 ? 0
                                                  : uint8_t(pick(1, 252));
                    *at(SHAPE_DATA + at_data++) = t;
                    row.push_back(t);
                }
            }
        }
    }

    // The picture, pixel by pixel from the unpacked rows.
    void reference(std::vector<uint8_t>& fb, const ShapeSetup& s, const uint8_t* glow)
    {
        // Below 640 the drawn width u would come out as 0 and the step division below would divide
        // by it. The height has no such check, so a setup that passes here needs 2 * Hh * V of at
        // least 640.
        const int64_t wide = 2ll * s.W * s.V;
        if (wide < 640)
            return;
        // The drawn size u by A is always even. With W 21, Hh 13 and V 400 it is 52 by 32 pixels.
        const int64_t u = 2 * (wide / 640), A = 2 * ((2ll * s.Hh * s.V) / 640);
        // Texel steps per pixel in 16.16 fixed point, rounded down: 42 columns over 52 pixels
        // gives 52932, about 0.81 of a texel.
        const uint32_t hs = uint32_t((int64_t(s.W) << 17) / u);
        const uint32_t vs = uint32_t((int64_t(s.Hh) << 17) / A);
        const int64_t yw = ((int64_t(s.aim_y) - s.y) * 2 + 480) * s.V / 640;
        const int64_t B = s.H - std::min<int64_t>(A, s.H);
        // Starting no higher than B keeps the row count within A, and so the row index inside the
        // shape; stopping at H - 4 leaves at least four rows to draw. In the last setup B is 76
        // and yw is 224, so r0 is 96.
        const int64_t r0 = yw < B ? B : std::min<int64_t>(yw, s.H - 4);
        // Nothing is clipped sideways, so a setup must keep x0 to x0 + u within the 640-pixel row.
        // The first one gives (10 + 30 - 5) * 2 + 320 = 390.
        const int64_t x0 = ((int64_t(s.x) + s.aim_x - s.bias) * 2 + 320) * s.V / 640;
        // A shape taller than the view skips its upper part. In the fourth setup A is 280, H is
        // 120 and the step is half a texel, so sampling starts at row 160 / 2 = 80.
        const uint64_t p0 = A > s.H ? uint64_t(A - s.H) * vs : 0;
        for (int64_t r = r0; r < s.H; ++r) {
            const std::vector<int>& texels = unpacked[size_t((p0 + uint64_t(r - r0) * vs) >> 16)];
            for (int64_t j = 0; j < u; ++j) {
                int t = texels[size_t((uint64_t(j) * hs) >> 16)];
                if (t < 0)
                    continue;
                if (glow && t >= 253) {
                    // Texels 255, 254 and 253 take glow colours 0, 1 and 2, and a zero colour
                    // leaves the pixel as it was.
                    t = glow[255 - t];
                    if (t == 0)
                        continue;
                }
                fb[size_t(r * 640 + x0 + j)] = uint8_t(t);
            }
        }
    }

    std::vector<uint8_t> framebuffer(int32_t H)
    {
        // Rows are 640 bytes apart whatever the view's width, so the comparison also catches
        // stores to the right of a narrower view.
        const uint8_t* p = at(qvtest::MAP_IMAGE1 + FB);
        return {p, p + 640 * size_t(H)};
    }
};

TEST_F(ScaledShapes, AimAndGlowAgainstTheReference)
{
    const ShapeSetup setups[] = {
  // W, Hh, V, H, row, col, x, y, aim_x, aim_y, bias
        {8,  6,  640, 200, 1, 2,  10, 0,   30,  20,   5}, // two pixels a texel
        {8,  6,  320, 150, 0, 0,  -4, 7,   80,  60,   0}, // a pixel a texel
        {21, 13, 400, 120, 3, 17, 5,  -3,  100, 90,   9}, // uneven steps
        {10, 70, 640, 120, 2, 5,  0,  0,   60,  -200, 0}, // taller than the view
        {10, 8,  512, 100, 4, 1,  0,  100, 40,  0,    0}, // top row near the bottom: H - 4
    };
    int n = 0;
    for (const ShapeSetup& s : setups) {
        for (bool glow : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "setup " << n << " glow " << glow);
            build(s);
            for (size_t i = 0; i < 640 * size_t(s.H); ++i)
                *at(qvtest::MAP_IMAGE1 + FB + uint32_t(i)) = uint8_t(pick(0, 255));
            const uint32_t grow = 2, gcol = 1;
            // The glow table is rows of four 3-byte colour sets, so row 2, column 1 is at byte 27.
            const uint32_t entry = im::GLOW_TABLE_ADDR + 12 * grow + 3 * gcol;
            // The middle colour is zero on purpose, so that texel 254 becomes transparent under
            // glow; the outer two are never zero.
            const uint8_t colours[3] = {uint8_t(pick(1, 255)), 0, uint8_t(pick(1, 255))};
            std::memcpy(at(entry), colours, 3);
            std::vector<uint8_t> want = framebuffer(s.H);
            reference(want, s, glow ? colours : nullptr);
            EXPECT_NE(want, framebuffer(s.H)); // every setup draws something
            // Both hooks take the same registers; the glow one has its table row and column as two
            // more stack arguments after x and y.
            const qvtest::HookRegs regs{qvtest::MAP_IMAGE1, s.row, s.col, SHAPE};
            const qvtest::HookOutcome h =
                glow
                    ? call_hook(bench, "Tarn::DrawXScaleGlow", regs,
                                {uint32_t(s.x), uint32_t(s.y), grow, gcol})
                    : call_hook(bench, "Tarn::DrawXScaleAim", regs, {uint32_t(s.x), uint32_t(s.y)});
            ASSERT_TRUE(h.returned);
            EXPECT_EQ(framebuffer(s.H), want);
        }
        ++n;
    }
}

TEST_F(ScaledShapes, TooNarrowForTheViewDrawsNothing)
{
    const ShapeSetup s{1, 6, 300, 100, 0, 0, 0, 0, 0, 0, 0}; // 2 x 1 x 300 < 640
    build(s);
    const qvtest::HookOutcome h =
        call_hook(bench, "Tarn::DrawXScaleAim", {qvtest::MAP_IMAGE1, 0, 0, SHAPE}, {0, 0}, true);
    ASSERT_TRUE(h.returned);
    // The width test has to come before any store, so the journal must be empty, which is stricter
    // than an unchanged picture.
    EXPECT_TRUE(h.stores.empty());
}

} // namespace
