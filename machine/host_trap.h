// What the host trap 0F FF with its 16-bit id leads to on the machine side: the interrupt
// services, the default IRQ handling, the end of a guest call or timer callback, and the hooks.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game {

// Performs the trap's target and fills out; an id with no target stops with InvalidOpcode 0xFFF.
void route_host_trap(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint16_t id);

} // namespace game
