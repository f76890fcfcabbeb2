// One guest instruction at a time on a flat guest without the machine: a Cpu with boot's flat
// descriptors, a small cached code range, and a CpuHost that records what reaches it (traps,
// interrupts, port accesses) and answers port reads from a counter.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "x86/cpu.h"
#include "x86/cpu_host.h"
#include "x86/stop.h"

namespace qvtest {

struct PortAccess {
    uint16_t port = 0;
    uint8_t size = 0;
    uint32_t value = 0; // written, or answered
    bool operator==(const PortAccess&) const = default;
};

class RecordingHost : public x86::CpuHost {
  public:
    x86::PmVector pm_vector(uint8_t n) override { return {0x08, 0xF0000u + 8u * n}; }
    void interrupt(x86::StepResult&, x86::Cpu&, uint8_t n) override { interrupts.push_back(n); }
    // Records the id; the answer is `trap_answer` (continue unless a test sets a stop).
    void host_trap(x86::StepResult& out, x86::Cpu&, uint16_t id) override
    {
        traps.push_back(id);
        out = trap_answer;
    }
    // Answers `next_in`, then counts it up, so every element of a port string differs.
    uint32_t port_in(uint16_t port, uint8_t size) override
    {
        const uint32_t v = next_in;
        next_in += 0x01010101u;
        ins.push_back({port, size, v});
        return v;
    }
    void port_out(uint16_t port, uint8_t size, uint32_t value) override
    {
        outs.push_back({port, size, value});
    }

    std::vector<uint8_t> interrupts;
    std::vector<uint16_t> traps;
    std::vector<PortAccess> ins, outs;
    x86::StepResult trap_answer;
    uint32_t next_in = 0x44332211u;
};

inline constexpr uint32_t STEP_CODE = 0x00401000; // code range start
inline constexpr uint32_t STEP_CODE_LEN = 0x1000;

class GuestStep {
  public:
    GuestStep();
    x86::Cpu& cpu() { return *cpu_; }
    RecordingHost& host() { return host_; }
    // Writes `insn` at `at` (default: the start of the code range), points EIP at it and runs
    // one step.
    x86::StepResult step(const std::vector<uint8_t>& insn, uint32_t at = STEP_CODE);
    // Runs one step at linear `at` over whatever bytes are there.
    x86::StepResult step_at(uint32_t at);

  private:
    std::unique_ptr<x86::Cpu> cpu_ = std::make_unique<x86::Cpu>();
    RecordingHost host_;
};

} // namespace qvtest
