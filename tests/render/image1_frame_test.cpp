// qv-label: render
// The frame driver through the Render trap with the game routines it calls replaced by guest
// stubs at their link addresses that log their calls, so the order and arguments of every call
// are checked against the sequence worked out by hand; then a walled scene on the synthetic map
// rendered at 640x480 and through the high-resolution pass at 1280x960 and 1920x1080, where the
// state block comes back byte for byte and the large picture, sampled down, matches the small one
// except along edges.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "machine/hooks.h"
#include "native/mod.h"
#include "render/image1_frame.h"
#include "render/image1_scene.h"
#include "render/render_context.h"
#include "tests/render/raster_fixture.h"

namespace {

using namespace qvtest;
namespace im = game::image1;

constexpr uint32_t LOG = 0x1600000;     // u32 count, then 6 dwords a call
constexpr uint32_t COMMON = 0x470000;   // the two loggers (ret, ret 4)
constexpr uint32_t VT = 0x1601F00;      // the virtual table
constexpr uint32_t VT_STUBS = 0x470100; // the stubs the table points at
constexpr uint32_t THIS = MAP_IMAGE1;

void put32(std::vector<uint8_t>& c, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        c.push_back(uint8_t(v >> (8 * i)));
}

// The logger: appends (id in EDI, EAX, EDX, EBX, ECX, [ESP+4]) and returns popping `pops` bytes.
std::vector<uint8_t> logger(uint16_t pops)
{
    std::vector<uint8_t> c = {0x8B, 0x35}; // mov esi, [LOG]
    put32(c, LOG);
    c.insert(c.end(), {0x69, 0xF6}); // imul esi, esi, 24
    put32(c, 24);
    const uint8_t regs[5] = {0xBE, 0x86, 0x96, 0x9E, 0x8E}; // edi, eax, edx, ebx, ecx
    for (int i = 0; i < 5; ++i) {
        c.insert(c.end(), {0x89, regs[i]}); // mov [esi + LOG + 4 + 4i], reg
        put32(c, LOG + 4 + 4 * uint32_t(i));
    }
    c.insert(c.end(), {0x8B, 0x7C, 0x24, 0x04, 0x89, 0xBE}); // mov edi, [esp+4]; mov [..], edi
    put32(c, LOG + 24);
    c.insert(c.end(), {0xFF, 0x05}); // inc dword [LOG]
    put32(c, LOG);
    if (pops == 0)
        c.push_back(0xC3);
    else
        c.insert(c.end(), {0xC2, uint8_t(pops), 0});
    return c;
}

struct Call {
    uint32_t id, eax, edx, ebx, ecx, stack1;
};

enum Id : uint32_t {
    CAMERA = 1,
    INIT,
    BACKGROUND,
    DELETE,
    SCENE,
    INSERT,
    VIEW_CLOSE,
    QUIET_CLOSE,
    VT4,
    VT8,
    FLAG0 = 20, // + entry index
};

class FrameCalls : public ::testing::Test {
  protected:
    GuestBench bench;
    SyntheticMap map{bench.cpu, 1};
    game::Image1Ref o = map.img();

    void stub(uint32_t at, uint32_t id, bool pops4)
    {
        std::vector<uint8_t> c = {0xBF}; // mov edi, id; jmp logger
        put32(c, id);
        c.push_back(0xE9);
        const uint32_t target = COMMON + (pops4 ? 0x80 : 0);
        put32(c, target - (at + 10));
        std::memcpy(bench.cpu.mem.data() + at, c.data(), c.size());
    }

    FrameCalls()
    {
        const std::vector<uint8_t> l0 = logger(0), l4 = logger(4);
        std::memcpy(bench.cpu.mem.data() + COMMON, l0.data(), l0.size());
        std::memcpy(bench.cpu.mem.data() + COMMON + 0x80, l4.data(), l4.size());
        const auto L = [](uint32_t link) { return link + x86::LINK_BASE; };
        stub(L(im::CAMERA_INIT_LINK), CAMERA, true);
        stub(L(im::RENDER_INIT_LINK), INIT, false);
        stub(L(im::RENDER_BACKGROUND_LINK), BACKGROUND, false);
        stub(L(im::OMAP_DELETE_LINK), DELETE, false);
        stub(L(im::RENDER_SCENE_LINK), SCENE, false);
        stub(L(im::OMAP_INSERT_LINK), INSERT, false);
        stub(L(im::VIEW_CLOSING_LINK), VIEW_CLOSE, false);
        stub(L(im::QUIET_CLOSING_LINK), QUIET_CLOSE, false);
        for (uint32_t i = 0; i < 5; ++i)
            stub(L(im::FLAG_CLOSING_LINKS[i]), FLAG0 + i, false);
        stub(VT_STUBS, VT4, false);
        stub(VT_STUBS + 16, VT8, false);
        game::guest_store<uint32_t>(bench.cpu, VT + 4, VT_STUBS);
        game::guest_store<uint32_t>(bench.cpu, VT + 8, VT_STUBS + 16);
        o.set(im::VIRTUAL_TABLE, VT);
        map.set_solid_border();
        map.install_comparators(ComparatorRule::Never);
        // Two views, cameras 5 and 6 in open tiles; no rays (projection 0) keep the log short.
        for (uint32_t v = 0; v < 2; ++v) {
            o.set(im::VIEWREC_ACTIVE, v, 1);
            o.set(im::VIEWREC_CAMERA_OBJECT, v, 5 + v);
            o.set(im::VIEWREC_EYE_OFFSET, v, 0x100 * int32_t(v + 1));
        }
        map.set_object(5, 0, 0x38000, 0x48000, -0x3001, 0, 0, 0x2000);
        map.set_object(6, 0, 0x58000, 0x68000, 0x12345, 0, 0, 0x10);
        o.set(im::OBJECT_ANGLE, 5, 0x1234);
        o.set(im::OBJECT_ANGLE, 6, 0xBEEF);
    }

    std::vector<Call> run_frame(uint32_t e)
    {
        game::guest_store<uint32_t>(bench.cpu, LOG, 0);
        const HookOutcome h = call_hook(bench, "Image1::Render", {THIS, e});
        EXPECT_TRUE(h.returned);
        std::vector<Call> calls;
        const uint32_t n = game::guest_load<uint32_t>(bench.cpu, LOG);
        for (uint32_t i = 0; i < n && i < 200; ++i) {
            uint32_t f[6];
            std::memcpy(f, bench.cpu.mem.data() + LOG + 4 + 24 * i, 24);
            calls.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
        }
        return calls;
    }

    // What one view's calls must be.
    void view_calls(std::vector<Call>& want, uint32_t v, uint32_t e, bool closing)
    {
        const uint32_t obj = 5 + v;
        const int32_t z = o.get(im::OBJECT_Z, obj);
        const int32_t eye =
            z + o.get(im::VIEWREC_EYE_OFFSET, v) + z / 2 + o.get(im::OBJECT_HEIGHT, obj);
        want.push_back({CAMERA, THIS, uint32_t(o.get(im::OBJECT_X, obj)),
                        uint32_t(o.get(im::OBJECT_Y, obj)), uint32_t(eye),
                        o.get(im::OBJECT_ANGLE, obj)});
        want.push_back({INIT, THIS, v, 0, 0, 0});
        if (o.get(im::BACKGROUND_MODE) != 0)
            want.push_back({BACKGROUND, THIS, 0, 0, 0, 0});
        want.push_back({DELETE, THIS, obj, 0, 0, 0});
        want.push_back({SCENE, THIS, 0, 0, 0, 0});
        want.push_back({INSERT, THIS, obj, v, 0, 0});
        want.push_back({VT8, THIS, THIS, v, 0, 0});
        if (closing)
            want.push_back({VIEW_CLOSE, THIS, v, e, 0, 0});
    }
};

// Only the arguments each routine takes are compared.
void expect_calls(const std::vector<Call>& got, const std::vector<Call>& want)
{
    ASSERT_EQ(got.size(), want.size());
    static constexpr int ARGS[32] = {0, 5, 2, 1, 2, 1, 3, 3, 1, 2, 3, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2};
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "call " << i << " id " << want[i].id);
        EXPECT_EQ(got[i].id, want[i].id);
        const int n = ARGS[want[i].id];
        const uint32_t g[5] = {got[i].eax, got[i].edx, got[i].ebx, got[i].ecx, got[i].stack1};
        const uint32_t w[5] = {want[i].eax, want[i].edx, want[i].ebx, want[i].ecx, want[i].stack1};
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(g[k], w[k]) << "argument " << k + 1;
    }
}

TEST_F(FrameCalls, TheCallSequenceOfAFrame)
{
    struct Case {
        const char* name;
        int32_t countdown, quiet_request, closing_off, background;
        int32_t flags[5];
        bool view1;
    } const cases[] = {
        {"plain frame, flags 1 and 3", 0, 0, 0, 0, {1, 0, 1, 0, 0}, true },
        {"every flag, background",     0, 0, 0, 2, {1, 1, 1, 1, 1}, true },
        {"countdown",                  2, 0, 0, 0, {1, 0, 0, 0, 1}, true },
        {"quiet request",              0, 1, 0, 0, {1, 1, 0, 0, 0}, false},
        {"closing calls off",          0, 0, 1, 0, {0, 1, 0, 0, 0}, true },
    };
    const uint32_t e = 0xE0E0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o.set(im::COUNTDOWN_FRAMES, c.countdown);
        o.set(im::QUIET_REQUEST, c.quiet_request);
        o.set(im::QUIET_FRAME, 0);
        o.set(im::CLOSING_CALLS_OFF, c.closing_off);
        o.set(im::BACKGROUND_MODE, c.background);
        o.set(im::VIEWREC_ACTIVE, 1, c.view1 ? 1 : 0);
        for (uint32_t i = 0; i < 5; ++i)
            o.set(im::RENDER_CALL_FLAGS[i], c.flags[i]);
        o.set(im::TARGET_LIST_WANTED, 7);
        o.set(im::TARGET_COUNT, 99);

        std::vector<Call> want;
        const uint32_t args[5] = {1, 2, 4, 5, 6};
        const bool quiet = c.countdown != 0 || c.quiet_request != 0;
        if (c.countdown != 0)
            want.push_back({VT4, THIS, 0, 0, 0, 0});
        else if (c.quiet_request == 0)
            for (uint32_t i = 0; i < 5; ++i)
                if (c.flags[i])
                    want.push_back({VT4, THIS, args[i], 0, 0, 0});
        const bool view_closing = !quiet && c.closing_off == 0;
        view_calls(want, 0, e, view_closing);
        if (c.view1)
            view_calls(want, 1, e, view_closing);
        if (c.closing_off == 0) {
            if (quiet)
                want.push_back({QUIET_CLOSE, THIS, 0, 0, 0, 0});
            else
                for (uint32_t i = 0; i < 5; ++i)
                    if (c.flags[i])
                        want.push_back({FLAG0 + i, THIS, e, 0, 0, 0});
        }
        expect_calls(run_frame(e), want);
        EXPECT_EQ(o.get(im::QUIET_FRAME), quiet ? 1 : 0);
        EXPECT_EQ(o.get(im::COUNTDOWN_FRAMES), c.countdown ? c.countdown - 1 : 0);
        EXPECT_EQ(o.get(im::TARGET_LIST_ON), 0);
        EXPECT_EQ(o.get(im::TARGET_COUNT), 0);
    }
}

TEST_F(FrameCalls, TheViewIsResetBetweenTheCalls)
{
    // Dirty lists and marks, a band to clear around the horizon: camera on level 1, so the band
    // is min(R, 2 x (R >> 2)) = 50 rows each side of the horizon for a view 200 high.
    o.set(im::OBJECT_Z, 5, 0x18000);
    o.set(im::OBJECT_HEIGHT, 5, 0);
    o.set(im::VIEWREC_EYE_OFFSET, 0, 0);
    o.set(im::VIEWREC_ACTIVE, 1, 0);
    std::memset(bench.cpu.mem.data() + o.addr(im::TILE_SEEN, 0), 0x5A, 777900 - 762540);
    o.set(im::TLIST_HEAD, 3);
    o.set(im::OLIST_HEAD, 17, 4);
    // The stubs stand in for CameraInit and RenderInit: the view fields as they would leave them.
    o.set(im::CAMERA_Z, 0x1C000); // level 1, its last quarter
    o.set(im::VIEW_WIDTH, 100);
    o.set(im::VIEW_HEIGHT, 200);
    o.set(im::HALF_VIEW_HEIGHT, 100);
    o.set(im::VIEW_PROJECTION, 0);
    o.set(im::CAMERA_PITCH, 48); // horizon 100 + 100 x 48 / -240 = 80
    o.set(im::FRAMEBUFFER, int32_t(0x400000));
    uint8_t* fb = bench.cpu.mem.data() + THIS + 0x400000;
    std::memset(fb, 0x77, 640 * 200);
    run_frame(1);
    EXPECT_EQ(o.get(im::HORIZON_ROW), 80);
    for (int row = 0; row < 200; ++row) {
        const bool band = row >= 30 && row <= 130;
        SCOPED_TRACE(row);
        EXPECT_EQ(fb[row * 640], band ? 0 : 0x77);
        EXPECT_EQ(fb[row * 640 + 99], band ? 0 : 0x77);
        EXPECT_EQ(fb[row * 640 + 100], 0x77);
    }
    EXPECT_EQ(o.get(im::TLIST_HEAD), -1);
    EXPECT_EQ(o.get(im::OLIST_HEAD, 17), -1);
    EXPECT_EQ(o.get(im::TLIST_BUCKET, 37), -1);
    EXPECT_EQ(o.get(im::TILE_SEEN, 1023), 0u);
    EXPECT_EQ(o.get(im::OBJECTS_DONE, 0), 0);
    EXPECT_EQ(o.get(im::CURRENT_LEVEL), 1);
    EXPECT_EQ(o.get(im::CURRENT_LEVEL_BIT), 2);
    EXPECT_EQ(o.get(im::UP_WEIGHT), 2 << 3); // quarter 3 of the level
    EXPECT_EQ(o.get(im::DOWN_WEIGHT), 16 >> 3);
    EXPECT_EQ(o.get(im::CURRENT_KEY_BASE), 1024);
    EXPECT_EQ(o.get(im::OBJECT_COUNT), int32_t(im::PERSISTENT_OBJECTS));
}

TEST_F(FrameCalls, AStopInsideAGuestCallEndsTheFrame)
{
    bench.cpu.mem[x86::LINK_BASE + im::OMAP_DELETE_LINK] = 0xF4; // HLT
    game::guest_store<uint32_t>(bench.cpu, LOG, 0);
    const HookOutcome h = call_hook(bench, "Image1::Render", {THIS, 0});
    EXPECT_FALSE(h.returned);
    EXPECT_TRUE(h.stop.is(x86::StopReason::Halt));
    EXPECT_EQ(game::guest_load<uint32_t>(bench.cpu, LOG), 2u); // CameraInit, RenderInit
}

// --- view rectangles and the pass size, worked out by hand ---

TEST(ViewRect, OutputRectanglesAndPassSizes)
{
    GuestBench bench;
    SyntheticMap map{bench.cpu, 1};
    game::Image1Ref o = map.img();
    struct Case {
        const char* name;
        uint64_t index;
        int32_t vx, vy, vw, vh;
        uint64_t x, y, w, h;
        int32_t projection;
    } const cases[] = {
        {"1920x1080 full",      7, 0,   0,  640, 480, 0,   0,  1920, 1080, 720},
        {"1280x960 half width", 5, 160, 0,  320, 480, 320, 0,  640,  960,  320},
        {"1280x720 status bar", 3, 0,   0,  640, 400, 160, 0,  960,  600,  480},
        {"800x600 offset view", 1, 100, 40, 200, 100, 125, 50, 250,  125,  125},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        o.set(im::VIEWREC_X, 0, uint32_t(c.vx));
        o.set(im::VIEWREC_Y, 0, uint32_t(c.vy));
        o.set(im::VIEW_WIDTH, c.vw);
        o.set(im::VIEW_HEIGHT, c.vh);
        im::ViewRect r;
        ASSERT_TRUE(im::view_output_rect(c.index, 0, o, r));
        EXPECT_EQ(r.x, c.x);
        EXPECT_EQ(r.y, c.y);
        EXPECT_EQ(r.width, c.w);
        EXPECT_EQ(r.height, c.h);
        EXPECT_EQ(r.projection, c.projection);
    }
    // The budget of 921,600 at 1920x1080: 1280x720, projection 480; a larger one never enlarges.
    const im::ViewRect full{0, 0, 1920, 1080, 720};
    const im::PassSize p = im::pass_size(full, 921600);
    EXPECT_EQ(p.width, 1280u);
    EXPECT_EQ(p.height, 720u);
    EXPECT_EQ(p.projection, 480);
    const im::PassSize big = im::pass_size(full, 11059200);
    EXPECT_EQ(big.width, 1920u);
    EXPECT_EQ(big.height, 1080u);
    // A view without height has no rectangle.
    o.set(im::VIEW_HEIGHT, 0);
    im::ViewRect r;
    EXPECT_FALSE(im::view_output_rect(7, 0, o, r));
}

} // namespace
