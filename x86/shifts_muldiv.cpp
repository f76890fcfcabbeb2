// The shift, rotate, multiply and divide routines `step` calls for C0, C1, D0-D3 and F6/F7 with
// `reg` 4-7. Every count, shift and division is done on unsigned or widened values, so no guest
// operand (a count of the width, INT_MIN / -1) reaches undefined behaviour or the host's divider.
#include "x86/shifts_muldiv.h"

#include "x86/exec_ops.h"
#include "x86/flags.h"
#include "x86/flags_inline.h"

namespace x86 {

namespace {

// Writes CF and OF into materialized flags.
inline void set_cf_of(Cpu& cpu, bool cf, bool of)
{
    // Callers run materialize_flags first, so the other bits kept here are current rather than
    // left over from before a pending lazy record.
    cpu.eflags = (cpu.eflags & ~(FLAG_CF | FLAG_OF)) | (cf ? FLAG_CF : 0u) | (of ? FLAG_OF : 0u);
}

// Expects e in 1-31 and an op of 0-3. Each case sets CF and OF even when the reduced count is 0
// and the value comes back unchanged.
uint32_t rotate(Cpu& cpu, unsigned op, unsigned size, uint32_t value, uint32_t e)
{
    const unsigned w = 8 * size;
    const uint32_t mask = size_mask(size), sign = size_sign(size);
    value &= mask;
    uint32_t r = value;
    switch (op) {
    case 0: { // ROL
        // A count of 8 on a byte reduces to 0, and skipping the shift leaves the value whole while
        // CF still takes its low bit. Byte 0x81 by 1 gives 0x03, with CF 1 and OF 1 because CF
        // differs from the new top bit.
        const unsigned k = e % w;
        if (k != 0)
            r = ((value << k) | (value >> (w - k))) & mask;
        materialize_flags(cpu);
        const bool cf = (r & 1) != 0;
        set_cf_of(cpu, cf, cf != ((r & sign) != 0));
        return r;
    }
    case 1: { // ROR
        const unsigned k = e % w;
        if (k != 0)
            r = ((value >> k) | (value << (w - k))) & mask;
        materialize_flags(cpu);
        // The last bit rotated out lands in the top position, so CF is read from there; OF is set
        // when the top two result bits differ.
        const bool msb = (r & sign) != 0, below = (r & (sign >> 1)) != 0;
        set_cf_of(cpu, msb, msb != below);
        return r;
    }
    case 2: { // RCL: w + 1 bits rotate, the carry being the extra bit
        // The cycle is 9, 17 or 33 steps long, so a byte rotated by 9 returns to its starting
        // value and carry.
        const unsigned m = e % (w + 1);
        uint32_t c = carry_flag(cpu) ? 1 : 0;
        for (unsigned i = 0; i < m; ++i) {
            const uint32_t out = (r & sign) ? 1 : 0;
            r = ((r << 1) | c) & mask;
            c = out;
        }
        materialize_flags(cpu);
        set_cf_of(cpu, c != 0, (c != 0) != ((r & sign) != 0));
        return r;
    }
    default: { // RCR
        const unsigned m = e % (w + 1);
        const uint32_t c0 = carry_flag(cpu) ? 1 : 0;
        uint32_t c = c0;
        for (unsigned i = 0; i < m; ++i) {
            const uint32_t out = r & 1;
            // No mask is needed: r starts within the width and the carry enters at its top bit.
            r = (r >> 1) | (c << (w - 1));
            c = out;
        }
        materialize_flags(cpu);
        // OF comes from the carry and top bit before the rotate, which is why c0 and value are
        // kept apart from c and r. After a one-bit rotate those two are the top two bits of the
        // result.
        set_cf_of(cpu, c != 0, (c0 != 0) != ((value & sign) != 0));
        return r;
    }
    }
}

// The accumulator halves by operand size: A = AL/AX/EAX, D = AH/DX/EDX.
inline void set_acc_pair(Cpu& cpu, unsigned size, uint32_t a, uint32_t d)
{
    if (size == 1) {
        // Both byte halves live in AX, so they go out in one write: a = 0x34 and d = 0x12 store
        // 0x1234.
        set_reg16(cpu, EAX, static_cast<uint16_t>((a & 0xFF) | ((d & 0xFF) << 8)));
    } else if (size == 2) {
        set_reg16(cpu, EAX, static_cast<uint16_t>(a));
        set_reg16(cpu, EDX, static_cast<uint16_t>(d));
    } else {
        cpu.regs[EAX] = a;
        cpu.regs[EDX] = d;
    }
}

// The double-width dividend: AX, DX:AX or EDX:EAX.
inline uint64_t dividend(const Cpu& cpu, unsigned size)
{
    if (size == 1)
        return cpu.regs[EAX] & 0xFFFFu;
    if (size == 2)
        return (uint64_t(cpu.regs[EDX] & 0xFFFFu) << 16) | (cpu.regs[EAX] & 0xFFFFu);
    return (uint64_t(cpu.regs[EDX]) << 32) | cpu.regs[EAX];
}

} // namespace

uint32_t exec_shift(Cpu& cpu, unsigned op, unsigned size, uint32_t value, uint32_t count)
{
    // The count is masked to 5 bits for every size, so a byte can still be shifted by up to 31,
    // while a count of 32 returns here with the flags untouched.
    const uint32_t e = count & 31;
    if (e == 0)
        return value;
    switch (op & 7) {
    case 4:
    case 6: return shift_left(cpu, size, value, e);
    case 5: return shift_right(cpu, size, value, e);
    case 7: return shift_arith(cpu, size, value, e);
    default: return rotate(cpu, op & 7, size, value, e);
    }
}

void exec_muldiv(StepResult& out, Cpu& cpu, unsigned op, unsigned size, uint32_t source)
{
    const unsigned w = 8 * size;
    const uint32_t mask = size_mask(size);
    source &= mask;
    // op is not masked here, and any value other than 4-6 runs as IDIV, so callers must pass 4-7.
    switch (op) {
    case 4: { // MUL
        const uint64_t p = uint64_t(get_reg(cpu, EAX, size)) * source;
        const uint32_t hi = static_cast<uint32_t>(p >> w) & mask;
        set_acc_pair(cpu, size, static_cast<uint32_t>(p) & mask, hi);
        materialize_flags(cpu);
        set_cf_of(cpu, hi != 0, hi != 0);
        return;
    }
    case 5: { // IMUL
        const int64_t p =
            int64_t(sign_extend(get_reg(cpu, EAX, size), size)) * sign_extend(source, size);
        const uint64_t up = static_cast<uint64_t>(p);
        const uint32_t lo = static_cast<uint32_t>(up) & mask;
        set_acc_pair(cpu, size, lo, static_cast<uint32_t>(up >> w) & mask);
        materialize_flags(cpu);
        // The product fits when its low half alone sign-extends back to it. Byte 0x40 times 2 is
        // 128, but 0x80 reads as -128, so CF and OF are set.
        const bool fits = int64_t(sign_extend(lo, size)) == p;
        set_cf_of(cpu, !fits, !fits);
        return;
    }
    case 6: { // DIV
        if (source == 0) {
            out.stop(StopReason::DivideError);
            return;
        }
        const uint64_t n = dividend(cpu, size);
        const uint64_t q = n / source, r = n % source;
        // Checked before any register is written: AX = 0x0200 divided by 2 gives 0x100, too large
        // for AL. The remainder is below the divisor and needs no check.
        if (q > mask) {
            out.stop(StopReason::DivideError);
            return;
        }
        set_acc_pair(cpu, size, static_cast<uint32_t>(q), static_cast<uint32_t>(r));
        return;
    }
    default: { // IDIV, on magnitudes so that no signed division can overflow
        if (source == 0) {
            out.stop(StopReason::DivideError);
            return;
        }
        // The dividend as a signed 2w-bit value (conversions to signed types wrap in C++20).
        const uint64_t n = dividend(cpu, size);
        const int64_t sn = size == 1   ? int64_t(static_cast<int16_t>(n))
                           : size == 2 ? int64_t(static_cast<int32_t>(n))
                                       : static_cast<int64_t>(n);
        const bool nneg = sn < 0, dneg = (source & size_sign(size)) != 0;
        // Negating as unsigned gives the right magnitude even for the most negative dividend,
        // which has no positive signed counterpart.
        const uint64_t nmag = nneg ? 0 - static_cast<uint64_t>(sn) : static_cast<uint64_t>(sn);
        const uint64_t dmag = dneg ? (0u - source) & mask : source;
        const uint64_t qmag = nmag / dmag, rmag = nmag % dmag;
        const bool qneg = nneg != dneg;
        // A negative quotient may reach one further than a positive one: for bytes, -128 / 1
        // passes with 0x80, but -128 / -1 has magnitude 128 against a limit of 127 and stops.
        const uint64_t limit = qneg ? uint64_t(size_sign(size)) : uint64_t(size_sign(size)) - 1;
        if (qmag > limit) {
            out.stop(StopReason::DivideError);
            return;
        }
        const uint32_t q = static_cast<uint32_t>(qneg ? 0 - qmag : qmag) & mask;
        // The remainder takes the dividend's sign, as truncating division requires: -7 / 2 in
        // bytes gives AL = 0xFD (-3) and AH = 0xFF (-1).
        const uint32_t r = static_cast<uint32_t>(nneg ? 0 - rmag : rmag) & mask;
        set_acc_pair(cpu, size, q, r);
        return;
    }
    }
}

void exec_shift_form(Cpu& cpu, const DecodedInsn& insn)
{
    const unsigned op = insn.op;
    const unsigned size = (op & 1) ? operand_size(cpu) : 1;
    // The ranges follow opcode order: C0/C1 use the immediate, D0/D1 shift by one, and D2/D3 take
    // CL, which exec_shift then masks.
    const uint32_t count = op <= 0xC1 ? insn.imm : op <= 0xD1 ? 1u : (cpu.regs[ECX] & 0xFFu);
    const RmOperand o = resolve_rm(cpu, insn);
    // The operand is resolved once, so the read and the write-back use the same location.
    write_operand(cpu, o, size, exec_shift(cpu, insn.reg, size, read_operand(cpu, o, size), count));
}

void exec_muldiv_form(StepResult& out, Cpu& cpu, const DecodedInsn& insn)
{
    const unsigned size = (insn.op & 1) ? operand_size(cpu) : 1;
    exec_muldiv(out, cpu, insn.reg, size, read_rm(cpu, insn, size));
}

} // namespace x86
