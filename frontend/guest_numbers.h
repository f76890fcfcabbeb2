// The input code's small numeric rules: guest words and dwords read straight from guest memory,
// and float to integer conversions that saturate to the signed 32-bit range and give 0 for
// not-a-number.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "x86/cpu.h"

namespace game {

inline uint16_t guest_u16(const x86::GuestMemory& memory, uint32_t linear)
{
    uint16_t v;
    std::memcpy(&v, memory.data() + (linear & x86::GUEST_ADDR_MASK), 2);
    return v;
}

inline uint32_t guest_u32(const x86::GuestMemory& memory, uint32_t linear)
{
    uint32_t v;
    std::memcpy(&v, memory.data() + (linear & x86::GUEST_ADDR_MASK), 4);
    return v;
}

inline int32_t saturate_i32(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// The fraction dropped.
inline int32_t truncate_i32(double v) { return saturate_i32(std::trunc(v)); }
// Halves away from zero.
inline int32_t nearest_i32(double v) { return saturate_i32(std::round(v)); }

} // namespace game
