// The decoder: prefixes, opcode, ModRM/SIB addressing and immediates of one guest instruction,
// classified by compile-time tables (ModRM presence and immediate form per opcode), and the
// effective-address rule shared by every memory operand.
#include "x86/decode.h"

#include <array>
#include <cstring>

#include "x86/cpu.h"

namespace x86 {
namespace {

// Immediate forms; "v" is 2 bytes with o16, else 4.
enum ImmKind : uint8_t {
    IMM_NONE = 0,
    IMM_B,     // 8 bits, zero-extended
    IMM_V,     // v bytes, zero-extended
    IMM_V_SX,  // v bytes, the 16-bit form sign-extended (relative targets)
    IMM_W,     // 16 bits
    IMM_FAR,   // v-byte offset, then 16-bit selector in imm2
    IMM_ENTER, // 16 bits, then 8 bits in imm2
    IMM_GRP3,  // F6/F7: 8 bits or v bytes, only for reg 0 and 1 (TEST)
    IMM_MOFFS, // 16-bit address with a16, else 32-bit
};

constexpr uint8_t HAS_MODRM = 0x80; // table bit; the low bits hold the ImmKind

// Indexed by `op` (0x000-0x0FF one-byte, 0x100-0x1FF two-byte).
constexpr std::array<uint8_t, 512> make_op_table()
{
    std::array<uint8_t, 512> t{};
    auto set = [&](unsigned lo, unsigned hi, uint8_t v) {
        for (unsigned i = lo; i <= hi; ++i)
            t[i] |= v;
    };
    for (unsigned row = 0; row < 0x40; row += 8) {
        set(row, row + 3, HAS_MODRM);
        t[row + 4] = IMM_B;
        t[row + 5] = IMM_V;
    }
    set(0x62, 0x63, HAS_MODRM);
    set(0x69, 0x69, HAS_MODRM);
    set(0x6B, 0x6B, HAS_MODRM);
    set(0x80, 0x8F, HAS_MODRM);
    set(0xC0, 0xC1, HAS_MODRM);
    set(0xC4, 0xC7, HAS_MODRM);
    set(0xD0, 0xD3, HAS_MODRM);
    set(0xD8, 0xDF, HAS_MODRM);
    set(0xF6, 0xF7, HAS_MODRM);
    set(0xFE, 0xFF, HAS_MODRM);

    for (unsigned op : {0x68u, 0x69u, 0x81u, 0xA9u, 0xC7u})
        t[op] |= IMM_V;
    set(0xB8, 0xBF, IMM_V);
    t[0xE8] |= IMM_V_SX;
    t[0xE9] |= IMM_V_SX;
    for (unsigned op : {0x6Au, 0x6Bu, 0x80u, 0x82u, 0x83u, 0xA8u, 0xC0u, 0xC1u, 0xC6u, 0xCDu, 0xD4u,
                        0xD5u, 0xEBu})
        t[op] |= IMM_B;
    set(0xB0, 0xB7, IMM_B);
    set(0xE0, 0xE7, IMM_B);
    set(0x70, 0x7F, IMM_B);
    t[0xC2] |= IMM_W;
    t[0xCA] |= IMM_W;
    t[0x9A] |= IMM_FAR;
    t[0xEA] |= IMM_FAR;
    t[0xC8] |= IMM_ENTER;
    t[0xF6] |= IMM_GRP3;
    t[0xF7] |= IMM_GRP3;
    set(0xA0, 0xA3, IMM_MOFFS);

    set(0x100, 0x1FF, HAS_MODRM);
    for (unsigned xx :
         {0x06u, 0x08u, 0x09u, 0x0Bu, 0x31u, 0xA0u, 0xA1u, 0xA2u, 0xA8u, 0xA9u, 0xFFu})
        t[0x100 + xx] = 0;
    for (unsigned xx = 0x80; xx <= 0x8F; ++xx)
        t[0x100 + xx] = IMM_V_SX;
    for (unsigned xx = 0xC8; xx <= 0xCF; ++xx)
        t[0x100 + xx] = 0;
    t[0x1A4] |= IMM_B;
    t[0x1AC] |= IMM_B;
    t[0x1BA] |= IMM_B;
    t[0x1FF] = IMM_W;
    return t;
}
constexpr std::array<uint8_t, 512> OP_TABLE = make_op_table();

// Prefix bytes: 0 = not a prefix; 1-6 = segment override 0-5 plus one; then the others.
constexpr uint8_t PFX_NONE = 0;
constexpr uint8_t PFX_SEG_FIRST = 1;
constexpr uint8_t PFX_O16 = 7;
constexpr uint8_t PFX_A16 = 8;
constexpr uint8_t PFX_LOCK = 9;
constexpr uint8_t PFX_REPNE = 10;
constexpr uint8_t PFX_REP = 11;

constexpr std::array<uint8_t, 256> make_prefix_table()
{
    std::array<uint8_t, 256> t{};
    t[0x26] = PFX_SEG_FIRST + ES;
    t[0x2E] = PFX_SEG_FIRST + CS;
    t[0x36] = PFX_SEG_FIRST + SS;
    t[0x3E] = PFX_SEG_FIRST + DS;
    t[0x64] = PFX_SEG_FIRST + FS;
    t[0x65] = PFX_SEG_FIRST + GS;
    t[0x66] = PFX_O16;
    t[0x67] = PFX_A16;
    t[0xF0] = PFX_LOCK;
    t[0xF2] = PFX_REPNE;
    t[0xF3] = PFX_REP;
    return t;
}
constexpr std::array<uint8_t, 256> PREFIX_TABLE = make_prefix_table();

// 16-bit address forms by rm (rm 6 with mod 0 is the bare displacement, handled apart).
constexpr uint8_t BASE16[8] = {EBX, EBX, EBP, EBP, ESI, EDI, EBP, EBX};
constexpr uint8_t INDEX16[8] = {ESI, EDI, ESI, EDI, NO_REG, NO_REG, NO_REG, NO_REG};
constexpr uint8_t SEG16[8] = {DS, DS, SS, SS, DS, DS, SS, DS};

// Guest memory readers at the masked index of the first byte; the slack bytes absorb the spill.
inline uint8_t fetch8(const uint8_t* mem, uint32_t a) { return mem[a & GUEST_ADDR_MASK]; }
inline uint16_t fetch16(const uint8_t* mem, uint32_t a)
{
    uint16_t v;
    std::memcpy(&v, mem + (a & GUEST_ADDR_MASK), 2);
    return v;
}
inline uint32_t fetch32(const uint8_t* mem, uint32_t a)
{
    uint32_t v;
    std::memcpy(&v, mem + (a & GUEST_ADDR_MASK), 4);
    return v;
}
// A field of the operand or address size: a word when `word`, else a dword; p moves past it.
inline uint32_t fetch_sized(const uint8_t* mem, uint32_t& p, bool word)
{
    const uint32_t v = word ? fetch16(mem, p) : fetch32(mem, p);
    p += word ? 2 : 4;
    return v;
}

} // namespace

void decode(DecodedInsn& out, const uint8_t* mem, uint32_t linear)
{
    DecodedInsn d{};
    uint32_t p = linear;
    uint8_t flags = 0;
    int override_seg = -1;

    uint8_t b = fetch8(mem, p++);
    if (PREFIX_TABLE[b] != PFX_NONE) [[unlikely]] {
        int count = 0;
        do {
            uint8_t kind = PREFIX_TABLE[b];
            switch (kind) {
            case PFX_O16: flags |= DF_O16; break;
            case PFX_A16: flags |= DF_A16; break;
            case PFX_LOCK: break;
            case PFX_REPNE:
                flags = static_cast<uint8_t>((flags & ~(DF_REP | DF_REPNE)) | DF_REPNE);
                break;
            case PFX_REP:
                flags = static_cast<uint8_t>((flags & ~(DF_REP | DF_REPNE)) | DF_REP);
                break;
            default: override_seg = kind - PFX_SEG_FIRST; break;
            }
            if (++count == MAX_PREFIXES) {
                // Nothing but prefixes: a no-operation that consumes them.
                d.op = 0x90;
                d.reg = 0x90 & 7;
                d.len = MAX_PREFIXES;
                if (override_seg >= 0) {
                    d.seg = static_cast<uint8_t>(override_seg);
                    flags |= DF_SEGOVR;
                }
                d.flags = flags | DF_VALID;
                out = d;
                return;
            }
            b = fetch8(mem, p++);
        } while (PREFIX_TABLE[b] != PFX_NONE);
    }

    unsigned op = b;
    if (b == 0x0F)
        op = 0x100u + fetch8(mem, p++);
    d.op = static_cast<uint16_t>(op);
    const uint8_t info = OP_TABLE[op];

    if (info & HAS_MODRM) {
        const uint8_t modrm = fetch8(mem, p++);
        const unsigned mod = modrm >> 6;
        const unsigned rm = modrm & 7;
        d.reg = (modrm >> 3) & 7;
        if (mod == 3) {
            d.rm = static_cast<uint8_t>(rm);
        } else {
            flags |= DF_MEM;
            if (flags & DF_A16) {
                if (mod == 0 && rm == 6) {
                    d.seg = DS;
                    d.disp = fetch16(mem, p);
                    p += 2;
                } else {
                    d.base = BASE16[rm];
                    d.index = INDEX16[rm];
                    d.seg = SEG16[rm];
                    if (mod == 1) {
                        d.disp = static_cast<uint16_t>(static_cast<int8_t>(fetch8(mem, p++)));
                    } else if (mod == 2) {
                        d.disp = fetch16(mem, p);
                        p += 2;
                    }
                }
            } else {
                if (rm == 4) {
                    const uint8_t sib = fetch8(mem, p++);
                    const unsigned index = (sib >> 3) & 7;
                    const unsigned sbase = sib & 7;
                    d.scale = sib >> 6;
                    d.index = index == 4 ? NO_REG : static_cast<uint8_t>(index);
                    if (sbase == 5 && mod == 0) {
                        d.seg = DS;
                        d.disp = static_cast<int32_t>(fetch32(mem, p));
                        p += 4;
                    } else {
                        d.base = static_cast<uint8_t>(sbase);
                        d.seg = (sbase == ESP || sbase == EBP) ? SS : DS;
                    }
                } else if (rm == 5 && mod == 0) {
                    d.seg = DS;
                    d.disp = static_cast<int32_t>(fetch32(mem, p));
                    p += 4;
                } else {
                    d.base = static_cast<uint8_t>(rm);
                    d.seg = rm == EBP ? SS : DS;
                }
                if (mod == 1) {
                    d.disp = static_cast<int8_t>(fetch8(mem, p++));
                } else if (mod == 2) {
                    d.disp = static_cast<int32_t>(fetch32(mem, p));
                    p += 4;
                }
            }
        }
    } else if (op < 0x100) {
        d.reg = op & 7;
    }

    if (override_seg >= 0) {
        d.seg = static_cast<uint8_t>(override_seg);
        flags |= DF_SEGOVR;
    }

    const bool o16 = flags & DF_O16;
    switch (info & ~HAS_MODRM) {
    case IMM_NONE: break;
    case IMM_B: d.imm = fetch8(mem, p++); break;
    case IMM_V: d.imm = fetch_sized(mem, p, o16); break;
    case IMM_V_SX:
        d.imm = fetch_sized(mem, p, o16);
        if (o16)
            d.imm = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(d.imm)));
        break;
    case IMM_W:
        d.imm = fetch16(mem, p);
        p += 2;
        break;
    case IMM_FAR:
        d.imm = fetch_sized(mem, p, o16);
        d.imm2 = fetch16(mem, p);
        p += 2;
        break;
    case IMM_ENTER:
        d.imm = fetch16(mem, p);
        d.imm2 = fetch8(mem, p + 2);
        p += 3;
        break;
    case IMM_GRP3:
        if (d.reg <= 1) {
            if (op == 0xF6)
                d.imm = fetch8(mem, p++);
            else
                d.imm = fetch_sized(mem, p, o16);
        }
        break;
    case IMM_MOFFS: d.imm = fetch_sized(mem, p, flags & DF_A16); break;
    }

    // Kept whole even past MAX_INSN_LEN: the executor refuses such an instruction (see decode.h).
    d.len = static_cast<uint8_t>(p - linear);
    d.flags = flags | DF_VALID;
    out = d;
}

uint32_t operand_address(const Cpu& cpu, const DecodedInsn& insn)
{
    uint32_t ea = static_cast<uint32_t>(insn.disp);
    if (insn.base != NO_REG)
        ea += cpu.regs[insn.base];
    if (insn.index != NO_REG)
        ea += cpu.regs[insn.index] << insn.scale;
    if (insn.flags & DF_A16)
        ea &= 0xFFFF;
    return cpu.segs[insn.seg].base + ea;
}

} // namespace x86
