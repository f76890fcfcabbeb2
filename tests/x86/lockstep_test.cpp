// qv-label: x86
// The interpreter against Unicorn on fixed seeds: random integer, shift, multiply/divide, string
// and 0F-page instructions with random register and memory state must agree in registers, EIP, EFLAGS, segments and memory writes; and the
// comparison itself must catch a planted fault.
#include <gtest/gtest.h>

#include "tests/support/lockstep.h"

namespace {

TEST(Lockstep, IntegerClassAgreesWithUnicorn)
{
    // A fixed seed makes the random cases repeat from run to run, so a failure can be reproduced.
    qvlock::Options opt;
    opt.seed = 20260101;
    opt.count = 60000;
    opt.classes = {"int"};
    const qvlock::Summary s = qvlock::run_lockstep(opt, stdout);
    // The error is checked first, since the counts of a run that could not start say nothing.
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.failed, 0u);
    // Zero failures would also hold for a run that did no cases, so the passed count has to reach
    // the requested one.
    EXPECT_EQ(s.passed, opt.count);
}

TEST(Lockstep, ShiftMulDivStringAndTwoByteClassesAgreeWithUnicorn)
{
    qvlock::Options opt;
    opt.seed = 20260102;
    opt.count = 60000;
    opt.classes = {"shift", "muldiv", "string", "twobyte"};
    const qvlock::Summary s = qvlock::run_lockstep(opt, stdout);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.failed, 0u);
    EXPECT_EQ(s.passed, opt.count);
}

TEST(Lockstep, BlockPathAgreesWithSingleStepsOnSelfModifyingPrograms)
{
    qvlock::Options opt;
    opt.seed = 20260103;
    opt.count = 400000;
    // This class compares two ways of running the interpreter itself, block by block and
    // single-stepped.
    opt.classes = {"blocks"};
    const qvlock::Summary s = qvlock::run_lockstep(opt, stdout);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(s.failed, 0u);
    EXPECT_EQ(s.passed, opt.count);
}

TEST(Lockstep, BlockComparisonCatchesPlantedFaults)
{
    // The block comparison gets no Memory fault; that one is planted only in the next test.
    const qvlock::Fault faults[] = {qvlock::Fault::CarryFlag, qvlock::Fault::Register,
                                    qvlock::Fault::Eip};
    for (qvlock::Fault f : faults) {
        SCOPED_TRACE(static_cast<int>(f));
        qvlock::Options opt;
        opt.seed = 9;
        opt.count = 5000;
        opt.classes = {"blocks"};
        opt.fault = f;
        // Failures are the expected outcome here, so no output stream is passed.
        const qvlock::Summary s = qvlock::run_lockstep(opt, nullptr);
        ASSERT_EQ(s.error, "");
        // One caught case is enough, as a fault need not show in every program.
        EXPECT_GT(s.failed, 0u);
    }
}

TEST(Lockstep, PlantedFaultsAreCaught)
{
    const qvlock::Fault faults[] = {qvlock::Fault::CarryFlag, qvlock::Fault::Register,
                                    qvlock::Fault::Memory, qvlock::Fault::Eip};
    for (qvlock::Fault f : faults) {
        SCOPED_TRACE(static_cast<int>(f));
        qvlock::Options opt;
        // `classes` keeps its default here, unlike in the tests above.
        opt.seed = 7;
        opt.count = 2000;
        opt.fault = f;
        const qvlock::Summary s = qvlock::run_lockstep(opt, nullptr);
        ASSERT_EQ(s.error, "");
        EXPECT_GT(s.failed, 0u);
    }
}

TEST(Lockstep, UnknownClassIsAnError)
{
    qvlock::Options opt;
    // The valid name beside the unknown one must not be enough to let the run go ahead.
    opt.classes = {"int", "nonsense"};
    EXPECT_NE(qvlock::run_lockstep(opt, nullptr).error, "");
}

} // namespace
