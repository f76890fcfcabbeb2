// A flat guest without the machine: code and data descriptors over the whole address space, a
// flat binary at a linear base with its decode cache, a host that answers nothing, and the run to
// its stop in batches. Shared by the interpreter tools and their tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/exec.h"
#include "x86/flags.h"

namespace qvtools {

inline constexpr uint32_t DEFAULT_BASE = 0x401000;
inline constexpr uint32_t DEFAULT_ESP = 0x00300000;

// Descriptors 1 (code, 0x08) and 2 (data and stack, 0x10) as boot fills them; CS 0x08, DS, ES and
// SS 0x10, FS and GS 0; ESP, EFLAGS 0x202. The code range is the binary, copied to `base`.
// Returns an error text, empty on success.
inline std::string load_flat(x86::Cpu& cpu, const std::vector<uint8_t>& code, uint32_t base,
                             uint32_t esp)
{
    if (code.empty())
        return "the program is empty";
    if (uint64_t(base) + code.size() > x86::GUEST_ADDR_MASK + 1ull)
        return fmt::format("the program ({} bytes at {:08X}) does not fit in guest memory",
                           code.size(), base);
    cpu.descriptors[1] = x86::Descriptor{0, 0xFFFFFFFF, 0x9B, 1, 1, 1};
    cpu.descriptors[2] = x86::Descriptor{0, 0xFFFFFFFF, 0x93, 1, 0, 1};
    x86::load_segment(cpu, x86::CS, 0x08);
    x86::load_segment(cpu, x86::DS, 0x10);
    x86::load_segment(cpu, x86::ES, 0x10);
    x86::load_segment(cpu, x86::SS, 0x10);
    x86::load_segment(cpu, x86::FS, 0);
    x86::load_segment(cpu, x86::GS, 0);
    cpu.set_code_range(base, static_cast<uint32_t>(code.size()));
    x86::write_bytes(cpu, base, code);
    cpu.regs[x86::ESP] = esp;
    cpu.eflags = 0x202;
    cpu.lazy_op = 0;
    cpu.eip = base;
    cpu.insn_eip = base;
    return {};
}

// Default vectors everywhere; software interrupts, host traps and port accesses are reported on
// standard error and answered with nothing (ports read as all ones, like an empty bus).
class ReportingHost : public x86::CpuHost {
  public:
    explicit ReportingHost(const char* tag) : tag_(tag) {}
    x86::PmVector pm_vector(uint8_t n) override { return {0x08, 0xF0000u + 8u * n}; }
    void interrupt(x86::StepResult&, x86::Cpu& cpu, uint8_t n) override
    {
        std::fputs(fmt::format("[{}] int {:02X}h at {:08X}\n", tag_, n, cpu.insn_eip).c_str(),
                   stderr);
    }
    void host_trap(x86::StepResult&, x86::Cpu& cpu, uint16_t id) override
    {
        std::fputs(fmt::format("[{}] trap {:04X} at {:08X}\n", tag_, id, cpu.insn_eip).c_str(),
                   stderr);
    }
    uint32_t port_in(uint16_t port, uint8_t size) override
    {
        std::fputs(fmt::format("[{}] in port {:04X} size {}\n", tag_, port, size).c_str(), stderr);
        return 0xFFFFFFFF;
    }
    void port_out(uint16_t port, uint8_t size, uint32_t value) override
    {
        std::fputs(
            fmt::format("[{}] out port {:04X} size {} value {:08X}\n", tag_, port, size, value)
                .c_str(),
            stderr);
    }

  private:
    const char* tag_;
};

// Runs in batches of instructions, as the run loops execute them, until a stop (left in r) or,
// when `max` is not 0, `max` instructions; returns how many ran.
inline uint64_t run_until_stop(x86::StepResult& r, x86::Cpu& cpu, x86::CpuHost& host,
                               uint64_t max = 0)
{
    uint64_t done = 0;
    do {
        uint64_t batch = 1u << 20;
        if (max != 0)
            batch = std::min(batch, max - done);
        done += x86::run_steps(r, cpu, host, batch);
    } while (r.is_continue() && (max == 0 || done < max));
    return done;
}

// Whole contents of a file; false when it cannot be read.
inline bool read_whole_file(const std::string& path, std::vector<uint8_t>& out)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Parses a decimal or 0x-prefixed hexadecimal number into a u32; false when malformed.
inline bool parse_u32(const std::string& s, uint32_t& out)
{
    if (s.empty())
        return false;
    size_t i = 0;
    int radix = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        i = 2;
    }
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (radix == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (radix == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        v = v * radix + digit;
        if (v > 0xFFFFFFFFull)
            return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

} // namespace qvtools
