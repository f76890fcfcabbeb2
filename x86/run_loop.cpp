// run_until and run_slice: batches of `step`, the per-instruction debugging switches in their own
// instantiation (so they cost nothing when off), and the per-batch order of clock, interrupts,
// timer events and sound.
#include "x86/run_loop.h"

#include <algorithm>
#include <limits>

#include "x86/exec.h"

namespace x86 {

namespace {

double seconds_between(Instant from, Instant to)
{
    if (to <= from)
        return 0.0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return static_cast<double>(ns) / 1e9;
}

uint64_t saturating_add(uint64_t a, uint64_t b)
{
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

// Up to UNTIL_BATCH instructions; ends early on a stop, an open guide overlay or a new frame.
// `frames` points at the frame counter, or at frame0 itself when new frames do not end the run.
template <bool SWITCHES>
void until_batch(StepResult& out, Cpu& cpu, RunState& s, const uint64_t* frames, uint64_t frame0)
{
    CpuHost& host = *s.cpu_host;
    const bool* guides = s.guides_open;
    if constexpr (!SWITCHES) {
        // Without switches nothing acts between instructions but the two early-end tests, which
        // only a call into the host can change: the batch runner tests them after each such call.
        const BatchWatch watch{guides, frames, frame0};
        run_steps(out, cpu, host, UNTIL_BATCH, &watch);
        return;
    }
    for (uint32_t i = 0; i < UNTIL_BATCH; ++i) {
        step(out, cpu, host);
        if (!out.is_continue()) [[unlikely]]
            return;
        // Before the early-end tests, so a batch that ends here cannot skip the switch that
        // belongs to the next instruction.
        if constexpr (SWITCHES)
            apply_switches<false>(cpu, s.switches, *s.clock);
        if (*guides | (*frames != frame0)) [[unlikely]]
            return;
    }
}

template <bool SWITCHES> void slice_batch(StepResult& out, Cpu& cpu, RunState& s, uint64_t n)
{
    CpuHost& host = *s.cpu_host;
    if constexpr (SWITCHES) {
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t executed = cpu.eip;
            step(out, cpu, host);
            if (!out.is_continue()) [[unlikely]]
                return;
            apply_switches<true>(cpu, s.switches, *s.clock, executed);
        }
    } else {
        // A slice tests nothing between instructions: the executor's batch runner, with the step
        // expanded in its own loop, does the whole batch.
        run_steps(out, cpu, host, n);
    }
}

} // namespace

uint64_t saturating_count(double x)
{
    if (!(x > 0.0))
        return 0;
    if (x >= 18446744073709551616.0)
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(x);
}

StepResult run_until(Cpu& cpu, RunHost& host, Instant deadline, bool stop_on_new_frame)
{
    RunState s = host.state();
    const uint64_t frame0 = *s.frame_counter;
    const uint64_t* frames = stop_on_new_frame ? s.frame_counter : &frame0;
    Instant anchor = s.last_instant->has_value() ? **s.last_instant : s.host_clock->now();
    const bool switches = s.switches.any(false);
    StepResult out;
    for (;;) {
        if (switches)
            until_batch<true>(out, cpu, s, frames, frame0);
        else
            until_batch<false>(out, cpu, s, frames, frame0);

        host.sample_profile(cpu.eip);
        const Instant now = s.host_clock->now();
        const double dt = std::min(seconds_between(anchor, now), MAX_BATCH_SECONDS);
        *s.last_instant = now;
        *s.clock += dt;
        if (!out.is_continue()) {
            if (!out.is(StopReason::Halt))
                return out;
            // The sleep is charged to the next batch through the anchor.
            s.host_clock->sleep_for(HALT_SLEEP);
            out.set_continue();
        }
        host.end_batch(dt, 0.0);
        if (now >= deadline || *s.options_open || *s.guides_open || *frames != frame0)
            return out;
        anchor = now;
    }
}

StepResult run_slice(Cpu& cpu, RunHost& host)
{
    RunState s = host.state();
    // Host time spent between slices is not guest time.
    s.last_instant->reset();
    StepResult out;
    const uint64_t budget = saturating_count(s.ips * SLICE_SECONDS);
    if (budget == 0)
        return out;
    const bool switches = s.switches.any(true);
    uint64_t done = 0;
    for (;;) {
        const uint64_t n = std::min<uint64_t>(budget - done, SLICE_BATCH);
        const uint64_t icount0 = cpu.icount;
        if (switches)
            slice_batch<true>(out, cpu, s, n);
        else
            slice_batch<false>(out, cpu, s, n);

        host.sample_profile(cpu.eip);
        const uint64_t k = std::max<uint64_t>(cpu.icount - icount0, 1);
        done = saturating_add(done, k);
        const double dt = static_cast<double>(k) / s.ips;
        *s.clock += dt;
        double wait = 0.0;
        if (!out.is_continue()) {
            if (!out.is(StopReason::Halt))
                return out;
            // The skipped time is charged to the budget at the configured rate.
            wait = host.skip_halt();
            done = saturating_add(done, saturating_count(s.ips * wait));
            out.set_continue();
        }
        host.end_batch(dt, wait);
        if (*s.guides_open || done >= budget)
            return out;
    }
}

} // namespace x86
