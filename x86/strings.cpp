// The string and port-string instructions: one element without a repeat prefix, the whole loop
// with one. The block fast paths of REP MOVS and REP STOSB apply only where the element loop's
// write barrier would neither invalidate decoded code nor journal, so both give the same result.
#include "x86/strings.h"

#include <cstring>

#include "x86/exec_ops.h"
#include "x86/flags.h"
#include "x86/flags_inline.h"

namespace x86 {

namespace {

constexpr uint64_t GUEST_SPAN = uint64_t(GUEST_ADDR_MASK) + 1;

// Signed step of one element: -n with DF set, else +n (as u32, so pointer updates wrap).
inline uint32_t element_step(const Cpu& cpu, unsigned n)
{
    return (cpu.eflags & FLAG_DF) ? 0u - n : uint32_t(n);
}

// Whether the barrier could act on a block of b bytes at unmasked linear dst (below 64 MiB): a
// store from 16 bytes before the code range up to 15 bytes past its end may hit a cached
// instruction (note_write), so the block must stay clear of that band; the journal must be off.
inline bool block_skips_barrier(const Cpu& cpu, uint64_t dst, uint64_t b)
{
    if (cpu.journal_on != 0 || (cpu.eflags & FLAG_DF))
        return false;
    const uint64_t code_base = cpu.code_base;
    const uint64_t code_end = code_base + cpu.code_len;
    return dst >= code_end + 15 || dst + b + 16 <= code_base;
}

// A Sub record of the last comparison of CMPS or SCAS.
inline void record_compare(Cpu& cpu, unsigned n, uint32_t a, uint32_t b)
{
    set_lazy(cpu, LazyOp::Sub, n, a, b, (a - b) & size_mask(n));
}

// Whether a repeated CMPS or SCAS ends after the comparison a, b (with the count left).
inline bool compare_ends(uint8_t rep, uint32_t a, uint32_t b)
{
    return rep == 0xF3 ? a != b : a == b;
}

} // namespace

void exec_movs(Cpu& cpu, unsigned n)
{
    const uint32_t src_base = cpu.segs[cpu.string_seg].base, dst_base = cpu.segs[ES].base;
    const uint32_t d = element_step(cpu, n);
    uint32_t esi = cpu.regs[ESI], edi = cpu.regs[EDI];
    if (cpu.rep_prefix == 0) {
        mem_write(cpu, dst_base + edi, n, mem_read(cpu, src_base + esi, n));
        cpu.regs[ESI] = esi + d;
        cpu.regs[EDI] = edi + d;
        return;
    }
    uint32_t count = cpu.regs[ECX];
    if (count == 0)
        return;
    const uint64_t b = uint64_t(n) * count;
    const uint64_t src = uint32_t(src_base + esi), dst = uint32_t(dst_base + edi);
    // Forward-safe: the forward element loop never reads a byte it has already written.
    if (b <= GUEST_ADDR_MASK && src + b <= GUEST_SPAN && dst + b <= GUEST_SPAN &&
        (src >= dst || dst >= src + b) && block_skips_barrier(cpu, dst, b)) {
        std::memmove(cpu.mem.data() + dst, cpu.mem.data() + src, size_t(b));
        cpu.regs[ESI] = esi + uint32_t(b);
        cpu.regs[EDI] = edi + uint32_t(b);
        cpu.regs[ECX] = 0;
        return;
    }
    do {
        mem_write(cpu, dst_base + edi, n, mem_read(cpu, src_base + esi, n));
        esi += d;
        edi += d;
    } while (--count != 0);
    cpu.regs[ESI] = esi;
    cpu.regs[EDI] = edi;
    cpu.regs[ECX] = 0;
}

void exec_stos(Cpu& cpu, unsigned n)
{
    const uint32_t dst_base = cpu.segs[ES].base;
    const uint32_t d = element_step(cpu, n);
    const uint32_t value = get_reg(cpu, EAX, n);
    uint32_t edi = cpu.regs[EDI];
    if (cpu.rep_prefix == 0) {
        mem_write(cpu, dst_base + edi, n, value);
        cpu.regs[EDI] = edi + d;
        return;
    }
    uint32_t count = cpu.regs[ECX];
    if (count == 0)
        return;
    if (n == 1) {
        const uint64_t dst = uint32_t(dst_base + edi);
        if (dst + count <= GUEST_SPAN && block_skips_barrier(cpu, dst, count)) {
            std::memset(cpu.mem.data() + dst, int(value), count);
            cpu.regs[EDI] = edi + count;
            cpu.regs[ECX] = 0;
            return;
        }
    }
    do {
        mem_write(cpu, dst_base + edi, n, value);
        edi += d;
    } while (--count != 0);
    cpu.regs[EDI] = edi;
    cpu.regs[ECX] = 0;
}

void exec_lods(Cpu& cpu, unsigned n)
{
    const uint32_t src_base = cpu.segs[cpu.string_seg].base;
    const uint32_t d = element_step(cpu, n);
    const uint32_t esi = cpu.regs[ESI];
    if (cpu.rep_prefix == 0) {
        set_reg(cpu, EAX, n, mem_read(cpu, src_base + esi, n));
        cpu.regs[ESI] = esi + d;
        return;
    }
    const uint32_t count = cpu.regs[ECX];
    if (count == 0)
        return;
    // Reads have no side effect: only the last element stays in the accumulator.
    set_reg(cpu, EAX, n, mem_read(cpu, src_base + esi + (count - 1) * d, n));
    cpu.regs[ESI] = esi + count * d;
    cpu.regs[ECX] = 0;
}

void exec_cmps(Cpu& cpu, unsigned n)
{
    const uint32_t src_base = cpu.segs[cpu.string_seg].base, dst_base = cpu.segs[ES].base;
    const uint32_t d = element_step(cpu, n);
    uint32_t esi = cpu.regs[ESI], edi = cpu.regs[EDI];
    const uint8_t rep = cpu.rep_prefix;
    if (rep == 0) {
        record_compare(cpu, n, mem_read(cpu, src_base + esi, n), mem_read(cpu, dst_base + edi, n));
        cpu.regs[ESI] = esi + d;
        cpu.regs[EDI] = edi + d;
        return;
    }
    uint32_t count = cpu.regs[ECX];
    if (count == 0)
        return;
    uint32_t a, b;
    do {
        a = mem_read(cpu, src_base + esi, n);
        b = mem_read(cpu, dst_base + edi, n);
        esi += d;
        edi += d;
    } while (--count != 0 && !compare_ends(rep, a, b));
    record_compare(cpu, n, a, b);
    cpu.regs[ESI] = esi;
    cpu.regs[EDI] = edi;
    cpu.regs[ECX] = count;
}

void exec_scas(Cpu& cpu, unsigned n)
{
    const uint32_t dst_base = cpu.segs[ES].base;
    const uint32_t d = element_step(cpu, n);
    const uint32_t a = get_reg(cpu, EAX, n);
    uint32_t edi = cpu.regs[EDI];
    const uint8_t rep = cpu.rep_prefix;
    if (rep == 0) {
        record_compare(cpu, n, a, mem_read(cpu, dst_base + edi, n));
        cpu.regs[EDI] = edi + d;
        return;
    }
    uint32_t count = cpu.regs[ECX];
    if (count == 0)
        return;
    uint32_t b;
    do {
        b = mem_read(cpu, dst_base + edi, n);
        edi += d;
    } while (--count != 0 && !compare_ends(rep, a, b));
    record_compare(cpu, n, a, b);
    cpu.regs[EDI] = edi;
    cpu.regs[ECX] = count;
}

void exec_ins(Cpu& cpu, CpuHost& host, unsigned n)
{
    const uint32_t dst_base = cpu.segs[ES].base;
    const uint32_t d = element_step(cpu, n);
    const uint16_t port = static_cast<uint16_t>(cpu.regs[EDX]);
    const uint32_t mask = size_mask(n);
    if (cpu.rep_prefix == 0) {
        mem_write(cpu, dst_base + cpu.regs[EDI], n, host.port_in(port, uint8_t(n)) & mask);
        cpu.regs[EDI] += d;
        return;
    }
    while (cpu.regs[ECX] != 0) {
        mem_write(cpu, dst_base + cpu.regs[EDI], n, host.port_in(port, uint8_t(n)) & mask);
        cpu.regs[EDI] += d;
        cpu.regs[ECX] -= 1;
    }
}

void exec_outs(Cpu& cpu, CpuHost& host, unsigned n)
{
    const uint32_t src_base = cpu.segs[cpu.string_seg].base;
    const uint32_t d = element_step(cpu, n);
    const uint16_t port = static_cast<uint16_t>(cpu.regs[EDX]);
    if (cpu.rep_prefix == 0) {
        host.port_out(port, uint8_t(n), mem_read(cpu, src_base + cpu.regs[ESI], n));
        cpu.regs[ESI] += d;
        return;
    }
    while (cpu.regs[ECX] != 0) {
        host.port_out(port, uint8_t(n), mem_read(cpu, src_base + cpu.regs[ESI], n));
        cpu.regs[ESI] += d;
        cpu.regs[ECX] -= 1;
    }
}

void exec_string(Cpu& cpu, CpuHost& host, const DecodedInsn& insn)
{
    cpu.rep_prefix = (insn.flags & DF_REP) ? 0xF3 : (insn.flags & DF_REPNE) ? 0xF2 : 0;
    cpu.string_seg = insn.seg;
    const unsigned op = insn.op;
    const unsigned n = (op & 1) ? operand_size(cpu) : 1;
    switch (op) {
    case 0x6C:
    case 0x6D: exec_ins(cpu, host, n); return;
    case 0x6E:
    case 0x6F: exec_outs(cpu, host, n); return;
    case 0xA4:
    case 0xA5: exec_movs(cpu, n); return;
    case 0xA6:
    case 0xA7: exec_cmps(cpu, n); return;
    case 0xAA:
    case 0xAB: exec_stos(cpu, n); return;
    case 0xAC:
    case 0xAD: exec_lods(cpu, n); return;
    case 0xAE:
    case 0xAF: exec_scas(cpu, n); return;
    default: fatal("exec_string: not a string opcode");
    }
}

} // namespace x86
