// Scene rendering: the walk of a view's tile list, far to near, handing every listed object to
// render_object, which draws walls, flats and props by their flags through the rasterisers; the
// hooks RenderObject, RenderWall, RenderFlat, RenderTopFlat and RenderProp.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "render/image1_layout.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void RenderObject(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void RenderWall(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void RenderFlat(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void RenderTopFlat(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void RenderProp(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

// Each leaves `out` "continue", or the stop of a projection (the guest's divide fault), which
// ends the walk at once.
void render_scene_lists(x86::StepResult& out, Image1Ref o);
void render_object(x86::StepResult& out, Image1Ref o, uint32_t object, uint32_t key);
void render_wall(x86::StepResult& out, Image1Ref o, uint32_t object);
void render_flat(x86::StepResult& out, Image1Ref o, uint32_t object, bool from_below);
void render_prop(x86::StepResult& out, Image1Ref o, uint32_t object);

// The shape a prop shows toward the camera, by its rotation count.
uint32_t prop_shape(Image1Ref o, uint32_t object);

} // namespace game::image1
