// The benchmark at the end of a headless run (QV_BENCH_SECONDS): the guest against a 60 Hz
// deadline, composition at the output resolution and, when asked for, a real window
// (QV_BENCH_WINDOW), sound and music (QV_BENCH_AUDIO) and repeated software/Vulkan passes
// (QV_BENCH_RENDERERS). A requested facility that fails ends the program with its fixed text, so
// a figure always describes what was asked for.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/debug_switches.h"
#include "machine/vm.h"
#include "sound/audio_output.h"
#include "sound/music_select.h"

namespace game {

inline constexpr double BENCH_WARMUP_SECONDS = 2.0;
inline constexpr double BENCH_MAX_SECONDS = 60.0;
inline constexpr uint64_t BENCH_MAX_PASSES = 20;
inline constexpr double BENCH_WORK_BUDGET_MS = 1000.0 / 60.0;

// What the dispatch opens; tests replace them with fakes.
struct BenchmarkServices {
    std::function<std::unique_ptr<AudioStream>(Audio&)> open_audio;
    MusicOpeners music;
};
const BenchmarkServices& host_benchmark_services();

// The sample at index (p x n - p) / 100 of the ascending samples (p50 uses n / 2).
struct WorkPercentiles {
    double p50 = 0.0, p95 = 0.0, p99 = 0.0;
};
WorkPercentiles work_percentiles(std::vector<double>& samples);

// QV_BENCH_RENDERERS: an optional "+" and decimal digits; none for anything else.
std::optional<uint64_t> parse_repeat_count(const std::string& text);

// The whole dispatch: nothing without QV_BENCH_SECONDS, the skip line under the verifier, else
// the audio set-up, the passes and the release of the audio stream.
void run_benchmark_dispatch(Vm& vm, const EnvLookup& env, const BenchmarkServices& services);
void run_benchmark_dispatch(Vm& vm, const EnvLookup& env);

// One warm-up and measurement of `seconds` (0 < seconds <= 60) with its report lines.
void run_benchmark(Vm& vm, double seconds, const EnvLookup& env);

} // namespace game
