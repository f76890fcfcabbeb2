// The prop rasteriser: upright bitmaps facing the viewer between two projected columns, raw with
// texel 0 transparent or run-length packed, the packed ones also invisible (re-shading what lies
// behind) or with an aura; packed props across the screen's centre column join the target list.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "render/image1_layout.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void DrawMaskProp(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void DrawPackProp(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void DrawPackInvis(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void DrawPackAura(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

enum class PropMode : uint8_t { Masked = 0, Packed = 1, Invisible = 2, Aura = 3 };

// The object's depth along the view direction.
int32_t view_depth(Image1Ref o, uint32_t object);

void draw_prop(x86::Cpu& cpu, uint32_t self, uint32_t object, uint32_t shape, PropMode mode,
               uint32_t aura);

} // namespace game::image1
