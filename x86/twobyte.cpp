// The two-byte opcode page. The system instructions answer as a flat protected-mode machine with
// no descriptor tables of its own would (SGDT/SIDT an empty table, SMSW protection on, CPUID a
// 486 with an FPU); the trap 0F FF hands its id to the host unchanged.
#include "x86/twobyte.h"

#include "x86/exec_ops.h"
#include "x86/flags.h"
#include "x86/flags_inline.h"

namespace x86 {

namespace {

inline void set_flag(Cpu& cpu, uint32_t flag, bool on)
{
    cpu.eflags = (cpu.eflags & ~flag) | (on ? flag : 0u);
}

// LAR (is_lar) and LSL: only ZF changes; a selector that names nothing leaves `reg` alone.
void load_access_or_limit(Cpu& cpu, const DecodedInsn& insn, bool is_lar)
{
    const uint16_t s = static_cast<uint16_t>(read_rm(cpu, insn, 2));
    const uint32_t i = s >> 3;
    materialize_flags(cpu);
    if (i >= cpu.descriptors.size() || (s <= 3 && cpu.descriptors[0].used == 0)) {
        set_flag(cpu, FLAG_ZF, false);
        return;
    }
    const Descriptor& e = cpu.descriptors[i];
    set_reg(cpu, insn.reg, operand_size(cpu),
            is_lar ? (uint32_t(e.access) << 8) | 0xC00000u : e.limit);
    set_flag(cpu, FLAG_ZF, true);
}

// BT (kind 0), BTS (1), BTR (2), BTC (3). With a memory operand and a register offset the offset
// is signed and selects the v-byte unit it falls in, below the address as well as above.
void bit_test(Cpu& cpu, const DecodedInsn& insn, unsigned kind, uint32_t offset,
              bool register_offset)
{
    const unsigned v = operand_size(cpu);
    RmOperand o = resolve_rm(cpu, insn);
    if (o.mem && register_offset)
        o.addr += static_cast<uint32_t>(sign_extend(offset, v) >> 3) & (0u - v);
    const uint32_t bit = uint32_t(1) << (offset & (8 * v - 1));
    const uint32_t value = read_operand(cpu, o, v);
    materialize_flags(cpu);
    set_flag(cpu, FLAG_CF, (value & bit) != 0);
    switch (kind) {
    case 1: write_operand(cpu, o, v, value | bit); return;
    case 2: write_operand(cpu, o, v, value & ~bit); return;
    case 3: write_operand(cpu, o, v, value ^ bit); return;
    default: return;
    }
}

// SHLD (left) and SHRD r/m, reg, count on the 2w-bit composition of the two operands.
void double_shift(Cpu& cpu, const DecodedInsn& insn, bool left, uint32_t count)
{
    const uint32_t c = count & 31;
    if (c == 0)
        return;
    const unsigned v = operand_size(cpu), w = 8 * v;
    const uint32_t mask = size_mask(v);
    const RmOperand o = resolve_rm(cpu, insn);
    const uint32_t dest = read_operand(cpu, o, v), src = get_reg(cpu, insn.reg, v);
    uint32_t r;
    bool cf;
    if (left) {
        const uint64_t composed = (uint64_t(dest) << w) | src;
        r = static_cast<uint32_t>((composed << c) >> w) & mask;
        cf = ((composed >> (2 * w - c)) & 1) != 0;
    } else {
        const uint64_t composed = dest | (uint64_t(src) << w);
        r = static_cast<uint32_t>(composed >> c) & mask;
        cf = ((composed >> (c - 1)) & 1) != 0;
    }
    materialize_flags(cpu);
    set_flag(cpu, FLAG_CF, cf);
    set_flag(cpu, FLAG_ZF, r == 0);
    set_flag(cpu, FLAG_SF, (r & size_sign(v)) != 0);
    set_flag(cpu, FLAG_PF, !__builtin_parity(r & 0xFF));
    set_flag(cpu, FLAG_OF, ((r ^ dest) & size_sign(v)) != 0);
    write_operand(cpu, o, v, r);
}

// BSF (forward) and BSR: a zero source sets ZF and leaves `reg` as it was.
void bit_scan(Cpu& cpu, const DecodedInsn& insn, bool forward)
{
    const unsigned v = operand_size(cpu);
    const uint32_t s = read_rm(cpu, insn, v);
    materialize_flags(cpu);
    if (s == 0) {
        set_flag(cpu, FLAG_ZF, true);
        return;
    }
    set_reg(cpu, insn.reg, v,
            forward ? uint32_t(__builtin_ctz(s)) : uint32_t(31 - __builtin_clz(s)));
    set_flag(cpu, FLAG_ZF, false);
}

} // namespace

void exec_two_byte(StepResult& out, Cpu& cpu, CpuHost& host, const DecodedInsn& insn)
{
    const unsigned xx = insn.op & 0xFFu;
    const unsigned v = operand_size(cpu);
    const bool mem = (insn.flags & DF_MEM) != 0;
    if ((xx & 0xF0) == 0x80) { // Jcc near
        if (fast_condition(cpu, xx & 0xF)) {
            cpu.eip += insn.imm;
            if (cpu.o16)
                cpu.eip &= 0xFFFFu;
        }
        return;
    }
    if ((xx & 0xF0) == 0x90) { // SETcc r/m8
        write_rm(cpu, insn, 1, fast_condition(cpu, xx & 0xF) ? 1 : 0);
        return;
    }
    if ((xx & 0xF8) == 0xC8) { // BSWAP
        cpu.regs[xx & 7] = __builtin_bswap32(cpu.regs[xx & 7]);
        return;
    }
    switch (xx) {
    case 0x00: // SLDT, STR read as 0; LLDT, LTR, VERR, VERW do nothing
        if (insn.reg <= 1) {
            if (mem)
                write_u16(cpu, operand_linear(cpu, insn), 0);
            else
                set_reg16(cpu, insn.rm, 0);
        }
        return;
    case 0x01:
        if (insn.reg <= 1 && mem) { // SGDT, SIDT: limit 0xFFFF, base 0
            const uint32_t a = operand_linear(cpu, insn);
            write_u16(cpu, a, 0xFFFF);
            write_u32(cpu, a + 2, 0);
        } else if (insn.reg == 4) { // SMSW: PE set
            if (mem)
                write_u16(cpu, operand_linear(cpu, insn), 1);
            else
                set_reg16(cpu, insn.rm, 1);
        }
        return;
    case 0x02:
    case 0x03: load_access_or_limit(cpu, insn, xx == 0x02); return;
    case 0x06: // CLTS, INVD, WBINVD, UD2
    case 0x08:
    case 0x09:
    case 0x0B: return;
    case 0x31: // RDTSC counts instructions, this one included
        cpu.regs[EAX] = static_cast<uint32_t>(cpu.icount);
        cpu.regs[EDX] = static_cast<uint32_t>(cpu.icount >> 32);
        return;
    case 0xA0: push(cpu, cpu.segs[FS].selector); return;
    case 0xA8: push(cpu, cpu.segs[GS].selector); return;
    case 0xA1:
    case 0xA9: {
        const uint16_t sel = read_u16(cpu, stack_top(cpu));
        cpu.regs[ESP] += v;
        load_segment(cpu, xx == 0xA1 ? FS : GS, sel);
        return;
    }
    case 0xA2: // CPUID: family 4, FPU present, whatever leaf is asked for
        cpu.regs[EAX] = 0x400;
        cpu.regs[EBX] = 0;
        cpu.regs[ECX] = 0;
        cpu.regs[EDX] = 1;
        return;
    case 0xA3: bit_test(cpu, insn, 0, get_reg(cpu, insn.reg, v), true); return;
    case 0xAB: bit_test(cpu, insn, 1, get_reg(cpu, insn.reg, v), true); return;
    case 0xB3: bit_test(cpu, insn, 2, get_reg(cpu, insn.reg, v), true); return;
    case 0xBB: bit_test(cpu, insn, 3, get_reg(cpu, insn.reg, v), true); return;
    case 0xBA: bit_test(cpu, insn, insn.reg >= 4 ? insn.reg - 4u : 0u, insn.imm, false); return;
    case 0xA4: double_shift(cpu, insn, true, insn.imm); return;
    case 0xA5: double_shift(cpu, insn, true, cpu.regs[ECX]); return;
    case 0xAC: double_shift(cpu, insn, false, insn.imm); return;
    case 0xAD: double_shift(cpu, insn, false, cpu.regs[ECX]); return;
    case 0xAF:
        set_reg(cpu, insn.reg, v,
                exec_imul(cpu, v, get_reg(cpu, insn.reg, v), read_rm(cpu, insn, v)));
        return;
    case 0xB2:
    case 0xB4:
    case 0xB5: {
        const FarPointer p = read_far_pointer(cpu, insn);
        set_reg(cpu, insn.reg, v, p.offset);
        load_segment(cpu, xx == 0xB2 ? SS : xx == 0xB4 ? FS : GS, p.selector);
        return;
    }
    case 0xB6: set_reg(cpu, insn.reg, v, read_rm(cpu, insn, 1)); return;
    case 0xB7: set_reg(cpu, insn.reg, v, read_rm(cpu, insn, 2)); return;
    case 0xBE:
        set_reg(cpu, insn.reg, v, static_cast<uint32_t>(sign_extend(read_rm(cpu, insn, 1), 1)));
        return;
    case 0xBF:
        set_reg(cpu, insn.reg, v, static_cast<uint32_t>(sign_extend(read_rm(cpu, insn, 2), 2)));
        return;
    case 0xBC:
    case 0xBD: bit_scan(cpu, insn, xx == 0xBC); return;
    case 0xFF: host.host_trap(out, cpu, static_cast<uint16_t>(insn.imm)); return;
    default: out.stop(StopReason::InvalidOpcode, 0xF00u + xx); return;
    }
}

} // namespace x86
