// The differential verifier: a selected hook call runs the game's own routine from a snapshot,
// is rolled back, runs the native from the same snapshot, and the two outcomes are compared
// (registers, return point, memory outside the caller's stack, sample voices). The guest's
// outcome is what the game goes on with.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game {

// Address -> (byte before the first write, byte now).
using WriteMap = std::map<uint32_t, std::pair<uint8_t, uint8_t>>;

WriteMap journal_map(const x86::GuestMemory& mem, std::span<const x86::JournalEntry> journal);

// One call of hook `index` with the verifier present: verified when its turn comes, else the
// native alone. Fills `out` as the native would.
void verify_hook_call(x86::StepResult& out, Machine& m, x86::Cpu& cpu, uint32_t index);

} // namespace game
