// The general path of the one-byte opcode map, split by family: arithmetic and data movement
// (onebyte.cpp) and stack, control transfer, interrupts and ports (control.cpp). `step` reaches it
// for every one-byte form without a fast handler. Internal to the interpreter.
#pragma once

#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/decode.h"
#include "x86/stop.h"

namespace x86 {

// Every one-byte opcode except the strings, shifts, multiply/divide and x87, which `step` routes
// to their own units. EIP already points past the instruction; out arrives as "continue".
void exec_one_byte(StepResult& out, Cpu& cpu, CpuHost& host, const DecodedInsn& insn);

// The stack, jump, call, return, interrupt and port forms of the one-byte map.
void exec_control(StepResult& out, Cpu& cpu, CpuHost& host, const DecodedInsn& insn);

// INT n (`int_rule` true: vectors 10h, 21h, 31h and 33h always reach the host) or INT3/INTO
// (`int_rule` false: only a vector still at boot's default reaches the host).
void software_interrupt(StepResult& out, Cpu& cpu, CpuHost& host, uint8_t n, bool int_rule);

} // namespace x86
