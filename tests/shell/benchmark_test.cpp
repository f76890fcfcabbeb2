// qv-label: shell
// The benchmark: the percentile indices and the repeat count by hand, its fatal texts (range,
// parse, audio and music outputs that cannot open) in child processes, and a short measurement
// of a booted guest that publishes frames, with every figure of the report present and
// plausible.
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine/boot.h"
#include "machine/hooks.h"
#include "platform/midi_out_port.h"
#include "shell/benchmark.h"
#include "tests/support/boot_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

// SetUp registers the frame hook under this value. It has to match the trap site in the
// bench_frames guest, because a trap that names no hook stops the guest.
constexpr uint32_t FRAME_SITE_LINK = 0x10040;

TEST(BenchmarkRules, PercentilesAndRepeatCount)
{
    // Descending input shows that the values get sorted: unsorted, index 9 would hold 1, not 9.
    // With 11 values p95 gives 0.95 * 10 = 9.5 and p99 gives 9.9, and both are cut down to index
    // 9, so the maximum 10 is not reported.
    std::vector<double> eleven = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    const game::WorkPercentiles p = game::work_percentiles(eleven);
    EXPECT_EQ(p.p50, 5.0);
    EXPECT_EQ(p.p95, 9.0);
    EXPECT_EQ(p.p99, 9.0);
    // A single sample has only index 0, so the percentiles all collapse to that value.
    std::vector<double> one = {3.5};
    const game::WorkPercentiles q = game::work_percentiles(one);
    EXPECT_EQ(q.p50, 3.5);
    EXPECT_EQ(q.p99, 3.5);
    std::vector<double> many;
    for (int i = 100; i > 0; --i)
        many.push_back(i);
    const game::WorkPercentiles r = game::work_percentiles(many); // general sort
    // With 100 values the median is the upper of the two middle ones: index 100 / 2 = 50 of the
    // sorted 1..100 holds 51.
    EXPECT_EQ(r.p50, 51.0);
    EXPECT_EQ(r.p95, 95.0); // index 94
    EXPECT_EQ(r.p99, 99.0); // index 98

    struct Case {
        const char* text;
        std::optional<uint64_t> v;
    };
    // One leading plus sign is accepted, but a minus, a leading space, trailing characters or a
    // lone sign yields no value. Zero parses here; the lower limit of 1 pass is enforced later, as
    // the "0 passes" row of FatalTexts shows.
    const Case cases[] = {{"2", 2}, {"+20", 20}, {"0", 0}, {"-1", {}}, {" 1", {}}, {"", {}},
                          {"1x", {}}, {"+", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(game::parse_repeat_count(c.text), c.v);
    }
}

class Benchmark : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // The guest program must be in the directory before try_boot, which takes that directory
        // as its root.
        qvtest::write_game_exe(tmp.path(), qvtest::game_like_exe("bench_frames"));
        game::LaunchOptions o;
        o.root = tmp.path();
        auto booted = game::try_boot(o, qvtest::env_table({}));
        // A failed boot leaves vm null. The fatal assertion returns from SetUp, and the framework
        // then skips the test body, so no test dereferences it.
        ASSERT_TRUE(booted) << booted.error();
        vm = std::make_unique<game::Vm>(std::move(booted.value()));
        game::register_hook(vm->machine, vm->cpu, FRAME_SITE_LINK, "test::PublishFrame", 0,
                            false, [](x86::StepResult& out, game::Machine& m, x86::Cpu&) {
                                // This increment is how the guest's progress shows up as frames. A
                                // hook that only continues makes the run end with "benchmark must
                                // reach game presentation".
                                ++m.frame_counter;
                                out.set_continue();
                            });
    }
    void dispatch(std::map<std::string, std::string> env, const game::BenchmarkServices& s)
    {
        game::run_benchmark_dispatch(*vm, qvtest::env_table(std::move(env)), s);
    }

    // Declared before vm so that it is destroyed after it: the directory the machine booted from
    // outlives the machine.
    qvtest::TempDir tmp;
    std::unique_ptr<game::Vm> vm;
};

// Each opener fails in its own way: null pointers for audio and MIDI, an error result for
// start_sc55. A run that does not ask for audio still completes with these services.
game::BenchmarkServices no_devices()
{
    game::BenchmarkServices s;
    s.open_audio = [](game::Audio&) { return std::unique_ptr<game::AudioStream>(); };
    s.music.open_midi = [] { return std::unique_ptr<platform::MidiOutPort>(); };
    s.music.start_sc55 = [](const std::filesystem::path&, const std::shared_ptr<game::AudioQueue>&)
        -> game::Result<game::MusicOutput> { return game::Error{"no"}; };
    return s;
}

// Replaces just the audio opener, so a run gets past the audio check and fails at the music output
// instead.
game::BenchmarkServices audio_only()
{
    game::BenchmarkServices s = no_devices();
    s.open_audio = [](game::Audio& a) {
        a.active = true;
        return std::make_unique<game::AudioStream>();
    };
    return s;
}

TEST_F(Benchmark, FatalTexts)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        bool audio;
        bool sc55;
        const char* text;
    };
    // The rows that set QV_BENCH_AUDIO fail one stage later each time: audio, then MIDI, then the
    // sc55 output. For QV_BENCH_RENDERERS, "0" and "21" parse and fail the range check, while
    // "two" fails to parse and gets a different text.
    const Case cases[] = {
        {"zero",           {{"QV_BENCH_SECONDS", "0"}},    false, false, "must be finite, above 0 and at most 60"},
        {"negative",       {{"QV_BENCH_SECONDS", "-1"}},   false, false, "must be finite, above 0 and at most 60"},
        {"61",             {{"QV_BENCH_SECONDS", "61"}},   false, false, "must be finite, above 0 and at most 60"},
        {"inf",            {{"QV_BENCH_SECONDS", "inf"}},  false, false, "must be finite, above 0 and at most 60"},
        {"not a number",   {{"QV_BENCH_SECONDS", "1s"}},   false, false, "QV_BENCH_SECONDS must be a number"},
        {"no audio",       {{"QV_BENCH_SECONDS", "1"}, {"QV_BENCH_AUDIO", ""}}, false, false,
         "benchmark needs an audio output device"},
        {"no MIDI",        {{"QV_BENCH_SECONDS", "1"}, {"QV_BENCH_AUDIO", ""}}, true, false,
         "benchmark music output device unavailable"},
        {"no SC-55",       {{"QV_BENCH_SECONDS", "1"}, {"QV_BENCH_AUDIO", ""}}, true, true,
         "benchmark music output failed"},
        {"0 passes",       {{"QV_BENCH_SECONDS", "1"}, {"QV_BENCH_RENDERERS", "0"}}, false, false,
         "QV_BENCH_RENDERERS must be between 1 and 20"},
        {"21 passes",      {{"QV_BENCH_SECONDS", "1"}, {"QV_BENCH_RENDERERS", "21"}}, false, false,
         "QV_BENCH_RENDERERS must be between 1 and 20"},
        {"bad passes",     {{"QV_BENCH_SECONDS", "1"}, {"QV_BENCH_RENDERERS", "two"}}, false, false,
         "QV_BENCH_RENDERERS must be a repeat count"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The machine is shared by all rows, so each row sets the flag itself rather than
        // inheriting the previous one.
        vm->machine.music_sc55 = c.sc55;
        // The dispatch runs in a child process, so its exit does not end the test program. A
        // dispatch that returned normally would fail the expectation; the text is matched as a
        // regular expression against the child's stderr.
        EXPECT_EXIT(dispatch(c.env, c.audio ? audio_only() : no_devices()),
                    testing::ExitedWithCode(1), c.text);
    }
}

TEST_F(Benchmark, SkippedUnderTheVerifierAndAbsentWithoutTheSwitch)
{
    testing::internal::CaptureStderr();
    dispatch({}, no_devices());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    vm->machine.verify.emplace();
    testing::internal::CaptureStderr();
    // "junk" would be fatal in a normal run, as "1s" is in FatalTexts. Getting the skip message
    // and a normal return shows that the verifier check comes before the number is parsed.
    dispatch({{"QV_BENCH_SECONDS", "junk"}}, no_devices());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "benchmark skipped: differential mode disables host presentation\n");
}

TEST_F(Benchmark, GuestWithoutFramesOrWithAStopEndsTheProgram)
{
    // Relies on the hook from SetUp being the last in the list. It must also happen before the
    // list is cleared below, since back() needs an element.
    vm->machine.hooks.back().native = [](x86::StepResult& out, game::Machine&, x86::Cpu&) {
        out.set_continue();
    };
    EXPECT_EXIT(game::run_benchmark(*vm, 0.1, qvtest::env_table({})),
                testing::ExitedWithCode(1), "benchmark must reach game presentation");
    vm->machine.hooks.clear(); // the site's trap names no hook now: the guest stops
    EXPECT_EXIT(game::run_benchmark(*vm, 0.2, qvtest::env_table({})),
                testing::ExitedWithCode(1), "benchmark emulation");
}

// A measurement shorter than the warm-up still measures; every figure is positive and finite
// except the shares that are 0 without a window.
TEST_F(Benchmark, ShortRunReportsEveryFigure)
{
    testing::internal::CaptureStderr();
    dispatch({{"QV_BENCH_SECONDS", "0.3"}}, no_devices());
    const std::string text = testing::internal::GetCapturedStderr();
    std::smatch mm;
    // The digit groups admit no sign, "nan" or "inf", so such a figure already fails the search;
    // the loop below then rules out zero.
    const std::regex first(
        R"(benchmark 1280x720: ([0-9.]+) game fps, ([0-9.]+) presents/s, ([0-9.]+) ms )"
        R"(composition/present; frame work p50=([0-9.]+) p95=([0-9.]+) p99=([0-9.]+) ms, )"
        R"(world=0x0\n)");
    ASSERT_TRUE(std::regex_search(text, mm, first)) << text;
    // Group 0 is the whole match, so the six figures are groups 1 to 6.
    for (size_t i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        const double v = std::stod(mm[i].str());
        EXPECT_TRUE(std::isfinite(v) && v > 0.0) << mm[i].str();
    }
    // Groups 4, 5 and 6 are p50, p95 and p99. Equality is allowed because a short run has few
    // samples, and neighbouring percentiles can fall on the same one.
    EXPECT_LE(std::stod(mm[4].str()), std::stod(mm[5].str()));
    EXPECT_LE(std::stod(mm[5].str()), std::stod(mm[6].str()));
    const std::regex second(R"(stages: guest ([0-9.]+), compose ([0-9.]+), upload 0\.000, )"
                            R"(presentation wait ([0-9.]+) ms/present; ([0-9.]+)% completed )"
                            R"(frames over 16\.67 ms work budget\n)");
    // This search overwrites mm, so the checks on the first line's figures have to come before it.
    // The groups now mean guest, compose, presentation wait and the over-budget percentage.
    ASSERT_TRUE(std::regex_search(text, mm, second)) << text;
    EXPECT_GT(std::stod(mm[1].str()), 0.0);
    EXPECT_GT(std::stod(mm[2].str()), 0.0);
    EXPECT_LE(std::stod(mm[4].str()), 100.0);
    // Without a window or audio output the report must leave these parts out altogether, not print
    // them as zeros.
    EXPECT_EQ(text.find("window upload"), std::string::npos);
    EXPECT_EQ(text.find("audio underrun"), std::string::npos);
}

} // namespace
