// Point projection and the edge lists of a flat: the hooks RWCPlot, NewPoint, FindPoint and
// ConnectPoints, and the routines behind them that the native scene walk calls directly.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "render/image1_layout.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void RWCPlot(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void NewPoint(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void FindPoint(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void ConnectPoints(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

// Each returns whether it projected (connect_points: whether both lists were built). A division
// by a depth of 0, which only a negative near limit lets through, leaves `out` holding the
// guest's divide fault and returns false with nothing written; otherwise `out` is untouched.
bool project_point(x86::StepResult& out, Image1Ref o, int32_t x, int32_t y, int32_t height,
                   uint32_t column_addr, uint32_t y_addr, int32_t near);
bool project_offset_point(x86::StepResult& out, Image1Ref o, int32_t x, int32_t y, uint32_t angle,
                          int32_t height, uint32_t column_addr, uint32_t y_addr);
// True when NOT projected, as the game's routine answers.
bool find_point(x86::StepResult& out, Image1Ref o, int32_t x1, int32_t y1, int32_t x2,
                uint32_t column_addr, uint32_t y_addr, int32_t height);
bool connect_points(x86::StepResult& out, Image1Ref o, int32_t height);

} // namespace game::image1
