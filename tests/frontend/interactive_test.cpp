// qv-label: frontend
// The interactive run seen from outside (under Xvfb): the fixture game in its window shows the
// picture a headless run ends with, and a close from the window manager ends the run with
// status 0 and the run directory intact. Also the loop's play test and pixel-budget rule on a
// bare machine.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/interactive.h"
#include "tests/support/fixture_window.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x11_probe.h"

namespace {

namespace fs = std::filesystem;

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
