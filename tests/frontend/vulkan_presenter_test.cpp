// qv-label: frontend
// The Vulkan presenter on Mesa's software device under Xvfb: frames read back from the X server
// as the software path would paint them (within the blit's sampling), a resize, a minimised
// window, V-Sync toggles; the fall-backs to software with their texts when the loader or every
// driver is missing; and the pure decisions (device, present mode, image count, extent, blit
// rectangle) on hand-made devices and surfaces.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/presenter.h"
#include "frontend/window_title.h"
#include "platform/vulkan_choice.h"
#include "platform/vulkan_loader.h"
#include "tests/support/fixture_window.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_probe.h"

namespace {

using namespace std::chrono_literals;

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

using qvtest::ScopedEnv;

// --- the decisions ---

TEST(VulkanChoice, DeviceIsTheFirstUsableWithDiscreteFirst)
{
    using platform::VulkanDeviceInfo;
    const std::vector<std::string> ok_ext = {"VK_KHR_swapchain"};
    const platform::VulkanQueueFamilyInfo good{1, true, true};
    const platform::VulkanQueueFamilyInfo no_present{1, true, false};
    const platform::VulkanQueueFamilyInfo no_graphics{4, false, true};
    const platform::VulkanQueueFamilyInfo no_queues{0, true, true};
    const uint32_t v10 = (1u << 22), v11 = platform::VULKAN_API_1_1, v13 = (1u << 22) | (3u << 12);
    struct Case {
        const char* name;
        std::vector<VulkanDeviceInfo> devices;
        bool found;
        size_t device;
        uint32_t family;
    };
    const Case cases[] = {
        {"none", {}, false, 0, 0},
        {"one usable", {{"a", v11, false, ok_ext, {good}}}, true, 0, 0},
        {"without the swapchain extension",
         {{"a", v13, false, {"VK_KHR_present_id"}, {good}}}, false, 0, 0},
        {"Vulkan 1.0 only", {{"a", v10, false, ok_ext, {good}}}, false, 0, 0},
        {"first family that has it all",
         {{"a", v11, false, ok_ext, {no_present, no_graphics, no_queues, good, good}}}, true, 0,
         3},
        {"discrete before integrated",
         {{"igpu", v11, false, ok_ext, {good}}, {"dgpu", v11, true, ok_ext, {good}}}, true, 1, 0},
        {"an unusable discrete GPU is passed over",
         {{"igpu", v11, false, ok_ext, {good}}, {"dgpu", v11, true, {}, {good}}}, true, 0, 0},
        {"enumeration order among equals",
         {{"cpu", v11, false, {}, {good}}, {"x", v11, false, ok_ext, {good}},
          {"y", v11, false, ok_ext, {good}}},
         true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = platform::choose_vulkan_device(c.devices);
        ASSERT_EQ(got.has_value(), c.found);
        if (got) {
            EXPECT_EQ(got->device, c.device);
            EXPECT_EQ(got->family, c.family);
        }
    }
}

TEST(VulkanChoice, PresentModeImageCountAndExtent)
{
    using platform::VulkanPresentMode;
    EXPECT_EQ(platform::choose_present_mode(true, true, true), VulkanPresentMode::Fifo);
    EXPECT_EQ(platform::choose_present_mode(false, true, true), VulkanPresentMode::Immediate);
    EXPECT_EQ(platform::choose_present_mode(false, false, true), VulkanPresentMode::Mailbox);
    EXPECT_EQ(platform::choose_present_mode(false, false, false), VulkanPresentMode::Fifo);

    EXPECT_EQ(platform::choose_image_count(1, 0), 2u);
    EXPECT_EQ(platform::choose_image_count(3, 0), 3u);
    EXPECT_EQ(platform::choose_image_count(1, 1), 1u);
    EXPECT_EQ(platform::choose_image_count(2, 8), 2u);

    const platform::VulkanExtentLimits fixed{800, 600, 1, 1, 4096, 4096};
    EXPECT_EQ(platform::choose_extent(fixed, 1024, 768).width, 800u);
    EXPECT_EQ(platform::choose_extent(fixed, 1024, 768).height, 600u);
    const platform::VulkanExtentLimits open{0xFFFFFFFFu, 0xFFFFFFFFu, 16, 16, 2000, 1000};
    EXPECT_EQ(platform::choose_extent(open, 1024, 768).width, 1024u);
    EXPECT_EQ(platform::choose_extent(open, 1024, 768).height, 768u);
    EXPECT_EQ(platform::choose_extent(open, 4, 5000).width, 16u);
    EXPECT_EQ(platform::choose_extent(open, 4, 5000).height, 1000u);
}

TEST(VulkanChoice, BlitRectanglesWorkedOutByHand)
{
    struct Case {
        const char* name;
        uint32_t w, h, sw, sh;
        platform::BlitRect want;
    };
    const Case cases[] = {
        {"wide window, bars left and right", 1280, 960, 2560, 1080, {560, 0, 1440, 1080}},
        {"exact fit", 640, 480, 640, 480, {0, 0, 640, 480}},
        {"twice", 640, 480, 1280, 960, {0, 0, 1280, 960}},
        {"tall window, bars above and below", 640, 480, 1280, 1000, {0, 20, 1280, 960}},
        {"rounded down, odd bar split", 640, 480, 801, 480, {80, 0, 640, 480}},
        {"a sliver rounds to nothing", 1, 4000, 100, 2, {50, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::BlitRect r = platform::fit_blit_rect(c.w, c.h, c.sw, c.sh);
        EXPECT_EQ(r.x, c.want.x);
        EXPECT_EQ(r.y, c.want.y);
        EXPECT_EQ(r.width, c.want.width);
        EXPECT_EQ(r.height, c.want.height);
    }
}

TEST(VulkanLoader, MissingLibraryIsTheLinkersText)
{
    std::string error;
    EXPECT_EQ(platform::VulkanLoader::open("libvulkan-not-here.so.1", error), nullptr);
    EXPECT_NE(error.find("libvulkan-not-here.so.1"), std::string::npos) << error;
}

// --- on the device, under Xvfb ---

class VulkanWindowTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!probe.connected())
            GTEST_SKIP() << "no X display";
    }

    // 640x480 is RESOLUTIONS[0]. Stderr holds the presenter's lines.
    game::Presenter make(bool vulkan, bool vsync, std::string& err)
    {
        testing::internal::CaptureStderr();
        auto p = game::create_presenter(game::DisplaySettings{0, false, vsync, vulkan},
                                        std::nullopt);
        err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error());
        return std::move(p.value());
    }

    // The Vulkan presenter, or a skip when this machine has no usable Vulkan device.
    game::Presenter make_vulkan(bool vsync)
    {
        std::string err;
        game::Presenter p = make(true, vsync, err);
        if (!p.vulkan)
            ADD_FAILURE() << "no Vulkan presenter on this machine: " << err;
        EXPECT_NE(err.find("presentation backend: Vulkan\n"), std::string::npos) << err;
        EXPECT_NE(err.find("Vulkan device: "), std::string::npos) << err;
        return p;
    }

    // Presents `frame` until the window shows exactly `want` (polling: the X server takes a
    // moment to show it).
    bool shows_exactly(game::Presenter& p, unsigned long id, const std::vector<uint32_t>& frame,
                       uint64_t w, uint64_t h, const std::vector<uint32_t>& want)
    {
        return qvtest::wait_for(
            [&] {
                EXPECT_TRUE(game::present_frame(p, frame, w, h, false).ok());
                const auto img = probe.grab(id);
                return img && img->pixels == want;
            },
            5s);
    }

    qvtest::X11Probe probe;
};

// The picture the software path paints into a w x h window, as a function of the blit's own
// sampling: Vulkan's nearest filter samples pixel centres, the software path the left edge of each
// destination pixel, so either neighbouring source pixel is accepted where the two differ.
::testing::AssertionResult matches_fitted(const std::vector<uint32_t>& frame, uint64_t fw,
                                          uint64_t fh, const qvtest::WindowImage& img)
{
    const platform::BlitRect r = platform::fit_blit_rect(uint32_t(fw), uint32_t(fh),
                                                         uint32_t(img.width), uint32_t(img.height));
    uint64_t bad = 0;
    std::string first;
    for (uint64_t y = 0; y < img.height; ++y)
        for (uint64_t x = 0; x < img.width; ++x) {
            const uint32_t got = img.pixels[y * img.width + x];
            bool ok = false;
            if (x < r.x || x >= r.x + r.width || y < r.y || y >= r.y + r.height) {
                ok = got == 0;
            } else {
                const uint64_t dx = x - r.x, dy = y - r.y;
                const uint64_t sx[2] = {dx * fw / r.width, (2 * dx + 1) * fw / (2 * r.width)};
                const uint64_t sy[2] = {dy * fh / r.height, (2 * dy + 1) * fh / (2 * r.height)};
                for (uint64_t a : sy)
                    for (uint64_t b : sx)
                        ok = ok || got == frame[a * fw + b];
            }
            if (!ok && bad++ == 0)
                first = "x " + std::to_string(x) + " y " + std::to_string(y);
        }
    if (bad == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " pixels differ, first at " << first;
}

TEST_F(VulkanWindowTest, FramesReachTheWindowScaledWithBarsAndFollowAResize)
{
    game::Presenter p = make_vulkan(false);
    ASSERT_TRUE(p.vulkan);
    const auto id = probe.find_window(game::WINDOW_TITLE, 5s);
    ASSERT_TRUE(id);
    const std::vector<uint32_t> frame = pattern(640, 480);

    const auto shows = [&](uint64_t w, uint64_t h, auto&& check) {
        return qvtest::wait_for(
            [&] {
                testing::internal::CaptureStderr();
                EXPECT_TRUE(game::present_frame(p, frame, 640, 480, false).ok());
                testing::internal::GetCapturedStderr();
                EXPECT_TRUE(p.vulkan) << "fell back to software";
                const auto img = probe.grab(*id);
                return img && img->width == w && img->height == h && check(*img);
            },
            5s);
    };
    // 1:1, exactly the frame.
    EXPECT_TRUE(shows(640, 480, [&](const auto& img) { return img.pixels == frame; }));

    // 1280x1000: every pixel doubled between 20-pixel bars, exactly as the software path.
    probe.resize(*id, 1280, 1000);
    std::vector<uint32_t> doubled(1280 * 1000, 0);
    for (uint64_t y = 0; y < 960; ++y)
        for (uint64_t x = 0; x < 1280; ++x)
            doubled[(y + 20) * 1280 + x] = frame[(y / 2) * 640 + x / 2];
    EXPECT_TRUE(shows(1280, 1000, [&](const auto& img) { return img.pixels == doubled; }));

    // 1000x700, no whole factor: the fitted picture within the sampler's rounding.
    probe.resize(*id, 1000, 700);
    EXPECT_TRUE(shows(1000, 700, [&](const auto& img) {
        return bool(matches_fitted(frame, 640, 480, img));
    }));
    const auto img = probe.grab(*id);
    ASSERT_TRUE(img);
    EXPECT_TRUE(matches_fitted(frame, 640, 480, *img));
    EXPECT_TRUE(p.last_timing.gpu_time_valid);
    EXPECT_GE(p.last_timing.gpu_time_ms, 0.0);
}

TEST_F(VulkanWindowTest, FrameSizesChangeAndBadFramesAreErrors)
{
    game::Presenter p = make_vulkan(false);
    ASSERT_TRUE(p.vulkan);
    const auto id = probe.find_window(game::WINDOW_TITLE, 5s);
    ASSERT_TRUE(id);
    // A 320x240 frame into the 640x480 window: doubled, then a larger one shrunk.
    const std::vector<uint32_t> small = pattern(320, 240);
    std::vector<uint32_t> doubled(640 * 480);
    for (uint64_t y = 0; y < 480; ++y)
        for (uint64_t x = 0; x < 640; ++x)
            doubled[y * 640 + x] = small[(y / 2) * 320 + x / 2];
    EXPECT_TRUE(shows_exactly(p, *id, small, 320, 240, doubled));
    const std::vector<uint32_t> big = pattern(1280, 720);
    EXPECT_TRUE(qvtest::wait_for(
        [&] {
            EXPECT_TRUE(game::present_frame(p, big, 1280, 720, false).ok());
            const auto img = probe.grab(*id);
            return img && img->width == 640 && matches_fitted(big, 1280, 720, *img);
        },
        5s));

    // The presenter's own checks, before any Vulkan call.
    struct Case {
        const char* name;
        uint64_t w, h, count;
        const char* error;
    };
    const Case cases[] = {
        {"overflow", UINT64_MAX / 2, 3, 6, "Vulkan framebuffer size overflow"},
        {"zero width", 0, 480, 0, "invalid Vulkan framebuffer dimensions/length"},
        {"short buffer", 640, 480, 640 * 479, "invalid Vulkan framebuffer dimensions/length"},
        {"long buffer", 640, 480, 640 * 481, "invalid Vulkan framebuffer dimensions/length"},
        {"too wide", uint64_t{1} << 31, 1, 4, "invalid Vulkan framebuffer dimensions/length"},
    };
    const std::vector<uint32_t> buffer(640 * 481, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = p.vulkan->present(std::span(buffer.data(), c.count), c.w, c.h,
                                         platform::ClientSize{640, 480}, false);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), c.error);
    }
    // A minimised window: nothing presented, success, zero timing.
    const auto none = p.vulkan->present(big, 1280, 720, platform::ClientSize{0, 0}, false);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none.value().gpu_time_valid);
    EXPECT_EQ(none.value().blocked_time.count(), 0);
}

TEST_F(VulkanWindowTest, VsyncToggleRemakesTheSwapchain)
{
    game::Presenter p = make_vulkan(true);
    ASSERT_TRUE(p.vulkan);
    const std::vector<uint32_t> frame = pattern(640, 480);
    const auto swapchain_lines = [&](bool vsync) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(game::present_frame(p, frame, 640, 480, vsync).ok());
        EXPECT_TRUE(game::present_frame(p, frame, 640, 480, vsync).ok());
        // Without present waits the loop paces itself: never a claimed wait.
        EXPECT_FALSE(game::wait_for_vsync(p, false));
        return testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(swapchain_lines(true), ""); // the first frame made the FIFO swapchain already
    const std::string off = swapchain_lines(false);
    EXPECT_NE(off.find("Vulkan swapchain: 640x480, "), std::string::npos) << off;
    EXPECT_EQ(off.find("FIFO"), std::string::npos) << "lavapipe offers IMMEDIATE: " << off;
    const std::string on = swapchain_lines(true);
    EXPECT_NE(on.find("Vulkan swapchain: 640x480, FIFO, "), std::string::npos) << on;
    EXPECT_TRUE(p.vulkan);
}

TEST_F(VulkanWindowTest, ClosedWindowPresentsNothing)
{
    game::Presenter p = make_vulkan(false);
    ASSERT_TRUE(p.vulkan);
    const auto id = probe.find_window(game::WINDOW_TITLE, 5s);
    ASSERT_TRUE(id);
    const std::vector<uint32_t> frame(640 * 480, 0x123456);
    probe.request_close(*id);
    EXPECT_TRUE(qvtest::wait_for(
        [&] {
            EXPECT_TRUE(game::present_frame(p, frame, 640, 480, false).ok());
            return !p.window->is_open();
        },
        3s));
    EXPECT_TRUE(game::present_frame(p, frame, 640, 480, false).ok());
    EXPECT_FALSE(game::wait_for_vsync(p, true));
    EXPECT_TRUE(p.vulkan);
}

// The loop re-creates the presenter after a display setting changed: the new one replaces the old
// (whose surface goes before its window) and presents on its own window.
TEST_F(VulkanWindowTest, ReplacedPresenterStartsAgainOnVulkan)
{
    game::Presenter p = make_vulkan(false);
    ASSERT_TRUE(p.vulkan);
    const std::vector<uint32_t> frame = pattern(640, 480);
    EXPECT_TRUE(game::present_frame(p, frame, 640, 480, false).ok());
    p = make_vulkan(false);
    ASSERT_TRUE(p.vulkan);
    const auto id = probe.find_window(game::WINDOW_TITLE, 5s);
    ASSERT_TRUE(id);
    EXPECT_TRUE(shows_exactly(p, *id, frame, 640, 480, frame));
    EXPECT_TRUE(p.vulkan);
    p = game::Presenter{};
    EXPECT_FALSE(p.window);
}

// A present the device cannot take (a frame wider than its largest image) drops Vulkan for good;
// that frame and the next go through the software path on the same window.
TEST_F(VulkanWindowTest, PresentationErrorContinuesInSoftware)
{
    game::Presenter p = make_vulkan(false);
    ASSERT_TRUE(p.vulkan);
    const auto id = probe.find_window(game::WINDOW_TITLE, 5s);
    ASSERT_TRUE(id);
    const std::vector<uint32_t> wide(100000 * 2, 0xFFFFFF);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(game::present_frame(p, wide, 100000, 2, false).ok());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Vulkan presentation failed; using software: framebuffer exceeds Vulkan image "
                   "limits\n");
    EXPECT_FALSE(p.vulkan);
    EXPECT_TRUE(p.vulkan_failed);
    EXPECT_EQ(p.last_timing.blocked_time.count(), 0);
    const std::vector<uint32_t> frame = pattern(640, 480);
    EXPECT_TRUE(shows_exactly(p, *id, frame, 640, 480, frame));
}

// No driver at all: the loader opens but offers no device (or not even the surface extensions);
// the program runs on in software and the window still shows the frame.
TEST_F(VulkanWindowTest, HiddenDriversFallBackToSoftware)
{
    ScopedEnv icd("VK_ICD_FILENAMES", "/nonexistent/no_icd.json");
    ScopedEnv icd_new("VK_DRIVER_FILES", "/nonexistent/no_icd.json");
    std::string err;
    game::Presenter p = make(true, false, err);
    EXPECT_FALSE(p.vulkan);
    EXPECT_TRUE(p.vulkan_failed);
    EXPECT_NE(err.find("Vulkan unavailable; using software: "), std::string::npos) << err;
    EXPECT_NE(err.find("presentation backend: Software\n"), std::string::npos) << err;
    const auto id = probe.find_window(game::WINDOW_TITLE, 5s);
    ASSERT_TRUE(id);
    const std::vector<uint32_t> frame = pattern(640, 480);
    EXPECT_TRUE(shows_exactly(p, *id, frame, 640, 480, frame));
}

TEST_F(VulkanWindowTest, ValidationWithoutTheLayerFallsBack)
{
    ScopedEnv validation("QV_VK_VALIDATION", "1");
    ScopedEnv layers("VK_LAYER_PATH", "/nonexistent");
    std::string err;
    game::Presenter p = make(true, false, err);
    EXPECT_FALSE(p.vulkan);
    EXPECT_NE(err.find("Vulkan unavailable; using software: QV_VK_VALIDATION requires the Khronos "
                       "validation layer\n"),
              std::string::npos)
        << err;
}

TEST_F(VulkanWindowTest, MissingLoaderIsAnError)
{
    std::string err;
    game::Presenter p = make(false, false, err);
    EXPECT_EQ(err, "presentation backend: Software\n");
    // A window made without Vulkan cannot carry a surface either.
    const auto none = game::create_vulkan_presenter(*p.window);
    EXPECT_FALSE(none.ok());
    const auto missing = game::create_vulkan_presenter(*p.window, "libvulkan-not-here.so.1");
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().find("libvulkan-not-here.so.1"), std::string::npos)
        << missing.error();
}

// The fixture game in a Vulkan window shows the picture a headless run ends with.
TEST_F(VulkanWindowTest, FixtureGameRunsOnVulkan)
{
    qvtest::TempDir dir;
    const auto r = qvtest::run_fixture_in_window(probe, dir.path(), {"--renderer", "vulkan"});
    ASSERT_TRUE(r.headless_ok) << r.headless_err;
    ASSERT_TRUE(r.window_found) << r.run.err;
    EXPECT_TRUE(r.showed_final_frame) << "the window never showed the headless final frame";
    EXPECT_EQ(r.run.exit_status, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("presentation backend: Vulkan\n"), std::string::npos) << r.run.err;
    EXPECT_EQ(r.run.err.find("using software"), std::string::npos) << r.run.err;
}

} // namespace
