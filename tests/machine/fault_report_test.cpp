// qv-label: shell
// The fault report: a booted guest that reaches an invalid opcode gives the exact text, with the
// EIP ring under --trace checked against the instruction addresses the program passes through;
// the first line's reason and link address for other stops and for addresses below the load base.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "machine/boot.h"
#include "machine/fault_report.h"
#include "tests/support/boot_fixture.h"
#include "tests/support/temp_dir.h"
#include "x86/exec.h"

namespace {

// The guest program needs no service: anything that reaches the host ends the run.
class NoServices : public x86::CpuHost {
  public:
    x86::PmVector pm_vector(uint8_t n) override { return {0x08, 0xF0000u + 8u * n}; }
    void interrupt(x86::StepResult& out, x86::Cpu&, uint8_t) override
    {
        out.stop(x86::StopReason::Unimplemented, 0, "interrupt");
    }
    void host_trap(x86::StepResult& out, x86::Cpu&, uint16_t) override
    {
        out.stop(x86::StopReason::Unimplemented, 0, "host trap");
    }
    uint32_t port_in(uint16_t, uint8_t) override { return 0xFFFFFFFFu; }
    void port_out(uint16_t, uint8_t, uint32_t) override {}
};

x86::StepResult run_to_stop(game::Vm& vm)
{
    NoServices host;
    x86::StepResult r;
    for (int i = 0; i < 10000 && r.is_continue(); ++i)
        x86::step(r, vm.cpu, host);
    return r;
}

game::Vm boot_fault_program(const qvtest::TempDir& tmp, bool trace)
{
    qvtest::write_game_exe(tmp.path(), qvtest::game_like_exe("boot_fault"));
    game::LaunchOptions options;
    options.root = tmp.path();
    options.trace = trace;
    auto vm = game::try_boot(options, qvtest::env_table({}));
    if (!vm) {
        ADD_FAILURE() << vm.error();
        return game::Vm{};
    }
    return std::move(vm.value());
}

// What the program leaves when it reaches F1 (see boot_fault.asm): after the loop ECX is 0 with ZF
// and PF set by the last DEC, and the push moved ESP down by 4.
const char* const REGISTERS_AT_FAULT =
    "EAX=01234567 EBX=89ABCDEF ECX=00000000 EDX=DEADBEEF ESI=00C0FFEE EDI=0BADF00D EBP=12345678 "
    "ESP=0048FFFC EIP=00410027 FL=00000246 CS=0008 DS=0010 ES=0018 SS=0010 FS=0000 GS=0000";

TEST(FaultReport, InvalidOpcodeOfABootedGuest)
{
    qvtest::TempDir tmp;
    game::Vm vm = boot_fault_program(tmp, false);
    const x86::StepResult stop = run_to_stop(vm);
    ASSERT_TRUE(stop.is(x86::StopReason::InvalidOpcode));
    EXPECT_EQ(stop.value, 0xF1u);
    EXPECT_EQ(game::fault_report(vm, stop),
              std::string("FAULT InvalidOpcode(241) at link 010027\n") + REGISTERS_AT_FAULT + "\n");
}

TEST(FaultReport, TraceAddsTheRingOldestFirst)
{
    qvtest::TempDir tmp;
    game::Vm vm = boot_fault_program(tmp, true);
    const x86::StepResult stop = run_to_stop(vm);
    ASSERT_TRUE(stop.is(x86::StopReason::InvalidOpcode));

    // Every instruction the program fetches, by link address, the faulting one included.
    std::vector<uint32_t> fetched = {0x10000, 0x10005, 0x1000A, 0x1000F, 0x10014, 0x10019, 0x1001E};
    for (int i = 0; i < 40; ++i) {
        fetched.push_back(0x10023);
        fetched.push_back(0x10024);
    }
    fetched.push_back(0x10026);
    fetched.push_back(0x10027);
    ASSERT_GT(fetched.size(), 64u) << "the ring must have wrapped";
    std::string ring = "recent EIPs (link):";
    for (size_t i = fetched.size() - 64; i < fetched.size(); ++i)
        ring += fmt::format(" {:06X}", fetched[i]);

    EXPECT_EQ(game::fault_report(vm, stop),
              std::string("FAULT InvalidOpcode(241) at link 010027\n") + REGISTERS_AT_FAULT + "\n" +
                  ring + "\n");
}

TEST(FaultReport, RingBeforeItFillsShowsItsZeros)
{
    game::Vm vm;
    vm.cpu.set_trace(true);
    vm.cpu.eip_ring[0] = 0x410000;
    vm.cpu.eip_ring[1] = 0x410005;
    vm.cpu.eip_ring_pos = 2;
    const std::string report = game::fault_report(vm, x86::StepResult{});
    const size_t at = report.find("recent EIPs (link):");
    ASSERT_NE(at, std::string::npos);
    std::string want = "recent EIPs (link):";
    for (int i = 0; i < 62; ++i)
        want += " FFC00000"; // 0 - 0x400000, wrapping
    want += " 010000 010005\n";
    EXPECT_EQ(report.substr(at), want);
}

TEST(FaultReport, FirstLine)
{
    using S = x86::StopReason;
    struct Case {
        const char* name;
        uint32_t insn_eip;
        S reason;
        uint32_t value;
        const char* message;
        const char* want;
    };
    const Case cases[] = {
        {"hooked routine", 0x447B95,  S::InvalidOpcode, 0xFFF, nullptr,
         "FAULT InvalidOpcode(4095) at link 047B95"                                                 },
        {"below the base", 0x3F0000,  S::DivideError,   0,     nullptr,
         "FAULT DivideError at link FFFF0000"                                                       },
        {"at the base",    0x400000,  S::Halt,          0,     nullptr, "FAULT Halt at link 000000" },
        {"wide link",      0x1400000, S::Stop,          0,     nullptr, "FAULT Stop at link 1000000"},
        {"unimplemented",  0x410000,  S::Unimplemented, 0,     "0F 0B",
         "FAULT Unimplemented(\"0F 0B\") at link 010000"                                            },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        game::Vm vm;
        vm.cpu.insn_eip = c.insn_eip;
        x86::StepResult stop;
        stop.stop(c.reason, c.value, c.message);
        const std::string report = game::fault_report(vm, stop);
        EXPECT_EQ(report.substr(0, report.find('\n')), c.want);
        EXPECT_EQ(report.back(), '\n');
        EXPECT_EQ(report.find("recent EIPs"), std::string::npos) << "no ring without --trace";
    }
}

} // namespace
