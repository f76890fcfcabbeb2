// The hooks around the game's controller routine: Tarn::GamepadInput at its start, which sends
// the routine's return into Tarn::GamepadApply, a return trap that writes the pad's jump,
// movement, turn and pitch, and the mouse look, into the player's state.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Tarn {

inline constexpr uint32_t GAMEPAD_INPUT_LINK = 0x12DD4;

// Guest fields of the game object, as offsets from it.
inline constexpr uint32_t GO_PLAYER_INDEX = 0x130D04;
inline constexpr uint32_t GO_PLAYER_SLOT = 0x130D08;
inline constexpr uint32_t GO_MOVE_ANGLE = 0x130D10;  // u16
inline constexpr uint32_t GO_JUMP_HEIGHT = 0x130D1C;
inline constexpr uint32_t GO_SLOT_TABLE = 0x13141C;
inline constexpr uint32_t GO_STATE = 0x14480C;
inline constexpr uint32_t GO_MOVE = 0x144B08;
inline constexpr uint32_t GO_TURN = 0x144B0C;
inline constexpr uint32_t GO_PITCH = 0xE33F8;
inline constexpr uint32_t GO_OBJECT_Z = 0x66CE8;       // dword per object
inline constexpr uint32_t GO_OBJECT_FLOOR = 0x78D8C;   // f32 per object
inline constexpr uint32_t GO_OBJECT_ANGLE = 0x7E65C;   // u16 per object
inline constexpr int32_t PITCH_LIMIT = 224;

void GamepadInput(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void GamepadApply(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Tarn
