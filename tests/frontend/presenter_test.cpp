// qv-label: frontend
// The presenter as the X server sees it (under Xvfb): the frame painted 1:1, then scaled with
// black bars after the window was resized, the program's icon, a close by the window manager;
// the painting rule against hand-worked placements; and the 60 Hz pacing counted over a span.
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/frame_pacing.h"
#include "frontend/presenter.h"
#include "frontend/program_icon.h"
#include "tests/support/x11_probe.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A picture whose every pixel differs, so a shifted or mirrored copy cannot pass.
std::vector<uint32_t> pattern(uint64_t w, uint64_t h)
{
    std::vector<uint32_t> p(w * h);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x)
            p[y * w + x] = uint32_t((x * 7 + 1) & 0xFF) << 16 | uint32_t((y * 5 + 3) & 0xFF) << 8 |
                           uint32_t((x + y) & 0xFF);
    return p;
}

TEST(PaintFitted, PlacementsWorkedOutByHand)
{
    // A 4x2 source; each case gives the target size and, per target row, the expected source
    // index per column ('.' a black bar pixel, a digit the source pixel index 0..7).
    struct Case {
        const char* name;
        uint64_t tw, th;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"same size", 4, 2, {"0123", "4567"}},
        {"twice", 8, 4, {"00112233", "00112233", "44556677", "44556677"}},
        {"bars left and right", 10, 4,
         {".00112233.", ".00112233.", ".44556677.", ".44556677."}},
        {"bars above and below", 4, 4, {"....", "0123", "4567", "...."}},
        {"wider bars", 6, 2, {".0123.", ".4567."}},
    };
    const std::vector<uint32_t> src = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A pitch wider than the row: the padding must stay untouched.
        const uint64_t pitch = c.tw + 3;
        std::vector<uint32_t> target(pitch * c.th, 0xDEADBEEF);
        std::vector<uint32_t> columns;
        game::paint_fitted(src, 4, 2, {target.data(), c.tw, c.th, pitch}, columns);
        for (uint64_t y = 0; y < c.th; ++y) {
            for (uint64_t x = 0; x < c.tw; ++x) {
                const char e = c.rows[y][x];
                const uint32_t want = e == '.' ? 0u : src[size_t(e - '0')];
                EXPECT_EQ(target[y * pitch + x], want) << "x " << x << " y " << y;
            }
            for (uint64_t x = c.tw; x < pitch; ++x)
                EXPECT_EQ(target[y * pitch + x], 0xDEADBEEFu);
        }
    }
}

class WindowTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!probe.connected())
            GTEST_SKIP() << "no X display";
    }
    qvtest::X11Probe probe;
};

// 640x480 is RESOLUTIONS[0].
game::Presenter make_presenter()
{
    auto p = game::create_presenter(game::DisplaySettings{0, false, false, false}, std::nullopt);
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
    return std::move(p.value());
}

TEST_F(WindowTest, FrameReachesTheWindowScaledWithBars)
{
    game::Presenter p = make_presenter();
    const auto id = probe.find_window(game::WINDOW_TITLE, 5s);
    ASSERT_TRUE(id);
    const std::vector<uint32_t> frame = pattern(640, 480);

    // The picture appears once the X server has it; poll rather than guess the delay.
    const auto shows = [&](uint64_t w, uint64_t h, const std::vector<uint32_t>& want) {
        return qvtest::wait_for(
            [&] {
                EXPECT_TRUE(game::present_frame(p, frame, 640, 480, false).ok());
                const auto img = probe.grab(*id);
                return img && img->width == w && img->height == h && img->pixels == want;
            },
            3s);
    };
    EXPECT_TRUE(shows(640, 480, frame));

    // 800x480: the same picture between 80-pixel bars.
    probe.resize(*id, 800, 480);
    std::vector<uint32_t> barred(800 * 480, 0);
    for (uint64_t y = 0; y < 480; ++y)
        for (uint64_t x = 0; x < 640; ++x)
            barred[y * 800 + 80 + x] = frame[y * 640 + x];
    EXPECT_TRUE(shows(800, 480, barred));

    // 1280x1000: every pixel doubled, 20-pixel bars above and below.
    probe.resize(*id, 1280, 1000);
    std::vector<uint32_t> doubled(1280 * 1000, 0);
    for (uint64_t y = 0; y < 960; ++y)
        for (uint64_t x = 0; x < 1280; ++x)
            doubled[(y + 20) * 1280 + x] = frame[(y / 2) * 640 + x / 2];
    EXPECT_TRUE(shows(1280, 1000, doubled));
}

TEST_F(WindowTest, IconIsTheProgramsOwn)
{
    game::Presenter p = make_presenter();
    const auto id = probe.find_window(game::WINDOW_TITLE, 5s);
    ASSERT_TRUE(id);
    const auto icon = probe.icon(*id);
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->width, game::PROGRAM_ICON_SIZE);
    ASSERT_EQ(icon->height, game::PROGRAM_ICON_SIZE);
    const auto& own = game::program_icon();
    EXPECT_EQ(icon->pixels, std::vector<uint32_t>(own.begin(), own.end()));
}

TEST_F(WindowTest, ClosedWindowPresentsNothingAndNeverWaits)
{
    game::Presenter p = make_presenter();
    const auto id = probe.find_window(game::WINDOW_TITLE, 5s);
    ASSERT_TRUE(id);
    const std::vector<uint32_t> frame(640 * 480, 0x123456);
    EXPECT_FALSE(game::wait_for_vsync(p, true)); // no compositor wait on the software path
    probe.request_close(*id);
    EXPECT_TRUE(qvtest::wait_for(
        [&] {
            EXPECT_TRUE(game::present_frame(p, frame, 640, 480, false).ok());
            return !p.window->is_open();
        },
        3s));
    EXPECT_TRUE(game::present_frame(p, frame, 640, 480, false).ok());
    EXPECT_FALSE(game::wait_for_vsync(p, true));
}

TEST_F(WindowTest, BadBuffersAreTheUpdateError)
{
    game::Presenter p = make_presenter();
    const std::vector<uint32_t> small(10, 0);
    EXPECT_FALSE(game::present_frame(p, {}, 640, 480, false).ok());
    EXPECT_FALSE(game::present_frame(p, small, 640, 480, false).ok());
    EXPECT_FALSE(game::present_frame(p, small, UINT64_MAX / 2, 3, false).ok());
    EXPECT_TRUE(game::present_frame(p, small, 5, 2, false).ok());
}

// Presenting every frame and pacing by sleep holds 60 frames a second, counted over two seconds.
TEST_F(WindowTest, PacingHoldsSixtyFramesASecond)
{
    game::Presenter p = make_presenter();
    const std::vector<uint32_t> frame = pattern(640, 480);
    game::FramePacing pacing = game::start_pacing();
    const auto start = Clock::now();
    uint64_t frames = 0;
    while (Clock::now() - start < 2s) {
        ASSERT_TRUE(game::present_frame(p, frame, 640, 480, false).ok());
        game::pace_frame(pacing, false, game::wait_for_vsync(p, false));
        ++frames;
    }
    EXPECT_GE(frames, 110u);
    EXPECT_LE(frames, 122u);
}

TEST(FramePacing, DeadlineCatchesUpOnlyWithinTheMargin)
{
    const Clock::time_point d{std::chrono::seconds(100)};
    struct Case {
        const char* name;
        Clock::duration late;
        Clock::time_point want;
    };
    const Case cases[] = {
        {"on time", 0ns, d + game::FRAME_PERIOD_NS},
        {"half a millisecond late", 500us, d + game::FRAME_PERIOD_NS},
        {"exactly the margin late", 1ms, d + game::FRAME_PERIOD_NS},
        {"two milliseconds late", 2ms, d + 2ms + game::FRAME_PERIOD_NS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(game::next_deadline(d, d + c.late), c.want);
    }
}

TEST(FramePacing, VsyncNoteOncePerRunOfMissedWaits)
{
    game::FramePacing pacing = game::start_pacing();
    testing::internal::CaptureStderr();
    game::pace_frame(pacing, true, false);
    game::pace_frame(pacing, true, false);
    game::pace_frame(pacing, false, false);
    game::pace_frame(pacing, true, false);
    game::pace_frame(pacing, true, true); // a wait that happened: no note, no sleep
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string note = "V-Sync unavailable; falling back to 60 FPS\n";
    EXPECT_EQ(err, note + note);
    EXPECT_FALSE(pacing.vsync_missed);
}

} // namespace
