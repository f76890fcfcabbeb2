// What both lockstep runs (instruction cases and x87 programs) give their two engines: the host
// of our Cpu, which no compared instruction may reach, and Unicorn's ids of our eight registers.
#pragma once

#include <cstdint>

#include <unicorn/unicorn.h>

#include "x86/cpu_host.h"

namespace qvlock {

// The interrupt vectors, host service and ports: never reached by the classes; a call is a
// mismatch.
class NoHost : public x86::CpuHost {
  public:
    bool called = false;
    x86::PmVector pm_vector(uint8_t n) override { return {0x08, 0xF0000u + 8u * n}; }
    void interrupt(x86::StepResult&, x86::Cpu&, uint8_t) override { called = true; }
    void host_trap(x86::StepResult&, x86::Cpu&, uint16_t) override { called = true; }
    uint32_t port_in(uint16_t, uint8_t) override
    {
        called = true;
        return 0;
    }
    void port_out(uint16_t, uint8_t, uint32_t) override { called = true; }
};

// Unicorn's register ids in the order of x86::Cpu::regs (EAX ECX EDX EBX ESP EBP ESI EDI).
inline constexpr int UC_GPR[8] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                                  UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};

} // namespace qvlock
