// Guest timer events: periodic guest callbacks driven by emulated time (the game's 40 Hz sound
// routine runs as one), their stubs and handler dwords in guest memory, delivery after each
// batch and the end-of-callback trap.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/machine.h"
#include "machine/memory_map.h"
#include "machine/timer_event.h"
#include "machine/vm.h"
#include "x86/cpu.h"

namespace game {

inline constexpr double TIMER_ACCUM_CAP = 4.0; // callbacks owed at most
inline constexpr uint16_t TIMER_TRAP_BASE = 0x110;
inline constexpr uint32_t TIMER_STUB_SIZE = 11;

constexpr uint32_t timer_stub_address(uint32_t k) { return TIMER_STUB_BASE + 16u * k; }
constexpr uint32_t timer_handler_slot(uint32_t k) { return TIMER_HANDLER_TABLE + 4u * k; }

// Installs a callback of `hz` calls per second to the guest routine at `addr` in the first free
// slot (or a new one) and writes its handler dword and stub; the slot, or none when all
// MAX_EVENTS slots are active.
std::optional<uint32_t> install_timer_event(Machine& m, x86::Cpu& cpu, double hz, uint32_t addr);

// Trap 0x110 + k: callback k has returned. Nothing for a k beyond the table.
void end_timer_callback(Machine& m, uint32_t k);

// The per-batch step right after the interrupts: advances the events' accumulators and starts at
// most one due callback, only while IF is set.
void deliver_timer_events(Machine& m, x86::Cpu& cpu, double dt);
void deliver_timer_events(Vm& vm, double dt);

// Emulated seconds until the first idle event owes a callback (0 when one already does); infinity
// when no event can start one.
double seconds_to_next_callback(const Machine& m);

} // namespace game
