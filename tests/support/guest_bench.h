// A Machine and a Cpu without boot, for running small guest programs through the real executor
// and the Machine's CpuHost: boot's descriptors, interrupt stubs and return trap, flat segments,
// a stack, and the program's code range in the decode cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/machine_host.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace qvtest {

inline constexpr uint32_t BENCH_CODE_BASE = 0x401000; // link address 0x1000
inline constexpr uint32_t BENCH_STACK_TOP = 0x300000;
inline constexpr uint64_t BENCH_STEP_LIMIT = 1000000;

struct GuestBench {
    game::Machine machine;
    x86::Cpu cpu;
    game::MachineHost host{machine};

    // Descriptors 1-4, the stubs and the return trap; CS 08h, DS, ES, SS 10h, FS and GS 0; ESP
    // at BENCH_STACK_TOP, EFLAGS 202h. Diagnostics stay on as boot leaves them.
    GuestBench();

    // Copies the code to `base`, makes it the code range and points EIP at it.
    void load(const std::vector<uint8_t>& code, uint32_t base = BENCH_CODE_BASE);
    // Loads build/tests/guest/<name>.bin (assembled with `org` at `base`).
    void load_guest(const std::string& name, uint32_t base = BENCH_CODE_BASE);

    // Steps until a stop (HLT included). A program still running after `limit` steps ends
    // with Unimplemented("step limit"), so a broken guest cannot hang the test.
    x86::StepResult run(uint64_t limit = BENCH_STEP_LIMIT);
};

} // namespace qvtest
