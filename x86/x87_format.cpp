// The 80-bit extended format, RC rounding and the saturating integer conversions of the x87 unit.
#include "x86/x87_format.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace x86 {

namespace {

// m * 2^-1074 rounded to nearest-even after shifting m right by s (1..64): the subnormal result
// has fewer significand bits than (double)m keeps, so it must be rounded once, at its own position.
uint64_t shift_round_even(uint64_t m, unsigned s)
{
    if (s > 64)
        return 0;
    uint64_t q = s == 64 ? 0 : m >> s;
    uint64_t rem = s == 64 ? m : m & ((uint64_t(1) << s) - 1);
    uint64_t half = uint64_t(1) << (s - 1);
    if (rem > half || (rem == half && (q & 1)))
        ++q;
    return q;
}

} // namespace

double f80_to_f64(const uint8_t bytes[10])
{
    uint64_t m;
    uint16_t se;
    std::memcpy(&m, bytes, 8);
    std::memcpy(&se, bytes + 8, 2);
    const int e = se & 0x7FFF;
    double v;
    if (e == 0x7FFF) {
        v = (m & 0x7FFFFFFFFFFFFFFFull) == 0 ? std::numeric_limits<double>::infinity()
                                             : std::numeric_limits<double>::quiet_NaN();
    } else if (m == 0) {
        v = 0.0;
    } else {
        // value = m * 2^k; the top set bit of m lies at 2^(top + k).
        const int k = e - 16446;
        const int top = 63 - std::countl_zero(m);
        if (top + k >= -1022) {
            v = std::ldexp(static_cast<double>(m), k);
        } else {
            const int s = -1074 - k;
            v = s <= 0 ? std::ldexp(static_cast<double>(m), k)
                       : std::ldexp(static_cast<double>(shift_round_even(m, unsigned(s))), -1074);
        }
    }
    return (se & 0x8000) ? -v : v;
}

void f64_to_f80(double value, uint8_t out[10])
{
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const uint32_t x = uint32_t(bits >> 52) & 0x7FF;
    const uint64_t f = bits & 0x000FFFFFFFFFFFFFull;
    uint64_t m;
    uint16_t e;
    if (x == 0x7FF) {
        e = 0x7FFF;
        m = f != 0 ? 0xC000000000000000ull : 0x8000000000000000ull;
    } else if (x == 0 && f == 0) {
        e = 0;
        m = 0;
    } else if (x == 0) {
        const int z = std::countl_zero(f);
        m = f << z;
        e = uint16_t(15372 - z);
    } else {
        e = uint16_t(x + 15360);
        m = (f << 11) | 0x8000000000000000ull;
    }
    if (bits >> 63)
        e |= 0x8000;
    std::memcpy(out, &m, 8);
    std::memcpy(out + 8, &e, 2);
}

double round_by_rc(double value, unsigned rc)
{
    switch (rc & 3) {
    case 0: return std::rint(value); // the host stays in its default nearest-even mode
    case 1: return std::floor(value);
    case 2: return std::ceil(value);
    default: return std::trunc(value);
    }
}

uint16_t fpu_to_int16(double integral)
{
    if (!(integral >= -32768.0 && integral <= 32767.0))
        return FPU_INT16_INDEFINITE;
    return static_cast<uint16_t>(static_cast<int16_t>(integral));
}

uint32_t fpu_to_int32(double integral)
{
    if (!(integral >= -2147483648.0 && integral <= 2147483647.0))
        return FPU_INT32_INDEFINITE;
    return static_cast<uint32_t>(static_cast<int32_t>(integral));
}

uint64_t fpu_to_int64(double integral)
{
    if (!(std::fabs(integral) <= FPU_INT64_LIMIT))
        return FPU_INT64_INDEFINITE;
    return static_cast<uint64_t>(static_cast<int64_t>(integral));
}

} // namespace x86
