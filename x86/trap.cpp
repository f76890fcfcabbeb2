// The host trap id ranges: interrupt services below 0x100 with the IRQ 0-7 default handlers at
// 0x08-0x0F, the call_guest return at 0x100, guest timer returns at 0x110-0x11F, hooks from 0x200.
#include "x86/trap.h"

namespace x86 {

TrapRoute route_trap(uint16_t id)
{
    if (id < 0x100) {
        if (id >= 0x08 && id <= 0x0F)
            return {TrapAction::DefaultIrq, uint16_t(id - 0x08)};
        return {TrapAction::Interrupt, id};
    }
    if (id == TRAP_GUEST_RETURN)
        return {TrapAction::GuestCallReturn, 0};
    if (id >= TRAP_TIMER_FIRST && id <= TRAP_TIMER_LAST)
        return {TrapAction::TimerReturn, uint16_t(id - TRAP_TIMER_FIRST)};
    if (id >= TRAP_HOOK_FIRST)
        return {TrapAction::Hook, uint16_t(id - TRAP_HOOK_FIRST)};
    return {TrapAction::Invalid, 0};
}

} // namespace x86
