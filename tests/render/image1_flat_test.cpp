// qv-label: render
// The flat rasteriser through its three hooks against the naive reference on random edge lists,
// textures, lights, fog and shade profiles, with and without the projection override, byte for
// byte and store for store; and the cases that matter: the horizon, mirrored ceilings, the
// mask flat's orientation and transparency, an edge that leaves the view, type-6 lights.
#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

#include "tests/render/raster_fixture.h"

namespace {

using namespace qvtest;

constexpr uint32_t FLAT_OBJECT = 2400;
constexpr uint16_t FLAT_SHAPE = 7;

class FlatRaster : public RasterTest {
  protected:
    // A random flat: texture, light, camera and edge lists inside a view of up to 640 x 480.
    void random_flat(uint32_t seed, bool hires)
    {
        rng.seed(seed);
        const int32_t vw = rnd(64, 640), vh = rnd(48, 480);
        set_view(vw, vh, rnd(-20, vh - 10));
        set_maps();
        set_light();
        fill_random(RASTER_TEXTURES, 128 * 128, 20);
        o.set(im::OBJECT_SHAPE, FLAT_OBJECT, FLAT_SHAPE);
        o.set(im::SHAPE_DATA, FLAT_SHAPE, RASTER_TEXTURES);
        o.set(im::OBJECT_ANGLE, FLAT_OBJECT, static_cast<uint16_t>(rnd(0, 0xFFFF)));
        const uint32_t a = static_cast<uint32_t>(rnd(0, 0xFFFF));
        auto cosr = [&](uint32_t ang) { return o.get(im::COS_TABLE, (ang & 0xFFFF) >> 5); };
        auto sinr = [&](uint32_t ang) { return o.get(im::SIN_TABLE, (ang & 0xFFFF) >> 5); };
        o.set(im::CAM_COS, cosr(a));
        o.set(im::CAM_COS_PLUS, cosr(a + 0x4000));
        o.set(im::CAM_COS_MINUS, cosr(a - 0x4000));
        o.set(im::CAM_SIN, sinr(a));
        o.set(im::CAM_SIN_PLUS, sinr(a + 0x4000));
        o.set(im::CAM_SIN_MINUS, sinr(a - 0x4000));
        o.set(im::CAMERA_X, rnd(0, 0x1FFFFF));
        o.set(im::CAMERA_Y, rnd(0, 0x1FFFFF));
        const int32_t h = o.get(im::HORIZON_ROW);
        o.set(im::FLAT_TOP_X, rnd(vw / 4, vw * 3 / 4));
        o.set(im::FLAT_TOP_ROW, rnd(h - 30, std::max(h - 30, vh / 2)));
        for (int side = 0; side < 2; ++side) {
            const im::EdgeList& list = side == 0 ? im::LEFT_EDGE : im::RIGHT_EDGE;
            int32_t row = o.get(im::FLAT_TOP_ROW);
            for (uint32_t i = 0; i < 3; ++i) {
                row += rnd(1, vh / 2);
                o.set(list.row, i, row);
                o.set(list.x, i, side == 0 ? rnd(-80, vw / 2) : rnd(vw / 2, vw + 80));
                const int32_t slope = side == 0 ? rnd(-0x30000, 0x8000) : rnd(-0x8000, 0x30000);
                o.set(list.slope, i, rnd(0, 5) == 0 ? 0 : slope);
            }
            o.set(list.last, rnd(0, 2));
        }
        game::render_context() = {};
        if (hires) {
            game::render_context().projection_width = vw / 2 + rnd(1, 200);
            game::render_context().row_stride = 640;
        }
    }
};

TEST_F(FlatRaster, HooksMatchTheReferenceOnRandomFlats)
{
    struct Hook {
        const char* name;
        bool top, mask;
    } const hooks[] = {
        {"Image1::DrawFlat",     false, false},
        {"Image1::DrawTopFlat",  true,  false},
        {"Image1::DrawMaskFlat", false, true },
    };
    for (const Hook& hk : hooks) {
        int drawn = 0;
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(std::string(hk.name) + " seed " + std::to_string(seed));
            const bool hires = seed % 4 == 0;
            const int32_t df = static_cast<int32_t>(seed * 0x9E3779B9u) % 0x2000000 + 0x400000;
            drawn +=
                check_hook(
                    hk.name, {MAP_IMAGE1, FLAT_OBJECT, uint32_t(df)},
                    [&] { random_flat(seed * 31 + (hk.top ? 7 : 0) + (hk.mask ? 3 : 0), hires); },
                    [&](qvref::Mem& r) { qvref::flat(r, FLAT_OBJECT, df, hk.top, hk.mask); }) >
                1000;
        }
        EXPECT_GE(drawn, 6) << "too few random flats drew anything";
    }
}

// A texture in the last bytes of guest memory, and one running across its end (its texels past
// the end read from address 0 on, as the guest's masked addresses do).
TEST_F(FlatRaster, TexturesAtOrAcrossTheEndOfGuestMemoryMatchTheReference)
{
    constexpr uint32_t END = x86::GUEST_ADDR_MASK + 1;
    const struct {
        const char* name;
        uint32_t texture;
    } cases[] = {
        {"ending at the end", END - 128 * 128    },
        {"across the end",    END - 128 * 50 - 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t df = 0x900000;
        const size_t stored = check_hook(
            "Image1::DrawFlat", {MAP_IMAGE1, FLAT_OBJECT, uint32_t(df)},
            [&] {
                random_flat(2, false);
                fill_random_wrapping(c.texture, 128 * 128);
                o.set(im::SHAPE_DATA, FLAT_SHAPE, c.texture);
            },
            [&](qvref::Mem& r) { qvref::flat(r, FLAT_OBJECT, df, false, false); });
        EXPECT_GT(stored, 1000u);
    }
}

// A flat of known shape: a square from row 10 to row 90, columns 20 to 59, in a 100 x 100 view.
class KnownFlat : public FlatRaster {
  protected:
    void square(int32_t horizon)
    {
        random_flat(99, false);
        set_view(100, 100, horizon);
        o.set(im::FLAT_TOP_X, 20);
        o.set(im::FLAT_TOP_ROW, 10);
        o.set(im::LEFT_EDGE.x, 0, 20);
        o.set(im::LEFT_EDGE.row, 0, 90);
        o.set(im::LEFT_EDGE.slope, 0, 0);
        o.set(im::LEFT_EDGE.last, 0);
        o.set(im::RIGHT_EDGE.x, 0, 59);
        o.set(im::RIGHT_EDGE.row, 0, 90);
        o.set(im::RIGHT_EDGE.slope, 0, 0);
        o.set(im::RIGHT_EDGE.last, 0);
    }
    // Screen rows with any pixel changed from the snapshot.
    std::vector<int32_t> rows_changed(const qvref::Mem& before)
    {
        std::vector<int32_t> rows;
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 100; ++x)
                if (mem(RASTER_FB)[y * 640 + x] != before.m[RASTER_FB + y * 640 + x]) {
                    rows.push_back(y);
                    break;
                }
        return rows;
    }
};

TEST_F(KnownFlat, RowsAtOrAboveTheHorizonAreNeverDrawn)
{
    square(50);
    o.set(im::LIGHT_INDEX, 0);
    const qvref::Mem before = reference();
    ASSERT_TRUE(call_hook(bench, "Image1::DrawFlat", {MAP_IMAGE1, FLAT_OBJECT, 0x800000}).returned);
    const std::vector<int32_t> rows = rows_changed(before);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), 51);
    EXPECT_EQ(rows.back(), 90);
}

TEST_F(KnownFlat, ACeilingLandsMirroredAndMayUseRowZero)
{
    square(5);
    o.set(im::LEFT_EDGE.row, 0, 100);
    o.set(im::RIGHT_EDGE.row, 0, 100);
    const qvref::Mem before = reference();
    ASSERT_TRUE(
        call_hook(bench, "Image1::DrawTopFlat", {MAP_IMAGE1, FLAT_OBJECT, 0x800000}).returned);
    const std::vector<int32_t> rows = rows_changed(before);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.front(), 0);       // row 100 of the mirrored flat
    EXPECT_EQ(rows.back(), 100 - 10); // its first row
}

TEST_F(KnownFlat, AFlatWhollyAboveTheHorizonDrawsNothing)
{
    square(95);
    const qvref::Mem before = reference();
    ASSERT_TRUE(call_hook(bench, "Image1::DrawFlat", {MAP_IMAGE1, FLAT_OBJECT, 0x800000}).returned);
    EXPECT_TRUE(rows_changed(before).empty());
}

TEST_F(KnownFlat, TheMaskFlatLeavesTexelZeroUntouched)
{
    for (uint16_t angle : {0x0000, 0x4000, 0x8000, 0xC000}) {
        SCOPED_TRACE(angle);
        square(0);
        o.set(im::OBJECT_ANGLE, FLAT_OBJECT, angle);
        std::memset(mem(RASTER_TEXTURES), 0, 128 * 128);
        const qvref::Mem before = reference();
        ASSERT_TRUE(
            call_hook(bench, "Image1::DrawMaskFlat", {MAP_IMAGE1, FLAT_OBJECT, 0x800000}).returned);
        EXPECT_TRUE(rows_changed(before).empty()); // all texels transparent
    }
}

TEST_F(KnownFlat, TypeSixLightShadesByItsOwnProfileWithoutFog)
{
    square(0);
    o.set(im::LIGHT_TYPE, 9, 6);
    o.set(im::LIGHT_INDEX, 9);
    o.set(im::FOG_ON, 1);
    o.set(im::SHADE_PROFILE, 0);
    o.set(im::PROFILE_BASE, 9, 3);
    o.set(im::PROFILE_SHIFT, 9, 15);
    o.set(im::PROFILE_MUL, 9, 2);
    const HookOutcome h =
        call_hook(bench, "Image1::DrawFlat", {MAP_IMAGE1, FLAT_OBJECT, 0x800000}, {}, true);
    ASSERT_TRUE(h.returned);
    EXPECT_EQ(o.get(im::SHADE_PROFILE), 9);
    EXPECT_EQ(o.get(im::SHADE_BASE), 3);
    EXPECT_EQ(o.get(im::SHADE_SHIFT), 15);
    EXPECT_EQ(o.get(im::SHADE_MUL), 2);
    // The four profile stores come first, 4 bytes each, in order.
    const std::vector<uint32_t> want = store_bytes({
        {o.addr(im::SHADE_PROFILE), 4},
        {o.addr(im::SHADE_BASE),    4},
        {o.addr(im::SHADE_SHIFT),   4},
        {o.addr(im::SHADE_MUL),     4}
    });
    ASSERT_GE(h.stores.size(), want.size());
    EXPECT_TRUE(std::equal(want.begin(), want.end(), h.stores.begin()));
    EXPECT_EQ(o.get(im::FOG_ON), 1); // the copy, not the field, is cleared
}

TEST_F(KnownFlat, AnEdgePastItsFirstVertexLeavingTheViewEndsTheFlat)
{
    square(0);
    o.set(im::LEFT_EDGE.row, 0, 30);
    o.set(im::LEFT_EDGE.slope, 1, 0x300000); // 48 columns a row: off the right at row 32
    o.set(im::LEFT_EDGE.x, 1, 99);
    o.set(im::LEFT_EDGE.row, 1, 90);
    o.set(im::LEFT_EDGE.last, 1);
    const qvref::Mem before = reference();
    ASSERT_TRUE(call_hook(bench, "Image1::DrawFlat", {MAP_IMAGE1, FLAT_OBJECT, 0x800000}).returned);
    const std::vector<int32_t> rows = rows_changed(before);
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(rows.back(), 32);
}

} // namespace
