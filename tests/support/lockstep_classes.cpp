// The lockstep instruction classes beyond `int`: `shift` (C0, C1, D0-D3), `muldiv` (F6/F7 /4-/7,
// faulting divisions included), `string` (MOVS, CMPS, STOS, LODS, SCAS with and without repeat
// prefixes, forward and backward, overlapping blocks) and `twobyte` (the 0F forms both engines
// define alike). Each instruction's undefined flags are left out of the comparison.
#include "tests/support/lockstep.h"

namespace qvlock {

namespace {

constexpr unsigned EAX_ = 0, ECX_ = 1, EDX_ = 2, ESP_ = 4, ESI_ = 6, EDI_ = 7;
constexpr uint32_t CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080, OF = 0x800;
constexpr uint32_t DF = 0x400;
constexpr uint8_t SEG_PREFIX[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};

uint32_t mask_of(unsigned size) { return size == 1 ? 0xFFu : size == 2 ? 0xFFFFu : 0xFFFFFFFFu; }

// Operand size of a form with a byte variant: 1, or 2/4 with the 66 prefix emitted here.
unsigned pick_size(CaseBuilder& b, bool byte_form)
{
    if (byte_form)
        return 1;
    if (b.chance(3)) {
        b.emit(0x66);
        return 2;
    }
    return 4;
}

// Counts around every boundary of the masked and unmasked count.
uint32_t shift_count(CaseBuilder& b)
{
    static const uint8_t counts[] = {0, 1, 2, 3, 4, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 63, 255};
    return b.chance(4) ? b.next(256) : counts[b.next(sizeof counts)];
}

// A register or memory r/m operand (memory through any 32-bit or 16-bit address form; the
// segment override, if any, was emitted by the caller). `addr` is the linear address of a memory
// operand, 0 for 16-bit forms (whose offsets all land in mapped memory).
struct Rm {
    bool mem = false;
    unsigned rm = 0;
    uint32_t addr = 0;
};
Rm emit_rm(CaseBuilder& b, unsigned reg_field, bool allow_mem, bool a16, int seg)
{
    Rm o;
    o.mem = allow_mem && b.chance(2);
    if (o.mem) {
        o.addr = b.emit_modrm_mem(reg_field, a16, seg, 8);
    } else {
        o.rm = b.next(8);
        b.emit(static_cast<uint8_t>(0xC0 | (reg_field << 3) | o.rm));
    }
    return o;
}

// Prefixes a form may carry: 67 (then `a16`) and a segment override. A form that writes its
// operand gets neither CS (not writable) nor 67: 16-bit addresses land in the low HLT pad, whose
// translated blocks Unicorn would have to throw away on every store, and that path leaks in its
// self-modifying-code handling. The int class covers 16-bit address forms.
struct Prefixes {
    bool a16 = false;
    int seg = -1;
};
Prefixes emit_prefixes(CaseBuilder& b, bool writes)
{
    Prefixes p;
    if (!writes && b.chance(8)) {
        p.a16 = true;
        b.emit(0x67);
    }
    if (b.chance(6)) {
        p.seg = static_cast<int>(b.next(6));
        if (writes && p.seg == 1)
            p.seg = 3;
        b.emit(SEG_PREFIX[p.seg]);
    }
    return p;
}

// --- shift: group 2 ---
void generate_shift(CaseBuilder& b)
{
    GenInsn& g = b.begin("shift");
    const Prefixes p = emit_prefixes(b, true);
    static const uint8_t ops[] = {0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3};
    const uint8_t op = ops[b.next(6)];
    const unsigned size = pick_size(b, (op & 1) == 0);
    b.emit(op);
    const unsigned kind = b.next(8);
    const Rm o = emit_rm(b, kind, true, p.a16, p.seg);
    // Unicorn loses CF (and the OF built on it) of a memory shift by CL while a memory-write hook
    // is installed, as the lockstep's is; the unit tests check these forms on the host CPU.
    if (o.mem && op >= 0xD2 && kind >= 4)
        g.flags_compared &= ~(CF | OF);
    uint32_t count = 1;
    if (op <= 0xC1) {
        count = shift_count(b);
        b.emit(static_cast<uint8_t>(count));
    } else if (op >= 0xD2) {
        if (b.is_fixed(ECX_))
            count = b.c.regs[ECX_] & 0xFF;
        else
            b.fix_reg(ECX_, (b.c.regs[ECX_] & ~0xFFu) | (count = shift_count(b)));
    }
    const uint32_t e = count & 31;
    if (e != 1)
        g.flags_compared &= ~OF;
    if (kind >= 4 && e != 0)
        g.flags_compared &= ~AF;
    // SHL/SHR leave CF undefined for counts of the width or more.
    if ((kind == 4 || kind == 5 || kind == 6) && e >= 8 * size)
        g.flags_compared &= ~CF;
}

// --- muldiv: group 3 /4-/7, with dividends chosen so that most divisions fit ---
void choose_dividend(CaseBuilder& b, unsigned kind, unsigned size, uint32_t src)
{
    const uint32_t mask = mask_of(size), sign = (mask >> 1) + 1;
    // A high half that keeps the quotient in range: below the divisor (DIV) or the sign of the
    // low half (IDIV); sometimes the most negative dividend.
    const bool idiv = kind == 7;
    uint32_t lo = b.interesting() & mask, hi = 0;
    if (idiv)
        hi = (lo & sign) ? mask : 0;
    else if (src != 0)
        hi = b.next(src) & mask;
    if (idiv && b.chance(8)) {
        lo = 0;
        hi = sign;
    }
    if (size == 1) {
        if (!b.is_fixed(EAX_))
            b.fix_reg(EAX_, (b.c.regs[EAX_] & 0xFFFF0000u) | (hi << 8) | lo);
        return;
    }
    if (!b.is_fixed(EAX_))
        b.fix_reg(EAX_, (b.c.regs[EAX_] & ~mask) | lo);
    if (!b.is_fixed(EDX_))
        b.fix_reg(EDX_, (b.c.regs[EDX_] & ~mask) | hi);
}

void generate_muldiv(CaseBuilder& b)
{
    GenInsn& g = b.begin("muldiv");
    const Prefixes p = emit_prefixes(b, false);
    const uint8_t op = b.chance(3) ? 0xF6 : 0xF7;
    const unsigned size = pick_size(b, op == 0xF6);
    b.emit(op);
    unsigned kind = 4 + b.next(4);
    const unsigned modrm_at = g.len;
    const Rm o = emit_rm(b, kind, true, p.a16, p.seg);
    const uint32_t mask = mask_of(size);
    g.flags_compared &= kind <= 5 ? ~(SF | ZF | AF | PF) : ~(CF | PF | AF | ZF | SF | OF);

    uint32_t src = b.chance(16) ? 0 : b.interesting() & mask;
    bool src_known = true;
    if (o.mem && o.addr != 0) {
        b.add_patch_u32(o.addr, src, size);
    } else if (o.mem) {
        src_known = false; // a 16-bit address into the HLT pad
    } else {
        const unsigned full = size == 1 ? (o.rm & 3) : o.rm;
        const unsigned shift = size == 1 && o.rm >= 4 ? 8 : 0;
        if (full == ESP_ || b.is_fixed(full))
            src = (b.c.regs[full] >> shift) & mask;
        else
            b.fix_reg(full, (b.c.regs[full] & ~(mask << shift)) | (src << shift));
    }
    // Divisions of the random state mostly fault; the rest get a dividend that mostly fits.
    if (kind >= 6 && !b.chance(4))
        choose_dividend(b, kind, size, src);
    if (!o.mem) { // the divisor may be part of the dividend
        const unsigned full = size == 1 ? (o.rm & 3) : o.rm;
        src = (b.c.regs[full] >> (size == 1 && o.rm >= 4 ? 8 : 0)) & mask;
    }
    // Unicorn's own helper divides the most negative word or dword dividend by -1 on the host's
    // divider and dies of it; that one case (our unit tests cover it) runs as DIV instead.
    const uint32_t eax = b.c.regs[EAX_], edx = b.c.regs[EDX_];
    const bool most_negative = (size == 4 && edx == 0x80000000u && eax == 0) ||
                               (size == 2 && (edx & 0xFFFF) == 0x8000 && (eax & 0xFFFF) == 0);
    if (kind == 7 && most_negative && (!src_known || src == mask)) {
        kind = 6;
        g.bytes[modrm_at] = static_cast<uint8_t>((g.bytes[modrm_at] & ~0x38) | (kind << 3));
    }
}

// --- string: the five string instructions; blocks lie in data memory in either direction ---
void generate_string(CaseBuilder& b)
{
    GenInsn& g = b.begin("string");
    static const uint8_t ops[] = {0xA4, 0xA5, 0xA6, 0xA7, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    const uint8_t op = ops[b.next(sizeof ops)];
    const bool has_source = op <= 0xA7 || op == 0xAC || op == 0xAD;
    int seg = -1;
    if (b.chance(4)) {
        seg = static_cast<int>(b.next(6));
        b.emit(SEG_PREFIX[seg]);
    }
    const unsigned n = pick_size(b, (op & 1) == 0);
    const uint8_t rep = b.chance(4) ? 0 : b.chance(2) ? 0xF3 : 0xF2;
    if (rep)
        b.emit(rep);
    b.emit(op);

    uint32_t count = 1;
    if (rep) {
        switch (b.next(8)) {
        case 0: count = 0; break;
        case 1: count = 1; break;
        case 2: count = 256 + b.next(2048); break;
        default: count = b.next(64); break;
        }
        b.fix_reg(ECX_, count);
        g.repeats = true;
        // Half the repeated stores run without the journal, so the block paths are compared too.
        g.journal_off = (op <= 0xA5 || op == 0xAA || op == 0xAB) && b.chance(2);
    }
    const bool down = (b.c.eflags & DF) != 0;
    const uint32_t span = n * (count ? count : 1);
    // Linear start of a block of `span` bytes walked from its first element in the direction of DF.
    auto block_start = [&] {
        const uint32_t room = DATA_HI - DATA_LO - 2 * span - 0x2000;
        const uint32_t lo = DATA_LO + 0x1000 + b.next(room);
        return down ? lo + span - n : lo;
    };
    const uint32_t dst = block_start();
    b.fix_reg(EDI_, dst - CaseBuilder::segment_base(0));
    if (has_source) {
        const unsigned sseg = seg >= 0 ? static_cast<unsigned>(seg) : 3;
        uint32_t src = block_start();
        switch (b.next(4)) {
        case 0: // overlapping, within a few elements either side
            src = dst + (b.next(2 * 8 + 1) - 8) * (b.chance(2) ? n : 1);
            break;
        case 1: src = dst; break; // CMPS over equal bytes runs the whole count
        default: break;
        }
        b.fix_reg(ESI_, src - CaseBuilder::segment_base(sseg));
    }
    if ((op == 0xAE || op == 0xAF) && b.chance(2) && !b.is_fixed(EAX_))
        b.fix_reg(EAX_, b.c.regs[EAX_] & ~0xFFu); // AL = 0: REPNE SCASB as a string length
}

// --- twobyte: the 0F page ---
enum TwoForm : uint8_t {
    T_JCC,
    T_SETCC,
    T_PUSH_FSGS,
    T_POP_FSGS,
    T_BT_REG,
    T_BT_IMM,
    T_SHXD,
    T_IMUL,
    T_LFP,
    T_MOVX,
    T_BSX,
    T_BSWAP,
    T_COUNT,
};

// [base + disp32] in data memory with a base register other than `avoid` and ESP.
uint32_t emit_mem_base(CaseBuilder& b, unsigned reg_field, unsigned avoid, int seg)
{
    unsigned base;
    do
        base = b.next(8);
    while (base == ESP_ || base == avoid || b.is_fixed(base));
    b.emit(static_cast<uint8_t>(0x80 | (reg_field << 3) | base));
    const uint32_t disp = b.next(0x10000) - 0x8000;
    const uint32_t target = b.data_address();
    const unsigned dseg = base == 5 ? 2 : 3;
    b.fix_reg(base, target -
                        CaseBuilder::segment_base(seg >= 0 ? static_cast<unsigned>(seg) : dseg) -
                        disp);
    b.emit_le(disp, 4);
    return target;
}

void generate_twobyte(CaseBuilder& b)
{
    GenInsn& g = b.begin("twobyte");
    const TwoForm form = static_cast<TwoForm>(b.next(T_COUNT));
    switch (form) {
    case T_JCC: {
        const unsigned v = pick_size(b, false);
        b.emit(0x0F);
        b.emit(static_cast<uint8_t>(0x80 + b.next(16)));
        b.emit_le(b.relative_displacement(v), v);
        return;
    }
    case T_SETCC: {
        const Prefixes p = emit_prefixes(b, true);
        b.emit(0x0F);
        b.emit(static_cast<uint8_t>(0x90 + b.next(16)));
        emit_rm(b, b.next(8), true, p.a16, p.seg);
        return;
    }
    case T_PUSH_FSGS:
        pick_size(b, false);
        b.emit(0x0F);
        b.emit(b.chance(2) ? 0xA0 : 0xA8);
        return;
    case T_POP_FSGS: {
        static const uint16_t selectors[] = {0x00, 0x08, 0x10, 0x18, 0x20};
        pick_size(b, false);
        b.emit(0x0F);
        b.emit(b.chance(2) ? 0xA1 : 0xA9);
        b.add_patch_u32(b.c.regs[ESP_], selectors[b.next(5)] | (b.next(0x10000) << 16), 4);
        return;
    }
    case T_BT_REG: { // BT, BTS, BTR, BTC r/m, reg: a memory operand with a signed bit offset
        int seg = -1;
        if (b.chance(6)) {
            seg = b.chance(2) ? 4 : 5;
            b.emit(SEG_PREFIX[seg]);
        }
        const unsigned v = pick_size(b, false);
        static const uint8_t ops[] = {0xA3, 0xAB, 0xB3, 0xBB};
        const uint8_t op = ops[b.next(4)];
        b.emit(0x0F);
        b.emit(op);
        unsigned reg = b.next(8);
        if (b.chance(2)) {
            if (reg == ESP_) // ESP holds a data address, far too large a bit offset
                reg = EAX_;
            emit_mem_base(b, reg, reg, seg);
            const uint32_t offset = b.next(0x4000) - 0x2000;
            b.fix_reg(reg, v == 2 ? (b.c.regs[reg] & 0xFFFF0000u) | (offset & 0xFFFF) : offset);
        } else {
            b.emit(static_cast<uint8_t>(0xC0 | (reg << 3) | b.next(8)));
        }
        g.flags_compared &= ~(OF | SF | AF | PF);
        return;
    }
    case T_BT_IMM: {
        const Prefixes p = emit_prefixes(b, true);
        pick_size(b, false);
        b.emit(0x0F);
        b.emit(0xBA);
        emit_rm(b, 4 + b.next(4), true, p.a16, p.seg);
        b.emit(static_cast<uint8_t>(b.next(256)));
        g.flags_compared &= ~(OF | SF | AF | PF);
        return;
    }
    case T_SHXD: { // SHLD, SHRD; 16-bit counts above 16 are undefined and left out
        const Prefixes p = emit_prefixes(b, true);
        const unsigned v = pick_size(b, false);
        static const uint8_t ops[] = {0xA4, 0xA5, 0xAC, 0xAD};
        uint8_t op = ops[b.next(4)];
        b.emit(0x0F);
        const unsigned op_at = g.len;
        b.emit(op);
        const Rm o = emit_rm(b, b.next(8), true, p.a16, p.seg);
        uint32_t count = shift_count(b);
        if (v == 2 && (count & 31) > 16)
            count &= 15;
        // A count of 0 writes nothing here; the hardware stores the unchanged operand. The unit
        // tests cover it; memory forms here shift by at least 1.
        if (o.mem && (count & 31) == 0)
            count |= 1;
        const uint32_t cl = b.c.regs[ECX_] & 0xFF;
        const bool by_cl = op == 0xA5 || op == 0xAD;
        if (by_cl && !b.is_fixed(ECX_)) {
            b.fix_reg(ECX_, (b.c.regs[ECX_] & ~0xFFu) | count);
        } else if (by_cl && (v == 4 || (cl & 31) <= 16) && (!o.mem || (cl & 31) != 0)) {
            count = cl; // ECX addresses the operand
        } else {
            op = static_cast<uint8_t>(op == 0xA5 ? 0xA4 : op == 0xAD ? 0xAC : op);
            g.bytes[op_at] = op;
            b.emit(static_cast<uint8_t>(count));
        }
        if ((count & 31) != 1)
            g.flags_compared &= ~OF;
        if ((count & 31) != 0)
            g.flags_compared &= ~AF;
        if (o.mem) // Unicorn's memory-write hook costs these their CF (see the shift class)
            g.flags_compared &= ~(CF | OF);
        return;
    }
    case T_IMUL: {
        const Prefixes p = emit_prefixes(b, false);
        pick_size(b, false);
        b.emit(0x0F);
        b.emit(0xAF);
        emit_rm(b, b.next(8), true, p.a16, p.seg);
        g.flags_compared &= ~(SF | ZF | AF | PF);
        return;
    }
    case T_LFP: { // LSS, LFS, LGS: 32-bit memory forms, so the selector can be placed
        int seg = -1;
        if (b.chance(6)) {
            seg = static_cast<int>(b.next(6));
            b.emit(SEG_PREFIX[seg]);
        }
        const unsigned v = pick_size(b, false);
        static const uint8_t ops[] = {0xB2, 0xB4, 0xB5};
        const uint8_t op = ops[b.next(3)];
        b.emit(0x0F);
        b.emit(op);
        const uint32_t addr = b.emit_modrm_mem(b.next(8), false, seg, 8);
        static const uint16_t any[] = {0x00, 0x08, 0x10, 0x18, 0x20};
        static const uint16_t stack[] = {0x10, 0x18, 0x20};
        b.add_patch_u32(addr, b.interesting(), v);
        b.add_patch_u32(addr + v, op == 0xB2 ? stack[b.next(3)] : any[b.next(5)], 2);
        return;
    }
    case T_MOVX: {
        const Prefixes p = emit_prefixes(b, false);
        pick_size(b, false);
        static const uint8_t ops[] = {0xB6, 0xB7, 0xBE, 0xBF};
        b.emit(0x0F);
        b.emit(ops[b.next(4)]);
        emit_rm(b, b.next(8), true, p.a16, p.seg);
        return;
    }
    case T_BSX: {
        const Prefixes p = emit_prefixes(b, false);
        const unsigned v = pick_size(b, false);
        b.emit(0x0F);
        b.emit(b.chance(2) ? 0xBC : 0xBD);
        const Rm o = emit_rm(b, b.next(8), true, p.a16, p.seg);
        if (b.chance(4)) { // a zero source leaves the destination
            if (o.mem && o.addr != 0)
                b.add_patch_u32(o.addr, 0, v);
            else if (!o.mem && o.rm != ESP_ && !b.is_fixed(o.rm))
                b.fix_reg(o.rm, v == 2 ? b.c.regs[o.rm] & 0xFFFF0000u : 0);
        }
        g.flags_compared &= ~(CF | OF | SF | AF | PF);
        return;
    }
    default:
        b.emit(0x0F);
        b.emit(static_cast<uint8_t>(0xC8 + b.next(8)));
        return;
    }
}

} // namespace

void generate_shift_class(CaseBuilder& b) { generate_shift(b); }
void generate_muldiv_class(CaseBuilder& b) { generate_muldiv(b); }
void generate_string_class(CaseBuilder& b) { generate_string(b); }
void generate_twobyte_class(CaseBuilder& b) { generate_twobyte(b); }

} // namespace qvlock
