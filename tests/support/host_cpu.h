// The host processor as a reference: the same bytes that the guest runs are executed on a private
// code page between a load and a store of EAX..EDI (ESP excluded) and the flags. Only encodings
// that mean the same in 64-bit mode belong here (no 40-4F, no ESP); a memory operand must be
// addressed by a register holding an address in the data page, which lies below 4 GiB.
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

    // A 4 KiB read-write page whose address fits in 32 bits, for memory operands.
    uint8_t* data() { return data_; }
    uint32_t data_addr() const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data_)); }

  private:
    uint8_t* page_ = nullptr;
    uint8_t* data_ = nullptr;
    std::vector<uint8_t> loaded_; // the instruction now on the page
};

// The registers and flags (compute_eflags) of a guest Cpu in the same form.
HostRegs host_regs_of(const x86::Cpu& cpu);

} // namespace qvtest
