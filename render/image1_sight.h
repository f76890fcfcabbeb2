// Line of sight: the walk of RaySight from one object along a direction, tile edge by tile edge,
// with the sight height running from a start toward an end height, and TileSight, the test of one
// tile that both hooks share. The walk's scratch fields are the ray caster's.
#pragma once

#include <cstdint>

#include "machine/machine.h"
#include "render/image1_layout.h"
#include "x86/cpu.h"
#include "x86/stop.h"

namespace game::Image1 {

void TileSight(x86::StepResult& out, Machine& m, x86::Cpu& cpu);
void RaySight(x86::StepResult& out, Machine& m, x86::Cpu& cpu);

} // namespace game::Image1

namespace game::image1 {

// Steps after which a walk that has not ended counts as blocked. A walk from anywhere in the
// 32-bit plane reaches the clamped map edge within 2 x 65536 crossings and then repeats itself,
// so a walk still going after this many never ends.
inline constexpr uint32_t SIGHT_STEP_LIMIT = 1u << 18;

// 1 target reached, 0 clear, -1 blocked, for the tile, levels and target in the scratch fields.
int32_t tile_sight(Image1Ref o, uint32_t side);

struct SightRequest {
    uint32_t looker = 0;
    uint32_t target = 0;
    int32_t distance = 0;
    int32_t z_start = 0;
    int32_t z_end = 0;
    uint32_t direction = 0;
};

// 1 or -1; `out` holds the guest's divide fault instead when a height step does not fit 32 bits.
int32_t ray_sight(x86::StepResult& out, Image1Ref o, const SightRequest& r);

} // namespace game::image1
