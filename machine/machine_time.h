// Machine time: what each batch's emulated time does to the PC (VGA retrace, PIT ticks, IRQ 0
// and IRQ 1 through the PIC state), the BIOS default handling of IRQ 0-7 with the scan code to
// BIOS key table, and the run loops bound to a Vm.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/machine.h"
#include "machine/ports.h"
#include "machine/vm.h"
#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/host_clock.h"
#include "x86/run_loop.h"
#include "x86/stop.h"

namespace game {

inline constexpr double PIT_PHASE_CAP = 8.0; // pending ticks kept while IRQ 0 cannot be delivered
inline constexpr double RETRACE_HZ = 70.0;
inline constexpr double RETRACE_FRACTION = 0.1; // the flag is set for this part of each period
inline constexpr uint8_t IRQ0_VECTOR = 8;
inline constexpr uint8_t IRQ1_VECTOR = 9;

// PIT channel 0 ticks per emulated second at the programmed reload value.
double pit_tick_hz(const Machine& m);

// The per-batch interrupt step, after the clock has advanced by dt: retrace flag, PIT phase, at
// most one IRQ 0 and one IRQ 1.
void tick_interrupts(Machine& m, x86::Cpu& cpu, double dt);

// Guest code reached the default stub of vector 8 + irq (trap 8 + irq): the BIOS handling of
// IRQ irq; the stub's IRET returns to the guest.
void bios_default_irq(Machine& m, x86::Cpu& cpu, uint8_t irq);

// The BIOS keyboard-buffer entry (scan code << 8 | ASCII) of a scan code; none for a release code
// or the E0 prefix.
std::optional<uint16_t> bios_key_of_scan(uint8_t scan);

// The run loops' view of a Vm: the state they read, the profile sample, the HLT skip of
// `run_slice` and the per-batch steps (interrupts, timer events, song, sound).
class VmRunHost final : public x86::RunHost {
  public:
    VmRunHost(Vm& vm, x86::CpuHost& cpu_host, x86::HostClock& clock)
        : vm_(vm), cpu_host_(cpu_host), clock_(clock)
    {
    }
    x86::RunState state() override;
    void sample_profile(uint32_t eip) override;
    double skip_halt() override;
    void end_batch(double dt, double idle) override;

  private:
    Vm& vm_;
    x86::CpuHost& cpu_host_;
    x86::HostClock& clock_;
};

// The run loops over a Vm: with the Machine's own CpuHost and the host's steady clock, or with
// the ones given (tests drive time through them).
x86::StepResult run_until(Vm& vm, x86::Instant deadline, bool stop_on_new_frame);
x86::StepResult run_slice(Vm& vm);
x86::StepResult run_until(Vm& vm, x86::CpuHost& cpu_host, x86::HostClock& clock,
                          x86::Instant deadline, bool stop_on_new_frame);
x86::StepResult run_slice(Vm& vm, x86::CpuHost& cpu_host);

} // namespace game
