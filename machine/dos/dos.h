// INT 21h: the DOS functions the game calls as a protected-mode program (files, console, clock,
// memory blocks, vectors, the find functions, terminate and execute), answered on a DosRegs
// packet with fixed answers for date, version, drive and disk.
#pragma once

#include <string_view>

#include "machine/dos/dos_regs.h"
#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game {

inline constexpr uint16_t DOS_FILE_DATE = 0x1F7D;   // 1995-11-29
inline constexpr size_t DOS_STRING_TEXT_CAP = 2000; // function 09h stops collecting beyond this

// Performs function AH on the packet. out is continue, or Stop for terminate (4Ch) and execute
// (4Bh); on a stop the caller writes nothing back.
void dos_int21(x86::StepResult& out, Machine& m, x86::Cpu& cpu, DosRegs& regs);
// The console text keeps at most this many of the newest bytes: a guest that writes without end
// must not exhaust the host, and no report shows more.
inline constexpr size_t CONSOLE_TEXT_KEEP = 4 << 20;

// Appends to the console text (its newest CONSOLE_TEXT_KEEP bytes at most, starting at a whole
// character) and prints it to standard error as it stands.
void console_write(Machine& m, std::string_view text);
// Queues scan code 9Ch (Enter released) for the keyboard controller.
void queue_enter_release(Machine& m);

} // namespace game
