// INT 10h (without its VESA functions), 11h, 12h, 15h, 16h, 1Ah and 2Fh on the service packet,
// and the mode set the BIOS and VBE mode functions share.
#include "machine/bios/bios.h"

#include <cstring>
#include <string>

#include <fmt/format.h>

#include "machine/bios/vesa.h"
#include "machine/dos/dos.h"
#include "machine/dos/dos_reg_parts.h"
#include "machine/memory_map.h"
#include "machine/report_unhandled.h"
#include "machine/utf8.h"

namespace game {

namespace {

using part::high8;
using part::low16;
using part::low8;
using part::set_high8;
using part::set_low16;
using part::set_low8;

constexpr uint16_t MODE_TEXT_40 = 2;
constexpr uint16_t MODE_TEXT_80 = 3;
constexpr uint16_t MODE_13H = 0x13;

// Entries hold red, green and blue in that order. AL = 10h and 12h write one entry or a block, 15h
// and 17h read them back, and other values of AL change nothing.
void dac_functions(Machine& m, x86::Cpu& cpu, DosRegs& r)
{
    auto& dac = m.vga.dac;
    const uint8_t first = low8(r.ebx);
    switch (low8(r.eax)) {
    case 0x10:
        // The mask keeps six bits per component, so DH = 7Fh is stored as 3Fh.
        dac[first] = {uint8_t(high8(r.edx) & 0x3F), uint8_t(high8(r.ecx) & 0x3F),
                      uint8_t(low8(r.ecx) & 0x3F)};
        break;
    case 0x12: {
        const uint32_t t = r.linear_address(cpu.descriptors);
        const uint32_t count = low16(r.ecx);
        // Entry numbers wrap at 256 while the table address runs on: BL = FEh with CX = 4 fills
        // entries FEh, FFh, 0 and 1. A count of 0 does nothing.
        for (uint32_t k = 0; k < count; ++k)
            for (uint32_t c = 0; c < 3; ++c)
                dac[(first + k) & 0xFF][c] = x86::read_u8(cpu, t + 3 * k + c) & 0x3F;
        break;
    }
    case 0x15:
        // Red goes to DH, and DL becomes 0 because the whole of DX is written.
        set_low16(r.edx, uint32_t(dac[first][0]) << 8);
        set_high8(r.ecx, dac[first][1]);
        set_low8(r.ecx, dac[first][2]);
        break;
    case 0x17: {
        const uint32_t t = r.linear_address(cpu.descriptors);
        const uint32_t count = low16(r.ecx);
        for (uint32_t k = 0; k < count; ++k)
            x86::write_bytes(cpu, t + 3 * k, dac[(first + k) & 0xFF].data(), 3);
        break;
    }
    default: break;
    }
}

} // namespace

// The palette and the mode byte in the BIOS data area are left to the callers.
void set_video_mode(Machine& m, x86::Cpu& cpu, uint16_t mode, uint32_t width, uint32_t height,
                    uint32_t line_bytes)
{
    Vga& vga = m.vga;
    vga.mode = mode;
    vga.width = width;
    vga.height = height;
    vga.line_bytes = line_bytes;
    vga.display_start = 0;
    // Set directly and not through vbe_switch_bank, which could copy the old window into a store
    // that is about to be cleared.
    vga.bank = 0;
    vga.unchained = false;
    // Counts a repeated set of the same mode too, which a comparison of mode numbers would miss.
    ++vga.mode_sets;
    std::memset(vga.vram.data(), 0, vga.vram.size());
    // The text screen lives elsewhere on a real card, so mode 3 leaves the graphics window alone.
    if (mode != MODE_TEXT_80)
        std::memset(cpu.mem.data() + VGA_WINDOW, 0, VGA_WINDOW_BYTES);
}

void set_grey_ramp(Vga& vga)
{
    for (uint32_t i = 0; i < 256; ++i) {
        // The 8-bit index is scaled to the six bits of a component: 4 to 7 give 1, and 255 gives
        // 63.
        const uint8_t v = static_cast<uint8_t>(i >> 2);
        vga.dac[i] = {v, v, v};
    }
}

void bios_int10(Machine& m, x86::Cpu& cpu, DosRegs& r)
{
    switch (high8(r.eax)) {
    case 0x00: {
        // Bit 7 is a flag and not part of the number, so 93h sets mode 13h.
        const uint8_t mode = low8(r.eax) & 0x7F;
        if (mode == MODE_TEXT_40 || mode == MODE_TEXT_80) {
            set_video_mode(m, cpu, mode, 80, 25, 80);
        } else if (mode == MODE_13H) {
            set_video_mode(m, cpu, mode, 320, 200, 320);
            set_grey_ramp(m.vga);
        }
        x86::write_u8(cpu, BDA_VIDEO_MODE, mode);
        break;
    }
    // Accepted without effect and with the packet unchanged; being listed here keeps these calls
    // out of the report in the default case.
    case 0x01:
    case 0x02:
    case 0x05:
    case 0x06:
    case 0x07:
    case 0x08:
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x11: break;
    case 0x03:
        set_low16(r.ecx, 0x0607);
        set_low16(r.edx, 0);
        break;
    case 0x0E: {
        std::string s;
        append_latin1(s, low8(r.eax));
        console_write(m, s);
        break;
    }
    case 0x0F:
        // AH = 50h is 80 columns and AL is the stored mode, so mode 13h answers 5013h. A byte
        // cannot carry into AH.
        set_low16(r.eax, 0x5000u + x86::read_u8(cpu, BDA_VIDEO_MODE));
        set_high8(r.ebx, 0);
        break;
    case 0x10: dac_functions(m, cpu, r); break;
    case 0x12:
        if (low8(r.ebx) == 0x10)
            set_low16(r.ebx, 0x0003);
        break;
    case 0x1A:
        // AL = 1Ah tells the caller that the function exists; BL = 08h is a VGA with a colour
        // display, and BH = 0 means no second adapter.
        set_low8(r.eax, 0x1A);
        set_low16(r.ebx, 0x0008);
        break;
    case 0x4F: vbe_int10(m, cpu, r); break;
    default: report_unhandled(m, cpu, fmt::format("int10 AX={:04X}", low16(r.eax))); break;
    }
}

void bios_int11(Machine&, x86::Cpu&, DosRegs& r) { set_low16(r.eax, 0x0026); }

void bios_int12(Machine&, x86::Cpu&, DosRegs& r) { set_low16(r.eax, 640); }

// There is no system service to offer; CF alone tells the caller so.
void bios_int15(Machine&, x86::Cpu&, DosRegs& r) { r.flags |= part::CF; }

// Functions 00h and 10h take the oldest key off the queue, while 01h and 11h only look at it.
void bios_int16(Machine& m, x86::Cpu&, DosRegs& r)
{
    switch (high8(r.eax)) {
    case 0x00:
    case 0x10:
        // The host never blocks the guest: an empty queue answers 0 at once.
        if (m.bios_keys.empty()) {
            set_low16(r.eax, 0);
        } else {
            set_low16(r.eax, m.bios_keys.front());
            m.bios_keys.pop_front();
        }
        break;
    case 0x01:
    case 0x11:
        if (m.bios_keys.empty()) {
            // ZF set means that no key waits; AX then keeps the caller's value.
            r.flags |= part::ZF;
        } else {
            set_low16(r.eax, m.bios_keys.front());
            r.flags &= ~part::ZF;
        }
        break;
    case 0x02:
    case 0x12: set_low8(r.eax, 0); break;
    default: break;
    }
}

void bios_int1a(Machine&, x86::Cpu& cpu, DosRegs& r)
{
    if (high8(r.eax) != 0x00)
        return;
    // One read supplies both halves, so CX and DX belong to the same count: 00012345h gives CX =
    // 0001h and DX = 2345h.
    const uint32_t ticks = x86::read_u32(cpu, BDA_TIMER_TICKS);
    set_low16(r.ecx, ticks >> 16);
    set_low16(r.edx, ticks);
    set_low16(r.eax, 0);
}

void bios_int2f(Machine&, x86::Cpu&, DosRegs& r)
{
    if (low16(r.eax) != 0x1500)
        return;
    // One CD-ROM drive, the first being number 3. Drives count from A = 0, so this is D:, a drive
    // that GAME_PATH_FILE_TEXT also names.
    set_low16(r.ebx, 1);
    set_low16(r.ecx, 3);
}

} // namespace game
