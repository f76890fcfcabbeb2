// The game's 2-D drawing into its 640-byte-wide screen: string width and text drawing in the
// game's fonts, block copies with transparent zero bytes or as a block move, and the first-person
// weapon shapes scaled to the view's width, the glowing ones with three glow colours.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::qvdraw {

void TEXT_LEN(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void TEXT_STR(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

// The weapon shape `shape` of the object at `self`, at the position of table row and column
// offset by (x, y); with `glow`, texels 253 to 255 take the colours of the entry at `glow_entry`.
void draw_scaled_shape(x86::Cpu& cpu, uint32_t self, uint32_t row, uint32_t column, uint32_t shape,
                       int32_t x, int32_t y, bool glow, uint32_t glow_entry);

} // namespace game::qvdraw

namespace game::Tarn {

void DrawMonitor(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void DrawHGFXBitMap(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void DrawXScaleAim(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void DrawXScaleGlow(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Tarn
