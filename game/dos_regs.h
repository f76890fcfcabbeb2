// DosRegs: the register packet the DOS and BIOS services work on; only CF and ZF of its flags
// go back to the guest.
#pragma once

#include <cstdint>

namespace game {

struct DosRegs {
    uint32_t eax = 0;
    uint32_t ebx = 0;
    uint32_t ecx = 0;
    uint32_t edx = 0;
    uint32_t esi = 0;
    uint32_t edi = 0;
    uint32_t ebp = 0;
    uint32_t flags = 0; // EFLAGS as computed; bit 0 CF and bit 6 ZF are taken back
    uint16_t ds = 0;
    uint16_t es = 0;
    bool real_mode =
        false; // packet from a DPMI real-mode call: addresses are segment x 16 + offset
};

} // namespace game
