// qv-label: render
// Object collection of a tile through the CheckObjects trap: the explored bit, the level bounds
// of tile-chain objects, effect objects and props from the object map, the near-only flag, the
// draw counts and level spans, and the flush order of the small lists into the OList.
#include <cstdint>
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

constexpr uint32_t TILE = 2 * 32 + 5;
constexpr uint32_t EFFECT = 0x8000000;

class Collection : public ::testing::Test {
  protected:
    qvtest::GuestBench bench;
    SyntheticMap map{bench.cpu};
    game::Image1Ref o = map.img();

    Collection()
    {
        map.reset_view_lists();
        map.init_object_pool();
        map.install_comparators(ComparatorRule::Less);
        o.set(im::CURRENT_TILE, static_cast<int32_t>(TILE));
        o.set(im::CURRENT_LEVEL, 0);
        o.set(im::CAMERA_Z, 0x8000);
    }
    uint32_t collect(uint32_t level)
    {
        const qvtest::HookOutcome h = call_hook(bench, "Image1::CheckObjects", {MAP_IMAGE1, level});
        EXPECT_TRUE(h.returned);
        return bench.cpu.regs[x86::EAX];
    }
    // An object on the object map at the tile's centre.
    void moving(uint32_t n, uint32_t flags, int32_t z, int32_t half_height, int32_t height)
    {
        map.set_object(n, flags, 0x58000, 0x28000, z, 0x1000, half_height, height);
        ASSERT_TRUE(call_hook(bench, "Image1::OMapInsert", {MAP_IMAGE1, n}).returned);
    }
    uint32_t explored(uint32_t level, uint32_t tile) const
    {
        return game::guest_load<uint32_t>(bench.cpu,
                                          qvtest::MAP_EXPLORED + level * 128 + ((tile >> 3) & ~3u));
    }
};

TEST_F(Collection, TileZeroOnlyMarksAndResets)
{
    o.set(im::CURRENT_TILE, 0);
    o.set(im::PROP_LIST.count, 5);
    o.set(im::FX_LIST.head, 3);
    map.add_tile_object(0, 7);
    map.set_object(7, 0, 0, 0, 0x8000, 0, 0);
    EXPECT_EQ(collect(1), 0u);
    EXPECT_EQ(explored(1, 0), 1u);
    EXPECT_EQ(o.get(im::PROP_LIST.count), 0);
    EXPECT_EQ(o.get(im::PROP_LIST.head), -1);
    EXPECT_EQ(o.get(im::FX_LIST.head), -1);
    EXPECT_EQ(o.get(im::FX_LIST.tail), -1);
    EXPECT_EQ(o.get(im::OLIST_KEY), 1024);
    EXPECT_EQ(o.get(im::OLIST_COUNT), 0);
}

TEST_F(Collection, TileChainObjectsInsideTheLevel)
{
    // Level 1 spans [0x10000, 0x20000).
    const struct {
        uint32_t n;
        int32_t z;
    } objects[] = {
        {10, 0x10000},
        {11, 0x20000},
        {12, 0x1FFFF},
        {13, 0xFFFF }
    };
    for (const auto& ob : objects) {
        map.set_object(ob.n, 0, 0, 0, ob.z, 0, 0);
        o.set(im::OBJECT_MARK, ob.n, 9);
        map.add_tile_object(TILE, static_cast<uint16_t>(ob.n));
    }
    EXPECT_EQ(collect(1), 1u);
    EXPECT_EQ(explored(1, TILE), 1u << (TILE & 31));
    EXPECT_EQ(o.get(im::OLIST_KEY), int32_t(1024 + TILE));
    EXPECT_EQ(map.olist_objects(1024 + TILE), (V{10, 12}));
    EXPECT_EQ(o.get(im::OBJECT_CATEGORY, 10), 1);
    EXPECT_EQ(o.get(im::OBJECT_MARK, 10), 0);
    EXPECT_EQ(o.get(im::OBJECT_MARK, 11), 9);
}

TEST_F(Collection, PropsNearOnlyDrawCountsAndLevelSpans)
{
    moving(20, 0x10000, 0, 0x4000, 0x2000); // near only
    moving(21, 0, 0, 0x4000, 0x2000);       // plain prop
    moving(22, 0x800, 0, 0x4000, 0x14000);  // across levels, above the camera
    o.set(im::OBJECT_DRAW_COUNT, 21, -3);
    o.set(im::OBJECT_MARK, 21, 5);
    struct Step {
        int32_t steps;
        uint32_t level;
        V listed;
        uint16_t span;
    } const steps[] = {
        {2, 0, {20, 21}, 0     },
        {3, 0, {21},     0     },
        {5, 1, {22},     0x0501},
        {3, 1, {22},     0x0301},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.steps);
        map.reset_view_lists();
        o.set(im::RAY_STEPS, s.steps);
        EXPECT_EQ(collect(s.level), 1u);
        EXPECT_EQ(map.olist_objects(s.level * 1024 + TILE), s.listed);
        EXPECT_EQ(o.get(im::OBJECT_LEVEL_SPAN, 22), s.span);
    }
    EXPECT_EQ(o.get(im::OBJECT_DRAW_COUNT, 20), 1);
    EXPECT_EQ(o.get(im::OBJECT_DRAW_COUNT, 21), 2); // reset from -3, then counted twice
    EXPECT_EQ(o.get(im::OBJECT_MARK, 21), 0);
    EXPECT_EQ(o.get(im::OBJECT_CATEGORY, 21), 2);
    // Props never compare with each other on the way into the OList.
    for (const qvtest::CompareCall& c : map.compare_calls())
        EXPECT_EQ(c.link, 0x5A1D0u) << "only the prop list's own sort";
}

TEST_F(Collection, EffectObjectsKeepTheirSortedOrder)
{
    // Effect objects 31 and 30 overlap level 0; the fx sort puts 30 before 31 ("Less").
    moving(31, EFFECT, 0x8000, 0x1000, 0);
    moving(30, EFFECT, 0x8000, 0x1000, 0);
    moving(32, EFFECT, 0x12000, 0x1000, 0); // level 1 only
    EXPECT_EQ(collect(0), 1u);
    EXPECT_EQ(map.olist_objects(TILE), (V{30, 31}));
    EXPECT_EQ(o.get(im::OBJECT_CATEGORY, 30), 0);
    EXPECT_EQ(o.get(im::OBJECT_DRAW_COUNT, 31), 1);
    EXPECT_EQ(o.get(im::OBJECT_DRAW_COUNT, 32), 0);
    // The flush: 31 first (no comparator: the list is empty), then 30 with key object 31,
    // which it is placed in front of without a call.
    const std::vector<qvtest::CompareCall> calls = map.compare_calls();
    ASSERT_FALSE(calls.empty());
    for (const qvtest::CompareCall& c : calls)
        EXPECT_EQ(c.link, 0x59934u);
}

TEST_F(Collection, AStopEndsTheCollectionAtOnce)
{
    moving(40, 0, 0, 0x4000, 0x2000);
    moving(41, 0, 0, 0x4000, 0x2000);
    map.set_comparator_rule(ComparatorRule::Halt);
    const qvtest::HookOutcome h = call_hook(bench, "Image1::CheckObjects", {MAP_IMAGE1, 0});
    EXPECT_TRUE(h.stop.is(x86::StopReason::Halt));
    EXPECT_FALSE(h.returned);
    EXPECT_EQ(o.get(im::PROP_LIST.count), 1); // the first prop was listed before the stop
}

} // namespace
