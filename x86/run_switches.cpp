// The memory-watch report line of the run loops.
#include "x86/run_switches.h"

#include <cstdio>

#include <fmt/format.h>

namespace x86 {

std::string watch_line(uint32_t linear, uint8_t old_value, uint8_t new_value, uint32_t executed,
                       double clock)
{
    // Three decimals of seconds: a bare precision would count significant digits instead.
    return fmt::format("[watch] {:06X}: {:02X} -> {:02X} at {:06X} t={:.3f}\n", linear - LINK_BASE,
                       old_value, new_value, executed - LINK_BASE, clock);
}

void report_watch(uint32_t linear, uint8_t old_value, uint8_t new_value, uint32_t executed,
                  double clock)
{
    std::fputs(watch_line(linear, old_value, new_value, executed, clock).c_str(), stderr);
}

} // namespace x86
