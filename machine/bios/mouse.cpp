// The INT 33h driver functions: reset and version, position and buttons, press and release
// counters, ranges and motion counters; the rest is reported.
#include "machine/bios/mouse.h"

#include <algorithm>

#include <fmt/format.h>

#include "machine/dos/dos_reg_parts.h"
#include "machine/dos/dos_regs.h"
#include "machine/machine.h"
#include "machine/report_unhandled.h"

namespace game {

namespace {

using part::low16;
using part::set_low16;
using part::sign16;

// Functions 05h and 06h: the counter of button BX (above 2 the middle one) read and cleared.
void button_counter(const Mouse& mouse, std::array<uint16_t, 3>& counters, DosRegs& r)
{
    const size_t i = std::min<uint32_t>(low16(r.ebx), 2);
    set_low16(r.ebx, counters[i]);
    counters[i] = 0;
    set_low16(r.eax, mouse.buttons);
    set_low16(r.ecx, static_cast<uint32_t>(mouse.x));
    set_low16(r.edx, static_cast<uint32_t>(mouse.y));
}

// v held to [lo, hi]. A guest may set a range with lo > hi; the upper bound then wins, where
// std::clamp would be undefined.
int32_t clamp_to_range(int32_t v, int32_t lo, int32_t hi) { return std::min(std::max(v, lo), hi); }

} // namespace

void mouse_int33(Machine& m, x86::Cpu& cpu, DosRegs& r)
{
    Mouse& mouse = m.mouse;
    switch (low16(r.eax)) {
    case 0x0000:
    case 0x0021:
        set_low16(r.eax, 0xFFFF);
        set_low16(r.ebx, 2);
        break;
    case 0x0001:
    case 0x0002:
    case 0x000A:
    case 0x000C:
    case 0x000F:
    case 0x0010:
    case 0x0013:
    case 0x0014:
    case 0x001A:
    case 0x001D: break;
    case 0x0003:
        set_low16(r.ebx, mouse.buttons);
        set_low16(r.ecx, static_cast<uint32_t>(clamp_to_range(mouse.x, mouse.x_min, mouse.x_max)));
        set_low16(r.edx, static_cast<uint32_t>(clamp_to_range(mouse.y, mouse.y_min, mouse.y_max)));
        break;
    case 0x0004:
        mouse.x = sign16(r.ecx);
        mouse.y = sign16(r.edx);
        break;
    case 0x0005: button_counter(mouse, mouse.presses, r); break;
    case 0x0006: button_counter(mouse, mouse.releases, r); break;
    case 0x0007:
        mouse.x_min = sign16(r.ecx);
        mouse.x_max = sign16(r.edx);
        break;
    case 0x0008:
        mouse.y_min = sign16(r.ecx);
        mouse.y_max = sign16(r.edx);
        break;
    case 0x000B:
        set_low16(r.ecx, static_cast<uint32_t>(mouse.motion_x));
        set_low16(r.edx, static_cast<uint32_t>(mouse.motion_y));
        mouse.motion_x = 0;
        mouse.motion_y = 0;
        break;
    case 0x0024:
        set_low16(r.ebx, 0x0800);
        set_low16(r.ecx, 0x0400);
        break;
    default: // 09h, 0Dh, 0Eh, 11h, 12h, 15h-19h, 1Bh, 1Ch, 1Eh-20h, 22h, 23h and above 24h
        report_unhandled(m, cpu, fmt::format("int33 AX={:04X}", low16(r.eax)));
        break;
    }
}

} // namespace game
