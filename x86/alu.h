// The eight operations of the ALU group (ADD OR ADC SBB AND SUB XOR CMP, by opcode bits 5-3 or the
// group-1 `reg` field): result and lazy record. Templates so the executor's fast forms get each
// operation compiled in place; `alu_op` picks one at run time for the general path.
#pragma once

#include <cstdint>

#include "x86/cpu.h"
#include "x86/flags_inline.h"

namespace x86 {

enum AluOp : unsigned { ALU_ADD = 0, ALU_OR, ALU_ADC, ALU_SBB, ALU_AND, ALU_SUB, ALU_XOR, ALU_CMP };

// Whether the operation stores its result (CMP only sets flags).
inline constexpr bool alu_writes(unsigned op) { return op != ALU_CMP; }

// a = destination, b = source, both already masked to the size; returns r masked to the size.
template <unsigned OP>
[[gnu::always_inline]] inline uint32_t alu(Cpu& cpu, unsigned size, uint32_t a, uint32_t b)
{
    const uint32_t m = size_mask(size);
    uint32_t r = 0;
    if constexpr (OP == ALU_ADD) {
        r = (a + b) & m;
        set_lazy(cpu, LazyOp::Add, size, a, b, r);
    } else if constexpr (OP == ALU_OR) {
        r = a | b;
        set_lazy(cpu, LazyOp::Logic, size, a, b, r);
    } else if constexpr (OP == ALU_ADC) {
        const uint32_t c = lazy_carry_flag(cpu) ? 1 : 0;
        r = (a + b + c) & m;
        cpu.lazy_carry = static_cast<uint8_t>(c);
        set_lazy(cpu, LazyOp::Adc, size, a, b, r);
    } else if constexpr (OP == ALU_SBB) {
        const uint32_t c = lazy_carry_flag(cpu) ? 1 : 0;
        r = (a - b - c) & m;
        cpu.lazy_carry = static_cast<uint8_t>(c);
        set_lazy(cpu, LazyOp::Sbb, size, a, b, r);
    } else if constexpr (OP == ALU_AND) {
        r = a & b;
        set_lazy(cpu, LazyOp::Logic, size, a, b, r);
    } else if constexpr (OP == ALU_SUB || OP == ALU_CMP) {
        r = (a - b) & m;
        set_lazy(cpu, LazyOp::Sub, size, a, b, r);
    } else {
        r = a ^ b;
        set_lazy(cpu, LazyOp::Logic, size, a, b, r);
    }
    return r;
}

[[gnu::always_inline]] inline uint32_t alu_op(Cpu& cpu, unsigned op, unsigned size, uint32_t a,
                                              uint32_t b)
{
    switch (op & 7) {
    case ALU_ADD: return alu<ALU_ADD>(cpu, size, a, b);
    case ALU_OR: return alu<ALU_OR>(cpu, size, a, b);
    case ALU_ADC: return alu<ALU_ADC>(cpu, size, a, b);
    case ALU_SBB: return alu<ALU_SBB>(cpu, size, a, b);
    case ALU_AND: return alu<ALU_AND>(cpu, size, a, b);
    case ALU_SUB: return alu<ALU_SUB>(cpu, size, a, b);
    case ALU_XOR: return alu<ALU_XOR>(cpu, size, a, b);
    default: return alu<ALU_CMP>(cpu, size, a, b);
    }
}

} // namespace x86
