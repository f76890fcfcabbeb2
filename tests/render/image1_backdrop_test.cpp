// qv-label: render
// The backdrop and background hooks against the naive reference in every background mode, with
// fog, camera levels, horizons inside and outside the view and the projection override; and the
// sky's measures: two screen rows a sky row at 640 columns, the fill above it, 64 angle units a
// sky column, the band under the horizon kept inside the view.
#include <cstdint>

#include <gtest/gtest.h>

#include "tests/render/raster_fixture.h"

namespace {

using namespace qvtest;

constexpr uint32_t SKY = 0x1500000;

class Backdrop : public RasterTest {
  protected:
    void random_background(uint32_t seed, int32_t mode)
    {
        rng.seed(seed);
        game::render_context() = {};
        const int32_t vw = rnd(0, 3) == 0 ? 640 : rnd(32, 640), vh = rnd(40, 470);
        set_view(vw, vh, rnd(0, 4) == 0 ? vh + rnd(0, 30) : rnd(-20, vh));
        fill_random(SKY, 1024 * 128);
        o.set(im::SKY_BITMAP, SKY);
        o.set(im::BACKGROUND_MODE, mode);
        o.set(im::FOG_ON, rnd(0, 1));
        o.set(im::FOG_COLOUR, static_cast<uint8_t>(rnd(1, 255)));
        o.set(im::SKY_FILL_COLOUR, static_cast<uint8_t>(rnd(1, 255)));
        o.set(im::CAMERA_Z, rnd(-1, 3) * 0x10000 + rnd(0, 0xFFFF));
        o.set(im::CAMERA_ANGLE, static_cast<uint16_t>(rnd(0, 0xFFFF)));
        if (seed % 3 == 0)
            game::render_context().projection_width = vw / 2 + rnd(0, 100);
    }
};

TEST_F(Backdrop, RenderBackgroundMatchesTheReferenceInEveryMode)
{
    for (int32_t mode = 0; mode <= 5; ++mode)
        for (uint32_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " seed " + std::to_string(seed));
            check_hook(
                "Image1::RenderBackground", {MAP_IMAGE1},
                [&] { random_background(seed * 7 + uint32_t(mode), mode); },
                [&](qvref::Mem& r) { qvref::background(r); });
        }
}

TEST_F(Backdrop, DrawBackdropMatchesTheReference)
{
    for (uint32_t seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        rng.seed(seed);
        const uint32_t angle = uint32_t(rnd(0, 0x7FFFFFFF));
        const int32_t rows = rnd(-5, 480);
        const int32_t buffer = static_cast<int32_t>(RASTER_FB - MAP_IMAGE1) + 640 * rnd(0, 8);
        check_hook(
            "Image1::DrawBackdrop", {MAP_IMAGE1, angle, uint32_t(buffer), uint32_t(rows)},
            [&] { random_background(seed, 0); },
            [&](qvref::Mem& r) { qvref::backdrop(r, angle, buffer, rows); });
    }
}

TEST_F(Backdrop, TheSkyAt640ColumnsCovers256RowsAndTheRestIsFilled)
{
    random_background(1, 0);
    set_view(640, 300, 150);
    for (uint32_t r = 0; r < 128; ++r)
        std::memset(mem(SKY + r * 1024), int(r + 1), 1024); // sky row r holds r + 1
    ASSERT_TRUE(call_hook(bench, "Image1::DrawBackdrop",
                          {MAP_IMAGE1, 0, uint32_t(RASTER_FB - MAP_IMAGE1), 300})
                    .returned);
    const uint8_t fill = o.get(im::SKY_FILL_COLOUR);
    EXPECT_EQ(mem(RASTER_FB)[0], fill);
    EXPECT_EQ(mem(RASTER_FB)[43 * 640 + 639], fill);
    EXPECT_EQ(mem(RASTER_FB)[44 * 640], 1); // the sky's top row, twice
    EXPECT_EQ(mem(RASTER_FB)[45 * 640 + 100], 1);
    EXPECT_EQ(mem(RASTER_FB)[46 * 640 + 100], 2);
    EXPECT_EQ(mem(RASTER_FB)[299 * 640 + 5], 128); // the bottom row shows sky row 127
}

TEST_F(Backdrop, SixtyFourAngleUnitsMoveTheSkyOneColumn)
{
    random_background(2, 0);
    set_view(640, 100, 50);
    for (uint32_t c = 0; c < 1024; ++c)
        mem(SKY + 127 * 1024)[c] = uint8_t(c * 7 + 3);
    auto bottom_row = [&](uint32_t angle) {
        call_hook(bench, "Image1::DrawBackdrop",
                  {MAP_IMAGE1, angle, uint32_t(RASTER_FB - MAP_IMAGE1), 10});
        return std::vector<uint8_t>(mem(RASTER_FB + 9 * 640), mem(RASTER_FB + 9 * 640) + 640);
    };
    const std::vector<uint8_t> a = bottom_row(0x1000);
    const std::vector<uint8_t> b = bottom_row(0x1000 - 64);
    EXPECT_TRUE(std::equal(a.begin() + 2, a.end(), b.begin())); // two pixels a sky column
    EXPECT_EQ(bottom_row(0x1000 + 0x10000), a);                 // a full turn wraps
}

TEST_F(Backdrop, TheBandStaysInsideTheViewAndGrowsWithTheLevel)
{
    struct Case {
        const char* name;
        int32_t level, horizon;
        int32_t zero_rows; // rows of 0 from the horizon down
    } const cases[] = {
        {"level 0",                  0, 100, 25 }, // (200 - 100) / 4
        {"level 1",                  1, 100, 50 },
        {"level 7, cut at the view", 7, 100, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        random_background(3, 0);
        set_view(320, 200, c.horizon);
        o.set(im::CAMERA_Z, c.level * 0x10000);
        const qvref::Mem before = reference();
        ASSERT_TRUE(call_hook(bench, "Image1::RenderBackground", {MAP_IMAGE1}).returned);
        for (int32_t y = c.horizon; y < 200; ++y)
            EXPECT_EQ(mem(RASTER_FB)[y * 640 + 17] == 0, y < c.horizon + c.zero_rows) << y;
        // Below the view nothing is written.
        for (int32_t y = 200; y < 208; ++y)
            EXPECT_EQ(mem(RASTER_FB)[y * 640 + 17], before.m[RASTER_FB + y * 640 + 17]) << y;
    }
}

} // namespace

// A sky bitmap ending at the last byte of guest memory, and one running across its end (the rows
// past it read from address 0 on, as the guest's masked addresses do).
TEST_F(Backdrop, ASkyAtOrAcrossTheEndOfGuestMemoryMatchesTheReference)
{
    constexpr uint32_t END = x86::GUEST_ADDR_MASK + 1;
    const struct {
        const char* name;
        uint32_t sky;
    } cases[] = {
        {"ending at the end", END - 1024 * 128     },
        {"across the end",    END - 1024 * 60 - 300},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t stored = check_hook(
            "Image1::RenderBackground", {MAP_IMAGE1},
            [&] {
                random_background(4, 0);
                game::render_context() = {};
                set_view(640, 400, 300);
                fill_random_wrapping(c.sky, 1024 * 128);
                o.set(im::SKY_BITMAP, c.sky);
            },
            [&](qvref::Mem& r) { qvref::background(r); });
        EXPECT_GT(stored, 640u * 100);
    }
}

// A row laid over the sky row it shows, at offsets where pixels read sky bytes that the pixels
// just before them stored: each pixel stored before the next is read, as the guest's loop does.
TEST_F(Backdrop, ARowOverItsOwnSkyRowMatchesTheReference)
{
    // One sky column a pixel; the view's left column shows sky column 864 of the top row.
    for (const int32_t shift : {-3, 2, 866, 869, 900}) {
        SCOPED_TRACE(shift);
        const int32_t buffer = static_cast<int32_t>(SKY - MAP_IMAGE1) + 1024 * 127 + shift;
        check_hook(
            "Image1::DrawBackdrop", {MAP_IMAGE1, 0, uint32_t(buffer), 1},
            [&] {
                random_background(3, 0);
                set_view(640, 300, 150);
                game::render_context() = {};
                game::render_context().projection_width = 160;
            },
            [&](qvref::Mem& r) { qvref::backdrop(r, 0, buffer, 1); });
    }
}
