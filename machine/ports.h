// The port space of the emulated PC: interrupt controller, interval timer, keyboard controller,
// game port and the VGA ports; what IN and OUT reach. Unknown ports read FFh and ignore writes.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace game {

inline constexpr double PIT_CLOCK_HZ = 1193182.0;

// The 8-bit value of a port, zero-extended: a wider IN reads this one port only.
uint32_t port_in(Machine& m, uint16_t port);
// Writes the low byte of value; a 16-bit write to a VGA port also writes the high byte to port + 1.
void port_out(Machine& m, uint16_t port, uint8_t size, uint32_t value);

// PIT input-clock ticks in `seconds` of emulated time: 0 for negative or NaN, saturating at the
// top.
uint64_t pit_ticks(double seconds);

} // namespace game
