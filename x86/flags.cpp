// Derivation of the six arithmetic flags from the pending lazy record, their materialization into
// eflags, and the condition test of Jcc and SETcc.
#include "x86/flags.h"

#include "x86/cpu.h"
#include "x86/flags_inline.h"

namespace x86 {

// Each shift case picks the last bit shifted out of the unshifted operand `a`, with `b` as the
// count, so the carry can be found long after the shift itself ran. A count of 0 gives false.
bool shift_carry(const Cpu& cpu)
{
    const unsigned size = cpu.lazy_size;
    const uint32_t a = cpu.lazy_a & size_mask(size), b = cpu.lazy_b & size_mask(size);
    switch (static_cast<LazyOp>(cpu.lazy_op)) {
    case LazyOp::Shl: {
        const uint32_t w = 8 * size;
        if (b > w || b == 0)
            return false;
        // w - b is 0..w-1; a byte shifted by 8 leaves its bit 0 in CF.
        return ((a >> (w - b)) & 1) != 0;
    }
    case LazyOp::Shr:
        if (b == 0)
            return false;
        return ((a >> ((b - 1) & 31)) & 1) != 0;
    case LazyOp::Sar: {
        if (b == 0)
            return false;
        // Sign extension to 64 bits lets counts past the operand width find copies of the sign
        // bit. Byte 0x80 with count 9 reads bit 8 of the extended value, which is 1.
        const int64_t v = sign_extend(a, size);
        const uint32_t n = b < 63 ? b : 63;
        return ((v >> (n - 1)) & 1) != 0;
    }
    default: return false;
    }
}

bool rare_carry(const Cpu& cpu)
{
    const uint32_t mask = size_mask(cpu.lazy_size);
    const uint32_t a = cpu.lazy_a & mask, b = cpu.lazy_b & mask;
    switch (static_cast<LazyOp>(cpu.lazy_op)) {
    case LazyOp::None: return (cpu.eflags & FLAG_CF) != 0;
    // With a borrow coming in, a - b - 1 borrows even when both are equal: 5 - 5 - 1 does, 5 - 5
    // does not.
    case LazyOp::Sbb: return (cpu.lazy_carry & 1) ? a <= b : a < b;
    case LazyOp::Neg: return a != 0;
    case LazyOp::Shl:
    case LazyOp::Shr:
    case LazyOp::Sar: return shift_carry(cpu);
    case LazyOp::Imul: return cpu.lazy_wide != 0;
    default: return false; // the common records never come here
    }
}

bool carry_flag(const Cpu& cpu) { return lazy_carry_flag(cpu); }

bool overflow_flag(const Cpu& cpu)
{
    const unsigned size = cpu.lazy_size;
    const uint32_t mask = size_mask(size), sign = size_sign(size);
    const uint32_t a = cpu.lazy_a & mask, b = cpu.lazy_b & mask, r = cpu.lazy_result & mask;
    switch (static_cast<LazyOp>(cpu.lazy_op)) {
    case LazyOp::None: return (cpu.eflags & FLAG_OF) != 0;
    case LazyOp::Add:
    // An addition overflows when both operands have the same sign and the result has the other:
    // byte 0x7F + 0x01 = 0x80.
    case LazyOp::Adc: return ((a ^ r) & (b ^ r) & sign) != 0;
    case LazyOp::Sub:
    case LazyOp::Sbb: return ((a ^ b) & (a ^ r) & sign) != 0;
    case LazyOp::Logic:
    case LazyOp::Sar: return false;
    case LazyOp::Inc:
    case LazyOp::Neg: return r == sign;
    // Only the step from the most negative value overflows, as byte 0x80 - 1 = 0x7F, so the result
    // alone decides.
    case LazyOp::Dec: return r == sign - 1;
    // OF is the result's sign bit XOR CF. Byte 0x40 shifted left once gives 0x80 with CF clear, so
    // OF is set.
    case LazyOp::Shl: return ((r & sign) != 0) != shift_carry(cpu);
    case LazyOp::Shr: return b == 1 && (a & sign) != 0;
    case LazyOp::Imul: return cpu.lazy_wide != 0;
    }
    return false;
}

uint32_t compute_eflags(const Cpu& cpu)
{
    if (cpu.lazy_op == 0)
        return cpu.eflags | 2;
    uint32_t f = flags_except_carry_overflow(cpu);
    if (lazy_carry_flag(cpu))
        f |= FLAG_CF;
    if (overflow_flag(cpu))
        f |= FLAG_OF;
    return f;
}

void materialize_flags(Cpu& cpu)
{
    if (cpu.lazy_op == 0)
        return;
    // The flags must be derived before lazy_op is cleared, because clearing it first would make
    // compute_eflags return the old eflags.
    cpu.eflags = compute_eflags(cpu);
    cpu.lazy_op = 0;
}

bool test_condition(const Cpu& cpu, unsigned cc)
{
    const uint32_t f = compute_eflags(cpu);
    const bool cf = f & FLAG_CF, zf = f & FLAG_ZF, sf = f & FLAG_SF, of = f & FLAG_OF;
    const bool pf = f & FLAG_PF;
    bool t = false;
    // Bits 1-3 of cc choose the test and bit 0 inverts it. For cc 13, the choice is 6 (SF != OF),
    // inverted to SF == OF.
    switch ((cc >> 1) & 7) {
    case 0: t = of; break;
    case 1: t = cf; break;
    case 2: t = zf; break;
    case 3: t = cf || zf; break;
    case 4: t = sf; break;
    case 5: t = pf; break;
    case 6: t = sf != of; break;
    case 7: t = zf || sf != of; break;
    }
    return (cc & 1) ? !t : t;
}

} // namespace x86
