// The decoded form of one guest instruction, the decoder, and the effective-address rule.
// The executor dispatches on a DecodedInsn and never looks at instruction bytes itself.
#pragma once

#include <cstdint>

namespace x86 {

struct Cpu;

// flags bits
inline constexpr uint8_t DF_O16 = 0x01;
inline constexpr uint8_t DF_A16 = 0x02;
inline constexpr uint8_t DF_MEM = 0x04;
inline constexpr uint8_t DF_REP = 0x08;   // F3 (REP/REPE)
inline constexpr uint8_t DF_REPNE = 0x10; // F2
inline constexpr uint8_t DF_SEGOVR = 0x20;
inline constexpr uint8_t DF_VALID = 0x80;

inline constexpr uint8_t NO_REG = 8;
inline constexpr int MAX_PREFIXES = 15;

// The write barrier invalidates cached instructions up to 15 bytes behind a written byte, so a
// cached instruction longer than this could outlive a write into its tail. decode keeps such an
// instruction whole (valid, with its true `len`, at most 25 bytes); `len` > MAX_INSN_LEN marks it
// and the executor stops on it with Unimplemented "instruction longer than 15 bytes".
inline constexpr uint8_t MAX_INSN_LEN = 15;

struct DecodedInsn {
    uint16_t op = 0;   // 0x00-0xFF, or 0x100 + xx for 0F xx
    uint8_t len = 0;   // prefixes included
    uint8_t flags = 0; // DF_*
    uint8_t seg = 3;   // segment index of the memory operand (default DS)
    uint8_t reg = 0;   // ModRM reg, or low 3 bits of a one-byte opcode without ModRM
    uint8_t rm = 0;    // ModRM rm when mod = 3
    uint8_t base = NO_REG;
    uint8_t index = NO_REG;
    uint8_t scale = 0;
    int32_t disp = 0;
    uint32_t imm = 0;
    uint32_t imm2 = 0;

    // Not part of the decoded form: decode leaves these 0 and the executor fills them when it
    // fetches the instruction (exec.cpp), so a cached entry also carries its chosen handler.
    uint16_t handler = 0; // 0 = the general one-byte path
    uint8_t ra = 0;       // register operands in (destination, source) order for the handler
    uint8_t rb = 0;
    uint32_t ximm = 0; // immediate prepared for the handler (sign-extended where the form needs it)
};

// Decodes the instruction at linear address `linear` of guest memory `mem` (GUEST_MEM_SIZE bytes).
// Never fails: every byte sequence decodes to something; bytes are read at (linear + k) masked.
void decode(DecodedInsn& out, const uint8_t* mem, uint32_t linear);

// Linear address of the memory operand of `insn` (flags DF_MEM): segment base + ea, with ea =
// disp + base + (index << scale) in u32, cut to 16 bits under a16.
uint32_t operand_address(const Cpu& cpu, const DecodedInsn& insn);

} // namespace x86
