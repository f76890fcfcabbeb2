// Movement against the world's maps: the sub-cell blocking test with its openings, settling on
// floors and water, staying below ceilings, the level selection of a move, and the host's easier
// passage of open openings.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Tarn {

inline constexpr uint32_t SMALL_STEP_LINK = 0x44122;
inline constexpr uint32_t SMALL_STEP_DEFAULT_LINK = 0x44126; // after the replaced instruction
inline constexpr uint32_t SMALL_STEP_PASS_LINK = 0x44A7C;

// Selects the blocking grid (set 0 when jumping, else set 1) and the opening grid of the level
// a base height moves in, and returns that level: min(top_level, (height + 0x4800) >> 16).
int32_t select_map_level(x86::Cpu& cpu, uint32_t self, int32_t height, bool jumping);

// --- tarn_collision.cpp: the natives ---
void PathCheck(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void CollFlat(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void CollTopFlat(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void CollSwimFlat(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SmallStepOpening(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Tarn
