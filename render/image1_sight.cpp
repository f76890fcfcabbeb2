// The sight walk crosses the grid the way a ray does (the nearer of the next vertical- and
// horizontal-edge crossings), but keeps its crossings in the scratch fields as it goes and tests
// every tile against the sight height interpolated over the distance walked.
#include "render/image1_sight.h"

#include <algorithm>
#include <cmath>

#include "native/guest.h"
#include "render/fixed.h"
#include "render/grid_crossings.h"

namespace game::image1 {

namespace {

using fixed::wadd;
using fixed::wsub;

// The four side bytes of a tile read as one word, all of them 0xFF.
constexpr uint32_t SOLID_TILE = 0xFFFFFFFFu;
// A level walk reads the same map bytes again after 65536 levels (the address wraps in guest
// memory), so no more levels than that need looking at.
constexpr int64_t LEVEL_PERIOD = 65536;

uint8_t map_byte(Image1Ref o, Field<uint32_t> map, int32_t level, uint32_t tile)
{
    // Each level takes 1024 bytes, one for each tile of the 32 x 32 grid. The address is computed
    // unsigned, so a negative level reads before the start of the map.
    return guest_load<uint8_t>(o.cpu(), o.get(map) + static_cast<uint32_t>(level) * 1024u + tile);
}

// One crossing coordinate: a move of one tile or of a step, toward + or -, and its clamp.
struct Axis {
    Field<int32_t> field;
    bool plus;
};

// Moves a crossing by one whole tile. The plus case writes only the field's upper two bytes, so
// the field must already hold the low half of v; the minus case writes all of it. Afterwards v and
// the field agree.
void tile_move(Image1Ref o, Axis a, int32_t& v)
{
    if (a.plus) {
        // Only the upper half is incremented, as a 16-bit value.
        const uint16_t hi = static_cast<uint16_t>((static_cast<uint32_t>(v) >> 16) + 1);
        v = static_cast<int32_t>((static_cast<uint32_t>(v) & 0xFFFF) | (uint32_t(hi) << 16));
        guest_store<uint16_t>(o.cpu(), o.addr(a.field) + 2, hi);
    } else {
        v = wsub(v, 0x10000);
        o.set(a.field, v);
    }
}

void step_move(Image1Ref o, Axis a, int32_t& v, int32_t step)
{
    v = a.plus ? wadd(v, step) : wsub(v, step);
    o.set(a.field, v);
}

// Holds a crossing at the map edge in its direction of travel. A walk that leaves the map
// therefore keeps testing edge tiles instead of reading outside the grid.
void clamp(Image1Ref o, Axis a, int32_t& v)
{
    if (a.plus ? v > MAP_EDGE : v < 0) {
        v = a.plus ? MAP_EDGE : 0;
        o.set(a.field, v);
    }
}

// State that lasts for one ray_sight call. x0 and y0 are the looker's exact position, from which
// every distance is measured.
struct Walk {
    int32_t x0, y0, distance, z0, z1, dz;
    int32_t ht; // the tracked sight height
};

// One step at (x, y) through `side`: the tile's result, or 0 with `out` holding a divide fault.
int32_t sight_step(x86::StepResult& out, Image1Ref o, Walk& w, int32_t x, int32_t y, uint32_t side)
{
    // Row times 32 plus column: shifting y by 11 and clearing five bits equals (y >> 16) * 32.
    // Tile column 3 in row 2 gives 67.
    const uint32_t tile =
        ((static_cast<uint32_t>(y) >> 11) & 0xFFFFFFE0u) | ((static_cast<uint32_t>(x) >> 16) & 31);
    o.set(CURRENT_TILE, static_cast<int32_t>(tile));
    // Stands in for the height offset when the distance is zero, where the division below cannot
    // be made.
    int32_t off = 0x7FFFFFFF;
    if (w.distance != 0) {
        const double dx = wsub(x, w.x0), dy = wsub(y, w.y0);
        const int32_t walked = fixed::trunc_to_i32(std::sqrt(dx * dx + dy * dy));
        // Capped at the full distance, so the interpolated height does not run past z_end. Halfway
        // along a walk that rises by 0x10000 the offset is 0x8000.
        const int32_t m = std::min(walked, w.distance);
        const fixed::Quotient q = fixed::checked_div(int64_t(m) * w.dz, w.distance);
        if (q.value != fixed::low32(q.value)) {
            fixed::divide_fault(out);
            return 0;
        }
        off = static_cast<int32_t>(q.value);
    }
    const int32_t h = wadd(w.z0, off);
    // The tile test needs two levels: the one reached at this crossing and the one the sight line
    // had before it. Both must be in the fields before tile_sight runs.
    o.set(SIGHT_LEVEL, h >> 16);
    o.set(CURRENT_LEVEL, w.ht >> 16);
    const int32_t r = tile_sight(o, side);
    // The tracked height moves on only past a clear tile, and it is held at the end height from
    // whichever side the walk approaches it.
    if (r == 0)
        w.ht = w.dz < 0 ? std::max(h, w.z1) : std::min(h, w.z1);
    return r;
}

} // namespace

int32_t tile_sight(Image1Ref o, uint32_t side)
{
    const uint32_t t = static_cast<uint32_t>(o.get(CURRENT_TILE));
    const int32_t c = o.get(CURRENT_LEVEL), d = o.get(SIGHT_LEVEL);
    // When the line climbs, the top surface of every level it leaves is tested: from level 1 to 3,
    // levels 1 and 2. When it descends, only the base surface of the starting level is.
    if (d > c) {
        const int64_t levels = std::min<int64_t>(int64_t(d) - c, LEVEL_PERIOD);
        for (int64_t i = 0; i < levels; ++i)
            if (map_byte(o, TOP_SURFACE_MAP, static_cast<int32_t>(c + i), t) != 0)
                return -1;
    } else if (d < c && map_byte(o, BASE_SURFACE_MAP, c, t) != 0) {
        return -1;
    }
    // Comes after the surfaces but before the walls, so a floor or ceiling can hide the target
    // while the walls of the target's own tile cannot.
    if (t == static_cast<uint32_t>(o.get(SIGHT_TARGET_TILE)) &&
        d == guest_load<int32_t>(o.cpu(), SIGHT_TARGET_LEVEL_ADDR))
        return 1;
    const uint32_t walls = o.get(WALL_MAP);
    if (guest_load<uint32_t>(o.cpu(), walls + 4 * t) == SOLID_TILE)
        return -1;
    // Four side bytes per tile and 1024 tiles make 4096 bytes a level. The solid test above reads
    // the first level's word whatever level the sight is on.
    const uint8_t type =
        guest_load<uint8_t>(o.cpu(), walls + static_cast<uint32_t>(d) * 4096u + 4 * t + (side & 3));
    if (type == 0)
        return 0;
    // A wall lets the sight through only if it is see-through and does not also carry the
    // pass-level bit.
    return (o.get(TYPE_FLAGS_BYTE3, type) & (TYPE_SEE_THROUGH | TYPE_PASS_LEVEL)) ==
                   TYPE_SEE_THROUGH
               ? 0
               : -1;
}

int32_t ray_sight(x86::StepResult& out, Image1Ref o, const SightRequest& r)
{
    out.set_continue();
    x86::Cpu& cpu = o.cpu();
    const uint32_t tx = static_cast<uint32_t>(o.get(OBJECT_X, r.target));
    const uint32_t ty = static_cast<uint32_t>(o.get(OBJECT_Y, r.target));
    // Built the same way as the tile number in sight_step, since tile_sight compares the two for
    // equality.
    o.set(SIGHT_TARGET_TILE, static_cast<int32_t>(((ty >> 16) << 5) | ((tx >> 16) & 31)));
    guest_store<int32_t>(cpu, SIGHT_TARGET_LEVEL_ADDR, r.z_end >> 16);

    Walk w{o.get(OBJECT_X, r.looker),
           o.get(OBJECT_Y, r.looker),
           r.distance,
           r.z_start,
           r.z_end,
           wsub(r.z_end, r.z_start),
           r.z_start};
    // Moves the start to the middle of its 256-unit cell: 0x12345 becomes 0x12380. The fractions
    // are then never 0 or 0xFFFF, so the start never lies exactly on a tile edge.
    const int32_t X = static_cast<int32_t>((static_cast<uint32_t>(w.x0) & 0xFFFFFF00u) | 0x80);
    const int32_t Y = static_cast<int32_t>((static_cast<uint32_t>(w.y0) & 0xFFFFFF00u) | 0x80);
    const uint32_t frac_x = static_cast<uint32_t>(X) & 0xFFFF, rest_x = frac_x ^ 0xFFFF;
    const uint32_t frac_y = static_cast<uint32_t>(Y) & 0xFFFF, rest_y = frac_y ^ 0xFFFF;
    o.set(TILE_FRAC_X, frac_x);
    o.set(TILE_REST_X, rest_x);
    o.set(TILE_FRAC_Y, frac_y);
    o.set(TILE_REST_Y, rest_y);

    const GridCrossings g =
        first_crossings(o, r.direction & 0xFFFF, X, Y, frac_x, frac_y, rest_x, rest_y);
    const int32_t vstep = g.vstep, hstep = g.hstep;
    const bool plus_x = g.plus_x, plus_y = g.plus_y;
    o.set(VCROSS_STEP, vstep);
    o.set(HCROSS_STEP, hstep);
    int32_t vx = g.vx, vy = g.vy, hx = g.hx, hy = g.hy;
    o.set(VCROSS_Y, vy);
    o.set(HCROSS_X, hx);
    o.set(HCROSS_Y, hy);
    o.set(VCROSS_X, vx);
    const uint32_t vside = g.vside, hside = g.hside;
    const Axis vax{VCROSS_X, plus_x}, vay{VCROSS_Y, plus_y};
    const Axis hax{HCROSS_X, plus_x}, hay{HCROSS_Y, plus_y};

    // Takes whichever crossing comes first along x. If both are at the same x, the horizontal edge
    // is taken.
    bool vertical = !(plus_x ? hx <= vx : hx >= vx);
    for (uint32_t n = 0; n < SIGHT_STEP_LIMIT; ++n) {
        // The crossing is tested before it is advanced, so the first tile looked at is the one
        // behind the first edge, not the looker's own.
        const int32_t res =
            vertical ? sight_step(out, o, w, vx, vy, vside) : sight_step(out, o, w, hx, hy, hside);
        if (!out.is_continue())
            return 0;
        if (res != 0)
            return res;
        if (vertical) {
            tile_move(o, vax, vx);
            step_move(o, vay, vy, vstep);
            clamp(o, vax, vx);
            clamp(o, vay, vy);
            // After a vertical edge the two crossings are compared by y, after a horizontal one by
            // x. On a tie the walk stays with the kind of edge it has just crossed.
            vertical = !(plus_y ? vy > hy : vy < hy);
        } else {
            step_move(o, hax, hx, hstep);
            tile_move(o, hay, hy);
            clamp(o, hax, hx);
            clamp(o, hay, hy);
            vertical = !(plus_x ? hx <= vx : hx >= vx);
        }
    }
    return -1;
}

} // namespace game::image1

namespace game::Image1 {

void TileSight(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const int32_t r = image1::tile_sight(Image1Ref(cpu, reg_arg(cpu, 0)), reg_arg(cpu, 1));
    return_eax(out, cpu, static_cast<uint32_t>(r), 0);
}

// Four arguments arrive in registers and three on the stack, which is why the return is given a
// count of 3. After a divide fault no result is returned to the guest.
void RaySight(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const image1::SightRequest r{reg_arg(cpu, 1),
                                 reg_arg(cpu, 2),
                                 static_cast<int32_t>(reg_arg(cpu, 3)),
                                 static_cast<int32_t>(stack_arg(cpu, 1)),
                                 static_cast<int32_t>(stack_arg(cpu, 2)),
                                 stack_arg(cpu, 3)};
    const int32_t res = image1::ray_sight(out, Image1Ref(cpu, reg_arg(cpu, 0)), r);
    if (out.is_continue())
        return_eax(out, cpu, static_cast<uint32_t>(res), 3);
}

} // namespace game::Image1
