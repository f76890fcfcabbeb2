// The host processor as a reference for register-only instructions: the same bytes that the
// guest runs are executed on a private code page between a load and a store of EAX..EDI (ESP
// excluded) and the flags. Only encodings that mean the same in 64-bit mode belong here (no
// 40-4F, no memory operands, no ESP); the upper halves of the 64-bit registers are ignored.
#pragma once

#include <cstdint>
#include <vector>

#include "x86/cpu.h"

namespace qvtest {

struct HostRegs {
    uint32_t regs[8] = {}; // EAX, ECX, EDX, EBX, (ESP unused), EBP, ESI, EDI
    uint32_t eflags = 0x202;
};

class HostCpu {
  public:
    HostCpu();
    ~HostCpu();
    HostCpu(const HostCpu&) = delete;
    HostCpu& operator=(const HostCpu&) = delete;

    // Whether the code page could be mapped; a test skips when not.
    bool ok() const { return page_ != nullptr; }
    // Runs `insn` once with `in`; only the arithmetic flags of in.eflags are loaded.
    HostRegs run(const std::vector<uint8_t>& insn, const HostRegs& in);

  private:
    uint8_t* page_ = nullptr;
    std::vector<uint8_t> loaded_; // the instruction now on the page
};

// The registers and flags (compute_eflags) of a guest Cpu in the same form.
HostRegs host_regs_of(const x86::Cpu& cpu);

} // namespace qvtest
