// 64-bit FNV-1a digest (standard offset basis and prime, one byte at a time), fed in pieces so a
// file can be hashed as it streams past.
#pragma once

#include <cstddef>
#include <cstdint>

namespace game {

inline constexpr uint64_t FNV1A64_OFFSET_BASIS = 0xCBF29CE484222325ull;
inline constexpr uint64_t FNV1A64_PRIME = 0x00000100000001B3ull;

constexpr uint64_t fnv1a64_update(uint64_t hash, const uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; i++) {
        hash ^= data[i];
        hash *= FNV1A64_PRIME;
    }
    return hash;
}

constexpr uint64_t fnv1a64(const uint8_t* data, size_t size)
{
    return fnv1a64_update(FNV1A64_OFFSET_BASIS, data, size);
}

} // namespace game
