// compose_frame: the current state of the emulated PC as one output picture: a frozen final
// picture, or the game's own VGA picture (text mode, mode 13h chained and unchained, the VBE
// modes) through the DAC palette, merged with the native high-resolution layer and scaled.
#pragma once

#include <array>
#include <cstdint>

#include "frontend/composed_frame.h"
#include "machine/machine.h"
#include "machine/vga.h"
#include "x86/cpu.h"

namespace game {

// The 16 colours of text mode, by 4-bit colour number.
inline constexpr std::array<uint32_t, 16> TEXT_PALETTE = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

inline constexpr uint32_t SIDE_PANEL_SELECTOR = 0x5E2ACC; // guest dword choosing the panel set

// The DAC's 6-bit components widened to 8 bits: e(v) = (v << 2) | (v >> 4), so 63 becomes 255.
std::array<uint32_t, 256> dac_palette(const Vga& vga);

// Fills frame with the picture for the selected output resolution. Writes the machine only in
// `scanout` and, in a VBE mode, the banked window back into its place in the video store.
void compose_frame(Machine& machine, const x86::GuestMemory& memory, ComposedFrame& frame);

} // namespace game
