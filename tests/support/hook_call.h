// Calls a native through its hook trap on the guest bench, as game code would: the row of the
// registration table registered (once) at its link address, the register arguments loaded, the
// stack arguments above a return address that points at a HLT, and the guest run from the trap.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "tests/support/guest_bench.h"
#include "x86/stop.h"

namespace qvtest {

inline constexpr uint32_t HOOK_RETURN_HALT = 0x402F00; // holds a HLT

struct HookRegs {
    uint32_t eax = 0;
    uint32_t edx = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
};

struct HookOutcome {
    x86::StepResult stop;         // Halt at HOOK_RETURN_HALT when the native returned
    bool returned = false;        // halted at the return address with the row's stack words popped
    uint32_t esp_entry = 0;       // ESP at the trap
    std::vector<uint32_t> stores; // with `trace`: the bytes the native stored, in order
};

// With `trace` the write journal records the native's stores (see store_trace.h).
// Fails the current test (ADD_FAILURE) when `name` has no row or its row has no native.
HookOutcome call_hook(GuestBench& bench, std::string_view name, HookRegs regs,
                      std::initializer_list<uint32_t> stack = {}, bool trace = false);

// Registers every row of `name` at its link (the five sites of one native, a row placed inside a
// routine), for tests that enter it at its site themselves. Fails the current test when no row
// of that name has a native.
void register_rows(GuestBench& bench, std::string_view name);

} // namespace qvtest
