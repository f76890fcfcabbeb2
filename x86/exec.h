// The executor: one guest instruction per call of `step`, and interrupt entry.
#pragma once

#include <cstdint>

#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/stop.h"

namespace x86 {

// Executes one instruction; out is "continue" or a stop.
void step(StepResult& out, Cpu& cpu, CpuHost& host);

// What else ends a batch early: a host flag that became set or a host counter that moved. Only
// the host changes them, so they are tested after each instruction that may have reached it.
struct BatchWatch {
    const bool* flag = nullptr;
    const uint64_t* counter = nullptr;
    uint64_t start = 0;

    bool hit() const { return *flag || *counter != start; }
};

// Executes up to `max` instructions, ending early at the first stop (left in out) or when
// `watch` is hit; returns the number executed. Runs cached blocks of pre-decoded operations where
// it can and `step`'s own body, inlined into the loop, everywhere else; both give the same state
// after every instruction. The run loops' batches use it.
uint64_t run_steps(StepResult& out, Cpu& cpu, CpuHost& host, uint64_t max,
                   const BatchWatch* watch = nullptr);

// Enters a guest interrupt handler: pushes EFLAGS, CS and EIP as dwords, clears TF and IF, jumps.
void enter_interrupt(Cpu& cpu, uint16_t selector, uint32_t offset);

} // namespace x86
