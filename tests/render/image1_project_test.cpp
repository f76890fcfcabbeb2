// qv-label: render
// Point projection and the flat edge lists through their hook traps: hand-worked projections
// with and without the high-resolution projection width, the near limit, NewPoint's fixed near
// limit, FindPoint's unread y2, ConnectPoints' top corner, lists, clipping and store order, and
// the divide fault that a depth of 0 behind a negative near limit raises.
#include <cstdint>

#include <gtest/gtest.h>

#include "render/image1_layout.h"
#include "render/render_context.h"
#include "tests/support/guest_bench.h"
#include "tests/support/hook_call.h"
#include "tests/support/store_trace.h"
#include "tests/support/synthetic_map.h"

namespace {

namespace im = game::image1;
using qvtest::call_hook;
using qvtest::MAP_IMAGE1;

constexpr uint32_t COL = 0x1300000, ROW = 0x1300004; // target addresses
constexpr uint32_t UNTOUCHED = 0xA5A5A5A5;

class Projection : public ::testing::Test {
  protected:
    qvtest::GuestBench bench;
    qvtest::SyntheticMap map{bench.cpu};
    game::Image1Ref o = map.img();

    Projection()
    {
        // Camera at the origin looking along +x: depth = x, lateral = y.
        o.set(im::CAMERA_X, 0);
        o.set(im::CAMERA_Y, 0);
        o.set(im::CAMERA_ANGLE, 0);
        o.set(im::VIEW_COS, 0x10000);
        o.set(im::VIEW_SIN, 0);
        o.set(im::VIEW_PROJECTION, 160);
        o.set(im::HORIZON_ROW, 100);
        reset_targets();
    }
    ~Projection() override { game::render_context() = {}; }

    void reset_targets()
    {
        game::guest_store<uint32_t>(bench.cpu, COL, UNTOUCHED);
        game::guest_store<uint32_t>(bench.cpu, ROW, UNTOUCHED);
    }
    int32_t col() const { return game::guest_load<int32_t>(bench.cpu, COL); }
    int32_t row() const { return game::guest_load<int32_t>(bench.cpu, ROW); }
    uint32_t eax() const { return bench.cpu.regs[x86::EAX]; }
};

TEST_F(Projection, RWCPlotProjectsInFrontOfTheNearLimit)
{
    struct Case {
        const char* name;
        int32_t projection_width, x, y, h, near;
        bool projected;
        int32_t col, row;
    } const cases[] = {
        {"game width",            0,   0x20000,  0x10000,  0x40000,  0,     true,  80,       2 },
        {"high-resolution width", 320, 0x20000,  0x10000,  0x40000,  0,     true,  0,        2 },
        {"left of the centre",    0,   0x20000,  -0x10000, -0x40000, 0,     true,  240,      -2},
        {"at the near limit",     0,   0x400,    0x10000,  0x40000,  0x400, false, 0,        0 },
        {"behind",                0,   -0x20000, 0,        0x40000,  0,     false, 0,        0 },
        {"truncates toward zero", 0,   0x30000,  0x10000,  -0x50000, 0,     true,  160 - 53, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game::render_context().projection_width = c.projection_width;
        reset_targets();
        const qvtest::HookOutcome h = call_hook(
            bench, "Image1::RWCPlot", {MAP_IMAGE1, uint32_t(c.x), uint32_t(c.y), uint32_t(c.h)},
            {COL, ROW, uint32_t(c.near)}, true);
        ASSERT_TRUE(h.returned);
        EXPECT_EQ(eax(), c.projected ? 1u : 0u);
        if (c.projected) {
            EXPECT_EQ(col(), c.col);
            EXPECT_EQ(row(), c.row);
            EXPECT_EQ(h.stores, qvtest::store_bytes({
                                    {COL, 4},
                                    {ROW, 4}
            }));
        } else {
            EXPECT_EQ(uint32_t(col()), UNTOUCHED);
            EXPECT_EQ(uint32_t(row()), UNTOUCHED);
            EXPECT_TRUE(h.stores.empty());
        }
    }
}

TEST_F(Projection, DepthZeroBehindANegativeNearLimitIsTheGuestsDivideFault)
{
    const qvtest::HookOutcome h = call_hook(bench, "Image1::RWCPlot", {MAP_IMAGE1, 0, 0x10000, 5},
                                            {COL, ROW, uint32_t(-1)}, true);
    EXPECT_TRUE(h.stop.is(x86::StopReason::DivideError));
    EXPECT_FALSE(h.returned);
    EXPECT_EQ(bench.cpu.eip, x86::LINK_BASE + 0x62C28 + 4); // just past the trap, nothing popped
    EXPECT_EQ(bench.cpu.regs[x86::ESP], h.esp_entry);
    EXPECT_TRUE(h.stores.empty());
}

TEST_F(Projection, NewPointMovesThePointToTheCamerasFront)
{
    // Direction +y through (5, 0x1000): the line y = 0x1000 meets the depth-zero line x = 0 at
    // (0, 0x1000) and moves 0x800 ahead: depth 0x800, lateral 0x1000.
    ASSERT_TRUE(
        call_hook(bench, "Image1::NewPoint", {MAP_IMAGE1, 5, 0x1000, 0x4000}, {0x10000, COL, ROW})
            .returned);
    EXPECT_EQ(eax(), 1u);
    EXPECT_EQ(col(), 160 - 320);
    EXPECT_EQ(row(), 32);

    // A view scaled to an eighth puts the same point at depth 256: never projected.
    o.set(im::VIEW_COS, 0x2000);
    reset_targets();
    ASSERT_TRUE(
        call_hook(bench, "Image1::NewPoint", {MAP_IMAGE1, 5, 0x1000, 0x4000}, {0x10000, COL, ROW})
            .returned);
    EXPECT_EQ(eax(), 0u);
    EXPECT_EQ(uint32_t(col()), UNTOUCHED);
}

TEST_F(Projection, FindPointPutsAnEdgeAheadOfTheCamera)
{
    const int32_t h = 479 * 0x2000; // the point 0x2000 ahead: (0x2000, 0)
    // An edge along x at y = 0x10000: the point moves along the line x = 0x2000 (at right
    // angles to the view) by |y1 - t| x tan(angle) back toward the camera, onto the edge.
    const int32_t tan0 = o.get(im::TAN_TABLE, 0); // the table's first step, tan(4 units)
    const int32_t depth = 0x2000 - tan0;
    for (uint32_t y2 : {0u, 0x77777777u}) {
        SCOPED_TRACE(y2);
        reset_targets();
        ASSERT_TRUE(call_hook(bench, "Image1::FindPoint", {MAP_IMAGE1, 0x10000, 0x10000, 0x20000},
                              {y2, COL, ROW, uint32_t(h)})
                        .returned);
        EXPECT_EQ(eax(), 0u); // projected
        EXPECT_EQ(col(), 160 - 0x10000 * 160 / depth);
        EXPECT_EQ(row(), h / depth);
    }
    // Equal x values: an edge along y at x = 0x3000, also when y1 = y2. The point moves off the
    // view line by |x2 - r| x cot(angle) toward -y, which wraps the 32-bit lateral product.
    const int32_t v = static_cast<int32_t>((int64_t(0x1000) * o.get(im::TAN_TABLE, 0x7FF)) >> 16);
    const int32_t lateral_x_160 = static_cast<int32_t>(uint32_t(-v) * 160u);
    ASSERT_TRUE(call_hook(bench, "Image1::FindPoint", {MAP_IMAGE1, 0x3000, 0x5000, 0x3000},
                          {0x5000, COL, ROW, uint32_t(h)})
                    .returned);
    EXPECT_EQ(eax(), 0u);
    EXPECT_EQ(col(), 160 - lateral_x_160 / 0x3000);
    EXPECT_EQ(row(), h / 0x3000);
    // A small height term keeps the point 4096 ahead.
    ASSERT_TRUE(
        call_hook(bench, "Image1::FindPoint", {MAP_IMAGE1, 0, 0, 1}, {0, COL, ROW, 479 * 10})
            .returned);
    EXPECT_EQ(eax(), 0u);
    EXPECT_EQ(col(), 160);
    EXPECT_EQ(row(), 479 * 10 / 4096);
}

TEST_F(Projection, ConnectPointsWithAllCornersVisible)
{
    const int32_t xs[4] = {10, 50, 60, 5}, ys[4] = {20, 10, 40, 10}; // corners 1 and 3 tie
    for (uint32_t c = 0; c < 4; ++c) {
        o.set(im::CORNER_X, c, xs[c]);
        o.set(im::CORNER_Y, c, ys[c]);
        o.set(im::CORNER_VISIBLE, c, 1);
    }
    const qvtest::HookOutcome h =
        call_hook(bench, "Image1::ConnectPoints", {MAP_IMAGE1, 0}, {}, true);
    ASSERT_TRUE(h.returned);
    EXPECT_EQ(eax(), 1u);
    EXPECT_EQ(o.get(im::FLAT_TOP_X), 50);
    EXPECT_EQ(o.get(im::FLAT_TOP_ROW), 110);
    struct Entry {
        int32_t x, row, slope;
    };
    const Entry left[3] = {
        {60, 140, 21845  },
        {5,  110, -120149},
        {10, 120, 32768  }
    };
    const Entry right[3] = {
        {10, 120, -262144},
        {5,  110, -32768 },
        {60, 140, 120149 }
    };
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(o.get(im::LEFT_EDGE.x, i), left[i].x);
        EXPECT_EQ(o.get(im::LEFT_EDGE.row, i), left[i].row);
        EXPECT_EQ(o.get(im::LEFT_EDGE.slope, i), left[i].slope);
        EXPECT_EQ(o.get(im::RIGHT_EDGE.x, i), right[i].x);
        EXPECT_EQ(o.get(im::RIGHT_EDGE.row, i), right[i].row);
        EXPECT_EQ(o.get(im::RIGHT_EDGE.slope, i), right[i].slope);
    }
    EXPECT_EQ(o.get(im::LEFT_EDGE.last), 2);
    EXPECT_EQ(o.get(im::RIGHT_EDGE.last), 2);
    auto list = [&](const im::EdgeList& l) {
        return std::vector<qvtest::Store>{
            {o.addr(l.x,     0), 4},
            {o.addr(l.row,   0), 4},
            {o.addr(l.slope, 0), 4},
            {o.addr(l.x,     1), 4},
            {o.addr(l.row,   1), 4},
            {o.addr(l.last), 4 },
            {o.addr(l.slope,            1),  4 },
            {o.addr(l.x,            2),  4},
            {o.addr(l.row,            2),  4 },
            {o.addr(l.slope,            2),  4}
        };
    };
    std::vector<uint32_t> want = qvtest::store_bytes({
        {o.addr(im::FLAT_TOP_X),   4},
        {o.addr(im::FLAT_TOP_ROW), 4}
    });
    for (const im::EdgeList* l : {&im::LEFT_EDGE, &im::RIGHT_EDGE})
        for (const qvtest::Store& s : list(*l))
            for (uint32_t b : qvtest::store_bytes({s}))
                want.push_back(b);
    EXPECT_EQ(h.stores, want);
}

TEST_F(Projection, ConnectPointsClipsTowardTheOnlyVisibleCorner)
{
    for (uint32_t c = 0; c < 4; ++c)
        o.set(im::CORNER_VISIBLE, c, c == 3 ? 1 : 0);
    o.set(im::CORNER_X, 3, 30);
    o.set(im::CORNER_Y, 3, 5);
    // Corner 0 toward corner 3 is an edge along x at y 0x10000; corner 2 one at y 0x20000.
    o.set(im::CORNER_MAP_X, 0, 0x10000);
    o.set(im::CORNER_MAP_Y, 0, 0x10000);
    o.set(im::CORNER_MAP_X, 2, 0x30000);
    o.set(im::CORNER_MAP_Y, 2, 0x20000);
    o.set(im::CORNER_MAP_X, 3, 0x20000);
    o.set(im::LEFT_EDGE.last, 9);
    o.set(im::RIGHT_EDGE.last, 9);
    const int32_t h = 479 * 0x2000;
    ASSERT_TRUE(call_hook(bench, "Image1::ConnectPoints", {MAP_IMAGE1, uint32_t(h)}).returned);
    EXPECT_EQ(eax(), 1u);
    EXPECT_EQ(o.get(im::FLAT_TOP_X), 30);
    EXPECT_EQ(o.get(im::FLAT_TOP_ROW), 105);
    // Each clipped corner lands |y - 0| x tan(4 units) short of 0x2000 ahead (see FindPoint).
    const int32_t tan0 = o.get(im::TAN_TABLE, 0);
    struct Want {
        const im::EdgeList* list;
        int32_t y, depth;
    } const wants[] = {
        {&im::LEFT_EDGE,  0x10000, 0x2000 - tan0    },
        {&im::RIGHT_EDGE, 0x20000, 0x2000 - 2 * tan0}
    };
    for (const Want& w : wants) {
        const int32_t column = 160 - static_cast<int32_t>(int64_t(w.y) * 160 / w.depth);
        const int32_t row = 100 + h / w.depth;
        EXPECT_EQ(o.get(w.list->x, 0), column);
        EXPECT_EQ(o.get(w.list->row, 0), row);
        EXPECT_EQ(o.get(w.list->slope, 0),
                  static_cast<int32_t>(int64_t(column - 30) * 65536 / (row - 105)));
        EXPECT_EQ(o.get(w.list->last), 0);
    }
}

TEST_F(Projection, ConnectPointsWithoutAVisibleCornerWritesNothing)
{
    for (uint32_t c = 0; c < 4; ++c)
        o.set(im::CORNER_VISIBLE, c, 0);
    const qvtest::HookOutcome h =
        call_hook(bench, "Image1::ConnectPoints", {MAP_IMAGE1, 0}, {}, true);
    ASSERT_TRUE(h.returned);
    EXPECT_EQ(eax(), 0u);
    EXPECT_TRUE(h.stores.empty());
}

} // namespace
