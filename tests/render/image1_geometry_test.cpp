// qv-label: render
// The geometry hooks through their traps on the guest bench: hand-worked cases from the
// formulas, and for the integer hooks a naive wide-integer reference over many random inputs
// (wrap and division edge cases mixed in); the stores of CameraInit and FixedRotate in order.
#include <cmath>
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "render/image1_layout.h"
#include "tests/support/guest_bench.h"
#include "tests/support/hook_call.h"
#include "tests/support/store_trace.h"
#include "tests/support/synthetic_map.h"

namespace {

namespace im = game::image1;
using qvtest::call_hook;
using qvtest::HookRegs;
using qvtest::MAP_IMAGE1;

// --- naive references, in wide integers ---
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
// Reduces a wide value to the signed 32-bit value with the same low 32 bits, by arithmetic alone,
// so the references never depend on signed overflow. 0x80000000 becomes INT32_MIN, and 0x100000005
// becomes 5.
int32_t wrap32(int64_t v)
{
    int64_t m = v % 4294967296LL;
    // The remainder takes the sign of v, so a negative one is lifted into 0 to 2^32 - 1 before the
    // upper half is mapped to negative values.
    if (m < 0)
        m += 4294967296LL;
    return m >= 2147483648LL ? static_cast<int32_t>(m - 4294967296LL) : static_cast<int32_t>(m);
}
// A 16.16 product rounded down, not toward zero: 1 times -1 gives -1, where plain division would
// give 0. Two 32-bit factors cannot overflow the 64-bit product; only the quotient needs wrapping.
int32_t ref_fmul(int32_t a, int32_t b) { return wrap32(floor_div(int64_t(a) * b, 65536)); }
// A 16.16 quotient over the magnitude of the denominator, so the sign comes from the numerator
// alone, save for a denominator of INT32_MIN. A denominator that is zero after wrapping gives 0.
int32_t ref_slope(int64_t num, int64_t den) // wrapped 32-bit inputs
{
    const int32_t n = wrap32(num), d = wrap32(den);
    if (d == 0)
        return 0;
    // Negating INT32_MIN in 32 bits yields INT32_MIN again, so this one denominator stays negative
    // and flips the sign: a numerator of 0x10000 gives 2^32 / -2^31 = -2.
    const int64_t ad = d == INT32_MIN ? INT32_MIN : (d < 0 ? -int64_t(d) : d);
    // Unlike ref_fmul this division truncates toward zero, and a quotient too wide for 32 bits
    // keeps its low half instead of saturating.
    return wrap32((int64_t(n) * 65536) / ad);
}

// The register or stack image of a signed argument: -0x777 is passed as 0xFFFFF889.
uint32_t u(int64_t v) { return static_cast<uint32_t>(wrap32(v)); }

// Random 32-bit values with the edges mixed in.
class Inputs {
  public:
    // About one draw in eight is an edge value and one in eight lies within -0x20000 to 0x1FFFF,
    // where differences and quotients stay small; the rest span all 32 bits.
    int32_t next()
    {
        static constexpr int32_t EDGES[] = {0,       1,         -1,        2,
                                            -2,      INT32_MIN, INT32_MAX, INT32_MIN + 1,
                                            0x10000, -0x10000,  0x8000,    0x7FFF};
        const uint32_t pick = rng_() % 8;
        if (pick == 0)
            return EDGES[rng_() % std::size(EDGES)];
        if (pick == 1)
            return static_cast<int32_t>(rng_() % 0x40000) - 0x20000;
        return static_cast<int32_t>(rng_());
    }

  private:
    // The seed is fixed, so each test that makes an Inputs sees the same sequence on every run. An
    // extra draw inside a loop shifts all the values after it.
    std::mt19937 rng_{2901};
};

// Googletest builds a new fixture for each test, so tables and fields that one test overwrites do
// not reach the next.
class GeometryHooks : public ::testing::Test {
  protected:
    qvtest::GuestBench bench;
    // The map is built on the bench's CPU and o comes from the map, so these three members must
    // stay declared in this order.
    qvtest::SyntheticMap map{bench.cpu};
    game::Image1Ref o = map.img();

    // Runs a hook on the map image and returns the EAX it leaves. Callers put 0 in the first
    // register slot because it is replaced here; their own arguments start at the second.
    uint32_t call_eax(const char* name, HookRegs r, std::initializer_list<uint32_t> stack = {})
    {
        r.eax = MAP_IMAGE1;
        const qvtest::HookOutcome h = call_hook(bench, name, r, stack);
        // A non-fatal check, since the fatal form cannot be used in a function that returns a
        // value; the trace name tells which hook stopped.
        EXPECT_TRUE(h.returned) << name;
        return bench.cpu.regs[x86::EAX];
    }
};

TEST_F(GeometryHooks, FogAndShadeDistance)
{
    // The expected value is floor(depth / 0x4000) + 2, held to 0 to 16. 0x38000 is 14 steps and
    // just reaches 16; -0x8001 rounds down to -3, which would give -1 and is held at 0.
    struct Case {
        const char* name;
        int32_t depth;
        uint32_t fog;
    } const fog_cases[] = {
        {"a = -2",         -0x8000,    0 },
        {"zero",           0,          2 },
        {"16",             0x38000,    16},
        {"beyond",         0x7FFFFFFF, 16},
        {"large negative", INT32_MIN,  0 },
        {"a = -3",         -0x8001,    0 },
        {"3",              0x4000,     3 },
    };
    for (const Case& c : fog_cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(call_eax("Image1::FogDistance", {0, u(c.depth)}), c.fog);
    }

    Inputs in;
    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
        const int32_t depth = in.next(), base = in.next() % 70000, mul = in.next() % 300;
        // The whole byte is random although only its low five bits count: 33 must shift by 1.
        const uint8_t shift_byte = static_cast<uint8_t>(rng());
        o.set(im::SHADE_BASE, base);
        o.set(im::SHADE_MUL, mul);
        o.set(im::SHADE_SHIFT, shift_byte);
        // Wrapping once at the end equals wrapping after each step, as the low 32 bits of a
        // difference or product depend only on the low 32 bits of its operands. Depth 0x30000,
        // shift 15, base 3 and multiplier 2 give (6 - 3) * 2 = 6.
        const int64_t v = wrap32((floor_div(depth, int64_t(1) << (shift_byte & 31)) - base) * mul);
        // The clamp follows the wrap, so a huge product can land on 0 rather than 63: 0x7FFFFFFF
        // with shift 0, base 0 and multiplier 2 wraps to -2.
        const uint32_t want = v < 1 ? 0 : (v > 63 ? 63 : static_cast<uint32_t>(v));
        ASSERT_EQ(call_eax("Image1::ShadeDistance", {0, u(depth)}), want)
            << std::hex << "depth " << depth << " base " << base << " mul " << mul << " shift "
            << int(shift_byte);
        const int64_t a = floor_div(depth, 16384);
        ASSERT_EQ(call_eax("Image1::FogDistance", {0, u(depth)}),
                  a < -2 ? 0u : static_cast<uint32_t>(std::min<int64_t>(a + 2, 16)));
    }
}

TEST_F(GeometryHooks, SlopesMatchTheWideReference)
{
    // Hand-worked: the equal-x case, the sign of x2 - x1, and the low 32 bits of a wide quotient.
    EXPECT_EQ(call_eax("Image1::YSlope", {0, 5, 0x1234, 5}, {0x999}), 0u);
    // Here x1 - x2 is -0x20000 and in the next case +0x20000; both give 0x10000 / 0x20000 = 0.5,
    // or 0x8000.
    EXPECT_EQ(call_eax("Image1::YSlope", {0, 0, 0x10000, 0x20000}, {0}), 0x8000u);
    EXPECT_EQ(call_eax("Image1::YSlope", {0, 0x20000, 0x10000, 0}, {0}), 0x8000u);
    // 0x7FFFFFFF over 1 is 0x7FFFFFFF0000 in 16.16, of which the low 32 bits are 0xFFFF0000.
    EXPECT_EQ(call_eax("Image1::XSlope", {0, 0x7FFFFFFF, 1, 0}, {0}), 0xFFFF0000u);
    EXPECT_EQ(call_eax("Image1::XSlope", {0, 0, 0x10000, 0x20000}, {0x10000}), 0u);

    Inputs in;
    for (int i = 0; i < 500; ++i) {
        const int32_t x1 = in.next(), y1 = in.next(), x2 = in.next(), y2 = in.next();
        // The differences are formed in 64 bits and wrapped inside ref_slope, so points more than
        // half the range apart follow 32-bit subtraction.
        ASSERT_EQ(call_eax("Image1::YSlope", {0, u(x1), u(y1), u(x2)}, {u(y2)}),
                  u(ref_slope(int64_t(y1) - y2, int64_t(x1) - x2)))
            << std::hex << x1 << " " << y1 << " " << x2 << " " << y2;
        // The same four numbers with the axes exchanged: the x difference over the y difference,
        // hence 0 when the y values are equal.
        ASSERT_EQ(call_eax("Image1::XSlope", {0, u(x1), u(y1), u(x2)}, {u(y2)}),
                  u(ref_slope(int64_t(x1) - x2, int64_t(y1) - y2)));
    }
}

TEST_F(GeometryHooks, BearingAndDistance)
{
    // Angles run from +x toward +y with 65536 units a turn. On the axes and diagonals the expected
    // value is one unit nearer zero than the exact one, 16383 and not 16384 for +y. In the wrapped
    // case INT32_MAX - INT32_MIN becomes -1 on both axes, so the bearing is that of (-1, -1) and
    // the distance 1.
    struct Case {
        const char* name;
        int32_t x1, y1, x2, y2;
        int32_t angle, distance;
    } const cases[] = {
        {"+y",                  0,         0,         0,         1,         16383,  1},
        {"-x",                  0,         0,         -1,        0,         32767,  1},
        {"-y",                  0,         0,         0,         -1,        -16383, 1},
        {"diagonal",            0,         0,         1,         1,         8191,   1},
        {"equal points",        7,         9,         7,         9,         0,      0},
        {"3-4-5",               0,         0,         3,         4,         9672,   5},
        {"wrapped differences", INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, -24575, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A named list keeps its backing array alive for the whole iteration, so both calls can
        // share it.
        const std::initializer_list<uint32_t> y2 = {u(c.y2)};
        EXPECT_EQ(
            static_cast<int32_t>(call_eax("Image1::atan64k", {0, u(c.x1), u(c.y1), u(c.x2)}, y2)),
            c.angle);
        EXPECT_EQ(
            static_cast<int32_t>(call_eax("Image1::Distance", {0, u(c.x1), u(c.y1), u(c.x2)}, y2)),
            c.distance);
    }
    EXPECT_EQ(call_eax("Image1::Distance", {0, 0, 0, 3}, {4}), 5u);
    // dx = dy = 0x7FFFFFFF: about 3.04e9, above the i32 range.
    EXPECT_EQ(call_eax("Image1::Distance", {0, 0, 0, 0x7FFFFFFF}, {0x7FFFFFFF}), 0x80000000u);
    // With one axis zero the length is the largest signed 32-bit value, which must still come back
    // exactly.
    EXPECT_EQ(call_eax("Image1::Distance", {0, 0, 0, 0x7FFFFFFF}, {0}), 0x7FFFFFFFu);
}

TEST_F(GeometryHooks, FixedRotateReadsTheTableEntryOfItsAngle)
{
    // The entry is bits 5 to 15 of the angle: 0x4000 >> 5 is 512, while 0x1001F loses bit 16 and
    // its low five bits and reads entry 0.
    struct Case {
        const char* name;
        uint32_t angle;
        uint32_t entry;
    } const cases[] = {
        {"quarter",        0x4000,  512 },
        {"bits 5-15 only", 0x1001F, 0   },
        {"last",           0xFFFF,  2047},
        {"31",             31,      0   },
    };
    const uint32_t px_addr = 0x1300000, py_addr = 0x1300010;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A distinctive entry: cos 0.5, sin 0.25 there, everything else 0.
        for (uint32_t i = 0; i < 2048; ++i) {
            o.set(im::COS_TABLE, i, i == c.entry ? 0x8000 : 0);
            o.set(im::SIN_TABLE, i, i == c.entry ? 0x4000 : 0);
        }
        game::guest_store<int32_t>(bench.cpu, px_addr, 0x30000);
        game::guest_store<int32_t>(bench.cpu, py_addr, 0x50000);
        // Pivot (0x10000, 0x10000): dx 0x20000, dy 0x40000.
        const qvtest::HookOutcome h =
            call_hook(bench, "Image1::FixedRotate", {MAP_IMAGE1, px_addr, py_addr, 0x10000},
                      {0x10000, c.angle}, true);
        ASSERT_TRUE(h.returned);
        // Half of dx and a quarter of dy are both 0x10000 and cancel, so x ends on the pivot
        // whichever entry is read. It is y, 0x38000 against 0x10000 for a zero entry, that shows
        // the right one was used.
        EXPECT_EQ(game::guest_load<int32_t>(bench.cpu, px_addr), 0x10000 + 0x10000 - 0x10000);
        EXPECT_EQ(game::guest_load<int32_t>(bench.cpu, py_addr), 0x10000 + 0x20000 + 0x8000);
        // Exactly two stores are allowed, x before y.
        EXPECT_EQ(h.stores, qvtest::store_bytes({
                                {px_addr, 4},
                                {py_addr, 4}
        }));
    }
}

TEST_F(GeometryHooks, RotationsMatchTheWideReference)
{
    Inputs in;
    const uint32_t xa = 0x1300000, ya = 0x1300004;
    for (int i = 0; i < 300; ++i) {
        const int32_t x = in.next(), y = in.next(), px = in.next(), py = in.next();
        const uint32_t angle = static_cast<uint32_t>(in.next());
        // The reference looks up the same table as the hook, at the index worked out in the
        // previous test, so it checks the arithmetic and not the table's contents.
        const uint32_t idx = (angle >> 5) & 0x7FF;
        const int32_t c = o.get(im::COS_TABLE, idx), s = o.get(im::SIN_TABLE, idx);
        // The offsets wrap before they are multiplied: INT32_MAX less -1 counts as INT32_MIN.
        const int32_t dx = wrap32(int64_t(x) - px), dy = wrap32(int64_t(y) - py);
        game::guest_store<int32_t>(bench.cpu, xa, x);
        game::guest_store<int32_t>(bench.cpu, ya, y);
        ASSERT_TRUE(
            call_hook(bench, "Image1::FixedRotate", {MAP_IMAGE1, xa, ya, u(px)}, {u(py), angle})
                .returned);
        ASSERT_EQ(game::guest_load<int32_t>(bench.cpu, xa),
                  wrap32(int64_t(px) + ref_fmul(c, dx) - ref_fmul(s, dy)));
        // Each product is rounded down by itself before the sum: two products of 0x8000 add 0
        // here, where rounding their sum would add 1. The new y also uses dx from the old x,
        // although x is stored first.
        ASSERT_EQ(game::guest_load<int32_t>(bench.cpu, ya),
                  wrap32(int64_t(py) + ref_fmul(c, dy) + ref_fmul(s, dx)));

        // CVRotate: the view's rotation instead of the table's.
        const int32_t vc = in.next(), vs = in.next();
        o.set(im::VIEW_COS, vc);
        o.set(im::VIEW_SIN, vs);
        // The first rotation overwrote both coordinates, so they are put back for the second to
        // start from the same point.
        game::guest_store<int32_t>(bench.cpu, xa, x);
        game::guest_store<int32_t>(bench.cpu, ya, y);
        ASSERT_TRUE(
            call_hook(bench, "Image1::CVRotate", {MAP_IMAGE1, xa, ya, u(px)}, {u(py)}).returned);
        ASSERT_EQ(game::guest_load<int32_t>(bench.cpu, xa),
                  wrap32(int64_t(px) + ref_fmul(vc, dx) - ref_fmul(vs, dy)));
        ASSERT_EQ(game::guest_load<int32_t>(bench.cpu, ya),
                  wrap32(int64_t(py) + ref_fmul(vc, dy) + ref_fmul(vs, dx)));
    }
    // A point on the pivot stays, whatever the angle.
    game::guest_store<int32_t>(bench.cpu, xa, 0x12345);
    game::guest_store<int32_t>(bench.cpu, ya, -0x777);
    ASSERT_TRUE(
        call_hook(bench, "Image1::FixedRotate", {MAP_IMAGE1, xa, ya, 0x12345}, {u(-0x777), 0x2345})
            .returned);
    // Both offsets are zero, so every product is zero whatever the table holds.
    EXPECT_EQ(game::guest_load<int32_t>(bench.cpu, xa), 0x12345);
    EXPECT_EQ(game::guest_load<int32_t>(bench.cpu, ya), -0x777);
}

TEST_F(GeometryHooks, CameraInitStoresInItsOrder)
{
    // A marker value: the call must leave the pitch alone, which the check below and the store
    // list both confirm.
    o.set(im::CAMERA_PITCH, 0x5A5A);
    const qvtest::HookOutcome h = call_hook(
        bench, "Image1::CameraInit", {MAP_IMAGE1, 0x12345, 0xABCDEF, 0x2C000}, {0xFFFF4000u}, true);
    ASSERT_TRUE(h.returned);
    // The low byte of x and y is replaced by 0x80: 0x12345 becomes 0x12380. The fraction is the
    // low 16 bits of that result, 0x2380, and the rest is 0xFFFF less the fraction, 0xDC7F. Height
    // is kept as passed.
    EXPECT_EQ(o.get(im::CAMERA_X), 0x12380);
    EXPECT_EQ(o.get(im::TILE_FRAC_X), 0x2380u);
    EXPECT_EQ(o.get(im::TILE_REST_X), 0xDC7Fu);
    EXPECT_EQ(o.get(im::CAMERA_Y), 0xABCD80);
    EXPECT_EQ(o.get(im::TILE_FRAC_Y), 0xCD80u);
    EXPECT_EQ(o.get(im::TILE_REST_Y), 0x327Fu);
    EXPECT_EQ(o.get(im::CAMERA_Z), 0x2C000);
    // Only the low 16 bits of the angle argument 0xFFFF4000 are kept, in a 2-byte store.
    EXPECT_EQ(o.get(im::CAMERA_ANGLE), 0x4000);
    EXPECT_EQ(o.get(im::CAMERA_PITCH), 0x5A5A);
    EXPECT_EQ(h.stores, qvtest::store_bytes({
                            {o.addr(im::CAMERA_X),     4},
                            {o.addr(im::CAMERA_ANGLE), 2},
                            {o.addr(im::CAMERA_Y),     4},
                            {o.addr(im::TILE_FRAC_X),  4},
                            {o.addr(im::TILE_FRAC_Y),  4},
                            {o.addr(im::TILE_REST_X),  4},
                            {o.addr(im::CAMERA_Z),     4},
                            {o.addr(im::TILE_REST_Y),  4}
    }));
}

TEST_F(GeometryHooks, SetViewHorizon)
{
    // The row is half + half * pitch / -240, with the division truncating toward zero. Pitch -3
    // gives -300 / -240 = 1, so row 101; pitch 1 gives 0. In the last case the product 2^32 wraps
    // to 0 and leaves the row at half.
    struct Case {
        const char* name;
        int32_t half, pitch, row;
    } const cases[] = {
        {"level",                 100,     0,       100    },
        {"down a half view",      100,     -240,    200    },
        {"up",                    100,     120,     50     },
        {"truncates toward zero", 100,     1,       100    },
        {"negative truncation",   100,     -3,      101    },
        {"wrapping product",      0x10000, 0x10000, 0x10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o.set(im::HALF_VIEW_HEIGHT, c.half);
        o.set(im::CAMERA_PITCH, c.pitch);
        const qvtest::HookOutcome h =
            call_hook(bench, "Image1::SetViewHorizon", {MAP_IMAGE1}, {}, true);
        ASSERT_TRUE(h.returned);
        EXPECT_EQ(o.get(im::HORIZON_ROW), c.row);
        EXPECT_EQ(h.stores, qvtest::store_bytes({
                                {o.addr(im::HORIZON_ROW), 4}
        }));
    }
}

TEST_F(GeometryHooks, ThisIsMaskedToGuestMemory)
{
    // `this` above 64 MiB reaches the same object.
    o.set(im::HALF_VIEW_HEIGHT, 50);
    o.set(im::CAMERA_PITCH, 0);
    // The added 0x4000000 is exactly 64 MiB, so masking drops it. The result is then read through
    // o at the ordinary address, where pitch 0 makes the row equal to the half height, 50.
    ASSERT_TRUE(call_hook(bench, "Image1::SetViewHorizon", {MAP_IMAGE1 + 0x4000000}).returned);
    EXPECT_EQ(o.get(im::HORIZON_ROW), 50);
}

} // namespace
