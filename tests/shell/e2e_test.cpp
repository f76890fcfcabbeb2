// qv-label: e2e
// The road from the command line to the reports: the fixture-configured program run headless on a
// copy of the fixture data root, the synthetic game's picture, keys, files, exec and exit seen from
// outside, the step and screenshot cadence, the order of the reports, an import that ends the run,
// the product program refusing the fixture, and root discovery of a copied program.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/bmp_reader.h"
#include "tests/support/paths.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string FIXTURE_PROGRAM = std::string(QV_BINARY_DIR) + "/tests/quorvane-fixture";
const fs::path FIXTURE_ROOT = fs::path(QV_BINARY_DIR) / "tests" / "fixture-root";
const std::string NO_ASSETS =
    "Cannot start Quorvane: Game assets unavailable. Use --import-assets PATH --root DIRECTORY "
    "with your Quorvane v1.01F ISO or game folder.\n";

// A private data root holding a copy of the fixture's package, so parallel runs never share one.
class FixtureRoot {
  public:
    FixtureRoot() { fs::copy(FIXTURE_ROOT / "iso", path() / "iso", fs::copy_options::recursive); }
    const fs::path& path() const { return dir_.path(); }

  private:
    qvtest::TempDir dir_;
};

qvtest::ProcessResult run_fixture(const FixtureRoot& root, std::vector<std::string> args,
                                  const std::vector<std::string>& env = {})
{
    args.insert(args.begin(), {"--headless", "--root", root.path().string()});
    return qvtest::run_process(FIXTURE_PROGRAM, args, {}, env);
}

// The stderr line that starts with `prefix`, or empty.
std::string line_starting(const std::string& text, const std::string& prefix)
{
    size_t at = text.rfind("\n" + prefix);
    at = text.starts_with(prefix) ? 0 : (at == std::string::npos ? at : at + 1);
    if (at == std::string::npos)
        return {};
    return text.substr(at, text.find('\n', at) - at);
}

// The guest's DAC colours (6-bit) as the composer widens them: (v << 2) | (v >> 4).
uint32_t widened(uint32_t r, uint32_t g, uint32_t b)
{
    const auto e = [](uint32_t v) { return (v << 2) | (v >> 4); };
    return e(r) << 16 | e(g) << 8 | e(b);
}

TEST(EndToEnd, ShortRunEndsWithTheClosingLine)
{
    FixtureRoot root;
    const auto r = run_fixture(root, {"--seconds", "0.12"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    static const std::regex closing(
        R"(ran 0\.15s, [0-9]+ instructions, mode 13, eip link [0-9A-F]{6}\n$)");
    EXPECT_TRUE(std::regex_search(r.err, closing)) << r.err;
    // The closing line comes last, right after the timer state.
    EXPECT_NE(r.err.find("QVTimerTicks="), std::string::npos) << r.err;
    EXPECT_LT(r.err.find("QVTimerTicks="), r.err.find("ran 0.15s"));
    EXPECT_TRUE(fs::exists(root.path() / "out" / "final.bmp"));
}

// Guest time is a running sum of 0.05 s steps and each step writes at most one screenshot.
TEST(EndToEnd, StepCountAndScreenshotCadence)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* ran;
        int shots;
    };
    // The sum of ten steps lies just below 0.5: an eleventh step runs and takes the shot.
    const Case cases[] = {
        {"sum below one half",        {"--seconds", "0.5", "--shots", "0.5"},  "ran 0.55s", 1},
        {"shots finer than a step",   {"--seconds", "0.1", "--shots", "0.01"}, "ran 0.10s", 2},
        {"negative seconds: no step",
         {"--seconds", "-1", "--shots", "0.01"},
         "ran 0.00s, 0 instructions",                                                       0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FixtureRoot root;
        const auto r = run_fixture(root, c.args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        EXPECT_NE(r.err.find(c.ran), std::string::npos) << r.err;
        for (int i = 0; i <= c.shots; ++i)
            EXPECT_EQ(fs::exists(root.path() / "out" / fmt::format("shot_{:04}.bmp", i)),
                      i < c.shots)
                << i;
        EXPECT_TRUE(fs::exists(root.path() / "out" / "final.bmp"));
    }
}

// Every report switched on: the dump, the verifier, the counter, the timer state and the closing
// line follow one another in that order, and the profile lands in out/profile.txt.
TEST(EndToEnd, ReportsInTheirOrder)
{
    FixtureRoot root;
    const auto r =
        run_fixture(root, {"--seconds", "0.2"},
                    {"QV_PROFILE=1", "QV_COUNT=70000", "QV_VERIFY=none", "QV_DUMP=0x200000:4"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string order[] = {"200000: [56, 45, 53, 41]\n", "verify: 0 checked, 0 mismatches\n",
                                 "counter 070000: 0\n", "QVTimerTicks=", "ran 0.20s"};
    size_t at = 0;
    for (const std::string& line : order) {
        SCOPED_TRACE(line);
        const size_t found = r.err.find(line, at);
        ASSERT_NE(found, std::string::npos) << r.err;
        EXPECT_TRUE(found == 0 || r.err[found - 1] == '\n') << r.err;
        at = found + line.size();
    }
    const std::string profile = qvtest::read_text_file(root.path() / "out" / "profile.txt");
    ASSERT_TRUE(profile.ends_with('\n')) << profile;
    static const std::regex entry(R"([0-9A-F]{6,8} [1-9][0-9]*)");
    for (size_t from = 0, end; (end = profile.find('\n', from)) != std::string::npos;
         from = end + 1)
        EXPECT_TRUE(std::regex_match(profile.substr(from, end - from), entry)) << profile;
}

TEST(EndToEnd, GuestTimerCountsAHundredTicksASecond)
{
    FixtureRoot root;
    const auto r = run_fixture(root, {"--seconds", "1"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const std::string line = line_starting(r.err, "QVTimerTicks=");
    ASSERT_FALSE(line.empty()) << r.err;
    const unsigned ticks = std::stoul(line.substr(13));
    // The guest programs the PIT to 100 Hz after a few instructions of set-up.
    EXPECT_GE(ticks, 97u) << line;
    EXPECT_LE(ticks, 100u) << line;
    // The one guest timer event is the sound system's 40 Hz routine (0x467C06).
    static const std::regex events(R"( events=\[TimerEvent \{ hz: 40\.0, addr: 4619270, accum: )"
                                   R"([0-9.e-]+, busy: false, active: true \}\])");
    EXPECT_TRUE(std::regex_match(line.substr(line.find(" events=")), events)) << line;
}

TEST(EndToEnd, ScreenshotsEveryHalfSecond)
{
    FixtureRoot root;
    const auto r = run_fixture(root, {"--shots", "0.5", "--seconds", "2"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("ran 2.00s"), std::string::npos) << r.err;
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const fs::path shot = root.path() / "out" / fmt::format("shot_{:04}.bmp", i);
        ASSERT_TRUE(fs::exists(shot));
        const auto bmp = qvtest::read_bmp(qvtest::read_file_bytes(shot.string()));
        EXPECT_TRUE(bmp.ok);
        EXPECT_EQ(bmp.width, 1280u); // the default output size
        EXPECT_EQ(bmp.height, 720u);
    }
    EXPECT_FALSE(fs::exists(root.path() / "out" / "shot_0004.bmp"));
}

TEST(EndToEnd, FinalFrameShowsTheGuestPicture)
{
    FixtureRoot root;
    const auto r = run_fixture(root, {"--seconds", "0.1", "--resolution", "640x480"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto bmp =
        qvtest::read_bmp(qvtest::read_file_bytes((root.path() / "out" / "final.bmp").string()));
    ASSERT_TRUE(bmp.ok);
    ASSERT_EQ(bmp.width, 640u);
    ASSERT_EQ(bmp.height, 480u);
    // The 320x200 picture, scaled by 2 with its aspect kept, lies at rows 40..439 with black bars
    // above and below: quarters split at (320, 240), the white square covers 280..359 x 200..279.
    struct Probe {
        const char* name;
        uint32_t x, y, rgb;
    };
    const Probe probes[] = {
        {"upper left", 80,        60,                 widened(63,                                   8, 8)},
        {"upper right",          560,                   60,                         widened(8,                                                         48, 8)},
        {"lower left",   80,          420,  widened(8,8, 56)},
        {"lower right",        560,     420,             widened(60,                                                                   52, 4)},
        {"square",            320,         240,                 widened(63,                                                      63, 63)},
        {"first row",          0,                 40,                                   widened(63,      8, 8)},
        {"last row",         639,439,widened(60,52, 4)},
        {"left of square",  279, 240, widened(8, 8, 56)},
        {"square corner",          280,                   200,                            widened(63,                                                             63, 63)},
        {"upper bar",  0,         39,                          0                                                                                  },
        {"lower bar",        639,              440,                       0                                                                 },
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(fmt::format("{:06X}", bmp.pixels[p.y * bmp.width + p.x]),
                  fmt::format("{:06X}", p.rgb));
    }
}

TEST(EndToEnd, ExtendedHoldReachesTheGuestWithPrefixes)
{
    FixtureRoot root;
    // The guest's ring of port 60h bytes lies at link 0x200040.
    const auto r =
        run_fixture(root, {"--seconds", "0.3", "--hold", "0.05:0.1:e48"}, {"QV_DUMP=0x200040:6"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_TRUE(r.err.starts_with("200040: [E0, 48, E0, C8, 00, 00]\n")) << r.err;
}

TEST(EndToEnd, GameFilesExecAndExit)
{
    FixtureRoot root;
    const auto r = run_fixture(root, {"--seconds", "5", "--key", "0.2:1"}, {"QV_DUMP=0x200000:32"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    // Exit code 32: the guest saw the exec answered with CF clear and EAX 0.
    // The headless run answers the movie player's EXEC without playing the movie.
    EXPECT_NE(r.err.find("spawn C:\\QUORVANE\\PLAYTGV.EXE [\"-q\", \"EQV.TGV\"] "
                         "(skipped in headless)\n"
                         "program exited with code 32\n"),
              std::string::npos)
        << r.err;
    // The key arrives in the step at 0.20 s; the exec repeats that step, the exit ends the run.
    EXPECT_NE(r.err.find("ran 0.20s"), std::string::npos) << r.err;
    // "VESA", AX 004F from the mode set, 16 bytes read, 23 written, then the bytes read.
    EXPECT_NE(r.err.find("200000: [56, 45, 53, 41, 4F, 00"), std::string::npos) << r.err;
    EXPECT_NE(
        r.err.find(", 10, 00, 00, 00, 17, 00, 00, 00]\n"
                   "200010: [4C, 41, 4E, 47, 55, 41, 47, 45, 3D, 45, 4E, 47, 4C, 49, 53, 48]"),
        std::string::npos)
        << r.err;
    EXPECT_EQ(qvtest::read_text_file(root.path() / "run" / "SAVEGAME" / "SAVE1.DAT"),
              "QUORVANE FIXTURE SAVE\r\n");
}

TEST(EndToEnd, ZeroSecondsRunsNoStep)
{
    FixtureRoot root;
    const auto r = run_fixture(root, {"--seconds", "0"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("ran 0.00s, 0 instructions, mode 3, eip link 070000\n"), std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::exists(root.path() / "out" / "final.bmp"));
}

TEST(EndToEnd, RealtimeStepsRunTheSameGame)
{
    FixtureRoot root;
    const auto r = run_fixture(root, {"--seconds", "0.1", "--realtime"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("ran 0.10s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("mode 13,"), std::string::npos) << r.err;
}

TEST(EndToEnd, WithoutAssetsTheHeadlessStartStops)
{
    qvtest::TempDir empty;
    const auto r =
        qvtest::run_process(FIXTURE_PROGRAM, {"--headless", "--root", empty.path().string()});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, NO_ASSETS);
    EXPECT_TRUE(fs::is_empty(empty.path()));
}

TEST(EndToEnd, ProductProgramRefusesTheFixture)
{
    FixtureRoot root;
    const auto r = qvtest::run_process(qvtest::build_program_path("quorvane"),
                                       {"--headless", "--root", root.path().string()});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, NO_ASSETS);
    EXPECT_FALSE(fs::exists(root.path() / "run"));
}

// An import asked for in a headless run imports and ends: the game never starts.
TEST(EndToEnd, ImportWithHeadlessOnlyImports)
{
    qvtest::TempDir root;
    const auto r = qvtest::run_process(
        FIXTURE_PROGRAM, {"--headless", "--root", root.path().string(), "--seconds", "1",
                          "--import-assets", (FIXTURE_ROOT / "iso" / "QUORVANE").string()});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, fmt::format("Imported game assets into {}\n",
                                 (root.path() / "iso" / "QUORVANE").string()));
    EXPECT_TRUE(fs::exists(root.path() / "iso" / "QUORVANE" / "QV_HI.EXE"));
    EXPECT_FALSE(fs::exists(root.path() / "run"));
    EXPECT_FALSE(fs::exists(root.path() / "out"));
}

// A copy of the program inside a workspace's build folder imports into the workspace; a copy
// anywhere else imports next to itself, and then runs the game from there without --root.
TEST(EndToEnd, RootDiscoveryOfCopiedPrograms)
{
    qvtest::TempDir top;
    const fs::path workspace = top.path() / "ws";
    qvtest::write_text_file(workspace / ".quorvane-workspace", "");
    const fs::path in_build = workspace / "build" / "tests" / "quorvane-fixture";
    const fs::path elsewhere = top.path() / "apps" / "quorvane-fixture";
    for (const fs::path& p : {in_build, elsewhere}) {
        fs::create_directories(p.parent_path());
        fs::copy_file(FIXTURE_PROGRAM, p);
    }
    const std::string package = (FIXTURE_ROOT / "iso" / "QUORVANE").string();

    struct Case {
        const char* name;
        fs::path program;
        fs::path root;
    };
    const Case cases[] = {
        {"inside the workspace build", in_build,  workspace              },
        {"anywhere else",              elsewhere, elsewhere.parent_path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = qvtest::run_process(c.program.string(), {"--import-assets", package});
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.err, fmt::format("Imported game assets into {}\n",
                                     (c.root / "iso" / "QUORVANE").string()));
    }
    const auto run = qvtest::run_process(elsewhere.string(), {"--headless", "--seconds", "0.05"});
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(run.err.find("ran 0.05s"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::exists(elsewhere.parent_path() / "out" / "final.bmp"));
}

} // namespace
