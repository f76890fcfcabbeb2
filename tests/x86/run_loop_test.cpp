// qv-label: x86
// The run loops on a flat guest with a fake machine side and a fake host clock: batch sizes and
// counts, the wall-clock anchor and its clamp, HLT, early ends, stops that skip the batch end, and
// the debugging switches.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/flat_guest.h"
#include "x86/cpu.h"
#include "x86/exec.h"
#include "x86/run_loop.h"

namespace {

using namespace std::chrono_literals;

// Default load and start address of the guest code, so the tests can write expected EIP values as
// BASE plus an offset. Watch lines print it as 001000, because they subtract 0x400000.
constexpr uint32_t BASE = 0x401000;

// Host time moves only when asked: by `step` on every reading and by every sleep.
class FakeClock : public x86::HostClock {
  public:
    // The step is added before the value is returned, so the first reading is already one step
    // past the start and `t` always equals the last reading until something sleeps.
    x86::Instant now() override
    {
        t += step;
        ++reads;
        return t;
    }
    void sleep_for(std::chrono::nanoseconds d) override
    {
        // A sleep moves time by exactly the requested amount; it adds no step and does not count
        // as a reading.
        sleeps.push_back(d);
        t += d;
    }
    // Starting one hour in leaves room for the deadlines and anchors that tests place up to ten
    // minutes in the past.
    x86::Instant t{std::chrono::hours(1)};
    std::chrono::nanoseconds step{0};
    int reads = 0;
    std::vector<std::chrono::nanoseconds> sleeps;
};

// Software interrupts the fake machine answers: 21h stops the guest, 60h publishes a frame, 61h
// opens the guide overlay, 62h the options page.
class FakeCpuHost : public x86::CpuHost {
  public:
    x86::PmVector pm_vector(uint8_t n) override { return {0x08, 0xF0000u + 8u * n}; }
    void interrupt(x86::StepResult& out, x86::Cpu&, uint8_t n) override
    {
        // Vectors not listed do nothing, and the guest goes on after the INT. 60h to 62h only
        // change a variable; whether that ends a batch is up to the run loop, which sees the
        // variables through the pointers in RunState.
        switch (n) {
        case 0x21: out.stop(x86::StopReason::Stop, 0x21); break;
        case 0x60: ++frame_counter; break;
        case 0x61: guides_open = true; break;
        case 0x62: options_open = true; break;
        default: break;
        }
    }
    void host_trap(x86::StepResult& out, x86::Cpu&, uint16_t id) override
    {
        // Reports a trap as a stop carrying its id, so an unexpected one ends the run visibly.
        out.stop(x86::StopReason::InvalidOpcode, id);
    }
    uint32_t port_in(uint16_t, uint8_t) override { return 0; }
    void port_out(uint16_t, uint8_t, uint32_t) override {}

    uint64_t frame_counter = 0;
    bool guides_open = false;
    bool options_open = false;
};

// Records what the loop reports and lends it the state it works on, without reacting to either.
// The tests read the vectors and counters afterwards.
class FakeRunHost : public x86::RunHost {
  public:
    // Only a reference is kept, so the clock has to outlive this object.
    explicit FakeRunHost(x86::HostClock& c) : host_clock(c) {}
    x86::RunState state() override
    {
        // Clock, anchor and the three machine variables are passed as pointers, so the loop's
        // writes appear in the fake and a guest interrupt is visible to the loop at once. Rate and
        // switches are passed by value, so tests set them before starting the loop.
        x86::RunState s;
        s.cpu_host = &cpu_host;
        s.host_clock = &host_clock;
        s.clock = &clock;
        s.last_instant = &last_instant;
        s.frame_counter = &cpu_host.frame_counter;
        s.guides_open = &cpu_host.guides_open;
        s.options_open = &cpu_host.options_open;
        s.ips = ips;
        s.switches = switches;
        return s;
    }
    void sample_profile(uint32_t eip) override { samples.push_back(eip); }
    // Moves the guest clock itself and returns the time skipped. The caller must not add it to the
    // clock again, but does charge it to the slice budget and pass it on as idle time.
    double skip_halt() override
    {
        ++skips;
        clock += skip_wait;
        return skip_wait;
    }
    void end_batch(double dt, double idle) override
    {
        batch_dts.push_back(dt);
        idles.push_back(idle);
    }

    FakeCpuHost cpu_host;
    x86::HostClock& host_clock;
    double clock = 0.0;
    // Empty means that no anchor exists yet and the loop has to read the clock for one.
    std::optional<x86::Instant> last_instant;
    double ips = 60000000.0;
    x86::RunSwitches switches;
    double skip_wait = 0.0;
    int skips = 0;
    std::vector<uint32_t> samples;
    std::vector<double> batch_dts;
    std::vector<double> idles;
};

// One guest with its own clock and host, loaded and ready to run. `clock` must stay declared
// before `host`, because members are built in that order and the host binds to the clock.
struct Bench {
    x86::Cpu cpu;
    FakeClock clock;
    FakeRunHost host{clock};

    explicit Bench(const std::vector<uint8_t>& code, uint32_t base = BASE)
    {
        // A load error marks the test as failed but does not end it.
        const std::string err = qvtools::load_flat(cpu, code, base, 0x300000);
        EXPECT_EQ(err, "");
    }
};

// The offset 0xFE is -2, back to the jump's own first byte. Each round is one instruction, so the
// instruction count of a run equals its budget exactly.
const std::vector<uint8_t> SPIN = {0xEB, 0xFE};            // jmp $
// The first arrival at HLT takes one instruction, each later one two, the jump and the HLT. The
// offset 0xFD is -3, from the end of the code back to its start.
const std::vector<uint8_t> HALT_LOOP = {0xF4, 0xEB, 0xFD}; // l: hlt; jmp l
// Puts `tail` behind n one-byte NOPs, so its first instruction is number n + 1 and sits at offset
// n.
std::vector<uint8_t> nops_then(size_t n, const std::vector<uint8_t>& tail)
{
    std::vector<uint8_t> code(n, 0x90);
    for (uint8_t byte : tail)
        code.push_back(byte);
    return code;
}

TEST(RunUntil, PastDeadlineRunsExactlyOneBatch)
{
    Bench b(SPIN);
    b.clock.step = 1ms;
    // The deadline is already a second old. The loop still has to do one batch, so it may look at
    // the deadline only after running.
    const x86::StepResult r = x86::run_until(b.cpu, b.host, b.clock.t - 1s, false);
    EXPECT_TRUE(r.is_continue());
    EXPECT_EQ(b.cpu.icount, x86::UNTIL_BATCH);
    ASSERT_EQ(b.host.batch_dts.size(), 1u);
    EXPECT_EQ(b.host.samples.size(), 1u);
    // Anchor from the call's own start, then one reading per batch.
    EXPECT_EQ(b.clock.reads, 2);
    EXPECT_DOUBLE_EQ(b.host.batch_dts[0], 0.001);
    EXPECT_DOUBLE_EQ(b.host.clock, 0.001);
    ASSERT_TRUE(b.host.last_instant.has_value());
    // The last reading becomes the anchor, so the next call charges the time from here on.
    EXPECT_EQ(*b.host.last_instant, b.clock.t);
}

TEST(RunUntil, AnchorChargesHostTimeBetweenCallsAndIsClamped)
{
    struct Case {
        const char* name;
        std::chrono::nanoseconds since_anchor;
        double expected_dt;
    };
    // The charge is limited at both ends: a clock that went backwards counts as 0, never negative,
    // and ten minutes of suspension shrink to MAX_BATCH_SECONDS instead of making the guest catch
    // up.
    const Case cases[] = {
        {"frame work between calls",  7ms,                      0.007                 },
        {"clock earlier than anchor", -5ms,                     0.0                   },
        {"suspended host",            std::chrono::minutes(10), x86::MAX_BATCH_SECONDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(SPIN);
        // The fake clock stands still here, so the whole charge is the distance to this anchor; -5
        // ms places the anchor in the future.
        b.host.last_instant = b.clock.t - c.since_anchor;
        x86::run_until(b.cpu, b.host, b.clock.t, false);
        ASSERT_EQ(b.host.batch_dts.size(), 1u);
        EXPECT_DOUBLE_EQ(b.host.batch_dts[0], c.expected_dt);
        EXPECT_DOUBLE_EQ(b.host.clock, c.expected_dt);
        EXPECT_EQ(b.clock.reads, 1); // the anchor was given
    }
}

TEST(RunUntil, RunsBatchesUntilTheDeadline)
{
    Bench b(SPIN);
    b.clock.step = 1ms;
    // Taken before the first reading, which will already be one step later.
    const x86::Instant deadline = b.clock.t + 5ms;
    EXPECT_TRUE(x86::run_until(b.cpu, b.host, deadline, false).is_continue());
    // Readings at +1 (anchor), +2 .. +5 ms: four batches, the last one reaching the deadline.
    EXPECT_EQ(b.host.batch_dts.size(), 4u);
    EXPECT_EQ(b.cpu.icount, 4u * x86::UNTIL_BATCH);
    // The guest clock gets the time between the anchor at +1 ms and the last reading at +5 ms.
    EXPECT_NEAR(b.host.clock, 0.004, 1e-12);
}

TEST(RunUntil, HaltSleepsAndKeepsPaceWithTheHostClock)
{
    // The step stays 0, so only the sleeps move host time.
    Bench b(HALT_LOOP);
    const x86::Instant start = b.clock.t;
    const x86::Instant deadline = start + 5ms;
    EXPECT_TRUE(x86::run_until(b.cpu, b.host, deadline, false).is_continue());
    ASSERT_FALSE(b.clock.sleeps.empty());
    for (auto d : b.clock.sleeps)
        EXPECT_EQ(d, x86::HALT_SLEEP);
    // Every batch ends on HLT; its sleep is charged to the next batch, and the interrupts still
    // run after each one.
    EXPECT_EQ(b.host.batch_dts.size(), b.clock.sleeps.size());
    // The first batch is charged nothing and the sleep after the last one is not charged in this
    // call, so the ten sleeps in between make up the 5 ms on the guest clock.
    EXPECT_EQ(b.clock.sleeps.size(), 11u);
    EXPECT_NEAR(b.host.clock, 0.005, 1e-12);
    EXPECT_EQ(b.cpu.eip, BASE + 1); // resumes after the HLT
    for (double idle : b.host.idles)
        EXPECT_EQ(idle, 0.0); // the sleep reaches the next batch through the anchor
}

TEST(RunUntil, StopMidBatchAdvancesClockAndAnchorButSkipsTheBatchEnd)
{
    Bench b(nops_then(10, {0xCD, 0x21}));
    b.clock.step = 3ms;
    const x86::StepResult r = x86::run_until(b.cpu, b.host, b.clock.t + 1s, true);
    EXPECT_TRUE(r.is(x86::StopReason::Stop));
    EXPECT_EQ(r.value, 0x21u);
    // Ten NOPs and the INT itself, which counts although it stops the run.
    EXPECT_EQ(b.cpu.icount, 11u);
    EXPECT_EQ(b.cpu.eip, BASE + 12); // after the stopping instruction
    EXPECT_TRUE(b.host.batch_dts.empty());
    // The profile sample for this batch exists even though its batch end is skipped.
    EXPECT_EQ(b.host.samples.size(), 1u);
    // One step between the anchor and the reading after the stop; the time is charged although
    // end_batch() is not called.
    EXPECT_DOUBLE_EQ(b.host.clock, 0.003);
    ASSERT_TRUE(b.host.last_instant.has_value());
    EXPECT_EQ(*b.host.last_instant, b.clock.t);
}

TEST(RunUntil, EarlyEnds)
{
    struct Case {
        const char* name;
        uint8_t vector;
        bool stop_on_new_frame;
        uint64_t instructions; // executed before returning
    };
    // Three NOPs and the INT make the 4 instructions of the first two cases.
    const Case cases[] = {
  // The batch ends right after the instruction, and its end still runs.
        {"new frame",     0x60, true,  4               },
        {"guide overlay", 0x61, false, 4               },
 // Only checked at the batch end.
        {"options page",  0x62, false, x86::UNTIL_BATCH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The jump to itself after the INT keeps the guest busy, so a loop that misses the early
        // end runs on to a full batch and the count gives it away.
        Bench b(nops_then(3, {0xCD, c.vector, 0xEB, 0xFE}));
        b.clock.step = 1ms;
        // With 1 ms steps an hour is far away, so the return comes from the changed variable and
        // not from the deadline.
        const x86::StepResult r =
            x86::run_until(b.cpu, b.host, b.clock.t + 1h, c.stop_on_new_frame);
        EXPECT_TRUE(r.is_continue());
        EXPECT_EQ(b.cpu.icount, c.instructions);
        EXPECT_EQ(b.host.batch_dts.size(), 1u);
    }
}

TEST(RunUntil, NewFrameIgnoredWithoutStopOnNewFrame)
{
    Bench b(nops_then(3, {0xCD, 0x60, 0xEB, 0xFE}));
    b.clock.step = 1ms;
    // Readings at +1 (anchor), +2 and +3 ms make two batches. The frame published in the first one
    // does not cut the run short.
    x86::run_until(b.cpu, b.host, b.clock.t + 3ms, false);
    EXPECT_EQ(b.host.cpu_host.frame_counter, 1u);
    EXPECT_EQ(b.host.batch_dts.size(), 2u);
}

TEST(RunSlice, BudgetsAndBatches)
{
    struct Case {
        const char* name;
        double ips;
        uint64_t instructions;
        size_t batches;
    };
    // The budget is a twentieth of a second: 60000000 / 20 = 3000000 instructions, or 1500 batches
    // of 2000. 41000 gives 2050, a full batch and one of 50, and 30.5 gives 1.525, cut to 1. A
    // rate of zero, below zero or NaN gives no budget at all.
    const Case cases[] = {
        {"default rate",                       60000000.0,                               3000000, 1500},
        {"budget not a multiple of the batch", 41000.0,                                  2050,    2   },
        {"fractional budget truncates",        30.5,                                     1,       1   },
        {"zero rate",                          0.0,                                      0,       0   },
        {"negative rate",                      -1000.0,                                  0,       0   },
        {"NaN rate",                           std::numeric_limits<double>::quiet_NaN(), 0,       0   },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(SPIN);
        b.host.ips = c.ips;
        // Set so that the test can see the slice clear it. A slice runs on instruction counts, and
        // an old anchor would charge its host time to a later run_until().
        b.host.last_instant = b.clock.t;
        EXPECT_TRUE(x86::run_slice(b.cpu, b.host).is_continue());
        EXPECT_EQ(b.cpu.icount, c.instructions);
        EXPECT_EQ(b.host.batch_dts.size(), c.batches);
        EXPECT_EQ(b.host.samples.size(), c.batches);
        EXPECT_FALSE(b.host.last_instant.has_value());
        // Guest time in a slice is instructions divided by the rate, so the host clock is not read
        // at all.
        EXPECT_EQ(b.clock.reads, 0);
        // Without batches back() would have no element to return, and the rate may be 0 as a
        // divisor.
        if (c.batches) {
            EXPECT_NEAR(b.host.clock, double(c.instructions) / c.ips, 1e-12);
            // The last batch holds only the rest of the budget: 2050 - 2000 = 50 instructions in
            // the second case.
            EXPECT_DOUBLE_EQ(b.host.batch_dts.back(),
                             double(c.instructions - (c.batches - 1) * x86::SLICE_BATCH) / c.ips);
        }
    }
}

TEST(RunSlice, HaltSkipsToTheTimerTickAndChargesTheBudget)
{
    Bench b(HALT_LOOP);
    b.host.ips = 1000000.0;  // budget 50000
    b.host.skip_wait = 0.01; // 10000 instructions at this rate
    EXPECT_TRUE(x86::run_slice(b.cpu, b.host).is_continue());
    // 1 + 10000, then 4 x (2 + 10000): 50009 >= 50000 after five batches.
    EXPECT_EQ(b.host.skips, 5);
    EXPECT_EQ(b.host.batch_dts.size(), 5u);
    // Only executed instructions count here, 1 + 4 x 2. The skipped wait uses up budget but does
    // not enter `icount`.
    EXPECT_EQ(b.cpu.icount, 9u);
    // `dt` covers just the instructions run, one in the first batch and two in the later ones; the
    // skipped 0.01 s is reported separately as idle time.
    EXPECT_DOUBLE_EQ(b.host.batch_dts[0], 1e-6);
    EXPECT_DOUBLE_EQ(b.host.batch_dts[1], 2e-6);
    for (double idle : b.host.idles)
        EXPECT_EQ(idle, 0.01);
    // Nine instructions at a million per second plus five waits of 0.01 s, each added once by
    // skip_halt().
    EXPECT_NEAR(b.host.clock, 9e-6 + 0.05, 1e-12);
}

TEST(RunSlice, HaltWithAHugeWaitEndsTheSlice)
{
    Bench b(HALT_LOOP);
    b.host.ips = 1e300;
    // Wait times rate overflows to infinity and counts as the largest uint64_t. Adding the
    // instruction already run must not wrap round to a small number, or the slice would go on.
    b.host.skip_wait = 1e300; // the charged instructions saturate instead of wrapping
    EXPECT_TRUE(x86::run_slice(b.cpu, b.host).is_continue());
    EXPECT_EQ(b.host.batch_dts.size(), 1u);
}

TEST(RunSlice, StopSkipsTheBatchEndAndGuidesEndTheSliceAfterTheBatch)
{
    {
        Bench b(nops_then(10, {0xCD, 0x21}));
        b.host.ips = 1000000.0;
        const x86::StepResult r = x86::run_slice(b.cpu, b.host);
        EXPECT_TRUE(r.is(x86::StopReason::Stop));
        EXPECT_TRUE(b.host.batch_dts.empty());
        // Eleven instructions at a million per second: the clock moves for the stopped batch
        // although its end is skipped.
        EXPECT_DOUBLE_EQ(b.host.clock, 11e-6);
    }
    {
        SCOPED_TRACE("guides");
        Bench b(nops_then(3, {0xCD, 0x61, 0xEB, 0xFE}));
        // At the default rate the budget is 3000000, so ending after a single batch is due to the
        // guides variable.
        EXPECT_TRUE(x86::run_slice(b.cpu, b.host).is_continue());
        EXPECT_EQ(b.cpu.icount, x86::SLICE_BATCH); // no per-instruction test in a slice
        EXPECT_EQ(b.host.batch_dts.size(), 1u);
    }
    {
        SCOPED_TRACE("options");
        Bench b(nops_then(3, {0xCD, 0x62, 0xEB, 0xFE}));
        b.host.ips = 100000.0;
        EXPECT_TRUE(x86::run_slice(b.cpu, b.host).is_continue());
        // The options page does not end a slice: the whole budget of 100000 / 20 runs.
        EXPECT_EQ(b.cpu.icount, 5000u);
    }
}

// The plain batch (the executor's own runner) and the instrumented one (step by step, with a
// switch that never acts) leave the same guest, clock and batch ends behind.
TEST(RunSlice, PlainAndInstrumentedBatchesAgree)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> code;
    };
    // At 100000 instructions per second the budget is 5000, split into 2000, 2000 and 1000. The
    // INT is instruction 4101 and so falls in the third batch.
    const std::vector<uint8_t> late_stop = nops_then(4100, {0xCD, 0x21});
    const std::vector<uint8_t> guides = nops_then(3, {0xCD, 0x61, 0xEB, 0xFE});
    const Case cases[] = {
        {"busy loop",               SPIN     },
        {"HLT loop",                HALT_LOOP},
        {"stop in the third batch", late_stop},
        {"guides in the first",     guides   },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench plain(c.code);
        Bench counted(c.code);
        uint64_t hits = 0;
        // An enabled counter is enough to select the step-by-step runner, while its unreachable
        // address keeps it from acting.
        counted.host.switches.count_enabled = true;
        counted.host.switches.count_linear = 0x3000000; // never reached
        counted.host.switches.count_hits = &hits;
        for (Bench* b : {&plain, &counted}) {
            b->host.ips = 100000.0;
            // A skipped wait costs 0.001 x 100000 = 100 instructions, so the HLT loop goes through
            // many batches before the budget is gone.
            b->host.skip_wait = 0.001;
        }
        const x86::StepResult a = x86::run_slice(plain.cpu, plain.host);
        const x86::StepResult b = x86::run_slice(counted.cpu, counted.host);
        EXPECT_EQ(a.code, b.code);
        EXPECT_EQ(a.value, b.value);
        EXPECT_EQ(plain.cpu.icount, counted.cpu.icount);
        EXPECT_EQ(plain.cpu.eip, counted.cpu.eip);
        EXPECT_EQ(plain.cpu.insn_eip, counted.cpu.insn_eip);
        for (int r = 0; r < 8; ++r)
            EXPECT_EQ(plain.cpu.regs[r], counted.cpu.regs[r]) << "register " << r;
        // Compared exactly, not within a tolerance: both runners have to split the batches alike
        // and add the same values in the same order.
        EXPECT_EQ(plain.host.clock, counted.host.clock);
        EXPECT_EQ(plain.host.batch_dts, counted.host.batch_dts);
        EXPECT_EQ(plain.host.samples, counted.host.samples);
        EXPECT_EQ(plain.host.skips, counted.host.skips);
        // Confirms that the switch stayed passive, so any difference found above comes from the
        // runner.
        EXPECT_EQ(hits, 0u);
    }
}

TEST(RunSwitches, WatchLineText)
{
    struct Case {
        const char* name;
        uint32_t linear;
        uint8_t old_value, new_value;
        uint32_t insn;
        double clock;
        const char* line;
    };
    // Addresses are printed relative to 0x400000 with at least six digits, so 0x4A1234 becomes
    // 0A1234. Below that base the subtraction wraps: 0x3FF000 gives FFFFF000, eight digits. The
    // clock is rounded to three decimals.
    const Case cases[] = {
        {"game data",           0x4A1234, 0x00, 0x7F, 0x412345, 12.3456,
         "[watch] 0A1234: 00 -> 7F at 012345 t=12.346\n"    },
        {"start of the run",    0x400010, 0xFF, 0x0A, 0x400000, 0.0,
         "[watch] 000010: FF -> 0A at 000000 t=0.000\n"     },
        {"below the link base", 0x3FF000, 0x01, 0x02, 0x401000, 1234.5,
         "[watch] FFFFF000: 01 -> 02 at 001000 t=1234.500\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(x86::watch_line(c.linear, c.old_value, c.new_value, c.insn, c.clock), c.line);
    }
}

TEST(RunSwitches, WatchReportsEveryChangeInSlicesOnly)
{
    // mov byte [0x500000], 1; mov byte [0x500000], 2; int 21h
    const std::vector<uint8_t> code = {0x90, 0xC6, 0x05, 0x00, 0x00, 0x50, 0x00, 0x01, 0xC6,
                                       0x05, 0x00, 0x00, 0x50, 0x00, 0x02, 0xCD, 0x21};
    x86::WatchEntry watch[2] = {
        {0x500000, 0},
        {0x500100, 0}
    };
    {
        Bench b(code);
        // The entry remembers 0 while memory holds 0x7F. The difference is found after the NOP at
        // 001000, although that instruction wrote nothing.
        x86::write_u8(b.cpu, 0x500100, 0x7F); // not 0: reported after the first instruction
        // All three lines show 1.250, because the clock moves only when the batch is over.
        b.host.clock = 1.25;
        b.host.switches.watch = watch;
        b.host.switches.watch_count = 2;
        testing::internal::CaptureStderr();
        x86::run_slice(b.cpu, b.host);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "[watch] 100100: 00 -> 7F at 001000 t=1.250\n"
                  "[watch] 100000: 00 -> 01 at 001001 t=1.250\n"
                  "[watch] 100000: 01 -> 02 at 001008 t=1.250\n");
        // The loop writes the values it has seen back into the caller's array, so a later slice
        // reports only new changes.
        EXPECT_EQ(watch[0].last, 2);
        EXPECT_EQ(watch[1].last, 0x7F);
    }
    {
        SCOPED_TRACE("run_until");
        // The slice above left 2 here. Back at 0, the entry differs from memory as soon as the
        // guest stores 1, yet run_until() neither prints nor updates it.
        watch[0].last = 0;
        Bench b(code);
        b.host.switches.watch = watch;
        b.host.switches.watch_count = 1;
        testing::internal::CaptureStderr();
        x86::run_until(b.cpu, b.host, b.clock.t, false);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(watch[0].last, 0);
    }
}

TEST(RunSwitches, CounterCountsArrivalsInBothLoops)
{
    // mov ecx, 1000; head: dec ecx; jnz head; int 21h
    const std::vector<uint8_t> code = {0xB9, 0xE8, 0x03, 0x00, 0x00, 0x49, 0x75, 0xFD, 0xCD, 0x21};
    for (bool slice : {true, false}) {
        SCOPED_TRACE(slice ? "run_slice" : "run_until");
        Bench b(code);
        // Starting at 5 shows that the loop adds to the caller's counter instead of resetting it.
        uint64_t hits = 5;
        b.host.switches.count_enabled = true;
        // The DEC after the five-byte MOV. It is reached once by falling through and 999 times by
        // the jump, giving 1000 arrivals.
        b.host.switches.count_linear = BASE + 5;
        b.host.switches.count_hits = &hits;
        const x86::StepResult r = slice ? x86::run_slice(b.cpu, b.host)
                                        : x86::run_until(b.cpu, b.host, b.clock.t + 1h, false);
        EXPECT_TRUE(r.is(x86::StopReason::Stop));
        EXPECT_EQ(hits, 1005u);
    }
}

TEST(RunSwitches, ForcedSceneActsBeforeTheInstructionAtItsSite)
{
    // Four NOPs end at the site, where `mov esi, edx` sees the forced EDX.
    Bench b({0x90, 0x90, 0x90, 0x90, 0x89, 0xD6, 0xCD, 0x21}, x86::SCENE_SITE - 4);
    // EBP is the base for the two scene slots read back below.
    b.cpu.regs[x86::EBP] = 0x100000;
    b.host.switches.scene_forced = true;
    b.host.switches.scene_value = 7;
    b.cpu.set_code_range(x86::SCENE_SITE - 4, 8);
    x86::run_slice(b.cpu, b.host);
    // The guest's own MOV copied EDX, so 7 in ESI proves that the register was forced before the
    // instruction at the site ran and not after it.
    EXPECT_EQ(b.cpu.regs[x86::ESI], 7u);
    EXPECT_EQ(x86::read_u32(b.cpu, 0x100000 + x86::SCENE_SLOT_A), 7u);
    EXPECT_EQ(x86::read_u32(b.cpu, 0x100000 + x86::SCENE_SLOT_B), 7u);
}

TEST(RunSwitches, ForcedVehicleSites)
{
    // NOPs over the whole range; at the first site `mov esi, eax` keeps the forced EAX.
    const uint32_t start = x86::VEHICLE_MATCH_SITE - 2;
    // The code reaches two bytes past the last site, followed by the INT that ends the run.
    std::vector<uint8_t> code(x86::VEHICLE_CLEAR_SITE + 2 - start, 0x90);
    code[x86::VEHICLE_MATCH_SITE - start] = 0x89;
    code[x86::VEHICLE_MATCH_SITE - start + 1] = 0xC6;
    code.push_back(0xCD);
    code.push_back(0x21);
    struct Case {
        const char* name;
        uint32_t ebp;
        uint32_t esi;
    };
    // EBP tells the vehicles apart: 12, four times the forced value 3, is the match and lets ESI
    // become 0, while 8 is another vehicle and gets 0x7000.
    const Case cases[] = {
        {"the forced vehicle", 12, 0     },
        {"another vehicle",    8,  0x7000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(code, start);
        b.cpu.regs[x86::EBP] = c.ebp;
        // A value that neither case expects, so ESI shows that EAX was replaced before the MOV
        // copied it.
        b.cpu.regs[x86::EAX] = 0x1234;
        b.cpu.regs[x86::ECX] = 5;
        b.host.switches.vehicle_forced = true;
        b.host.switches.vehicle_value = 3;
        x86::run_slice(b.cpu, b.host);
        EXPECT_EQ(b.cpu.regs[x86::ESI], c.esi);
        EXPECT_EQ(b.cpu.regs[x86::EBX], 6u);
        EXPECT_EQ(b.cpu.regs[x86::EDX], 7u);
        // The guest code never writes EAX, EBX or EDX, so these values come from the switch. For
        // the other vehicle EAX was 0x7000 at the MOV, so it was set to 0 after that.
        EXPECT_EQ(b.cpu.regs[x86::EAX], 0u);
    }
}

TEST(RunSlice, SaturatingCount)
{
    // Negative values and NaN become 0, fractions are cut off and values too large stop at the
    // maximum. The limits are needed because converting an out-of-range double to an integer is
    // undefined in C++.
    EXPECT_EQ(x86::saturating_count(-0.5), 0u);
    EXPECT_EQ(x86::saturating_count(std::numeric_limits<double>::quiet_NaN()), 0u);
    EXPECT_EQ(x86::saturating_count(1.999), 1u);
    EXPECT_EQ(x86::saturating_count(3000000.0), 3000000u);
    EXPECT_EQ(x86::saturating_count(1e20), std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(x86::saturating_count(std::numeric_limits<double>::infinity()),
              std::numeric_limits<uint64_t>::max());
}

} // namespace
