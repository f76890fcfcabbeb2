// The group-2 shifts and rotates (C0, C1, D0-D3) and the group-3 multiply and divide forms
// (F6/F7 `reg` 4-7). Shifts leave their flags lazy; rotates and multiplies set CF and OF on
// materialized flags; divisions leave the flags alone and stop with DivideError instead of
// faulting.
#pragma once

#include <cstdint>

#include "x86/cpu.h"
#include "x86/decode.h"
#include "x86/flags_inline.h"
#include "x86/stop.h"

namespace x86 {

// SHL/SAL, SHR and SAR by a count e of 1-31 (already masked and non-zero) on a value of `size`
// bytes: the result and its lazy record. Inline for the executor's fast register forms.
inline uint32_t shift_left(Cpu& cpu, unsigned size, uint32_t value, uint32_t e)
{
    const uint32_t mask = size_mask(size);
    value &= mask;
    const uint32_t r = (value << e) & mask;
    set_lazy(cpu, LazyOp::Shl, size, value, e, r);
    return r;
}
inline uint32_t shift_right(Cpu& cpu, unsigned size, uint32_t value, uint32_t e)
{
    value &= size_mask(size);
    const uint32_t r = value >> e;
    set_lazy(cpu, LazyOp::Shr, size, value, e, r);
    return r;
}
inline uint32_t shift_arith(Cpu& cpu, unsigned size, uint32_t value, uint32_t e)
{
    const uint32_t mask = size_mask(size);
    value &= mask;
    // Shifting the 32-bit sign extension by up to 31 fills byte and word results with sign bits.
    const uint32_t r = static_cast<uint32_t>(sign_extend(value, size) >> e) & mask;
    set_lazy(cpu, LazyOp::Sar, size, value, e, r);
    return r;
}

// op = the ModRM `reg` field (0 ROL, 1 ROR, 2 RCL, 3 RCR, 4 SHL, 5 SHR, 6 SAL, 7 SAR), size 1/2/4.
// Returns the new operand value; a count of 0 after masking to 5 bits changes nothing.
uint32_t exec_shift(Cpu& cpu, unsigned op, unsigned size, uint32_t value, uint32_t count);

// op 4 MUL, 5 IMUL, 6 DIV, 7 IDIV on AL/AX/EAX (and AH/DX/EDX) with `source` of `size` bytes.
// out becomes DivideError, with every register unchanged, for a zero divisor or a quotient that
// does not fit.
void exec_muldiv(StepResult& out, Cpu& cpu, unsigned op, unsigned size, uint32_t source);

// The instruction forms `step` dispatches: C0, C1, D0-D3 (count `imm`, 1 or CL; the result is
// written back even when unchanged, a memory operand through the barrier) and F6/F7 `reg` 4-7.
void exec_shift_form(Cpu& cpu, const DecodedInsn& insn);
void exec_muldiv_form(StepResult& out, Cpu& cpu, const DecodedInsn& insn);

} // namespace x86
