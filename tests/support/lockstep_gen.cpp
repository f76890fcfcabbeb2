// Case generation for the lockstep check: the random starting state, the encoder of memory
// operands that keeps every address inside mapped data, the instruction class table, and the
// `int` class: every one-byte integer form both engines define alike.
#include <cstring>

#include "tests/support/lockstep.h"

namespace qvlock {

namespace {

// Register numbers as ModRM encodes them, which are also the indexes into `c.regs`.
constexpr unsigned ESP_ = 4, EBP_ = 5, EBX_ = 3;
// EFLAGS bits at their architectural positions. The form table ORs them into the `undefined` mask
// of a row.
constexpr uint32_t CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080, OF = 0x800;

} // namespace

// Every register gets a value first, so a generator only has to overwrite the ones its operands
// depend on. In the flags, bit 1 is forced on because it always reads as 1 in EFLAGS, and DF is
// drawn apart from the others so that its odds can be set on their own.
CaseBuilder::CaseBuilder(Rng& r, Case& cs) : rng(r), c(cs)
{
    for (unsigned i = 0; i < 8; ++i)
        c.regs[i] = interesting();
    // This has to follow the loop, which gives ESP an arbitrary value: pushes, pops and the stack
    // patches need ESP inside data memory. It is usually rounded down to a dword and sometimes
    // left at any byte, so misaligned stacks occur too.
    c.regs[ESP_] = data_address() & (chance(8) ? ~0u : ~3u);
    // Arithmetic flags, IF, DF, IOPL, AC and ID at random; never TF or NT (IRET would switch
    // tasks).
    c.eflags = (static_cast<uint32_t>(rng()) & (0x8D5 | 0x200 | 0x3000 | 0x40000 | 0x200000)) | 2 |
               (chance(4) ? 0x400 : 0);
}

// Mixes values that tend to expose carry, sign and width errors with plain random ones. Of the ten
// draws, one gives 0 to 15, one gives 0xFFFFFFF0 to 0xFFFFFFFF, two give a listed corner, one
// gives a single set bit, and the other five give raw random bits.
uint32_t CaseBuilder::interesting()
{
    static const uint32_t corners[] = {0,          1,          2,          0x7F,       0x80,
                                       0xFF,       0x100,      0x7FFF,     0x8000,     0xFFFF,
                                       0x10000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFFE,
                                       0x80000001, 0x0000FF00, 0x00FF00FF, 0x55555555, 0xAAAAAAAA};
    switch (next(10)) {
    case 0: return next(16);
    case 1: return 0u - 1u - next(16);
    case 2:
    case 3: return corners[next(sizeof corners / sizeof corners[0])];
    case 4: return 1u << next(32);
    default: return static_cast<uint32_t>(rng());
    }
}

// Keeps 0x1000 bytes of data free on both sides, so an operand of a few bytes or a short run of
// pushes starting here stays inside the data range.
uint32_t CaseBuilder::data_address() { return DATA_LO + 0x1000 + next(DATA_HI - DATA_LO - 0x2000); }

// A 16-bit operand size cuts EIP to 16 bits, so those targets must lie in the low pad. 32-bit
// targets lie in the landing area below the instruction slots.
uint32_t CaseBuilder::jump_target(unsigned size)
{
    return size == 2 ? next(LOW_PAD_END) : LANDING_LO + next(SLOT_BASE - LANDING_LO);
}

// The displacement counts from the end of the instruction, so a small negative one would land
// inside the jump or just before it. The byte form therefore leaves out -48 to -1. The 16-bit form
// may take any value, because EIP wraps within 64 KiB.
uint32_t CaseBuilder::relative_displacement(unsigned size)
{
    if (size == 1) // -128..-49 or 0..127
        return chance(2) ? next(128) : static_cast<uint32_t>(-128 + static_cast<int>(next(80)));
    if (size == 2)
        return next(0x10000);
    // Below the slots into the landing area, or above them into the pad after them.
    const uint32_t reach = 0xA0000 + next(0x60000);
    // `reach` runs from 0xA0000 to 0xFFFFF. The backward case is its two's complement, which the
    // 32-bit addition to EIP turns into a subtraction.
    return chance(2) ? reach : 0u - reach;
}

// Sets a starting register and marks it as something an operand relies on. The old mark is not
// checked here, so a caller that must not disturb an earlier choice asks `is_fixed` first. `begin`
// does not clear the marks, so they hold across all instructions of a case.
void CaseBuilder::fix_reg(unsigned r, uint32_t v)
{
    c.regs[r] = v;
    fixed_[r] = true;
}

// Records bytes to be placed in memory before the case runs. A fifth patch, or one longer than 8
// bytes, is dropped without notice, so a generator has to stay within four per case; the largest
// single user here, IRET, takes three.
void CaseBuilder::add_patch(uint32_t addr, const uint8_t* bytes, unsigned len)
{
    if (c.patch_count >= 4 || len > 8)
        return;
    MemPatch& p = c.patches[c.patch_count++];
    p.addr = addr;
    p.len = static_cast<uint8_t>(len);
    std::memcpy(p.bytes, bytes, len);
}

// Stores the low `len` bytes of `v` in little-endian order; `len` must not exceed 4, the size of
// the local buffer. With `len` 2, a value such as 0xABCD0008 leaves just 08 00, which lets callers
// pass a selector with random upper bits for either operand size.
void CaseBuilder::add_patch_u32(uint32_t addr, uint32_t v, unsigned len)
{
    uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    add_patch(addr, b, len);
}

// Claims the next instruction slot of the case and resets it to its defaults. `emit` appends to
// this slot, so `begin` must come before any byte is emitted, and the case must still have a free
// slot.
GenInsn& CaseBuilder::begin(const char* name)
{
    cur_ = &c.insns[c.count++];
    *cur_ = GenInsn{};
    cur_->name = name;
    return *cur_;
}

// Bytes beyond the capacity of the slot are discarded and `len` stops growing, so an overlong
// encoding is cut short and never written past the array.
void CaseBuilder::emit(uint8_t b)
{
    if (cur_->len < sizeof cur_->bytes)
        cur_->bytes[cur_->len++] = b;
}

// Emits the low byte first: 0x1234 with `bytes` 2 gives 34 12. Higher bytes of `v` are ignored, so
// negative displacements can be passed as wrapped 32-bit values.
void CaseBuilder::emit_le(uint32_t v, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; ++i)
        emit(static_cast<uint8_t>(v >> (8 * i)));
}

// Segments are numbered as in the instruction encoding: ES, CS, SS, DS, FS, GS. Just FS and GS
// have a base of their own here, so an offset meant to reach a linear address must have this value
// subtracted first.
uint32_t CaseBuilder::segment_base(unsigned s)
{
    return s == 4 ? SEG18_BASE : s == 5 ? SEG20_BASE : 0;
}

// Encodes a random addressing form and, for 32-bit forms, works backwards from a chosen data
// address to the register values that reach it. It emits the ModRM byte, any SIB byte and the
// displacement, so prefixes and opcode must already be out and immediates must come after. `a16`
// and `seg` must match the emitted prefixes; a `seg` of -1 selects the form's default segment. The
// linear address of the operand is returned.
uint32_t CaseBuilder::emit_modrm_mem(unsigned reg_field, bool a16, int seg, unsigned slack)
{
    (void)slack; // every address below leaves at least 0x1000 bytes of data behind it
    // Drawn from 0 to 2, because mod 3 would name a register instead of memory.
    const unsigned mod = next(3);
    const unsigned rm = next(8);
    emit(static_cast<uint8_t>((mod << 6) | (reg_field << 3) | rm));
    // 16-bit forms are not steered to a target. The registers keep the values they have, and the
    // address is simply computed from them.
    if (a16) {
        // Register numbers of the 16-bit forms by `rm`: 3 is BX, 5 BP, 6 SI, 7 DI, and -1 means no
        // index. Forms built on BP default to SS (2), the others to DS (3).
        static const int8_t base16[8] = {3, 3, 5, 5, 6, 7, 5, 3};
        static const int8_t index16[8] = {6, 7, 6, 7, -1, -1, -1, -1};
        static const uint8_t seg16[8] = {3, 3, 2, 2, 3, 3, 2, 3};
        uint32_t disp = 0;
        int base = base16[rm], index = index16[rm];
        unsigned dseg = seg16[rm];
        // Mod 0 with rm 6 is not [BP] but a bare 16-bit offset, and so it defaults to DS.
        if (mod == 0 && rm == 6) {
            base = -1;
            dseg = 3;
            disp = next(0x10000);
            emit_le(disp, 2);
        } else if (mod == 1) {
            // The byte is sign-extended to 16 bits for the address sum, while only its low byte is
            // emitted: 0xFE is added as 0xFFFE, that is, -2.
            disp = static_cast<uint16_t>(static_cast<int8_t>(next(256)));
            emit_le(disp, 1);
        } else if (mod == 2) {
            disp = next(0x10000);
            emit_le(disp, 2);
        }
        uint32_t ea = disp;
        if (base >= 0) {
            // Fixing the register at its present value changes nothing in the state but marks it,
            // so that a later choice that honours the mark does not move this address.
            fix_reg(static_cast<unsigned>(base), c.regs[base]);
            ea += c.regs[base];
        }
        if (index >= 0) {
            fix_reg(static_cast<unsigned>(index), c.regs[index]);
            ea += c.regs[index];
        }
        // The sum was taken over full 32-bit registers, so the mask removes their upper halves
        // along with any carry: 0x12340010 + 0xFFFE gives offset 0x000E.
        return segment_base(seg >= 0 ? static_cast<unsigned>(seg) : dseg) + (ea & 0xFFFF);
    }

    unsigned scale = 0, index = 4, sbase = 0;
    // An rm of 4 announces a SIB byte, which then supplies base, index and scale; that is how ESP
    // becomes usable as a base.
    if (rm == 4) {
        scale = next(4);
        index = next(8);
        sbase = next(8);
        emit(static_cast<uint8_t>((scale << 6) | (index << 3) | sbase));
    }
    // With mod 0, a base field of 5 means a 32-bit displacement and no base instead of EBP, both
    // in the ModRM byte and in the SIB byte.
    const bool no_base = (mod == 0 && rm == 5) || (mod == 0 && rm == 4 && sbase == 5);
    const unsigned base = rm == 4 ? sbase : rm;
    // Index 4 in a SIB byte means no index, so ESP is never scaled.
    const bool has_index = rm == 4 && index != 4;
    // The forms without a base carry four displacement bytes although their mod is 0.
    const unsigned disp_size = mod == 1 ? 1 : (mod == 2 || no_base) ? 4 : 0;
    // ESP and EBP default to SS just as a base; EBP used as an index leaves the default at DS.
    const unsigned dseg = (!no_base && (base == ESP_ || base == EBP_)) ? 2 : 3;
    const uint32_t target = data_address();
    // The offset that, added to the segment base, gives the target. Unsigned wrap-around is fine
    // here and in the steps below, since the processor adds addresses modulo 2^32 as well.
    const uint32_t off = target - segment_base(seg >= 0 ? static_cast<unsigned>(seg) : dseg);

    uint32_t disp = 0;
    if (disp_size == 1)
        disp = static_cast<uint32_t>(static_cast<int8_t>(next(256)));
    else if (disp_size == 4)
        disp = chance(4) ? 0 : next(0x10000) - 0x8000;
    uint32_t iv = 0;
    // A separate index register gets a small signed value of -0x400 to 0x3FF, which the base then
    // compensates for. If index and base are the same register, one value must serve both, and it
    // is solved for below.
    if (has_index && (no_base || index != base)) {
        iv = next(0x800) - 0x400;
        // With no base, the index alone has to carry the address. The shift drops low bits, so the
        // result can fall short of the target by up to 7 bytes: 0x1007 at scale 2 gives an index
        // of 0x401, which reaches 0x1004.
        if (no_base)
            iv = (off - disp) >> scale;
        fix_reg(index, iv);
    }
    if (!no_base) {
        // One register counts once as base and 1 << scale times as index. At scale 2 that is five
        // times: 0x1007 / 5 is 0x334, which reaches 0x1004. The remainder, at most 8 bytes, is
        // lost.
        if (has_index && index == base)
            fix_reg(base, (off - disp) / (1u + (1u << scale)));
        else
            fix_reg(base, off - disp - (iv << scale));
    } else if (!has_index) {
        // With neither base nor index, the displacement is the whole offset and replaces the
        // random one.
        disp = off;
    }
    // Emitted only now because the displacement-only form has just changed `disp`.
    if (disp_size)
        emit_le(disp, disp_size);

    // Computed again from the final registers instead of returning `target`, because the shift and
    // the division above may end a few bytes below it. Patches must go exactly where the
    // instruction will read.
    uint32_t ea = disp;
    if (!no_base)
        ea += c.regs[base];
    if (has_index)
        ea += c.regs[index] << scale;
    return segment_base(seg >= 0 ? static_cast<unsigned>(seg) : dseg) + ea;
}

namespace {

// --- the `int` class: one row per form ---
enum Mod : uint8_t { NO_MODRM, ANY, MEM, REG };
// Kinds of immediate. I_V follows the operand size (2 or 4 bytes), I_W is 2 bytes regardless,
// I_FAR is an offset followed by a selector, and I_MOFFS follows the address size.
enum Imm : uint8_t { I_NONE, I_B, I_V, I_W, I_FAR, I_ENTER, I_MOFFS, I_REL8, I_RELV };
// The prefixes a form may randomly receive. XLAT goes without 67, since BX alone would then be
// used and the data address placed in EBX would lose its upper half.
enum Allow : uint8_t { A66 = 1, A67 = 2, ASEG = 4, AREP = 8, AALL = 15 };
// State a form needs before it can run without a stray jump or an invalid selector. `encode_form`
// prepares it once the operand is encoded.
enum Special : uint8_t {
    SP_NONE,
    SP_RET,      // C2, C3: a return address at ESP
    SP_RETF,     // CA, CB: offset and selector 0x08 at ESP
    SP_IRET,     // CF: offset, selector 0x08 and sane flags at ESP
    SP_POPF,     // 9D: sane flags at ESP
    SP_SEGLOAD,  // 8E: a valid selector in the r/m operand
    SP_SREG,     // 8C: `reg` 0-5
    SP_POPSEG,   // 07, 17, 1F: a valid selector at ESP
    SP_LDS,      // C4, C5: offset and valid selector in memory
    SP_FAR_IMM,  // 9A, EA: target:0x08 in the instruction
    SP_FAR_IND,  // FF /3, /5: target:0x08 in memory
    SP_NEAR_IND, // FF /2, /4: target in the r/m operand
    SP_ENTER,    // C8: EBP in data memory
    SP_LEAVE,    // C9: EBP in data memory
    SP_XLAT,     // D7: EBX in data memory
    SP_AAM,      // D4: non-zero divisor
};

// One row of the table. An opcode whose ModRM reg field selects the operation has a row per
// allowed operation, so that each can have its own immediate and special setup.
struct Form {
    uint8_t op;
    Mod mod;
    int8_t reg; // fixed ModRM reg field, or -1 for random
    Imm imm;
    uint8_t allow;
    Special special;
    uint32_t undefined; // flags the instruction leaves undefined
};

// The ALU group rows (00-3D) and INC/DEC/PUSH/POP/MOV rows are generated; this table holds the
// rest.
const Form OTHER_FORMS[] = {
    {0x06, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x07, NO_MODRM, -1, I_NONE,  AALL,              SP_POPSEG,   0                },
    {0x0E, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x16, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x17, NO_MODRM, -1, I_NONE,  AALL,              SP_POPSEG,   0                },
    {0x1E, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x1F, NO_MODRM, -1, I_NONE,  AALL,              SP_POPSEG,   0                },
    {0x60, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x61, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x68, NO_MODRM, -1, I_V,     AALL,              SP_NONE,     0                },
    {0x69, ANY,      -1, I_V,     AALL,              SP_NONE,     SF | ZF | AF | PF},
    {0x6A, NO_MODRM, -1, I_B,     AALL,              SP_NONE,     0                },
    {0x6B, ANY,      -1, I_B,     AALL,              SP_NONE,     SF | ZF | AF | PF},
    {0x80, ANY,      -1, I_B,     AALL,              SP_NONE,     0                },
    {0x81, ANY,      -1, I_V,     AALL,              SP_NONE,     0                },
    {0x82, ANY,      -1, I_B,     AALL,              SP_NONE,     0                },
    {0x83, ANY,      -1, I_B,     AALL,              SP_NONE,     0                },
    {0x84, ANY,      -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x85, ANY,      -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x86, ANY,      -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x87, ANY,      -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x8C, ANY,      -1, I_NONE,  AALL,              SP_SREG,     0                },
    {0x8D, MEM,      -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x8E, ANY,      -1, I_NONE,  AALL,              SP_SEGLOAD,  0                },
    {0x8F, ANY,      0,  I_NONE,  AALL,              SP_NONE,     0                },
    {0x90, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x98, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x99, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x9A, NO_MODRM, -1, I_FAR,   AALL,              SP_FAR_IMM,  0                },
    {0x9B, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x9C, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x9D, NO_MODRM, -1, I_NONE,  AALL,              SP_POPF,     0                },
    {0x9E, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0x9F, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0xA0, NO_MODRM, -1, I_MOFFS, AALL,              SP_NONE,     0                },
    {0xA1, NO_MODRM, -1, I_MOFFS, AALL,              SP_NONE,     0                },
    {0xA2, NO_MODRM, -1, I_MOFFS, AALL,              SP_NONE,     0                },
    {0xA3, NO_MODRM, -1, I_MOFFS, AALL,              SP_NONE,     0                },
    {0xA8, NO_MODRM, -1, I_B,     AALL,              SP_NONE,     0                },
    {0xA9, NO_MODRM, -1, I_V,     AALL,              SP_NONE,     0                },
    {0xC2, NO_MODRM, -1, I_W,     AALL,              SP_RET,      0                },
    {0xC3, NO_MODRM, -1, I_NONE,  AALL,              SP_RET,      0                },
    {0xC4, MEM,      -1, I_NONE,  AALL,              SP_LDS,      0                },
    {0xC5, MEM,      -1, I_NONE,  AALL,              SP_LDS,      0                },
    {0xC6, ANY,      0,  I_B,     AALL,              SP_NONE,     0                },
    {0xC7, ANY,      0,  I_V,     AALL,              SP_NONE,     0                },
    {0xC8, NO_MODRM, -1, I_ENTER, A67 | ASEG | AREP, SP_ENTER,    0                },
    {0xC9, NO_MODRM, -1, I_NONE,  AALL,              SP_LEAVE,    0                },
    {0xCA, NO_MODRM, -1, I_W,     AALL,              SP_RETF,     0                },
    {0xCB, NO_MODRM, -1, I_NONE,  AALL,              SP_RETF,     0                },
    {0xCF, NO_MODRM, -1, I_NONE,  AALL,              SP_IRET,     0                },
    {0xD4, NO_MODRM, -1, I_B,     AALL,              SP_AAM,      CF | AF | OF     },
    {0xD5, NO_MODRM, -1, I_B,     AALL,              SP_NONE,     CF | AF | OF     },
    {0xD6, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0xD7, NO_MODRM, -1, I_NONE,  A66 | ASEG | AREP, SP_XLAT,     0                },
    {0xE0, NO_MODRM, -1, I_REL8,  AALL,              SP_NONE,     0                },
    {0xE1, NO_MODRM, -1, I_REL8,  AALL,              SP_NONE,     0                },
    {0xE2, NO_MODRM, -1, I_REL8,  AALL,              SP_NONE,     0                },
    {0xE3, NO_MODRM, -1, I_REL8,  AALL,              SP_NONE,     0                },
    {0xE8, NO_MODRM, -1, I_RELV,  AALL,              SP_NONE,     0                },
    {0xE9, NO_MODRM, -1, I_RELV,  AALL,              SP_NONE,     0                },
    {0xEA, NO_MODRM, -1, I_FAR,   AALL,              SP_FAR_IMM,  0                },
    {0xEB, NO_MODRM, -1, I_REL8,  AALL,              SP_NONE,     0                },
    {0xF5, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0xF6, ANY,      0,  I_B,     AALL,              SP_NONE,     0                },
    {0xF6, ANY,      2,  I_NONE,  AALL,              SP_NONE,     0                },
    {0xF6, ANY,      3,  I_NONE,  AALL,              SP_NONE,     0                },
    {0xF7, ANY,      0,  I_V,     AALL,              SP_NONE,     0                },
    {0xF7, ANY,      2,  I_NONE,  AALL,              SP_NONE,     0                },
    {0xF7, ANY,      3,  I_NONE,  AALL,              SP_NONE,     0                },
    {0xF8, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0xF9, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0xFA, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0xFB, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0xFC, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0xFD, NO_MODRM, -1, I_NONE,  AALL,              SP_NONE,     0                },
    {0xFE, ANY,      0,  I_NONE,  AALL,              SP_NONE,     0                },
    {0xFE, ANY,      1,  I_NONE,  AALL,              SP_NONE,     0                },
    {0xFF, ANY,      0,  I_NONE,  AALL,              SP_NONE,     0                },
    {0xFF, ANY,      1,  I_NONE,  AALL,              SP_NONE,     0                },
    {0xFF, ANY,      2,  I_NONE,  AALL,              SP_NEAR_IND, 0                },
    {0xFF, MEM,      3,  I_NONE,  AALL,              SP_FAR_IND,  0                },
    {0xFF, ANY,      4,  I_NONE,  AALL,              SP_NEAR_IND, 0                },
    {0xFF, MEM,      5,  I_NONE,  AALL,              SP_FAR_IND,  0                },
    {0xFF, ANY,      6,  I_NONE,  AALL,              SP_NONE,     0                },
};

// All forms of the class: the ALU group and the register rows, then OTHER_FORMS.
std::vector<Form> make_int_forms()
{
    std::vector<Form> f;
    // The eight ALU operations repeat one layout every eight opcodes: four ModRM forms, then AL
    // with a byte and eAX with a full immediate. Slots 6 and 7 are other instructions; the segment
    // pushes and pops among them come from the table.
    for (unsigned op = 0; op < 0x40; ++op) {
        const unsigned form = op & 7;
        if (form < 4)
            f.push_back({static_cast<uint8_t>(op), ANY, -1, I_NONE, AALL, SP_NONE, 0});
        else if (form == 4)
            f.push_back({static_cast<uint8_t>(op), NO_MODRM, -1, I_B, AALL, SP_NONE, 0});
        else if (form == 5)
            f.push_back({static_cast<uint8_t>(op), NO_MODRM, -1, I_V, AALL, SP_NONE, 0});
    }
    for (unsigned op = 0x40; op < 0x60; ++op)
        f.push_back({static_cast<uint8_t>(op), NO_MODRM, -1, I_NONE, AALL, SP_NONE, 0});
    for (unsigned op = 0x70; op < 0x80; ++op)
        f.push_back({static_cast<uint8_t>(op), NO_MODRM, -1, I_REL8, AALL, SP_NONE, 0});
    for (unsigned op = 0x88; op < 0x8C; ++op)
        f.push_back({static_cast<uint8_t>(op), ANY, -1, I_NONE, AALL, SP_NONE, 0});
    // Starts at 0x91 because 0x90 has its own row in the table.
    for (unsigned op = 0x91; op < 0x98; ++op)
        f.push_back({static_cast<uint8_t>(op), NO_MODRM, -1, I_NONE, AALL, SP_NONE, 0});
    for (unsigned op = 0xB0; op < 0xB8; ++op)
        f.push_back({static_cast<uint8_t>(op), NO_MODRM, -1, I_B, AALL, SP_NONE, 0});
    for (unsigned op = 0xB8; op < 0xC0; ++op)
        f.push_back({static_cast<uint8_t>(op), NO_MODRM, -1, I_V, AALL, SP_NONE, 0});
    for (const Form& o : OTHER_FORMS)
        f.push_back(o);
    return f;
}

// Whether the form stores through its r/m memory operand (a CS override would fault there).
bool writes_rm_memory(unsigned op, unsigned reg)
{
    // In this block the low three bits 0 and 1 mean that r/m is the destination, and operation 7
    // is CMP, which stores nothing. So 0x01 (ADD) gives true and 0x39 (CMP) false.
    if (op < 0x40)
        return (op & 7) < 2 && (op >> 3) != 7;
    switch (op) {
    case 0x80:
    case 0x81:
    case 0x82:
    // /7 is CMP, the one operation of this group that only reads its operand.
    case 0x83: return reg != 7;
    case 0x86:
    case 0x87:
    case 0x88:
    case 0x89:
    case 0x8C:
    case 0x8F:
    case 0xA2:
    case 0xA3:
    case 0xC6:
    case 0xC7: return true;
    case 0xF6:
    // NOT and NEG write back; the TEST form only reads.
    case 0xF7: return reg == 2 || reg == 3;
    case 0xFE:
    // INC and DEC store; the calls, jumps and PUSH of the FF group only read the operand.
    case 0xFF: return reg <= 1;
    default: return false;
    }
}

// Flags image a guest may load with POPF or IRET in these runs: no TF (it would trap), no VM
// (IRET would enter virtual-8086 mode), no RF, VIF or VIP (POPF here loads them, the hardware
// does not; Unicorn's IRET does not load them either).
uint32_t sane_flags(CaseBuilder& b)
{
    // The arithmetic flags plus IF, DF, IOPL, NT, AC and ID. NT may appear here, unlike in the
    // starting state, because IRET tests the current NT and not the one it pops.
    const uint32_t keep = 0x8D5 | 0x200 | 0x400 | 0x3000 | 0x4000 | 0x40000 | 0x200000;
    return (static_cast<uint32_t>(b.rng()) & keep) | 2;
}

// Picks a selector that loads without a fault. SS accepts neither the null selector nor 0x08, the
// code selector used for far transfers, so its list is shorter.
uint16_t data_selector(CaseBuilder& b, bool for_ss)
{
    static const uint16_t any[] = {0x00, 0x08, 0x10, 0x18, 0x20};
    static const uint16_t stack[] = {0x10, 0x18, 0x20};
    return for_ss ? stack[b.next(3)] : any[b.next(5)];
}

// Encodes one row as a full instruction. The steps follow the byte order of an instruction:
// prefixes, opcode, ModRM operand, immediate. The special setup in between emits nothing and only
// changes registers and memory patches. Segment and reg field are settled before the first byte
// goes out, since the choice of override depends on whether the form stores to memory.
void encode_form(CaseBuilder& b, const Form& f)
{
    GenInsn& g = b.begin("int");
    g.flags_compared &= ~f.undefined;
    const bool p66 = (f.allow & A66) && b.chance(4);
    const bool p67 = (f.allow & A67) && b.chance(6);
    int seg = (f.allow & ASEG) && b.chance(6) ? static_cast<int>(b.next(6)) : -1;
    const unsigned v = p66 ? 2 : 4;

    unsigned reg = f.reg >= 0 ? static_cast<unsigned>(f.reg) : b.next(8);
    // Values 6 and 7 name no segment register.
    if (f.special == SP_SREG)
        reg = b.next(6);
    if (f.special == SP_SEGLOAD) {
        // CS (1) is left out because MOV cannot load it; it raises an invalid-opcode fault.
        static const unsigned loadable[] = {0, 2, 3, 4, 5};
        reg = loadable[b.next(5)];
    }
    bool mem = f.mod == MEM || (f.mod == ANY && b.chance(2));
    if (seg == 1 && mem && writes_rm_memory(f.op, reg))
        seg = 3;
    // These stores have no ModRM byte, so `mem` is false for them and the check above does not
    // apply.
    if (seg == 1 && (f.op == 0xA2 || f.op == 0xA3))
        seg = 3;

    // Prefixes in random order.
    uint8_t pfx[4];
    // At most one prefix of each of the four kinds is added, which is what the four-byte array
    // allows for.
    unsigned np = 0;
    if (p66)
        pfx[np++] = 0x66;
    if (p67)
        pfx[np++] = 0x67;
    if (seg >= 0) {
        static const uint8_t seg_prefix[6] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65};
        pfx[np++] = seg_prefix[seg];
    }
    if ((f.allow & AREP) && b.chance(16))
        pfx[np++] = b.chance(2) ? 0xF2 : 0xF3;
    // A Fisher-Yates shuffle: each position from the last down swaps with a random one at or
    // before it, so any order of the prefixes can come up.
    for (unsigned i = np; i > 1; --i)
        std::swap(pfx[i - 1], pfx[b.next(i)]);
    for (unsigned i = 0; i < np; ++i)
        b.emit(pfx[i]);
    b.emit(f.op);

    uint32_t addr = 0; // linear address of the memory operand
    unsigned rm = 0;
    if (f.mod != NO_MODRM) {
        if (mem) {
            // The address size and segment passed here must be those of the prefixes just emitted,
            // or the registers would be solved for a different address.
            addr = b.emit_modrm_mem(reg, p67, seg, 8);
        } else {
            rm = b.next(8);
            b.emit(static_cast<uint8_t>(0xC0 | (reg << 3) | rm));
        }
    }

    // Read only after the operand is encoded: an operand based on ESP moves ESP, and the patches
    // below must lie where the final ESP points.
    const uint32_t esp = b.c.regs[ESP_];
    switch (f.special) {
    case SP_RET: b.add_patch_u32(esp, b.jump_target(v), v); break;
    case SP_RETF:
        b.add_patch_u32(esp, b.jump_target(v), v);
        // With 4-byte slots, the upper half of the selector slot holds random bits, which the
        // processor must ignore. With 2-byte slots only the selector itself is stored.
        b.add_patch_u32(esp + v, 0x08 | (b.next(0x10000) << 16), v);
        break;
    case SP_IRET:
        b.add_patch_u32(esp, b.jump_target(v), v);
        b.add_patch_u32(esp + v, 0x08 | (b.next(0x10000) << 16), v);
        // The flags are the third slot: at ESP + 8 for 32-bit operands, ESP + 4 for 16-bit ones.
        b.add_patch_u32(esp + 2 * v, sane_flags(b), v);
        break;
    case SP_POPF: b.add_patch_u32(esp, sane_flags(b), v); break;
    case SP_POPSEG:
        b.add_patch_u32(esp, data_selector(b, f.op == 0x17) | (b.next(0x10000) << 16), 4);
        break;
    case SP_SEGLOAD: {
        // Reg field 2 is SS, which needs the stricter list.
        const uint16_t sel = data_selector(b, reg == 2);
        if (mem)
            b.add_patch_u32(addr, sel, 2);
        else
            b.fix_reg(rm, (b.c.regs[rm] & 0xFFFF0000u) | sel);
        break;
    }
    case SP_LDS:
        // A far pointer in memory is the offset, 2 or 4 bytes by operand size, followed directly
        // by the 2-byte selector.
        b.add_patch_u32(addr, b.interesting(), v);
        b.add_patch_u32(addr + v, data_selector(b, false), 2);
        break;
    case SP_FAR_IND:
        b.add_patch_u32(addr, b.jump_target(v), v);
        b.add_patch_u32(addr + v, 0x08, 2);
        break;
    case SP_NEAR_IND:
        if (mem)
            b.add_patch_u32(addr, b.jump_target(v), v);
        else // with ESP the call pushes into the pad, which is restored afterwards
            b.fix_reg(rm, b.jump_target(v));
        break;
    // LEAVE copies EBP to ESP and pops from there, so a random EBP would make it read outside the
    // data.
    case SP_ENTER:
    case SP_LEAVE: b.fix_reg(EBP_, b.data_address()); break;
    // XLAT reads at EBX + AL; the at most 255 bytes added stay within the margin that
    // `data_address` keeps.
    case SP_XLAT: b.fix_reg(EBX_, b.data_address()); break;
    default: break;
    }

    switch (f.imm) {
    case I_NONE: break;
    case I_B:
        // AAM divides by its immediate, and a zero would raise a divide error, so its range is 1
        // to 255.
        b.emit(static_cast<uint8_t>(f.special == SP_AAM ? 1 + b.next(255) : b.interesting()));
        break;
    case I_V: b.emit_le(b.interesting(), v); break;
    case I_W: // RET imm16: Unicorn sign-extends the count, so keep it below 0x8000
        b.emit_le(b.interesting() & 0x7FFF, 2);
        break;
    case I_FAR:
        b.emit_le(b.jump_target(v), v);
        b.emit_le(0x08, 2);
        break;
    case I_ENTER: // nesting levels above 1 copy garbage in Unicorn; the unit tests cover them
        b.emit_le(b.next(0x10000), 2);
        // The processor takes the nesting level modulo 32, so the upper three bits are random
        // filler: 5 and 1 give 0xA1, which is still level 1.
        b.emit(static_cast<uint8_t>((b.next(8) << 5) | b.next(2)));
        break;
    case I_MOFFS:
        // The address-size prefix shrinks the offset to 2 bytes. The 4-byte offset has the segment
        // base subtracted, so that the linear address falls in data memory.
        if (p67)
            b.emit_le(b.next(0x10000), 2);
        else
            b.emit_le(b.data_address() - CaseBuilder::segment_base(seg >= 0 ? seg : 3), 4);
        break;
    case I_REL8: b.emit(static_cast<uint8_t>(b.relative_displacement(1))); break;
    case I_RELV: b.emit_le(b.relative_displacement(v), v); break;
    }
}

// The table is built on first use and kept. Rows are drawn evenly, so an opcode with several rows,
// such as FF, comes up more often than one with a single row.
void generate_int(CaseBuilder& b)
{
    static const std::vector<Form> forms = make_int_forms();
    encode_form(b, forms[b.next(static_cast<uint32_t>(forms.size()))]);
}

// Forms that read the flags a producer leaves pending.
const Form CONSUMER_FORMS[] = {
    {0x70, NO_MODRM, -1, I_REL8, ASEG, SP_NONE, 0}, // the condition code is added below
    {0x9C, NO_MODRM, -1, I_NONE, AALL, SP_NONE, 0},
    {0x9F, NO_MODRM, -1, I_NONE, AALL, SP_NONE, 0},
    {0xD6, NO_MODRM, -1, I_NONE, AALL, SP_NONE, 0},
    {0xF5, NO_MODRM, -1, I_NONE, AALL, SP_NONE, 0},
    {0xE0, NO_MODRM, -1, I_REL8, AALL, SP_NONE, 0},
    {0xE1, NO_MODRM, -1, I_REL8, AALL, SP_NONE, 0},
    {0x11, ANY,      -1, I_NONE, AALL, SP_NONE, 0},
    {0x1B, ANY,      -1, I_NONE, AALL, SP_NONE, 0},
    {0x14, NO_MODRM, -1, I_B,    AALL, SP_NONE, 0},
    {0x1D, NO_MODRM, -1, I_V,    AALL, SP_NONE, 0},
    {0x40, NO_MODRM, -1, I_NONE, AALL, SP_NONE, 0}, // INC/DEC: the register is added below
};

// Works on a copy of the row, since the opcode and the allowed prefixes may be changed before
// encoding.
void generate_consumer(CaseBuilder& b)
{
    Form f = CONSUMER_FORMS[b.next(sizeof CONSUMER_FORMS / sizeof CONSUMER_FORMS[0])];
    // Spreads the single row over all sixteen conditions, 0x70 to 0x7F.
    if (f.op == 0x70)
        f.op = static_cast<uint8_t>(0x70 + b.next(16));
    // Covers INC (0x40-0x47) and DEC (0x48-0x4F). Both keep CF while setting the other arithmetic
    // flags, so a pending carry has to survive them.
    if (f.op == 0x40)
        f.op = static_cast<uint8_t>(0x40 + b.next(16));
    if (f.op >= 0x70 && f.op < 0x80 && b.chance(4)) // prefixes take the general path
        f.allow = AALL;
    encode_form(b, f);
}

// Lookup table of the classes by name. `x87` and `blocks` have no generator, so a caller must
// check the pointer before calling it.
const std::vector<InsnClass> CLASSES = {
    {"int", generate_int},
    {"x87", nullptr,      true},
    {"blocks", nullptr, true},
    {"shift",     generate_shift_class          },
    {"muldiv",     generate_muldiv_class},
    {"string",     generate_string_class          },
    {"twobyte",     generate_twobyte_class},
};

} // namespace

void generate_flag_consumer(CaseBuilder& b) { generate_consumer(b); }

// Emits a register-only ALU instruction that sets flags, meant to be followed by one from
// `generate_flag_consumer`. It touches no memory, and it looks for a destination that no operand
// address depends on.
void generate_flag_producer(CaseBuilder& b)
{
    GenInsn& g = b.begin("flag producer");
    (void)g;
    const unsigned size = b.chance(3) ? 1 : b.chance(2) ? 2 : 4;
    // Destination: a register whose full form is neither fixed nor ESP.
    unsigned dst = 0;
    // The search is bounded, since many registers may already be fixed; if no try succeeds, the
    // last draw is used as it is.
    for (int tries = 0; tries < 64; ++tries) {
        dst = b.next(8);
        // Byte registers 4 to 7 are the high bytes of registers 0 to 3: 6 is DH, so EDX is the
        // register to check.
        const unsigned full = size == 1 ? (dst & 3) : dst;
        if (full != ESP_ && !b.is_fixed(full))
            break;
    }
    if (size == 2)
        b.emit(0x66);
    // The low opcode bit separates the byte form from the word and dword form.
    const unsigned w = size == 1 ? 0 : 1;
    switch (b.next(5)) {
    case 0:
    case 1: { // ALU reg, reg; the same register on both sides gives equal operands
        const unsigned op = b.next(8);
        // The operation sits in bits 3 to 5: 5 with `w` 1 gives 0x29, SUB r/m, reg.
        b.emit(static_cast<uint8_t>(op * 8 + w));
        b.emit(static_cast<uint8_t>(0xC0 | ((b.chance(3) ? dst : b.next(8)) << 3) | dst));
        break;
    }
    case 2: { // ALU reg, imm; sometimes the register's own value
        const unsigned op = b.next(8);
        const bool imm8 = size == 1 || b.chance(2);
        // 0x83 takes one byte and sign-extends it to the operand size, while 0x81 takes a
        // full-size immediate.
        b.emit(size == 1 ? 0x80 : imm8 ? 0x83 : 0x81);
        b.emit(static_cast<uint8_t>(0xC0 | (op << 3) | dst));
        uint32_t imm = b.interesting();
        // Aims at equal operands, as for a CMP that sets ZF. The value is the register's starting
        // one, with the high byte shifted down for AH to BH. Through 0x83 only its low byte is
        // emitted, so the operands then match just for values from -128 to 127.
        if (b.chance(4))
            imm = size == 1 ? (b.c.regs[dst & 3] >> (dst & 4 ? 8 : 0)) : b.c.regs[dst];
        b.emit_le(imm, imm8 ? 1 : size);
        break;
    }
    case 3: // INC, DEC
        b.emit(size == 1 ? 0xFE : 0xFF);
        // Reg field 0 is INC and 1 is DEC; both leave CF as the previous instruction set it.
        b.emit(static_cast<uint8_t>(0xC0 | (b.next(2) << 3) | dst));
        break;
    default: // NEG, TEST
        // NEG (/3) replaces the destination, while TEST sets flags and leaves both registers
        // unchanged.
        if (b.chance(2)) {
            b.emit(size == 1 ? 0xF6 : 0xF7);
            b.emit(static_cast<uint8_t>(0xC0 | (3 << 3) | dst));
        } else {
            b.emit(size == 1 ? 0x84 : 0x85);
            b.emit(static_cast<uint8_t>(0xC0 | (b.next(8) << 3) | dst));
        }
        break;
    }
}

const std::vector<InsnClass>& instruction_classes() { return CLASSES; }

// Exact match on the class name. The result points into the static table, so it stays valid and
// must not be freed; an unknown name gives `nullptr`.
const InsnClass* find_class(const std::string& name)
{
    for (const InsnClass& c : CLASSES)
        if (name == c.name)
            return &c;
    return nullptr;
}

} // namespace qvlock
