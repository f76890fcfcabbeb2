// The host's features inside the game's menu code: wrap-around navigation of five menus by the
// arrows the gamepad presses, the options menu kept to its rows from 3 up, the host menu over
// the game's options screen, the GAME tab's way into that screen, the control guides in place of
// the game's help, the quit prompt answered yes over a frozen picture, and the menu flags forced
// before the menu and title pointer routines.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Tarn {

// The game's key-down bytes by scan code (linear), with its flush flag at +0x80.
inline constexpr uint32_t GAME_KEY_TABLE = 0x607C54;
inline constexpr uint32_t GAME_KEY_FLUSH = GAME_KEY_TABLE + 0x80;
inline constexpr uint8_t SCAN_ESC = 0x01;
inline constexpr uint8_t SCAN_O = 0x18;
inline constexpr uint8_t SCAN_UP = 0x48;
inline constexpr uint8_t SCAN_LEFT = 0x4B;
inline constexpr uint8_t SCAN_RIGHT = 0x4D;
inline constexpr uint8_t SCAN_DOWN = 0x50;

// One menu of the wrap hook: its site and continue address (links), the stack slots of the
// current and the new selection, the Up/Down step and the rows the selection runs over.
struct MenuWrapRow {
    uint32_t site;
    uint32_t resume;
    uint32_t current_slot;
    uint32_t new_slot;
    int32_t step;
    int32_t min;
    int32_t max;
    bool left_right; // the menu also takes Left and Right
};

inline constexpr MenuWrapRow MENU_WRAP_TABLE[5] = {
    {0x4E9EA, 0x4EA99, 68,  64,  2, 1, 6,  true },
    {0x54F18, 0x54FD8, 84,  96,  3, 1, 6,  true },
    {0x4F5AB, 0x4F5ED, 120, 124, 1, 2, 11, false},
    {0x5595C, 0x559A8, 148, 160, 1, 2, 11, false},
    {0x5403D, 0x54091, 32,  32,  1, 3, 9,  false},
};

// The return address of the game's options screen when its in-game pause menu calls it.
inline constexpr uint32_t PAUSE_MENU_OPTIONS_RETURN = 0x44F1E2;

// --- tarn_menus.cpp: the natives ---
void ControllerMenuWrap(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void ControllerOptionsRows(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void ControllerOptionsSelect(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void NativeOptions(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void OptionsReturn(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void RequestedPauseOptions(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void RequestedTitleOptions(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void ControllerHelp(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void QuitToDosYN(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void ControllerMenuPointer(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void ControllerTitlePointer(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Tarn
