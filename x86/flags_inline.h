// Inline pieces of the lazy-flag rules for the executor's hot paths: recording an operation,
// the carry of the pending record and the fast condition tests after SUB/CMP and logic results.
// flags.cpp builds compute_eflags and the general condition test on the same pieces.
#pragma once

#include <cstdint>

#include "x86/cpu.h"
#include "x86/flags.h"

namespace x86 {

// Operand-size mask and sign bit for sizes 1, 2 and 4 (unsigned shifts wrap, so size 4 is defined).
inline constexpr uint32_t size_mask(unsigned size) { return (2u << (8 * size - 1)) - 1; }
inline constexpr uint32_t size_sign(unsigned size) { return 1u << (8 * size - 1); }

// Replaces the whole lazy record; r must already be masked to the size.
[[gnu::always_inline]] inline void set_lazy(Cpu& cpu, LazyOp op, unsigned size, uint32_t a,
                                            uint32_t b, uint32_t r)
{
    cpu.lazy_op = static_cast<uint8_t>(op);
    cpu.lazy_size = static_cast<uint8_t>(size);
    cpu.lazy_a = a;
    cpu.lazy_b = b;
    cpu.lazy_result = r;
}

// CF of a pending shift (out of line: rare and longer).
bool shift_carry(const Cpu& cpu);
// CF of the less common records: None, Sbb, Neg and the shifts.
bool rare_carry(const Cpu& cpu);

// CF by the rules of the pending record, or bit 0 of eflags when nothing is pending. The common
// records are tested one by one (well-predicted branches rather than one jump table).
[[gnu::always_inline]] inline bool lazy_carry_flag(const Cpu& cpu)
{
    const uint32_t mask = size_mask(cpu.lazy_size);
    const uint32_t a = cpu.lazy_a & mask, b = cpu.lazy_b & mask, r = cpu.lazy_result & mask;
    const auto op = static_cast<LazyOp>(cpu.lazy_op);
    if (op == LazyOp::Sub)
        return a < b;
    if (op == LazyOp::Add)
        return r < a;
    if (op == LazyOp::Inc || op == LazyOp::Dec)
        return (cpu.lazy_carry & 1) != 0;
    if (op == LazyOp::Adc)
        return (cpu.lazy_carry & 1) ? r <= a : r < a;
    if (op == LazyOp::Logic)
        return false;
    return rare_carry(cpu);
}

// EFLAGS with PF, AF, ZF and SF derived from the pending record and CF and OF cleared, bit 1
// set: for compute_eflags. With nothing pending, eflags as it is; under a pending Imul, the
// record it followed.
[[gnu::always_inline]] inline uint32_t flags_except_carry_overflow(const Cpu& cpu)
{
    auto op = static_cast<LazyOp>(cpu.lazy_op);
    if (op == LazyOp::Imul)
        op = static_cast<LazyOp>(cpu.lazy_inner);
    if (op == LazyOp::None)
        return (cpu.eflags & ~(FLAG_CF | FLAG_OF)) | 2;
    const uint32_t mask = size_mask(cpu.lazy_size);
    const uint32_t r = cpu.lazy_result & mask;
    uint32_t f = (cpu.eflags & ~ARITH_FLAGS) | 2;
    if (!__builtin_parity(cpu.lazy_result & 0xFF))
        f |= FLAG_PF;
    if (op == LazyOp::Add || op == LazyOp::Adc || op == LazyOp::Sub || op == LazyOp::Sbb)
        f |= (cpu.lazy_a ^ cpu.lazy_b ^ cpu.lazy_result) & FLAG_AF;
    else if (op == LazyOp::Inc)
        f |= (r & 0xF) == 0 ? FLAG_AF : 0;
    else if (op == LazyOp::Dec)
        f |= (r & 0xF) == 0xF ? FLAG_AF : 0;
    else if (op == LazyOp::Neg)
        f |= (r & 0xF) != 0 ? FLAG_AF : 0;
    if (r == 0)
        f |= FLAG_ZF;
    if (r & size_sign(cpu.lazy_size))
        f |= FLAG_SF;
    return f;
}

// Signed value of the low `size` bytes.
[[gnu::always_inline]] inline int32_t sign_extend(uint32_t v, unsigned size)
{
    const unsigned sh = 32 - 8 * size;
    return static_cast<int32_t>(v << sh) >> sh;
}

// Condition test with the common cases answered straight from the record: every condition after
// SUB/CMP and after a logic result, ZF tests after anything. Other cases take the general rule.
[[gnu::always_inline]] inline bool fast_condition(const Cpu& cpu, unsigned cc)
{
    const LazyOp op = static_cast<LazyOp>(cpu.lazy_op);
    const unsigned size = cpu.lazy_size;
    const uint32_t mask = size_mask(size);
    if (op == LazyOp::Sub) {
        const uint32_t a = cpu.lazy_a & mask, b = cpu.lazy_b & mask;
        const int32_t sa = sign_extend(a, size), sb = sign_extend(b, size);
        switch (cc) {
        case 2: return a < b;
        case 3: return a >= b;
        case 4: return a == b;
        case 5: return a != b;
        case 6: return a <= b;
        case 7: return a > b;
        case 12: return sa < sb;
        case 13: return sa >= sb;
        case 14: return sa <= sb;
        case 15: return sa > sb;
        default: return test_condition(cpu, cc);
        }
    }
    if (op == LazyOp::Logic) {
        const int32_t sr = sign_extend(cpu.lazy_result & mask, size);
        switch (cc) {
        case 0: return false;
        case 1: return true;
        case 2: return false;
        case 3: return true;
        case 4:
        case 6: return sr == 0;
        case 5:
        case 7: return sr != 0;
        case 8:
        case 12: return sr < 0;
        case 9:
        case 13: return sr >= 0;
        case 14: return sr <= 0;
        case 15: return sr > 0;
        default: return test_condition(cpu, cc);
        }
    }
    if (op != LazyOp::None && op != LazyOp::Imul && (cc & ~1u) == 4)
        return ((cpu.lazy_result & mask) == 0) == (cc == 4);
    return test_condition(cpu, cc);
}

} // namespace x86
