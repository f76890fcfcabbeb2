// The x87 floating-point unit on double precision: executes the D8-DF instructions on the Cpu's
// fpu_* state (eight f64 slots, TOP, empty bits, control and status words) and guest memory.
// Only RC of the control word has an effect; there are no exceptions and no stack faults.
#pragma once

#include <cstdint>

#include "x86/cpu.h"
#include "x86/decode.h"
#include "x86/stop.h"

namespace x86 {

inline constexpr uint16_t FPU_CONTROL_INIT = 0x037F;
inline constexpr uint16_t FPU_C0 = 0x0100;
inline constexpr uint16_t FPU_C1 = 0x0200;
inline constexpr uint16_t FPU_C2 = 0x0400;
inline constexpr uint16_t FPU_C3 = 0x4000;
inline constexpr uint16_t FPU_CC_CLEAR = 0xB8FF; // status & this drops C0-C3
inline constexpr uint32_t FPU_ENV_SIZE = 28;
inline constexpr uint32_t FPU_SAVE_SIZE = 108;

// Executes one D8-DF instruction; EIP is already past it. Fills result with "continue" or
// Unimplemented with a fixed text, in which case no state has changed.
void exec_x87(StepResult& result, Cpu& cpu, const DecodedInsn& insn);

// --- stack access (physical slot of ST(i) is (TOP + i) & 7) ---
inline unsigned fpu_slot(const Cpu& cpu, unsigned i) { return unsigned(cpu.fpu_top + i) & 7; }
inline double fpu_st(const Cpu& cpu, unsigned i) { return cpu.fpu_regs[fpu_slot(cpu, i)]; }
inline void fpu_set_st(Cpu& cpu, unsigned i, double v)
{
    const unsigned s = fpu_slot(cpu, i);
    cpu.fpu_regs[s] = v;
    cpu.fpu_empty = uint8_t(cpu.fpu_empty & ~(1u << s));
}
// No overflow check: a push onto a full stack overwrites the slot.
inline void fpu_push(Cpu& cpu, double v)
{
    cpu.fpu_top = (cpu.fpu_top - 1) & 7;
    fpu_set_st(cpu, 0, v);
}
inline void fpu_pop(Cpu& cpu)
{
    cpu.fpu_empty = uint8_t(cpu.fpu_empty | (1u << fpu_slot(cpu, 0)));
    cpu.fpu_top = (cpu.fpu_top + 1) & 7;
}
// The status word as the guest sees it: TOP merged into bits 11-13.
inline uint16_t fpu_status_word(const Cpu& cpu)
{
    return uint16_t(((cpu.fpu_top & 7) << 11) | (cpu.fpu_status & 0xC7FF));
}

// --- environment and state save (x87_env.cpp) ---
// Two bits per physical slot: 3 empty, 1 zero, 0 any other value.
uint16_t fpu_tag_word(const Cpu& cpu);
// FNINIT: all slots 0.0 and empty, TOP 0, control 0x037F, status 0.
void fpu_reset(Cpu& cpu);
// The 28-byte protected-mode environment at a; the x87 state is unchanged.
void fnstenv(Cpu& cpu, uint32_t a);
void fldenv(Cpu& cpu, uint32_t a);
// The 108-byte state: environment, then ST(0)..ST(7) as 80-bit values; FNSAVE then resets.
void fnsave(Cpu& cpu, uint32_t a);
void frstor(Cpu& cpu, uint32_t a);
// The rounded (by RC) 64-bit integer store of FISTP m64int.
void fist_m64(Cpu& cpu, uint32_t a, double value);

} // namespace x86
