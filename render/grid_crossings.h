// The first crossings of a walk through the tile grid from a point inside its tile, shared by the
// ray caster and the sight walk: the tangent steps of the direction, the travel signs, the first
// vertical- and horizontal-edge crossings and the sides they cross. Nothing is stored here: each
// walk writes the fields in its own order.
#pragma once

#include <cstdint>
#include <utility>

#include "render/fixed.h"
#include "render/image1_layout.h"

namespace game::image1 {

struct GridCrossings {
    int32_t vstep = 0, hstep = 0; // change of y per tile of x, of x per tile of y
    bool plus_x = false, plus_y = false;
    int32_t vx = 0, vy = 0, hx = 0, hy = 0;
    uint32_t vside = 0, hside = 0;
};

// From (x, y) with the tile fractions frac (coordinate & 0xFF00 | 0x80) and rest (frac ^ 0xFFFF).
inline GridCrossings first_crossings(Image1Ref o, uint32_t angle, int32_t x, int32_t y,
                                     uint32_t frac_x, uint32_t frac_y, uint32_t rest_x,
                                     uint32_t rest_y)
{
    using fixed::fmul;
    using fixed::wadd;
    using fixed::wsub;
    GridCrossings g;
    const uint32_t k = fixed::tan_index(angle);
    g.vstep = o.get(TAN_TABLE, k);
    g.hstep = o.get(TAN_TABLE, 0x7FF - k);
    if (angle & 0x4000)
        std::swap(g.vstep, g.hstep);
    const uint32_t q = fixed::quadrant(angle);
    g.plus_x = q == 0 || q == 3;
    g.plus_y = q == 0 || q == 1;
    // Towards +x the first vertical line is the tile's last unit, towards -x its first.
    const int32_t to_v = static_cast<int32_t>(g.plus_x ? rest_x : frac_x);
    const int32_t to_h = static_cast<int32_t>(g.plus_y ? rest_y : frac_y);
    const int32_t dvy = fmul(to_v, g.vstep), dhx = fmul(to_h, g.hstep);
    g.vx = g.plus_x ? wadd(x, to_v) : wsub(x, to_v);
    g.vy = g.plus_y ? wadd(y, dvy) : wsub(y, dvy);
    g.hx = g.plus_x ? wadd(x, dhx) : wsub(x, dhx);
    g.hy = g.plus_y ? wadd(y, to_h) : wsub(y, to_h);
    g.vside = g.plus_x ? 0 : 2;
    g.hside = g.plus_y ? 1 : 3;
    return g;
}

} // namespace game::image1
