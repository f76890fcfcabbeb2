// MachineHost: the Machine as the interpreter sees it: protected-mode vectors, the interrupt
// services, the host trap and the port space, each forwarded to the machine's own functions.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu_host.h"

namespace game {

class MachineHost final : public x86::CpuHost {
  public:
    explicit MachineHost(Machine& m) : m_(m) {}

    x86::PmVector pm_vector(uint8_t n) override;
    void interrupt(x86::StepResult& out, x86::Cpu& cpu, uint8_t n) override;
    void host_trap(x86::StepResult& out, x86::Cpu& cpu, uint16_t id) override;
    uint32_t port_in(uint16_t port, uint8_t size) override;
    void port_out(uint16_t port, uint8_t size, uint32_t value) override;

    Machine& machine() { return m_; }

  private:
    Machine& m_;
};

} // namespace game
