// qv-label: hooks
// Game code on the synthetic image reaches hooked routines through real calls: the natives read
// their register and stack arguments, return with the routine's pops and result, leave the other
// registers alone, run guest routines that reach further hooks (two return traps deep), and pass
// out a DOS exit raised inside their guest call.
#include <cstdint>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/le.h"
#include "native/guest.h"
#include "native/mod.h"
#include "tests/support/guest_bench.h"
#include "tests/support/hook_image.h"
#include "tests/support/paths.h"
#include "x86/guest_call.h"

namespace {

using game::Machine;
using x86::Cpu;
using x86::StepResult;
using x86::StopReason;

constexpr uint32_t SCRATCH = 0x500000;
constexpr uint32_t SUM_WITH_CONSTANT = 0x471000;
constexpr uint32_t CONSTANT_VALUE = 0x471080;
constexpr uint32_t EXITS = 0x471100;
constexpr uint32_t STRETCH = 0x471180;
constexpr uint32_t STRETCH_END = 0x471187;

// Sounds::QVsosInitSystem's row: four register and four stack arguments.
void weigh_args(StepResult& out, Machine&, Cpu& cpu)
{
    uint32_t sum = 0;
    for (unsigned k = 0; k < 4; ++k)
        sum += (k + 1) * game::reg_arg(cpu, k);
    for (unsigned n = 1; n <= 4; ++n)
        sum += (n + 4) * game::stack_arg(cpu, n);
    x86::write_u32(cpu, SCRATCH, sum);
    game::return_eax(out, cpu, sum, 4);
}

// Image1::atan64k's row: a guest routine's result plus the one stack argument.
void nested(StepResult& out, Machine& m, Cpu& cpu)
{
    game::call_guest(out, m, cpu, SUM_WITH_CONSTANT,
                     {game::reg_arg(cpu, 0), game::reg_arg(cpu, 1)});
    if (!out.is_continue())
        return;
    game::return_eax(out, cpu, out.value + game::stack_arg(cpu, 1), 1);
}

// RANDOM's row: the value of another guest routine.
void constant(StepResult& out, Machine& m, Cpu& cpu)
{
    game::call_guest(out, m, cpu, CONSTANT_VALUE, {0});
    if (!out.is_continue())
        return;
    game::return_eax(out, cpu, out.value, 0);
}

// Tarn::Turn's row: its guest routine ends the program.
void exit_inside(StepResult& out, Machine& m, Cpu& cpu)
{
    game::call_guest(out, m, cpu, EXITS, {7});
    if (!out.is_continue())
        return;
    game::return_eax(out, cpu, out.value, 0);
}

class HookCalls : public testing::Test {
  protected:
    void SetUp() override
    {
        qvtest::LeSpec spec;
        spec.objects.push_back(qvtest::hook_image_object(
            qvtest::read_file_bytes(qvtest::guest_program_path("hook_callers"))));
        const qvtest::LeFile file = qvtest::build_le(spec);
        game::Result<game::LoadedLe> loaded = game::load_le(file.bytes, cpu());
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        cpu().set_code_range(qvtest::HOOK_IMAGE_LINK_BASE + x86::LINK_BASE,
                             qvtest::HOOK_IMAGE_SIZE);

        // Only these four natives, whatever the registration table holds by now.
        game::HookTable table = game::HOOK_TABLE;
        for (game::HookRow& row : table)
            row.native = nullptr;
        table[1].native = weigh_args;
        table[36].native = nested;
        table[69].native = constant;
        table[80].native = exit_inside;
        game::install_hooks(bench.machine, cpu(), table);
        cpu().eip = qvtest::HOOK_IMAGE_FREE_LINK + x86::LINK_BASE;
    }
    Cpu& cpu() { return bench.cpu; }
    qvtest::GuestBench bench;
};

TEST_F(HookCalls, GameCodeCallsTheNatives)
{
    ASSERT_EQ(bench.machine.hooks.size(), 4u);
    const uint32_t esp = cpu().regs[x86::ESP];
    const StepResult r = bench.run();
    ASSERT_TRUE(r.is(StopReason::Stop)) << x86::stop_reason_text(r);
    ASSERT_EQ(bench.machine.exit_requested, 1u);
    // 11h-1Fh name the failed check in hook_callers.asm.
    EXPECT_EQ(bench.machine.exit_code, 7u) << fmt::format("{:X}", bench.machine.exit_code);
    // The exit stopped the run inside the native's guest call: nothing was restored.
    EXPECT_EQ(cpu().eip, EXITS + 4) << fmt::format("{:08X}", cpu().eip);
    EXPECT_EQ(cpu().regs[x86::ESP], esp - 8);
    EXPECT_EQ(x86::read_u32(cpu(), cpu().regs[x86::ESP]), x86::RETURN_TRAP_ADDR);
    EXPECT_EQ(cpu().regs[x86::EAX] & 0xFF, 7u);
}

TEST_F(HookCalls, RunUntilServesHooksOnTheWay)
{
    cpu().eip = STRETCH;
    cpu().regs[x86::EDX] = 0x0D0D0D0D;
    const uint32_t esp = cpu().regs[x86::ESP];
    StepResult r;
    game::run_guest_until(r, bench.machine, cpu(), {STRETCH_END});
    ASSERT_TRUE(r.is_continue()) << x86::stop_reason_text(r);
    EXPECT_EQ(cpu().eip, STRETCH_END);
    EXPECT_EQ(cpu().regs[x86::EBX], 0x1000u);
    EXPECT_EQ(cpu().regs[x86::EDX], 0x0D0D0D0Du) << "restored by the native's guest call";
    EXPECT_EQ(cpu().regs[x86::ESP], esp);
}

} // namespace
