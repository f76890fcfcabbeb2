// qv-label: render
// Ray casting through the RayCast, CheckTile, CheckAbove and CheckBelow traps on the synthetic
// map. The tiles a ray reaches, in order, come back through the TList (every tile holds one
// object, so every visit lists its tile, keyed by the step count) and are checked against a
// naive walk that samples the ray's line finely; then the per-tile rules by hand.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "render/image1_layout.h"
#include "tests/support/guest_bench.h"
#include "tests/support/hook_call.h"
#include "tests/support/synthetic_map.h"

namespace {

namespace im = game::image1;
using qvtest::call_hook;
using qvtest::ComparatorRule;
using qvtest::MAP_IMAGE1;
using qvtest::SyntheticMap;
using V = std::vector<int32_t>;

// The tiles the line from (x, y) at `angle` passes through, in order, sampled every 8 units,
// until a border tile or `limit` tiles. Fails the test when the line passes within 24 units of
// a grid corner, where the table's rounding could decide the order.
V naive_walk(int32_t x, int32_t y, uint32_t angle, size_t limit)
{
    // The ray's slopes come from the tangent table, whose entries lie at the middle of each
    // 8-unit step: that is the direction the walk follows.
    const double a = 2.0 * std::numbers::pi * ((angle & ~7u) + 4) / 65536.0;
    const double dx = std::cos(a), dy = std::sin(a);
    V tiles;
    for (double t = 0;; t += 8.0) {
        const double px = x + dx * t, py = y + dy * t;
        const int32_t tx = static_cast<int32_t>(std::floor(px / 65536.0));
        const int32_t ty = static_cast<int32_t>(std::floor(py / 65536.0));
        const int32_t tile = ty * 32 + tx;
        if (tiles.empty() || tiles.back() != tile) {
            if (!tiles.empty()) {
                const double fx = px - std::round(px / 65536.0) * 65536.0;
                const double fy = py - std::round(py / 65536.0) * 65536.0;
                EXPECT_FALSE(std::abs(fx) < 24 && std::abs(fy) < 24) << "ray too near a corner";
            }
            tiles.push_back(tile);
            if (tiles.size() == limit || tx == 0 || ty == 0 || tx == 31 || ty == 31)
                return tiles;
        }
    }
}

class Rays : public ::testing::Test {
  protected:
    qvtest::GuestBench bench;
    SyntheticMap map{bench.cpu, 1};
    game::Image1Ref o = map.img();

    Rays()
    {
        map.install_comparators(ComparatorRule::Never);
        map.init_object_pool();
        map.set_solid_border();
    }
    // One object in every open tile of level 0.
    void furnish()
    {
        for (uint32_t t = 1; t < 1024; ++t) {
            map.set_object(100 + t, 0, 0, 0, 0x8000, 0, 0);
            map.add_tile_object(t, static_cast<uint16_t>(100 + t));
        }
    }
    void cast(int32_t x, int32_t y, int32_t z, uint16_t camera_angle, int16_t relative)
    {
        map.reset_view_lists();
        map.place_camera(x, y, z, camera_angle);
        map.set_ray_angle(3, relative);
        o.set(im::RAY_COLUMN, 3);
        o.set(im::RAY_INDEX, 0);
        const qvtest::HookOutcome h = call_hook(bench, "Image1::RayCast", {MAP_IMAGE1});
        ASSERT_TRUE(h.returned);
        EXPECT_EQ(bench.cpu.regs[x86::EAX], MAP_IMAGE1);
    }
    V visited() const
    {
        V t = map.tlist_tiles();
        std::reverse(t.begin(), t.end());
        return t;
    }
};

TEST_F(Rays, TilesInOrderAgainstANaiveWalk)
{
    furnish();
    struct Case {
        const char* name;
        int32_t x, y;
        uint16_t angle;
    } const cases[] = {
        {"+x",               0x48080,  0x53080,  0x0000},
        {"+y",               0x48080,  0x33080,  0x4000},
        {"-x",               0x1C8080, 0x53080,  0x8000},
        {"-y",               0x48080,  0x1D3080, 0xC000},
        {"diagonal q0",      0x48080,  0x43080,  0x2000},
        {"diagonal q1",      0x1A8080, 0x43080,  0x6000},
        {"diagonal q2",      0x1A8080, 0x1B3080, 0xA000},
        {"diagonal q3",      0x48080,  0x1B3080, 0xE000},
        {"grazing +x",       0x48080,  0x5FC80,  0x0018},
        {"grazing below +x", 0x48080,  0x50280,  0xFFE8},
        {"grazing +y",       0x4FC80,  0x43080,  0x3FE8},
        {"grazing past +y",  0x40280,  0x43080,  0x4018},
        {"shallow",          0x38080,  0x94080,  0x0A40},
        {"steep",            0x94080,  0x38080,  0x35C8},
        {"q2 steep",         0x178080, 0x1A4080, 0x9C38},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cast(c.x, c.y, 0x8000, c.angle, 0);
        V want = naive_walk((c.x & ~0xFF) | 0x80, (c.y & ~0xFF) | 0x80, c.angle, 18);
        const int32_t last = want.back();
        if (last % 32 == 0 || last % 32 == 31 || last / 32 == 0 || last / 32 == 31)
            want.pop_back(); // the solid border tile ends the ray without an entry
        EXPECT_EQ(visited(), want);
        EXPECT_EQ(o.get(im::RAY_ANGLE), c.angle);
    }
}

TEST_F(Rays, TheRayAngleIsRelativeToTheCamera)
{
    furnish();
    cast(0x48080, 0x43080, 0x8000, 0xF000, 0x3000); // 0x2000
    EXPECT_EQ(o.get(im::RAY_ANGLE), 0x2000);
    EXPECT_EQ(visited(), V(naive_walk(0x48080, 0x43080, 0x2000, 18)));
}

TEST_F(Rays, TheBudgetEndsARayAfterEighteenTiles)
{
    // A long diagonal in a bigger open area would leave 18 tiles; the map's own diagonal from
    // near one corner reaches the border only after more than 18.
    furnish();
    cast(0x18080, 0x10880, 0x8000, 0x1800, 0);
    EXPECT_EQ(visited().size(), 18u);
    EXPECT_EQ(o.get(im::RAY_STEPS), 18);
    EXPECT_EQ(o.get(im::RAY_BUDGET_LEFT), 0);
}

TEST_F(Rays, ASolidSideStopsLaterRaysAtOnce)
{
    // Camera in tile (1, 5) looking -x: the first visit is its own tile, then the border tile.
    cast(0x18080, 0x58080, 0x8000, 0x8000, 0);
    EXPECT_EQ(o.get(im::RAY_STEPS), 2);
    EXPECT_EQ(o.get(im::SIDE_STOP, 5 * 32 + 0), 1u << 2);
    EXPECT_EQ(o.get(im::RAY_BUDGET_LEFT), 0);
    // A second ray through the same side, marks kept: stops without counting the visit.
    map.place_camera(0x18080, 0x58080, 0x8000, 0x8000);
    ASSERT_TRUE(call_hook(bench, "Image1::RayCast", {MAP_IMAGE1}).returned);
    EXPECT_EQ(o.get(im::RAY_STEPS), 1);
    EXPECT_EQ(o.get(im::RAY_BUDGET_LEFT), 17);
}

TEST_F(Rays, AtTheMapEdgeTheCrossingsClampAndTheBudgetEndsTheRay)
{
    // No solid border on this side: from tile (1, 5) looking -x the vertical crossings clamp at
    // x = 0 and the ray keeps leaving tile (0, 5) until its 18 visits are spent.
    for (uint32_t y = 0; y < 32; ++y)
        std::memset(bench.cpu.mem.data() + qvtest::MAP_WALLS + 4 * SyntheticMap::tile(0, y), 0, 4);
    cast(0x18080, 0x58080, 0x8000, 0x8000, 0);
    EXPECT_EQ(o.get(im::RAY_STEPS), 18);
    EXPECT_EQ(o.get(im::RAY_BUDGET_LEFT), 0);
    EXPECT_EQ(o.get(im::VCROSS_X), 0);
    EXPECT_EQ(o.get(im::CURRENT_TILE), int32_t(SyntheticMap::tile(0, 5)));
}

// CheckTile and CheckAbove/CheckBelow on one tile, set up as a ray leaves it.
class TileRules : public ::testing::Test {
  protected:
    qvtest::GuestBench bench;
    SyntheticMap map{bench.cpu, 4};
    game::Image1Ref o = map.img();
    static constexpr uint32_t T = 6 * 32 + 7;

    TileRules()
    {
        map.install_comparators(ComparatorRule::Never);
        map.init_object_pool();
        map.reset_view_lists();
        map.set_type(1, 0, 11);          // opaque wall
        map.set_type(2, 0x40000000, 12); // see-through wall
        map.set_type(3, 0, 13);          // closed surface
        map.set_type(4, 0x10000000, 14); // surface the view passes
    }
    // The ray's state at the visit: camera level, side 0, `steps` tiles passed, budget 18.
    void visit(int32_t level, int32_t steps)
    {
        map.place_camera(0x78080, 0x68080, level * 0x10000 + 0x8000, 0);
        o.set(im::CURRENT_TILE, static_cast<int32_t>(T));
        o.set(im::RAY_SIDE, 0);
        o.set(im::SIDE_SHIFT, 0);
        o.set(im::RAY_STEPS, steps);
        o.set(im::RAY_BUDGET_LEFT, 18);
        o.set(im::BLOCKED_LEVELS, 0);
        o.set(im::ABOVE_PENDING, 0);
        o.set(im::BELOW_PENDING, 0);
    }
    uint32_t check_tile()
    {
        const qvtest::HookOutcome h = call_hook(bench, "Image1::CheckTile", {MAP_IMAGE1});
        EXPECT_TRUE(h.returned);
        return bench.cpu.regs[x86::EAX];
    }
    void close_level(uint32_t level)
    {
        map.set_base_surface(level, T, 3);
        map.set_top_surface(level, T, 3);
    }
};

TEST_F(TileRules, AnOpaqueWallBetweenClosedSurfacesEndsTheRay)
{
    visit(1, 4);
    close_level(1);
    map.set_wall(1, T, 0, 1);
    EXPECT_EQ(check_tile(), 1u);
    EXPECT_EQ(o.get(im::SIDE_STOP, T), 1u);
    EXPECT_EQ(o.get(im::RAY_BUDGET_LEFT), 1);
    EXPECT_EQ(map.tlist_tiles(), (V{int32_t(1024 + T)}));
    // Wall, base flat and top flat, in that order, the last made first in the OList.
    EXPECT_EQ(map.olist_objects(1024 + T), (V{2380, 2379, 2378}));
    EXPECT_EQ(o.get(im::OBJECT_SHAPE, 2378), 11);
    EXPECT_EQ(o.get(im::OBJECT_Z, 2379), 0x10000);
    EXPECT_EQ(o.get(im::OBJECT_Z, 2380), 0x1FFFF);
    EXPECT_EQ(o.get(im::TILE_CLOSED, T), 2u);
    EXPECT_EQ(o.get(im::BLOCKED_LEVELS), 2u);
}

TEST_F(TileRules, AnEmptyOpenTileLooksUpAndDown)
{
    visit(2, 3);
    EXPECT_EQ(check_tile(), 4u); // b: the ray goes on at the camera's level
    EXPECT_TRUE(map.tlist_tiles().empty());
    EXPECT_EQ(o.get(im::OLIST_COUNT), 0);
    // Seen at levels 0 to 3 on side 0: the levels below and above were examined.
    EXPECT_EQ(o.get(im::TILE_SEEN, T), 0xFu);
    EXPECT_EQ(o.get(im::TILE_ABOVE, T), 4);     // level 3 is the top: no further
    EXPECT_EQ(o.get(im::TILE_BELOW, T), 4 | 2); // level 0 has no level below
    EXPECT_EQ(o.get(im::TILE_CLOSED, T), 0u);
    EXPECT_EQ(o.get(im::RAY_BUDGET_LEFT), 18);
}

TEST_F(TileRules, ASeeThroughWallKeepsTheSideOpen)
{
    visit(0, 0);
    close_level(0);
    map.set_wall(0, T, 0, 2);
    EXPECT_EQ(check_tile(), 1u);
    EXPECT_EQ(o.get(im::SIDE_STOP, T), 0u);
    EXPECT_EQ(o.get(im::OBJECT_SHAPE, 2378), 12);
    EXPECT_EQ(map.tlist_tiles(), (V{int32_t(T)}));
}

TEST_F(TileRules, AnOpaqueWallOverAnOpenBaseLimitsTheReach)
{
    visit(1, 5);
    map.set_top_surface(1, T, 3); // closed above
    map.set_wall(1, T, 0, 1);     // opaque at the camera's level; level 0 open
    o.set(im::DOWN_WEIGHT, 16);   // the eye in the lowest quarter of its level
    o.set(im::UP_WEIGHT, 2);
    const uint32_t n = check_tile();
    EXPECT_EQ(n, uint32_t(16 * 6 + 4 * 5));
    EXPECT_EQ(o.get(im::RAY_BUDGET_LEFT), 18); // 116 is no lower than the budget
    EXPECT_EQ(o.get(im::WANTED_LEVELS), 2u | 1u);
    EXPECT_EQ(o.get(im::SIDE_STOP, T), 0u);
    map.reset_view_lists();
    visit(1, 2);
    o.set(im::DOWN_WEIGHT, 1);
    o.set(im::UP_WEIGHT, 1);
    EXPECT_EQ(check_tile(), uint32_t(1 * 3 + 4 * 2));
    EXPECT_EQ(o.get(im::RAY_BUDGET_LEFT), 11);
}

TEST_F(TileRules, AFullObjectTableLeavesNoEntry)
{
    visit(0, 0);
    close_level(0);
    map.set_type(3, 0, -1); // surfaces without shape: only the wall would make an object
    map.set_wall(0, T, 0, 1);
    o.set(im::OBJECT_COUNT, 2841);
    EXPECT_EQ(check_tile(), 0u);
    EXPECT_TRUE(map.tlist_tiles().empty());
    EXPECT_EQ(o.get(im::OBJECT_COUNT), 2842);
}

TEST_F(TileRules, CheckAboveAndBelowWalkLevelByLevel)
{
    visit(0, 1);
    map.set_base_surface(2, T, 4); // passable base at level 2
    map.set_top_surface(3, T, 3);  // top level is 3 anyway
    ASSERT_TRUE(call_hook(bench, "Image1::CheckAbove", {MAP_IMAGE1, 1}).returned);
    EXPECT_EQ(bench.cpu.regs[x86::EAX], MAP_IMAGE1);
    EXPECT_EQ(o.get(im::TILE_SEEN, T), 0b1110u); // levels 1, 2, 3
    EXPECT_EQ(o.get(im::ABOVE_PENDING), 0b0110); // 3 is the top level
    EXPECT_EQ(o.get(im::TOP_FLAT_DONE, T), 0b1000);
    EXPECT_EQ(map.tlist_tiles(), (V{int32_t(3 * 1024 + T)}));

    map.reset_view_lists();
    visit(3, 1);
    ASSERT_TRUE(call_hook(bench, "Image1::CheckBelow", {MAP_IMAGE1, 2}).returned);
    // Level 2's base (type 4) lets the view pass, level 1 has none: down to level 0.
    EXPECT_EQ(o.get(im::TILE_SEEN, T), 0b0111u);
    EXPECT_EQ(o.get(im::BELOW_PENDING), 0b0110);
    EXPECT_EQ(o.get(im::BASE_FLAT_DONE, T), 0b0100);
}

} // namespace
