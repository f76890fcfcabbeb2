// qv-label: hooks
// call_guest and run_guest_until on the executor and the Machine's host: arguments in registers
// and on the stack, what a normal return restores, every other ending passed out unchanged (a
// DOS exit at the call's own stack level among them), and the step cap.
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "native/guest.h"
#include "tests/support/guest_bench.h"
#include "x86/guest_call.h"

namespace {

using x86::StepResult;
using x86::StopReason;

// Runs small guest routines from one loaded program through call_guest and run_guest_until, then
// compares registers, stack and scratch memory with what the caller held before. The fixture loads
// the program and fills the Cpu with distinct values, and call() makes one guest call on the
// bench's host. RECORD_AND_CLOBBER writes what it received to SCRATCH, where scratch() reads it
// back after the registers are restored. The addresses below must match the layout of the
// assembled guest program.
constexpr uint32_t RET_POPS_TWO = 0x401000;
constexpr uint32_t RECORD_AND_CLOBBER = 0x401100;
constexpr uint32_t HALTS = 0x401200;
constexpr uint32_t SPINS = 0x401300;
constexpr uint32_t EXITS = 0x401400;
constexpr uint32_t RETURN_TRAP_LOW = 0x401500;
constexpr uint32_t STRETCH = 0x401600;
constexpr uint32_t STOP_A = 0x40160E;
constexpr uint32_t STOP_B = 0x401618;
constexpr uint32_t SCRATCH = 0x500000;

// The registers a native holds when it calls: distinct values that a restore must bring back.
struct NativeState {
    // Indexed by register number: EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI. The fifth entry,
    // 2FF000h, is therefore the stack pointer, from which the stack checks below count.
    uint32_t regs[8] = {0x0A0A0A0A, 0x0C0C0C0C, 0x0D0D0D0D, 0x0B0B0B0B,
                        0x2FF000,   0xBEBEBEBE, 0x5E5E5E5E, 0xD1D1D1D1};
    uint32_t eip = 0x401234;
};

class GuestCall : public testing::Test {
  protected:
    void SetUp() override
    {
        bench.load_guest("guest_calls");
        for (int r = 0; r < 8; ++r)
            cpu().regs[r] = before.regs[r];
        cpu().eip = before.eip;
    }
    x86::Cpu& cpu() { return bench.cpu; }
    StepResult call(uint32_t entry, std::vector<uint32_t> args,
                    uint64_t cap = x86::GUEST_RUN_STEP_CAP)
    {
        StepResult out;
        x86::call_guest(out, cpu(), bench.host, entry, args, cap);
        return out;
    }
    // As the tests read it, offsets 00h to 0Ch hold EAX, EDX, EBX and ECX on entry, 10h the dword
    // on top of the stack, 14h and 18h the two dwords above it, and 1Ch the entry ESP.
    uint32_t scratch(uint32_t offset) { return x86::read_u32(cpu(), SCRATCH + offset); }
    qvtest::GuestBench bench;
    NativeState before;
};

TEST_F(GuestCall, NormalReturnRestoresAllButEax)
{
    const StepResult r = call(RECORD_AND_CLOBBER, {0x11, 0x22, 0x33, 0x44});
    ASSERT_TRUE(r.is_continue()) << x86::stop_reason_text(r);
    EXPECT_EQ(r.value, 0x600DF00Du);
    EXPECT_EQ(cpu().regs[x86::EAX], 0x600DF00Du);
    for (int reg = 1; reg < 8; ++reg)
        EXPECT_EQ(cpu().regs[reg], before.regs[reg]) << "register " << reg;
    EXPECT_EQ(cpu().eip, before.eip);
    EXPECT_EQ(scratch(0x00), 0x11u);
    EXPECT_EQ(scratch(0x04), 0x22u);
    EXPECT_EQ(scratch(0x08), 0x33u);
    EXPECT_EQ(scratch(0x0C), 0x44u);
    EXPECT_EQ(scratch(0x10), x86::RETURN_TRAP_ADDR);
    EXPECT_EQ(scratch(0x1C), before.regs[x86::ESP] - 4) << "only the return address pushed";
}

TEST_F(GuestCall, ArgumentsBeyondFourOnTheStack)
{
    const StepResult r = call(RECORD_AND_CLOBBER, {1, 2, 3, 4, 0x55, 0x66});
    ASSERT_TRUE(r.is_continue()) << x86::stop_reason_text(r);
    // With six arguments two go on the stack, the last one first: from ESP 2FF000h, 66h lands at
    // 2FEFFCh, 55h at 2FEFF8h and the return address at 2FEFF4h, which is 12 below the start.
    EXPECT_EQ(scratch(0x10), x86::RETURN_TRAP_ADDR);
    EXPECT_EQ(scratch(0x14), 0x55u) << "args[4] just above the return address";
    EXPECT_EQ(scratch(0x18), 0x66u);
    EXPECT_EQ(scratch(0x1C), before.regs[x86::ESP] - 12);
    EXPECT_EQ(cpu().regs[x86::ESP], before.regs[x86::ESP]);
}

TEST_F(GuestCall, RegistersWithoutArgumentKeepTheirValues)
{
    const StepResult r = call(RECORD_AND_CLOBBER, {0x99});
    ASSERT_TRUE(r.is_continue());
    EXPECT_EQ(scratch(0x00), 0x99u);
    EXPECT_EQ(scratch(0x04), before.regs[x86::EDX]);
    EXPECT_EQ(scratch(0x08), before.regs[x86::EBX]);
    EXPECT_EQ(scratch(0x0C), before.regs[x86::ECX]);
}

TEST_F(GuestCall, ReturnPoppingMoreThanItsArguments)
{
    // No argument goes on the stack here, so a return that pops extra dwords leaves ESP above the
    // native's value. The call must accept the return trap there and put back the saved ESP rather
    // than compute it from the pops.
    const StepResult r = call(RET_POPS_TWO, {1, 2, 3, 4});
    ASSERT_TRUE(r.is_continue()) << x86::stop_reason_text(r);
    EXPECT_EQ(r.value, 0xA0A0A0A0u);
    EXPECT_EQ(cpu().regs[x86::ESP], before.regs[x86::ESP]);
}

// Every ending other than the return trap at or above the call's level reaches the caller as
// it is, with the Cpu where it stopped.
TEST_F(GuestCall, OtherEndingsPassOutUnchanged)
{
    struct Case {
        const char* name;
        uint32_t entry;
        int32_t code;
        const char* message;
        uint32_t eip;
        uint32_t esp; // below the native's
        uint32_t exits;
    };
    // The call's level is the native's ESP minus 4, where the return address lies. A return trap
    // reached 8 below is deeper than that, so it belongs to some other call and must not end this
    // one as a normal return.
    const Case cases[] = {
        {"HLT",                         HALTS,           int32_t(StopReason::Halt), nullptr, HALTS + 1,                 4, 0},
 // The DOS exit runs with the return address on top, at the call's level exactly.
        {"DOS exit",                    EXITS,           int32_t(StopReason::Stop), nullptr, EXITS + 4,                 4, 1},
        {"return trap below the level", RETURN_TRAP_LOW, int32_t(StopReason::Stop),
         x86::RETURN_TRAP_TEXT,                                                              x86::RETURN_TRAP_ADDR + 4, 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These endings restore nothing, so the registers and the program are set up afresh before
        // the next case.
        SetUp();
        bench.machine.exit_requested = 0;
        const StepResult r = call(c.entry, {0x0A0A0A07});
        EXPECT_EQ(r.code, c.code) << x86::stop_reason_text(r);
        // Both sides are C string pointers, so this compares addresses: the message must be the
        // very same constant, not an equal text.
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(cpu().eip, c.eip) << fmt::format("{:08X}", cpu().eip);
        EXPECT_EQ(cpu().regs[x86::ESP], before.regs[x86::ESP] - c.esp);
        EXPECT_EQ(bench.machine.exit_requested, c.exits);
    }
    // The exit code is the low byte of the argument 0A0A0A07h; the case after the exit leaves it
    // alone.
    EXPECT_EQ(bench.machine.exit_code, 7u);
}

TEST_F(GuestCall, StepCapEndsAGuestThatNeverReturns)
{
    const StepResult r = call(SPINS, {0}, 1000);
    EXPECT_TRUE(r.is(StopReason::Unimplemented));
    EXPECT_STREQ(r.message, "guest call did not return");
    EXPECT_EQ(cpu().icount, 1000u);

    StepResult u;
    const uint32_t none[] = {0x12345678};
    // This run goes on from the spinning Cpu and waits for an address the loop does not reach, so
    // its own cap of 500 has to end it.
    x86::run_guest_until(u, cpu(), bench.host, none, 500);
    EXPECT_TRUE(u.is(StopReason::Unimplemented));
    EXPECT_STREQ(u.message, "guest call did not return");
    EXPECT_GE(x86::GUEST_RUN_STEP_CAP, 1'000'000'000u);
}

TEST_F(GuestCall, RunUntilStopsBeforeTheAddress)
{
    cpu().eip = STRETCH;
    StepResult r;
    // The list is deliberately not in address order: the stop reached first ends the run, whatever
    // its place in the list.
    game::run_guest_until(r, bench.machine, cpu(), {STOP_B, STOP_A});
    ASSERT_TRUE(r.is_continue()) << x86::stop_reason_text(r);
    EXPECT_EQ(cpu().eip, STOP_A);
    EXPECT_EQ(cpu().regs[x86::EBX], 2u);
    EXPECT_EQ(cpu().regs[x86::ECX], before.regs[x86::ECX])
        << "the instruction at the stop has not run";
    EXPECT_EQ(cpu().regs[x86::EAX], 6u) << "INT 21h 30h answered on the way";

    game::run_guest_until(r, bench.machine, cpu(), {STOP_B});
    ASSERT_TRUE(r.is_continue());
    EXPECT_EQ(cpu().eip, STOP_B);
    EXPECT_EQ(cpu().regs[x86::EDX], 4u);
    EXPECT_EQ(cpu().regs[x86::ESI], before.regs[x86::ESI]);

    // STOP_A already lies behind the Cpu, so the run goes on past STOP_B until the guest halts.
    game::run_guest_until(r, bench.machine, cpu(), {STOP_A});
    EXPECT_TRUE(r.is(StopReason::Halt)) << "a stop ends the run as it is";
    EXPECT_EQ(cpu().regs[x86::ESI], 5u);
}

} // namespace
