// qv-label: machine
// The INT 33h driver functions: reset and version answers, position with its clamp to the ranges
// (an inverted range included), position set with sign extension, press and release counters
// read and cleared, ranges, motion counters, the functions that do nothing and those reported.
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/bios/mouse.h"
#include "machine/dos/dos_regs.h"
#include "machine/interrupts.h"
#include "machine/machine.h"
#include "tests/support/service_test.h"

namespace {

// Eight upper-case digits, so a failed comparison prints whole register values and shows which
// half differs.
std::string hex(uint32_t v) { return fmt::format("{:08X}", v); }

class MouseTest : public qvtest::ServiceTest {
  protected:
    // Refers to the driver state inside the bench's machine, so a test sets a field directly,
    // makes the call and then reads the same field back.
    game::Mouse& mouse = bench.machine.mouse;

    // Issues INT 33h through the base class. The default fillers have non-zero upper halves, so a
    // function that writes a whole 32-bit register instead of its low 16 bits shows up in the
    // comparison, as does a write to a register it should leave alone.
    game::DosRegs call(uint32_t eax, uint32_t ebx = 0xB0B0B0B0, uint32_t ecx = 0xC0C0C0C0,
                       uint32_t edx = 0xD0D0D0D0)
    {
        return ServiceTest::call(0x33, eax, ebx, ecx, edx);
    }
};

TEST_F(MouseTest, DriverAnswers)
{
    struct Case {
        const char* name;
        uint32_t eax;
        uint32_t out_eax, out_ebx, out_ecx;
    };
    // Outputs replace the low half and keep the upper: BX = 2 over B0B0B0B0h gives B0B00002h. The
    // last case puts FFFFh above AX = 0000h and must still be taken as a reset, not as an unknown
    // function.
    const Case cases[] = {
        {"0000h reset",            0x12340000, 0x1234FFFF, 0xB0B00002, 0xC0C0C0C0},
        {"0021h soft reset",       0x00000021, 0x0000FFFF, 0xB0B00002, 0xC0C0C0C0},
        {"0024h version",          0x00000024, 0x00000024, 0xB0B00800, 0xC0C00400},
        {"0001h show cursor",      0x00000001, 0x00000001, 0xB0B0B0B0, 0xC0C0C0C0},
        {"001Dh set page",         0x0000001D, 0x0000001D, 0xB0B0B0B0, 0xC0C0C0C0},
        {"AX compared as 16 bits", 0xFFFF0000, 0xFFFFFFFF, 0xB0B00002, 0xC0C0C0C0},
    };
    // Set once before the loop, so a change made by one case would also be seen by the cases after
    // it.
    mouse.x = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const game::DosRegs out = call(c.eax);
        EXPECT_EQ(hex(out.eax), hex(c.out_eax));
        EXPECT_EQ(hex(out.ebx), hex(c.out_ebx));
        EXPECT_EQ(hex(out.ecx), hex(c.out_ecx));
        EXPECT_EQ(hex(out.edx), hex(0xD0D0D0D0));
        EXPECT_EQ(hex(out.flags), hex(0x202));
        EXPECT_EQ(mouse.x, 100) << "reset changes no state";
    }
}

TEST_F(MouseTest, PositionIsClampedToTheRanges)
{
    struct Case {
        const char* name;
        int32_t x, y, x_min, x_max, y_min, y_max;
        uint16_t cx, dx;
    };
    // The order of the clamp matters for inverted ranges. The minimum is applied first and the
    // maximum last: -999 rises to 700, then falls to 100. With the opposite order the answer would
    // be 700, and std::clamp has no defined result when the minimum exceeds the maximum. In the
    // negative range -50 becomes -20, which is FFECh in CX.
    const Case cases[] = {
        {"inside",                320,  240, 0,   639, 0,  479, 320,    240},
        {"beyond both maxima",    900,  700, 0,   639, 0,  479, 639,    479},
        {"below both minima",     -5,   -1,  0,   639, 10, 479, 0,      10 },
        {"negative range",        -50,  0,   -20, -10, 0,  0,   0xFFEC, 0  },
        {"inverted x: max wins",  300,  240, 700, 100, 0,  479, 100,    240},
        {"inverted x, far below", -999, 240, 700, 100, 0,  479, 100,    240},
        {"inverted y: max wins",  320,  5,   0,   639, 50, 20,  320,    20 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mouse.x = c.x;
        mouse.y = c.y;
        mouse.x_min = c.x_min;
        mouse.x_max = c.x_max;
        mouse.y_min = c.y_min;
        mouse.y_max = c.y_max;
        mouse.buttons = 0x5;
        const game::DosRegs out = call(0x0003);
        EXPECT_EQ(hex(out.ebx), hex(0xB0B00005));
        EXPECT_EQ(hex(out.ecx), hex(0xC0C00000u | c.cx));
        EXPECT_EQ(hex(out.edx), hex(0xD0D00000u | c.dx));
        EXPECT_EQ(mouse.x, c.x) << "the position itself is not clamped";
    }
}

TEST_F(MouseTest, SetPositionAndRangesSignExtend)
{
    // The low 16 bits are taken as signed: FFF6h becomes -10 although the upper half of ECX holds
    // 1234h, and 012Ch is 300.
    call(0x0004, 0, 0x1234FFF6, 0x0000012C);
    EXPECT_EQ(mouse.x, -10);
    EXPECT_EQ(mouse.y, 300);
    // Stored in order even when inverted; 0003h still answers.
    call(0x0007, 0, 700, 100);
    EXPECT_EQ(mouse.x_min, 700);
    EXPECT_EQ(mouse.x_max, 100);
    call(0x0008, 0, 0xFFFF8000, 0x7FFF);
    EXPECT_EQ(mouse.y_min, -32768);
    EXPECT_EQ(mouse.y_max, 32767);
    // With the inverted range 700 to 100 still in place, -10 is answered as 100, while 300 lies
    // inside -32768 to 32767 and passes unchanged.
    const game::DosRegs out = call(0x0003);
    EXPECT_EQ(hex(out.ecx & 0xFFFF), hex(100));
    EXPECT_EQ(hex(out.edx & 0xFFFF), hex(300));
}

TEST_F(MouseTest, PressAndReleaseCountersAreReadAndCleared)
{
    struct Case {
        const char* name;
        uint32_t eax, bx;
        // Counter the call must pick. BX 0 and 1 pick their own, and the larger values tried, up
        // to FFFFh, end at 2 rather than index past the three counters.
        size_t index;
        bool presses;
    };
    const Case cases[] = {
        {"presses left",            0x0005, 0,      0, true },
        {"presses right",           0x0005, 1,      1, true },
        {"presses middle",          0x0005, 2,      2, true },
        {"presses BX 7 -> middle",  0x0005, 7,      2, true },
        {"presses BX FFFFh",        0x0005, 0xFFFF, 2, true },
        {"releases left",           0x0006, 0,      0, false},
        {"releases BX 7 -> middle", 0x0006, 7,      2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Refilled for each case because the call zeroes one counter. The six values differ, so
        // reading the wrong counter or the wrong array gives a wrong BX.
        mouse.presses = {11, 12, 13};
        mouse.releases = {21, 22, 23};
        mouse.buttons = 0x2;
        mouse.x = -2;
        mouse.y = 1000; // reported as they are, not clamped
        // Read before the call, which clears it.
        const uint16_t before = c.presses ? mouse.presses[c.index] : mouse.releases[c.index];
        const game::DosRegs out = call(0xABCD0000u | c.eax, 0x55550000u | c.bx);
        EXPECT_EQ(hex(out.ebx), hex(0x55550000u | before));
        // AX returns the current button state, 2 here, under the kept upper half ABCDh.
        EXPECT_EQ(hex(out.eax), hex(0xABCD0002));
        EXPECT_EQ(hex(out.ecx), hex(0xC0C0FFFE));
        EXPECT_EQ(hex(out.edx), hex(0xD0D003E8));
        const auto& counters = c.presses ? mouse.presses : mouse.releases;
        const auto& other = c.presses ? mouse.releases : mouse.presses;
        for (size_t i = 0; i < 3; ++i) {
            // The seeds are consecutive, so before - index is the first seed and adding i gives
            // the seed of counter i. For index 2 of the presses, 13 - 2 + 0 = 11. Just the chosen
            // counter may drop to 0.
            EXPECT_EQ(counters[i], i == c.index ? 0 : before - c.index + i) << i;
            EXPECT_EQ(other[i], (c.presses ? 21 : 11) + i) << i;
        }
    }
}

TEST_F(MouseTest, MotionCountersAreReadAndCleared)
{
    mouse.motion_x = -3;
    // 70000 is 11170h, so DX can carry 1170h. The counter must still go to 0 as a whole, with the
    // part that did not fit dropped rather than kept for the next read.
    mouse.motion_y = 70000;
    const game::DosRegs out = call(0x000B);
    EXPECT_EQ(hex(out.ecx), hex(0xC0C0FFFD));
    EXPECT_EQ(hex(out.edx), hex(0xD0D01170)) << "low 16 bits";
    EXPECT_EQ(mouse.motion_x, 0);
    EXPECT_EQ(mouse.motion_y, 0);
    EXPECT_EQ(hex(call(0x000B).ecx), hex(0xC0C00000));
}

TEST_F(MouseTest, UnsupportedFunctionsAreReported)
{
    // The reports are looked for on stderr, so diagnostics are switched on before the first call.
    m.diagnostics = true;
    for (uint32_t ax : {0x0009u, 0x000Du, 0x0012u, 0x0017u, 0x001Fu, 0x0023u, 0x0025u, 0xFFFFu}) {
        SCOPED_TRACE(fmt::format("AX {:04X}", ax));
        testing::internal::CaptureStderr();
        const game::DosRegs out = call(ax);
        const std::string line = testing::internal::GetCapturedStderr();
        // rfind with position 0 can match just at the start of the string, which makes this a
        // prefix test. The rest of the line is left open.
        EXPECT_EQ(line.rfind(fmt::format("[hle] unhandled int33 AX={:04X} at 001000 ", ax), 0), 0u)
            << line;
        // An unhandled function hands back the registers as they came in, so AX still holds the
        // function number.
        EXPECT_EQ(hex(out.eax), hex(ax));
        EXPECT_EQ(hex(out.ebx), hex(0xB0B0B0B0));
        EXPECT_EQ(hex(out.flags), hex(0x202));
    }
}

} // namespace
