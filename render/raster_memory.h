// How the rasterisers reach guest memory: host pointers to a span or column once it is known to
// lie inside guest memory, with one write-barrier note for its whole range, and the byte-by-byte
// fallbacks for ranges that wrap at the end of guest memory or for a journal that records every
// store in order. The inner loops are templates over these small policies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "x86/cpu.h"

namespace game::raster {

inline constexpr uint64_t GUEST_END = uint64_t(x86::GUEST_ADDR_MASK) + 1;

// Bytes from the masked address to the end of guest memory.
inline uint64_t room_after(uint32_t linear) { return GUEST_END - (linear & x86::GUEST_ADDR_MASK); }

// n bytes at `linear` as a host pointer, or nullptr when they would wrap at the end of memory.
inline const uint8_t* host_bytes(const x86::Cpu& cpu, uint32_t linear, uint64_t n)
{
    if (n > room_after(linear))
        return nullptr;
    return cpu.mem.data() + (linear & x86::GUEST_ADDR_MASK);
}

// N bytes at `addr` read as a table (a texture, a sky row, a colour map read as map + texel): in
// place, or copied into `spill` (with the wrap the masked addresses make) when they straddle the
// end of guest memory.
template <uint32_t N>
inline const uint8_t* table_bytes(const x86::Cpu& cpu, uint32_t addr, uint8_t (&spill)[N])
{
    if (const uint8_t* p = host_bytes(cpu, addr, N))
        return p;
    for (uint32_t i = 0; i < N; ++i)
        spill[i] = x86::read_u8(cpu, addr + i);
    return spill;
}

// --- texel sources: byte i from a base ---
struct HostBytes {
    const uint8_t* p;
    uint8_t operator()(uint32_t i) const { return p[i]; }
};
struct GuestBytes {
    const x86::Cpu* cpu;
    uint32_t base;
    uint8_t operator()(uint32_t i) const { return x86::read_u8(*cpu, base + i); }
};

// --- pixel destinations: pixel k of a run, `stride` bytes apart ---
struct HostPixels {
    uint8_t* p;
    ptrdiff_t stride;
    void put(int32_t k, uint8_t v) const { p[k * stride] = v; }
    uint8_t get(int32_t k) const { return p[k * stride]; }
};
// A row: pixels next to each other.
struct HostRow {
    uint8_t* p;
    void put(int32_t k, uint8_t v) const { p[k] = v; }
    uint8_t get(int32_t k) const { return p[k]; }
};
// Every store through the barrier with its own address, in the order made.
struct GuestPixels {
    x86::Cpu* cpu;
    uint32_t first;
    uint32_t stride;
    void put(int32_t k, uint8_t v) const { x86::write_u8(*cpu, first + uint32_t(k) * stride, v); }
    uint8_t get(int32_t k) const { return x86::read_u8(*cpu, first + uint32_t(k) * stride); }
};

// `count` pixels from `first`, `stride` (> 0) bytes apart, as a host pointer after one barrier
// note covering them all; nullptr when they must go one at a time: the journal records each
// store, or the range wraps at the end of guest memory.
inline uint8_t* claim_pixels(x86::Cpu& cpu, uint32_t first, int32_t count, int32_t stride)
{
    if (cpu.journal_on == 1 || count <= 0 || stride <= 0)
        return nullptr;
    const uint64_t len = uint64_t(count - 1) * uint64_t(stride) + 1;
    if (len > room_after(first))
        return nullptr;
    x86::note_write(cpu, first, static_cast<uint32_t>(len));
    return cpu.mem.data() + (first & x86::GUEST_ADDR_MASK);
}

// Runs `body` with the destination for `count` pixels from `first`: host memory when the range
// can be claimed, else the barrier per store.
template <typename Body>
inline void with_pixels(x86::Cpu& cpu, uint32_t first, int32_t count, int32_t stride, Body&& body)
{
    if (uint8_t* p = claim_pixels(cpu, first, count, stride))
        body(HostPixels{p, stride});
    else
        body(GuestPixels{&cpu, first, static_cast<uint32_t>(stride)});
}

// The same for `count` pixels of a row from `first`.
template <typename Body>
inline void with_row(x86::Cpu& cpu, uint32_t first, int32_t count, Body&& body)
{
    if (uint8_t* p = claim_pixels(cpu, first, count, 1))
        body(HostRow{p});
    else
        body(GuestPixels{&cpu, first, 1});
}

// Fills `count` bytes from `first` with v, in address order.
inline void fill_row(x86::Cpu& cpu, uint32_t first, int32_t count, uint8_t v)
{
    if (uint8_t* p = claim_pixels(cpu, first, count, 1)) {
        std::memset(p, v, static_cast<size_t>(count));
        return;
    }
    for (int32_t k = 0; k < count; ++k)
        x86::write_u8(cpu, first + uint32_t(k), v);
}

} // namespace game::raster
