// The collision natives. Heights and positions are signed 16.16 and every sum wraps at 32 bits;
// every guest access is masked to guest memory, so points off the map read whatever bytes their
// wrapped tile index addresses, as the game's code would.
#include "logic/tarn_collision.h"

#include <algorithm>

#include "logic/world_layout.h"
#include "native/guest.h"
#include "render/fixed.h"

namespace game::Tarn {

namespace {

using fixed::wadd;
using fixed::wsub;
using namespace tarn;

// Whether (x, y) lies in object m's box, all edges inclusive.
bool in_box(const Image1Ref& w, uint32_t m, int32_t x, int32_t y)
{
    const int32_t ox = w.get(image1::OBJECT_X, m), oy = w.get(image1::OBJECT_Y, m);
    const int32_t rx = w.get(image1::OBJECT_RADIUS, m), ry = w.get(image1::OBJECT_HALF_HEIGHT, m);
    return wsub(ox, rx) <= x && x <= wadd(ox, rx) && wsub(oy, ry) <= y && y <= wadd(oy, ry);
}

// The highest level of n, n - 1, ..., 1 with a base surface on the tile, else 0. Level 0 is
// never scanned. A negative reach level (a base far below the map) has no surface: counting
// down from it would never come to level 1.
int32_t floor_level(const Image1Ref& w, int32_t n, uint32_t tile)
{
    const uint32_t map = w.get(image1::BASE_SURFACE_MAP);
    for (int32_t level = n; level > 0; --level)
        if (level_map_byte(w.cpu(), map, level, tile) != 0)
            return level;
    return 0;
}

// The slack wx and wy widens the rectangle at both ends of its axis, edges inclusive. PathCheck
// passes zero for both; SmallStepOpening passes 0x1000 on one axis.
bool in_opening(const Image1Ref& w, uint32_t n, int32_t x, int32_t y, int32_t wx, int32_t wy)
{
    return wsub(w.get(OPENING_X0, n), wx) <= x && x <= wadd(w.get(OPENING_X1, n), wx) &&
           wsub(w.get(OPENING_Y0, n), wy) <= y && y <= wadd(w.get(OPENING_Y1, n), wy);
}

} // namespace

// A base less than 0x4800 below the next level, or exactly that far, already counts as on it:
// height 0x1B800 gives 0x20000 >> 16 = 2, while 0x1B7FF gives 1. Only the top is bounded, so a
// height below -0x4800 yields a negative level and grid addresses ahead of the arrays.
int32_t select_map_level(x86::Cpu& cpu, uint32_t self, int32_t height, bool jumping)
{
    const Image1Ref w(cpu, self);
    const int32_t level = std::min(w.get(image1::TOP_LEVEL), wadd(height, STEP_REACH) >> 16);
    // Both grid addresses are stored in the game's own state. PathCheck reads the two of them and
    // SmallStepOpening the opening grid, so a level must be selected before either runs.
    w.set(CURRENT_BLOCKING_GRID, self + BLOCKING_GRIDS + (jumping ? 0u : BLOCKING_SET_BYTES) +
                                     uint32_t(level) * BLOCKING_GRID_BYTES);
    w.set(CURRENT_OPENING_GRID, self + OPENING_GRIDS + uint32_t(level) * OPENING_GRID_BYTES);
    return level;
}

// Answers 1 for a blocked point and 0 for a free one, on the level last chosen by
// select_map_level.
void PathCheck(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref w(cpu, reg_arg(cpu, 0));
    const int32_t x = int32_t(reg_arg(cpu, 1));
    const int32_t y = int32_t(reg_arg(cpu, 2));
    const uint32_t tile = tile_of(x, y);
    // Each tile has a 16-bit mask, one bit per quarter-tile sub-cell in rows of four. For x =
    // 0x2C000 and y = 0x18000 the sub-cell is column 3, row 2, so bit 2 * 4 + 3 = 11 of the mask
    // for tile column 2, row 1 decides.
    const uint32_t mask = guest_load<uint16_t>(cpu, w.get(CURRENT_BLOCKING_GRID) + 2 * tile);
    // Off the map the remainders go negative: the bit number is their sum modulo 32.
    const int32_t k = ((y >> 14) % 4) * 4 + ((x >> 14) % 4);
    uint32_t blocked = 0;
    if ((mask >> (uint32_t(k) & 31)) & 1) {
        blocked = 1;
        // An opening can only lift a block, never cause one. With IGNORE_OPENINGS set the mask
        // alone decides, so even an open opening stays shut to the mover.
        if (w.get(IGNORE_OPENINGS) == 0) {
            const uint32_t n = guest_load<uint8_t>(cpu, w.get(CURRENT_OPENING_GRID) + tile);
            if (w.get(OPENING_OPEN, n) != 0 && in_opening(w, n, x, y, 0, 0))
                blocked = 0;
        }
    }
    return_eax(out, cpu, blocked, 0);
}

// Replaces the object's height with the highest support under (x, y) that is within reach. The
// point comes from the arguments and not from the object, so a caller can settle it on a position
// it has not stored yet.
void CollFlat(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref w(cpu, reg_arg(cpu, 0));
    const uint32_t o = reg_arg(cpu, 1);
    const int32_t x = int32_t(reg_arg(cpu, 2));
    const int32_t y = int32_t(reg_arg(cpu, 3));
    // The reach comes from the old height, so it must be computed before the height is overwritten
    // below. A height of 0x1C000 reaches 0x20800, and the floor search starts at level 2.
    const int32_t reach = wadd(w.get(image1::OBJECT_HEIGHT, o), STEP_REACH);
    const uint32_t tile = tile_of(x, y);
    w.set(image1::OBJECT_HEIGHT, o, floor_level(w, reach >> 16, tile) << 16);
    // Node 0 heads the pool's free list, so tile 0 has no chain of its own.
    if (tile != 0)
        for_each_chain_object(cpu, w.get(image1::TILE_OBJECT_MAP), tile, [&](uint32_t m) {
            if (!(w.get(image1::OBJECT_FLAGS, m) & FLAG_FLOOR) || !in_box(w, m, x, y))
                return;
            const int32_t z = w.get(image1::OBJECT_Z, m);
            // Comparing with the height stored so far keeps the highest support whatever the
            // chain's order. An object exactly at the reach is too high to step on.
            if (z < reach && z > w.get(image1::OBJECT_HEIGHT, o))
                w.set(image1::OBJECT_HEIGHT, o, z);
        });
    emulated_return(out, cpu, 0);
}

// Lowers the object's height where its body would touch a ceiling above base, and returns 1 if it
// did, else 0. It never raises the height, and the result can be lower than base, which the caller
// has to handle.
void CollTopFlat(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref w(cpu, reg_arg(cpu, 0));
    const uint32_t o = reg_arg(cpu, 1);
    const int32_t base = int32_t(reg_arg(cpu, 2));
    const int32_t clearance = int32_t(reg_arg(cpu, 3));
    const int32_t body = int32_t(o) == w.get(PLAYER_OBJECT)
                             ? w.get(PLAYER_EYE_HEIGHT)
                             : fixed::wmul(2, w.get(image1::OBJECT_HALF_HEIGHT, o));
    int32_t size = wadd(body, clearance);
    // The body counts as at least 0x5800 tall, also when a negative clearance makes the sum
    // smaller.
    if (size < 0x5801)
        size = 0x5800;
    const int32_t x = w.get(image1::OBJECT_X, o), y = w.get(image1::OBJECT_Y, o);
    const uint32_t tile = tile_of(x, y);

    const int32_t top = w.get(image1::TOP_LEVEL);
    int32_t level = base >> 16;
    // Searches upward from base's level to the first top surface, or stops at the top level
    // without testing it. With base 0x14000 and a surface on level 1, the ceiling is the upper
    // edge of that level, 0x20000.
    if (level < top) {
        const uint32_t map = w.get(image1::TOP_SURFACE_MAP);
        while (level < top && level_map_byte(cpu, map, level, tile) == 0)
            ++level;
    }
    const int32_t ceiling = wadd(fixed::shl(level, 16), 0x10000);

    uint32_t hit = 0;
    if (tile != 0)
        for_each_chain_object(cpu, w.get(image1::TILE_OBJECT_MAP), tile, [&](uint32_t m) {
            if (!(w.get(image1::OBJECT_FLAGS, m) & FLAG_CEILING))
                return;
            const int32_t z = w.get(image1::OBJECT_Z, m);
            // Each hit leaves the height one unit under z - size, so a later object only counts if
            // it hangs lower still. The lowest ceiling therefore wins in any chain order.
            if (z > base && in_box(w, m, x, y) && wsub(z, size) <= w.get(image1::OBJECT_HEIGHT, o)) {
                w.set(image1::OBJECT_HEIGHT, o, wsub(wsub(z, size), 1));
                hit = 1;
            }
        });
    // The level ceiling is tested against the height the objects left, so it only lowers it
    // further. It is above base unless the sum wraps: level 0x7FFF gives a negative ceiling, which
    // the first test discards.
    if (base < ceiling && wsub(ceiling, size) <= w.get(image1::OBJECT_HEIGHT, o)) {
        w.set(image1::OBJECT_HEIGHT, o, wsub(wsub(ceiling, size), 1));
        hit = 1;
    }
    return_eax(out, cpu, hit, 0);
}

// Tells whether the surface carrying the object is the wanted one: a base surface is compared with
// cell, a supporting object's shape with shape. Nothing is written, so unlike CollFlat the
// object's height stays as it was.
void CollSwimFlat(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    const Image1Ref w(cpu, reg_arg(cpu, 0));
    const uint32_t o = reg_arg(cpu, 1);
    const uint32_t cell = reg_arg(cpu, 2);
    const int32_t shape = int32_t(reg_arg(cpu, 3));
    const int32_t x = w.get(image1::OBJECT_X, o), y = w.get(image1::OBJECT_Y, o);
    const int32_t h = w.get(image1::OBJECT_HEIGHT, o);
    const int32_t reach = wadd(h, STEP_REACH);
    const uint32_t tile = tile_of(x, y);
    const int32_t level = floor_level(w, reach >> 16, tile);
    int32_t support = level << 16;
    const bool cell_match =
        cell == level_map_byte(cpu, w.get(image1::BASE_SURFACE_MAP), level, tile);
    uint32_t on_water;
    if (tile == 0) {
        // The object may be at most 0x1000 above its support, a sixteenth of a level, and still
        // count as on it.
        on_water = cell_match && wadd(support, 0x1000) >= h;
    } else {
        uint32_t best = 0;
        for_each_chain_object(cpu, w.get(image1::TILE_OBJECT_MAP), tile, [&](uint32_t m) {
            if (!(w.get(image1::OBJECT_FLAGS, m) & FLAG_FLOOR) || !in_box(w, m, x, y))
                return;
            const int32_t z = w.get(image1::OBJECT_Z, m);
            // Equality counts here, unlike in CollFlat: an object flush with the base surface
            // hides it, and of several at the same height the last in the chain decides.
            if (z >= support && z < reach) {
                support = z;
                best = m;
            }
        });
        if (wadd(support, 0x1000) < h)
            on_water = 0;
        else if (best != 0)
            on_water = int32_t(int16_t(w.get(image1::OBJECT_SHAPE, best))) == shape;
        else
            on_water = cell_match;
    }
    return_eax(out, cpu, on_water, 0);
}

void SmallStepOpening(x86::StepResult& out, Machine&, x86::Cpu& cpu)
{
    // The enclosing routine's stack slots.
    const Image1Ref w(cpu, cpu.regs[x86::ESI]);
    // Every doubtful case returns false and so takes the game's own path.
    const auto pass = [&] {
        const uint32_t o = esp_slot(cpu, 0x54);
        if ((w.get(image1::OBJECT_FLAGS, o) & SMALL_STEP_MASK) != SMALL_STEP_FLAGS || cpu.journal_on)
            return false;
        const uint32_t x = guest_load<uint32_t>(cpu, esp_slot(cpu, 0x4C));
        // The unsigned comparison also refuses negative coordinates, so the tile index below stays
        // within the 32 by 32 map.
        if (x > 0x1FFFFF)
            return false;
        const uint32_t y = guest_load<uint32_t>(cpu, esp_slot(cpu, 0x7C));
        if (y >= 0x200000)
            return false;
        // Column plus 32 times row: x = 0x58000 and y = 0x30000 give 5 | 96 = 101.
        const uint32_t tile = (x >> 16) | ((y >> 11) & 0x3E0);
        const uint32_t n = guest_load<uint8_t>(cpu, w.get(CURRENT_OPENING_GRID) + tile);
        if (w.get(OPENING_OPEN, n) == 0)
            return false;
        const uint16_t a = w.get(image1::OBJECT_ANGLE, o);
        // Only the four axis angles 0, 0x4000, 0x8000 and 0xC000 pass. Bit 0x4000 then tells the
        // two that widen y from the two that widen x.
        if (a & 0x3FFF)
            return false;
        // Facing along an axis, the opening is a sixteenth of a tile deeper on that axis.
        const int32_t wx = (a & 0x4000) ? 0 : 0x1000;
        const int32_t wy = (a & 0x4000) ? 0x1000 : 0;
        return in_opening(w, n, int32_t(x), int32_t(y), wx, wy);
    };
    if (pass()) {
        cpu.eip = SMALL_STEP_PASS_LINK + x86::LINK_BASE;
    } else {
        cpu.regs[x86::EAX] = esp_slot(cpu, 0x40); // the replaced mov eax, [esp+40h]
        cpu.eip = SMALL_STEP_DEFAULT_LINK + x86::LINK_BASE;
    }
    out.set_continue();
}

} // namespace game::Tarn
