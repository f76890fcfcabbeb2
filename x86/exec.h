// The executor: one guest instruction per call of `step`, and interrupt entry.
#pragma once

#include <cstdint>

#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/stop.h"

namespace x86 {

// Executes one instruction; out is "continue" or a stop.
void step(StepResult& out, Cpu& cpu, CpuHost& host);

// Enters a guest interrupt handler: pushes EFLAGS, CS and EIP as dwords, clears TF and IF, jumps.
void enter_interrupt(Cpu& cpu, uint16_t selector, uint32_t offset);

} // namespace x86
