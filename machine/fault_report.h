// fault_report: the text printed to standard error when a guest run stops for a reason other than
// a program exit or an exec request: the reason with its link address, the registers and, with
// --trace, the ring of recently fetched instructions.
#pragma once

#include <string>

#include "x86/stop.h"

namespace game {

struct Vm;

// Two lines, or three with the EIP ring of --trace; ends with a line break.
std::string fault_report(const Vm& vm, const x86::StepResult& stop);

} // namespace game
