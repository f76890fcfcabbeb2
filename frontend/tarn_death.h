// The natives of the death sequence: the start of the melt (capturing the composed output and
// the game's new picture at high resolution), one column step of the game's melt loop, and the
// call of the death menu's render routine with the menu recording behind it.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game {

inline constexpr uint32_t MELT_NEW_PICTURE_FROM_EBP = 0xE5920;
inline constexpr uint32_t MELT_START_CONTINUE = 0x41545F;
inline constexpr uint32_t MELT_COLUMN_CONTINUE = 0x4154F5;
// In the column step's frame: the offset table at [ESP], then these two addresses.
inline constexpr uint32_t MELT_NEW_ROW0_AT = 1280;
inline constexpr uint32_t MELT_SCREEN_ROW479_AT = 1288;
// The short jump after the menu's render call lands this far past the call.
inline constexpr uint32_t DEATH_MENU_JUMP_TARGET = 14;

namespace Tarn {

// --- tarn_death.cpp ---
void NativeDeathMelt(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void NativeDeathColumn(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void DeathMenuOverlay(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace Tarn

} // namespace game
