// qv-label: hooks
// The differential verifier on game-shaped guest routines with test natives, right and wrong: the
// report's lines and their order, the register skip mask, the stack window, sampling, nested
// verified calls, the print limit, and the guest's outcome standing after every verified call;
// then the runs that cannot be compared (a fault, an exit, a video mode set, a routine that never
// returns) and code the routine writes.
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/hooks.h"
#include "machine/le.h"
#include "machine/verifier.h"
#include "native/guest.h"
#include "native/mod.h"
#include "shell/headless_reports.h"
#include "tests/support/guest_bench.h"
#include "tests/support/hook_image.h"
#include "tests/support/le_builder.h"
#include "tests/support/paths.h"

namespace {

using game::Machine;
using x86::Cpu;
using x86::StepResult;
using x86::StopReason;

constexpr uint32_t DATA = 0x500000;
constexpr uint32_t CALL_ADD = 0x401000;
constexpr uint32_t CALL_ADD_N = 0x401040;
constexpr uint32_t CALL_OUTER = 0x401080;
constexpr uint32_t CALL_EXITS = 0x4010C0;
constexpr uint32_t CALL_SMC = 0x401100;
constexpr uint32_t CALL_SPIN = 0x401140;
constexpr uint32_t CALL_FAULT = 0x401180;
constexpr uint32_t CALL_MODESET = 0x4011C0;
constexpr uint32_t ADD3 = 0x401400;
constexpr uint32_t OUTER = 0x401440;
constexpr uint32_t EXITS = 0x401480;
constexpr uint32_t SMC = 0x4014C0;
constexpr uint32_t SPIN = 0x401500;
constexpr uint32_t FAULT = 0x401540;
constexpr uint32_t MODESET = 0x401580;
constexpr uint32_t VALUE = 0x4015C0;
constexpr uint32_t ADD_RESULT = 5 + 7 + 100; // 70h

uint32_t add3_sum(const Cpu& cpu)
{
    return game::reg_arg(cpu, 0) + game::reg_arg(cpu, 1) + game::stack_arg(cpu, 1);
}

void add3_right(StepResult& out, Machine&, Cpu& cpu)
{
    const uint32_t sum = add3_sum(cpu);
    x86::write_u32(cpu, DATA, sum);
    game::return_eax(out, cpu, sum, 1);
}

void add3_off_by_one(StepResult& out, Machine&, Cpu& cpu)
{
    const uint32_t sum = add3_sum(cpu) + 1;
    x86::write_u32(cpu, DATA, sum);
    game::return_eax(out, cpu, sum, 1);
}

// Wrong in EAX and ESI, in one byte of its result and in thirteen bytes the routine never writes.
void add3_many_wrongs(StepResult& out, Machine&, Cpu& cpu)
{
    const uint32_t sum = add3_sum(cpu) + 1;
    x86::write_u32(cpu, DATA, sum);
    for (uint32_t i = 0; i < 13; ++i)
        x86::write_u8(cpu, DATA + 0x100 + i, 0xAB);
    cpu.regs[x86::ESI] = 0xDEADBEEF;
    game::return_eax(out, cpu, sum, 1);
}

// Right, but clobbers every argument register and gets EAX and EDI wrong.
void add3_clobbers(StepResult& out, Machine&, Cpu& cpu)
{
    const uint32_t sum = add3_sum(cpu);
    x86::write_u32(cpu, DATA, sum);
    cpu.regs[x86::ECX] = cpu.regs[x86::EDX] = cpu.regs[x86::EBX] = 0xBAD;
    cpu.regs[x86::EDI] = 1;
    game::return_eax(out, cpu, sum + 2, 1);
}

// Right, and writes four stack bytes at the window's edges (entry ESP = return address slot).
void add3_stack_edges(StepResult& out, Machine& m, Cpu& cpu)
{
    const uint32_t e = cpu.regs[x86::ESP];
    for (uint32_t a : {e + 35, e + 36, e - 0x20000, e - 0x20001})
        x86::write_u8(cpu, a, 0x5A);
    add3_right(out, m, cpu);
}

// Right, and writes below the entry stack and just above the window.
void add3_low_edges(StepResult& out, Machine& m, Cpu& cpu)
{
    const uint32_t e = cpu.regs[x86::ESP];
    x86::write_u8(cpu, 0x100, 0x5A);
    x86::write_u8(cpu, e + 36, 0x5A);
    add3_right(out, m, cpu);
}

void add3_takes_a_voice(StepResult& out, Machine& m, Cpu& cpu)
{
    m.audio.voices[0].sample = std::make_shared<game::SampleData>(game::SampleData{1, 2});
    add3_right(out, m, cpu);
}

void outer_right(StepResult& out, Machine&, Cpu& cpu)
{
    x86::write_u32(cpu, DATA, 6);
    x86::write_u32(cpu, DATA + 4, 1006);
    cpu.regs[x86::EDX] = 2;
    game::return_eax(out, cpu, 1006, 0);
}

// Returns what the value routine gives now, after patching it as the guest routine does.
void smc_native(StepResult& out, Machine& m, Cpu& cpu)
{
    game::call_guest(out, m, cpu, VALUE, {});
    if (!out.is_continue())
        return;
    const uint32_t v = out.value;
    x86::write_u8(cpu, VALUE + 1, 0x42);
    game::return_eax(out, cpu, v, 0);
}

void returns_77(StepResult& out, Machine&, Cpu& cpu) { game::return_eax(out, cpu, 77, 0); }

class Verifier : public testing::Test {
  protected:
    void SetUp() override { reset(); }
    // A fresh machine with the routines loaded and every hook selected.
    void reset()
    {
        bench = std::make_unique<qvtest::GuestBench>();
        bench->load_guest("verify_routines");
        m().verify.emplace();
        m().verify->all = true;
    }
    Machine& m() { return bench->machine; }
    Cpu& cpu() { return bench->cpu; }
    uint32_t hook(uint32_t linear, const char* name, uint8_t reg_args, bool returns_eax,
                  game::HookNative native)
    {
        game::register_hook(m(), cpu(), linear - x86::LINK_BASE, name, reg_args, returns_eax,
                            native);
        return uint32_t(m().hooks.size() - 1);
    }
    // Runs the caller at `entry` to its HLT, collecting what was printed.
    StepResult run_from(uint32_t entry, std::string& err)
    {
        cpu().eip = entry;
        testing::internal::CaptureStderr();
        const StepResult r = bench->run();
        err = testing::internal::GetCapturedStderr();
        return r;
    }
    // The guest's outcome of ADD3(5, 7, 100) from the caller at CALL_ADD, whatever the native did.
    void expect_guest_outcome_of_add3()
    {
        EXPECT_EQ(cpu().regs[x86::EAX], ADD_RESULT);
        EXPECT_EQ(cpu().regs[x86::EDX], 7u);
        EXPECT_EQ(cpu().regs[x86::ESI], 0u);
        EXPECT_EQ(cpu().regs[x86::ESP], qvtest::BENCH_STACK_TOP);
        EXPECT_EQ(x86::read_u32(cpu(), DATA), ADD_RESULT);
        EXPECT_EQ(cpu().eip, CALL_ADD + 18) << "after the HLT behind the call";
        for (uint32_t i = 0; i < 13; ++i)
            EXPECT_EQ(cpu().mem[DATA + 0x100 + i], 0);
    }
    std::unique_ptr<qvtest::GuestBench> bench;
};

TEST_F(Verifier, ARightNativeIsCheckedQuietly)
{
    hook(ADD3, "add3", 2, true, add3_right);
    std::string err;
    const StepResult r = run_from(CALL_ADD, err);
    ASSERT_TRUE(r.is(StopReason::Halt)) << x86::stop_reason_text(r);
    EXPECT_EQ(err, "");
    expect_guest_outcome_of_add3();
    const game::VerifyState& v = *m().verify;
    EXPECT_EQ(v.checked, 1u);
    EXPECT_EQ(v.mismatches, 0u);
    ASSERT_EQ(v.per_hook.count("add3"), 1u);
    EXPECT_EQ(v.per_hook.at("add3"), (std::pair<uint64_t, uint64_t>(1, 0)));
    EXPECT_EQ(cpu().journal_on, 0);
    EXPECT_TRUE(cpu().journal.empty());
}

TEST_F(Verifier, AWrongNativeIsReportedAtItsDifferences)
{
    hook(ADD3, "add3", 2, true, add3_many_wrongs);
    std::string err;
    ASSERT_TRUE(run_from(CALL_ADD, err).is(StopReason::Halt));
    // Guest wrote DATA and the return slot (8 bytes); the native DATA and 13 more (17). DATA's
    // first byte differs (70h against 71h), the other three are equal; the 13 others are listed
    // up to the twelfth.
    std::string want = "[verify] MISMATCH add3 call #1:\n"
                       "  EAX guest=00000070 native=00000071\n"
                       "  ESI guest=00000000 native=DEADBEEF\n"
                       "  14 bytes differ (guest wrote 8, native wrote 17)\n"
                       "    link 100000: guest 70 native 71\n";
    for (uint32_t i = 0; i < 11; ++i)
        want += fmt::format("    link {:06X}: guest 00 native AB\n", 0x100100 + i);
    want += "\n";
    EXPECT_EQ(err, want);
    expect_guest_outcome_of_add3();
    EXPECT_EQ(m().verify->checked, 1u);
    EXPECT_EQ(m().verify->mismatches, 1u);
    EXPECT_EQ(m().verify->per_hook.at("add3"), (std::pair<uint64_t, uint64_t>(1, 1)));
}

TEST_F(Verifier, RegisterSkipMaskAndVoices)
{
    struct Case {
        const char* name;
        uint8_t reg_args;
        bool returns_eax;
        game::HookNative native;
        std::string report;
    };
    const Case cases[] = {
        // Four register arguments with a result: EAX, ESP, EBP, ESI, EDI compared.
        {"four register arguments", 4, true, add3_clobbers,
         "  EAX guest=00000070 native=00000072\n  EDI guest=00000000 native=00000001\n"},
        // Without a result EAX is not compared either.
        {"no result", 4, false, add3_clobbers, "  EDI guest=00000000 native=00000001\n"},
        // One register argument: ECX, EDX and EBX are compared.
        {"one register argument", 1, false, add3_clobbers,
         "  ECX guest=00000000 native=00000BAD\n  EDX guest=00000007 native=00000BAD\n"
         "  EBX guest=00000000 native=00000BAD\n  EDI guest=00000000 native=00000001\n"},
        {"a voice taken", 2, true, add3_takes_a_voice, "  sample mixer voices differ\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        hook(ADD3, "add3", c.reg_args, c.returns_eax, c.native);
        std::string err;
        ASSERT_TRUE(run_from(CALL_ADD, err).is(StopReason::Halt));
        EXPECT_EQ(err, "[verify] MISMATCH add3 call #1:\n" + c.report + "\n");
        expect_guest_outcome_of_add3();
        EXPECT_EQ(cpu().regs[x86::EDI], 0u);
        EXPECT_TRUE(m().audio.voices[0].is_free()) << "the guest's voices stand";
    }
}

TEST_F(Verifier, StackWindow)
{
    hook(ADD3, "add3", 2, true, add3_stack_edges);
    std::string err;
    ASSERT_TRUE(run_from(CALL_ADD, err).is(StopReason::Halt));
    const uint32_t e = qvtest::BENCH_STACK_TOP - 8; // the argument and the return address
    EXPECT_EQ(err, fmt::format("[verify] MISMATCH add3 call #1:\n"
                               "  2 bytes differ (guest wrote 8, native wrote 8)\n"
                               "    link {:06X}: guest 00 native 5A\n"
                               "    link {:06X}: guest 00 native 5A\n\n",
                               uint32_t(e - 0x20001 - x86::LINK_BASE),
                               uint32_t(e + 36 - x86::LINK_BASE)));
    for (uint32_t a : {e + 35, e + 36, e - 0x20000, e - 0x20001})
        EXPECT_EQ(cpu().mem[a], 0) << fmt::format("{:X} rolled back to the guest's", a);

    // With the entry stack below 20000h everything below e + 36 is inside the window.
    reset();
    hook(ADD3, "add3", 2, true, add3_low_edges);
    cpu().regs[x86::ESP] = 0x10008;
    ASSERT_TRUE(run_from(CALL_ADD, err).is(StopReason::Halt));
    EXPECT_EQ(err, fmt::format("[verify] MISMATCH add3 call #1:\n"
                               "  1 bytes differ (guest wrote 8, native wrote 6)\n"
                               "    link {:06X}: guest 00 native 5A\n\n",
                               uint32_t(0x10000 + 36 - x86::LINK_BASE)));
}

TEST_F(Verifier, EveryNthCallAndThePrintLimit)
{
    const uint32_t i = hook(ADD3, "add3", 2, true, add3_off_by_one);
    m().verify->every = 2;
    cpu().regs[x86::ECX] = 4;
    std::string err;
    ASSERT_TRUE(run_from(CALL_ADD_N, err).is(StopReason::Halt));
    EXPECT_EQ(err.find("call #1:"), std::string::npos);
    EXPECT_NE(err.find("[verify] MISMATCH add3 call #2:\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("call #3:"), std::string::npos);
    EXPECT_NE(err.find("[verify] MISMATCH add3 call #4:\n"), std::string::npos) << err;
    EXPECT_EQ(m().verify->call_counts.at(i), 4u);
    EXPECT_EQ(m().verify->checked, 2u);
    EXPECT_EQ(cpu().regs[x86::EAX], ADD_RESULT) << "the last call was verified";

    // A stored 0 verifies every call; the 41st mismatch is counted, not printed.
    m().verify->every = 0;
    m().verify->call_counts.clear();
    m().verify->checked = m().verify->mismatches = 0;
    cpu().regs[x86::ECX] = 41;
    ASSERT_TRUE(run_from(CALL_ADD_N, err).is(StopReason::Halt));
    EXPECT_EQ(m().verify->mismatches, 41u);
    size_t printed = 0;
    for (size_t at = 0; (at = err.find("MISMATCH", at)) != std::string::npos; ++at)
        ++printed;
    EXPECT_EQ(printed, 40u);
    EXPECT_NE(err.find("call #40:"), std::string::npos);
    EXPECT_EQ(err.find("call #41:"), std::string::npos);
}

TEST_F(Verifier, UnselectedHooksRunTheirNatives)
{
    m().verify->all = false;
    m().verify->names = {"something else"};
    hook(ADD3, "add3", 2, true, add3_off_by_one);
    std::string err;
    ASSERT_TRUE(run_from(CALL_ADD, err).is(StopReason::Halt));
    EXPECT_EQ(cpu().regs[x86::EAX], ADD_RESULT + 1);
    EXPECT_EQ(m().verify->checked, 0u);
}

TEST_F(Verifier, NestedVerifiedCallsRunTheirNativesDirectly)
{
    const uint32_t inner = hook(ADD3, "add3", 2, true, add3_off_by_one);
    hook(OUTER, "outer", 0, true, outer_right);
    std::string err;
    ASSERT_TRUE(run_from(CALL_OUTER, err).is(StopReason::Halt));
    // Inside the guest run of outer, add3's wrong native ran (7 instead of 6), so the guest
    // result is 1007 against the native's 1006: outer is the one reported. The guest wrote its
    // return slot, the pushed argument and return address, DATA and DATA + 4.
    EXPECT_EQ(err, "[verify] MISMATCH outer call #1:\n"
                   "  EAX guest=000003EF native=000003EE\n"
                   "  2 bytes differ (guest wrote 20, native wrote 8)\n"
                   "    link 100000: guest 07 native 06\n"
                   "    link 100004: guest EF native EE\n\n");
    EXPECT_EQ(m().verify->call_counts.at(inner), 1u);
    EXPECT_EQ(m().verify->checked, 1u);
    EXPECT_EQ(m().verify->per_hook.count("add3"), 0u);
    EXPECT_EQ(cpu().regs[x86::EAX], 1007u);
}

uint32_t trap_at(const Cpu& cpu, uint32_t site) { return x86::read_u32(cpu, site); }

TEST_F(Verifier, GuestRunsThatCannotBeCompared)
{
    // A fault: the guest's partial effects stay, the trap is back, the fault is the result.
    const uint32_t f = hook(FAULT, "fault", 0, true, returns_77);
    std::string err;
    StepResult r = run_from(CALL_FAULT, err);
    EXPECT_TRUE(r.is(StopReason::InvalidOpcode)) << x86::stop_reason_text(r);
    EXPECT_EQ(x86::read_u32(cpu(), DATA + 12), 0x66u);
    EXPECT_EQ(trap_at(cpu(), FAULT), 0xFF0Fu | (0x200u + f) << 16);
    EXPECT_EQ(m().verify->checked, 0u);
    EXPECT_EQ(cpu().journal_on, 0);

    // An exit inside the routine passes out as it would without verification; the routine's
    // return address is on the stack again.
    const uint32_t x = hook(EXITS, "exits", 0, true, returns_77);
    cpu().regs[x86::ESP] = qvtest::BENCH_STACK_TOP;
    r = run_from(CALL_EXITS, err);
    EXPECT_TRUE(r.is(StopReason::Stop)) << x86::stop_reason_text(r);
    EXPECT_EQ(m().exit_requested, 1u);
    EXPECT_EQ(m().exit_code, 7u);
    EXPECT_EQ(x86::read_u32(cpu(), DATA + 8), 0x55u);
    EXPECT_EQ(x86::read_u32(cpu(), qvtest::BENCH_STACK_TOP - 4), CALL_EXITS + 5);
    EXPECT_EQ(trap_at(cpu(), EXITS), 0xFF0Fu | (0x200u + x) << 16);
    EXPECT_EQ(m().verify->checked, 0u);

    // A video mode set cannot be rolled back: said once, the guest's run stands.
    hook(MODESET, "modeset", 0, true, returns_77);
    cpu().regs[x86::ESP] = qvtest::BENCH_STACK_TOP;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(run_from(CALL_MODESET, err).is(StopReason::Halt));
        EXPECT_EQ(err, round == 0 ? "[verify] modeset sets a video mode and cannot be verified\n"
                                  : "");
        EXPECT_EQ(cpu().regs[x86::EAX], 9u);
        EXPECT_EQ(cpu().regs[x86::ESP], qvtest::BENCH_STACK_TOP);
        EXPECT_EQ(m().vga.mode, 0x13);
    }
    EXPECT_EQ(m().verify->checked, 0u);
}

TEST_F(Verifier, ARoutineThatNeverReturnsIsAMismatch)
{
    hook(SPIN, "spin", 0, true, returns_77);
    m().verify->step_cap = 1000;
    std::string err;
    ASSERT_TRUE(run_from(CALL_SPIN, err).is(StopReason::Halt));
    EXPECT_EQ(err, "[verify] MISMATCH spin call #1:\n"
                   "  guest run did not return within 1000 steps\n\n");
    EXPECT_EQ(cpu().regs[x86::EAX], 77u) << "the native's outcome stands";
    EXPECT_EQ(cpu().regs[x86::ESP], qvtest::BENCH_STACK_TOP);
    EXPECT_EQ(m().verify->mismatches, 1u);
}

TEST_F(Verifier, CodeTheRoutineWritesNeverRunsStale)
{
    // The guest routine patches the value routine and runs it (42h). Rolled back, the native
    // must find the old code (11h), even though the patched one was decoded in between.
    hook(SMC, "smc", 0, true, smc_native);
    std::string err;
    ASSERT_TRUE(run_from(CALL_SMC, err).is(StopReason::Halt));
    EXPECT_EQ(err, "[verify] MISMATCH smc call #1:\n  EAX guest=00000042 native=00000011\n\n");
    EXPECT_EQ(cpu().regs[x86::EAX], 0x42u);
    // The guest's patch stands, and the value routine now runs patched.
    EXPECT_EQ(cpu().mem[VALUE + 1], 0x42);
    ASSERT_TRUE(run_from(0x401200, err).is(StopReason::Halt));
    EXPECT_EQ(cpu().regs[x86::EAX], 0x42u);
}

TEST(JournalMap, FirstOldByteAndTheByteNow)
{
    qvtest::GuestBench b;
    b.cpu.mem[5] = 9;
    b.cpu.mem[7] = 8;
    const std::vector<x86::JournalEntry> j = {{5, 1}, {7, 3}, {5, 2}};
    const game::WriteMap map = game::journal_map(b.cpu.mem, j);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.at(5), (std::pair<uint8_t, uint8_t>(1, 9)));
    EXPECT_EQ(map.at(7), (std::pair<uint8_t, uint8_t>(3, 8)));
}

} // namespace

namespace {

// Natives against the routines they replace, written out in guest code at their link addresses
// over the synthetic hook image; only the named rows get their natives.
class VerifiedTwins : public testing::Test {
  protected:
    void load(const char* program, uint32_t first_link, std::set<std::string> rows,
              const char* replaced = nullptr, game::HookNative replacement = nullptr)
    {
        std::vector<uint8_t> twins = qvtest::read_file_bytes(qvtest::guest_program_path(program));
        qvtest::LeObjectSpec object = qvtest::hook_image_object();
        std::copy(twins.begin(), twins.end(),
                  object.data.begin() + (first_link - qvtest::HOOK_IMAGE_LINK_BASE));
        qvtest::LeSpec spec;
        spec.objects.push_back(object);
        const qvtest::LeFile file = qvtest::build_le(spec);
        game::Result<game::LoadedLe> loaded = game::load_le(file.bytes, bench.cpu);
        ASSERT_TRUE(loaded.ok()) << loaded.error();
        bench.cpu.set_code_range(qvtest::HOOK_IMAGE_LINK_BASE + x86::LINK_BASE,
                                 qvtest::HOOK_IMAGE_SIZE);
        for (uint32_t i = 0; i < 3; ++i) // the seeds live in the game's data, outside this image
            x86::write_u16(bench.cpu, 0x49747F + 2 * i, uint16_t(1234 + 4321 * i));
        bench.machine.verify.emplace();
        bench.machine.verify->all = true;
        game::HookTable table = game::HOOK_TABLE;
        for (game::HookRow& row : table) {
            if (rows.count(row.name) == 0)
                row.native = nullptr;
            else if (replaced && std::string(row.name) == replaced)
                row.native = replacement;
        }
        game::install_hooks(bench.machine, bench.cpu, table);
        bench.cpu.eip = 0x470000;
    }
    StepResult run(std::string& err)
    {
        testing::internal::CaptureStderr();
        const StepResult r = bench.run();
        err = testing::internal::GetCapturedStderr();
        return r;
    }
    qvtest::GuestBench bench;
};

// One byte more per row than asked.
void memset2_one_too_wide(StepResult& out, Machine&, Cpu& cpu)
{
    uint32_t dest = game::reg_arg(cpu, 0);
    const uint8_t fill = uint8_t(game::reg_arg(cpu, 1));
    const uint32_t width = game::reg_arg(cpu, 2), rows = game::reg_arg(cpu, 3);
    const uint32_t stride = game::stack_arg(cpu, 1);
    for (uint32_t r = 0; width != 0 && r < rows; ++r, dest += stride)
        for (uint32_t j = 0; j <= width; ++j)
            x86::write_u8(cpu, dest + j, fill);
    game::emulated_return(out, cpu, 1);
}

TEST_F(VerifiedTwins, RuntimeHelpersAgreeWithTheirRoutines)
{
    load("runtime_twins", 0x664C4, {"RND", "__STOSD", "memset2"});
    std::string err;
    const StepResult r = run(err);
    ASSERT_TRUE(r.is(StopReason::Stop)) << x86::stop_reason_text(r);
    EXPECT_EQ(bench.machine.exit_code, 0u);
    EXPECT_EQ(err, "");
    const game::VerifyState& v = *bench.machine.verify;
    EXPECT_EQ(v.checked, 25u);
    EXPECT_EQ(v.mismatches, 0u);
    EXPECT_EQ(v.per_hook.at("RND"), (std::pair<uint64_t, uint64_t>(21, 0)));
    EXPECT_EQ(v.per_hook.at("__STOSD"), (std::pair<uint64_t, uint64_t>(2, 0)));
    EXPECT_EQ(v.per_hook.at("memset2"), (std::pair<uint64_t, uint64_t>(2, 0)));
    // The guest's own results stand: rows of seven 5Ah 16 bytes apart, and EAX past the dwords.
    EXPECT_EQ(bench.cpu.mem[DATA + 6], 0x5A);
    EXPECT_EQ(bench.cpu.mem[DATA + 7], 0);
    EXPECT_EQ(bench.cpu.mem[DATA + 32 + 6], 0x5A);
    EXPECT_EQ(x86::read_u32(bench.cpu, DATA + 0x200), DATA + 0x101 + 36);
    EXPECT_EQ(x86::read_u32(bench.cpu, DATA + 0x300), 0u) << "RND(0)";
    const std::string summary = game::format_verify_summary(v);
    EXPECT_TRUE(summary.starts_with("verify: 25 checked, 0 mismatches\n")) << summary;
    EXPECT_NE(summary.find(fmt::format("  {:40} {:8} checked {:6} mismatched\n", "RND", 21, 0)),
              std::string::npos)
        << summary;
}

TEST_F(VerifiedTwins, AWrongNativeIsReportedAtItsDifferences)
{
    load("runtime_twins", 0x664C4, {"RND", "__STOSD", "memset2"}, "memset2",
         memset2_one_too_wide);
    std::string err;
    ASSERT_TRUE(run(err).is(StopReason::Stop));
    // The guest wrote its return slot, two saved registers, one row's saved EDI (the same slot each
    // row) and 3 x 7 fill bytes: 37; the native 3 x 8 fill bytes. Each row's eighth byte differs.
    EXPECT_EQ(err, "[verify] MISMATCH memset2 call #1:\n"
                   "  3 bytes differ (guest wrote 37, native wrote 24)\n"
                   "    link 100007: guest 00 native 5A\n"
                   "    link 100017: guest 00 native 5A\n"
                   "    link 100027: guest 00 native 5A\n\n");
    EXPECT_EQ(bench.machine.verify->mismatches, 1u) << "a row count of 0 writes nothing either way";
    EXPECT_EQ(bench.cpu.mem[DATA + 7], 0) << "the guest's outcome stands";
}

TEST_F(VerifiedTwins, DistanceAndTheSoundSystemBootAgreeWithTheirRoutines)
{
    load("geometry_sound_twins", 0x5F9A0, {"Image1::Distance", "Sounds::BootSOS"});
    std::string err;
    const StepResult r = run(err);
    ASSERT_TRUE(r.is(StopReason::Stop)) << x86::stop_reason_text(r);
    EXPECT_EQ(bench.machine.exit_code, 0u);
    EXPECT_EQ(err, "");
    const game::VerifyState& v = *bench.machine.verify;
    EXPECT_EQ(v.mismatches, 0u);
    EXPECT_EQ(v.per_hook.at("Image1::Distance"), (std::pair<uint64_t, uint64_t>(6, 0)));
    EXPECT_EQ(v.per_hook.at("Sounds::BootSOS"), (std::pair<uint64_t, uint64_t>(2, 0)));
    // The guest's results: 3-4-5, a wrapping dx of 1, beyond 2^31, 999999 x sqrt(5).
    const uint32_t want[] = {5, 100, 1, 0x80000000u, 0, 2236065};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(x86::read_u32(bench.cpu, DATA + 0x200 + 4 * i), want[i]) << "case " << i;
    EXPECT_EQ(bench.machine.timer_events.size(), 1u) << "the native installed the timer once";
}

} // namespace

