// The x87 unit's data formats: the 80-bit extended format, rounding by the control word's RC
// field, and the saturating integer conversions of FIST/FISTP/FISTTP.
// Every double-to-integer conversion here is range-checked first, so none is undefined behaviour.
#pragma once

#include <cstdint>

namespace x86 {

inline constexpr uint16_t FPU_INT16_INDEFINITE = 0x8000;
inline constexpr uint32_t FPU_INT32_INDEFINITE = 0x80000000u;
inline constexpr uint64_t FPU_INT64_INDEFINITE = 0x8000000000000000ull;
// The 64-bit store saturates above this magnitude, not at 2^63.
inline constexpr double FPU_INT64_LIMIT = 9.2e18;

// 10 bytes (significand with explicit integer bit, then sign and exponent) to a double, correctly
// rounded to nearest-even, subnormal results included.
double f80_to_f64(const uint8_t bytes[10]);
// A double to 10 bytes; denormals are normalised, a NaN becomes the quiet NaN 0xC000000000000000.
void f64_to_f80(double value, uint8_t out[10]);

// value rounded to an integral double by RC: 0 nearest-even, 1 down, 2 up, 3 toward zero.
// Never changes the host rounding mode.
double round_by_rc(double value, unsigned rc);

// An integral double (or NaN/infinity) to the integer formats: out of range or NaN stores the
// integer indefinite.
uint16_t fpu_to_int16(double integral);
uint32_t fpu_to_int32(double integral);
uint64_t fpu_to_int64(double integral);

} // namespace x86
