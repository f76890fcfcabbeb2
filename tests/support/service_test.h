// The fixture of the tests that call the BIOS-level services (INT 10h, 16h, 33h ...) directly
// on a bench machine: diagnostics off, and the reports' calling address at the bench code, as a
// guest INT there would leave it.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "machine/dos/dos_regs.h"
#include "machine/interrupts.h"
#include "tests/support/guest_bench.h"

namespace qvtest {

class ServiceTest : public ::testing::Test {
  protected:
    ServiceTest()
    {
        m.diagnostics = false;
        cpu.insn_eip = BENCH_CODE_BASE;
    }

    GuestBench bench;
    game::Machine& m = bench.machine;
    x86::Cpu& cpu = bench.cpu;

    // INT n on the packet; returns it as the service left it.
    game::DosRegs call(uint8_t n, game::DosRegs r)
    {
        game::bios_interrupt(m, cpu, n, r);
        return r;
    }
    // INT n with EAX as given, EBX, ECX and EDX marked with values no service answers, IF set.
    game::DosRegs call(uint8_t n, uint32_t eax, uint32_t ebx = 0xB0B0B0B0,
                       uint32_t ecx = 0xC0C0C0C0, uint32_t edx = 0xD0D0D0D0)
    {
        game::DosRegs r;
        r.eax = eax;
        r.ebx = ebx;
        r.ecx = ecx;
        r.edx = edx;
        r.flags = 0x202;
        return call(n, r);
    }
};

} // namespace qvtest
