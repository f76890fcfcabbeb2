// The small geometry hooks of the renderer: fog and shade steps of a depth, rotations, slopes,
// bearings and distances between two points, the camera's placement and the horizon row.
#pragma once

#include "machine/machine.h"
#include "render/image1_layout.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void FogDistance(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void ShadeDistance(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void FixedRotate(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void CVRotate(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void YSlope(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void XSlope(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void atan64k(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void Distance(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void CameraInit(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void SetViewHorizon(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

// horizon_row := half_view_height + (half_view_height x camera_pitch) / -240.
void set_view_horizon(Image1Ref o);

} // namespace game::image1
