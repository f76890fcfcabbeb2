// qv-label: render
// The render-list and object-map hooks through their traps on the synthetic world, with the
// game's comparators as logging guest routines: list shapes node by node, comparator calls in
// order, stops passed out with the lists untouched, the object makers' fields, the object-map
// chains, and the capacity and cycle limits.
#include <algorithm>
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
using qvtest::MAP_OBJECT_POOL;
using V = std::vector<int32_t>;

// Calls the list and object-map hooks by name on a synthetic map and reads the resulting nodes
// back through `o`. Each test gets a fresh bench with emptied view lists, comparators that answer
// "never before", and current tile 5. The tests depend on two ways of choosing an object list:
// OListAdd computes the key as level * 1024 + current tile, while OListInsert and OPROPListInsert
// use the key stored in OLIST_KEY, so a test that mixes them has to make the two agree.
class Lists : public ::testing::Test {
  protected:
    // Declaration order matters here: `map` is built on `bench.cpu` and `o` comes from `map`, and
    // C++ initialises members in the order they are declared.
    qvtest::GuestBench bench;
    qvtest::SyntheticMap map{bench.cpu};
    game::Image1Ref o = map.img();

    Lists()
    {
        map.reset_view_lists();
        // With Never, a walk from the head runs on to the end unless something else stops it.
        // Tests that need sorting or a stop switch the rule themselves.
        map.install_comparators(ComparatorRule::Never);
        o.set(im::CURRENT_TILE, 5);
    }
    // For hooks that must return normally and leave EAX as it was. The Create hooks report a
    // result in EAX and a halted comparator does not return, so those cases go through call_hook
    // directly. A failed ASSERT here leaves only this helper; the calling test carries on.
    void call(const char* name, uint32_t edx, uint32_t ebx = 0)
    {
        const qvtest::HookOutcome h = call_hook(bench, name, {MAP_IMAGE1, edx, ebx});
        ASSERT_TRUE(h.returned) << name;
        EXPECT_EQ(bench.cpu.regs[x86::EAX], MAP_IMAGE1) << name << " keeps EAX";
    }
    void category(uint32_t object, uint8_t c) { o.set(im::OBJECT_CATEGORY, object, c); }
    // The listed objects in the order the comparators were asked about them, which shows the
    // direction of a walk and where it ended.
    std::vector<uint32_t> listed_in_calls() const
    {
        std::vector<uint32_t> out;
        for (const qvtest::CompareCall& c : map.compare_calls())
            out.push_back(c.listed_object);
        return out;
    }
    int32_t prev(uint32_t n) const { return o.get(im::OLIST_PREV, n); }
    int32_t next(uint32_t n) const { return o.get(im::OLIST_NEXT, n); }
};

TEST_F(Lists, OListAddPutsTheNewNodeFirst)
{
    // Key 1029 is level 1 * 1024 + current tile 5.
    call("Image1::OListAdd", 100, 1); // key 1029
    EXPECT_EQ(o.get(im::OLIST_HEAD, 1029), 0);
    EXPECT_EQ(o.get(im::OLIST_TAIL, 1029), 0);
    EXPECT_EQ(prev(0), -1);
    EXPECT_EQ(next(0), -1);
    call("Image1::OListAdd", 101, 1);
    EXPECT_EQ(o.get(im::OLIST_HEAD, 1029), 1);
    EXPECT_EQ(o.get(im::OLIST_TAIL, 1029), 0);
    // The old head must get its back link to the new node as well; walks from the tail depend on
    // it.
    EXPECT_EQ(prev(0), 1);
    EXPECT_EQ(next(1), 0);
    EXPECT_EQ(prev(1), -1);
    EXPECT_EQ(o.get(im::OLIST_COUNT), 2);
    EXPECT_EQ(map.olist_objects(1029), (V{101, 100}));
}

TEST_F(Lists, OListInsertStopsInFrontOfTheKeyObject)
{
    // Key 5 is level 0 * 1024 + tile 5, the same list that the OListAdd calls below fill.
    o.set(im::OLIST_KEY, 5);
    // Each add goes to the front, so adding 30, 20, 10 gives the list 10, 20, 30 in nodes 2, 1, 0.
    for (uint32_t obj : {30u, 20u, 10u}) // list 10, 20, 30
        call("Image1::OListAdd", obj, 0);
    for (uint32_t obj : {10u, 20u, 30u, 40u})
        category(obj, 1);
    // The third argument names the object to stop in front of. With the Never rule nothing else
    // could place 40 before the end, so its position comes from the key object alone.
    call("Image1::OListInsert", 40, 30);
    // 10 and 20 are asked (comparator 1,1), the key object 30 never.
    EXPECT_EQ(listed_in_calls(), (std::vector<uint32_t>{10, 20}));
    for (const qvtest::CompareCall& c : map.compare_calls()) {
        EXPECT_EQ(c.link, 0x5A1D0u);
        EXPECT_EQ(c.new_object, 40u);
    }
    EXPECT_EQ(map.olist_objects(5), (V{10, 20, 40, 30}));
    EXPECT_EQ(o.get(im::OLIST_TAIL, 5), 0); // still 30's node

    // Without the shortcut and a comparator that says "before" for smaller numbers.
    map.set_comparator_rule(ComparatorRule::Less);
    // The log still holds the calls for 40; without clearing it, front() below would show one of
    // those instead of the first call for 25.
    map.clear_compare_log();
    category(25, 2);
    // An argument of -1 means no key object, so only the comparator decides. 25 is not less than
    // 10 or 20 but is less than 40, the next one listed, and the walk ends there.
    call("Image1::OListInsert", 25, uint32_t(-1));
    // Comparator table (2, 1) is 0x5A7F0; 25 goes before 30.
    EXPECT_EQ(map.olist_objects(5), (V{10, 20, 25, 40, 30}));
    EXPECT_EQ(map.compare_calls().front().link, 0x5A7F0u);
    // A larger number than everything: appended, the tail moves.
    call("Image1::OListInsert", 99, uint32_t(-1));
    // 99 is less than nothing in the list, so it goes to the end. It takes the sixth node, number
    // 5, which is the count minus one.
    EXPECT_EQ(map.olist_objects(5), (V{10, 20, 25, 40, 30, 99}));
    EXPECT_EQ(o.get(im::OLIST_TAIL, 5), o.get(im::OLIST_COUNT) - 1);
}

TEST_F(Lists, AComparatorStopIsPassedOutWithTheListsUntouched)
{
    // Puts the insert hooks on the same list that OListAdd fills, so there is one listed object to
    // compare with and the halting comparator is reached.
    o.set(im::OLIST_KEY, 5);
    call("Image1::OListAdd", 10, 0);
    map.set_comparator_rule(ComparatorRule::Halt);
    struct Case {
        const char* name;
        const char* hook;
    } const cases[] = {
        {"olist", "Image1::OListInsert"    },
        {"oprop", "Image1::OPROPListInsert"}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qvtest::HookOutcome h = call_hook(bench, c.hook, {MAP_IMAGE1, 11, uint32_t(-1)});
        EXPECT_TRUE(h.stop.is(x86::StopReason::Halt));
        EXPECT_FALSE(h.returned);
        // The count and the list are both checked: a node taken before the comparator ran would
        // show in the count even if it was never linked.
        EXPECT_EQ(o.get(im::OLIST_COUNT), 1);
        EXPECT_EQ(map.olist_objects(5), (V{10}));
    }
    // The small list: an empty one needs no comparator, the second insert stops.
    o.set(im::PROP_LIST.head, -1);
    call("Image1::PROPListInsert", 10);
    // The list now holds object 10, so this insert has to ask the comparator and halts; the count
    // stays at 1.
    const qvtest::HookOutcome h = call_hook(bench, "Image1::PROPListInsert", {MAP_IMAGE1, 11});
    EXPECT_TRUE(h.stop.is(x86::StopReason::Halt));
    EXPECT_EQ(o.get(im::PROP_LIST.count), 1);
}

TEST_F(Lists, OPROPListInsertWalksFromTheTail)
{
    o.set(im::OLIST_KEY, 5);
    for (uint32_t obj : {30u, 20u, 10u})
        call("Image1::OListAdd", obj, 0);
    for (uint32_t obj : {10u, 20u, 30u, 50u})
        category(obj, 2);
    // Props among props: no guest call, the new one becomes the head.
    call("Image1::OPROPListInsert", 50);
    EXPECT_TRUE(map.compare_calls().empty());
    EXPECT_EQ(map.olist_objects(5), (V{50, 10, 20, 30}));
    EXPECT_EQ(o.get(im::OLIST_HEAD, 5), 3);
    EXPECT_EQ(prev(3), -1);

    // An effect object (category 0) against props: comparator (0, 2) = 0x59D28 from the tail;
    // "Never" places it after the tail at once.
    category(60, 0);
    call("Image1::OPROPListInsert", 60);
    // A single call, about object 30, shows that the walk starts at the tail: a walk from the head
    // would have asked about 50 first.
    ASSERT_EQ(map.compare_calls().size(), 1u);
    EXPECT_EQ(map.compare_calls()[0].link, 0x59D28u);
    EXPECT_EQ(map.compare_calls()[0].listed_object, 30u);
    EXPECT_EQ(map.olist_objects(5), (V{50, 10, 20, 30, 60}));
    EXPECT_EQ(o.get(im::OLIST_TAIL, 5), 4);
}

TEST_F(Lists, SmallListsSortAndRestartWhenEmpty)
{
    // A stale count with an empty head: the insert must go by the head, start again at entry 0 and
    // set the count to 1 instead of carrying on from 37.
    o.set(im::PROP_LIST.count, 37);
    o.set(im::PROP_LIST.head, -1);
    call("Image1::PROPListInsert", 9);
    EXPECT_EQ(o.get(im::PROP_LIST.count), 1);
    EXPECT_EQ(o.get(im::PROP_LIST.head), 0);
    EXPECT_EQ(o.get(im::PROP_LIST.tail), 0);
    EXPECT_EQ(o.get(im::PROP_LIST.object, 0), 9);
    map.set_comparator_rule(ComparatorRule::Less);
    for (uint32_t obj : {5u, 12u, 7u})
        call("Image1::PROPListInsert", obj);
    std::vector<int32_t> order;
    // Follows the links from the head because entries stay in insertion order: 9, 5, 12 and 7 are
    // in entries 0 to 3, and only the links give 5, 7, 9, 12.
    for (int32_t n = o.get(im::PROP_LIST.head); n >= 0; n = o.get(im::PROP_LIST.next, uint32_t(n)))
        order.push_back(o.get(im::PROP_LIST.object, uint32_t(n)));
    EXPECT_EQ(order, (V{5, 7, 9, 12}));
    EXPECT_EQ(o.get(im::PROP_LIST.object, uint32_t(o.get(im::PROP_LIST.tail))), 12);
    for (const qvtest::CompareCall& c : map.compare_calls())
        EXPECT_EQ(c.link, 0x5A1D0u);

    o.set(im::FX_LIST.head, -1);
    call("Image1::FXOListInsert", 3);
    // Object 3 went into an empty list without a comparison. Object 1 is compared with it, is
    // less, and becomes the head.
    call("Image1::FXOListInsert", 1);
    EXPECT_EQ(map.compare_calls().back().link, 0x59934u);
    EXPECT_EQ(o.get(im::FX_LIST.object, uint32_t(o.get(im::FX_LIST.head))), 1);
}

TEST_F(Lists, TListKeepsFarTilesFirst)
{
    // The key is built from the ray state and the level: steps in the top byte, the distance
    // between the tile's level and the current level in the next, the ray index in the low 16
    // bits. For tile 102: 5 steps, distance 1 between levels 0 and 1, index 2, so 0x05010002.
    auto insert = [&](int32_t steps, int32_t index, uint32_t tile, uint32_t level) {
        o.set(im::RAY_STEPS, steps);
        o.set(im::RAY_INDEX, index);
        call("Image1::TListInsert", tile, level);
    };
    o.set(im::CURRENT_LEVEL, 1);
    insert(3, 7, 100, 1); // key 0x03000007
    insert(3, 7, 101, 1); // equal key: after
    insert(5, 2, 102, 0); // 0x05010002: a new, higher step count goes first
    insert(3, 9, 103, 1); // 0x03000009: before the two equal ones, from bucket 3
    insert(3, 7, 104, 3); // 0x03020007: distance 2
    // The keys run from high to low, 0x05010002, 0x03020007, 0x03000009, then 0x03000007 twice,
    // with the equal ones in the order they were inserted.
    EXPECT_EQ(map.tlist_tiles(), (V{102, 104, 103, 100, 101}));
    EXPECT_EQ(o.get(im::TLIST_KEY, 2), 0x05010002u);
    // A bucket holds the first entry in list order with that step count. Tile 104 (entry 4) has
    // the highest key among those with 3 steps, so bucket 3 moved on to it from the earlier
    // entries.
    EXPECT_EQ(o.get(im::TLIST_BUCKET, 5), 2);
    EXPECT_EQ(o.get(im::TLIST_BUCKET, 3), 4);
    EXPECT_EQ(o.get(im::TLIST_HEAD), 2);
    EXPECT_EQ(o.get(im::TLIST_COUNT), 5);
}

TEST_F(Lists, CreateWallPlacesTheWallOnItsSide)
{
    map.set_type(7, 0x40000001, 33);
    o.set(im::CURRENT_TILE, 2 * 32 + 3); // tx 0x30000, ty 0x20000
    struct Case {
        int32_t side;
        int32_t x, y;
        uint16_t angle;
        int32_t c0x, c0y, c1x, c1y;
    } const cases[] = {
        {0, 0x3FFFF, 0x28000, 0x0000, 0x3FFFF, 0x30000, 0x3FFFF, 0x20000},
        {1, 0x38000, 0x2FFFF, 0x4000, 0x30000, 0x2FFFF, 0x40000, 0x2FFFF},
        {2, 0x30000, 0x28000, 0x8000, 0x30000, 0x20000, 0x30000, 0x30000},
        {3, 0x38000, 0x20000, 0xC000, 0x40000, 0x20000, 0x30000, 0x20000},
    };
    // Each side turns the wall by 0x4000, a quarter of the 16-bit circle. Sides 0 and 1 lie on the
    // tile's last unit, such as 0x30000 + 0xFFFF = 0x3FFFF, so they stay inside the tile; sides 2
    // and 3 lie on its first unit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        o.set(im::RAY_SIDE, c.side);
        const uint32_t n = uint32_t(o.get(im::OBJECT_COUNT));
        ASSERT_TRUE(call_hook(bench, "Image1::CreateWall", {MAP_IMAGE1, 7, 2}).returned);
        EXPECT_EQ(bench.cpu.regs[x86::EAX], 1u);
        // The type's flags 0x40000001 are kept and 0x04000000 is added for the wall.
        EXPECT_EQ(o.get(im::OBJECT_FLAGS, n), 0x44000001u);
        EXPECT_EQ(o.get(im::OBJECT_X, n), c.x);
        EXPECT_EQ(o.get(im::OBJECT_Y, n), c.y);
        EXPECT_EQ(o.get(im::OBJECT_ANGLE, n), c.angle);
        // Corners 0 and 3 share one end of the wall and corners 1 and 2 the other, so two points
        // describe all four.
        const int32_t cx[4] = {c.c0x, c.c1x, c.c1x, c.c0x}, cy[4] = {c.c0y, c.c1y, c.c1y, c.c0y};
        for (uint32_t k = 0; k < 4; ++k) {
            EXPECT_EQ(o.get(im::OBJECT_CORNER_X, im::corner(n, k)), cx[k]) << k;
            EXPECT_EQ(o.get(im::OBJECT_CORNER_Y, im::corner(n, k)), cy[k]) << k;
        }
        // The middle of level 2: 2 * 0x10000 + 0x8000.
        EXPECT_EQ(o.get(im::OBJECT_Z, n), 0x28000);
        EXPECT_EQ(o.get(im::OBJECT_RADIUS, n), 0x8000);
        EXPECT_EQ(o.get(im::OBJECT_HALF_HEIGHT, n), 0x8000);
        EXPECT_EQ(o.get(im::OBJECT_SHAPE, n), 33);
        EXPECT_EQ(o.get(im::OLIST_OBJECT, uint32_t(o.get(im::OLIST_HEAD, 2048 + 67))), int32_t(n));
    }
    // All four walls go to the list of level 2, tile 67, since the side plays no part in the key.
    EXPECT_EQ(map.olist_objects(2048 + 67).size(), 4u);
}

TEST_F(Lists, CreateFlatAndTheFullTable)
{
    map.set_type(4, 0x100, -2);
    o.set(im::CURRENT_TILE, 33); // (1, 1)
    struct Case {
        const char* hook;
        uint32_t flags;
        int32_t z;
    } const cases[] = {
        {"Image1::CreateFlat",    0x2440100, 0x10000},
        {"Image1::CreateTopFlat", 0x2800100, 0x1FFFF}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hook);
        const uint32_t n = uint32_t(o.get(im::OBJECT_COUNT));
        // A leftover angle in the slot about to be used, so that the zero checked below must have
        // been written by the hook.
        o.set(im::OBJECT_ANGLE, n, 0x1234);
        ASSERT_TRUE(call_hook(bench, c.hook, {MAP_IMAGE1, 4, 1}).returned);
        EXPECT_EQ(bench.cpu.regs[x86::EAX], 1u);
        EXPECT_EQ(o.get(im::OBJECT_FLAGS, n), c.flags);
        EXPECT_EQ(o.get(im::OBJECT_X, n), 0x18000);
        EXPECT_EQ(o.get(im::OBJECT_Y, n), 0x18000);
        EXPECT_EQ(o.get(im::OBJECT_ANGLE, n), 0);
        // The flat lies on the level's first unit, 0x10000 for level 1, and the top flat on its
        // last, 0x1FFFF.
        EXPECT_EQ(o.get(im::OBJECT_Z, n), c.z);
        // The type's shape of -2 reads back as the unsigned 16-bit value 0xFFFE.
        EXPECT_EQ(o.get(im::OBJECT_SHAPE, n), 0xFFFE);
        EXPECT_EQ(o.get(im::OLIST_OBJECT, uint32_t(o.get(im::OLIST_HEAD, 1024 + 33))), int32_t(n));
    }
    // At 2841 objects the hook refuses: it returns 0 and links no list node. The object count
    // still goes up with each refused call, so it can pass the limit and must not be taken as the
    // number of valid objects.
    o.set(im::OBJECT_COUNT, 2841);
    const int32_t nodes = o.get(im::OLIST_COUNT);
    for (int32_t expect_count : {2842, 2843}) {
        ASSERT_TRUE(call_hook(bench, "Image1::CreateWall", {MAP_IMAGE1, 4, 0}).returned);
        EXPECT_EQ(bench.cpu.regs[x86::EAX], 0u);
        EXPECT_EQ(o.get(im::OBJECT_COUNT), expect_count);
    }
    EXPECT_EQ(o.get(im::OLIST_COUNT), nodes);
}

TEST_F(Lists, ObjectMapChains)
{
    map.init_object_pool();
    const uint32_t tile = qvtest::SyntheticMap::tile(4, 6);
    // Radius 0x2000 in the middle of a tile: the same cell four times, linked once.
    map.set_object(300, 0, 0x48000, 0x68000, 0, 0x2000, 0);
    call("Image1::OMapInsert", 300);
    EXPECT_EQ(map.chain_objects(MAP_OBJECT_POOL, tile), (std::vector<uint16_t>{300}));
    // Node 0 anchors the free list, and nodes below 1024 are the heads of the tile chains, so 1024
    // is the first free node.
    EXPECT_EQ(map.node_next(MAP_OBJECT_POOL, 0), 1024); // the head held it: no node taken
    map.set_object(301, 0, 0x48000, 0x68000, 0, 0x2000, 0);
    map.set_object(302, 0, 0x48000, 0x68000, 0, 0x2000, 0);
    call("Image1::OMapInsert", 301);
    call("Image1::OMapInsert", 302);
    // New nodes follow the head: 300, 302, 301.
    EXPECT_EQ(map.chain_objects(MAP_OBJECT_POOL, tile), (std::vector<uint16_t>{300, 302, 301}));
    // 301 took node 1024 and 302 took node 1025.
    EXPECT_EQ(map.node_next(MAP_OBJECT_POOL, 0), 1026);
    // Deleting the head's object keeps the chain; deleting a node frees it to the list front.
    call("Image1::OMapDelete", 300);
    EXPECT_EQ(map.chain_objects(MAP_OBJECT_POOL, tile), (std::vector<uint16_t>{302, 301}));
    // The head is part of the tile table and cannot be freed, so it stays with object 0 and still
    // links to the rest.
    EXPECT_EQ(map.node_object(MAP_OBJECT_POOL, tile), 0);
    call("Image1::OMapDelete", 301);
    EXPECT_EQ(map.chain_objects(MAP_OBJECT_POOL, tile), (std::vector<uint16_t>{302}));
    // Node 1024, which held 301, is now first on the free list and links to 1026, the old front.
    EXPECT_EQ(map.node_next(MAP_OBJECT_POOL, 0), 1024);
    EXPECT_EQ(map.node_next(MAP_OBJECT_POOL, 1024), 1026);

    // The square's size: 0x7400 with flag 0x8000, else 0x3800.
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<uint32_t> tiles;
    } const cases[] = {
        {"big",
         0x8000,     {qvtest::SyntheticMap::tile(10, 10), qvtest::SyntheticMap::tile(11, 10),
          qvtest::SyntheticMap::tile(10, 11), qvtest::SyntheticMap::tile(11, 11)}},
        {"small", 0, {qvtest::SyntheticMap::tile(11, 11)}                                        },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        map.init_object_pool();
        // Both cases have radius 0x9000, yet only the flag changes the result. Big: 0xB4000 -
        // 0x7400 = 0xACC00 is in column 10 and 0xB4000 + 0x7400 = 0xBB400 in column 11, and
        // likewise for rows. Small: 0xB0800 to 0xB7800 stays in tile 11.
        map.set_object(400, c.flags, 0xB4000, 0xB4000, 0, 0x9000, 0);
        call("Image1::OMapInsert", 400);
        // Starts at 1 because node 0 is the free list's anchor, not the chain of a tile.
        for (uint32_t t = 1; t < 1024; ++t) {
            const bool want = std::find(c.tiles.begin(), c.tiles.end(), t) != c.tiles.end();
            EXPECT_EQ(map.chain_objects(MAP_OBJECT_POOL, t).size(), want ? 1u : 0u) << t;
        }
    }
}

TEST_F(Lists, FullListsAndCyclesWriteNothing)
{
    // OList at its 2842 nodes, TList at 512 entries, a small list at 64.
    o.set(im::OLIST_COUNT, 2842);
    call("Image1::OListAdd", 1, 0);
    // OListAdd with level 0 and tile 5 also aims at key 5, so the one head checked below covers
    // all three hooks.
    o.set(im::OLIST_KEY, 5);
    call("Image1::OListInsert", 1, uint32_t(-1));
    call("Image1::OPROPListInsert", 1);
    EXPECT_EQ(o.get(im::OLIST_HEAD, 5), -1);
    EXPECT_EQ(o.get(im::OLIST_COUNT), 2842);
    o.set(im::TLIST_COUNT, 512);
    call("Image1::TListInsert", 5, 0);
    EXPECT_EQ(o.get(im::TLIST_HEAD), -1);
    EXPECT_EQ(o.get(im::TLIST_COUNT), 512);
    // The head must not be -1 here: an empty list restarts its count, and the limit of 64 would
    // never be reached.
    o.set(im::PROP_LIST.head, 0);
    o.set(im::PROP_LIST.count, 64);
    call("Image1::PROPListInsert", 1);
    EXPECT_EQ(o.get(im::PROP_LIST.count), 64);

    // A cyclic OList: node 0 <-> node 1, and a cyclic object-map chain; both walks end.
    o.set(im::OLIST_COUNT, 2);
    // The Never comparator gives no place to stop and no link is -1, so only a limit on the walk
    // can end it. The count staying at 2 shows that no node was added.
    o.set(im::OLIST_HEAD, 5, 0);
    o.set(im::OLIST_NEXT, 0, 1);
    o.set(im::OLIST_NEXT, 1, 0);
    call("Image1::OListInsert", 9, uint32_t(-1));
    EXPECT_EQ(o.get(im::OLIST_COUNT), 2);
    map.init_object_pool();
    const uint32_t tile = qvtest::SyntheticMap::tile(4, 6);
    // A pool word holds the object in its high 16 bits and the next node in its low 16.
    game::guest_store<uint32_t>(bench.cpu, MAP_OBJECT_POOL + 4 * tile,
                                0x00070000u | 2000); // object 7, next 2000
    game::guest_store<uint32_t>(bench.cpu, MAP_OBJECT_POOL + 4 * 2000,
                                0x00080000u | tile); // back to the head
    map.set_object(300, 0, 0x48000, 0x68000, 0, 0x2000, 0);
    // Neither 7 nor 8 is object 300, so a search for it or for the chain's end would go round for
    // good. What is tested is that both calls return.
    call("Image1::OMapInsert", 300);
    call("Image1::OMapDelete", 300);
}

} // namespace
