// qv-label: frame
// The death melt: column bounds and shifts against hand values, the melted picture against a
// per-pixel reference written from the rule, the picture after the melt, and the three natives
// through their traps on the guest bench.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/compose.h"
#include "frontend/melt.h"
#include "frontend/tarn_death.h"
#include "machine/hooks.h"
#include "native/mod.h"
#include "shell/resolutions.h"
#include "tests/support/guest_bench.h"

namespace {

using game::ComposedFrame;
using game::MeltCapture;

// Checks three pure helpers before the composed pictures rely on them: where each guest column
// starts in the output, how far a column has slid for its offset, and which guest rows remain
// after cropping.
TEST(MeltRule, ColumnBoundsAndShifts)
{
    // One more entry than the 640 guest columns: column k covers output x from b[k] up to but not
    // including b[k + 1], so the last entry must equal the output width.
    std::array<uint32_t, 641> b;
    game::melt_column_bounds(1280, b);
    EXPECT_EQ(b[0], 0u);
    EXPECT_EQ(b[1], 2u);
    EXPECT_EQ(b[640], 1280u);
    // Rounding up makes the column widths uneven: the bounds 0, 2, 3, 4, 5, 7 give widths 2, 1, 1,
    // 1, 2.
    game::melt_column_bounds(800, b); // ceil(1.25 k)
    EXPECT_EQ(b[1], 2u);
    EXPECT_EQ(b[2], 3u);
    EXPECT_EQ(b[4], 5u);
    EXPECT_EQ(b[5], 7u);
    EXPECT_EQ(b[640], 800u);

    struct Case {
        const char* name;
        uint16_t offset;
        uint64_t height, shift;
    };
    // The shift is height * (offset - 7) / 480, rounded down, with offset - 7 held to 0..480.
    // Offset 247 at height 720 gives 720 * 240 / 480 = 360; offset 8 gives 1.5, so 1. From 487 on
    // the column has moved by the whole height.
    const Case cases[] = {
        {"zero",            0,     720,  0   },
        {"start value",     7,     720,  0   },
        {"one row",         8,     480,  1   },
        {"one row at 720",  8,     720,  1   },
        {"half way",        247,   720,  360 },
        {"whole height",    487,   720,  720 },
        {"beyond",          488,   2160, 2160},
        {"largest offset",  65535, 1080, 1080},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game::melt_shift(c.offset, c.height), c.shift);
    }

    // 4:3 and narrower show every row; wider crops equally top and bottom.
    EXPECT_EQ(game::melt_crop(1280, 960).rows, 480u);
    // 1024 * 640 / 1280 would be 512 guest rows, more than the 480 there are, so the count is
    // capped and nothing is cut off the top. At 1280x720 it is 360, and half of the 120 rows left
    // over gives first row 60.
    EXPECT_EQ(game::melt_crop(1280, 1024).rows, 480u);
    EXPECT_EQ(game::melt_crop(1280, 1024).first, 0u);
    EXPECT_EQ(game::melt_crop(1280, 720).rows, 360u);
    EXPECT_EQ(game::melt_crop(1280, 720).first, 60u);
}

// Shared state for the tests that call compose_frame directly. The generator has a fixed seed, so
// a failing pixel comes back on the next run. The reference m must stay declared after machine,
// because members are initialised in declaration order.
class Melt : public ::testing::Test {
  protected:
    std::unique_ptr<game::Machine> machine = std::make_unique<game::Machine>();
    std::unique_ptr<x86::GuestMemory> memory = std::make_unique<x86::GuestMemory>();
    game::Machine& m = *machine;
    ComposedFrame frame;
    std::mt19937 rng{35};

    // Builds a capture of the given output size: composed holds one 24-bit colour per output
    // pixel, while guest_frame is 640x480 palette indices whatever the output size.
    MeltCapture random_capture(uint64_t w, uint64_t h)
    {
        MeltCapture c;
        c.width = w;
        c.height = h;
        c.composed.resize(w * h);
        for (uint32_t& p : c.composed)
            p = rng() & 0xFFFFFF;
        c.guest_frame.resize(640 * 480);
        for (uint8_t& p : c.guest_frame)
            p = uint8_t(rng());
        return c;
    }
    void random_dac()
    {
        // DAC components have 6 bits, hence the mask with 63.
        for (auto& e : m.vga.dac)
            e = {uint8_t(rng() & 63), uint8_t(rng() & 63), uint8_t(rng() & 63)};
    }
};

// The rule pixel by pixel: the guest column whose bounds hold x, its shift, the cropped row.
uint32_t reference_pixel(const MeltCapture& c, const std::array<uint16_t, 640>& off,
                         const std::array<uint32_t, 256>& pal, uint64_t x, uint64_t y)
{
    const uint64_t W = c.width, H = c.height;
    uint64_t k = 0;
    // Takes the last column whose rounded-up start is at or before x. This matters when the output
    // is narrower than 640: at width 320 columns 1 and 2 both start at x 1, column 1 is empty, and
    // column 2 supplies the pixel.
    while (k + 1 < 640 && (((k + 1) * W + 639) / 640) <= x)
        ++k;
    // The subtraction is signed so that offsets below 7 become negative and clamp to 0 instead of
    // wrapping to a huge shift.
    const int64_t moved = std::clamp<int64_t>(int64_t(off[k]) - 7, 0, 480);
    const uint64_t s = H * uint64_t(moved) / 480;
    // Rows shown and rows cut from the top. For 1720x720 that is 267 rows, and the odd remainder
    // of 213 halves to 106, which leaves one more row cut at the bottom.
    const uint64_t v = std::min<uint64_t>(H * 640 / W, 480);
    const uint64_t t = (480 - v) / 2;
    // Above the shift the new picture shows through, looked up by guest column and palette; from
    // the shift downwards the old composed picture appears, moved down by s rows within the same
    // output column.
    if (y < s) {
        const uint64_t g = std::min<uint64_t>(y * 640 / W + t, 479);
        return pal[c.guest_frame[g * 640 + k]];
    }
    return c.composed[(y - s) * W + x];
}

TEST_F(Melt, RunningMeltMatchesTheReference)
{
    struct Case {
        const char* name;
        uint64_t w, h;
    };
    const Case cases[] = {
        {"4:3",                  800,  600},
        {"wide, cropped",        700,  300},
        {"uneven wide crop",     1720, 720},
        {"narrower than guest",  320,  200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        random_dac();
        m.melt_capture = random_capture(c.w, c.h);
        for (size_t k = 0; k < 640; ++k) {
            // Every kind of offset: unmoved, partly moved, past the bottom, absurd.
            const uint16_t kinds[] = {0, 7, uint16_t(8 + rng() % 480), 487, 900, 65535};
            // Every third column draws from the special offsets and the rest from 0 to 499, so
            // neighbouring columns usually differ and a pixel taken from the wrong column shows
            // up.
            m.melt_offsets[k] = k % 3 == 0 ? kinds[rng() % 6] : uint16_t(rng() % 500);
        }
        m.melt_running = true;
        m.resolution_index = 5; // the melt keeps the capture's size whatever the output is now
        game::compose_frame(m, *memory, frame);
        ASSERT_EQ(frame.width, c.w);
        ASSERT_EQ(frame.height, c.h);
        const auto pal = game::dac_palette(m.vga);
        uint64_t bad = 0;
        for (uint64_t y = 0; y < c.h; ++y)
            for (uint64_t x = 0; x < c.w; ++x)
                if (frame.pixels[y * c.w + x] !=
                    reference_pixel(*m.melt_capture, m.melt_offsets, pal, x, y)) {
                    // Counts every mismatch but reports the first five, so that a broken rule does
                    // not flood the log with a whole picture.
                    if (bad++ < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y;
                }
        EXPECT_EQ(bad, 0u);
    }
}

TEST_F(Melt, DamagedCaptureGivesBlackAtItsSize)
{
    m.melt_capture = random_capture(64, 48);
    // Ten pixels where 64 * 48 = 3072 are needed: the composer has to notice the short buffer
    // rather than read past its end.
    m.melt_capture->composed.resize(10);
    m.melt_running = true;
    game::compose_frame(m, *memory, frame);
    EXPECT_EQ(frame.width, 64u);
    EXPECT_EQ(frame.pixels.size(), 64u * 48u);
    EXPECT_TRUE(std::all_of(frame.pixels.begin(), frame.pixels.end(),
                            [](uint32_t p) { return p == 0; }));
}

// After the melt the new picture fills 1280x720 (rows 60 to 419, doubled), and the game's masked
// pixels lie over it where the 960-wide picture sits.
TEST_F(Melt, AfterTheMeltTheNewPictureFillsTheOutput)
{
    random_dac();
    m.vga.dac[4] = {63, 63, 63};
    m.resolution_index = 3; // 1280x720
    m.vga.mode = 0x101;
    m.vga.width = 640, m.vga.height = 480, m.vga.line_bytes = 640;
    std::fill(m.vga.vram.begin(), m.vga.vram.end(), 4);
    // Video memory and the guest's window at 0xA0000 both hold index 4, made white above, so a
    // game pixel is white whichever of the two it is read from.
    std::memset(memory->data() + 0xA0000, 4, 0x10000);
    std::fill(m.native_front_mask.begin(), m.native_front_mask.end(), 0);
    m.native_front_mask[100 * 640 + 100] = 1;
    MeltCapture c = random_capture(1280, 720);
    c.composed.clear(); // released when the melt ended
    m.melt_capture = std::move(c);
    m.melt_running = false;
    game::compose_frame(m, *memory, frame);
    ASSERT_EQ(frame.width, 1280u);
    ASSERT_EQ(frame.height, 720u);
    const auto pal = game::dac_palette(m.vga);
    // Read back from the machine, since c has been moved from.
    const auto& g = m.melt_capture->guest_frame;
    // Source pixel (100, 100) covers output columns 160 + 150 .. 160 + 151, rows 150 and 151.
    for (uint64_t y = 0; y < 720; y += 7)
        for (uint64_t x = 0; x < 1280; x += 3) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const bool game_pixel = x >= 310 && x <= 311 && y >= 150 && y <= 151;
            ASSERT_EQ(frame.pixels[y * 1280 + x],
                      game_pixel ? 0xFFFFFFu : pal[g[(60 + y / 2) * 640 + x / 2]]);
        }
    // The loop's steps of 3 and 7 pass over columns 310 and 311 and rows 150 and 151, so the
    // masked pixel is checked here on its own.
    EXPECT_EQ(frame.pixels[150 * 1280 + 310], 0xFFFFFFu);
}

// --- the natives through their traps ---

class DeathHooks : public ::testing::Test {
  protected:
    std::unique_ptr<qvtest::GuestBench> owned = std::make_unique<qvtest::GuestBench>();
    qvtest::GuestBench& bench = *owned;
    game::Machine& m = bench.machine;
    x86::Cpu& cpu = bench.cpu;
    // Links already hooked on this bench; the tests call run_row several times with the same link,
    // and each is registered once.
    std::vector<uint32_t> registered;

    // Registers the row at `link` and runs from its trap to a HLT placed at `resume`.
    void run_row(uint32_t link, uint32_t resume)
    {
        const game::HookRow* row = nullptr;
        for (const game::HookRow& h : game::HOOK_TABLE)
            if (h.link == link)
                row = &h;
        // A failed ASSERT leaves run_row but not the calling test, which goes on to its own
        // checks.
        ASSERT_TRUE(row && row->native);
        if (std::find(registered.begin(), registered.end(), link) == registered.end()) {
            game::register_hook(m, cpu, row->link, row->name, row->reg_args, row->returns_eax,
                                row->native);
            registered.push_back(link);
        }
        // 0xF4 is the one-byte HLT, so stopping with eip at resume + 1 proves that the native
        // continued at exactly this address.
        x86::write_u8(cpu, resume, 0xF4);
        cpu.eip = x86::LINK_BASE + link;
        const x86::StepResult r = bench.run(1000);
        ASSERT_TRUE(r.is(x86::StopReason::Halt));
        ASSERT_EQ(cpu.eip, resume + 1);
    }
};

TEST_F(DeathHooks, MeltStartCapturesOnlyAtHighResolution)
{
    const uint32_t ebp = 0x100000;
    const uint32_t picture = ebp + game::MELT_NEW_PICTURE_FROM_EBP;
    for (uint32_t i = 0; i < 640 * 480; ++i)
        x86::write_u8(cpu, picture + i, uint8_t(i * 7));

    struct Case {
        const char* name;
        uint64_t resolution;
        bool layer, journal, captures;
    };
    // Each of the first three rows breaks one condition of the last: high resolution, native layer
    // active, journal off.
    const Case cases[] = {
        {"640x480",           0, true,  false, false},
        {"no native layer",   3, false, false, false},
        {"under the journal", 3, true,  true,  false},
        {"1280x720",          3, true,  false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m.melt_capture.reset();
        m.melt_running = false;
        // Cleared so that the 7s expected after a capture must come from the native. Offset 7
        // means a shift of 0, so the melt starts from an unmoved picture.
        m.melt_offsets.fill(0);
        m.resolution_index = c.resolution;
        m.native_layer_active = c.layer;
        cpu.regs[x86::EBP] = ebp;
        cpu.regs[x86::EAX] = 0;
        cpu.journal_on = c.journal ? 1 : 0;
        run_row(0x15459, game::MELT_START_CONTINUE);
        cpu.journal_on = 0;
        cpu.journal.clear();
        // Checked in every case: EAX must receive the picture's address even when nothing is
        // captured, and it was set to 0 beforehand.
        EXPECT_EQ(cpu.regs[x86::EAX], picture);
        ASSERT_EQ(m.melt_capture.has_value(), c.captures);
        EXPECT_EQ(m.melt_running, c.captures);
        if (!c.captures)
            continue;
        EXPECT_EQ(m.melt_capture->width, 1280u);
        EXPECT_EQ(m.melt_capture->height, 720u);
        EXPECT_EQ(m.melt_capture->composed.size(), 1280u * 720u);
        ASSERT_EQ(m.melt_capture->guest_frame.size(), 640u * 480u);
        EXPECT_EQ(m.melt_capture->guest_frame[1], 7);
        EXPECT_EQ(m.melt_capture->guest_frame[640 * 480 - 1], uint8_t((640 * 480 - 1) * 7));
        EXPECT_TRUE(std::all_of(m.melt_offsets.begin(), m.melt_offsets.end(),
                                [](uint16_t o) { return o == 7; }));
    }
}

// One column step on a screen and a new picture of distinct bytes, checked against a copy taken
// before: rows e+1..479 take the row 8 above them, rows e-7..e the new picture's rows.
TEST_F(DeathHooks, ColumnStepSlidesAndReveals)
{
    // The game reads up to 8 rows above its screen for the top rows: the region holds them.
    const uint32_t region = 0x200000, screen = region + 8 * 640, fresh = 0x280000;
    constexpr uint32_t ROWS = 488;
    struct Case {
        const char* name;
        uint32_t x, e;
    };
    // The offset e splits the column. At 479 no rows are left to slide and rows 472 to 479 are
    // revealed; at 7 the reveal is rows 0 to 7; at 3 it would begin above the screen, so nothing
    // is revealed.
    const Case cases[] = {
        {"middle",              37,  100},
        {"first offset",        0,   7  },
        {"below 7: only slide", 639, 3  },
        {"bottom reached",      5,   479},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The moduli 251 and 239 do not divide the row length, so bytes one row or eight rows
        // apart differ and a copy from the wrong row is caught.
        for (uint32_t i = 0; i < 640 * ROWS; ++i)
            x86::write_u8(cpu, region + i, uint8_t(i % 251));
        for (uint32_t i = 0; i < 640 * 480; ++i)
            x86::write_u8(cpu, fresh + i, uint8_t(i % 239 + 3));
        std::vector<uint8_t> before(640 * ROWS), pic(640 * 480);
        x86::read_bytes(cpu, region, before.data(), before.size());
        x86::read_bytes(cpu, fresh, pic.data(), pic.size());
        const uint32_t esp = qvtest::BENCH_STACK_TOP - 0x1000;
        cpu.regs[x86::ESP] = esp;
        x86::write_u32(cpu, esp + game::MELT_NEW_ROW0_AT, fresh);
        x86::write_u32(cpu, esp + game::MELT_SCREEN_ROW479_AT, screen + 479 * 640);
        cpu.regs[x86::ECX] = c.x;
        cpu.regs[x86::EAX] = c.e;
        run_row(0x1551A, game::MELT_COLUMN_CONTINUE);

        // Screen row y is region row y + 8.
        std::vector<uint8_t> want = before;
        // Region row y is screen row y - 8, so this reads the source eight rows up. It reads from
        // the untouched copy, so the order of the copies cannot matter.
        for (uint32_t y = c.e + 1; y <= 479; ++y)
            want[(y + 8) * 640 + c.x] = before[y * 640 + c.x];
        if (c.e >= 7)
            for (uint32_t y = c.e - 7; y <= c.e; ++y)
                want[(y + 8) * 640 + c.x] = pic[y * 640 + c.x];
        std::vector<uint8_t> got(640 * ROWS);
        x86::read_bytes(cpu, region, got.data(), got.size());
        // Comparing the whole region also proves that the other 639 columns and the eight rows
        // above the screen were left alone.
        EXPECT_EQ(got, want);
        // The 16-bit offsets lie at ESP, one per column, and a step advances its column's entry by
        // 8.
        EXPECT_EQ(x86::read_u16(cpu, esp + 2 * c.x), c.e + 8);
        // For e below 8 the term e - 8 wraps in 32 bits, as the registers do: e = 7 gives
        // 0xFFFFFFFF in EBX and an address one row above the screen.
        EXPECT_EQ(cpu.regs[x86::EAX], screen + (c.e - 8) * 640 + c.x);
        EXPECT_EQ(cpu.regs[x86::EDX], fresh + (c.e - 8) * 640 + c.x);
        EXPECT_EQ(cpu.regs[x86::EBX], c.e - 8);
        EXPECT_EQ(cpu.regs[x86::ECX], c.e - 8);
        EXPECT_EQ(cpu.regs[x86::ESI], 2 * c.x);
    }
}

TEST_F(DeathHooks, MenuOverlayCallsTheRenderRoutineThroughTheTrap)
{
    for (const uint32_t link : {0x4F042u, 0x4FB13u}) {
        SCOPED_TRACE(link);
        const uint32_t routine = 0x402000;
        m.menu_render_return_trap = 0xF0A40;
        cpu.regs[x86::EBX] = 0x300100;
        // The routine's address is read from the second dword of the block EBX points to.
        x86::write_u32(cpu, 0x300104, routine);
        const uint32_t esp = qvtest::BENCH_STACK_TOP - 0x100;
        cpu.regs[x86::ESP] = esp;
        run_row(link, routine);
        // Two return addresses are pushed. The routine's own return pops the trap address first,
        // and beneath it lies the game address 14 bytes past the hooked one. The HLT stops the run
        // at the routine's entry, before either is popped.
        EXPECT_EQ(cpu.regs[x86::ESP], esp - 8);
        EXPECT_EQ(x86::read_u32(cpu, esp - 8), 0xF0A40u);
        EXPECT_EQ(x86::read_u32(cpu, esp - 4), x86::LINK_BASE + link + 14);
    }
}

} // namespace
