// Ray casting through the 32 x 32 tile grid and the collection of each tile a ray leaves: the
// hooks RayCast, CheckTile, CheckAbove and CheckBelow and the routines behind them; the frame
// driver calls ray_cast directly for every column.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "render/image1_layout.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void RayCast(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void CheckTile(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void CheckAbove(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void CheckBelow(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

// Each leaves `out` "continue", or the stop of a comparator inside object collection or a list
// insert, which ends the ray at once.
void ray_cast(x86::StepResult& out, Machine& m, Image1Ref o);
uint32_t check_tile(x86::StepResult& out, Machine& m, Image1Ref o);
void check_vertical(x86::StepResult& out, Machine& m, Image1Ref o, int32_t level, bool above);

} // namespace game::image1
