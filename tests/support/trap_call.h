// Entering a hooked routine through its trap as the game's code does: hooks registered on a
// guest bench at their link addresses, then a CALL's worth of stack (arguments, return address)
// and EIP at the trap, stepping until the routine returns into the return trap.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "machine/hook_record.h"
#include "tests/support/guest_bench.h"
#include "x86/stop.h"

namespace qvtest {

// Registers `native` at `link` with boot's register_hook.
void hook_native(GuestBench& bench, uint32_t link, const char* name, uint8_t reg_args,
                 bool returns_eax, game::HookNative native);

// Pushes `stack_args` (the last first) and the return trap, points EIP at link + 0x400000 and
// steps with the registers as the caller left them. Returns the step result that ended the run:
// the return trap's Stop (see returned_to_trap) when the routine returned.
x86::StepResult enter_trap(GuestBench& bench, uint32_t link,
                           std::initializer_list<uint32_t> stack_args = {});

// True when the run ended in the return trap, that is the routine returned.
bool returned_to_trap(const x86::StepResult& r);

} // namespace qvtest
