// The report of a guest service the host does not implement: one diagnostic line with the
// service, the link address of the interrupted instruction and the registers; the guest runs on.
#pragma once

#include <string_view>

#include "x86/cpu.h"

namespace game {

struct Machine;

// Prints "[hle] unhandled {service} at {link:06X} {registers}" while diagnostics are on.
void report_unhandled(const Machine& m, const x86::Cpu& cpu, std::string_view service);

} // namespace game
