// qv-label: logic
// The collision natives through their traps on a synthetic world: the sub-cell test with its
// openings, floors from the map and from floor objects, ceilings, water, the level selection and
// the small-step passage, each branch on hand-worked positions; and the bounded forms of a
// negative reach level and of a cyclic tile chain.
#include <cstdint>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logic/tarn_collision.h"
#include "logic/world_layout.h"
#include "machine/hooks.h"
#include "tests/support/hook_call.h"
#include "tests/support/store_trace.h"
#include "tests/support/synthetic_map.h"
#include "x86/exec.h"

namespace {

namespace im = game::image1;
namespace tn = game::tarn;
using qvtest::MAP_IMAGE1;
using qvtest::MAP_TILE_OBJECT_POOL;
using qvtest::SyntheticMap;

constexpr uint32_t SELF = MAP_IMAGE1;
constexpr uint32_t O = 10;          // the moving object
// Tiles are numbered 32 to a row and measure 0x10000 units a side, so tile (2, 2) is 2 x 32 + 2 =
// 66 and its centre lies at 2.5 x 0x10000 = 0x28000.
constexpr uint32_t TILE = 66;       // tile (2, 2)
constexpr int32_t CX = 0x28000;     // its centre
constexpr int32_t CY = 0x28000;
// The set for jumping comes first and the one for walking follows it, hence the skip of one set;
// SelectMapLevel below expects the same order.
constexpr uint32_t BLOCKING_L0 = SELF + tn::BLOCKING_GRIDS + tn::BLOCKING_SET_BYTES; // walkers, level 0
constexpr uint32_t OPENINGS_L0 = SELF + tn::OPENING_GRIDS;

// Holds one guest memory with a four-level map laid over it, plus wrappers that call the natives
// as the game does, arguments in registers, and check what a call must leave alone. Positions,
// masks and openings are written straight into guest memory.
class Collision : public testing::Test {
  protected:
    Collision() : map(bench.cpu, 4) {}
    x86::Cpu& cpu() { return bench.cpu; }
    game::Image1Ref w() { return map.img(); }
    // A mask has one bit for each of the tile's 4 x 4 sub-cells, numbered x quarter + 4 x y
    // quarter. It goes into the walkers' grid of level 0 only, so a test must make that grid
    // current before PathCheck can see it.
    void set_mask(uint32_t tile, uint16_t mask)
    {
        game::guest_store<uint16_t>(cpu(), BLOCKING_L0 + 2 * tile, mask);
    }
    // Both ends of the box are inclusive: the cases at 0x15000 and 0x17FFF in PathCheck's table
    // both count as inside.
    void set_opening(uint32_t n, int32_t x0, int32_t x1, int32_t y0, int32_t y1, bool open)
    {
        w().set(tn::OPENING_X0, n, x0);
        w().set(tn::OPENING_X1, n, x1);
        w().set(tn::OPENING_Y0, n, y0);
        w().set(tn::OPENING_Y1, n, y1);
        w().set(tn::OPENING_OPEN, n, open ? 1 : 0);
    }
    // Puts the mover back at the tile's centre at the given height. CollFlat and CollTopFlat
    // overwrite that height, so it has to be set again before a new case.
    void place(int32_t height) { map.set_object(O, 0, CX, CY, 0, 0x1000, 0x1000, height); }
    int32_t height() { return w().get(im::OBJECT_HEIGHT, O); }
    qvtest::HookOutcome hook(const char* name, qvtest::HookRegs regs, bool trace = false)
    {
        qvtest::HookOutcome r = qvtest::call_hook(bench, name, regs, {}, trace);
        EXPECT_TRUE(r.returned) << x86::stop_reason_text(r.stop);
        return r;
    }
    // A pure query: the answer comes back in EAX, no guest byte may be stored, and the marker 0x77
    // shows that ECX survives the call.
    uint32_t path_check(int32_t x, int32_t y)
    {
        const qvtest::HookOutcome r =
            hook("Tarn::PathCheck", {.eax = SELF, .edx = uint32_t(x), .ebx = uint32_t(y), .ecx = 0x77}, true);
        EXPECT_TRUE(r.stores.empty());
        EXPECT_EQ(cpu().regs[x86::ECX], 0x77u);
        return cpu().regs[x86::EAX];
    }
    // The result is the object's height, which the native overwrites with the floor it finds. The
    // position tested comes from EBX and ECX, so a case can probe a point away from where the
    // object stands.
    uint32_t coll_flat(int32_t x = CX, int32_t y = CY)
    {
        hook("Tarn::CollFlat", {.eax = SELF, .edx = O, .ebx = uint32_t(x), .ecx = uint32_t(y)});
        EXPECT_EQ(cpu().regs[x86::EAX], SELF) << "EAX unchanged";
        return uint32_t(height());
    }
    // Declared before the map, because members are built in this order and the map's constructor
    // takes the bench's CPU.
    qvtest::GuestBench bench;
    SyntheticMap map;
};

TEST_F(Collision, PathCheckSubCellsAndOpenings)
{
    // The grids are selected by hand here, so the sub-cell test does not depend on the level
    // selection.
    w().set(tn::CURRENT_BLOCKING_GRID, BLOCKING_L0);
    w().set(tn::CURRENT_OPENING_GRID, OPENINGS_L0);
    // Tile 33 = (1, 1): sub-cell 13 (x quarter 1, y quarter 3) blocked, inside opening 5.
    set_mask(33, 1u << 13);
    game::guest_store<uint8_t>(cpu(), OPENINGS_L0 + 33, 5);
    set_opening(5, 0x15000, 0x17FFF, 0x1C000, 0x1FFFF, true);
    set_mask(0, 1u << 13); // tile 0, opening 0, closed
    set_mask(31, 1u << 3); // tile 31 = (-1) + 32: x -0x4000 has quarter -1, y quarter 1
    // All sixteen bits are set, yet the first off-map case below must come out free: its bit
    // number -1 is taken as 31, which lies above the mask.
    game::guest_store<uint16_t>(cpu(), BLOCKING_L0 - 2, 0xFFFF); // tile -1

    struct Case {
        const char* name;
        int32_t x, y;
        uint32_t ignore;
        bool open;
        uint32_t blocked;
    };
    // For 0x16000, 0x1D000 the tile is (1, 1) = 33; the remainders 0x6000 and 0xD000 give quarters
    // 1 and 3, so bit 1 + 4 x 3 = 13. At x 0x14FFF the quarter is still 1, so only the box test
    // changes the answer. At x -0x4000 the tile is -1 and the quarter -1; with y 0x14000 that
    // makes tile 32 - 1 = 31 and bit -1 + 4 = 3.
    static constexpr Case CASES[] = {
        {"free sub-cell",                      0x10000,  0x10000, 0, true,  0},
        {"x 0x4000, y 0xC000 tests bit 13",    0x4000,   0xC000,  0, true,  1},
        {"blocked, inside the open opening",   0x16000,  0x1D000, 0, true,  0},
        {"box corner counts as inside",        0x15000,  0x1C000, 0, true,  0},
        {"far box corner counts as inside",    0x17FFF,  0x1FFFF, 0, true,  0},
        {"one unit outside the box",           0x14FFF,  0x1D000, 0, true,  1},
        {"ignore_openings",                    0x16000,  0x1D000, 1, true,  1},
        {"opening closed",                     0x16000,  0x1D000, 0, false, 1},
        {"off the map: bit -1 is bit 31",      -0x4000,  0,       0, true,  0},
        {"off the map: quarters -1 and 1",     -0x4000,  0x14000, 0, true,  1},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        w().set(tn::IGNORE_OPENINGS, int32_t(c.ignore));
        w().set(tn::OPENING_OPEN, 5, c.open ? 1 : 0);
        EXPECT_EQ(path_check(c.x, c.y), c.blocked);
    }
}

// The level is (height + 0x4800) >> 16, capped at the top level: 0xB800 + 0x4800 = 0x10000 gives
// 1. A negative sum rounds down and is not clamped: -0x20000 + 0x4800 = -0x1B800 gives -2.
TEST_F(Collision, SelectMapLevel)
{
    struct Case {
        const char* name;
        int32_t height;
        bool jumping;
        int32_t level;
    };
    static constexpr Case CASES[] = {
        {"level 0 walking",            0x0,      false, 0},
        {"reach 0x4800 up, jumping",   0xB800,   true,  1},
        {"above the top level",        0x90000,  false, 3},
        {"no lower bound",             -0x20000, false, -2},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        qvtest::start_store_trace(cpu());
        EXPECT_EQ(game::Tarn::select_map_level(cpu(), SELF, c.height, c.jumping), c.level);
        const std::vector<uint32_t> stores = qvtest::stop_store_trace(cpu());
        // A level takes 0x800 bytes of masks (1024 tiles of two bytes) and 0x400 of opening
        // numbers. For level -2 the unsigned products wrap, so the expected pointers lie two
        // levels before the start of their grids.
        EXPECT_EQ(w().get(tn::CURRENT_BLOCKING_GRID),
                  SELF + 0xC6098 + (c.jumping ? 0u : 0x2000u) + uint32_t(c.level) * 0x800);
        EXPECT_EQ(w().get(tn::CURRENT_OPENING_GRID), SELF + 0xC5094 + uint32_t(c.level) * 0x400);
        EXPECT_EQ(stores, qvtest::store_bytes({{w().addr(tn::CURRENT_BLOCKING_GRID), 4},
                                               {w().addr(tn::CURRENT_OPENING_GRID), 4}}));
    }
}

// The map scan starts at the level of reach = height + 0x4800 and goes down, and a surface found
// on level n is a floor at n << 16. From 0xB7FF the reach is 0xFFFF, level 0, and the support is
// simply 0.
TEST_F(Collision, CollFlatFloorsFromTheMapAndFloorObjects)
{
    map.set_base_surface(1, TILE, 9);
    place(0xB800);
    EXPECT_EQ(coll_flat(), 0x10000u) << "reach 0x10000 finds level 1";
    place(0xB7FF);
    EXPECT_EQ(coll_flat(), 0u) << "reach level 0 scans nothing";
    place(0x30000);
    EXPECT_EQ(coll_flat(), 0x10000u) << "levels 3 and 2 empty, 1 has the surface";

    // With the map surface gone the support is 0, so any other height must come from a floor
    // object.
    map.set_base_surface(1, TILE, 0);
    map.set_object(20, tn::FLAG_FLOOR, CX, CY, 0x6000, 0x1000, 0x800);
    map.set_object(21, tn::FLAG_FLOOR, CX, CY, 0x7000, 0x1000, 0x800);
    map.set_object(22, 0, CX, CY, 0x7800, 0x1000, 0x800); // no floor flag
    map.set_object(23, tn::FLAG_FLOOR, CX, CY, 0x8000, 0x1000, 0x800);
    for (uint16_t m : {20, 21, 22, 23})
        map.add_tile_object(TILE, m);
    // Start 0x3000 reaches 0x7800, so plane 0x7000 wins and 0x8000 is out of reach. Start 0x3800
    // reaches exactly 0x8000, which is not enough; object 22 at 0x7800 is now below reach and only
    // its missing flag keeps it out. Start 0x5000 reaches 0x9800, leaving the box as the sole
    // limit.
    struct Case {
        const char* name;
        int32_t start, x, y;
        uint32_t height;
    };
    const Case cases[] = {
        {"the highest plane below reach",    0x3000, CX,          CY,         0x7000},
        {"a plane equal to reach is ignored", 0x3800, CX,         CY,         0x7000},
        {"box edge x + radius inside",       0x5000, CX + 0x1000, CY - 0x800, 0x8000},
        {"one unit past the box",            0x5000, CX + 0x1001, CY,         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place(c.start);
        EXPECT_EQ(coll_flat(c.x, c.y), c.height);
    }
    // The stores: the map's support first, then each higher plane as it is found.
    place(0x5000);
    // Four stores: the support 0, then 0x6000, 0x7000 and 0x8000. The count depends on the chain
    // being walked in the order the objects were added; meeting 0x8000 first would leave only two.
    const qvtest::HookOutcome r =
        hook("Tarn::CollFlat", {.eax = SELF, .edx = O, .ebx = uint32_t(CX), .ecx = uint32_t(CY)}, true);
    const uint32_t h = w().addr(im::OBJECT_HEIGHT, O);
    EXPECT_EQ(r.stores, qvtest::store_bytes({{h, 4}, {h, 4}, {h, 4}, {h, 4}}));
}

TEST_F(Collision, CollFlatTileZeroNegativeReachAndCyclicChains)
{
    // Tile 0's head is the free list: a floor object listed there is never seen.
    map.set_object(20, tn::FLAG_FLOOR, 0x8000, 0x8000, 0x6000, 0x1000, 0x1000);
    // Links object 20 into node 0 by hand: a node is four bytes, the next index and then the
    // object number. The reach of 0x4000 + 0x4800 = 0x8800 is above its plane 0x6000, so a walk of
    // this list would find it.
    game::guest_store<uint16_t>(cpu(), MAP_TILE_OBJECT_POOL + 2, 20);
    place(0x4000);
    EXPECT_EQ(coll_flat(0x8000, 0x8000), 0u);

    // A base far below the map: bytes below the map's first level are not taken for floors.
    for (int32_t level = -1; level >= -3; --level)
        game::guest_store<uint8_t>(cpu(), qvtest::MAP_BASE_SURFACES + uint32_t(level) * 1024 + TILE, 1);
    place(-0x30000);
    EXPECT_EQ(coll_flat(), 0u);

    // A chain that comes round to its head ends; its floor object still counts.
    map.set_object(21, tn::FLAG_FLOOR, CX, CY, 0x3000, 0x1000, 0x1000);
    map.add_tile_object(TILE, 21);
    map.add_tile_object(TILE, 22);
    // Finds the chain's last node, whose next index is 0, and points it back at the head. A walk
    // that waits only for a 0 would then never end.
    uint32_t last = TILE;
    while (map.node_next(MAP_TILE_OBJECT_POOL, last) != 0)
        last = map.node_next(MAP_TILE_OBJECT_POOL, last);
    game::guest_store<uint16_t>(cpu(), MAP_TILE_OBJECT_POOL + 4 * last, uint16_t(TILE));
    place(0x1000);
    EXPECT_EQ(coll_flat(), 0x3000u);
}

// CollTopFlat lowers the object when height + size reaches the ceiling, leaving it one unit under
// the limit, and returns 1 in EAX if it did so. EBX carries the base from which ceilings are
// looked for and ECX the 0x1100 that is added to the size.
TEST_F(Collision, CollTopFlatCeilings)
{
    struct Case {
        const char* name;
        bool player;
        int32_t base, start;
        int32_t top_surface_level; // -1: none
        bool ceiling_object;
        uint32_t hit;
        int32_t height;
    };
    // Size: 2 x 0x1000 + 0x1100 = 0x3100, raised to 0x5800; the player's 0x8000 + 0x1100.
    static constexpr Case CASES[] = {
        {"no surface: ceiling (3 + 1) << 16, clear",  false, 0,       0x3A000, -1, false, 0, 0x3A000},
        {"no surface: just under the top",            false, 0,       0x3B000, -1, false, 1, 0x3A7FF},
        {"exactly ceiling - size is lowered",         false, 0,       0x3A800, -1, false, 1, 0x3A7FF},
        {"top surface of level 1",                    false, 0x10000, 0x1C000, 1,  false, 1, 0x1A7FF},
        {"a surface below the base is not scanned",   false, 0x20000, 0x30000, 1,  false, 0, 0x30000},
        {"base above the top level",                  false, 0x50000, 0x5C000, -1, false, 1, 0x5A7FF},
        {"the player's eye height",                   true,  0,       0x38000, -1, false, 1, 0x36EFF},
        {"a ceiling object above the base",           false, 0,       0x14000, -1, true,  1, 0x127FF},
        {"a ceiling object at the base is ignored",   false, 0x18000, 0x14000, -1, true,  0, 0x14000},
    };
    w().set(tn::PLAYER_EYE_HEIGHT, 0x8000);
    map.set_object(21, tn::FLAG_CEILING, CX, CY, 0x18000, 0x2000, 0x2000);
    map.set_object(22, tn::FLAG_CEILING, CX, CY, 0x60000, 0x0FFF, 0x2000); // box misses the centre
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        map.add_tile_object(TILE, 22);
        if (c.ceiling_object)
            map.add_tile_object(TILE, 21);
        // All four levels are rewritten, so a surface set for an earlier case does not linger.
        for (uint32_t l = 0; l < 4; ++l)
            map.set_top_surface(l, TILE, int32_t(l) == c.top_surface_level ? 5 : 0);
        w().set(tn::PLAYER_OBJECT, c.player ? int32_t(O) : 99);
        place(c.start);
        hook("Tarn::CollTopFlat", {.eax = SELF, .edx = O, .ebx = uint32_t(c.base), .ecx = 0x1100});
        EXPECT_EQ(cpu().regs[x86::EAX], c.hit);
        EXPECT_EQ(height(), c.height) << fmt::format("{:X}", height());
        // Empties the tile chains; otherwise the ceiling object of one case would still hang over
        // the next.
        std::memset(cpu().mem.data() + MAP_TILE_OBJECT_POOL, 0, 0x8000);
    }
}

// The floor under the object must be at most 0x1000 below it and be of the wanted kind: the map's
// surface byte is compared with EBX, but a floor object that supports the mover is compared by its
// shape with ECX instead.
TEST_F(Collision, CollSwimFlatWater)
{
    map.set_base_surface(1, TILE, 7);
    struct Case {
        const char* name;
        int32_t h;
        uint32_t cell;
        uint32_t shape;
        int objects; // 0 none, 1 a floor object on the map surface's plane, 2 two on one plane
        uint32_t on_water;
    };
    // The object cases keep cell 7, which matches the map, so a result of 0 shows that the
    // object's shape decided. Shape 0xFFFE is read as signed and becomes 0xFFFFFFFE, hence no
    // match with plain 0xFFFE. Objects 30 and 31 get shapes 30 - 27 = 3 and 31 - 27 = 4, and the
    // later one counts.
    static constexpr Case CASES[] = {
        {"map surface 0x1000 below",             0x11000, 7, 0,          0, 1},
        {"map surface 0x1001 below",             0x11001, 7, 0,          0, 0},
        {"another cell value",                   0x10800, 8, 0,          0, 0},
        {"object on the map's plane wins",       0x10800, 7, 0xFFFFFFFE, 1, 1},
        {"its shape compares sign-extended",     0x10800, 7, 0xFFFE,     1, 0},
        {"equal planes: the later one's shape",  0x10800, 7, 4,          2, 1},
        {"equal planes: not the earlier one's",  0x10800, 7, 3,          2, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        std::memset(cpu().mem.data() + MAP_TILE_OBJECT_POOL, 0, 0x8000);
        if (c.objects == 1) {
            map.set_object(20, tn::FLAG_FLOOR, CX, CY, 0x10000, 0x1000, 0x1000);
            w().set(im::OBJECT_SHAPE, 20, 0xFFFE);
            map.add_tile_object(TILE, 20);
        } else if (c.objects == 2) {
            for (uint16_t m : {30, 31}) {
                map.set_object(m, tn::FLAG_FLOOR, CX, CY, 0x10400, 0x1000, 0x1000);
                w().set(im::OBJECT_SHAPE, m, uint16_t(m - 27));
                map.add_tile_object(TILE, m);
            }
        }
        place(c.h);
        const qvtest::HookOutcome r = hook(
            "Tarn::CollSwimFlat", {.eax = SELF, .edx = O, .ebx = c.cell, .ecx = c.shape}, true);
        EXPECT_EQ(cpu().regs[x86::EAX], c.on_water);
        EXPECT_TRUE(r.stores.empty());
    }
    // Tile 0 consults only the map, and a base far below it compares level 0's byte.
    map.set_base_surface(0, 0, 3);
    map.set_object(O, 0, 0x8000, 0x8000, 0, 0, 0, 0x800);
    hook("Tarn::CollSwimFlat", {.eax = SELF, .edx = O, .ebx = 3, .ecx = 0});
    EXPECT_EQ(cpu().regs[x86::EAX], 1u);
    map.set_object(O, 0, 0x8000, 0x8000, 0, 0, 0, -0x30000);
    hook("Tarn::CollSwimFlat", {.eax = SELF, .edx = O, .ebx = 3, .ecx = 0});
    EXPECT_EQ(cpu().regs[x86::EAX], 1u) << "level 0's byte; support 0 is above the base";
}

// The passage hook sits inside a game routine: one step through its trap, then EIP and EAX.
class SmallStep : public Collision {
  protected:
    static constexpr uint32_t SLOTS = 0x2F0000; // ESP inside the enclosing routine
    static constexpr uint32_t X_VAR = 0x2F1000;
    static constexpr uint32_t Y_VAR = 0x2F1004;
    void SetUp() override
    {
        // Links the native at its address inside the routine, so that a single step from there in
        // passes() runs it.
        game::register_hook(bench.machine, cpu(), game::Tarn::SMALL_STEP_LINK,
                            "Tarn::SmallStepOpening", 4, true, game::Tarn::SmallStepOpening);
        w().set(tn::CURRENT_OPENING_GRID, OPENINGS_L0);
        // Every tile names opening 3, so inside the map the box, the facing and the flags decide,
        // not the tile.
        for (uint32_t t = 0; t < 1024; ++t)
            game::guest_store<uint8_t>(cpu(), OPENINGS_L0 + t, 3);
        set_opening(3, 0x20000, 0x2FFFF, 0x30000, 0x3FFFF, true);
        // Stack slots that the hook reads relative to ESP: the value of the load it replaces, a
        // pointer to x, the object number and a pointer to y. The coordinates go through pointers,
        // so passes() can change them without touching the slots.
        x86::write_u32(cpu(), SLOTS + 0x40, 0xDEADBEEF);
        x86::write_u32(cpu(), SLOTS + 0x4C, X_VAR);
        x86::write_u32(cpu(), SLOTS + 0x54, O);
        x86::write_u32(cpu(), SLOTS + 0x7C, Y_VAR);
    }
    // True when the mover passes (EIP at the pass address); checks the default otherwise.
    bool passes(uint32_t flags, uint16_t angle, int32_t x, int32_t y)
    {
        w().set(im::OBJECT_FLAGS, O, flags);
        w().set(im::OBJECT_ANGLE, O, angle);
        x86::write_u32(cpu(), X_VAR, uint32_t(x));
        x86::write_u32(cpu(), Y_VAR, uint32_t(y));
        cpu().regs[x86::ESP] = SLOTS;
        cpu().regs[x86::ESI] = SELF;
        // A marker that tells the two exits apart: passing must leave EAX alone, while the default
        // exit must have loaded 0xDEADBEEF from the slot at +0x40.
        cpu().regs[x86::EAX] = 0x12345678;
        cpu().eip = game::Tarn::SMALL_STEP_LINK + x86::LINK_BASE;
        x86::StepResult r;
        x86::step(r, cpu(), bench.host);
        EXPECT_TRUE(r.is_continue()) << x86::stop_reason_text(r);
        EXPECT_EQ(cpu().regs[x86::ESP], SLOTS);
        if (cpu().eip == game::Tarn::SMALL_STEP_PASS_LINK + x86::LINK_BASE) {
            EXPECT_EQ(cpu().regs[x86::EAX], 0x12345678u);
            return true;
        }
        EXPECT_EQ(cpu().eip, game::Tarn::SMALL_STEP_DEFAULT_LINK + x86::LINK_BASE);
        EXPECT_EQ(cpu().regs[x86::EAX], 0xDEADBEEFu) << "the replaced load";
        return false;
    }
};

TEST_F(SmallStep, PassesOpenOpeningsOnlyAlongTheFacingAxis)
{
    constexpr uint32_t MOVER = 0x48000000;
    struct Case {
        const char* name;
        uint32_t flags;
        uint16_t angle;
        int32_t x, y;
        bool pass;
    };
    // Angles 0 and 0x8000 face along x, 0x4000 and 0xC000 along y, and the box grows by 0x1000 at
    // both ends of that axis only: x 0x20000 to 0x2FFFF becomes 0x1F000 to 0x30FFF. A diagonal
    // angle is refused even inside the box. Coordinate 0x200000 is 32 tiles x 0x10000, the first
    // one off the map.
    static constexpr Case CASES[] = {
        {"inside the box",                  MOVER,             0,      0x28000, 0x38000, true},
        {"facing x: 0x1000 before x0",      MOVER,             0,      0x1F000, 0x38000, true},
        {"facing x: one more unit",         MOVER,             0,      0x1EFFF, 0x38000, false},
        {"facing x: 0x1000 past x1",        MOVER,             0x8000, 0x30FFF, 0x38000, true},
        {"facing x: y edges not widened",   MOVER,             0,      0x28000, 0x2F000, false},
        {"facing y widens only y",          MOVER,             0x4000, 0x28000, 0x2F000, true},
        {"facing y: x edges not widened",   MOVER,             0xC000, 0x1F000, 0x38000, false},
        {"diagonal angle",                  MOVER,             0x2000, 0x28000, 0x38000, false},
        {"flag 0x200000 set",               MOVER | 0x200000,  0,      0x28000, 0x38000, false},
        {"flag 0x40000000 missing",         0x08000000,        0,      0x28000, 0x38000, false},
        {"x beyond the map",                MOVER,             0,      0x200000, 0x38000, false},
        {"y beyond the map",                MOVER,             0,      0x28000, 0x200000, false},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(passes(c.flags, c.angle, c.x, c.y), c.pass);
    }
    w().set(tn::OPENING_OPEN, 3, 0);
    EXPECT_FALSE(passes(MOVER, 0, 0x28000, 0x38000)) << "closed";
    // Reopened first, so that the journal is the only reason left for the next refusal.
    w().set(tn::OPENING_OPEN, 3, 1);
    cpu().journal_on = 1;
    EXPECT_FALSE(passes(MOVER, 0, 0x28000, 0x38000)) << "never while the journal records";
    cpu().journal_on = 0;
}

} // namespace
