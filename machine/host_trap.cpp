// Routing of host trap ids on the machine side. Ids below 100h are boot's interrupt stubs; the
// ranges above belong to the guest-call, timer and hook machinery, each wired here as it lands.
#include "machine/host_trap.h"

#include "machine/hooks.h"
#include "machine/interrupts.h"
#include "machine/machine_time.h"
#include "machine/timer_events.h"
#include "x86/guest_call.h"
#include "x86/trap.h"

namespace game {

void route_host_trap(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint16_t id)
{
    const x86::TrapRoute route = x86::route_trap(id);
    switch (route.action) {
    case x86::TrapAction::Interrupt:
        interrupt(out, m, cpu, static_cast<uint8_t>(route.index));
        return;
    case x86::TrapAction::DefaultIrq:
        bios_default_irq(m, cpu, static_cast<uint8_t>(route.index));
        return;
    case x86::TrapAction::TimerReturn: end_timer_callback(m, route.index); return;
    case x86::TrapAction::GuestCallReturn: x86::stop_at_return_trap(out); return;
    case x86::TrapAction::Hook: dispatch_hook(out, m, cpu, route.index); return;
    case x86::TrapAction::Invalid: break;
    }
    out.stop(x86::StopReason::InvalidOpcode, x86::TRAP_INVALID_OPCODE);
}

} // namespace game
