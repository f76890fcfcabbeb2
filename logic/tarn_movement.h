// A person's movement step and a monster's move: the animation, bobbing and jump state of the
// person, the move along its facing angle through the game's own movers, and settling on floors.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "render/image1_layout.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Tarn {

// Game routines the moves call (link addresses).
inline constexpr uint32_t OMAP_DELETE_LINK = 0x581DC;
inline constexpr uint32_t OMAP_INSERT_LINK = 0x584C0;
inline constexpr uint32_t CLASS10_POSE_LINK = 0x27F2C;
inline constexpr uint32_t MOVE_MONSTER_LINK = 0x47B90;
inline constexpr uint32_t COLL_FLAT_LINK = 0x41B30;
inline constexpr uint32_t COLL_TOP_FLAT_LINK = 0x41978;
inline constexpr uint32_t PATH_CHECK_LINK = 0x44EF4;
inline constexpr uint32_t WALK_MOVER_LINK = 0x45DA8;
inline constexpr uint32_t JUMP_MOVER_LINK = 0x45AB8;
inline constexpr uint32_t STEP_DOWN_LINK = 0x45768;
inline constexpr uint32_t MONSTER_STRETCH_LINK = 0x47E2A;  // hovering and jumping moves
inline constexpr uint32_t MONSTER_EPILOGUE_LINK = 0x483BC; // the routine's own exit

// The linear address of a game routine's link address.
constexpr uint32_t at(uint32_t link) { return link + x86::LINK_BASE; }

// The falling rule's step must lie in this range; outside it the game's division faults.
inline constexpr int32_t FALL_STEP_MIN = -0x40000;
inline constexpr int32_t FALL_STEP_MAX = 0x3FFFF;

// The falling rule of both moves: an object that ended more than a quarter level below `old`
// comes down by fall_step x 0x2000 from there instead. False: fall_step is out of range, and the
// caller stops with DivideError.
bool limit_fall(const Image1Ref& w, uint32_t o, int32_t old);

// --- tarn_movement.cpp ---
void MoveObject(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
// --- tarn_monster.cpp ---
void MoveMonster(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Tarn
