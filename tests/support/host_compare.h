// A test fixture that runs one instruction through `step` and on the host CPU from the same
// registers and flags and compares registers, the flags the host defines and, for memory
// operands addressed by ESI, a 4 KiB page placed at the same offsets on both sides.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/guest_step.h"
#include "tests/support/host_cpu.h"
#include "x86/flags.h"
#include "x86/flags_inline.h"

namespace qvtest {

// Guest address of the compared page; ESI points 0x800 into it (and into the host page).
inline constexpr uint32_t HOST_COMPARE_PAGE = 0x00200000;

// Concatenation of instruction pieces (prefixes and the rest).
inline std::vector<uint8_t> cat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> out;
    out.reserve(a.size() + b.size());
    for (uint8_t x : a)
        out.push_back(x);
    for (uint8_t x : b)
        out.push_back(x);
    return out;
}

class HostCompare : public ::testing::Test {
  protected:
    GuestStep g;
    HostCpu host;
    std::mt19937 rng{0xB17E};

    void SetUp() override
    {
        if (!host.ok())
            GTEST_SKIP() << "no executable host page";
    }
    uint32_t value()
    {
        static const uint32_t corners[] = {0,          1,          0x80,       0xFF,
                                           0x8000,     0xFFFF,     0x10000,    0x7FFFFFFF,
                                           0x80000000, 0xFFFFFFFF, 0x00010000, 0x00800000};
        return (rng() & 1) ? corners[rng() % 12] : rng();
    }
    // Random registers (ESP excepted) and flags; the guest's flags are a pending record half the
    // time so that the form's own materialization is exercised.
    void randomize()
    {
        x86::Cpu& cpu = g.cpu();
        for (unsigned r = 0; r < 8; ++r)
            if (r != x86::ESP)
                cpu.regs[r] = value();
        cpu.eflags = 0x202 | (rng() & x86::ARITH_FLAGS);
        cpu.lazy_op = 0;
        if (rng() & 1) {
            const uint32_t a = value(), b = (rng() & 3) ? value() : a;
            x86::set_lazy(cpu, x86::LazyOp::Sub, 4, a, b, a - b);
        }
    }
    // Runs `insn` on both; compares the registers and the flags in `defined`. With `mem` (4096
    // bytes) the page is placed on both sides, ESI points 0x800 into it, and it is compared after.
    void compare(const std::vector<uint8_t>& insn, uint32_t defined, const char* what,
                 const uint8_t* mem = nullptr)
    {
        x86::Cpu& cpu = g.cpu();
        HostRegs in = host_regs_of(cpu);
        if (mem) {
            cpu.regs[x86::ESI] = HOST_COMPARE_PAGE + 0x800;
            in.regs[x86::ESI] = host.data_addr() + 0x800;
            x86::write_bytes(cpu, HOST_COMPARE_PAGE, mem, 4096);
            std::memcpy(host.data(), mem, 4096);
        }
        const x86::StepResult r = g.step(insn);
        ASSERT_TRUE(r.is_continue()) << x86::stop_reason_text(r);
        const HostRegs out = host.run(insn, in);
        for (unsigned k = 0; k < 8; ++k) {
            if (k == x86::ESP || (mem && k == x86::ESI))
                continue;
            ASSERT_EQ(fmt::format("{:08X}", cpu.regs[k]), fmt::format("{:08X}", out.regs[k]))
                << what << " register " << k;
        }
        ASSERT_EQ(fmt::format("{:03X}", x86::compute_eflags(cpu) & defined),
                  fmt::format("{:03X}", out.eflags & defined))
            << what << " flags in " << fmt::format("{:03X}", in.eflags);
        if (mem) {
            std::vector<uint8_t> guest(4096);
            x86::read_bytes(cpu, HOST_COMPARE_PAGE, guest.data(), 4096);
            ASSERT_EQ(0, std::memcmp(guest.data(), host.data(), 4096)) << what << " memory";
        }
    }
};

} // namespace qvtest
