// DosRegs: the register packet the DOS and BIOS services work on, how it is taken from the Cpu
// and written back (only CF and ZF of its flags go back to the guest), and the ES:DX address rule.
#pragma once

#include <cstdint>
#include <vector>

#include "x86/cpu.h"

namespace game {

struct DosRegs {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
    uint32_t esi = 0;
    uint32_t edi = 0;
    uint32_t ebp = 0;
    uint32_t flags = 0; // EFLAGS as computed; bit 0 CF and bit 6 ZF are taken back
    uint16_t ds = 0;
    uint16_t es = 0;
    // Packet from a DPMI real-mode call: addresses are segment x 16 + offset.
    bool real_mode = false;

    // seg:off as the services form it: seg x 16 + the 16-bit offset in a real-mode packet, else
    // the base of selector seg (0 below 4 or beyond the table) + the full 32-bit offset.
    uint32_t linear_address(const std::vector<x86::Descriptor>& descriptors, uint16_t seg,
                            uint32_t off) const;
    // ES:DX as a linear address.
    uint32_t linear_address(const std::vector<x86::Descriptor>& descriptors) const
    {
        return linear_address(descriptors, es, edx);
    }
};

// --- dos_regs.cpp ---
// The packet of a protected-mode service call: the general registers, the computed EFLAGS and
// the DS and ES selectors.
DosRegs take_dos_regs(const x86::Cpu& cpu);
// The general registers from the packet; ES then DS reloaded only when the selector changed;
// of the flags only CF and ZF, with bits 3, 5 and 15 cleared, bit 1 set and the lazy state ended.
void write_back_dos_regs(x86::Cpu& cpu, const DosRegs& regs);

} // namespace game
