// qv-label: machine
// Machine time after each batch: retrace, PIT phase, IRQ 0 and IRQ 1 gated by IF, in-service and
// mask bits, the BIOS default handling, and the run loops bound to a Vm with a guest timer handler.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "machine/machine_host.h"
#include "machine/machine_time.h"
#include "machine/memory_map.h"
#include "machine/timer_events.h"
#include "machine/vm.h"
#include "tests/support/paths.h"
#include "tools/flat_guest.h"
#include "x86/flags.h"

namespace {

using namespace std::chrono_literals;

// Tests that use this address only check that EIP arrives there and run no code from it, so it
// needs no real handler.
constexpr uint32_t HANDLER = 0x402000;
constexpr uint32_t STACK = 0x300000;

// A host clock under test control: no real time passes, and a sleep just moves the reading
// forward. With the default step of 0 the time stands still between calls, so elapsed times come
// out exact.
class FixedClock : public x86::HostClock {
  public:
    x86::Instant now() override
    {
        // The step is added before the reading is returned, so even the first call gives a time
        // later than the t a test has stored as last_instant or passed as a deadline.
        t += step;
        return t;
    }
    void sleep_for(std::chrono::nanoseconds d) override { t += d; }
    // Starting at one hour leaves room to set last_instant back by 30 minutes without going below
    // zero.
    x86::Instant t{std::chrono::hours(1)};
    std::chrono::nanoseconds step{0};
};

// A Vm without boot: flat descriptors, the default interrupt stubs, code at 0x401000.
struct VmBench {
    // The Vm must be declared first: members are initialised in declaration order, and the two
    // references and the host below are all taken from it.
    std::unique_ptr<game::Vm> vm = std::make_unique<game::Vm>();
    game::Machine& m = vm->machine;
    x86::Cpu& cpu = vm->cpu;
    game::MachineHost host{vm->machine};

    // The default program is a two-byte jump to itself, so EIP stays at 0x401000 however long it
    // runs. Loading also leaves EIP at the start of the code and interrupts enabled; tests that
    // don't set eflags themselves depend on that.
    explicit VmBench(const std::vector<uint8_t>& code = {0xEB, 0xFE})
    {
        EXPECT_EQ(qvtools::load_flat(cpu, code, 0x401000, STACK), "");
        game::write_interrupt_stubs(cpu);
    }
    // Takes the interrupt vector, not the IRQ number: IRQ 0 arrives at vector 8 and IRQ 1 at
    // vector 9. The selector equals the default one, so only the offset changes.
    void hook_vector(uint8_t n, uint32_t offset) { m.pm_vectors[n] = {0x08, offset}; }
    uint32_t ticks() const { return x86::read_u32(cpu, game::BDA_TIMER_TICKS); }
    // Holds just after delivery, before the handler has executed an instruction that moves EIP on.
    bool entered(uint32_t handler) const { return cpu.eip == handler; }
};

TEST(MachineTime, RetraceIsSetForTheFirstTenthOfEachPeriod)
{
    struct Case {
        const char* name;
        double clock;
        bool retrace;
    };
    // The flag follows the fraction of clock * 70: 100.05 periods leave 0.05, which is below 0.1
    // and so in retrace, while 0.11 is already past it.
    const Case cases[] = {
        {"start",                  0.0,           true },
        {"inside the first tenth", 0.09 / 70.0,   true },
        {"past the first tenth",   0.11 / 70.0,   false},
        {"middle of a period",     0.5 / 70.0,    false},
        {"a later period",         100.05 / 70.0, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmBench b;
        b.m.clock = c.clock;
        // The flag starts at the opposite value, so a call that left it untouched would fail.
        b.m.vga.retrace = !c.retrace;
        // With no time elapsed the clock stays at the value of the case.
        game::tick_interrupts(b.m, b.cpu, 0.0);
        EXPECT_EQ(b.m.vga.retrace, c.retrace);
    }
}

// pit_phase counts timer periods, and a tick is due from 1.0 on. Delivery takes exactly 1.0 off,
// so 1.5 becomes 0.5. While IF, the in-service bit or the mask bit blocks the tick, the phase
// keeps its value and the tick is postponed, not lost.
TEST(MachineTime, Irq0Gating)
{
    struct Case {
        const char* name;
        double phase;
        bool if_set;
        uint8_t in_service, mask;
        bool hooked;
        uint32_t ticks; // BIOS tick count after the call
        bool entered;   // the guest handler was entered
        uint8_t in_service_after;
        double phase_after;
    };
    // Only bit 0 of the in-service and mask bytes matters to IRQ 0. With in_service 2 the handler
    // is still entered and the byte becomes 3; mask 0xFE blocks the other seven lines and lets the
    // tick through. At the default vector the BIOS acknowledges at once, so the bit is clear again
    // afterwards.
    const Case cases[] = {
        {"default vector counts the BIOS tick", 1.5, true,  0, 0,    false, 1, false, 0, 0.5},
        {"guest handler entered",               1.5, true,  0, 0,    true,  0, true,  1, 0.5},
        {"not yet due",                         0.9, true,  0, 0,    true,  0, false, 0, 0.9},
        {"IF clear",                            1.5, false, 0, 0,    true,  0, false, 0, 1.5},
        {"in service",                          1.5, true,  1, 0,    true,  0, false, 1, 1.5},
        {"masked",                              1.5, true,  0, 1,    true,  0, false, 0, 1.5},
        {"masked at the default vector",        1.5, true,  0, 1,    false, 0, false, 0, 1.5},
        {"other IRQ in service",                1.5, true,  2, 0,    true,  0, true,  3, 0.5},
        {"other IRQ masked",                    2.0, true,  0, 0xFE, false, 1, false, 0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmBench b;
        // 0x200 is IF; 0x002 is the reserved bit that reads as 1 on x86.
        b.cpu.eflags = c.if_set ? 0x202 : 0x002;
        b.m.pit_phase = c.phase;
        b.m.pic_in_service = c.in_service;
        b.m.pic_mask = c.mask;
        if (c.hooked)
            b.hook_vector(8, HANDLER);
        const uint32_t esp = b.cpu.regs[x86::ESP];
        game::tick_interrupts(b.m, b.cpu, 0.0);
        EXPECT_EQ(b.ticks(), c.ticks);
        EXPECT_EQ(b.entered(HANDLER), c.entered);
        // Entering the handler pushes EFLAGS, CS and EIP as three dwords, 12 bytes, with EIP at
        // the lowest address. The default vector is handled without entering guest code, so ESP
        // must not move there.
        EXPECT_EQ(b.cpu.regs[x86::ESP], c.entered ? esp - 12 : esp);
        EXPECT_EQ(b.m.pic_in_service, c.in_service_after);
        EXPECT_DOUBLE_EQ(b.m.pit_phase, c.phase_after);
        if (c.entered) {
            // Entry clears IF, so no further IRQ can interrupt the handler until it enables
            // interrupts or returns.
            EXPECT_EQ(b.cpu.eflags & x86::FLAG_IF, 0u);
            EXPECT_EQ(x86::read_u32(b.cpu, esp - 12), 0x401000u); // the interrupted EIP
        }
    }
}

// A call takes at most one byte from the scan code queue. IF clear or IRQ 1 in service leaves the
// byte queued for a later call, whereas a masked IRQ 1 still moves it into kbd_data and the guest
// is not told.
TEST(MachineTime, Irq1Delivery)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> queue;
        bool if_set;
        uint8_t in_service, mask;
        bool hooked;
        uint8_t kbd_data;
        std::vector<uint16_t> keys;
        bool entered;
        size_t left; // scan codes still queued
    };
    // A BIOS key holds the scan code in the high byte and the ASCII code in the low byte: 0x1E
    // with 'a' (0x61) gives 0x1E61, and F1 has no ASCII code, so 0x3B00. Release codes have bit 7
    // set and store no key. An E0 prefix counts as a byte of its own, which leaves 0x48 queued.
    const Case cases[] = {
        {"make code at the default vector", {0x1E},       true,  0, 0, false, 0x1E, {0x1E61}, false, 0},
        {"release code stores nothing",     {0x9E},       true,  0, 0, false, 0x9E, {},       false, 0},
        {"F1",                              {0x3B},       true,  0, 0, false, 0x3B, {0x3B00}, false, 0},
        {"E0 prefix first",                 {0xE0, 0x48}, true,  0, 0, false, 0xE0, {},       false, 1},
        {"guest handler",                   {0x1E, 0x9E}, true,  0, 0, true,  0x1E, {},       true,  1},
        {"masked: latched and lost",        {0x1E},       true,  0, 2, true,  0x1E, {},       false, 0},
        {"in service",                      {0x1E},       true,  2, 0, true,  0,    {},       false, 1},
        {"IF clear",                        {0x1E},       false, 0, 0, true,  0,    {},       false, 1},
        {"empty queue",                     {},           true,  0, 0, true,  0,    {},       false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmBench b;
        b.cpu.eflags = c.if_set ? 0x202 : 0x002;
        b.m.pic_in_service = c.in_service;
        b.m.pic_mask = c.mask;
        b.m.scancodes.assign(c.queue.begin(), c.queue.end());
        if (c.hooked)
            b.hook_vector(9, HANDLER);
        game::tick_interrupts(b.m, b.cpu, 0.0);
        EXPECT_EQ(b.m.kbd_data, c.kbd_data);
        // The keys are copied into a vector so that the whole content and its order are compared
        // in one step.
        EXPECT_EQ(std::vector<uint16_t>(b.m.bios_keys.begin(), b.m.bios_keys.end()), c.keys);
        EXPECT_EQ(b.entered(HANDLER), c.entered);
        EXPECT_EQ(b.m.scancodes.size(), c.left);
        // Bit 1 ends up set if the guest handler was entered or if the case started with it set;
        // the BIOS path clears it again.
        EXPECT_EQ((b.m.pic_in_service & 2) != 0, c.entered || (c.in_service & 2));
    }
}

TEST(MachineTime, Irq1TraceNamesTheScanCodeAndTheInterruptedCode)
{
    VmBench b;
    b.hook_vector(9, HANDLER);
    b.m.scancodes = {0x1E, 0x9E};
    b.m.trace_irq = true;
    // The trace prints the address less 0x400000, so 0x447B95 appears as 047B95. EIP is set before
    // the call because delivery replaces it with the handler address.
    b.cpu.eip = 0x447B95;
    testing::internal::CaptureStderr();
    game::tick_interrupts(b.m, b.cpu, 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[irq1] sc=1E at 047B95\n");
    // Nothing is traced when the BIOS takes the key.
    VmBench d;
    d.m.scancodes = {0x1E};
    d.m.trace_irq = true;
    testing::internal::CaptureStderr();
    game::tick_interrupts(d.m, d.cpu, 0.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Entering the timer handler clears IF, so the key cannot be delivered in the same call. The BIOS
// path leaves IF alone, which is why the second bench gets its tick and its key from one call.
TEST(MachineTime, Irq0ToAGuestHandlerHoldsIrq1Back)
{
    VmBench b;
    b.hook_vector(8, HANDLER);
    b.m.pit_phase = 1.0;
    b.m.scancodes = {0x1E};
    game::tick_interrupts(b.m, b.cpu, 0.0);
    EXPECT_TRUE(b.entered(HANDLER));
    EXPECT_EQ(b.m.scancodes.size(), 1u);
    EXPECT_EQ(b.m.pic_in_service, 1);
    // Back at the default timer vector the same tick goes to the BIOS and IRQ 1 follows at once.
    VmBench d;
    d.m.pit_phase = 1.0;
    d.m.scancodes = {0x1E};
    game::tick_interrupts(d.m, d.cpu, 0.0);
    EXPECT_EQ(d.ticks(), 1u);
    EXPECT_EQ(d.m.bios_keys.size(), 1u);
}

// When a tick and a key are both waiting, they take turns. If the tick went first at each call, a
// backlog of ticks could hold the keys back for as long as it lasted.
TEST(MachineTime, KeyHeldBackByIrq0GoesBeforeTheNextTick)
{
    VmBench b;
    b.hook_vector(8, HANDLER);
    // A different address from the timer handler, so that EIP alone shows which of the two was
    // entered.
    b.hook_vector(9, HANDLER + 0x100);
    b.m.pit_phase = 3.0; // a backlog: a tick is due at each of the next calls
    b.m.scancodes = {0x1E, 0x9E};
    game::tick_interrupts(b.m, b.cpu, 0.0);
    EXPECT_TRUE(b.entered(HANDLER));
    EXPECT_EQ(b.m.scancodes.size(), 2u);
    // The timer handler ends (EOI, IRET) within the next batch.
    const auto handler_ends = [&b] {
        // Stands in for the handler's last steps: clearing the in-service bits is the EOI, and
        // restoring IF and EIP is the IRET. ESP is not restored, so each entry pushes its frame 12
        // bytes lower.
        b.m.pic_in_service = 0;
        b.cpu.eflags = 0x202;
        b.cpu.eip = 0x401000;
    };
    handler_ends();
    game::tick_interrupts(b.m, b.cpu, 0.0);
    EXPECT_TRUE(b.entered(HANDLER + 0x100));
    EXPECT_EQ(b.m.kbd_data, 0x1E);
    EXPECT_EQ(b.m.pic_in_service, 2);
    EXPECT_EQ(b.m.pit_phase, 2.0); // the tick waits for the next call
    // The keyboard handler ends: the tick is first again, and holds the second byte back.
    handler_ends();
    game::tick_interrupts(b.m, b.cpu, 0.0);
    EXPECT_TRUE(b.entered(HANDLER));
    EXPECT_EQ(b.m.pit_phase, 1.0);
    EXPECT_EQ(b.m.scancodes.size(), 1u);
    handler_ends();
    game::tick_interrupts(b.m, b.cpu, 0.0);
    EXPECT_TRUE(b.entered(HANDLER + 0x100));
    EXPECT_EQ(b.m.kbd_data, 0x9E);
    EXPECT_TRUE(b.m.scancodes.empty());
}

// The phase grows by 1193182 / reload * seconds. 0.05 s at reload 65536 gives about 0.91, which is
// short of a tick, so the BIOS count stays 0.
TEST(MachineTime, PitPhaseGrowsWithTheReloadAndKeepsABoundedBacklog)
{
    VmBench b;
    game::tick_interrupts(b.m, b.cpu, 0.05);
    EXPECT_NEAR(b.m.pit_phase, 1193182.0 / 65536.0 * 0.05, 1e-12); // about 0.91
    EXPECT_EQ(b.ticks(), 0u);

    // Cleared so that the 0.91 from the first call does not add to the second result of about 0.5.
    b.m.pit_phase = 0.0;
    b.m.pit_reload = 11932; // about 100 Hz
    game::tick_interrupts(b.m, b.cpu, 0.005);
    EXPECT_NEAR(b.m.pit_phase, 1193182.0 / 11932.0 * 0.005, 1e-12);

    // Interrupts off for a long time: the backlog stops at 8, then drains one tick per call.
    b.m.pit_reload = 0x10000;
    b.m.pit_phase = 0.0;
    b.cpu.eflags = 0x002;
    // Twenty calls would add about 18.2 periods, but the phase is held at the cap.
    for (int i = 0; i < 20; ++i)
        game::tick_interrupts(b.m, b.cpu, 0.05);
    EXPECT_EQ(b.m.pit_phase, game::PIT_PHASE_CAP);
    b.cpu.eflags = 0x202;
    for (uint32_t i = 1; i <= 8; ++i) {
        game::tick_interrupts(b.m, b.cpu, 0.0);
        EXPECT_EQ(b.ticks(), i);
    }
    // The eight calls above have brought the phase down from 8 to 0, so a ninth call with no time
    // elapsed must not count a tick.
    game::tick_interrupts(b.m, b.cpu, 0.0);
    EXPECT_EQ(b.ticks(), 8u);
}

TEST(MachineTime, ScanCodesToBiosKeys)
{
    // An independent reading of the keyboard's rows.
    const char* rows[] = {"\0\x1b"
                          "1234567890-=\b\t",
                          "qwertyuiop[]\r\0as", "dfghjkl;'`\0\\zxcv", "bnm,./\0*\0 "};
    // Each row holds 16 scan codes: 0x1E is row 1, column 14, the letter a. The last row has only
    // ten entries, so the loop must stop before 0x3A. A \0 entry is a key without an ASCII code;
    // such a key is still returned, with 0 in its low byte.
    for (uint32_t scan = 0; scan < 0x3A; ++scan) {
        const uint8_t ascii = static_cast<uint8_t>(rows[scan / 16][scan % 16]);
        SCOPED_TRACE(scan);
        EXPECT_EQ(game::bios_key_of_scan(static_cast<uint8_t>(scan)),
                  uint16_t((scan << 8) | ascii));
    }
    EXPECT_EQ(game::bios_key_of_scan(0x3B), uint16_t(0x3B00));
    EXPECT_EQ(game::bios_key_of_scan(0x48), uint16_t(0x4800));
    EXPECT_EQ(game::bios_key_of_scan(0x7F), uint16_t(0x7F00));
    // Codes with bit 7 set are releases and give an empty optional, not a key of value 0.
    for (uint32_t scan = 0x80; scan < 0x100; ++scan)
        EXPECT_FALSE(game::bios_key_of_scan(static_cast<uint8_t>(scan)).has_value());
}

TEST(MachineTime, BiosDefaultIrq)
{
    VmBench b;
    // With all bits set, each call must clear only its own: 0xFF becomes 0xFE for IRQ 0, 0xFC for
    // IRQ 1 and 0xDC for IRQ 5.
    b.m.pic_in_service = 0xFF;
    // The key is built from this latched byte; nothing is put in the scan code queue here.
    b.m.kbd_data = 0x1E;
    game::bios_default_irq(b.m, b.cpu, 0);
    EXPECT_EQ(b.m.pic_in_service, 0xFE);
    EXPECT_EQ(b.ticks(), 1u);
    game::bios_default_irq(b.m, b.cpu, 1);
    EXPECT_EQ(b.m.pic_in_service, 0xFC);
    ASSERT_EQ(b.m.bios_keys.size(), 1u);
    EXPECT_EQ(b.m.bios_keys.front(), 0x1E61);
    // An IRQ other than 0 and 1 is only acknowledged: the tick count and the key buffer keep their
    // values.
    game::bios_default_irq(b.m, b.cpu, 5);
    EXPECT_EQ(b.m.pic_in_service, 0xDC);
    EXPECT_EQ(b.ticks(), 1u);
    EXPECT_EQ(b.m.bios_keys.size(), 1u);

    x86::write_u32(b.cpu, game::BDA_TIMER_TICKS, 0xFFFFFFFF);
    game::bios_default_irq(b.m, b.cpu, 0);
    EXPECT_EQ(b.ticks(), 0u); // wraps, no midnight handling
}

// The guest program of tests/guest/machine_time.asm.
constexpr uint32_t IDLE = 0x401000, BUSY = 0x401010, IRQ0_EOI = 0x401020, IRQ0_CHAIN = 0x401030,
                   CALLBACK = 0x401040, TICKS = 0x401080, CHAINED = 0x401084, CALLS = 0x401088;

// An entry point of the guest program. One loop sleeps on HLT and the other keeps executing, so a
// test that runs both covers the two ways emulated time can pass within a slice.
struct GuestRun {
    const char* name;
    uint32_t entry;
};
const GuestRun GUEST_RUNS[] = {
    {"idle on HLT", IDLE},
    {"busy loop",   BUSY}
};

// One emulated second of slices at a small rate.
void run_one_second(VmBench& b)
{
    // At this rate a slice of 0.05 s is a budget of 50,000 instructions, and 20 slices make the
    // one second.
    b.vm->ips = 1000000.0;
    // A failed ASSERT returns only from this helper; the calling test goes on with its own checks.
    for (int slice = 0; slice < 20; ++slice)
        ASSERT_TRUE(game::run_slice(*b.vm, b.host).is_continue());
    // Idle slices end on the tick after their budget, so emulated time runs a little ahead of
    // 0.05 s per slice; the counts follow emulated time.
    EXPECT_GE(b.m.clock, 1.0);
    EXPECT_LT(b.m.clock, 1.1);
}

std::vector<uint8_t> machine_time_program()
{
    return qvtest::read_file_bytes(qvtest::guest_program_path("machine_time"));
}

TEST(MachineTime, GuestTimerHandlerCounts18Point2TicksPerEmulatedSecond)
{
    for (const GuestRun& run : GUEST_RUNS) {
        SCOPED_TRACE(run.name);
        VmBench b(machine_time_program());
        b.hook_vector(8, IRQ0_EOI);
        // EIP is set after the bench is built, because loading points it at the start of the code.
        b.cpu.eip = run.entry;
        run_one_second(b);
        // A tick delivered at the very end is still in service, its handler not yet run.
        const uint32_t count = x86::read_u32(b.cpu, TICKS) + (b.m.pic_in_service & 1);
        // The tolerance of one tick covers the fraction of a period that is still in pit_phase.
        EXPECT_NEAR(count, 1193182.0 / 65536.0 * b.m.clock, 1.0);
        // This handler acknowledges the tick itself and does not chain, so the BIOS count must
        // stay 0.
        EXPECT_EQ(b.ticks(), 0u);
    }
}

TEST(MachineTime, DefaultAndChainedTimerVectorsCountBiosTicks)
{
    for (const GuestRun& run : GUEST_RUNS) {
        SCOPED_TRACE(run.name);
        {
            VmBench b(machine_time_program());
            b.cpu.eip = run.entry;
            run_one_second(b);
            EXPECT_NEAR(b.ticks(), 1193182.0 / 65536.0 * b.m.clock, 1.0);
        }
        {
            SCOPED_TRACE("chained");
            VmBench b(machine_time_program());
            b.hook_vector(8, IRQ0_CHAIN);
            b.cpu.eip = run.entry;
            run_one_second(b);
            // The handler counts the tick before the default stub does. A run that ends between
            // the two leaves the BIOS count one behind, so the checks below allow a difference of
            // one in that direction only.
            const uint32_t chained = x86::read_u32(b.cpu, CHAINED);
            EXPECT_NEAR(chained + (b.m.pic_in_service & 1), 1193182.0 / 65536.0 * b.m.clock, 1.0);
            // Each chained tick reached the default stub, which acknowledged it.
            EXPECT_GE(b.ticks() + 1, chained);
            EXPECT_LE(b.ticks(), chained);
        }
    }
}

TEST(MachineTime, FortyHertzTimerEventRunsFortyTimesPerEmulatedSecond)
{
    for (const GuestRun& run : GUEST_RUNS) {
        SCOPED_TRACE(run.name);
        VmBench b(machine_time_program());
        // The event must get index 0, since the checks below read timer_events[0].
        ASSERT_EQ(game::install_timer_event(b.m, b.cpu, 40.0, CALLBACK), 0u);
        b.cpu.eip = run.entry;
        run_one_second(b);
        // A callback still marked busy has started but may not have counted itself yet, so it is
        // added here.
        const uint32_t calls = x86::read_u32(b.cpu, CALLS) + (b.m.timer_events[0].busy ? 1 : 0);
        EXPECT_LE(std::abs(calls - 40.0 * b.m.clock), 1.0 + 1e-9);
        // At most one call already due plus what one slice of 0.05 s adds at 40 Hz, which is two
        // more: a limit of 3.
        EXPECT_LE(b.m.timer_events[0].accum, 1.0 + 40.0 * 0.05);
        // A running callback still has its 12-byte frame on the stack. With that added back, ESP
        // must be where it began, so finished callbacks have left nothing behind.
        EXPECT_EQ(b.cpu.regs[x86::ESP] + (b.m.timer_events[0].busy ? 12 : 0), STACK);
    }
}

TEST(MachineTime, HandlerThatNeverAcknowledgesGetsOneTick)
{
    // The handler spins with interrupts off and never sends end of interrupt.
    VmBench b({0xFB, 0xEB, 0xFE, 0x90, 0xEB, 0xFE});
    // The handler lies four bytes into the loaded code, behind the main loop.
    b.hook_vector(8, 0x401004);
    b.vm->ips = 1000000.0;
    for (int slice = 0; slice < 10; ++slice)
        game::run_slice(*b.vm, b.host);
    EXPECT_EQ(b.cpu.eip, 0x401004u);
    // A single 12-byte frame shows that the handler was entered once and no later tick nested on
    // top of it.
    EXPECT_EQ(b.cpu.regs[x86::ESP], STACK - 12);
    // Ten slices make at least 0.5 s, about 9.1 ticks. One was delivered and the remaining 8.1 are
    // cut to the cap of 8.
    EXPECT_EQ(b.m.pit_phase, game::PIT_PHASE_CAP);
}

TEST(MachineTime, SliceHaltJumpsToTheNextTickOrAnEarlierCallback)
{
    const double rate = 1193182.0 / 65536.0;
    x86::SteadyClock clock;
    {
        VmBench b;
        b.m.pit_phase = 0.25;
        b.m.clock = 2.0;
        game::VmRunHost host(*b.vm, b.host, clock);
        const double wait = host.skip_halt();
        // From phase 0.25 the next tick is 0.75 periods away, about 0.041 s at 18.2 Hz.
        EXPECT_DOUBLE_EQ(wait, 0.75 / rate);
        EXPECT_DOUBLE_EQ(b.m.clock, 2.0 + wait);
        // The phase must be exactly 1.0: if rounding left it just below, the halt would end with
        // no tick due.
        EXPECT_EQ(b.m.pit_phase, 1.0);
        EXPECT_EQ(host.skip_halt(), 0.0); // already due
    }
    struct Case {
        const char* name;
        bool if_set, busy;
        double wait;
    };
    // An accum of 0.5 at 40 Hz is due in 0.0125 s, before the tick at about 0.041 s. With
    // interrupts off or the callback already running it cannot fire, so the wait lasts until the
    // tick.
    const Case cases[] = {
        {"callback due first", true,  false, 0.5 / 40.0 },
        {"interrupts off",     false, false, 0.75 / rate},
        {"callback running",   true,  true,  0.75 / rate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmBench b;
        b.m.pit_phase = 0.25;
        game::install_timer_event(b.m, b.cpu, 40.0, 0x410000);
        // Set after the install call, which creates the entry.
        b.m.timer_events[0].accum = 0.5;
        b.m.timer_events[0].busy = c.busy;
        b.cpu.eflags = c.if_set ? 0x202 : 0x002;
        game::VmRunHost host(*b.vm, b.host, clock);
        EXPECT_DOUBLE_EQ(host.skip_halt(), c.wait);
        EXPECT_DOUBLE_EQ(b.m.clock, c.wait);
        // When the callback comes first, the phase advances only by the time waited: 0.25 + 18.2 *
        // 0.0125, about 0.48.
        EXPECT_DOUBLE_EQ(b.m.pit_phase, std::min(0.25 + rate * c.wait, 1.0));
    }
}

TEST(MachineTime, SliceHaltWakesAtOnceForAWaitingKey)
{
    struct Case {
        const char* name;
        bool if_set;
        uint8_t in_service, mask;
        bool wakes;
    };
    // A key ends the halt only if IRQ 1 could be delivered now: IF set, and bit 1 clear in both
    // the in-service and mask bytes. IRQ 0 in service does not hold it back. If it cannot be
    // delivered, the halt runs to the next tick as though no key were queued.
    const Case cases[] = {
        {"key waiting",          true,  0x00, 0x00, true },
        {"interrupts off",       false, 0x00, 0x00, false},
        {"IRQ 1 in service",     true,  0x02, 0x00, false},
        {"IRQ 1 masked",         true,  0x00, 0x02, false},
        {"only IRQ 0 in service", true, 0x01, 0x00, true },
    };
    const double rate = 1193182.0 / 65536.0;
    x86::SteadyClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VmBench b;
        b.m.pit_phase = 0.25;
        b.m.scancodes.push_back(0x1E);
        b.m.pic_in_service = c.in_service;
        b.m.pic_mask = c.mask;
        b.cpu.eflags = c.if_set ? 0x202 : 0x002;
        game::VmRunHost host(*b.vm, b.host, clock);
        EXPECT_DOUBLE_EQ(host.skip_halt(), c.wakes ? 0.0 : 0.75 / rate);
        EXPECT_DOUBLE_EQ(b.m.pit_phase, c.wakes ? 0.25 : 1.0);
    }
}

TEST(MachineTime, IdleGuestWithATimerHandlerGetsItsKeys)
{
    // The guest sleeps on HLT and takes IRQ 0 itself; every key must still arrive (here through
    // the BIOS default IRQ 1 handling into the BIOS key buffer).
    VmBench b(machine_time_program());
    b.hook_vector(8, IRQ0_EOI);
    b.cpu.eip = IDLE;
    // Three press and release pairs. The releases store no key, so six bytes give three BIOS keys,
    // and the high byte of each shows that the order was kept.
    for (uint8_t sc : {0x1E, 0x9E, 0x30, 0xB0, 0x2E, 0xAE})
        b.m.scancodes.push_back(sc);
    run_one_second(b);
    EXPECT_TRUE(b.m.scancodes.empty());
    ASSERT_EQ(b.m.bios_keys.size(), 3u);
    EXPECT_EQ(b.m.bios_keys[0] >> 8, 0x1E);
    EXPECT_EQ(b.m.bios_keys[1] >> 8, 0x30);
    EXPECT_EQ(b.m.bios_keys[2] >> 8, 0x2E);
    const uint32_t count = x86::read_u32(b.cpu, TICKS) + (b.m.pic_in_service & 1);
    EXPECT_NEAR(count, 1193182.0 / 65536.0 * b.m.clock, 1.0);
}

TEST(MachineTime, SlowHostWhoseBatchesSpanATickStillDeliversEveryKey)
{
    // Each batch of run_until takes 26 ms of host time while the PIT runs at 100 Hz (a slow host:
    // a tick is due after every batch). The guest takes IRQ 0 itself; its keys go to the BIOS.
    for (const GuestRun& run : GUEST_RUNS) {
        SCOPED_TRACE(run.name);
        VmBench b(machine_time_program());
        b.hook_vector(8, IRQ0_EOI);
        // A period is now about 10 ms, so a 26 ms batch adds about 2.6 ticks and one is due each
        // time. The keys get through only because a key held back by a tick goes before the next
        // one.
        b.m.pit_reload = 11932;
        b.cpu.eip = run.entry;
        for (uint8_t sc : {0x1E, 0x9E, 0x30, 0xB0, 0x2E, 0xAE})
            b.m.scancodes.push_back(sc);
        FixedClock clock;
        clock.step = 26ms;
        // Gives the first batch a starting point, so that it too measures 26 ms.
        b.vm->last_instant = clock.t;
        // The deadline is the current time, and the clock steps past it when read, so each call
        // ends after its first batch.
        for (int frame = 0; frame < 40; ++frame)
            ASSERT_TRUE(game::run_until(*b.vm, b.host, clock, clock.t, false).is_continue());
        EXPECT_TRUE(b.m.scancodes.empty());
        ASSERT_EQ(b.m.bios_keys.size(), 3u);
        EXPECT_EQ(b.m.bios_keys[2] >> 8, 0x2E);
        // The timer handler ran at every batch but the few a key took.
        EXPECT_GE(x86::read_u32(b.cpu, TICKS), 30u);
    }
}

TEST(MachineTime, ProfileSamplesTheNextEipOnceTheStartTimeIsReached)
{
    VmBench b;
    b.vm->profile.emplace();
    b.vm->profile_start = 1.0;
    x86::SteadyClock clock;
    game::VmRunHost host(*b.vm, b.host, clock);
    // The clock is still 0 and profile_start is 1.0, so this sample must be dropped. Sampling
    // begins as soon as the clock equals the start time.
    host.sample_profile(0x412345);
    EXPECT_TRUE(b.vm->profile->empty());
    b.m.clock = 1.0;
    host.sample_profile(0x412345);
    host.sample_profile(0x412345);
    host.sample_profile(0x400010);
    // Samples are counted under the address less 0x400000, so 0x412345 is found at 0x12345.
    EXPECT_EQ((*b.vm->profile)[0x12345], 2u);
    EXPECT_EQ((*b.vm->profile)[0x10], 1u);
}

TEST(MachineTime, StopInRunUntilSkipsInterruptsButAdvancesTheClock)
{
    // nop x3; ICEBP stops the guest with InvalidOpcode
    VmBench b({0x90, 0x90, 0x90, 0xF1});
    b.hook_vector(8, HANDLER);
    b.m.pit_phase = 0.99;
    FixedClock clock;
    b.vm->last_instant = clock.t;
    clock.step = 20ms;
    // The deadline is a second away, so it is the guest's stop that ends the run, after one 20 ms
    // batch.
    const x86::StepResult r = game::run_until(*b.vm, b.host, clock, clock.t + 1s, false);
    EXPECT_TRUE(r.is(x86::StopReason::InvalidOpcode));
    EXPECT_DOUBLE_EQ(b.m.clock, 0.02);
    // Those 20 ms would have brought the phase to about 1.35. It stays at 0.99, and ESP below
    // shows that no frame was pushed.
    EXPECT_EQ(b.m.pit_phase, 0.99); // the tick that became due is not counted nor delivered
    EXPECT_EQ(b.cpu.regs[x86::ESP], STACK);
    // The instant is updated even on a stop, so the next run does not count the same 20 ms again.
    EXPECT_EQ(b.vm->last_instant, clock.t);
}

TEST(MachineTime, SuspendedHostGivesOneBatchAQuarterSecond)
{
    VmBench b;
    FixedClock clock;
    // The clock step is 0, so the batch sees a gap of exactly 30 minutes, which is cut to
    // MAX_BATCH_SECONDS.
    b.vm->last_instant = clock.t - std::chrono::minutes(30);
    game::run_until(*b.vm, b.host, clock, clock.t, false);
    EXPECT_DOUBLE_EQ(b.m.clock, x86::MAX_BATCH_SECONDS);
    // 0.25 s adds about 4.55 periods. One tick is delivered after the batch, which leaves about
    // 3.55 for later calls.
    EXPECT_NEAR(b.m.pit_phase, 1193182.0 / 65536.0 * 0.25 - 1.0, 1e-9);
    EXPECT_EQ(b.ticks(), 1u);
}

} // namespace
