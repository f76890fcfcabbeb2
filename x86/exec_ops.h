// Building blocks every instruction family of the executor uses: register views by operand size,
// memory operands (reads direct, stores through the write barrier), r/m operands, the stack, and
// the INC/DEC and signed-multiply rules. Internal to the interpreter; the machine uses exec.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "x86/cpu.h"
#include "x86/decode.h"
#include "x86/flags.h"
#include "x86/flags_inline.h"

namespace x86 {

// v: the operand size of the non-byte forms, 2 with the operand-size prefix, else 4.
[[gnu::always_inline]] inline unsigned operand_size(const Cpu& cpu) { return cpu.o16 ? 2u : 4u; }

// --- registers by operand size: 1 = AL..BH views, 2 = low halves, 4 = full ---
[[gnu::always_inline]] inline uint32_t get_reg(const Cpu& cpu, unsigned r, unsigned size)
{
    if (size == 1)
        return get_reg8(cpu, r);
    if (size == 2)
        return cpu.regs[r] & 0xFFFFu;
    return cpu.regs[r];
}
[[gnu::always_inline]] inline void set_reg(Cpu& cpu, unsigned r, unsigned size, uint32_t v)
{
    if (size == 1)
        set_reg8(cpu, r, static_cast<uint8_t>(v));
    else if (size == 2)
        set_reg16(cpu, r, static_cast<uint16_t>(v));
    else
        cpu.regs[r] = v;
}

// --- guest memory by operand size ---
[[gnu::always_inline]] inline uint32_t mem_read(const Cpu& cpu, uint32_t linear, unsigned size)
{
    if (size == 1)
        return read_u8(cpu, linear);
    if (size == 2)
        return read_u16(cpu, linear);
    return read_u32(cpu, linear);
}
[[gnu::always_inline]] inline void mem_write(Cpu& cpu, uint32_t linear, unsigned size, uint32_t v)
{
    if (size == 1)
        write_u8(cpu, linear, static_cast<uint8_t>(v));
    else if (size == 2)
        write_u16(cpu, linear, static_cast<uint16_t>(v));
    else
        write_u32(cpu, linear, v);
}

// The effective address without the segment base (LEA), cut to 16 bits under a16.
[[gnu::always_inline]] inline uint32_t effective_offset(const Cpu& cpu, const DecodedInsn& insn)
{
    uint32_t ea = static_cast<uint32_t>(insn.disp);
    if (insn.base != NO_REG)
        ea += cpu.regs[insn.base];
    if (insn.index != NO_REG)
        ea += cpu.regs[insn.index] << insn.scale;
    if (insn.flags & DF_A16)
        ea &= 0xFFFFu;
    return ea;
}
// The same rule as operand_address, inline for the hot paths (a test keeps the two equal).
[[gnu::always_inline]] inline uint32_t operand_linear(const Cpu& cpu, const DecodedInsn& insn)
{
    return cpu.segs[insn.seg].base + effective_offset(cpu, insn);
}

// The record interface of the shared ALU forms (alu_forms.h) for a cached instruction.
[[gnu::always_inline]] inline uint32_t linear_of(const Cpu& cpu, const DecodedInsn& insn)
{
    return operand_linear(cpu, insn);
}
[[gnu::always_inline]] inline uint32_t imm_of(const DecodedInsn& insn) { return insn.ximm; }

// --- r/m operands ---
// An r/m operand resolved once, for instructions that read and then write it.
struct RmOperand {
    uint32_t addr = 0; // linear address when mem
    uint8_t reg = 0;   // register number when not mem
    bool mem = false;
};
[[gnu::always_inline]] inline RmOperand resolve_rm(const Cpu& cpu, const DecodedInsn& insn)
{
    RmOperand o;
    if (insn.flags & DF_MEM) {
        o.mem = true;
        o.addr = operand_linear(cpu, insn);
    } else {
        o.reg = insn.rm;
    }
    return o;
}
[[gnu::always_inline]] inline uint32_t read_operand(const Cpu& cpu, const RmOperand& o,
                                                    unsigned size)
{
    return o.mem ? mem_read(cpu, o.addr, size) : get_reg(cpu, o.reg, size);
}
[[gnu::always_inline]] inline void write_operand(Cpu& cpu, const RmOperand& o, unsigned size,
                                                 uint32_t v)
{
    if (o.mem)
        mem_write(cpu, o.addr, size, v);
    else
        set_reg(cpu, o.reg, size, v);
}
[[gnu::always_inline]] inline uint32_t read_rm(const Cpu& cpu, const DecodedInsn& insn,
                                               unsigned size)
{
    return read_operand(cpu, resolve_rm(cpu, insn), size);
}
[[gnu::always_inline]] inline void write_rm(Cpu& cpu, const DecodedInsn& insn, unsigned size,
                                            uint32_t v)
{
    write_operand(cpu, resolve_rm(cpu, insn), size, v);
}

// A far pointer operand (C4/C5, FF /3 and /5, 0F B2/B4/B5): an offset of v bytes and the selector
// after it in memory; a register operand gives 0:0.
struct FarPointer {
    uint32_t offset = 0;
    uint16_t selector = 0;
};
[[gnu::always_inline]] inline FarPointer read_far_pointer(const Cpu& cpu, const DecodedInsn& insn)
{
    FarPointer p;
    if (insn.flags & DF_MEM) {
        const unsigned v = operand_size(cpu);
        const uint32_t a = operand_linear(cpu, insn);
        p.offset = mem_read(cpu, a, v);
        p.selector = read_u16(cpu, a + v);
    }
    return p;
}

// --- stack: ESP is always the full 32-bit register ---
[[gnu::always_inline]] inline uint32_t stack_top(const Cpu& cpu)
{
    return cpu.segs[SS].base + cpu.regs[ESP];
}
// Pops `size` (2 or 4) bytes, zero-extended.
[[gnu::always_inline]] inline uint32_t pop_sized(Cpu& cpu, unsigned size)
{
    const uint32_t v = size == 2 ? read_u16(cpu, stack_top(cpu)) : read_u32(cpu, stack_top(cpu));
    cpu.regs[ESP] += size;
    return v;
}
// Pops v bytes (the counterpart of `push`).
[[gnu::always_inline]] inline uint32_t pop(Cpu& cpu) { return pop_sized(cpu, operand_size(cpu)); }
// Pushes a dword whatever the operand size (interrupt frames, ENTER).
[[gnu::always_inline]] inline void push_dword(Cpu& cpu, uint32_t value)
{
    cpu.regs[ESP] -= 4;
    write_u32(cpu, stack_top(cpu), value);
}

// --- arithmetic rules shared by several families ---
// INC/DEC: lazy Inc/Dec keeping the carry of the instruction before.
[[gnu::always_inline]] inline uint32_t exec_incdec(Cpu& cpu, unsigned size, uint32_t value,
                                                   bool is_dec)
{
    const uint32_t m = size_mask(size);
    value &= m;
    const uint32_t r = (is_dec ? value - 1 : value + 1) & m;
    cpu.lazy_carry = lazy_carry_flag(cpu) ? 1 : 0;
    set_lazy(cpu, is_dec ? LazyOp::Dec : LazyOp::Inc, size, value, 1, r);
    return r;
}

// Truncated signed product of two size-byte operands (2 or 4); CF and OF set when it does not fit.
[[gnu::always_inline]] inline uint32_t exec_imul(Cpu& cpu, unsigned size, uint32_t a, uint32_t b)
{
    const int64_t p = int64_t(sign_extend(a, size)) * int64_t(sign_extend(b, size));
    const uint32_t r = static_cast<uint32_t>(p) & size_mask(size);
    const bool fits = int64_t(sign_extend(r, size)) == p;
    // CF and OF set, the other four flags as the pending record gives them: an Imul record over
    // it, derived only when something reads the flags.
    if (cpu.lazy_op != static_cast<uint8_t>(LazyOp::Imul))
        cpu.lazy_inner = cpu.lazy_op;
    cpu.lazy_op = static_cast<uint8_t>(LazyOp::Imul);
    cpu.lazy_wide = fits ? 0 : 1;
    return r;
}

} // namespace x86
