// The wall rasteriser: a wall face drawn column by column between its two projected ends, with a
// raw, masked or packed texture, through the hooks DrawWall, DrawMaskWall and DrawPackWall; and
// the two column writers in the game's own form, for the scene walk and the props.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void DrawWall(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void DrawMaskWall(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void DrawPackWall(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

enum class WallTexture : uint8_t { Raw = 0, Masked = 1, Packed = 2 };

// One wall from its projected corners (corner_y rewritten as screen rows first, always).
void draw_wall(x86::Cpu& cpu, uint32_t self, uint32_t object, WallTexture mode);

// `count` pixels ending at `lowest` (the first written count - 1 rows above it).
void draw_texture_column(x86::Cpu& cpu, uint32_t map, int32_t count, uint32_t step, uint32_t start,
                         uint32_t column, uint32_t lowest, bool mask);
// `count` pixels from `highest` down.
void draw_packed_wall_column(x86::Cpu& cpu, uint32_t column, int32_t count, uint32_t step,
                             uint32_t start, uint32_t highest, uint32_t map);

} // namespace game::image1
