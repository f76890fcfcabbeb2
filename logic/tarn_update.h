// The per-frame update of all persons: the loop control, the choice between the common path and
// the game's full path, the swimming test and the common preamble natively, around the game's own
// setup stretch and update body; and the player's two countdown timers.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Tarn {

// Addresses inside the game's update routine (link addresses).
inline constexpr uint32_t UPDATE_SETUP_LINK = 0x348D0;     // after the prologue
inline constexpr uint32_t UPDATE_LOOP_HEAD_LINK = 0x349A5; // one person's whole update
inline constexpr uint32_t UPDATE_NEXT_LINK = 0x349E4;      // step to the next person
inline constexpr uint32_t UPDATE_BODY_LINK = 0x34D54;      // after the common preamble
inline constexpr uint32_t UPDATE_EPILOGUE_LINK = 0x36F06;
inline constexpr uint32_t COLL_SWIM_FLAT_LINK = 0x41C4C;
inline constexpr uint32_t UPDATE_FRAME_BYTES = 0x74;

// Guest data of the update (linear).
inline constexpr uint32_t SWIMMING_SWITCH_ADDR = 0x5E3924;
inline constexpr uint32_t WATER_CELL_ADDR = 0x49260C;
inline constexpr uint32_t WATER_SHAPE_ADDR = 0x492610;
inline constexpr uint32_t TYPE_TABLE_A_ADDR = 0x492EE0;
inline constexpr uint32_t TYPE_TABLE_B_ADDR = 0x492F10;

// --- tarn_update.cpp: the natives ---
void UpdateObjects(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void UpdatePCObject(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Tarn
