// The executor: one guest instruction per call of `step`, and interrupt entry.
#pragma once

#include <cstdint>

#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/stop.h"

namespace x86 {

// Executes one instruction; out is "continue" or a stop.
void step(StepResult& out, Cpu& cpu, CpuHost& host);

// Executes up to `max` instructions with `step`'s own body inlined into the loop, ending early
// at the first stop (left in out); returns the number executed. The run loops' batches use it.
uint64_t run_steps(StepResult& out, Cpu& cpu, CpuHost& host, uint64_t max);

// Enters a guest interrupt handler: pushes EFLAGS, CS and EIP as dwords, clears TF and IF, jumps.
void enter_interrupt(Cpu& cpu, uint16_t selector, uint32_t offset);

} // namespace x86
