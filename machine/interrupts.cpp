// Routing of interrupt vectors to the host services and the packet round trip around them.
#include "machine/interrupts.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "machine/bios/bios.h"
#include "machine/bios/mouse.h"
#include "machine/dos/dos.h"
#include "machine/dpmi.h"
#include "machine/memory_map.h"
#include "machine/report_unhandled.h"
#include "x86/exec.h"

namespace game {

namespace {

void trace_interrupt(const x86::Cpu& cpu, uint8_t n)
{
    // Get-time is polled in tight loops; tracing it would bury every other line.
    if (n == 0x21 && static_cast<uint8_t>(cpu.regs[x86::EAX] >> 8) == 0x2C)
        return;
    // The address is a link address, printed without the load offset of 0x400000.
    const std::string line = fmt::format("[int {:02X}] at {:06X} EAX={:08X}\n", n,
                                         cpu.insn_eip - x86::LINK_BASE, cpu.regs[x86::EAX]);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

// The caller owns the packet: it fills regs beforehand and copies the results to wherever they
// belong, which lets a simulated real-mode interrupt use the same services.
void bios_interrupt(Machine& m, x86::Cpu& cpu, uint8_t n, DosRegs& regs)
{
    switch (n) {
    case 0x10: bios_int10(m, cpu, regs); return;
    case 0x11: bios_int11(m, cpu, regs); return;
    case 0x12: bios_int12(m, cpu, regs); return;
    case 0x15: bios_int15(m, cpu, regs); return;
    case 0x16: bios_int16(m, cpu, regs); return;
    case 0x1A: bios_int1a(m, cpu, regs); return;
    case 0x2F: bios_int2f(m, cpu, regs); return;
    case 0x33: mouse_int33(m, cpu, regs); return;
    default: break;
    }
    // Only the low half of EAX is shown, so vector 13h with EAX 0x00050201 reads "bios int 13
    // AX=0201".
    report_unhandled(m, cpu, fmt::format("bios int {:02X} AX={:04X}", n, regs.eax & 0xFFFFu));
}

void interrupt(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint8_t n)
{
    // Most branches never touch out, so it is set first; only the DOS and DPMI services can change
    // it to a stop.
    out.set_continue();
    if (m.trace_ints)
        trace_interrupt(cpu, n);
    switch (n) {
    // These vectors have no host service: their default stub simply returns, and no report is
    // made.
    case 0x03:
    case 0x1C:
    case 0x23:
    case 0x24: return;
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x15:
    case 0x16:
    case 0x1A:
    case 0x2F:
    case 0x33: {
        // The service works on this packet, and its results reach the Cpu only through the
        // write-back below.
        DosRegs regs = take_dos_regs(cpu);
        bios_interrupt(m, cpu, n, regs);
        write_back_dos_regs(cpu, regs);
        return;
    }
    case 0x21: {
        DosRegs regs = take_dos_regs(cpu);
        dos_int21(out, m, cpu, regs);
        if (out.is_continue())
            write_back_dos_regs(cpu, regs);
        return;
    }
    // DPMI gets no packet because it reads and writes the Cpu registers directly.
    case 0x31: dpmi_int31(out, m, cpu); return;
    default: report_unhandled(m, cpu, fmt::format("int {:02X}", n)); return;
    }
}

bool at_default_vector(const Machine& m, uint8_t n)
{
    // Both halves must match: a handler at the stub's offset but under another selector counts as
    // installed by the guest.
    const x86::PmVector v = m.pm_vectors[n];
    return v.selector == FLAT_CODE_SELECTOR && v.offset == int_stub_address(n);
}

void raise_interrupt(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint8_t n)
{
    // For these four the host service runs even when the guest has replaced the vector. A replaced
    // 1Ch enters the guest handler, while a replaced 21h still goes to the host.
    const bool always_host = n == 0x10 || n == 0x21 || n == 0x31 || n == 0x33;
    if (at_default_vector(m, n) || always_host) {
        interrupt(out, m, cpu, n);
        return;
    }
    const x86::PmVector vec = m.pm_vectors[n];
    x86::enter_interrupt(cpu, vec.selector, vec.offset);
    // Entering the handler reports nothing through out, so it is set here rather than left at the
    // caller's old value.
    out.set_continue();
}

} // namespace game
