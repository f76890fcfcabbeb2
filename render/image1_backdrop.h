// The background of a view, laid down before its walls, flats and props: the sky strip that
// scrolls with the camera's turn, the band of colour 0 below the horizon, or a plain fill, through
// the hooks DrawBackdrop and RenderBackground.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void DrawBackdrop(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void RenderBackground(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

// The sky at camera angle `angle` into `rows` rows of the buffer at this + `buffer`, from the
// bottom up; rows above the sky's height filled with sky_fill_colour from the view's top row.
void draw_backdrop_columns(x86::Cpu& cpu, uint32_t self, uint32_t angle, int32_t buffer,
                           int32_t rows);

// The view's background by background_mode.
void render_background(x86::Cpu& cpu, uint32_t self);

} // namespace game::image1
