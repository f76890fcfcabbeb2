// The end of a renderer hook whose routines may have stopped inside a guest call or a division:
// the emulated return with EAX, or nothing, so that the stop is passed out as it came.
#pragma once

#include <cstdint>

#include "native/guest.h"

namespace game::image1 {

inline void return_unless_stopped(x86::StepResult& out, x86::Cpu& cpu, uint32_t eax, unsigned pops)
{
    if (out.is_continue())
        return_eax(out, cpu, eax, pops);
}

} // namespace game::image1
