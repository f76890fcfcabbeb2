// report_unhandled: the one diagnostic line for a guest service the host does not implement.
#include "machine/report_unhandled.h"

#include <cstdio>

#include <fmt/format.h>

#include "machine/machine.h"

namespace game {

void report_unhandled(const Machine& m, const x86::Cpu& cpu, std::string_view service)
{
    if (!m.diagnostics)
        return;
    std::string line = fmt::format("[hle] unhandled {} at {:06X} {}\n", service,
                                   cpu.insn_eip - x86::LINK_BASE, x86::format_registers(cpu));
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace game
