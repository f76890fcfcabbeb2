// The D8-DF opcode table of the x87 unit: arithmetic, compares, loads and stores, constants and
// the transcendentals (through the C math library), all on host double precision.
#include "x86/x87.h"

#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "x86/x87_format.h"

namespace x86 {

namespace {

// Indexed by modrm - 0xE8: 1, log2(10), log2(e), pi, log10(2), ln(2) and 0. The order is that of
// the opcodes E8-EE, so entries must not be moved.
constexpr double CONSTANTS[7] = {1.0,
                                 3.321928094887362,
                                 1.4426950408889634,
                                 3.141592653589793,
                                 0.3010299956639812,
                                 0.6931471805599453,
                                 0.0};

// Replaces the condition codes and keeps the other status bits. cc is ORed in unmasked, so it must
// hold condition bits only.
inline void set_cc(Cpu& cpu, uint16_t cc)
{
    cpu.fpu_status = uint16_t((cpu.fpu_status & FPU_CC_CLEAR) | cc);
}

inline uint16_t compare_cc(double a, double b)
{
    if (a > b)
        return 0;
    if (a < b)
        return FPU_C0;
    if (a == b)
        return FPU_C3;
    // Reached only when an operand is NaN, since then all three comparisons above are false. This
    // is the unordered answer; +0 and -0 have already matched as equal.
    return FPU_C3 | FPU_C2 | FPU_C0;
}

inline void compare(Cpu& cpu, double src) { set_cc(cpu, compare_cc(fpu_st(cpu, 0), src)); }

// The arithmetic group: reg selects the operation on (a, src); 2 and 3 are the compares.
inline double arith(unsigned reg, double a, double src)
{
    // The callers filter out 2 and 3 first, because here they would fall into the default and
    // divide. Division by zero follows the host's IEEE rules and yields an infinity or NaN without
    // stopping the guest.
    switch (reg) {
    case 0: return a + src;
    case 1: return a * src;
    case 4: return a - src;
    case 5: return src - a;
    case 6: return a / src;
    default: return src / a;
    }
}

// The group of D8, DA, DC, DE memory forms and D8 register forms, on ST(0).
inline void group_st0(Cpu& cpu, unsigned reg, double src)
{
    if (reg == 2 || reg == 3) {
        // The comparison has to precede the pop, which changes the register that ST(0) names.
        compare(cpu, src);
        if (reg == 3)
            fpu_pop(cpu);
        return;
    }
    fpu_set_st(cpu, 0, arith(reg, fpu_st(cpu, 0), src));
}

inline uint64_t load_u64(const Cpu& cpu, uint32_t a)
{
    // The low word comes first in guest memory. For the double 1.0 the word at a is 0 and the one
    // at a + 4 is 0x3FF00000. The cast before the shift keeps the high half from being lost in 32
    // bits.
    return read_u32(cpu, a) | (uint64_t(read_u32(cpu, a + 4)) << 32);
}
inline double read_f32(const Cpu& cpu, uint32_t a)
{
    return std::bit_cast<float>(read_u32(cpu, a));
}
inline double read_f64(const Cpu& cpu, uint32_t a)
{
    return std::bit_cast<double>(load_u64(cpu, a));
}

inline double rounded_st0(const Cpu& cpu)
{
    // The rounding control is bits 10-11 of the control word; the shift leaves the bits above them
    // in the argument too.
    return round_by_rc(fpu_st(cpu, 0), cpu.fpu_control >> 10);
}

// Callers get here before they change any FPU register or guest memory, so a refused instruction
// has had no partial effect. The text is kept by pointer and must outlive the result, as string
// literals do.
[[gnu::cold]] void unimplemented(StepResult& result, const char* text)
{
    result.stop(StopReason::Unimplemented, 0, text);
}

// FXAM: C1 is the sign of the slot, also when it is empty.
uint16_t examine(const Cpu& cpu)
{
    const unsigned s = fpu_slot(cpu, 0);
    const double x = cpu.fpu_regs[s];
    uint16_t cc = std::signbit(x) ? FPU_C1 : 0;
    // Emptiness is tested before the value, because an empty slot still holds a double that would
    // otherwise be classified as a number.
    if (cpu.fpu_empty & (1u << s))
        cc |= FPU_C3 | FPU_C0;
    else if (std::isnan(x))
        cc |= FPU_C0;
    else if (std::isinf(x))
        cc |= FPU_C2 | FPU_C0;
    else if (x == 0.0)
        cc |= FPU_C3;
    else
        cc |= FPU_C2;
    return cc;
}

// FPREM: the exact truncating remainder; C0, C3, C1 are the low three bits of the quotient.
void partial_remainder(Cpu& cpu)
{
    const double x = fpu_st(cpu, 0);
    const double y = fpu_st(cpu, 1);
    // The whole reduction is done in one step, however far apart the exponents are. C2 is
    // therefore left clear below, which tells a guest loop that no further round is needed.
    const double r = std::fmod(x, y);
    unsigned n = 0;
    // A NaN remainder, as from y = 0 or an infinite x, has no quotient, so n stays 0 and all
    // condition codes are cleared.
    if (!std::isnan(r)) {
        int quo = 0;
        const double nearest = std::remquo(x, y, &quo);
        // The sign is dropped before masking, since the codes describe the magnitude. For 7 and 2
        // the quotient 3.5 rounds to 4 with remainder -1, while fmod gives 1; the correction below
        // makes n = 3, which sets C3 and C1.
        n = (quo < 0 ? 0u - unsigned(quo) : unsigned(quo)) & 7;
        // remquo rounds the quotient to nearest; where that differs from truncation it is one
        // larger.
        if (nearest != r)
            n = (n - 1) & 7;
    }
    fpu_set_st(cpu, 0, r);
    uint16_t cc = 0;
    if (n & 4)
        cc |= FPU_C0;
    if (n & 2)
        cc |= FPU_C3;
    if (n & 1)
        cc |= FPU_C1;
    set_cc(cpu, cc);
}

// FXTRACT: ST(0) becomes the unbiased exponent, then the significand in [1, 2) is pushed.
void extract(Cpu& cpu)
{
    const double x = fpu_st(cpu, 0);
    double e, sig;
    // Zero, NaN and infinity are handled apart because frexp gives no useful exponent for them.
    // Zero reports minus infinity as its exponent and keeps its sign in the significand.
    if (x == 0.0) {
        e = -std::numeric_limits<double>::infinity();
        sig = x;
    } else if (std::isnan(x)) {
        e = x;
        sig = x;
    } else if (std::isinf(x)) {
        e = std::numeric_limits<double>::infinity();
        sig = x;
    } else {
        int ex = 0;
        // frexp returns a magnitude in [0.5, 1), so doubling it costs one from the exponent: 12 is
        // 0.75 * 2^4 and becomes 1.5 with exponent 3. A negative x gives a negative significand.
        sig = std::frexp(x, &ex) * 2.0;
        e = double(ex - 1);
    }
    fpu_set_st(cpu, 0, e);
    fpu_push(cpu, sig);
}

// FSCALE: x * 2^trunc(y) without forming the power, so 2^-1000 scaled by 1100 is 2^100.
double scale(double x, double y)
{
    const double n = std::trunc(y);
    if (!std::isfinite(n))
        return x * std::exp2(n); // infinities and NaN as the plain product gives them
    // Any count beyond +-4096 already saturates a double to 0 or infinity.
    const double clamped = n > 4096.0 ? 4096.0 : (n < -4096.0 ? -4096.0 : n);
    // The clamp also keeps the conversion to int in range, as an out-of-range double would be
    // undefined behaviour.
    return std::scalbn(x, int(clamped));
}

// modrm is C0-FF here. The range tests run upwards and each relies on the earlier ones having
// returned, so their order matters; what remains for the switch is E0-FF.
void d9_register(StepResult& result, Cpu& cpu, unsigned modrm)
{
    const unsigned i = modrm & 7;
    if (modrm < 0xC8) { // FLD ST(i)
        // The argument is read before the push, so i counts from the old top.
        fpu_push(cpu, fpu_st(cpu, i));
        return;
    }
    if (modrm < 0xD0) { // FXCH
        const double a = fpu_st(cpu, 0);
        fpu_set_st(cpu, 0, fpu_st(cpu, i));
        fpu_set_st(cpu, i, a);
        return;
    }
    if (modrm < 0xD8) // FNOP and the reserved D1-D7
        return;
    if (modrm < 0xE0) { // FSTP ST(i), alias
        // The copy comes before the pop, so i is numbered from the old top. With i = 0 this only
        // pops.
        fpu_set_st(cpu, i, fpu_st(cpu, 0));
        fpu_pop(cpu);
        return;
    }
    // Both operands are captured before any case writes or moves the stack, so the cases below can
    // overwrite ST(0) and still use x.
    const double x = fpu_st(cpu, 0);
    const double y = fpu_st(cpu, 1);
    switch (modrm) {
    case 0xE0: fpu_set_st(cpu, 0, -x); return;
    case 0xE1: fpu_set_st(cpu, 0, std::fabs(x)); return;
    case 0xE4: compare(cpu, 0.0); return;
    case 0xE5: set_cc(cpu, examine(cpu)); return;
    case 0xE2:
    case 0xE3:
    case 0xE6:
    case 0xE7: unimplemented(result, "D9 E0+"); return;
    case 0xEF: unimplemented(result, "D9 EF"); return;
    case 0xF0: fpu_set_st(cpu, 0, std::exp2(x) - 1.0); return;
    case 0xF1:
        // The result replaces ST(1), and the pop then makes it the new ST(0), so two operands
        // leave one result.
        fpu_set_st(cpu, 1, y * std::log2(x));
        fpu_pop(cpu);
        return;
    case 0xF2:
        fpu_set_st(cpu, 0, std::tan(x));
        fpu_push(cpu, 1.0);
        // Clearing C2 reports the operand as fully reduced. The sine and cosine cases do the same,
        // whatever the size of x.
        set_cc(cpu, 0);
        return;
    case 0xF3:
        fpu_set_st(cpu, 1, std::atan2(y, x));
        fpu_pop(cpu);
        return;
    case 0xF4: extract(cpu); return;
    case 0xF5:
        fpu_set_st(cpu, 0, std::remainder(x, y));
        set_cc(cpu, 0);
        return;
    // Only the top index moves, wrapping from 0 to 7; register contents and empty marks stay with
    // their slots. It is therefore no push, and F7 is no pop.
    case 0xF6: cpu.fpu_top = (cpu.fpu_top - 1) & 7; return;
    case 0xF7: cpu.fpu_top = (cpu.fpu_top + 1) & 7; return;
    case 0xF8: partial_remainder(cpu); return;
    case 0xF9:
        fpu_set_st(cpu, 1, y * std::log2(x + 1.0));
        fpu_pop(cpu);
        return;
    case 0xFA: fpu_set_st(cpu, 0, std::sqrt(x)); return;
    case 0xFB:
        fpu_set_st(cpu, 0, std::sin(x));
        // The cosine is taken from the saved x, because ST(0) already holds the sine. The stack
        // ends with the cosine on top and the sine in ST(1).
        fpu_push(cpu, std::cos(x));
        set_cc(cpu, 0);
        return;
    case 0xFC: fpu_set_st(cpu, 0, rounded_st0(cpu)); return;
    case 0xFD: fpu_set_st(cpu, 0, scale(x, y)); return;
    case 0xFE:
        fpu_set_st(cpu, 0, std::sin(x));
        set_cc(cpu, 0);
        return;
    case 0xFF:
        fpu_set_st(cpu, 0, std::cos(x));
        set_cc(cpu, 0);
        return;
    default: fpu_push(cpu, CONSTANTS[modrm - 0xE8]); return; // E8-EE
    }
}

void register_form(StepResult& result, Cpu& cpu, unsigned op, unsigned reg, unsigned i)
{
    // Rebuilds the ModRM byte for opcodes that are told apart by more than reg: reg 5 with i 1
    // gives E9.
    const unsigned modrm = 0xC0 | (reg << 3) | i;
    switch (op) {
    case 0xD8: group_st0(cpu, reg, fpu_st(cpu, i)); return;
    case 0xD9: d9_register(result, cpu, modrm); return;
    case 0xDA:
        if (modrm != 0xE9) {
            unimplemented(result, "DA reg");
            return;
        }
        compare(cpu, fpu_st(cpu, 1)); // FUCOMPP
        fpu_pop(cpu);
        fpu_pop(cpu);
        return;
    case 0xDB:
        if (reg != 4) {
            unimplemented(result, "DB reg");
            return;
        }
        // The mask drops the exception, stack fault and summary bits 0-7 and the busy bit 15; the
        // condition codes survive.
        if (modrm == 0xE2)
            cpu.fpu_status &= 0x7F00; // FNCLEX
        else if (modrm == 0xE3)
            fpu_reset(cpu); // FNINIT
        return;             // E0, E1, E4-E7 are no-ops here
    // Both opcodes write to ST(i), and DE also pops. With ST(0) = 10 and ST(i) = 3, reg 4 turns
    // into 5 and stores 10 - 3 = 7.
    case 0xDC:
    case 0xDE:
        if (reg == 2 || reg == 3) {
            if (op == 0xDE && reg == 3) {
                if (i != 1) {
                    unimplemented(result, "DE D8+");
                    return;
                }
                compare(cpu, fpu_st(cpu, 1)); // FCOMPP
                fpu_pop(cpu);
                fpu_pop(cpu);
                return;
            }
            compare(cpu, fpu_st(cpu, i));
            // DE with reg 3 has returned above, so DE means reg 2 here and pops once like DC with
            // reg 3. DC with reg 2 leaves the stack alone.
            if (reg == 3 || op == 0xDE)
                fpu_pop(cpu);
            return;
        }
        // ST(i) is the destination, so the reversed forms swap with the plain ones.
        fpu_set_st(cpu, i, arith(reg >= 4 ? reg ^ 1 : reg, fpu_st(cpu, i), fpu_st(cpu, 0)));
        if (op == 0xDE)
            fpu_pop(cpu);
        return;
    case 0xDD:
        switch (reg) {
        // Only the empty mark is set; the value stays in the slot and the top does not move.
        case 0: cpu.fpu_empty = uint8_t(cpu.fpu_empty | (1u << fpu_slot(cpu, i))); return; // FFREE
        case 2: fpu_set_st(cpu, i, fpu_st(cpu, 0)); return;
        case 3:
            fpu_set_st(cpu, i, fpu_st(cpu, 0));
            fpu_pop(cpu);
            return;
        case 4: compare(cpu, fpu_st(cpu, i)); return;
        case 5:
            compare(cpu, fpu_st(cpu, i));
            fpu_pop(cpu);
            return;
        default: unimplemented(result, "DD reg"); return;
        }
    default: // DF
        if (reg == 0) {
            // The slot is marked before the pop, since afterwards ST(i) would name a different
            // one.
            cpu.fpu_empty = uint8_t(cpu.fpu_empty | (1u << fpu_slot(cpu, i)));
            fpu_pop(cpu);
        } else if (modrm == 0xE0) {
            set_reg16(cpu, EAX, fpu_status_word(cpu)); // FNSTSW AX
        } else {
            unimplemented(result, "DF reg");
        }
        return;
    }
}

void memory_form(StepResult& result, Cpu& cpu, unsigned op, unsigned reg, uint32_t a)
{
    const unsigned rc = cpu.fpu_control >> 10;
    switch (op) {
    case 0xD8: group_st0(cpu, reg, read_f32(cpu, a)); return;
    // The signed cast matters: 0xFFFFFFFF must become -1, not 4294967295. The 16-bit forms do the
    // same with int16_t.
    case 0xDA: group_st0(cpu, reg, double(int32_t(read_u32(cpu, a)))); return;
    case 0xDC: group_st0(cpu, reg, read_f64(cpu, a)); return;
    case 0xDE: group_st0(cpu, reg, double(int16_t(read_u16(cpu, a)))); return;
    case 0xD9:
        switch (reg) {
        case 0: fpu_push(cpu, read_f32(cpu, a)); return;
        case 1: unimplemented(result, "D9 mem"); return;
        case 2:
        case 3:
            write_u32(cpu, a, std::bit_cast<uint32_t>(static_cast<float>(fpu_st(cpu, 0))));
            if (reg == 3)
                fpu_pop(cpu);
            return;
        case 4: fldenv(cpu, a); return;
        case 5: cpu.fpu_control = read_u16(cpu, a); return;
        case 6: fnstenv(cpu, a); return;
        default: write_u16(cpu, a, cpu.fpu_control); return;
        }
    case 0xDB:
        switch (reg) {
        case 0: fpu_push(cpu, double(int32_t(read_u32(cpu, a)))); return;
        case 1:
            // This store truncates whatever the rounding control says: 2.7 is stored as 2, where
            // the rounding stores below give 3 under round to nearest.
            write_u32(cpu, a, fpu_to_int32(std::trunc(fpu_st(cpu, 0))));
            fpu_pop(cpu);
            return;
        case 2:
        case 3:
            write_u32(cpu, a, fpu_to_int32(round_by_rc(fpu_st(cpu, 0), rc)));
            if (reg == 3)
                fpu_pop(cpu);
            return;
        case 5: {
            // The 80-bit format is converted through a ten-byte buffer, so nothing depends on the
            // host's long double.
            uint8_t b[10];
            read_bytes(cpu, a, b, sizeof b);
            fpu_push(cpu, f80_to_f64(b));
            return;
        }
        case 7: {
            uint8_t b[10];
            f64_to_f80(fpu_st(cpu, 0), b);
            write_bytes(cpu, a, b, sizeof b);
            fpu_pop(cpu);
            return;
        }
        default: unimplemented(result, "DB mem"); return;
        }
    case 0xDD:
        switch (reg) {
        case 0: fpu_push(cpu, read_f64(cpu, a)); return;
        case 1:
            write_u64(cpu, a, fpu_to_int64(std::trunc(fpu_st(cpu, 0))));
            fpu_pop(cpu);
            return;
        case 2:
        case 3:
            // The bits are stored as they are, so NaN payloads and the sign of zero survive.
            write_u64(cpu, a, std::bit_cast<uint64_t>(fpu_st(cpu, 0)));
            if (reg == 3)
                fpu_pop(cpu);
            return;
        case 4: frstor(cpu, a); return;
        case 5: unimplemented(result, "DD mem"); return;
        case 6: fnsave(cpu, a); return;
        default: write_u16(cpu, a, fpu_status_word(cpu)); return;
        }
    default: // DF
        switch (reg) {
        case 0: fpu_push(cpu, double(int16_t(read_u16(cpu, a)))); return;
        case 1:
            write_u16(cpu, a, fpu_to_int16(std::trunc(fpu_st(cpu, 0))));
            fpu_pop(cpu);
            return;
        case 2:
        case 3:
            write_u16(cpu, a, fpu_to_int16(round_by_rc(fpu_st(cpu, 0), rc)));
            if (reg == 3)
                fpu_pop(cpu);
            return;
        // A double holds 53 significant bits, so integers beyond 2^53 in magnitude may be rounded
        // on loading.
        case 5: fpu_push(cpu, double(int64_t(load_u64(cpu, a)))); return;
        case 7:
            fist_m64(cpu, a, fpu_st(cpu, 0));
            fpu_pop(cpu);
            return;
        default: unimplemented(result, "DF mem (BCD)"); return;
        }
    }
}

} // namespace

void exec_x87(StepResult& result, Cpu& cpu, const DecodedInsn& insn)
{
    // Clears whatever the previous instruction left in the result, because the handlers write to
    // it only when they refuse a form.
    result.set_continue();
    const unsigned reg = insn.reg & 7;
    if (insn.flags & DF_MEM)
        memory_form(result, cpu, insn.op, reg, operand_address(cpu, insn));
    else
        register_form(result, cpu, insn.op, reg, insn.rm & 7);
}

} // namespace x86
