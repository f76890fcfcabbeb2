// INT 31h: the DPMI host of the missing DOS extender: descriptors on the guest descriptor table,
// DOS and extended memory blocks, real- and protected-mode vectors, simulated real-mode
// interrupts, version and free-memory answers. No paging, no real mode, no callbacks.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game {

inline constexpr uint16_t DPMI_ERR_DOS_MEMORY = 0x0008;
inline constexpr uint16_t DPMI_ERR_EXT_MEMORY = 0x8013;

// Function AX on the Cpu registers; CF reports failure. out is continue, or the stop of a DOS
// terminate or execute reached through a simulated real-mode INT 21h.
void dpmi_int31(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game
