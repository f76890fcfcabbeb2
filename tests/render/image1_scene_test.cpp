// qv-label: render
// Scene rendering through the RenderScene, RenderObject, RenderWall, RenderFlat, RenderTopFlat
// and RenderProp traps: the view trigonometry and parity of an empty walk store by store, the
// dispatch by flags (walls over several tiles, props over several levels, flats at the camera's
// height), the prop's shape by its rotations worked out by hand, the pair rule's writes, the
// ceiling pass's pitch, and walls drawn against the naive rasteriser on corners projected apart.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "render/fixed.h"
#include "render/image1_scene.h"
#include "tests/render/raster_fixture.h"
#include "tests/support/store_trace.h"

namespace {

using namespace qvtest;
namespace im = game::image1;
using game::fixed::fmul;

// The tests build one small scene around a fixed camera and run the renderer's hooks on it, or
// call the shape chooser directly. The fixture's constructor lays out the view, light,
// trigonometry, ray angles and one shape; each test then sets up object N and lists, flags or
// corners as needed. Some tests compare the recorded stores in order, byte by byte, and others
// read fields back afterwards. The last test projects the wall's corners itself, hands them to a
// reference rasteriser and compares memory after the hook has run on the same scene.
constexpr uint32_t THIS = MAP_IMAGE1;
constexpr uint32_t N = 2500; // the object under test
constexpr uint16_t SHAPE = 9;
// The packed copy starts 0x20000 bytes after the raw one, far beyond the 256 bytes that the raw
// shape fills.
constexpr uint32_t RAW = RASTER_TEXTURES, PACKED = RASTER_TEXTURES + 0x20000;
constexpr int32_t CX = 0x100000, CY = 0x100000;

class Scene : public RasterTest {
  protected:
    // A full turn is 65536, so 0x1234 is about 25.6 degrees. Being off both axes, it makes the
    // sine and cosine terms both count in the projection.
    uint16_t angle = 0x1234;

    Scene()
    {
        set_view(640, 480, 240);
        set_maps();
        set_light();
        map.place_camera(CX, CY, 0x8000, angle);
        // RenderScene stores these two values itself, but several tests call RenderWall or
        // RenderTopFlat directly, so the fixture must put them in place first. They belong to the
        // negated view angle, which decides the signs in project().
        const uint32_t neg = game::fixed::trig_index_neg(angle);
        o.set(im::VIEW_COS, o.get(im::COS_TABLE, neg));
        o.set(im::VIEW_SIN, o.get(im::SIN_TABLE, neg));
        for (uint32_t c = 0; c < 640; ++c) {
            // The angle runs from the view axis to the middle of the column, at a distance of 320
            // columns. Column 0 gives atan(319.5 / 320), or 8184 units, just under the eighth turn
            // of 8192; columns 319 and 320 give 16 and -16.
            const double a = std::atan((320.0 - c - 0.5) / 320.0) * 65536.0 / 6.283185307179586;
            map.set_ray_angle(c, static_cast<int16_t>(std::lround(a)));
        }
        // A 16 x 16 shape, raw and packed.
        o.set(im::SHAPE_HALF_WIDTH, SHAPE, 8);
        o.set(im::SHAPE_HALF_HEIGHT, SHAPE, 8);
        fill_random(RAW, 256, 15);
        // Sixteen 4-byte column offsets come first, so the first column's data starts at byte 64.
        // The offsets count from the start of the packed shape.
        uint32_t at = 64;
        for (uint32_t c = 0; c < 16; ++c) {
            game::guest_store<uint32_t>(bench.cpu, PACKED + 4 * c, at);
            // A column ends only once its runs cover 80 rows, well past the shape's 16. No end
            // mark is written: what follows is the next column's first run length.
            for (int covered = 0; covered < 80;) {
                // One run in three is a gap, stored as a negative length. The length can also be
                // 0, which takes two bytes but covers no rows, so readers must step over it.
                const int16_t h = static_cast<int16_t>(rnd(0, 2) == 0 ? -rnd(0, 5) : rnd(1, 9));
                // A run with an odd number of texels leaves the next length at an odd address,
                // hence the copy instead of a 16-bit store through a pointer.
                std::memcpy(mem(PACKED + at), &h, 2);
                at += 2;
                if (h > 0) {
                    fill_random(PACKED + at, uint32_t(h), 10);
                    at += uint32_t(h);
                }
                covered += h < 0 ? -h : h;
            }
        }
        o.set(im::OBJECT_SHAPE, N, SHAPE);
    }

    // A wall across the view `ahead` units in front of the camera, `half` wide each side.
    void wall_ahead(int32_t ahead, int32_t half, uint32_t flags)
    {
        const double a = angle * 6.283185307179586 / 65536.0;
        const double fx = std::cos(a), fy = std::sin(a);
        // The wall's middle lies on the view axis, and (-fy, fx) is the direction a quarter turn
        // from it. Corners 0 and 3 share one end and 1 and 2 the other; 0 and 1 are the bottom
        // pair. At angle 0, corner 0 would be at CY + half, on the left of the picture.
        const int32_t mx = CX + int32_t(fx * ahead), my = CY + int32_t(fy * ahead);
        const int32_t ox = int32_t(-fy * half), oy = int32_t(fx * half);
        const int32_t xs[4] = {mx + ox, mx - ox, mx - ox, mx + ox};
        const int32_t ys[4] = {my + oy, my - oy, my - oy, my + oy};
        for (uint32_t c = 0; c < 4; ++c) {
            o.set(im::OBJECT_CORNER_X, im::corner(N, c), xs[c]);
            o.set(im::OBJECT_CORNER_Y, im::corner(N, c), ys[c]);
        }
        o.set(im::OBJECT_FLAGS, N, flags);
        // The centre is 0x2000 above the camera and the half height is 0x6000, so the wall runs
        // from 0x4000 below the camera to 0x8000 above it and crosses the horizon.
        o.set(im::OBJECT_Z, N, 0x8000 + 0x2000);
        o.set(im::OBJECT_HALF_HEIGHT, N, 0x6000);
        o.set(im::OBJECT_RADIUS, N, half);
        o.set(im::OBJECT_ANGLE, N, static_cast<uint16_t>(angle + 0x4000));
    }

    // The projection written out apart: depth along the view, column and y.
    void project(qvref::Mem& r, uint32_t c, int32_t h)
    {
        const int32_t dx = o.get(im::OBJECT_CORNER_X, im::corner(N, c)) - CX;
        const int32_t dy = o.get(im::OBJECT_CORNER_Y, im::corner(N, c)) - CY;
        const int32_t vc = o.get(im::VIEW_COS), vs = o.get(im::VIEW_SIN);
        // The stored sine is that of the negated angle, so subtracting its product adds up the
        // distance along the view.
        const int32_t depth = fmul(vc, dx) - fmul(vs, dy);
        // This keeps the divisions below away from zero and negative depths. A failure leaves only
        // this helper, not the test that called it.
        ASSERT_GT(depth, 1024);
        const int32_t lateral = fmul(vs, dx) + fmul(vc, dy);
        // For a lateral offset of 0x8000 at depth 0x30000 the quotient is 53, so the column is
        // 267. The product is taken in 64 bits, since it would pass 32 bits for offsets above
        // 6710886. The height h arrives already multiplied by 320.
        r.set32(930816 + 4 * c, 320 - int32_t(int64_t(lateral) * 320 / depth));
        r.set32(930832 + 4 * c, h / depth);
    }
};

TEST_F(Scene, AnEmptyWalkWritesTheViewTrigonometryAndParity)
{
    // An index of -1 ends a list, so with it as the head no tile is visited.
    o.set(im::TLIST_HEAD, -1);
    o.set(im::MAIN_VIEW, 1);
    bench.machine.current_view = 0; // not the main view: no pass, no table reset
    o.set(im::FRAME_PARITY, 1);
    const HookOutcome h = call_hook(bench, "Image1::RenderScene", {THIS}, {}, true);
    ASSERT_TRUE(h.returned);
    const auto at = [&](auto f) { return o.addr(f); };
    // The order of the entries is part of the check. They add up to 39 bytes: two 4-byte values,
    // three 2-byte indices, six 4-byte values and the parity byte.
    EXPECT_EQ(h.stores, store_bytes({
                            {at(im::VIEW_COS),        4},
                            {at(im::VIEW_SIN),        4},
                            {at(im::CAM_INDEX),       2},
                            {at(im::CAM_INDEX_PLUS),  2},
                            {at(im::CAM_INDEX_MINUS), 2},
                            {at(im::CAM_COS),         4},
                            {at(im::CAM_SIN),         4},
                            {at(im::CAM_COS_PLUS),    4},
                            {at(im::CAM_SIN_PLUS),    4},
                            {at(im::CAM_COS_MINUS),   4},
                            {at(im::CAM_SIN_MINUS),   4},
                            {at(im::FRAME_PARITY),    1}
    }));
    EXPECT_EQ(o.get(im::FRAME_PARITY), 0);
    EXPECT_EQ(o.get(im::CAM_INDEX), 0x1234 >> 5);
    EXPECT_EQ(o.get(im::CAM_INDEX_PLUS), 0x5234 >> 5);
    // A quarter turn back from 0x1234 goes below zero and wraps in 16 bits to 0xD234, so the index
    // is 1681 rather than a negative number.
    EXPECT_EQ(o.get(im::CAM_INDEX_MINUS), 0xD234 >> 5);
    EXPECT_EQ(o.get(im::CAM_SIN_MINUS), o.get(im::SIN_TABLE, 0xD234 >> 5));
    EXPECT_EQ(o.get(im::VIEW_COS), o.get(im::COS_TABLE, (0x10000 - 0x1234) >> 5));
}

TEST_F(Scene, TheWalkVisitsTilesAndTheirObjectsInListOrder)
{
    // Two tiles, far first; the objects are flats at the camera's height, so nothing is drawn
    // but the light index of each tile is stored.
    o.set(im::TLIST_HEAD, 0);
    // Entry 0 names tile 70 and leads to entry 1, which names tile 71 and ends the list.
    o.set(im::TLIST_TILE, 0, 70);
    o.set(im::TLIST_NEXT, 0, 1);
    o.set(im::TLIST_TILE, 1, 71);
    o.set(im::TLIST_NEXT, 1, -1);
    mem(MAP_LIGHTS)[70] = 5;
    mem(MAP_LIGHTS)[71] = 9;
    o.set(im::OLIST_HEAD, 70, 3);
    o.set(im::OLIST_OBJECT, 3, int32_t(N));
    o.set(im::OLIST_NEXT, 3, 3); // a damaged list: the walk is bounded
    o.set(im::OLIST_HEAD, 71, -1);
    map.set_object(N, 0x02C00000, CX, CY, 0x8000, 0x1000, 0x1000);
    o.set(im::MAIN_VIEW, 1);
    const HookOutcome h = call_hook(bench, "Image1::RenderScene", {THIS}, {}, true);
    ASSERT_TRUE(h.returned);
    // The light of tile 71 remains because that tile comes last; in the opposite order it would be
    // 5. The store count adds two 4-byte light indices to the 39 bytes of an empty walk.
    EXPECT_EQ(o.get(im::LIGHT_INDEX), 9);
    // The trig block and parity, then the two light indices: nothing for the flats.
    EXPECT_EQ(h.stores.size(), 39u + 8u);
}

TEST_F(Scene, ObjectDispatchByFlags)
{
    auto render_object = [&](uint32_t key) {
        const HookOutcome h = call_hook(bench, "Image1::RenderObject", {THIS, N, key}, {}, true);
        EXPECT_TRUE(h.returned);
        return h.stores;
    };
    // This is what a listing leaves behind when it only counts down: the two bytes of the object's
    // draw count.
    const std::vector<uint32_t> count_only = store_bytes({
        {o.addr(im::OBJECT_DRAW_COUNT, N), 2}
    });
    {
        SCOPED_TRACE("wall over three tiles");
        wall_ahead(0x30000, 0x8000, 0x08000000);
        // The calls below depend on one another. Each takes one off the count, 3 to 2 to 1 to 0,
        // and the wall is drawn by the call that reaches 0.
        o.set(im::OBJECT_DRAW_COUNT, N, 3);
        EXPECT_EQ(render_object(0), count_only);
        EXPECT_EQ(render_object(0), count_only);
        EXPECT_GT(render_object(0).size(), count_only.size()); // drawn at the third listing
        // Starting from 0 the count wraps to 0xFFFF, and the wall is not drawn.
        o.set(im::OBJECT_DRAW_COUNT, N, 0);
        EXPECT_EQ(render_object(0), count_only);
        EXPECT_EQ(uint16_t(o.get(im::OBJECT_DRAW_COUNT, N)), 0xFFFF);
    }
    {
        SCOPED_TRACE("flats at, below and above the camera");
        // The camera's height is 0x8000. A flat level with it stores nothing, a lower one starts
        // with its map corners, and a higher one first changes the camera's pitch for the ceiling
        // pass.
        map.set_object(N, 0x02C00000, CX, CY, 0x8000, 0x1000, 0x1000);
        EXPECT_TRUE(render_object(0).empty());
        o.set(im::OBJECT_Z, N, 0x4000);
        EXPECT_EQ(render_object(0).front(), o.addr(im::CORNER_MAP_X, 0));
        o.set(im::OBJECT_Z, N, 0xC000);
        EXPECT_EQ(render_object(0).front(), o.addr(im::CAMERA_PITCH));
        // The flat is still at 0xC000, above the camera, so its underside would face the view.
        // Without bit 0x00800000 that side is not drawn.
        o.set(im::OBJECT_FLAGS, N, 0x02400000); // from above only
        EXPECT_TRUE(render_object(0).empty());
    }
    {
        SCOPED_TRACE("prop across levels, base above the camera");
        map.set_object(N, 0x20000800, CX + 0x30000, CY, 0x8000, 0, 0, 0x10000);
        o.set(im::OBJECT_LEVEL_SPAN, N, 0x0102); // steps up to 2, level distance 2
        // A rejected call must not touch the count, or the accepted one could not take it from 1
        // to 0. The key holds the step in its top byte and the level distance in the next, so
        // 0x02020000 means step 2 at distance 2.
        o.set(im::OBJECT_DRAW_COUNT, N, 1);
        EXPECT_TRUE(render_object(0x03020000).empty()); // step 3 > 1 + 1
        EXPECT_TRUE(render_object(0x02010000).empty()); // level distance 1
        EXPECT_FALSE(render_object(0x02020000).empty());
        EXPECT_EQ(o.get(im::OBJECT_DRAW_COUNT, N), 0);
        // Unlike the wall above, a prop whose count is already 0 does not wrap it to 0xFFFF.
        EXPECT_TRUE(render_object(0x02020000).empty()); // count 0: nothing
    }
}

TEST_F(Scene, PropShapesByRotation)
{
    // In the second row the camera's bearing is 0, and 0 - 0xF000 wraps to 0x1000. That is half of
    // one of eight 0x2000 sectors and already counts as the next one, giving 41. With no offset at
    // all the bearing acts as 0. Base 0xFFFE is read as -2, so one step on gives -1.
    struct Case {
        const char* name;
        int8_t rot;
        uint16_t base, angle;
        int32_t cam_dx, cam_dy; // camera relative to the object (tiles of 0x10000)
        uint8_t view_mode;
        uint32_t want;
    } const cases[] = {
        {"rot 8 facing",       8,  40,     0,      1, 0, 0, 40        },
        {"rot 8 +0x1000",      8,  40,     0xF000, 1, 0, 0, 41        },
        {"rot 8 from +y",      8,  40,     0,      0, 1, 0, 42        }, // theta 0x3FFF
        {"rot 1",              1,  40,     0x7000, 0, 1, 0, 40        },
        {"rot 0",              0,  40,     0x7000, 0, 1, 0, 40        },
        {"rot -3 front",       -3, 40,     0,      1, 0, 0, 40        },
        {"rot -3 side",        -3, 40,     0xE000, 1, 0, 0, 41        },
        {"rot -3 back",        -3, 40,     0x6000, 1, 0, 0, 47        },
        {"rot -3 back mode 3", -3, 40,     0x6000, 1, 0, 3, 42        },
        {"rot -9 front",       -9, 40,     0,      1, 0, 0, 40        },
        {"rot -9 back",        -9, 40,     0xB800, 1, 0, 0, 45        },
        {"rot -9 0x2000",      -9, 40,     0xE000, 1, 0, 0, 42        },
        {"rot -9 0xF000",      -9, 40,     0x1000, 1, 0, 0, 47        },
        {"at the camera",      8,  40,     0xF000, 0, 0, 0, 41        },
        {"negative base",      8,  0xFFFE, 0xF000, 1, 0, 0, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The camera stays where it is, so the object is moved the opposite way to give the wanted
        // offset.
        map.set_object(N, 0x20000000, CX - c.cam_dx * 0x10000, CY - c.cam_dy * 0x10000, 0, 0, 0);
        o.set(im::OBJECT_ROTATIONS, N, c.rot);
        o.set(im::OBJECT_SHAPE, N, c.base);
        o.set(im::OBJECT_ANGLE, N, c.angle);
        o.set(im::OBJECT_VIEW_MODE, N, c.view_mode);
        EXPECT_EQ(im::prop_shape(o, N), c.want);
    }
}

TEST_F(Scene, BothCornerPairsAreAlwaysProjected)
{
    // Bottom corners behind the near limit (the wall passes through the camera's position),
    // top corners in front: nothing drawn, but the top pair's projections are still written.
    wall_ahead(0x30000, 0x8000, 0x04000000);
    for (uint32_t c : {0u, 1u}) {
        o.set(im::OBJECT_CORNER_X, im::corner(N, c), CX);
        o.set(im::OBJECT_CORNER_Y, im::corner(N, c), CY);
    }
    const std::vector<uint8_t> before(mem(RASTER_FB), mem(RASTER_FB) + RASTER_FB_BYTES);
    const HookOutcome h = call_hook(bench, "Image1::RenderWall", {THIS, N}, {}, true);
    ASSERT_TRUE(h.returned);
    // Only corners 2 and 3 appear, x before y for each. Corners 0 and 1 sit at the camera with
    // depth 0 and get no projection.
    EXPECT_EQ(h.stores, store_bytes({
                            {o.addr(im::CORNER_X, 2), 4},
                            {o.addr(im::CORNER_Y, 2), 4},
                            {o.addr(im::CORNER_X, 3), 4},
                            {o.addr(im::CORNER_Y, 3), 4}
    }));
    EXPECT_EQ(std::vector<uint8_t>(mem(RASTER_FB), mem(RASTER_FB) + RASTER_FB_BYTES), before);
}

TEST_F(Scene, TheCeilingPassRestoresThePitch)
{
    // A ceiling whose corners all lie behind the camera: connect_points fails.
    map.set_object(N, 0x02800000, CX - 0x40000, CY, 0xC000, 0x1000, 0x1000);
    // The pitch and horizon start out consistent: 240 + 240 * 36 / -240 is 204. Both must hold
    // these values again even though the pass gives up early.
    o.set(im::CAMERA_PITCH, 36);
    o.set(im::HALF_VIEW_HEIGHT, 240);
    o.set(im::HORIZON_ROW, 204);
    const HookOutcome h = call_hook(bench, "Image1::RenderTopFlat", {THIS, N});
    ASSERT_TRUE(h.returned);
    EXPECT_EQ(o.get(im::CAMERA_PITCH), 36);
    EXPECT_EQ(o.get(im::HORIZON_ROW), 240 + 240 * 36 / -240);
    // The map corners are the centre plus or minus the half size 0x1000, so corner 0 lies at
    // -0x40000 - 0x1000 from the camera.
    EXPECT_EQ(o.get(im::CORNER_MAP_X, 0), CX - 0x41000);
    EXPECT_EQ(o.get(im::CORNER_MAP_Y, 3), CY + 0x1000);
}

TEST_F(Scene, WallsMatchTheRasteriserOnCornersProjectedApart)
{
    struct Case {
        const char* name;
        uint32_t flags;
        uint32_t texture;
        int mode;
    } const cases[] = {
        {"raw",    0x04000000, RAW,    0},
        {"masked", 0x44000000, RAW,    1},
        {"packed", 0x44080000, PACKED, 2},
    };
    for (const Case& c : cases) {
        for (int32_t ahead : {0x18000, 0x30000, 0x70000}) {
            SCOPED_TRACE(::testing::Message() << c.name << " at 0x" << std::hex << ahead);
            wall_ahead(ahead, 0x8000, c.flags);
            o.set(im::SHAPE_DATA, SHAPE, c.texture);
            // The reference is taken after the wall and its texture are set and before the hook
            // runs, so both sides draw on the same starting picture.
            qvref::Mem r = reference();
            const int32_t dz = o.get(im::OBJECT_Z, N) - o.get(im::CAMERA_Z);
            const int32_t hh = o.get(im::OBJECT_HALF_HEIGHT, N);
            // Corners 0 and 1 take the bottom height and 2 and 3 the top. At 0x18000 ahead,
            // -0x4000 * 320 gives y = -53 and 0x8000 * 320 gives 106.
            for (uint32_t k = 0; k < 4; ++k)
                project(r, k, (k < 2 ? dz - hh : dz + hh) * 320);
            qvref::wall(r, N, c.mode);
            // Without a lower bound, two walls that drew nothing would count as a match.
            EXPECT_GT(r.stores.size(), 1000u);
            ASSERT_TRUE(call_hook(bench, "Image1::RenderWall", {THIS, N}).returned);
            expect_memory(r);
        }
    }
}

} // namespace
