// qv-label: render
// The wall and prop rasterisers through their hooks against the naive reference on random
// corners, textures (raw, masked, packed with gaps), lights, mirrored walls and horizons inside
// and outside the view, byte for byte and store for store; the prop's target list, its clipped
// column count and the invisible prop's alternating pixels; walls that draw nothing.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "tests/render/raster_fixture.h"
#include "tests/support/store_trace.h"

namespace {

using namespace qvtest;

// Seeded random scenes are drawn by the wall and prop hooks and checked against a naive reference,
// followed by small cases worked out by hand. The fixture builds each scene in layers: view, maps,
// light, camera and corners first, then a shape and the object that uses it. The hand-worked tests
// start from such a scene and overwrite the view and corners, so those settings must come after
// the random setup. A draw also converts the corners' y in place, so a test that draws twice has
// to set them again.
constexpr uint32_t WALL_OBJECT = 2500, PROP_OBJECT = 2600;
constexpr uint16_t WALL_SHAPE = 9, PROP_SHAPE = 11;
// The largest raw shape here is 64 by 80 texels, or 5120 bytes, so it cannot reach the packed copy
// 0x20000 bytes further on.
constexpr uint32_t RAW_TEXTURE = RASTER_TEXTURES, PACKED_TEXTURE = RASTER_TEXTURES + 0x20000;

class ColumnRaster : public RasterTest {
  protected:
    // A shape of 2w columns: raw, 2hh texels a column; and packed, runs of texels (zeros
    // included) and gaps over at least `rows` texel rows a column.
    void random_shape(uint16_t shape, int32_t w, int32_t hh, int32_t rows)
    {
        o.set(im::SHAPE_HALF_WIDTH, shape, w);
        o.set(im::SHAPE_HALF_HEIGHT, shape, hh);
        // The size is 2w columns times 2hh texels.
        fill_random(RAW_TEXTURE, uint32_t(4 * w * hh), 20);
        // The table of 2w column offsets, 4 bytes each, takes the first 8w bytes, and the column
        // data follows it.
        uint32_t at = 8u * uint32_t(w);
        for (int32_t c = 0; c < 2 * w; ++c) {
            game::guest_store<uint32_t>(bench.cpu, PACKED_TEXTURE + 4 * uint32_t(c), at);
            for (int32_t covered = 0; covered < rows;) {
                // One run in three is a gap with a negative or zero length. A zero adds a length
                // field but no rows, so the loop counts covered rows, not runs.
                int16_t h = static_cast<int16_t>(rnd(0, 2) == 0 ? -rnd(0, 6) : rnd(1, 12));
                // Runs of odd size leave this position odd, so the 16-bit length is copied
                // bytewise.
                std::memcpy(mem(PACKED_TEXTURE + at), &h, 2);
                at += 2;
                if (h > 0) {
                    fill_random(PACKED_TEXTURE + at, uint32_t(h), 10);
                    at += uint32_t(h);
                }
                // Gaps count by their size too. The last run may go past the requested rows, but a
                // column never covers fewer.
                covered += h < 0 ? -h : h;
            }
        }
    }

    void random_corners(int32_t vw)
    {
        const int32_t x0 = rnd(-150, vw + 100);
        // One wall in eight has both ends in the same column. Otherwise x1 may fall on either side
        // of x0, so a wall can also run from right to left.
        const int32_t x1 = rnd(0, 7) == 0 ? x0 : rnd(-100, vw + 150);
        o.set(im::CORNER_X, 0, x0);
        o.set(im::CORNER_X, 1, x1);
        // Corners 0 and 3 share one x and 1 and 2 the other, which keeps both side edges vertical.
        o.set(im::CORNER_X, 2, x1);
        o.set(im::CORNER_X, 3, x0);
        // These heights are relative to the horizon, with up positive. The two ranges overlap
        // between -30 and 30, so the lower edge can touch or cross the upper one.
        o.set(im::CORNER_Y, 0, rnd(-260, 30));
        o.set(im::CORNER_Y, 1, rnd(-260, 30));
        o.set(im::CORNER_Y, 2, rnd(-30, 260));
        o.set(im::CORNER_Y, 3, rnd(-30, 260));
    }

    void random_scene(uint32_t seed)
    {
        // Reseeding ties the scene to its own seed instead of to how many random numbers earlier
        // scenes used.
        rng.seed(seed);
        // The render context lives outside the guest memory and would otherwise carry over from
        // the scene drawn before.
        game::render_context() = {};
        const int32_t vw = rnd(64, 640), vh = rnd(48, 470);
        // A quarter of the scenes have their horizon outside the view.
        const int32_t horizon =
            rnd(0, 3) == 0 ? (rnd(0, 1) ? -rnd(1, 40) : vh + rnd(0, 40)) : rnd(vh / 4, vh * 3 / 4);
        // With a view 200 rows high, an inside horizon lies from row 50 to 150. An outside one
        // lies 1 to 40 rows above the top, or from row 200 to 240.
        set_view(vw, vh, horizon);
        set_maps();
        set_light();
        map.place_camera(0x100000, 0x100000, rnd(0, 0x30000),
                         static_cast<uint16_t>(rnd(0, 0xFFFF)));
        for (uint32_t c = 0; c < 640; ++c)
            map.set_ray_angle(c, static_cast<int16_t>(rnd(-0x1800, 0x1800)));
        random_corners(vw);
    }

    void random_wall(uint32_t seed, bool packed)
    {
        random_scene(seed);
        const int32_t w = rnd(4, 32), th = rnd(4, 32);
        // The half height is th steps of q, and in one wall of four a remainder smaller than q is
        // added, so the height is not always a whole number of steps.
        const int32_t q = rnd(256, 2048);
        const int32_t hh = th * q + (rnd(0, 3) == 0 ? rnd(1, q - 1) : 0);
        // The packed columns cover twice the shape's height plus 64 rows; with th = 10 that is 104
        // rows for 20 texels.
        random_shape(WALL_SHAPE, w, th, 4 * th + 64);
        o.set(im::SHAPE_DATA, WALL_SHAPE, packed ? PACKED_TEXTURE : RAW_TEXTURE);
        o.set(im::OBJECT_SHAPE, WALL_OBJECT, WALL_SHAPE);
        o.set(im::OBJECT_HALF_HEIGHT, WALL_OBJECT, hh);
        o.set(im::OBJECT_RADIUS, WALL_OBJECT, w * rnd(512, 4096));
        o.set(im::OBJECT_X, WALL_OBJECT, 0x100000 + rnd(-0x40000, 0x40000));
        o.set(im::OBJECT_Y, WALL_OBJECT, 0x100000 + rnd(-0x40000, 0x40000));
        // The centre may be up to three half heights from the camera, so some walls lie wholly
        // above or below it.
        o.set(im::OBJECT_Z, WALL_OBJECT, o.get(im::CAMERA_Z) + rnd(-3 * hh, 3 * hh));
        o.set(im::OBJECT_ANGLE, WALL_OBJECT, static_cast<uint16_t>(rnd(0, 0xFFFF)));
        // The two values differ in the top bit alone, and about half of the walls set it.
        o.set(im::OBJECT_FLAGS, WALL_OBJECT, rnd(0, 1) ? 0x84000000u : 0x04000000u);
    }

    void random_prop(uint32_t seed, bool packed)
    {
        random_scene(seed);
        const int32_t w = rnd(4, 32), th = rnd(4, 40);
        random_shape(PROP_SHAPE, w, th, 4 * th + 64);
        o.set(im::SHAPE_DATA, PROP_SHAPE, packed ? PACKED_TEXTURE : RAW_TEXTURE);
        o.set(im::OBJECT_X, PROP_OBJECT, 0x100000 + rnd(-0x60000, 0x60000));
        o.set(im::OBJECT_Y, PROP_OBJECT, 0x100000 + rnd(-0x60000, 0x60000));
        // Flag 0x1000 is set on about half of the props, so both settings are compared with the
        // reference.
        o.set(im::OBJECT_FLAGS, PROP_OBJECT, rnd(0, 1) ? 0x20001000u : 0x20000000u);
        o.set(im::OBJECT_TARGET_CLASS, PROP_OBJECT, static_cast<uint8_t>(rnd(0, 2)));
        o.set(im::TARGET_LIST_ON, rnd(0, 3) != 0);
        o.set(im::TARGET_COUNT, rnd(0, 5));
        o.set(im::VIEWREC_X, 0, static_cast<uint32_t>(rnd(0, 320)));
        // Parity is a single byte, and this 32-bit store also clears the three bytes after it.
        game::guest_store<uint32_t>(bench.cpu, o.addr(im::FRAME_PARITY), uint32_t(rnd(0, 1)));
        // The clipped column count starts from a known 0 in every scene.
        o.set(im::PROP_CLIPPED_COLUMNS, 0);
    }
};

TEST_F(ColumnRaster, WallHooksMatchTheReference)
{
    struct Hook {
        const char* name;
        int mode;
    } const hooks[] = {
        {"Image1::DrawWall",     0},
        {"Image1::DrawMaskWall", 1},
        {"Image1::DrawPackWall", 2}
    };
    for (const Hook& hk : hooks) {
        int drawn = 0;
        for (uint32_t seed = 1; seed <= 14; ++seed) {
            SCOPED_TRACE(std::string(hk.name) + " seed " + std::to_string(seed));
            // The comparison binds before the addition, so each seed adds 1 if the result is above
            // 500 and 0 otherwise. Seeds are 17 apart and the mode is below 3, so no two hooks
            // share a scene seed.
            drawn += check_hook(
                         hk.name, {MAP_IMAGE1, WALL_OBJECT},
                         [&] { random_wall(seed * 17 + uint32_t(hk.mode), hk.mode == 2); },
                         [&](qvref::Mem& r) { qvref::wall(r, WALL_OBJECT, hk.mode); }) > 500;
        }
        // Random corners often miss the view. At least 5 of the 14 scenes must draw enough for the
        // agreement to mean something.
        EXPECT_GE(drawn, 5) << "too few random walls drew anything";
    }
}

TEST_F(ColumnRaster, PropHooksMatchTheReference)
{
    struct Hook {
        const char* name;
        int mode;
    } const hooks[] = {
        {"Image1::DrawMaskProp",  0},
        {"Image1::DrawPackProp",  1},
        {"Image1::DrawPackInvis", 2},
        {"Image1::DrawPackAura",  3}
    };
    for (const Hook& hk : hooks) {
        int drawn = 0;
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SCOPED_TRACE(std::string(hk.name) + " seed " + std::to_string(seed));
            // The value cycles through 1, 2, 3 and 0, so twelve seeds use each one three times.
            // The hook and the reference must be given the same one.
            const uint32_t aura = seed % 4;
            drawn += check_hook(
                         hk.name, {MAP_IMAGE1, PROP_OBJECT, PROP_SHAPE, aura},
                         [&] { random_prop(seed * 13 + uint32_t(hk.mode), hk.mode != 0); },
                         [&](qvref::Mem& r) {
                             // The reference gets the same object, shape and aura as the hook;
                             // only the mode tells it which of the four rasterisers to follow.
                             qvref::prop(r, PROP_OBJECT, PROP_SHAPE, hk.mode, aura);
                         }) > 200;
        }
        EXPECT_GE(drawn, 5) << "too few random props drew anything";
    }
}

TEST_F(ColumnRaster, AWallOutsideTheViewOnlyRewritesItsCorners)
{
    // Both walls stop one column short of the picture: -1 is just left of column 0, and 640 just
    // right of column 639.
    struct Case {
        const char* name;
        int32_t x0, x1;
    } const cases[] = {
        {"left of the view",  -90, -1 },
        {"right of the view", 640, 700}
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        random_wall(5, false);
        // The random view may be as narrow as 64 columns, so it is replaced by a fixed one in
        // which the chosen ends and the horizon have known positions.
        set_view(640, 400, 200);
        o.set(im::CORNER_X, 0, c.x0);
        o.set(im::CORNER_X, 1, c.x1);
        o.set(im::CORNER_Y, 2, 77);
        const HookOutcome h =
            call_hook(bench, "Image1::DrawWall", {MAP_IMAGE1, WALL_OBJECT}, {}, true);
        ASSERT_TRUE(h.returned);
        // The y of each corner is converted before the wall is found to be out of view. The x
        // values are not stored back.
        EXPECT_EQ(h.stores, store_bytes({
                                {o.addr(im::CORNER_Y, 0), 4},
                                {o.addr(im::CORNER_Y, 1), 4},
                                {o.addr(im::CORNER_Y, 2), 4},
                                {o.addr(im::CORNER_Y, 3), 4}
        }));
        // The new y is the horizon row minus the old height, 200 - 77 = 123, so rows count
        // downwards from the top.
        EXPECT_EQ(o.get(im::CORNER_Y, 2), 200 - 77);
    }
}

TEST_F(ColumnRaster, APackedPropAcrossTheCentreJoinsTheTargetList)
{
    // Both ends count as part of the prop: starting or ending exactly at column 320 is enough,
    // while ending at 319 is not. Class 2 and the mask prop cover the centre but are still left
    // out.
    struct Case {
        const char* name;
        const char* hook;
        uint8_t target_class;
        int32_t x0, x1;
        bool recorded;
    } const cases[] = {
        {"packed across 320",    "Image1::DrawPackProp",  1, 300, 340, true },
        {"invisible across 320", "Image1::DrawPackInvis", 1, 320, 330, true },
        {"aura ending at 320",   "Image1::DrawPackAura",  1, 200, 320, true },
        {"left of 320",          "Image1::DrawPackProp",  1, 200, 319, false},
        {"other class",          "Image1::DrawPackProp",  2, 300, 340, false},
        {"mask prop",            "Image1::DrawMaskProp",  1, 300, 340, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        random_prop(3, true);
        set_view(640, 400, 200);
        o.set(im::VIEWREC_X, 0, 0);
        o.set(im::TARGET_LIST_ON, 1);
        // With two entries already present, a new one goes into slot 2, behind them.
        o.set(im::TARGET_COUNT, 2);
        o.set(im::OBJECT_TARGET_CLASS, PROP_OBJECT, c.target_class);
        o.set(im::CORNER_X, 0, c.x0);
        o.set(im::CORNER_X, 1, c.x1);
        o.set(im::CORNER_Y, 0, -50);
        o.set(im::CORNER_Y, 1, -50);
        o.set(im::CORNER_Y, 2, 50);
        o.set(im::CORNER_Y, 3, 50);
        // The marker differs from the prop's number 2600, so an untouched slot can be told from a
        // written one.
        o.set(im::TARGET_LIST, 2, 0xFFFF);
        ASSERT_TRUE(call_hook(bench, c.hook, {MAP_IMAGE1, PROP_OBJECT, PROP_SHAPE, 0}).returned);
        EXPECT_EQ(o.get(im::TARGET_COUNT), c.recorded ? 3 : 2);
        EXPECT_EQ(o.get(im::TARGET_LIST, 2), c.recorded ? PROP_OBJECT : 0xFFFF);
    }
}

TEST_F(ColumnRaster, APropClippedAtTheLeftCountsItsClippedColumns)
{
    random_prop(4, true);
    set_view(640, 400, 200);
    // Columns -37 to -1 lie outside the view, which makes 37 clipped columns.
    o.set(im::CORNER_X, 0, -37);
    o.set(im::CORNER_X, 1, 60);
    for (uint32_t i = 0; i < 4; ++i)
        o.set(im::CORNER_Y, i, i < 2 ? -40 : 40);
    ASSERT_TRUE(call_hook(bench, "Image1::DrawPackProp", {MAP_IMAGE1, PROP_OBJECT, PROP_SHAPE, 0})
                    .returned);
    EXPECT_EQ(o.get(im::PROP_CLIPPED_COLUMNS), 37);
}

TEST_F(ColumnRaster, AnInvisiblePropReshadesComplementaryPixelsOnTwoFrames)
{
    // One texel run covering the whole column: every pixel of the prop is under texels.
    random_prop(6, true);
    set_view(640, 400, 200);
    // The prop becomes 8 texels wide and 16 high, the same size as the screen area set below.
    o.set(im::SHAPE_HALF_WIDTH, PROP_SHAPE, 4);
    o.set(im::SHAPE_HALF_HEIGHT, PROP_SHAPE, 8);
    // All eight columns point to the same data at byte 32, just behind the eight 4-byte offsets.
    // One run of 32 texels there is longer than the 16 rows needed, so no gap can leave a pixel
    // alone.
    for (uint32_t c = 0; c < 8; ++c)
        game::guest_store<uint32_t>(bench.cpu, PACKED_TEXTURE + 4 * c, 32);
    const int16_t run = 32;
    std::memcpy(mem(PACKED_TEXTURE + 32), &run, 2);
    o.set(im::CORNER_X, 0, 100);
    o.set(im::CORNER_X, 1, 107);
    // With the horizon at row 200, heights 7 and -8 become rows 193 and 208. Columns 100 to 107
    // then give 8 times 16, or 128 pixels.
    o.set(im::CORNER_Y, 0, -8);
    o.set(im::CORNER_Y, 1, -8);
    o.set(im::CORNER_Y, 2, 7);
    o.set(im::CORNER_Y, 3, 7);
    std::vector<bool> changed[2];
    for (uint32_t parity = 0; parity < 2; ++parity) {
        const std::vector<uint8_t> before(mem(RASTER_FB), mem(RASTER_FB) + RASTER_FB_BYTES);
        // Only the parity differs between the two draws; the picture and the corners are put back
        // to the same state.
        game::guest_store<uint32_t>(bench.cpu, o.addr(im::FRAME_PARITY), parity);
        for (uint32_t i = 0; i < 4; ++i) // corner_y is rewritten by every draw
            o.set(im::CORNER_Y, i, i < 2 ? -8 : 7);
        ASSERT_TRUE(
            call_hook(bench, "Image1::DrawPackInvis", {MAP_IMAGE1, PROP_OBJECT, PROP_SHAPE, 0})
                .returned);
        for (int32_t y = 193; y <= 208; ++y)
            for (int32_t x = 100; x <= 107; ++x) {
                const uint32_t a = uint32_t(y * 640 + x);
                // A pixel reshaded to the colour it already had looks unchanged here, so the
                // counts below are lower bounds and not exact halves.
                changed[parity].push_back(mem(RASTER_FB)[a] != before[a]);
            }
        // Put the picture back for the second frame.
        std::memcpy(mem(RASTER_FB), before.data(), before.size());
    }
    int both = 0, first = 0, second = 0;
    // Both lists were filled in the same row and column order, so index k is the same pixel in
    // each.
    for (size_t k = 0; k < changed[0].size(); ++k) {
        both += changed[0][k] && changed[1][k];
        first += changed[0][k];
        second += changed[1][k];
    }
    EXPECT_EQ(both, 0); // never the same pixel on both frames
    // More than 32 of the 128 pixels must change on each frame, since a draw that did nothing
    // would also have no pixel in common.
    EXPECT_GT(first, 32);
    EXPECT_GT(second, 32);
}

} // namespace
