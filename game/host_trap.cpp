// Routing of host trap ids. Ids below 100h are the interrupt stubs of boot; the ranges above
// belong to the guest-call, timer and hook machinery, each wired here as it lands.
#include "game/host_trap.h"

#include "game/interrupts.h"

namespace game {

void route_host_trap(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint16_t id)
{
    if (id < 0x100 && (id < 0x08 || id > 0x0F)) {
        interrupt(out, m, cpu, static_cast<uint8_t>(id));
        return;
    }
    // Targets still to be wired, one line each:
    //   08h-0Fh   bios_default_irq(m, cpu, id - 8), then continue    (machine time)
    //   100h      end of a call_guest: Stop                          (guest calls)
    //   110h-11Fh end of guest timer callback id - 110h: continue    (machine time)
    //   200h up   hook id - 200h, or the verifier                    (hooks)
    out.stop(x86::StopReason::InvalidOpcode, TRAP_WITHOUT_TARGET);
}

} // namespace game
