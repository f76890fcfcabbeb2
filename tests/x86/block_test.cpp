// qv-label: x86
// The batch runner's block path where the lockstep's generated programs do not reach: a block
// built under one CS base met again under another, code rewritten by a service between two
// batches, the trace ring, a batch whose watch is already hit, and a budget that ends inside a
// fused compare-and-branch. Expected values are worked out by hand from the programs.
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/lockstep_engines.h"
#include "tools/flat_guest.h"
#include "x86/cpu.h"
#include "x86/exec.h"

namespace {

using x86::StepResult;
using x86::StopReason;

constexpr uint32_t BASE = qvtools::DEFAULT_BASE;

struct Fixture {
    std::unique_ptr<x86::Cpu> cpu = std::make_unique<x86::Cpu>();
    qvlock::NoHost host;

    explicit Fixture(const std::vector<uint8_t>& code)
    {
        EXPECT_EQ(qvtools::load_flat(*cpu, code, BASE, qvtools::DEFAULT_ESP), "");
    }
    // Runs batches of `batch` instructions to the stop; returns the instructions run.
    uint64_t run(StepResult& r, uint64_t batch = 1000)
    {
        uint64_t n = 0;
        do
            n += x86::run_steps(r, *cpu, host, batch);
        while (r.is_continue() && n < 100000);
        return n;
    }
};

// MOV EAX, 5; ADD EAX, 3; INC EAX; HLT: 4 instructions, 10 bytes.
const std::vector<uint8_t> STRAIGHT = {0xB8, 5, 0, 0, 0, 0x83, 0xC0, 3, 0x40, 0xF4};

TEST(Blocks, BlockBuiltUnderOneCsBaseRunsRightUnderAnother)
{
    Fixture f(STRAIGHT);
    StepResult r;
    EXPECT_EQ(f.run(r), 4u);
    ASSERT_TRUE(r.is(StopReason::Halt));
    EXPECT_EQ(f.cpu->regs[x86::EAX], 9u);
    EXPECT_EQ(f.cpu->eip, BASE + 10);

    // The same linear code through a CS based 0x1000 higher: EIP runs 0x1000 lower.
    f.cpu->descriptors[3] = x86::Descriptor{0x1000, 0xFFFFFFFF, 0x9B, 1, 1, 1};
    x86::load_segment(*f.cpu, x86::CS, 0x18);
    f.cpu->eip = BASE - 0x1000;
    f.cpu->regs[x86::EAX] = 0;
    EXPECT_EQ(f.run(r), 4u);
    ASSERT_TRUE(r.is(StopReason::Halt));
    EXPECT_EQ(f.cpu->regs[x86::EAX], 9u);
    EXPECT_EQ(f.cpu->eip, BASE - 0x1000 + 10);
    EXPECT_EQ(f.cpu->icount, 8u);
}

TEST(Blocks, CodeRewrittenByAServiceBetweenBatchesRunsNew)
{
    Fixture f(STRAIGHT);
    StepResult r;
    f.run(r);
    // A service writes the block's middle: ADD EAX, 3 becomes SUB EAX, 3 (83 /5).
    const uint8_t sub[] = {0xE8};
    x86::write_bytes(*f.cpu, BASE + 6, sub, 1);
    f.cpu->eip = BASE;
    f.run(r);
    EXPECT_EQ(f.cpu->regs[x86::EAX], 3u); // 5 - 3 + 1
}

TEST(Blocks, TraceRingSeesEveryInstruction)
{
    Fixture f(STRAIGHT);
    f.cpu->set_trace(true);
    StepResult r;
    EXPECT_EQ(f.run(r), 4u);
    const uint32_t expected[] = {BASE, BASE + 5, BASE + 8, BASE + 9};
    ASSERT_EQ(f.cpu->eip_ring_pos, 4u);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(f.cpu->eip_ring[i], expected[i]) << i;
}

TEST(Blocks, WatchAlreadyHitLetsOneInstructionRun)
{
    Fixture f(STRAIGHT);
    bool flag = true;
    uint64_t counter = 0;
    const x86::BatchWatch watch{&flag, &counter, 0};
    StepResult r;
    EXPECT_EQ(x86::run_steps(r, *f.cpu, f.host, 1000, &watch), 1u);
    EXPECT_TRUE(r.is_continue());
    EXPECT_EQ(f.cpu->eip, BASE + 5);
    EXPECT_EQ(f.cpu->insn_eip, BASE + 5);
    EXPECT_EQ(f.cpu->icount, 1u);
    // With the watch clear the batch runs on to the stop.
    flag = false;
    EXPECT_EQ(x86::run_steps(r, *f.cpu, f.host, 1000, &watch), 3u);
    EXPECT_TRUE(r.is(StopReason::Halt));
}

TEST(Blocks, BudgetEndingInsideAFusedPairStopsBetweenItsHalves)
{
    // MOV ECX, 3; loop: DEC ECX; JNZ loop; HLT. DEC and JNZ run as one fused operation.
    const std::vector<uint8_t> loop = {0xB9, 3, 0, 0, 0, 0x49, 0x75, 0xFD, 0xF4};
    const struct {
        const char* name;
        uint64_t budget;
        uint32_t ecx, eip;
    } cases[] = {
        {"ends after MOV",            1, 3, BASE + 5},
        {"ends after the first DEC",  2, 2, BASE + 6},
        {"ends after the first JNZ",  3, 2, BASE + 5},
        {"ends after the second DEC", 4, 1, BASE + 6},
        {"ends after the last JNZ",   7, 0, BASE + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(loop);
        StepResult r;
        // Twice, so the second run meets the blocks the first one built.
        for (int pass = 0; pass < 2; ++pass) {
            f.cpu->eip = BASE;
            f.cpu->icount = 0;
            EXPECT_EQ(x86::run_steps(r, *f.cpu, f.host, c.budget), c.budget);
            EXPECT_TRUE(r.is_continue());
            EXPECT_EQ(f.cpu->regs[x86::ECX], c.ecx);
            EXPECT_EQ(f.cpu->eip, c.eip);
            EXPECT_EQ(f.cpu->insn_eip, c.eip);
            EXPECT_EQ(f.cpu->icount, c.budget);
        }
    }
}

} // namespace
