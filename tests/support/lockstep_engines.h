// What both lockstep runs (instruction cases and x87 programs) give their two engines: the host
// of our Cpu, which no compared instruction may reach, Unicorn's ids of our eight registers, and
// the fault planted in our side to prove the comparison catches it.
#pragma once

#include <cstdint>

#include <unicorn/unicorn.h>

#include "tests/support/lockstep.h"
#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/flags.h"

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

// Plants `fault` in our Cpu after a step: a flipped CF, EDX bit 4, EIP one further, or bit 0 of
// the first byte the step wrote (none when it wrote nothing).
inline void plant_fault(x86::Cpu& cpu, Fault fault)
{
    switch (fault) {
    case Fault::None: break;
    case Fault::CarryFlag:
        x86::materialize_flags(cpu);
        cpu.eflags ^= x86::FLAG_CF;
        break;
    case Fault::Register: cpu.regs[x86::EDX] ^= 0x10; break;
    case Fault::Memory:
        if (!cpu.journal.empty())
            cpu.mem[cpu.journal.front().addr] ^= 0x01;
        break;
    case Fault::Eip: cpu.eip += 1; break;
    }
}

} // namespace qvlock
