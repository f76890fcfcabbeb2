/*
 * Keeps guest memory and the caches derived from it in step. Bulk stores are journaled and copied
 * piece by piece, and those near the code range clear the cached instructions and blocks they may
 * touch; the small accessors reach the same invalidation and journal through note_write.
 * set_code_range has to size the decode cache before there is anything to invalidate.
 */
#include "x86/cpu.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "x86/flags.h"
#include "x86/utf8.h"

namespace x86 {

void GuestMemory::fatal_out_of_memory() { fatal("out of memory for guest memory"); }

void fatal(const char* text)
{
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    std::abort();
}

void Cpu::set_code_range(uint32_t base, uint32_t len)
{
    code_base = base;
    code_len = len;
    decode_cache.assign(len, DecodedInsn{});
    // Zero `flags` mark an entry as not decoded; invalidate_decoded leaves the same mark.
    for (auto& e : decode_cache)
        e.flags = 0;
    blocks = BlockCache{};
}

void Cpu::set_trace(bool on)
{
    trace_on = on;
    eip_ring.assign(on ? EIP_RING_SIZE : 0, 0);
    eip_ring_pos = 0;
}

void invalidate_decoded(Cpu& cpu, uint32_t addr, uint32_t len)
{
    // An instruction that starts a little earlier may reach into the write, so clearing begins 15
    // bytes back: inside the code range, a 4-byte store at 0x1000 clears entries 0xFF1 to 0x1003.
    // Near address 0 the test keeps the subtraction from wrapping.
    uint64_t start = addr < 15 ? 0 : uint64_t(addr) - 15;
    start = std::max<uint64_t>(start, cpu.code_base);
    uint64_t end = std::min<uint64_t>(uint64_t(cpu.code_base) + cpu.code_len, uint64_t(addr) + len);
    if (end <= start)
        return;
    if (end - cpu.code_base > cpu.decode_cache.size())
        fatal("decode cache smaller than the code range");
    DecodedInsn* cache = cpu.decode_cache.data();
    for (uint64_t i = start - cpu.code_base, e = end - cpu.code_base; i < e; ++i)
        cache[i].flags = 0;
    if (!cpu.blocks.block_at.empty())
        invalidate_blocks(cpu, addr, len);
}

void journal_write(Cpu& cpu, uint32_t addr, uint32_t len)
{
    const uint8_t* mem = cpu.mem.data();
    for (uint32_t i = 0; i < len; ++i) {
        // Each byte gets its own entry, read before the store replaces it. An address written
        // twice is recorded twice, with the older value first.
        uint32_t a = (addr + i) & GUEST_ADDR_MASK;
        cpu.journal.push_back(JournalEntry{a, mem[a]});
    }
}

void write_bytes(Cpu& cpu, uint32_t addr, const uint8_t* bytes, size_t n)
{
    uint32_t a = addr & GUEST_ADDR_MASK;
    while (n > 0) {
        // Bytes left before the 64 MiB end: 5 bytes at 0x3FFFFFE go as 2 there and 3 at address 0.
        size_t room = size_t(GUEST_ADDR_MASK) + 1 - a;
        uint32_t piece = static_cast<uint32_t>(std::min(n, room));
        if (cpu.journal_on != 0)
            journal_write(cpu, a, piece);
        std::memcpy(cpu.mem.data() + a, bytes, piece);
        if (uint64_t(a) + piece > cpu.code_base && uint64_t(a) < uint64_t(cpu.code_base) + cpu.code_len + 15)
            invalidate_decoded(cpu, a, piece);
        bytes += piece;
        n -= piece;
        a = 0;
    }
}

void read_bytes(const Cpu& cpu, uint32_t addr, uint8_t* out, size_t n)
{
    uint32_t a = addr & GUEST_ADDR_MASK;
    while (n > 0) {
        size_t room = size_t(GUEST_ADDR_MASK) + 1 - a;
        size_t piece = std::min(n, room);
        std::memcpy(out, cpu.mem.data() + a, piece);
        out += piece;
        n -= piece;
        a = 0;
    }
}

std::string read_cstring(const Cpu& cpu, uint32_t addr)
{
    std::string raw;
    const uint8_t* mem = cpu.mem.data();
    for (size_t i = 0; i < CSTRING_MAX; ++i) {
        uint8_t b = mem[(addr + static_cast<uint32_t>(i)) & GUEST_ADDR_MASK];
        if (b == 0)
            break;
        raw += static_cast<char>(b);
    }
    std::string out;
    out.reserve(raw.size());
    append_utf8_lossy(out, raw);
    return out;
}

uint32_t selector_base(const std::vector<Descriptor>& descriptors, uint16_t selector)
{
    const size_t entry = selector >> 3;
    // The shift drops the low three bits, so 0x08 and 0x0F both name entry 1; 4 to 7 pass the null
    // test and name entry 0.
    return (selector >= 4 && entry < descriptors.size()) ? descriptors[entry].base : 0;
}

void load_segment(Cpu& cpu, unsigned index, uint16_t selector)
{
    if (index >= 6)
        fatal("load_segment: segment index out of range");
    cpu.segs[index] = Segment{selector_base(cpu.descriptors, selector), selector};
}

void set_carry(Cpu& cpu, bool carry)
{
    // A record still pending would later replace CF, so it is worked out into `eflags` first.
    materialize_flags(cpu);
    cpu.eflags = (cpu.eflags & ~FLAG_CF) | (carry ? FLAG_CF : 0u);
}

std::string format_registers(const Cpu& cpu)
{
    const uint32_t* r = cpu.regs;
    // EIP shows `insn_eip`, not `eip`, and pending flags are computed for the text without
    // changing the Cpu.
    return fmt::format("EAX={:08X} EBX={:08X} ECX={:08X} EDX={:08X} ESI={:08X} EDI={:08X} EBP={:08X} "
                       "ESP={:08X} EIP={:08X} FL={:08X} CS={:04X} DS={:04X} ES={:04X} SS={:04X} "
                       "FS={:04X} GS={:04X}",
                       r[EAX], r[EBX], r[ECX], r[EDX], r[ESI], r[EDI], r[EBP], r[ESP], cpu.insn_eip,
                       compute_eflags(cpu), cpu.segs[CS].selector, cpu.segs[DS].selector,
                       cpu.segs[ES].selector, cpu.segs[SS].selector, cpu.segs[FS].selector,
                       cpu.segs[GS].selector);
}

} // namespace x86
