// Guest calls and runs from natives go through the Machine's own CpuHost, so traps, interrupts
// and ports inside them are served as in every run.
#include "native/guest.h"

#include "machine/machine_host.h"
#include "machine/memory_map.h"
#include "x86/guest_call.h"

namespace game {

static_assert(RETURN_TRAP == x86::RETURN_TRAP_ADDR);

void call_guest(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint32_t entry,
                std::span<const uint32_t> args)
{
    MachineHost host(m);
    x86::call_guest(out, cpu, host, entry, args);
}

void run_guest_until(x86::StepResult& out, Machine& m, x86::Cpu& cpu,
                     std::span<const uint32_t> stops)
{
    MachineHost host(m);
    x86::run_guest_until(out, cpu, host, stops);
}

} // namespace game
