// qv-label: render
// A walled room on the synthetic map rendered through the Render trap with the natives the game
// would have installed: at 640x480 alone, then at 1280x960 and 1920x1080 through the
// high-resolution pass. The pass gives the renderer's state block back byte for byte and writes
// nothing outside the native framebuffer and angle table, also with the horizon far outside the
// view; and its picture, sampled down to the game's grid, shows what the game's picture shows
// except along edges.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "machine/hooks.h"
#include "native/mod.h"
#include "render/image1_frame.h"
#include "render/render_context.h"
#include "tests/render/raster_fixture.h"

namespace {

using namespace qvtest;
namespace im = game::image1;

constexpr uint32_t THIS = MAP_IMAGE1;
constexpr uint32_t RET_STUB = 0x470000;
constexpr uint32_t VT = 0x1601F00;
constexpr uint32_t TEXTURE = RASTER_TEXTURES;
constexpr uint16_t WALL_SHAPE = 3;
constexpr uint32_t CAMERA_OBJECT = 5;

class HighResolution : public RasterTest {
  protected:
    game::Machine& m = bench.machine;

    HighResolution()
    {
        for (const game::HookRow& row : game::HOOK_TABLE)
            if (row.native && row.exit == game::HookExit::Return && row.link != 0 &&
                std::string_view(row.name) != "Image1::Render")
                game::register_hook(m, bench.cpu, row.link, row.name, row.reg_args, row.returns_eax,
                                    row.native);
        bench.cpu.mem[RET_STUB] = 0xC3;
        game::guest_store<uint32_t>(bench.cpu, VT + 4, RET_STUB);
        game::guest_store<uint32_t>(bench.cpu, VT + 8, RET_STUB);
        m.pixel_budget = 11059200;
    }

    // Walls on every side facing the border and around two pillars; blocky texture, lights.
    void build_scene(int32_t pitch)
    {
        rng.seed(7);
        map = SyntheticMap(bench.cpu, 1);
        map.install_comparators(ComparatorRule::Less);
        map.init_object_pool();
        map.set_solid_border();
        set_maps();
        set_light();
        map.set_type(1, 0, static_cast<int16_t>(WALL_SHAPE));
        map.set_type(2, 0, static_cast<int16_t>(WALL_SHAPE));
        for (uint32_t i = 1; i < 31; ++i) {
            map.set_wall(0, SyntheticMap::tile(1, i), 2, 1);
            map.set_wall(0, SyntheticMap::tile(30, i), 0, 1);
            map.set_wall(0, SyntheticMap::tile(i, 1), 3, 2);
            map.set_wall(0, SyntheticMap::tile(i, 30), 1, 2);
        }
        for (uint32_t p : {SyntheticMap::tile(27, 25), SyntheticMap::tile(25, 28)}) {
            map.set_solid(p);
            map.set_wall(0, p - 1, 0, 2);
            map.set_wall(0, p + 1, 2, 2);
            map.set_wall(0, p - 32, 1, 1);
            map.set_wall(0, p + 32, 3, 1);
        }
        o.set(im::SHAPE_HALF_WIDTH, WALL_SHAPE, 32);
        o.set(im::SHAPE_HALF_HEIGHT, WALL_SHAPE, 32);
        o.set(im::SHAPE_DATA, WALL_SHAPE, TEXTURE);
        for (uint32_t c = 0; c < 64; ++c)
            for (uint32_t r = 0; r < 64; ++r)
                *mem(TEXTURE + 64 * c + r) = uint8_t(1 + ((c / 8) * 8 + r / 8) % 250);

        o.set(im::VIRTUAL_TABLE, VT);
        o.set(im::CLOSING_CALLS_OFF, 1);
        o.set(im::VIEWREC_ACTIVE, 0, 1);
        o.set(im::VIEWREC_FRAMEBUFFER, 0, int32_t(RASTER_FB - THIS));
        o.set(im::VIEWREC_WIDTH, 0, 640);
        o.set(im::VIEWREC_HEIGHT, 0, 480);
        o.set(im::VIEWREC_CAMERA_OBJECT, 0, CAMERA_OBJECT);
        o.set(im::MAIN_VIEW, -1);
        o.set(im::CAMERA_PITCH, pitch);
        map.set_object(CAMERA_OBJECT, 0, 0x184D00, 0x16B300, 0x8000, 0x1000, 0x1000, 0);
        o.set(im::OBJECT_ANGLE, CAMERA_OBJECT, 0x1234);
        for (uint32_t c = 0; c < 640; ++c) {
            const double a = std::atan((320.0 - c - 0.5) / 320.0) * 65536.0 / 6.283185307179586;
            o.set(im::VIEW_RAY_ANGLES, c, static_cast<int16_t>(std::lround(a)));
        }
        std::memset(mem(RASTER_FB), 0, 640 * 480);
    }

    void render(uint64_t resolution)
    {
        m.resolution_index = resolution;
        const HookOutcome h = call_hook(bench, "Image1::Render", {THIS, 0});
        ASSERT_TRUE(h.returned);
    }

    std::vector<uint8_t> game_picture() { return {mem(RASTER_FB), mem(RASTER_FB) + 640 * 480}; }

    // The fraction of game pixels that none of the large picture's pixels around their place
    // shows. The game's picture lies at `x0` with `scale` output pixels a game pixel.
    double mismatch(const std::vector<uint8_t>& small, double scale, double x0)
    {
        const uint64_t W = m.native_back_width, H = m.native_back_height;
        uint64_t bad = 0;
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const int cx = int(x0 + (x + 0.5) * scale), cy = int((y + 0.5) * scale);
                bool seen = false;
                for (int dy = -1; dy <= 1 && !seen; ++dy)
                    for (int dx = -1; dx <= 1 && !seen; ++dx) {
                        const int64_t X = cx + dx, Y = cy + dy;
                        if (X >= 0 && Y >= 0 && uint64_t(X) < W && uint64_t(Y) < H)
                            seen = m.native_back[size_t(Y) * W + size_t(X)] ==
                                   small[size_t(y) * 640 + x];
                    }
                bad += !seen;
            }
        return double(bad) / (640.0 * 480.0);
    }
};

TEST_F(HighResolution, ThePassMatchesTheGamePictureAndGivesTheStateBack)
{
    build_scene(0);
    render(0);
    const std::vector<uint8_t> small = game_picture();
    // About an eighth of the view is wall, far more than the tolerance below: a large picture
    // that missed the walls would fail.
    size_t drawn = 0;
    for (uint8_t p : small)
        drawn += p != 0;
    EXPECT_GT(drawn, 640u * 480u / 10);
    EXPECT_TRUE(m.native_scene_rendered);
    EXPECT_EQ(m.native_fb_addr, 0u);

    struct Case {
        const char* name;
        uint64_t index;
        uint64_t w, h;
        double scale, x0, tolerance; // measured: 0.34% and 0.20% of the pixels
    } const cases[] = {
        {"1280x960",  5, 1280, 960,  2.0,  0.0,   0.01},
        {"1920x1080", 7, 1920, 1080, 2.25, 240.0, 0.01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build_scene(0);
        render(c.index);
        ASSERT_EQ(m.native_back_width, c.w);
        ASSERT_EQ(m.native_back_height, c.h);
        EXPECT_EQ(m.native_back_rect.width, c.w);
        // The normal pass still draws the game's picture.
        EXPECT_EQ(game_picture(), small);
        const double bad = mismatch(small, c.scale, c.x0);
        EXPECT_LT(bad, c.tolerance);
    }
}

TEST_F(HighResolution, ThePassWritesOnlyItsOwnAreasAndRestoresTheState)
{
    // Horizons far above and below the view, with each background.
    const int32_t cases[][2] = {{0, 0}, {2400, 0}, {-2400, 0}, {2400, 1}, {-2400, 1}, {-2400, 2}};
    for (const auto& [pitch, background] : cases) {
        SCOPED_TRACE(::testing::Message() << "pitch " << pitch << " background " << background);
        build_scene(pitch);
        o.set(im::BACKGROUND_MODE, background);
        render(7);
        ASSERT_NE(m.native_fb_addr, 0u);
        // Again from the state the frame left: every byte but the pass's own comes back.
        const std::vector<uint8_t> before(bench.cpu.mem.data(),
                                          bench.cpu.mem.data() + x86::GUEST_ADDR_MASK + 1);
        m.current_view = 0;
        x86::StepResult out;
        im::high_resolution_pass(out, m, o);
        ASSERT_TRUE(out.is_continue());
        const uint8_t* after = bench.cpu.mem.data();
        const uint32_t fb = m.native_fb_addr, angles = m.native_angles_addr;
        const uint64_t pixels = m.native_back_width * m.native_back_height;
        for (uint32_t a = 0; a <= x86::GUEST_ADDR_MASK; ++a) {
            if ((a >= fb && a < fb + pixels) || (a >= angles && a < angles + 0x3000))
                continue;
            if (after[a] != before[a]) {
                ADD_FAILURE() << "byte at 0x" << std::hex << a << " changed";
                break;
            }
        }
        EXPECT_EQ(game::render_context().row_stride, 640);
        EXPECT_EQ(game::render_context().projection_width, 0);
    }
}

TEST_F(HighResolution, NoPassAtTheGamesResolutionOrWithTheJournalOn)
{
    build_scene(0);
    render(0);
    EXPECT_EQ(m.native_fb_addr, 0u);
    EXPECT_EQ(m.native_angles_addr, 0u);
    EXPECT_EQ(o.get(im::RAY_ANGLES), o.addr(im::VIEW_RAY_ANGLES, 0));
    m.resolution_index = 7;
    m.native_scene_rendered = false;
    bench.cpu.journal_on = 1;
    x86::StepResult out;
    game::Image1::RenderScene(out, m, bench.cpu);
    bench.cpu.journal_on = 0;
    EXPECT_TRUE(m.native_scene_rendered);
    EXPECT_EQ(m.native_fb_addr, 0u);
}

TEST_F(HighResolution, TheWideAngleTableNeedsTheNativeScene)
{
    // With RenderScene's native switched off nothing would put the game's table back after the
    // rays: RenderInit keeps the game's table.
    build_scene(0);
    std::erase_if(m.hooks,
                  [](const game::HookRecord& h) { return h.name == "Image1::RenderScene"; });
    m.resolution_index = 7;
    bench.cpu.regs[x86::EAX] = THIS;
    bench.cpu.regs[x86::EDX] = 0;
    o.set(im::VIEWREC_WIDTH, 0, 640);
    const HookOutcome h = call_hook(bench, "Image1::RenderInit", {THIS, 0});
    ASSERT_TRUE(h.returned);
    EXPECT_EQ(o.get(im::RAY_ANGLES), o.addr(im::VIEW_RAY_ANGLES, 0));
    EXPECT_EQ(m.native_angles_addr, 0u);
}

} // namespace
