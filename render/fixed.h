// The renderer's arithmetic, shared with the game logic: 16.16 products, wrapping 32-bit
// operations, angle-to-table indices, saturating double conversions, and the one checked division
// through which every guest division goes.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "x86/stop.h"

namespace game::fixed {

// --- wrapping 32-bit arithmetic, as the game's registers do it ---
inline int32_t wadd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(uint32_t(a) + uint32_t(b));
}
inline int32_t wsub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(uint32_t(a) - uint32_t(b));
}
inline int32_t wmul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(uint32_t(a) * uint32_t(b));
}
inline int32_t wneg(int32_t a) { return static_cast<int32_t>(0u - uint32_t(a)); }
// |a| in 32 bits: the absolute value of -2^31 stays -2^31.
inline int32_t wabs(int32_t a) { return a < 0 ? wneg(a) : a; }
// a << s and a >> s (arithmetic) with the count taken mod 32, as x86 shifts take it.
inline int32_t shl(int32_t a, uint32_t s) { return static_cast<int32_t>(uint32_t(a) << (s & 31)); }
inline int32_t sar(int32_t a, uint32_t s) { return a >> (s & 31); }

// The 16.16 product: bits 16 to 47 of the 64-bit signed product.
inline int32_t fmul(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(int64_t(a) * b) >> 16));
}

// --- angles: 65536 units a turn, 0 along +x, 0x4000 along +y ---
inline constexpr uint32_t TRIG_ENTRIES = 2048; // sin and cos over a full turn, tan over a quarter
// Index into the sine and cosine tables of an angle taken as 16 bits (32 units an entry).
inline uint32_t trig_index(uint32_t angle) { return (angle & 0xFFFF) >> 5; }
// The same for the angle -a.
inline uint32_t trig_index_neg(uint32_t angle) { return trig_index(0u - angle); }
// Entry k of the tangent table (8 units an entry within a quadrant); 0x7FF - k is the cotangent.
inline uint32_t tan_index(uint32_t angle) { return ((angle & 0xFFFF) >> 3) & 0x7FF; }
inline uint32_t quadrant(uint32_t angle) { return (angle & 0xFFFF) >> 14; }

// 65536 / 2 pi as the game rounds it: slightly below, so quarter turns truncate one unit short.
inline constexpr double BEARING_SCALE = 10430.37835047045;

// The integer part of v as the game's x87 stores it: NaN and values outside the i32 range
// become -2^31.
inline int32_t trunc_to_i32(double v)
{
    const double t = std::trunc(v);
    if (!(t >= -2147483648.0 && t <= 2147483647.0))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

// --- the one checked division ---
// What a quotient that does not fit 32 bits gives: the guest's divide fault, or its low 32 bits
// where the game's routine defines that result.
enum class DivOverflow : uint8_t { Fault, Wrap };

struct Quotient {
    int64_t value = 0;
    bool ok = false; // false: the guest's divide fault
};

// Signed division truncating toward zero. A zero divisor and INT64_MIN / -1 fail.
inline Quotient checked_div(int64_t dividend, int64_t divisor)
{
    if (divisor == 0 || (divisor == -1 && dividend == std::numeric_limits<int64_t>::min()))
        return {};
    return {dividend / divisor, true};
}

// 32-bit signed division. A zero divisor fails; -2^31 / -1 fails, or gives -2^31 with Wrap.
inline Quotient checked_div32(int32_t dividend, int32_t divisor, DivOverflow overflow)
{
    Quotient q = checked_div(dividend, divisor);
    if (q.ok && (q.value > std::numeric_limits<int32_t>::max())) {
        if (overflow == DivOverflow::Fault)
            return {};
        q.value = static_cast<int32_t>(static_cast<uint32_t>(q.value));
    }
    return q;
}

// The stop a failed division ends a native with: the guest's divide fault, as the game's own
// division would raise it.
inline void divide_fault(x86::StepResult& out) { out.stop(x86::StopReason::DivideError); }

// The low 32 bits of a 64-bit quotient, as the game stores one into a 32-bit field.
inline int32_t low32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

// a / b in 32 bits with the smallest i32 / -1 giving the smallest i32, as the rasterisers divide;
// false (q 0) for a zero divisor.
inline bool div32_wrap(int32_t a, int32_t b, int32_t& q)
{
    const Quotient r = checked_div32(a, b, DivOverflow::Wrap);
    q = static_cast<int32_t>(r.value);
    return r.ok;
}

// (a x 65536) / |d| as a 64-bit division, low 32 bits; 0 when d is 0. |d| is the 32-bit absolute
// value (-2^31 stays negative), so the division never fails.
inline int32_t slope16(int32_t a, int32_t d)
{
    if (d == 0)
        return 0;
    return low32(checked_div(int64_t(a) * 65536, int64_t(wabs(d))).value);
}

} // namespace game::fixed
