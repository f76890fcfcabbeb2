// The fault report. Addresses are link addresses (linear - 0x400000, wrapping) so they match the
// game's own map of its code.
#include "machine/fault_report.h"

#include <fmt/format.h>

#include "machine/vm.h"

namespace game {

std::string fault_report(const Vm& vm, const x86::StepResult& stop)
{
    const x86::Cpu& cpu = vm.cpu;
    std::string text = fmt::format("FAULT {} at link {:06X}\n{}\n", x86::stop_reason_text(stop),
                                   cpu.insn_eip - x86::LINK_BASE, x86::format_registers(cpu));
    if (cpu.trace_on) {
        text += "recent EIPs (link):";
        const size_t n = cpu.eip_ring.size();
        // The ring's length is a power of two; the next slot to be written holds the oldest entry.
        for (size_t k = 0; k < n; ++k) {
            const uint32_t eip = cpu.eip_ring[(cpu.eip_ring_pos + k) & (n - 1)];
            text += fmt::format(" {:06X}", eip - x86::LINK_BASE);
        }
        text += '\n';
    }
    return text;
}

} // namespace game
