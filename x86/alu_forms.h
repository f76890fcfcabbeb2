// The register, memory and immediate forms of the ALU group on a pre-decoded operand record: `O`
// is a cached DecodedInsn (the executor's fast forms) or a BlockOp (the block cache). Each record
// type comes with `linear_of` (its memory operand's linear address) and `imm_of` (its prepared
// immediate), found by argument-dependent lookup. Internal to the interpreter.
#pragma once

#include <cstdint>

#include "x86/alu.h"
#include "x86/cpu.h"

namespace x86 {

template <unsigned OP, class O> [[gnu::always_inline]] inline void alu_rr32(Cpu& cpu, const O& d)
{
    const uint32_t r = alu<OP>(cpu, 4, cpu.regs[d.ra], cpu.regs[d.rb]);
    if constexpr (alu_writes(OP))
        cpu.regs[d.ra] = r;
}
template <unsigned OP, class O> [[gnu::always_inline]] inline void alu_rm32(Cpu& cpu, const O& d)
{
    const uint32_t r = alu<OP>(cpu, 4, cpu.regs[d.ra], read_u32(cpu, linear_of(cpu, d)));
    if constexpr (alu_writes(OP))
        cpu.regs[d.ra] = r;
}
template <unsigned OP, class O> [[gnu::always_inline]] inline void alu_mr32(Cpu& cpu, const O& d)
{
    const uint32_t a = linear_of(cpu, d);
    const uint32_t r = alu<OP>(cpu, 4, read_u32(cpu, a), cpu.regs[d.rb]);
    if constexpr (alu_writes(OP))
        write_u32(cpu, a, r);
}
template <unsigned OP, class O> [[gnu::always_inline]] inline void alu_ri32(Cpu& cpu, const O& d)
{
    const uint32_t r = alu<OP>(cpu, 4, cpu.regs[d.ra], imm_of(d));
    if constexpr (alu_writes(OP))
        cpu.regs[d.ra] = r;
}
template <unsigned OP, class O> [[gnu::always_inline]] inline void alu_mi32(Cpu& cpu, const O& d)
{
    const uint32_t a = linear_of(cpu, d);
    const uint32_t r = alu<OP>(cpu, 4, read_u32(cpu, a), imm_of(d));
    if constexpr (alu_writes(OP))
        write_u32(cpu, a, r);
}
template <unsigned OP, class O> [[gnu::always_inline]] inline void alu_rr8(Cpu& cpu, const O& d)
{
    const uint32_t r = alu<OP>(cpu, 1, get_reg8(cpu, d.ra), get_reg8(cpu, d.rb));
    if constexpr (alu_writes(OP))
        set_reg8(cpu, d.ra, static_cast<uint8_t>(r));
}
template <unsigned OP, class O> [[gnu::always_inline]] inline void alu_ri8(Cpu& cpu, const O& d)
{
    const uint32_t r = alu<OP>(cpu, 1, get_reg8(cpu, d.ra), imm_of(d));
    if constexpr (alu_writes(OP))
        set_reg8(cpu, d.ra, static_cast<uint8_t>(r));
}
template <unsigned OP, class O> [[gnu::always_inline]] inline void alu_mi8(Cpu& cpu, const O& d)
{
    const uint32_t a = linear_of(cpu, d);
    const uint32_t r = alu<OP>(cpu, 1, read_u8(cpu, a), imm_of(d));
    if constexpr (alu_writes(OP))
        write_u8(cpu, a, static_cast<uint8_t>(r));
}
template <unsigned OP, class O> [[gnu::always_inline]] inline void alu_rm8(Cpu& cpu, const O& d)
{
    const uint32_t r = alu<OP>(cpu, 1, get_reg8(cpu, d.ra), read_u8(cpu, linear_of(cpu, d)));
    if constexpr (alu_writes(OP))
        set_reg8(cpu, d.ra, static_cast<uint8_t>(r));
}
template <unsigned OP, class O> [[gnu::always_inline]] inline void alu_mr8(Cpu& cpu, const O& d)
{
    const uint32_t a = linear_of(cpu, d);
    const uint32_t r = alu<OP>(cpu, 1, read_u8(cpu, a), get_reg8(cpu, d.rb));
    if constexpr (alu_writes(OP))
        write_u8(cpu, a, static_cast<uint8_t>(r));
}

} // namespace x86
