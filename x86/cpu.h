// The Cpu record: registers, segments, x87 state, the 64 MiB guest memory, descriptor table,
// write journal, decode cache and EIP ring; the memory accessors and the write barrier.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "x86/block_cache.h"
#include "x86/decode.h"

namespace x86 {

inline constexpr uint32_t GUEST_MEM_SIZE = 0x4000010; // 64 MiB plus 16 slack bytes
inline constexpr uint32_t GUEST_ADDR_MASK = 0x3FFFFFF;
inline constexpr uint32_t DESCRIPTOR_COUNT = 8192;
inline constexpr uint32_t EIP_RING_SIZE = 64;
inline constexpr size_t CSTRING_MAX = 4097;
inline constexpr uint32_t LINK_BASE = 0x400000; // link address = linear - LINK_BASE

enum Reg : uint8_t { EAX = 0, ECX, EDX, EBX, ESP, EBP, ESI, EDI };
enum SegIndex : uint8_t { ES = 0, CS, SS, DS, FS, GS };

struct Segment {
    uint32_t base = 0;
    uint16_t selector = 0;
};

struct Descriptor {
    uint32_t base = 0;
    uint32_t limit = 0;
    uint8_t access = 0;
    uint8_t used = 0;
    uint8_t code = 0;
    uint8_t big = 0;
};

struct JournalEntry {
    uint32_t addr = 0; // masked
    uint8_t old = 0;
};

// Zero-filled guest memory: calloc lets the kernel hand out zero pages lazily.
class GuestMemory {
public:
    GuestMemory() : data_(static_cast<uint8_t*>(std::calloc(GUEST_MEM_SIZE, 1)))
    {
        if (!data_)
            fatal_out_of_memory();
    }
    GuestMemory(const GuestMemory& o) : GuestMemory() { std::memcpy(data_.get(), o.data(), GUEST_MEM_SIZE); }
    GuestMemory& operator=(const GuestMemory& o)
    {
        if (this != &o)
            std::memcpy(data_.get(), o.data(), GUEST_MEM_SIZE);
        return *this;
    }
    GuestMemory(GuestMemory&&) noexcept = default;
    GuestMemory& operator=(GuestMemory&&) noexcept = default;

    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    uint8_t& operator[](size_t i) { return data_.get()[i]; }
    uint8_t operator[](size_t i) const { return data_.get()[i]; }
    static constexpr size_t size() { return GUEST_MEM_SIZE; }

private:
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    [[noreturn]] static void fatal_out_of_memory();
    std::unique_ptr<uint8_t, Free> data_;
};

struct Cpu {
    GuestMemory mem;
    std::vector<Descriptor> descriptors = std::vector<Descriptor>(DESCRIPTOR_COUNT);
    std::vector<JournalEntry> journal;
    std::vector<DecodedInsn> decode_cache;
    BlockCache blocks; // pre-decoded runs over the code range, built by the batch runner
    std::vector<uint32_t> eip_ring;
    uint32_t regs[8] = {};
    // Stays 0: the block cache reads it as the absent base or index of a memory operand, so its
    // address sums need no test.
    uint32_t no_reg = 0;
    Segment segs[6] = {};
    double fpu_regs[8] = {};
    uint64_t fpu_top = 0;
    uint16_t fpu_control = 0x37F;
    uint16_t fpu_status = 0;
    uint8_t fpu_empty = 0xFF;
    uint64_t icount = 0;
    uint8_t string_seg = DS;
    uint64_t eip_ring_pos = 0;
    uint32_t eip = 0;
    uint32_t eflags = 0x202;
    uint32_t lazy_a = 0;
    uint32_t lazy_b = 0;
    uint32_t lazy_result = 0;
    uint32_t insn_eip = 0;
    uint32_t code_base = 0;
    uint32_t code_len = 0;
    uint8_t lazy_carry = 0;
    bool o16 = false;
    uint8_t journal_on = 0;
    bool trace_on = false;
    uint8_t lazy_op = 0;
    uint8_t lazy_size = 4;
    uint8_t lazy_inner = 0; // the record under a pending Imul
    uint8_t lazy_wide = 0;  // a pending Imul's CF and OF
    uint8_t rep_prefix = 0;

    // Sets the cached range to [base, base + len) with `len` invalid entries.
    void set_code_range(uint32_t base, uint32_t len);
    // Turns the EIP ring on (64 entries) or off.
    void set_trace(bool on);
};

// --- write barrier (cpu.cpp holds the out-of-line parts) ---
void invalidate_decoded(Cpu& cpu, uint32_t addr, uint32_t len);
// Drops every block that covers a byte of [addr, addr + len) (block.cpp).
void invalidate_blocks(Cpu& cpu, uint32_t addr, uint32_t len);
void journal_write(Cpu& cpu, uint32_t addr, uint32_t len);

// Runs before every store into guest memory. Any write whose bytes may lie under a cached
// instruction (which starts in the code range and is at most 15 bytes long) invalidates it.
inline void note_write(Cpu& cpu, uint32_t addr, uint32_t len)
{
    addr &= GUEST_ADDR_MASK;
    if (len <= 16) [[likely]] {
        if (addr - cpu.code_base + 16u < cpu.code_len + 31u) [[unlikely]]
            invalidate_decoded(cpu, addr, len);
    } else if (uint64_t(addr) + len > cpu.code_base && uint64_t(addr) < uint64_t(cpu.code_base) + cpu.code_len + 15) {
        invalidate_decoded(cpu, addr, len);
    }
    if (cpu.journal_on == 1) [[unlikely]]
        journal_write(cpu, addr, len);
}

// --- memory accessors: the value at the masked index of its first byte; the slack bytes absorb spill ---
inline uint8_t read_u8(const Cpu& cpu, uint32_t linear) { return cpu.mem.data()[linear & GUEST_ADDR_MASK]; }
inline uint16_t read_u16(const Cpu& cpu, uint32_t linear)
{
    uint16_t v;
    std::memcpy(&v, cpu.mem.data() + (linear & GUEST_ADDR_MASK), 2);
    return v;
}
inline uint32_t read_u32(const Cpu& cpu, uint32_t linear)
{
    uint32_t v;
    std::memcpy(&v, cpu.mem.data() + (linear & GUEST_ADDR_MASK), 4);
    return v;
}
inline void write_u8(Cpu& cpu, uint32_t linear, uint8_t v)
{
    note_write(cpu, linear, 1);
    cpu.mem.data()[linear & GUEST_ADDR_MASK] = v;
}
inline void write_u16(Cpu& cpu, uint32_t linear, uint16_t v)
{
    note_write(cpu, linear, 2);
    std::memcpy(cpu.mem.data() + (linear & GUEST_ADDR_MASK), &v, 2);
}
inline void write_u32(Cpu& cpu, uint32_t linear, uint32_t v)
{
    note_write(cpu, linear, 4);
    std::memcpy(cpu.mem.data() + (linear & GUEST_ADDR_MASK), &v, 4);
}
inline void write_u64(Cpu& cpu, uint32_t linear, uint64_t v)
{
    write_u32(cpu, linear, static_cast<uint32_t>(v));
    write_u32(cpu, linear + 4, static_cast<uint32_t>(v >> 32));
}

// Copies a block into guest memory at the masked address; a block that runs past the end of the
// 64 MiB wraps to address 0 rather than leaving the buffer.
void write_bytes(Cpu& cpu, uint32_t addr, const uint8_t* bytes, size_t n);
inline void write_bytes(Cpu& cpu, uint32_t addr, const std::vector<uint8_t>& bytes)
{
    write_bytes(cpu, addr, bytes.data(), bytes.size());
}
// Copies n bytes out of guest memory starting at addr, wrapping at the 64 MiB boundary.
void read_bytes(const Cpu& cpu, uint32_t addr, uint8_t* out, size_t n);

// The NUL-terminated guest string at addr (at most CSTRING_MAX bytes), decoded as UTF-8 with
// every invalid sequence replaced by U+FFFD.
std::string read_cstring(const Cpu& cpu, uint32_t addr);

// --- registers ---
inline uint8_t get_reg8(const Cpu& cpu, unsigned r)
{
    return r < 4 ? static_cast<uint8_t>(cpu.regs[r]) : static_cast<uint8_t>(cpu.regs[r - 4] >> 8);
}
inline void set_reg8(Cpu& cpu, unsigned r, uint8_t v)
{
    if (r < 4)
        cpu.regs[r] = (cpu.regs[r] & 0xFFFFFF00u) | v;
    else
        cpu.regs[r - 4] = (cpu.regs[r - 4] & 0xFFFF00FFu) | (uint32_t(v) << 8);
}
inline uint16_t get_reg16(const Cpu& cpu, unsigned r) { return static_cast<uint16_t>(cpu.regs[r]); }
inline void set_reg16(Cpu& cpu, unsigned r, uint16_t v) { cpu.regs[r] = (cpu.regs[r] & 0xFFFF0000u) | v; }

// The base a selector stands for: its descriptor's, or 0 for a null selector (below 4) or one
// beyond the table.
uint32_t selector_base(const std::vector<Descriptor>& descriptors, uint16_t selector);
// Loads segment register `index` with `selector`; the base comes from the descriptor table without checks.
void load_segment(Cpu& cpu, unsigned index, uint16_t selector);

// Pushes a word (o16) or a dword at SS:ESP.
inline void push(Cpu& cpu, uint32_t value)
{
    if (cpu.o16) {
        cpu.regs[ESP] -= 2;
        write_u16(cpu, cpu.segs[SS].base + cpu.regs[ESP], static_cast<uint16_t>(value));
    } else {
        cpu.regs[ESP] -= 4;
        write_u32(cpu, cpu.segs[SS].base + cpu.regs[ESP], value);
    }
}

// Brings the flags up to date and sets CF.
void set_carry(Cpu& cpu, bool carry);

// "EAX=... EBX=... ... GS=...": the one-line register dump of traces and fault reports.
std::string format_registers(const Cpu& cpu);

// A broken host invariant: prints the short text and ends the program, in every build type.
[[noreturn]] void fatal(const char* text);

} // namespace x86
