// A ray walks from the camera's tile through the grid, taking the nearer of the next vertical-
// and horizontal-line crossings, and examines every tile it leaves at the camera's level and,
// through openings in the surfaces, at the levels above and below. Per-tile marks keep each
// tile side and level collected once per view.
#include "render/image1_rays.h"

#include "native/guest.h"
#include "render/fixed.h"
#include "render/grid_crossings.h"
#include "render/hook_return.h"
#include "render/image1_lists.h"
#include "render/image1_objects.h"

namespace game::image1 {

namespace {

using fixed::fmul;
using fixed::wadd;
using fixed::wsub;

// A wall entry holds one type byte for each of the four sides. All four at 0xFF mark a tile that
// ends the ray before anything in it is collected.
constexpr uint32_t SOLID_TILE = 0xFFFFFFFFu;

// The count is masked to 5 bits because C++ leaves shifts of 32 or more undefined, while x86 masks
// them this way.
uint32_t shl32(uint32_t v, uint32_t s) { return v << (s & 31); }
uint32_t shr32(uint32_t v, uint32_t s) { return v >> (s & 31); }

template <typename T, uint32_t S>
void set_bits(Image1Ref o, Array<T, S> a, uint32_t i, uint32_t bits)
{
    // The cast back to T drops bits that the element is too narrow to hold.
    o.set(a, i, static_cast<T>(o.get(a, i) | bits));
}
template <typename T, uint32_t S>
void clear_bits(Image1Ref o, Array<T, S> a, uint32_t i, uint32_t bits)
{
    o.set(a, i, static_cast<T>(o.get(a, i) & ~bits));
}
template <typename T> void set_bits(Image1Ref o, Field<T> f, uint32_t bits)
{
    o.set(f, static_cast<T>(o.get(f) | bits));
}
template <typename T> void clear_bits(Image1Ref o, Field<T> f, uint32_t bits)
{
    o.set(f, static_cast<T>(o.get(f) & ~bits));
}

uint32_t wall_entry(Image1Ref o, uint32_t key)
{
    // The key is level x 1024 + tile, and each entry takes 4 bytes.
    return guest_load<uint32_t>(o.cpu(), o.get(WALL_MAP) + 4 * key);
}
uint8_t map_byte(Image1Ref o, Field<uint32_t> map, uint32_t key)
{
    return guest_load<uint8_t>(o.cpu(), o.get(map) + key);
}
bool type_passes_level(Image1Ref o, uint32_t type)
{
    return (o.get(TYPE_FLAGS_BYTE3, type) & TYPE_PASS_LEVEL) != 0;
}

// The ray ends at this side of the tile: later rays reaching it stop at once.
void end_ray_here(Image1Ref o, uint32_t tile, uint32_t side)
{
    set_bits(o, SIDE_STOP, tile, shl32(1, side));
    // ray_visit_tile takes 1 off after the tile is checked, so a budget of 1 becomes 0 and the
    // walk ends with this tile.
    o.set(RAY_BUDGET_LEFT, 1);
}

// The objects and the wall of the tile's side at one level, once per view: whether the wall
// closes the side. `added` takes the result of the last object made; false when a stop ended it.
bool collect_side(x86::StepResult& out, Machine& m, Image1Ref o, uint32_t t, uint32_t key,
                  uint32_t level, uint32_t bit, uint32_t mask, bool& added)
{
    // `mask` is the level bit moved into the side's own byte, so a tile has to be examined again
    // from each side. OBJECTS_DONE uses the plain level bit, so the objects are listed once
    // whichever side comes first.
    set_bits(o, TILE_SEEN, t, mask);
    if ((o.get(OBJECTS_DONE, t) & bit) == 0) {
        added = check_objects(out, m, o, level);
        if (!out.is_continue())
            return false;
        // Marked only after the collection has run through without a stop.
        set_bits(o, OBJECTS_DONE, t, bit);
    }
    const uint32_t side = static_cast<uint32_t>(o.get(RAY_SIDE));
    // Picks the side's byte: for side 2 an entry of 0x00050000 gives type 5.
    const uint32_t w = (wall_entry(o, key) >> (8 * (side & 3))) & 0xFF;
    if (w == 0) {
        // No wall leaves the side open. The bit may be set from an earlier ray that arrived here
        // already blocked, so it is cleared.
        clear_bits(o, TILE_CLOSED, t, mask);
        return false;
    }
    if (o.get(TYPE_SHAPE, w) >= 0)
        added = create_wall(o, w, level);
    // A see-through wall is listed for drawing but does not close the side.
    if (o.get(TYPE_FLAGS_BYTE3, w) & TYPE_SEE_THROUGH) {
        clear_bits(o, TILE_CLOSED, t, mask);
        return false;
    }
    set_bits(o, TILE_CLOSED, t, mask);
    // The level stays blocked for the rest of this tile's checks, and check_tile reloads the whole
    // set from TILE_CLOSED before the ray moves on.
    set_bits(o, BLOCKED_LEVELS, bit);
    return true;
}

// The surface at the top (`above`) or the base of `level`: its flat once a view, and, when the
// view passes it, the pending direction with the next level opened on this side.
void examine_surface(Image1Ref o, uint32_t t, uint32_t key, int32_t level, uint32_t bit, bool above,
                     bool& added)
{
    const uint32_t v = map_byte(o, above ? TOP_SURFACE_MAP : BASE_SURFACE_MAP, key);
    const Array<uint8_t> done = above ? TOP_FLAT_DONE : BASE_FLAT_DONE;
    // The done mark belongs to the tile and level, not to the side, so a second side does not list
    // the flat again.
    if (v != 0 && (o.get(done, t) & bit) == 0) {
        set_bits(o, done, t, bit);
        if (o.get(TYPE_SHAPE, v) >= 0)
            added = create_flat(o, v, static_cast<uint32_t>(level), above);
    }
    // Level 0 never opens downward, nor TOP_LEVEL upward, so the walk stays within the map's
    // levels.
    const bool inside = above ? level < o.get(TOP_LEVEL) : level > 0;
    if (inside && (v == 0 || type_passes_level(o, v))) {
        // The pending bit names the level the opening leads from, while `next` is the level it
        // leads to. Going up from level 2 sets pending bit 4 and unblocks bit 8, so that a block
        // met earlier on level 3 does not hide what shows through.
        const uint32_t next = above ? bit << 1 : bit >> 1;
        set_bits(o, above ? ABOVE_PENDING : BELOW_PENDING, bit);
        clear_bits(o, BLOCKED_LEVELS, next);
        clear_bits(o, TILE_CLOSED, t, shl32(next, o.get(SIDE_SHIFT)));
    }
}

// One visit: the tile containing (x, y) as left through `side`. Returns whether the ray goes on.
bool ray_visit_tile(x86::StepResult& out, Machine& m, Image1Ref o, int32_t x, int32_t y,
                    uint32_t side)
{
    o.set(RAY_SIDE, static_cast<int32_t>(side));
    // The map is 32 tiles wide and positions are 16.16. With x = 0x38000 and y = 0x28000 the tile
    // is 2 x 32 + 3 = 67.
    const uint32_t tile =
        ((static_cast<uint32_t>(y) >> 16) << 5) | ((static_cast<uint32_t>(x) >> 16) & 31);
    o.set(CURRENT_TILE, static_cast<int32_t>(tile));
    o.set(SIDE_SHIFT, static_cast<uint16_t>(side * 8));
    // An earlier ray ended at this side, so nothing new can be found by going on.
    if (o.get(SIDE_STOP, tile) & shl32(1, side))
        return false;
    check_tile(out, m, o);
    if (!out.is_continue())
        return false;
    // Counted after the check, so check_tile sees the number of tiles visited before this one.
    o.set(RAY_STEPS, wadd(o.get(RAY_STEPS), 1));
    // Read again after the check, because check_tile may have cut the budget.
    const int32_t budget = wsub(o.get(RAY_BUDGET_LEFT), 1);
    o.set(RAY_BUDGET_LEFT, budget);
    return budget != 0;
}

} // namespace

// Sets up one screen column's ray and steps it from crossing to crossing. The fields reset here
// belong to a single ray. The marks on the tiles are left alone, as they carry what earlier rays
// found.
void ray_cast(x86::StepResult& out, Machine& m, Image1Ref o)
{
    out.set_continue();
    const int32_t column = o.get(RAY_COLUMN);
    const int16_t relative =
        guest_load<int16_t>(o.cpu(), o.get(RAY_ANGLES) + 2u * static_cast<uint32_t>(column));
    // The table holds signed angles relative to the view, and the mask wraps the sum to one turn:
    // -0x100 plus a camera angle of 0x40 gives 0xFF40.
    const uint32_t angle = (static_cast<uint32_t>(relative) + o.get(CAMERA_ANGLE)) & 0xFFFF;
    o.set(RAY_BUDGET_LEFT, RAY_BUDGET);
    o.set(RAY_ANGLE, static_cast<uint16_t>(angle));
    o.set(RAY_STEPS, 0);
    o.set(BLOCKED_LEVELS, 0);
    o.set(ABOVE_PENDING, 0);
    o.set(BELOW_PENDING, 0);

    const GridCrossings g =
        first_crossings(o, angle, o.get(CAMERA_X), o.get(CAMERA_Y), o.get(TILE_FRAC_X),
                        o.get(TILE_FRAC_Y), o.get(TILE_REST_X), o.get(TILE_REST_Y));
    // The steps are added or subtracted according to plus_x and plus_y.
    const int32_t vstep = g.vstep, hstep = g.hstep;
    const bool plus_x = g.plus_x, plus_y = g.plus_y;
    o.set(VCROSS_STEP, vstep);
    o.set(HCROSS_STEP, hstep);
    int32_t vx = g.vx, vy = g.vy, hx = g.hx, hy = g.hy;
    o.set(VCROSS_X, vx);
    o.set(VCROSS_Y, vy);
    o.set(HCROSS_X, hx);
    o.set(HCROSS_Y, hy);
    const uint32_t vside = g.vside, hside = g.hside;

    // Holds a crossing between 0 and MAP_EDGE, since the tile number is formed from it without a
    // range check. Only the end it is moving toward needs testing.
    auto clamp = [](int32_t v, bool increasing) {
        if (increasing)
            return v >= MAP_EDGE + 1 ? MAP_EDGE : v;
        return v < 0 ? 0 : v;
    };
    bool last_vertical = false;
    // The loop has no exit of its own. It ends when ray_visit_tile answers false, for a stop, a
    // closed side or a spent budget.
    for (;;) {
        bool vertical;
        // On a straight ray comparing y or x gives the same order, except at ties. An equal pair
        // repeats the kind of crossing just taken, and the first tie of a ray goes to the
        // horizontal line.
        if (last_vertical)
            vertical = plus_y ? vy <= hy : vy >= hy;
        else
            vertical = !(plus_x ? hx <= vx : hx >= vx);
        if (vertical) {
            if (!ray_visit_tile(out, m, o, vx, vy, vside))
                return;
            // From one vertical line to the next x moves a whole tile and y by the ray's step. The
            // horizontal branch does the reverse.
            vx = clamp(plus_x ? wadd(vx, 0x10000) : wsub(vx, 0x10000), plus_x);
            vy = clamp(plus_y ? wadd(vy, vstep) : wsub(vy, vstep), plus_y);
            o.set(VCROSS_X, vx);
            o.set(VCROSS_Y, vy);
        } else {
            if (!ray_visit_tile(out, m, o, hx, hy, hside))
                return;
            hy = clamp(plus_y ? wadd(hy, 0x10000) : wsub(hy, 0x10000), plus_y);
            hx = clamp(plus_x ? wadd(hx, hstep) : wsub(hx, hstep), plus_x);
            o.set(HCROSS_Y, hy);
            o.set(HCROSS_X, hx);
        }
        last_vertical = vertical;
    }
}

// Handles one tile side at the camera's level, then the levels reached through its openings, and
// leaves the ray's state ready for the next tile. The return value depends on the exit taken, and
// ray_visit_tile ignores it.
uint32_t check_tile(x86::StepResult& out, Machine& m, Image1Ref o)
{
    out.set_continue();
    const uint32_t t = static_cast<uint32_t>(o.get(CURRENT_TILE));
    const uint32_t side = static_cast<uint32_t>(o.get(RAY_SIDE));
    const int32_t level = o.get(CURRENT_LEVEL);
    const uint32_t lv = static_cast<uint32_t>(level);
    const uint32_t b = o.get(CURRENT_LEVEL_BIT);
    const uint32_t shift = o.get(SIDE_SHIFT);
    const uint32_t mask = shl32(b, shift);
    const uint32_t key = static_cast<uint32_t>(o.get(CURRENT_KEY_BASE)) + t;

    if (wall_entry(o, t) == SOLID_TILE) {
        end_ray_here(o, t, side);
        return 0;
    }
    if ((o.get(TILE_SEEN, t) & mask) == 0) {
        // The ray was already blocked at this level. The side is closed but not marked seen, so a
        // later ray with a clear view can still collect it.
        if (o.get(BLOCKED_LEVELS) & b) {
            set_bits(o, TILE_CLOSED, t, mask);
        } else {
            bool added = false;
            const bool closed = collect_side(out, m, o, t, key, lv, b, mask, added);
            if (!out.is_continue())
                return 0;
            examine_surface(o, t, key, level, b, false, added);
            examine_surface(o, t, key, level, b, true, added);
            // `added` holds the answer of the last object, wall or flat made. The tile enters the
            // list once per level.
            if (added && (o.get(TLIST_DONE, t) & b) == 0) {
                set_bits(o, TLIST_DONE, t, b);
                tlist_insert(o, key, lv);
            }
            // Nothing can be seen past this side on this level and no opening leads to another, so
            // the ray is finished.
            if (closed && o.get(BELOW_PENDING) == 0 && o.get(ABOVE_PENDING) == 0) {
                end_ray_here(o, t, side);
                return added ? 1 : 0;
            }
        }
    }
    // The levels below and above, through the openings found so far.
    if ((o.get(BELOW_PENDING) & b) && (o.get(TILE_SEEN, t) & shl32(b >> 1, shift)) == 0) {
        check_vertical(out, m, o, level - 1, false);
        if (!out.is_continue())
            return 0;
    }
    if ((o.get(ABOVE_PENDING) & b) && (o.get(TILE_SEEN, t) & shl32(b << 1, shift)) == 0) {
        check_vertical(out, m, o, level + 1, true);
        if (!out.is_continue())
            return 0;
    }
    // The ray goes on with what is closed on this side of the tile, including what earlier rays
    // recorded.
    const uint32_t blocked = shr32(o.get(TILE_CLOSED, t), shift) & 0xFF;
    o.set(BLOCKED_LEVELS, blocked);
    // Merged and read back, so a ray that skipped a side already seen still inherits the openings
    // found there.
    set_bits(o, TILE_ABOVE, t, o.get(ABOVE_PENDING));
    set_bits(o, TILE_BELOW, t, o.get(BELOW_PENDING));
    const uint32_t above = o.get(TILE_ABOVE, t), below = o.get(TILE_BELOW, t);
    o.set(ABOVE_PENDING, static_cast<uint8_t>(above));
    o.set(BELOW_PENDING, static_cast<uint8_t>(below));
    if ((blocked & b) == 0)
        return b;

    // The camera's level is blocked here; the ray goes on for the others with a limited reach.
    const uint32_t wanted = (above << 1) | (below >> 1) | b;
    o.set(WANTED_LEVELS, wanted);
    if ((wanted & ~blocked) == 0) {
        o.set(RAY_BUDGET_LEFT, 1);
        return 0;
    }
    const int32_t s = o.get(RAY_STEPS);
    const int32_t up = o.get(UP_WEIGHT), down = o.get(DOWN_WEIGHT);
    const bool go_up = (above & b) != 0, go_down = (below & b) != 0;
    // The reach grows with the tiles already passed: a weight of 3 after 5 steps gives 3 x 6 + 4 x
    // 5 = 38.
    const int32_t down_reach = wadd(fixed::wmul(down, wadd(s, 1)), fixed::wmul(4, s));
    const int32_t up_reach = wadd(fixed::wmul(up, wadd(s, 1)), fixed::wmul(4, s));
    int32_t n = 1;
    // With openings both ways the larger weight decides, and a tie goes up. With neither, n stays
    // 1 and the ray ends at this tile.
    if (go_up)
        n = down > up && go_down ? down_reach : up_reach;
    else if (go_down)
        n = down_reach;
    // The limit can shorten the ray but never lengthen it.
    if (n < o.get(RAY_BUDGET_LEFT))
        o.set(RAY_BUDGET_LEFT, n);
    return static_cast<uint32_t>(n);
}

// Follows openings up or down inside the current tile, starting at `level`, for as long as each
// level opens onto the next. Only the surface on the far side is examined, since the near one was
// just passed through.
void check_vertical(x86::StepResult& out, Machine& m, Image1Ref o, int32_t level, bool above)
{
    out.set_continue();
    const uint32_t t = static_cast<uint32_t>(o.get(CURRENT_TILE));
    const uint32_t shift = o.get(SIDE_SHIFT);
    // One level a pass; the level bits are a byte, so the walk ends within 32 passes.
    for (uint32_t pass = 0; pass < 32; ++pass) {
        const uint32_t lv = static_cast<uint32_t>(level);
        const uint32_t bit = shl32(1, lv);
        const uint32_t mb = shl32(bit, shift);
        const uint32_t kl = lv * 1024 + t;
        const uint32_t nb = above ? bit << 1 : bit >> 1;
        const Field<uint8_t> pending = above ? ABOVE_PENDING : BELOW_PENDING;
        if (o.get(BLOCKED_LEVELS) & bit) {
            set_bits(o, TILE_CLOSED, t, mb);
        } else {
            bool added = false;
            // The answer is not needed here, as the closed side is already recorded in TILE_CLOSED
            // and BLOCKED_LEVELS.
            collect_side(out, m, o, t, kl, lv, bit, mb, added);
            if (!out.is_continue())
                return;
            examine_surface(o, t, kl, level, bit, above, added);
            if (added && (o.get(TLIST_DONE, t) & bit) == 0) {
                set_bits(o, TLIST_DONE, t, bit);
                tlist_insert(o, kl, lv);
            }
        }
        // Goes on only if this level has an opening in the same direction and the next level's
        // side has not been seen.
        if ((o.get(pending) & bit) == 0 || (o.get(TILE_SEEN, t) & shl32(nb, shift)) != 0)
            return;
        level = above ? level + 1 : level - 1;
    }
}

} // namespace game::image1

namespace game::Image1 {

// RayCast, CheckAbove and CheckBelow return with EAX = `this` again: the comparators called
// inside leave their answers there.
void RayCast(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    // Read before the walk, because the comparators run inside it overwrite the register.
    const uint32_t self = reg_arg(cpu, 0);
    image1::ray_cast(out, m, Image1Ref(cpu, self));
    image1::return_unless_stopped(out, cpu, self, 0);
}

void CheckTile(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    // Unlike its neighbours this hook returns the routine's own value in EAX.
    const uint32_t r = image1::check_tile(out, m, Image1Ref(cpu, reg_arg(cpu, 0)));
    image1::return_unless_stopped(out, cpu, r, 0);
}

void CheckAbove(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t self = reg_arg(cpu, 0);
    image1::check_vertical(out, m, Image1Ref(cpu, self), static_cast<int32_t>(reg_arg(cpu, 1)),
                           true);
    image1::return_unless_stopped(out, cpu, self, 0);
}

void CheckBelow(x86::StepResult& out, Machine& m, x86::Cpu& cpu)
{
    const uint32_t self = reg_arg(cpu, 0);
    image1::check_vertical(out, m, Image1Ref(cpu, self), static_cast<int32_t>(reg_arg(cpu, 1)),
                           false);
    image1::return_unless_stopped(out, cpu, self, 0);
}

} // namespace game::Image1
