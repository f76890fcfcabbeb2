// qv-label: machine
// Guest timer events: the installation rule with its stub and handler dword, delivery of at most
// one callback per batch gated by IF and busy, the accumulator cap and the end-of-callback trap.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "machine/memory_map.h"
#include "machine/timer_events.h"
#include "machine/vm.h"
#include "tools/flat_guest.h"
#include "x86/flags.h"

namespace {

// Installs timer events, passes emulated seconds to game::deliver_timer_events and checks the
// event table and the CPU registers. No guest instruction is run: a started callback shows as EIP
// at its stub, and the tests call game::end_timer_callback themselves where the stub's trap would.
// Slot k has its stub at 0xF0900 + 16 * k and its handler dword at 0xF0C00 + 4 * k.
constexpr uint32_t SOUND_ROUTINE = 0x467C06;

// vm must stay the first member: m and cpu are references into it, and members are initialised in
// declaration order. The two bytes loaded at 0x401000 are a jump to itself, which gives the CPU a
// known EIP to be interrupted at.
struct Bench {
    std::unique_ptr<game::Vm> vm = std::make_unique<game::Vm>();
    game::Machine& m = vm->machine;
    x86::Cpu& cpu = vm->cpu;
    Bench() { EXPECT_EQ(qvtools::load_flat(cpu, {0xEB, 0xFE}, 0x401000, 0x300000), ""); }
};

TEST(TimerEvents, InstallWritesTheStubAndHandlerDword)
{
    Bench b;
    // The return value is the slot number, which also fixes the stub and handler addresses.
    EXPECT_EQ(game::install_timer_event(b.m, b.cpu, 40.0, SOUND_ROUTINE), 0u);
    EXPECT_EQ(game::install_timer_event(b.m, b.cpu, 70.0, 0x412345), 1u);
    ASSERT_EQ(b.m.timer_events.size(), 2u);
    const game::TimerEvent& e = b.m.timer_events[1];
    EXPECT_EQ(e.hz, 70.0);
    EXPECT_EQ(e.addr, 0x412345u);
    EXPECT_EQ(e.accum, 0.0);
    EXPECT_FALSE(e.busy);
    EXPECT_TRUE(e.active);
    EXPECT_EQ(x86::read_u32(b.cpu, 0xF0C00), SOUND_ROUTINE);
    EXPECT_EQ(x86::read_u32(b.cpu, 0xF0C04), 0x412345u);
    // CALL [0xF0C04]; trap 0x111; IRET
    const uint8_t expected[] = {0xFF, 0x15, 0x04, 0x0C, 0x0F, 0x00, 0x0F, 0xFF, 0x11, 0x01, 0xCF};
    // The trap number is 0x110 plus the slot, 0x111 here, so the trap tells which event has ended.
    // The 11 bytes fit the 16-byte spacing of the stubs.
    for (uint32_t i = 0; i < sizeof expected; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(x86::read_u8(b.cpu, 0xF0910 + i), expected[i]);
    }
}

TEST(TimerEvents, InstallReusesFreeSlotsAndStopsAtSixteen)
{
    Bench b;
    for (uint32_t k = 0; k < game::MAX_EVENTS; ++k)
        EXPECT_EQ(game::install_timer_event(b.m, b.cpu, 10.0, 0x410000 + k), k);
    EXPECT_FALSE(game::install_timer_event(b.m, b.cpu, 10.0, 0x420000).has_value());
    EXPECT_EQ(b.m.timer_events.size(), game::MAX_EVENTS);

    // Frees two slots to show that the lowest is taken first. Slot 5 also gets a stale backlog and
    // busy flag, which the new event must not inherit.
    b.m.timer_events[5].active = false;
    b.m.timer_events[9].active = false;
    b.m.timer_events[5].accum = 3.0;
    b.m.timer_events[5].busy = true;
    EXPECT_EQ(game::install_timer_event(b.m, b.cpu, 40.0, 0x420000), 5u);
    EXPECT_EQ(b.m.timer_events[5].accum, 0.0);
    EXPECT_FALSE(b.m.timer_events[5].busy);
    EXPECT_EQ(x86::read_u32(b.cpu, 0xF0C14), 0x420000u);
    // The stub of slot 5 is at 0xF0950 and its trap number 8 bytes in: 0x110 + 5 = 0x115.
    EXPECT_EQ(x86::read_u16(b.cpu, 0xF0958), 0x0115);
    EXPECT_EQ(game::install_timer_event(b.m, b.cpu, 40.0, 0x430000), 9u);
}

TEST(TimerEvents, InstallGoesThroughTheWriteBarrier)
{
    Bench b;
    b.cpu.set_code_range(0xF0900, 0x100);
    b.cpu.journal_on = 1;
    game::install_timer_event(b.m, b.cpu, 40.0, SOUND_ROUTINE);
    // 4 handler bytes and the 11 stub bytes, each recorded with its old value.
    EXPECT_EQ(b.cpu.journal.size(), 15u);
}

TEST(TimerEvents, OneCallbackPerBatchUpToFourOwed)
{
    Bench b;
    game::install_timer_event(b.m, b.cpu, 40.0, SOUND_ROUTINE);
    game::TimerEvent& e = b.m.timer_events[0];

    // 40 Hz * 0.05 s owes 2 callbacks; one starts and 1 stays in the accumulator.
    game::deliver_timer_events(*b.vm, 0.05);
    EXPECT_EQ(e.accum, 1.0);
    EXPECT_TRUE(e.busy);
    EXPECT_EQ(b.cpu.eip, 0xF0900u);
    EXPECT_EQ(b.cpu.segs[x86::CS].selector, 0x08);
    EXPECT_EQ(b.cpu.eflags & x86::FLAG_IF, 0u);
    // The interrupted EIP is on top of the stack, where the stub's IRET will find it.
    EXPECT_EQ(x86::read_u32(b.cpu, b.cpu.regs[x86::ESP]), 0x401000u);

    // While the callback runs (even with IF set again) the event only accumulates, up to 4.
    b.cpu.eflags |= x86::FLAG_IF;
    // Adds 2 to the 1 left over, making 3; the next batch would reach 5 and is cut to 4.
    game::deliver_timer_events(*b.vm, 0.05);
    EXPECT_EQ(e.accum, 3.0);
    game::deliver_timer_events(*b.vm, 0.05);
    EXPECT_EQ(e.accum, game::TIMER_ACCUM_CAP);
    EXPECT_EQ(b.cpu.eip, 0xF0900u);

    game::end_timer_callback(b.m, 0);
    EXPECT_FALSE(e.busy);
    // Ending the callback clears busy but does not move EIP, so the return to the loop is done by
    // hand. A batch of 0 s then starts a callback purely from the backlog, 4 - 1 = 3.
    b.cpu.eip = 0x401000;
    game::deliver_timer_events(*b.vm, 0.0);
    EXPECT_EQ(e.accum, 3.0);
    EXPECT_TRUE(e.busy);
    EXPECT_EQ(b.cpu.eip, 0xF0900u);
}

TEST(TimerEvents, InterruptsOffOnlyAccumulate)
{
    Bench b;
    game::install_timer_event(b.m, b.cpu, 40.0, SOUND_ROUTINE);
    game::install_timer_event(b.m, b.cpu, 20.0, 0x412345);
    // Clears IF (0x200) and keeps bit 1, which is fixed at 1 in EFLAGS.
    b.cpu.eflags = 0x002;
    // Each batch adds 40 * 0.025 = 1 until the cap. The 20 Hz event gains 0.5 a batch, 2.5 after
    // five: while nothing starts, the later slot advances as well.
    const double expected[] = {1.0, 2.0, 3.0, 4.0, 4.0};
    for (double accum : expected) {
        game::deliver_timer_events(*b.vm, 0.025);
        EXPECT_EQ(b.m.timer_events[0].accum, accum);
        EXPECT_FALSE(b.m.timer_events[0].busy);
    }
    EXPECT_EQ(b.m.timer_events[1].accum, 2.5);
    EXPECT_EQ(b.cpu.eip, 0x401000u);
    b.cpu.eflags = 0x202;
    game::deliver_timer_events(*b.vm, 0.0);
    EXPECT_TRUE(b.m.timer_events[0].busy);
    EXPECT_EQ(b.m.timer_events[0].accum, 3.0);
}

TEST(TimerEvents, OnlyTheFirstDueEventStartsAndLaterOnesWait)
{
    Bench b;
    game::install_timer_event(b.m, b.cpu, 40.0, 0x410000);
    game::install_timer_event(b.m, b.cpu, 40.0, 0x420000);
    game::install_timer_event(b.m, b.cpu, 40.0, 0x430000);
    b.m.timer_events[0].active = false; // a free slot is skipped
    // Starting slot 1 ends the pass, so slot 2 gets none of these 0.05 s.
    game::deliver_timer_events(*b.vm, 0.05);
    EXPECT_EQ(b.m.timer_events[0].accum, 0.0);
    EXPECT_TRUE(b.m.timer_events[1].busy);
    EXPECT_EQ(b.cpu.eip, 0xF0910u);
    EXPECT_EQ(b.m.timer_events[2].accum, 0.0); // not advanced in this batch
    EXPECT_FALSE(b.m.timer_events[2].busy);

    b.cpu.eflags |= x86::FLAG_IF;
    // Slot 1 is still busy and gains 2 more, 1 + 2 = 3, without ending the pass. That lets slot 2
    // take its own 2 and start while the first callback is unfinished.
    game::deliver_timer_events(*b.vm, 0.05);
    EXPECT_TRUE(b.m.timer_events[2].busy);
    EXPECT_EQ(b.cpu.eip, 0xF0920u);
    EXPECT_EQ(b.m.timer_events[1].accum, 3.0);
}

TEST(TimerEvents, EndOfCallbackBeyondTheTableDoesNothing)
{
    Bench b;
    game::install_timer_event(b.m, b.cpu, 40.0, SOUND_ROUTINE);
    // Set by hand, as no callback is delivered here. The table holds one event, so 1 and 15 are
    // possible slot numbers beyond its size and must be ignored without touching slot 0.
    b.m.timer_events[0].busy = true;
    game::end_timer_callback(b.m, 1);
    game::end_timer_callback(b.m, 15);
    EXPECT_TRUE(b.m.timer_events[0].busy);
    game::end_timer_callback(b.m, 0);
    EXPECT_FALSE(b.m.timer_events[0].busy);
}

} // namespace
