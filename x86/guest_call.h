// Running guest code from inside the host: `call_guest` runs one guest routine to its return
// through the return trap, `run_guest_until` runs the guest until EIP reaches one of a set of
// addresses. Both sit on the one shared `step`; neither advances emulated time.
#pragma once

#include <cstdint>
#include <span>

#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/stop.h"

namespace x86 {

// Return address of every guest call: host trap 0x100 followed by HLT.
inline constexpr uint32_t RETURN_TRAP_ADDR = 0xF0800;

// No legitimate guest call comes near this many steps; one that does is taken for a guest that
// polls hardware forever, which must not freeze the host.
inline constexpr uint64_t GUEST_RUN_STEP_CAP = 1'000'000'000;
inline constexpr char GUEST_RUN_CAP_TEXT[] = "guest call did not return";

// The Stop of host trap 0x100 carries this text (its address is the mark), so that a guest call
// tells its own return from a DOS exit or exec request raised inside the callee.
inline constexpr char RETURN_TRAP_TEXT[] = "return trap";

inline void stop_at_return_trap(StepResult& out)
{
    out.stop(StopReason::Stop, 0, RETURN_TRAP_TEXT);
}
inline bool is_return_trap_stop(const StepResult& r)
{
    return r.is(StopReason::Stop) && r.message == RETURN_TRAP_TEXT;
}

// Runs the routine at linear `entry` with args[0..3] in EAX, EDX, EBX, ECX (registers without an
// argument keep their values) and the rest pushed last first. On its return through the return
// trap: ECX, EDX, EBX, ESP, EBP, ESI, EDI and EIP restored, out = continue with value = EAX.
// Any other stop is passed out unchanged with the Cpu where it stopped.
void call_guest(StepResult& out, Cpu& cpu, CpuHost& host, uint32_t entry,
                std::span<const uint32_t> args, uint64_t max_steps = GUEST_RUN_STEP_CAP);

// Steps from the current EIP; after each instruction, continue as soon as CS base + EIP equals
// one of `stops` (nothing of that instruction executed). Every other step result ends the run
// and is returned unchanged.
void run_guest_until(StepResult& out, Cpu& cpu, CpuHost& host, std::span<const uint32_t> stops,
                     uint64_t max_steps = GUEST_RUN_STEP_CAP);

} // namespace x86
