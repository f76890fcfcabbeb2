// The light rule every surface rasteriser shares: a surface's light index turned into a colour
// map, or into shading by depth with one of the shade profiles, and the depth-shading maps.
#pragma once

#include <cstdint>

#include "render/image1_layout.h"

namespace game::image1 {

// Loads profile p's constants: shade_profile, then shade_base, shade_shift and shade_mul.
void select_shade_profile(Image1Ref o, int32_t p);

// The colour map of light `light` (a copy the caller owns, as is `fog`). 0 with `light` left at
// 0 means shade by depth (with `fog` telling fog maps from shade maps).
uint32_t surface_light(Image1Ref o, int32_t& light, int32_t& fog);

// The shade step of depth k: ((k >> shade_shift) - shade_base) x shade_mul, limited to 0..top.
int32_t shade_step(Image1Ref o, int32_t k, int32_t top);

// The colour map of depth k by the depth-shading rule: fog maps when `fog` is non-zero.
uint32_t depth_map(Image1Ref o, int32_t k, int32_t fog);

} // namespace game::image1
