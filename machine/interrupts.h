// The single entry point of the host's interrupt services: the trace, the routing of a vector to
// the DOS, BIOS, mouse and DPMI services (or to nothing, or to the unhandled report), and software
// interrupts raised by native code.
#pragma once

#include <cstdint>

#include "machine/dos/dos_regs.h"
#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game {

// Performs the host service for vector n on the Cpu registers. out is continue, or the stop a
// DOS service asked for (terminate, execute), in which case no register is written back.
void interrupt(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint8_t n);

// Whether vector n still holds boot's default: the host stub of n through the flat code selector.
bool at_default_vector(const Machine& m, uint8_t n);

// A software interrupt from native code, by the rule of the INT instruction: the host service
// when vector n is its default stub or n is 10h, 21h, 31h or 33h; else the guest handler is
// entered.
void raise_interrupt(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint8_t n);

// The BIOS and mouse services on a packet (vectors 10h, 11h, 12h, 15h, 16h, 1Ah, 2Fh, 33h); any
// other vector, which only a simulated real-mode interrupt can bring, is reported. Never stops.
void bios_interrupt(Machine& m, x86::Cpu& cpu, uint8_t n, DosRegs& regs);

} // namespace game
