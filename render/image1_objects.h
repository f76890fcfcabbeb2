// Object collection of a tile: the objects of the tile chain and the object map that stand in
// one level of the tile being examined, put into its OList in drawing order; the hook
// CheckObjects and the routine behind it that the ray caster calls.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "render/image1_layout.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void CheckObjects(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

// Collects current_tile at `level`. Returns whether any object was listed; `out` is
// "continue", or a comparator's stop, which ends the collection at once.
bool check_objects(x86::StepResult& out, Machine& m, Image1Ref o, uint32_t level);

} // namespace game::image1
