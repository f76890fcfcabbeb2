// The two run loops: `run_until` runs the guest against the host's monotonic clock up to a
// deadline, `run_slice` runs an instruction budget standing for 50 ms of guest time. Both run
// batches on the one `step`; time, interrupts and sound reach them through RunHost.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/host_clock.h"
#include "x86/run_switches.h"
#include "x86/stop.h"

namespace x86 {

inline constexpr uint32_t UNTIL_BATCH = 4000;
inline constexpr uint32_t SLICE_BATCH = 2000;
inline constexpr double SLICE_SECONDS = 0.05;
inline constexpr std::chrono::nanoseconds HALT_SLEEP{500000};
// A host that was suspended, or stalled in a debugger, must not hand a single batch minutes of
// emulated time: that would render minutes of sound and a flood of timer ticks at once.
inline constexpr double MAX_BATCH_SECONDS = 0.25;

// The machine state a loop works on during one call: pointers into the machine, read directly
// between instructions (never through a virtual call).
struct RunState {
    CpuHost* cpu_host = nullptr;
    HostClock* host_clock = nullptr;
    double* clock = nullptr; // emulated seconds, advanced by every batch
    std::optional<Instant>* last_instant = nullptr;
    const uint64_t* frame_counter = nullptr;
    const bool* guides_open = nullptr;
    const bool* options_open = nullptr;
    double ips = 0.0; // guest instructions per emulated second
    RunSwitches switches;
};

// The machine side of the loops, asked once per call or once per batch.
class RunHost {
  public:
    virtual ~RunHost() = default;
    virtual RunState state() = 0;
    // First step of every batch end: the profile sample of the next instruction's EIP.
    virtual void sample_profile(uint32_t eip) = 0;
    // A `run_slice` batch ended on HLT: the guest sleeps to the next timer tick (or an earlier
    // due guest timer callback). Advances the clock and the PIT past the wait, so the tick is due,
    // and returns the wait in seconds.
    virtual double skip_halt() = 0;
    // The rest of a batch end, in order: interrupts for the batch's dt, then timer events, song
    // and sound for dt plus `idle`, the time a `run_slice` HLT skipped (already on the clock and
    // in the PIT phase, still owed to the callbacks and the sound).
    virtual void end_batch(double dt, double idle) = 0;
};

// "continue" when the deadline passed, the options page or the guide overlay is open, or (with
// stop_on_new_frame) the game published a frame since the call began; otherwise the guest's stop
// (never Halt).
StepResult run_until(Cpu& cpu, RunHost& host, Instant deadline, bool stop_on_new_frame);

// "continue" after the budget or when the guide overlay is open; otherwise the guest's stop (never
// Halt).
StepResult run_slice(Cpu& cpu, RunHost& host);

// A double as an unsigned 64-bit count: truncating, NaN and negatives give 0, too large the
// maximum.
uint64_t saturating_count(double x);

} // namespace x86
