// The CpuHost of the Machine.
#include "machine/machine_host.h"

#include "machine/host_trap.h"
#include "machine/interrupts.h"
#include "machine/ports.h"

namespace game {

x86::PmVector MachineHost::pm_vector(uint8_t n) { return m_.pm_vectors[n]; }

void MachineHost::interrupt(x86::StepResult& out, x86::Cpu& cpu, uint8_t n)
{
    game::interrupt(out, m_, cpu, n);
}

void MachineHost::host_trap(x86::StepResult& out, x86::Cpu& cpu, uint16_t id)
{
    route_host_trap(out, m_, cpu, id);
}

// A wider IN sees the one 8-bit port zero-extended.
uint32_t MachineHost::port_in(uint16_t port, uint8_t) { return game::port_in(m_, port); }

void MachineHost::port_out(uint16_t port, uint8_t size, uint32_t value)
{
    game::port_out(m_, port, size, value);
}

} // namespace game
