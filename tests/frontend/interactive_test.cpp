// qv-label: frontend
// The interactive run seen from outside (under Xvfb): the fixture game in its window shows the
// picture a headless run ends with, and a close from the window manager ends the run with
// status 0 and the run directory intact; Escape pressed on the keyboard makes the game run the
// movie player, whose movie shows in the window until a key skips it and the game exits with the
// code that says its EXEC succeeded; the host menus, with the artwork of the fixture's resource
// file, opened, changed and closed from the keyboard, the change saved in NATIVE.CNF. Also the
// loop's play test and pixel-budget rule on a bare machine.
#include <X11/keysym.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "frontend/interactive.h"
#include "tests/fixture_game/fixture_menu.h"
#include "tests/fixture_game/fixture_movie.h"
#include "tests/support/fixture_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_probe.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(InteractiveRun, WindowShowsTheHeadlessPictureAndClosesCleanly)
{
    qvtest::X11Probe probe;
    if (!probe.connected())
        GTEST_SKIP() << "no X display";
    qvtest::TempDir dir;
    const fs::path root = dir.path();
    const auto r = qvtest::run_fixture_in_window(probe, root, {});
    const qvtest::ProcessResult& run = r.run;
    ASSERT_TRUE(r.headless_ok) << r.headless_err;
    ASSERT_TRUE(r.window_found) << run.err;
    EXPECT_TRUE(r.showed_final_frame) << "the window never showed the headless final frame";
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("presentation backend: Software\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("program exited"), std::string::npos) << run.err;
    // The game's own files: its path file and the save it wrote while it ran.
    EXPECT_TRUE(fs::is_regular_file(root / "run" / "QVPATH.CNF"));
    EXPECT_GT(fs::file_size(root / "run" / "SAVEGAME" / "SAVE1.DAT"), 0u);
    EXPECT_TRUE(fs::is_regular_file(root / "iso" / "QUORVANE" / "QV_HI.EXE"));
}

void tap(qvtest::X11Probe& probe, unsigned long keysym)
{
    probe.key(keysym, true);
    std::this_thread::sleep_for(100ms);
    probe.key(keysym, false);
}

TEST(InteractiveRun, EscapePlaysTheMovieAndAKeySkipsIt)
{
    qvtest::X11Probe probe;
    if (!probe.connected())
        GTEST_SKIP() << "no X display";
    qvtest::TempDir dir;
    qvtest::copy_fixture_package(dir.path());
    qvtest::FixtureWindow run(probe, dir.path(), {});
    ASSERT_TRUE(run.window()) << run.wait().err;
    const auto size = probe.grab(*run.window());
    ASSERT_TRUE(size);
    // The game's white square and the movie's 8x8 frame, scaled to the window's height, both
    // cover the middle of the window.
    const uint64_t cx = size->width / 2, cy = size->height / 2;
    const auto centre_is = [&](uint32_t rgb) { return run.pixel(cx, cy) == rgb; };
    ASSERT_TRUE(qvtest::wait_for([&] { return centre_is(0xFFFFFF); }, 20s))
        << "the game's picture never showed";

    // The game hooks the keyboard just after drawing its picture: Escape is pressed again until
    // the movie shows.
    bool movie_shown = false;
    for (int attempt = 0; attempt < 10 && !movie_shown && !run.ended(); ++attempt) {
        tap(probe, XK_Escape);
        movie_shown = qvtest::wait_for([&] { return centre_is(qvtest::FIXTURE_MOVIE_RGB); }, 1s);
    }
    const Clock::time_point movie_seen = Clock::now();
    ASSERT_TRUE(movie_shown) << "the movie never showed";
    // Still playing a moment later: only the skip key ends it.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(run.ended()) << "the movie ended by itself";
    EXPECT_TRUE(centre_is(qvtest::FIXTURE_MOVIE_RGB));
    tap(probe, XK_Return);

    ASSERT_TRUE(qvtest::wait_for([&] { return run.ended(); }, 20s)) << "the run went on";
    const qvtest::ProcessResult& r = run.wait();
    // The movie lasts 30 s: a run that ended within 10 s of its first frame skipped it.
    const auto movie_seconds = std::chrono::duration<double>(qvtest::FIXTURE_MOVIE_FRAMES / 15.0);
    EXPECT_LT(run.ended_at() - movie_seen, movie_seconds / 3) << "the movie was not skipped";
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // 32: the game saw its EXEC answered with CF clear and EAX 0.
    EXPECT_NE(r.err.find("program exited with code 32\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[exec]"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[tgv]"), std::string::npos) << r.err;
}

// A 6-bit DAC colour as the window shows it.
uint32_t widened(const uint8_t (&c)[3])
{
    const auto w = [](uint32_t v) { return v << 2 | v >> 4; };
    return w(c[0]) << 16 | w(c[1]) << 8 | w(c[2]);
}

TEST(InteractiveRun, MenuOpenedChangedAndClosedByKeysSavesTheSetting)
{
    qvtest::X11Probe probe;
    if (!probe.connected())
        GTEST_SKIP() << "no X display";
    qvtest::TempDir dir;
    const fs::path root = dir.path();
    qvtest::copy_fixture_package(root);
    // At 640x480 the menu's 640x480 pictures fill the window pixel for pixel. The other values
    // are no defaults, so that the file written on closing shows they were read and kept.
    const auto settings = [](const char* sensitivity) {
        return fmt::format("resolution=640x480\n"
                           "sensitivity={}\n"
                           "deadzone=0.25\n"
                           "invert_y=true\n"
                           "fullscreen=false\n"
                           "vsync=false\n"
                           "renderer=software\n"
                           "music_output=windows\n",
                           sensitivity);
    };
    qvtest::write_text_file(root / "run" / "NATIVE.CNF", settings("1.5"));
    qvtest::FixtureWindow run(probe, root, {});
    ASSERT_TRUE(run.window()) << run.wait().err;
    const auto size = probe.grab(*run.window());
    ASSERT_TRUE(size);
    ASSERT_EQ(size->width, 640u);
    ASSERT_EQ(size->height, 480u);
    ASSERT_TRUE(qvtest::wait_for([&] { return run.pixel(320, 240) == 0xFFFFFFu; }, 20s))
        << "the game's picture never showed";

    // The colours the artwork gives: the highlight box (entry 117), the title picture above its
    // title strip (index 9, through the palette) and the fills the pages lay over it.
    const uint32_t highlight = widened(qvtest::FIXTURE_MENU_HIGHLIGHT);
    const uint32_t picture = 0x248241; // (9, 32, 16) widened
    const uint32_t panel = 0x080808, box = 0x040404;
    const auto shows = [&](uint64_t x, uint64_t y, uint32_t rgb) {
        return qvtest::wait_for([&] { return run.pixel(x, y) == rgb; }, 2s);
    };

    // F4 opens ACTIONS once the artwork has loaded: its first row highlighted.
    bool actions = false;
    for (int attempt = 0; attempt < 10 && !actions && !run.ended(); ++attempt) {
        tap(probe, XK_F4);
        actions = shows(44, 145, highlight);
    }
    ASSERT_TRUE(actions) << "the ACTIONS page never showed";
    EXPECT_EQ(run.pixel(5, 5), picture);
    EXPECT_EQ(run.pixel(240, 20), panel);
    EXPECT_EQ(run.pixel(352, 310), box);

    // Q moves to ENHANCEMENTS: the divider beside the values copies the picture's line 160.
    tap(probe, XK_q);
    ASSERT_TRUE(shows(352, 310, picture)) << "ENHANCEMENTS never showed";
    EXPECT_EQ(run.pixel(44, 145), highlight);
    // Down selects the look speed, Right raises it by a step, Escape applies and closes.
    tap(probe, XK_Down);
    EXPECT_TRUE(shows(44, 171, highlight)) << "the second row was not selected";
    EXPECT_EQ(run.pixel(44, 145), box);
    // Each label's first glyph starts at x 46 on its row's line, the selected one in entry 255,
    // the others in 125; the value column at x 364 in 175.
    EXPECT_EQ(run.pixel(46, 172), widened(qvtest::FIXTURE_MENU_SELECTED));
    EXPECT_EQ(run.pixel(46, 146), widened(qvtest::FIXTURE_MENU_TEXT));
    EXPECT_EQ(run.pixel(364, 146), widened(qvtest::FIXTURE_MENU_TITLE));
    tap(probe, XK_Right);
    std::this_thread::sleep_for(200ms);
    tap(probe, XK_Escape);
    EXPECT_TRUE(shows(240, 20, 0)) << "the panel stayed over the game's bar";
    EXPECT_TRUE(shows(320, 240, 0xFFFFFF)) << "the game's picture did not come back";

    // The Escape that closed the page never reached the game (it would have played the movie).
    std::this_thread::sleep_for(1s);
    EXPECT_FALSE(run.ended());
    EXPECT_EQ(run.pixel(320, 240), 0xFFFFFFu);
    const qvtest::ProcessResult& r = run.wait();
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err.find("cannot load original menu artwork"), std::string::npos) << r.err;
    // Written on closing, one step (0.25) up; and written whole, with no stray file beside it.
    EXPECT_EQ(qvtest::read_text_file(root / "run" / "NATIVE.CNF"), settings("1.75"));
    for (const auto& e : fs::directory_iterator(root / "run"))
        EXPECT_FALSE(e.path().filename().string().starts_with("NATIVE.CNF.")) << e.path();
}

void put_u32(x86::Cpu& cpu, uint32_t linear, uint32_t v) { x86::write_u32(cpu, linear, v); }

TEST(InteractiveLoop, InGameplayNeedsEveryCondition)
{
    struct Case {
        const char* name;
        void (*change)(game::Machine&, x86::Cpu&);
        bool want;
    };
    const Case cases[] = {
        {"all hold", [](game::Machine&, x86::Cpu&) {}, true},
        {"guide overlay", [](game::Machine& m, x86::Cpu&) { m.guides_open = true; }, false},
        {"host options", [](game::Machine& m, x86::Cpu&) { m.options_open = true; }, false},
        {"options requested",
         [](game::Machine& m, x86::Cpu&) { m.game_options_requested = true; }, false},
        {"no native layer", [](game::Machine& m, x86::Cpu&) { m.native_layer_active = false; },
         false},
        {"view -1", [](game::Machine&, x86::Cpu& c) { put_u32(c, 0x55C498, 0xFFFFFFFF); }, false},
        {"pause A", [](game::Machine&, x86::Cpu& c) { put_u32(c, 0x603F44, 1); }, false},
        {"pause B", [](game::Machine&, x86::Cpu& c) { put_u32(c, 0x5E3968, 1); }, false},
        {"screen 0", [](game::Machine&, x86::Cpu& c) { put_u32(c, 0x5E2DE8, 0); }, false},
        {"screen 3", [](game::Machine&, x86::Cpu& c) { put_u32(c, 0x5E2DE8, 3); }, false},
        {"screen 7", [](game::Machine&, x86::Cpu& c) { put_u32(c, 0x5E2DE8, 7); }, true},
        {"screen 8", [](game::Machine&, x86::Cpu& c) { put_u32(c, 0x5E2DE8, 8); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game::Machine m;
        x86::Cpu cpu;
        m.native_layer_active = true;
        put_u32(cpu, 0x5E2DE8, 1);
        c.change(m, cpu);
        EXPECT_EQ(game::in_gameplay(m, cpu), c.want);
    }
}

TEST(InteractiveLoop, PixelBudgetMovesOncePerSixtyFramesWithinItsBounds)
{
    struct Case {
        const char* name;
        uint64_t resolution;
        uint64_t budget;
        bool fixed;
        double frame_seconds;
        uint64_t want;
    };
    const Case cases[] = {
        // 1280x720 = 921,600 pixels
        {"fast frames grow by a tenth", 3, 500'000, false, 0.005, 550'000},
        {"growth stops at the output size", 3, 900'000, false, 0.005, 921'600},
        {"slow frames shrink by a fifth", 3, 500'000, false, 0.020, 400'000},
        {"shrinking stops at the floor", 3, 250'000, false, 0.020, 230'400},
        {"a mean between the bounds keeps it", 3, 500'000, false, 0.010, 500'000},
        {"a fixed budget never moves", 3, 500'000, true, 0.020, 500'000},
        {"the game's own resolution never moves", 0, 500'000, false, 0.020, 500'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game::Machine m;
        m.native_layer_active = true;
        m.resolution_index = c.resolution;
        m.pixel_budget = c.budget;
        m.pixel_budget_fixed = c.fixed;
        for (int i = 0; i < 59; ++i)
            game::note_budget_frame(m, c.frame_seconds);
        EXPECT_EQ(m.pixel_budget, c.budget); // nothing before the 60th frame
        game::note_budget_frame(m, c.frame_seconds);
        EXPECT_EQ(m.pixel_budget, c.want);
        if (!c.fixed && c.resolution != 0) {
            EXPECT_EQ(m.budget_frames, 0u);
        }
    }
    // Three slow frames among fast ones shrink it even though the mean is low.
    game::Machine m;
    m.native_layer_active = true;
    m.pixel_budget = 500'000;
    for (int i = 0; i < 60; ++i)
        game::note_budget_frame(m, i < 3 ? 0.017 : 0.001);
    EXPECT_EQ(m.pixel_budget, 400'000u);
}

} // namespace
