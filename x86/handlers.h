// The handler numbers the executor stores in each cached DecodedInsn (exec.cpp chooses them), and
// the fetch of a cached entry with its handler. Internal to the interpreter: the block cache builds
// its operations from the same choice.
#pragma once

#include <cstdint>

#include "x86/cpu.h"
#include "x86/decode.h"

namespace x86 {

// Handler numbers stored in DecodedInsn::handler. Ranges of 8 are indexed by the ALU operation,
// the range of 16 by the condition code.
enum Handler : uint16_t {
    H_GENERAL = 0, // the general one-byte path
    H_TOO_LONG,
    H_X87,
    H_TWO_BYTE,
    H_STRING,
    H_STRING_A16,
    H_SHIFT,
    H_MULDIV,
    H_NOP,
    H_MOV_RR32,
    H_MOV_RM32, // reg <- [mem]
    H_MOV_MR32, // [mem] <- reg
    H_MOV_RI32,
    H_MOV_MI32,
    H_MOV_RM8,
    H_MOV_MR8,
    H_MOV_MI8,
    H_LEA32,
    H_TEST_RR32,
    H_TEST_RI32,
    H_TEST_MI8,
    H_INC32,
    H_DEC32,
    H_PUSH_R32,
    H_POP_R32,
    H_PUSH_I32,
    H_JMP_REL,
    H_CALL_REL,
    H_RET,
    H_CALL_IND32,
    H_JMP_IND32,
    H_TEST_RI8,
    H_IMUL_RRI32,      // ra = rb * ximm
    H_IMUL_RMI32,      // ra = [mem] * ximm
    H_ALU_RR32 = 0x40, // dst ra, src rb
    H_ALU_RM32 = 0x48, // ra <- ra OP [mem]
    H_ALU_MR32 = 0x50, // [mem] <- [mem] OP rb
    H_ALU_RI32 = 0x58, // ra <- ra OP ximm
    H_ALU_MI32 = 0x60, // [mem] <- [mem] OP ximm
    H_ALU_RR8 = 0x68,
    H_ALU_RI8 = 0x70,
    H_ALU_MI8 = 0x78,
    H_ALU_RM8 = 0x80,
    H_ALU_MR8 = 0x88,
    H_JCC8 = 0x90,     // + cc
    H_JCC32 = 0xA0,    // + cc: 0F 80-8F
    H_SHL_RI32 = 0xB0, // ra <<= ximm (1-31); C1 and D1 register forms
    H_SHR_RI32,
    H_SAR_RI32,
    H_MOVZX8_R, // ra <- zero-extended byte register rb
    H_MOVZX8_M,
    H_MOVZX16_R,
    H_MOVZX16_M,
    H_MOVSX8_R,
    H_MOVSX8_M,
    H_MOVSX16_R,
    H_MOVSX16_M,
};

// Decodes the instruction at `linear` into `e` and chooses its handler.
void fill_entry(DecodedInsn& e, const Cpu& cpu, uint32_t linear);

} // namespace x86
