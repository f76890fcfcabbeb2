// The VESA BIOS extensions (VBE 1.2) of INT 10h AH = 4Fh: controller and mode information
// blocks, the four 8-bit banked modes, bank switching between the 4 MiB video store and the
// guest window at 0xA0000, scan-line length, display start and DAC width.
#pragma once

#include <cstdint>

#include "machine/dos/dos_regs.h"
#include "machine/machine.h"
#include "x86/cpu.h"

namespace game {

inline constexpr uint16_t VBE_SUCCESS = 0x004F;
inline constexpr uint16_t VBE_FAILURE = 0x014F;
inline constexpr uint32_t VBE_MODE_INFO_BYTES = 256;
inline constexpr char VBE_OEM_NAME[] = "Quorvane VESA BIOS"; // 18 characters, then the NUL

struct VbeMode {
    uint16_t mode = 0;
    uint32_t width = 0;
    uint32_t height = 0;
};

inline constexpr VbeMode VBE_MODES[] = {
    {0x100, 640,  400},
    {0x101, 640,  480},
    {0x103, 800,  600},
    {0x105, 1024, 768},
};

// The VBE mode numbered `mode`, or null when it is not one of the four.
const VbeMode* find_vbe_mode(uint16_t mode);

// Function AL of AH = 4Fh on the packet. AX is 004Fh on success and 014Fh on failure.
void vbe_int10(Machine& m, x86::Cpu& cpu, DosRegs& regs);

// Makes `bank` the one behind the window: in a VBE mode the window is saved into the bank it
// leaves and loaded from the one it enters (banks beyond the store are neither saved nor loaded).
void vbe_switch_bank(Machine& m, x86::Cpu& cpu, uint64_t bank);

} // namespace game
