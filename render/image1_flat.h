// The flat rasteriser: floors, ceilings and see-through floors drawn span by span between the
// two edge lists of a projected flat, through the hooks DrawFlat, DrawTopFlat and DrawMaskFlat.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void DrawFlat(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void DrawTopFlat(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void DrawMaskFlat(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

// One flat from the edge lists connect_points left. `top`: a ceiling projected mirrored, its row y
// drawn on screen row view_height - y. `mask`: texel 0 transparent and the object's angle turns
// the texture.
void draw_flat_spans(x86::Cpu& cpu, uint32_t self, uint32_t object, int32_t depth_factor, bool top,
                     bool mask);

} // namespace game::image1
