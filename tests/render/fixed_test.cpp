// qv-label: render
// The arithmetic helpers against naive wide-integer references over many random inputs, with
// the wrap and division edge cases: the 16.16 product, the checked divisions and their faults,
// the 32-bit absolute value and the x87-style truncation.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "render/fixed.h"

namespace {

namespace fx = game::fixed;

constexpr int32_t MIN32 = std::numeric_limits<int32_t>::min();
constexpr int32_t MAX32 = std::numeric_limits<int32_t>::max();

// Gives the value a 32-bit register would keep of v: v mod 2^32, read as signed.
int32_t wrap32(__int128 v)
{
    // The % operator keeps the dividend's sign, so 2^32 is added and the remainder taken again: -1
    // becomes 4294967295, which the next step brings back to -1.
    const __int128 m = ((v % 4294967296) + 4294967296) % 4294967296;
    return static_cast<int32_t>(m >= 2147483648 ? static_cast<int64_t>(m - 4294967296)
                                                : static_cast<int64_t>(m));
}

TEST(Fixed, ProductAndDivisionsMatchWideReferences)
{
    std::mt19937 rng(2929);
    // A quarter of the draws come from these edges; plain random values would hardly ever give a
    // zero divisor or the pair MIN32 and -1.
    const int32_t edges[] = {0, 1, -1, 2, -2, MIN32, MAX32, MIN32 + 1, 0x10000, -0x10000, 0xFFFF};
    auto pick = [&]() -> int32_t {
        return rng() % 4 == 0 ? edges[rng() % std::size(edges)] : static_cast<int32_t>(rng());
    };
    for (int i = 0; i < 20000; ++i) {
        const int32_t a = pick(), b = pick();
        // fmul: floor((a x b) / 65536) taken mod 2^32.
        const __int128 p = static_cast<__int128>(a) * b;
        // Division truncates toward zero, so a negative product is negated and rounded up first: p
        // = -1 gives -(65536 / 65536) = -1, where p / 65536 would give 0.
        const __int128 floor_q = p >= 0 ? p / 65536 : -((-p + 65535) / 65536);
        ASSERT_EQ(fx::fmul(a, b), wrap32(floor_q)) << a << " " << b;

        const fx::Quotient q32 = fx::checked_div32(a, b, fx::DivOverflow::Fault);
        const fx::Quotient w32 = fx::checked_div32(a, b, fx::DivOverflow::Wrap);
        if (b == 0) {
            ASSERT_FALSE(q32.ok);
            ASSERT_FALSE(w32.ok);
        } else if (a == MIN32 && b == -1) {
            // The quotient 2^31 does not fit in 32 bits, the one case where the two overflow modes
            // part.
            ASSERT_FALSE(q32.ok);
            ASSERT_TRUE(w32.ok);
            ASSERT_EQ(w32.value, MIN32);
        } else {
            const __int128 t = static_cast<__int128>(a) / b; // truncates toward zero
            ASSERT_TRUE(q32.ok);
            ASSERT_EQ(q32.value, static_cast<int64_t>(t)) << a << " / " << b;
            ASSERT_EQ(w32.value, q32.value);
        }

        // At most 2^47 in size, so dividing by -1 cannot overflow here and only b == 0 fails; the
        // 64-bit overflow is tested after the loop.
        const int64_t wide = static_cast<int64_t>(a) * 65536;
        const fx::Quotient q64 = fx::checked_div(wide, b);
        ASSERT_EQ(q64.ok, b != 0);
        if (b != 0) {
            ASSERT_EQ(fx::low32(q64.value), wrap32(static_cast<__int128>(wide) / b));
        }
        // MIN32 has no positive counterpart and stays itself; testing for it first also keeps -a
        // from overflowing.
        ASSERT_EQ(fx::wabs(a), a == MIN32 ? MIN32 : (a < 0 ? -a : a));
        ASSERT_EQ(fx::wadd(a, b), wrap32(static_cast<__int128>(a) + b));
        ASSERT_EQ(fx::wmul(a, b), wrap32(p));
    }
    EXPECT_FALSE(fx::checked_div(std::numeric_limits<int64_t>::min(), -1).ok);
    EXPECT_EQ(fx::sar(-1, 40), -1); // counts taken mod 32, as x86 takes them
    EXPECT_EQ(fx::shl(1, 33), 2);
}

TEST(Fixed, TruncationAndTableIndices)
{
    // The fraction goes before the range counts: -2147483648.5 still fits as MIN32, while
    // 2147483648.0 does not and gives MIN32 as the out-of-range result.
    struct Case {
        const char* name;
        double v;
        int32_t want;
    } const cases[] = {
        {"toward zero", -2.9,          -2   },
        {"positive",    2.9,           2    },
        {"max",         2147483647.9,  MAX32},
        {"beyond",      2147483648.0,  MIN32},
        {"min",         -2147483648.5, MIN32},
        {"below",       -2147483649.0, MIN32},
        {"nan",         std::nan(""),  MIN32},
        {"infinity",    INFINITY,      MIN32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fx::trunc_to_i32(c.v), c.want);
    }
    // These fit 32 angle units an index, with the angle wrapping at 10000h: 4000h / 32 = 512, and
    // 1001Fh leaves 1Fh, index 0.
    EXPECT_EQ(fx::trig_index(0x4000), 512u);
    EXPECT_EQ(fx::trig_index(0x1001F), 0u);
    EXPECT_EQ(fx::trig_index(0xFFFF), 2047u);
    EXPECT_EQ(fx::trig_index_neg(0x20), 2047u);
    // Eight units an index over 2048 entries: 4000h / 8 = 800h wraps to 0.
    EXPECT_EQ(fx::tan_index(0x4000), 0u);
    EXPECT_EQ(fx::tan_index(0x3FF8), 0x7FFu);
    EXPECT_EQ(fx::quadrant(0xC000), 3u);
}

} // namespace
