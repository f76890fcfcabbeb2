// A character's choice of target and its sight checks, the pursuit bearing toward another object,
// the bounded turn of an angle toward a wanted one, and the list the missile code works through.
#pragma once

#include <cstdint>

#include "logic/world_layout.h"
#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Tarn {

inline constexpr uint32_t RAY_SIGHT_LINK = 0x5D6D4;

// The missile list: objects 1 to missile_object_count - 1 are considered.
inline constexpr Field<int32_t> MISSILE_OBJECT_COUNT{0x130D48};
inline constexpr Field<int32_t> MISSILE_COUNT{0x136224};
inline constexpr Array<int32_t> MISSILE_LIST{0x136228};
inline constexpr uint32_t MISSILE_EXCLUDED_FLAGS = 0x03000400;

inline constexpr uint16_t PERSON_OUT_OF_PLAY = 2;
inline constexpr int32_t DEFAULT_SIGHT_RANGE = 0x70000;
inline constexpr uint16_t FLANK_OFFSET = 0x1555; // a twelfth of a turn

// The integer part of the distance on the map plane between two positions (dx, dy wrap at 32
// bits), -2^31 when it does not fit.
int32_t plane_distance(int32_t xa, int32_t ya, int32_t xb, int32_t yb);
// The angle from a toward b in 65536 units a turn (low 16 bits); 0 for equal positions.
uint16_t bearing(int32_t xa, int32_t ya, int32_t xb, int32_t yb);
// The turn of Tarn::Turn: the angle moved toward `wanted` the short way by at most `step`.
uint32_t turn_angle(uint32_t angle, uint32_t wanted, uint32_t step);

// --- tarn_targeting.cpp: the natives ---
void FindTarget(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SightPerson(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void TrackTarget(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void Turn(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void MakeMissileList(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Tarn
