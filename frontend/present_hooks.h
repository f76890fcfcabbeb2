// The presentation, menu and overlay hooks: they keep the native high-resolution picture and its
// 640x480 mask in step with what the game draws over its 3-D view (HUD, menus, box shading,
// tints), and publish both to the composer once per game frame.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game {

// Guest locations the hooks read (linear addresses, offsets into the game object).
inline constexpr uint32_t GAME_VIEW_STATE = 0x55C498;   // -1 while the game draws a menu
inline constexpr uint32_t MELT_STATE = 0x60687C;        // non-zero keeps a melt capture alive
inline constexpr uint32_t PRESENT_SCREEN = 0x49E5DC;    // the 640x480 screen the game presents
inline constexpr uint32_t OVERLAY_RECT_1 = 0x4E972C;
inline constexpr uint32_t OVERLAY_RECT_2 = 0x4E9750;
inline constexpr uint32_t MELT_LOOP_RETURN = 0x41554A;  // present called from the melt loop
inline constexpr uint32_t HUD_VIEW_INDEX = 0xBDEBC;
inline constexpr uint32_t SHADE_MAPS = 0xBDED8;         // + 4c: shade colour map c >= 1
inline constexpr uint32_t COLOUR_MAPS = 0xBDFD8;        // + 4k: colour map k
inline constexpr uint32_t VIEW_FRAMEBUFFER = 0xE34A8;   // offset of the view in the object
inline constexpr uint32_t VIEW_HEIGHT = 0xE34AC;
inline constexpr uint32_t VIEW_WIDTH = 0xE34B4;
// Most pixels one shading or tint call changes: far beyond any box on a 640x480 screen, it keeps
// a call with absurd bounds from holding the host for hours.
inline constexpr uint64_t SHADE_MAX_PIXELS = uint64_t(1) << 24;

} // namespace game

namespace game::Image1 {
void MenuRender(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void MenuOverlay(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void NativeTint(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
} // namespace game::Image1

namespace game::Tarn {
void NativeHud(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void ShadeMenuBox(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
} // namespace game::Tarn

namespace game::Video {
void NativePresent(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void NativePublish(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
} // namespace game::Video
