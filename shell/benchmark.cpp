// The benchmark. Durations are kept as clock durations and turned into seconds only for the
// figures; the sample arrays grow by one value per game frame and are sorted once at the end.
#include "shell/benchmark.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "frontend/compose.h"
#include "frontend/interactive.h"
#include "frontend/presenter.h"
#include "platform/vulkan_output.h"
#include "machine/machine_time.h"
#include "machine/utf8.h"
#include "shell/resolutions.h"

namespace game {

namespace {

using Clock = std::chrono::steady_clock;
// One sixtieth of a second rounded up to whole nanoseconds. Added to a pass's start, it gives the
// deadline handed to run_until.
constexpr std::chrono::nanoseconds FRAME_PERIOD{16'666'667};

// Writes by length and not as a format string, so a percent sign in a message prints as it stands.
void print(const std::string& line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// Ends the process with status 1 and never returns, so the code after a failed check may rely on
// the condition it tested.
[[noreturn]] void fail(const std::string& message)
{
    print(message + "\n");
    std::fflush(stderr);
    std::exit(1);
}

double seconds_of(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double ms_of(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Tests only that the lookup gives a value; the text itself is not read, so a switch that comes
// back as "0" still counts as set.
bool present(const EnvLookup& env, const char* name) { return env(name).has_value(); }

// The report's per-present figure: 0 when nothing was presented.
double per_present(Clock::duration d, uint64_t presents)
{
    // The zero test keeps a run without presents from dividing by zero and printing a NaN or
    // infinity.
    return presents == 0 ? 0.0 : ms_of(d) / double(presents);
}

} // namespace

const BenchmarkServices& host_benchmark_services()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for every caller.
    static const BenchmarkServices services{
        [](Audio& audio) { return open_audio_output(audio); }, host_music_openers()};
    return services;
}

// Sorts the caller's vector in place, so the order in which the samples were taken is lost
// afterwards.
WorkPercentiles work_percentiles(std::vector<double>& s)
{
    // A short array is sorted by insertion, a longer one by the general sort.
    if (s.size() <= 20) {
        for (size_t i = 1; i < s.size(); ++i)
            for (size_t j = i; j > 0 && s[j - 1] > s[j]; --j)
                std::swap(s[j - 1], s[j]);
    } else {
        std::sort(s.begin(), s.end());
    }
    const size_t n = s.size();
    // Must come before the indexing: an empty array has no s[0], and 95 * n - 95 would wrap around
    // in unsigned arithmetic.
    if (n == 0)
        return {};
    // Integer division rounds the index down. With n = 100 the indices are 50, 94 and 98; with n =
    // 20 they are 10, 18 and 18; with n = 1 all three are 0. None of them can reach n.
    return {s[n / 2], s[(95 * n - 95) / 100], s[(99 * n - 99) / 100]};
}

std::optional<uint64_t> parse_repeat_count(const std::string& text)
{
    std::string_view t = text;
    if (!t.empty() && t[0] == '+')
        t.remove_prefix(1);
    // Tested after the sign is removed, so a lone "+" is refused too. At most 18 digits, leading
    // zeros included, keep the value below 10^18, so the loop below cannot overflow 64 bits.
    if (t.empty() || t.size() > 18)
        return std::nullopt;
    uint64_t v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + uint64_t(c - '0');
    }
    // Zero is a valid result here; the caller applies the range of 1 to BENCH_MAX_PASSES.
    return v;
}

void run_benchmark(Vm& vm, double seconds, const EnvLookup& env)
{
    Machine& m = vm.machine;
    // Written as a negated conjunction so that NaN, for which every comparison is false, is
    // refused along with infinities, zero and negative lengths.
    if (!(std::isfinite(seconds) && seconds > 0.0 && seconds <= BENCH_MAX_SECONDS))
        fail("QV_BENCH_SECONDS must be finite, above 0 and at most 60");

    std::optional<Presenter> presenter;
    if (present(env, "QV_BENCH_WINDOW")) {
        auto created = create_presenter(display_settings(m), std::nullopt);
        if (!created)
            fail(fmt::format("benchmark window: {}", created.error()));
        presenter = std::move(created.value());
        // Creation can succeed with the other renderer, and the figures would then be credited to
        // the wrong one, so the result is compared with the request.
        if (presenter->vulkan.has_value() != m.renderer_vulkan)
            fail("benchmark must not silently fall back from requested renderer");
    }

    uint64_t frames_at_start = m.frame_counter;
    vm.last_instant.reset();
    m.audio.prefill();
    Clock::time_point start = Clock::now();
    bool warming = true;
    uint64_t presents = 0;
    // pending_work gathers the work of successive passes until the game completes a frame. If one
    // pass works 4 ms without a new frame and the next 5 ms with one, a single sample of 9 ms
    // results.
    Clock::duration guest_time{}, compose_time{}, upload_time{}, wait_time{}, pending_work{};
    std::vector<double> work_samples, gpu_samples;
    ComposedFrame frame;

    for (;;) {
        const double elapsed = seconds_of(Clock::now() - start);
        // The warm-up's end starts the measurement; only after it does the length count, so a
        // length of 2 s or less still measures.
        if (warming) {
            if (elapsed >= BENCH_WARMUP_SECONDS) {
                // Everything the report divides or counts restarts here together. A counter left
                // out would carry warm-up work into figures that are divided by the measured time
                // or presents only.
                start = Clock::now();
                frames_at_start = m.frame_counter;
                m.audio.underruns->store(0);
                presents = 0;
                guest_time = compose_time = upload_time = wait_time = pending_work = {};
                work_samples.clear();
                gpu_samples.clear();
                warming = false;
            }
        } else if (elapsed >= seconds) {
            // The length is checked only between passes, so the last pass runs to its end and the
            // measured time can exceed the requested length a little.
            break;
        }

        const Clock::time_point frame_start = Clock::now();
        const uint64_t frames_before = m.frame_counter;
        const x86::StepResult r = run_until(vm, frame_start + FRAME_PERIOD, true);
        if (!r.is_continue())
            fail(fmt::format("benchmark emulation: {}", x86::stop_reason_text(r)));
        guest_time += Clock::now() - frame_start;

        const Clock::time_point compose_start = Clock::now();
        compose_frame(m, vm.cpu.mem, frame);
        compose_time += Clock::now() - compose_start;

        Clock::duration blocked{};
        if (presenter) {
            const Clock::time_point upload_start = Clock::now();
            const Resolution out = RESOLUTIONS[m.resolution_index];
            const auto shown = present_frame(*presenter, frame.pixels, out.width, out.height, m.vsync);
            if (!shown)
                fail(fmt::format("benchmark upload: {}", shown.error()));
            // Checked after every present, because a present that reports success may still have
            // left the requested renderer.
            if (presenter->vulkan.has_value() != m.renderer_vulkan || presenter->vulkan_failed)
                fail("benchmark renderer failed");
            blocked = std::chrono::duration_cast<Clock::duration>(presenter->last_timing.blocked_time);
            // The time the presenter spent blocked counts as waiting, not as upload. The clamp
            // keeps the total from shrinking if the reported blocked time exceeds the span
            // measured here.
            upload_time += std::max(Clock::duration::zero(), Clock::now() - upload_start - blocked);
            wait_time += blocked;
            // Collected once per present with a valid timestamp, while work_samples grows once per
            // completed game frame, so the two arrays can differ in length.
            if (presenter->last_timing.gpu_time_valid)
                gpu_samples.push_back(presenter->last_timing.gpu_time_ms);
        }

        // Covers guest, composition and upload but not blocked time. It is taken before the V-Sync
        // wait below, which therefore stays out of the work as well.
        pending_work += std::max(Clock::duration::zero(), Clock::now() - frame_start - blocked);
        if (m.frame_counter != frames_before) {
            work_samples.push_back(ms_of(pending_work));
            // The budget note gets seconds and includes GPU time, unlike the work sample: 9 ms of
            // pending work and 2 ms on the GPU give 0.011.
            double t = seconds_of(pending_work);
            if (presenter && presenter->last_timing.gpu_time_valid)
                t += presenter->last_timing.gpu_time_ms / 1000.0;
            note_budget_frame(m, t);
            pending_work = {};
        }

        const Clock::time_point wait_start = Clock::now();
        if (presenter && m.vsync && !wait_for_vsync(*presenter, true))
            fail("benchmark V-Sync unavailable");
        wait_time += Clock::now() - wait_start;
        // Counts passes of the loop, with or without a window, so in a windowless run the
        // per-present figures are per composed frame.
        ++presents;
    }

    // The real span, including the overrun of the last pass, divides the rates. It is above zero
    // because the loop ends only once the positive length has elapsed.
    const double D = seconds_of(Clock::now() - start);
    const Resolution out = RESOLUTIONS[m.resolution_index];
    const size_t n = work_samples.size();
    // Also protects the percentage below, which divides by n.
    if (n == 0)
        fail("benchmark must reach game presentation");
    const size_t over = size_t(std::count_if(work_samples.begin(), work_samples.end(),
                                             [](double w) { return w > BENCH_WORK_BUDGET_MS; }));
    const WorkPercentiles p = work_percentiles(work_samples);
    print(fmt::format("benchmark {}x{}: {:.2f} game fps, {:.2f} presents/s, {:.3f} ms "
                      "composition/present; frame work p50={:.2f} p95={:.2f} p99={:.2f} ms, "
                      "world={}x{}\n",
                      out.width, out.height, double(m.frame_counter - frames_at_start) / D,
                      double(presents) / D, per_present(compose_time, presents), p.p50, p.p95,
                      p.p99, m.native_front_width, m.native_front_height));
    print(fmt::format("stages: guest {:.3f}, compose {:.3f}, upload {:.3f}, presentation wait "
                      "{:.3f} ms/present; {:.1f}% completed frames over 16.67 ms work budget\n",
                      per_present(guest_time, presents), per_present(compose_time, presents),
                      per_present(upload_time, presents), per_present(wait_time, presents),
                      100.0 * double(over) / double(n)));
    if (m.audio.active) {
        // Checked at the end as well as at set-up, so music that changed its output during the run
        // yields no audio figure.
        if (m.audio.music.is_sc55() != m.music_sc55)
            fail("benchmark music failed during measurement");
        print(fmt::format("audio underrun callbacks: {}\n", m.audio.underruns->load()));
    }
    if (!gpu_samples.empty()) {
        const WorkPercentiles g = work_percentiles(gpu_samples);
        print(fmt::format("GPU transfer/blit: p50={:.3f} p95={:.3f} ms (hardware timestamps; "
                          "excludes CPU world/composition and present waits)\n",
                          g.p50, g.p95));
    }
    if (presenter) {
        print(fmt::format("window upload: {:.3f} ms/present (included in frame work above)\n",
                          per_present(upload_time, presents)));
        // The presenter is destroyed before the error counter is read, so validation errors raised
        // while it shuts down count too.
        presenter.reset();
    }
    if (present(env, "QV_VK_VALIDATION") && platform::vulkan_validation_errors.load() != 0)
        fail("Vulkan validation errors");
}

void run_benchmark_dispatch(Vm& vm, const EnvLookup& env, const BenchmarkServices& services)
{
    Machine& m = vm.machine;
    const std::optional<std::string> seconds_text = env("QV_BENCH_SECONDS");
    if (!seconds_text)
        return;
    if (m.verify) {
        print("benchmark skipped: differential mode disables host presentation\n");
        return;
    }
    double seconds = 0.0;
    {
        const std::string& t = *seconds_text;
        char* end = nullptr;
        seconds = std::strtod(t.c_str(), &end);
        // strtod stops at the first character it cannot use, so "5s" leaves end short of the
        // text's end and fails. Empty text needs its own test, since there end already equals the
        // end. "inf" and "nan" parse here and are refused by run_benchmark.
        if (t.empty() || end != t.c_str() + t.size())
            fail(fmt::format("QV_BENCH_SECONDS must be a number: invalid float literal"));
    }

    // Held here and not in run_benchmark, so one stream serves all the passes below.
    std::unique_ptr<AudioStream> stream;
    if (present(env, "QV_BENCH_AUDIO")) {
        stream = services.open_audio(m.audio);
        if (!stream)
            fail("benchmark needs an audio output device");
        Result<MusicOutput> midi = open_windows_midi(services.music);
        m.audio.music.release();
        // A failed MIDI opening is fatal only when SC-55 music was not asked for; otherwise
        // restart_music_output has to supply the output.
        if (midi)
            m.audio.music = std::move(midi.value());
        const char* label = "Windows MIDI";
        if (m.music_sc55) {
            restart_music_output(vm, services.music);
            if (!m.audio.music.is_sc55())
                fail("benchmark music output failed");
            label = "SC-55";
        } else if (!midi) {
            fail("benchmark music output device unavailable");
        }
        print(fmt::format("benchmark audio: {}, {:.0f} Hz\n", label, m.audio.output_rate));
    }

    if (const std::optional<std::string> passes_text = env("QV_BENCH_RENDERERS")) {
        const std::optional<uint64_t> passes = parse_repeat_count(*passes_text);
        if (!passes)
            fail("QV_BENCH_RENDERERS must be a repeat count");
        if (*passes < 1 || *passes > BENCH_MAX_PASSES)
            fail("QV_BENCH_RENDERERS must be between 1 and 20");
        const bool before = m.renderer_vulkan;
        // Each pass runs both renderers and swaps their order: software then Vulkan for k = 0,
        // Vulkan then software for k = 1. Neither one thus always profits from running second.
        // Every run has its own warm-up.
        for (uint64_t k = 0; k < *passes; ++k)
            for (const bool vulkan : {k % 2 == 1, k % 2 == 0}) {
                m.renderer_vulkan = vulkan;
                print(fmt::format("presentation comparison pass {}: {}\n", k + 1,
                                  vulkan ? "vulkan" : "software"));
                run_benchmark(vm, seconds, env);
            }
        // run_benchmark reads the requested renderer from the machine, so the caller's choice is
        // put back after the comparison.
        m.renderer_vulkan = before;
    } else {
        run_benchmark(vm, seconds, env);
    }
    // The stream goes first, so the audio is marked inactive only when this run no longer holds
    // one.
    stream.reset();
    m.audio.active = false;
}

void run_benchmark_dispatch(Vm& vm, const EnvLookup& env)
{
    run_benchmark_dispatch(vm, env, host_benchmark_services());
}

} // namespace game
