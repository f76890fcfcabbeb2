// The BIOS services on a DosRegs packet: video (INT 10h: mode set, DAC palette, cursor and
// teletype; AH = 4Fh goes to the VESA functions), equipment (11h), memory size (12h), system
// services (15h), the keyboard over the BIOS key queue (16h), timer ticks (1Ah) and the CD-ROM
// check of the multiplex interrupt (2Fh). None of them stops the guest.
#pragma once

#include <cstdint>

#include "machine/dos/dos_regs.h"
#include "machine/machine.h"
#include "x86/cpu.h"

namespace game {

inline constexpr uint32_t VGA_WINDOW_BYTES = 0x10000; // the 64 KiB graphics window at 0xA0000

void bios_int10(Machine& m, x86::Cpu& cpu, DosRegs& regs);
void bios_int11(Machine& m, x86::Cpu& cpu, DosRegs& regs);
void bios_int12(Machine& m, x86::Cpu& cpu, DosRegs& regs);
void bios_int15(Machine& m, x86::Cpu& cpu, DosRegs& regs);
void bios_int16(Machine& m, x86::Cpu& cpu, DosRegs& regs);
void bios_int1a(Machine& m, x86::Cpu& cpu, DosRegs& regs);
void bios_int2f(Machine& m, x86::Cpu& cpu, DosRegs& regs);

// The common part of the BIOS and VBE mode sets: geometry, display start, bank and chain-4 reset,
// the whole video store cleared, and unless the mode is text mode 3 the guest window cleared.
void set_video_mode(Machine& m, x86::Cpu& cpu, uint16_t mode, uint32_t width, uint32_t height,
                    uint32_t line_bytes);
// Palette entry i becomes (i >> 2, i >> 2, i >> 2), the default of the 256-colour modes.
void set_grey_ramp(Vga& vga);

} // namespace game
