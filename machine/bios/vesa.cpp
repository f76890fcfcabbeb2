// VBE functions 00h-08h: the information blocks at their fixed offsets, the mode set of the banked
// modes, and the bank window that moves 64 KiB between the video store and guest memory.
#include "machine/bios/vesa.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include <fmt/format.h>

#include "machine/bios/bios.h"
#include "machine/dos/dos_reg_parts.h"
#include "machine/memory_map.h"
#include "machine/report_unhandled.h"

namespace game {

namespace {

using part::high8;
using part::low16;
using part::low8;
using part::set_low16;

constexpr uint16_t VBE_VERSION = 0x0102;
constexpr uint16_t VBE_MEMORY_BLOCKS = VRAM_SIZE / VGA_WINDOW_BYTES;
// Offsets from the start of the caller's block. The 19 name bytes fill 100h to 112h, which ends
// before the mode list at 120h.
constexpr uint32_t OEM_OFFSET = 0x100;
constexpr uint32_t MODE_LIST_OFFSET = 0x120;
constexpr uint16_t MODE_LIST_END = 0xFFFF;
constexpr uint16_t WINDOW_SEGMENT = VGA_WINDOW >> 4;
constexpr uint16_t MODE_NUMBER_MASK = 0x1FF; // the clear-memory and linear-window bits dropped

static_assert(sizeof(VBE_OEM_NAME) == 19, "the OEM name is 18 characters and a NUL");

// Stores the low 16 bits of v in little-endian order and drops the rest.
void put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// ES:DI, where the information blocks go.
uint32_t es_di(const x86::Cpu& cpu, const DosRegs& r)
{
    return r.linear_address(cpu.descriptors, r.es, r.edi);
}

// A real-mode far pointer to p + offset, as a real-mode caller can follow it.
void put_far_pointer(uint8_t* field, const DosRegs& r, uint32_t p, uint32_t offset)
{
    // A real-mode caller gets its own ES back, with the offset counted from DI. Otherwise the pair
    // is made from the linear address: p = 12345h and offset 100h give 1234h:0105h, which leads
    // back to 12445h. That works only for a block below 1 MiB, as the segment has 16 bits.
    if (r.real_mode) {
        put16(field, low16(r.edi) + offset);
        put16(field + 2, r.es);
    } else {
        put16(field, (p & 0x0F) + offset);
        put16(field + 2, (p >> 4) & 0xFFFF);
    }
}

void write_controller_info(x86::Cpu& cpu, const DosRegs& r)
{
    const uint32_t p = es_di(cpu, r);
    // The rest of the array starts as zero, so a field that is not filled in below reaches the
    // guest as 0.
    uint8_t head[0x14] = {'V', 'E', 'S', 'A'};
    put16(head + 0x04, VBE_VERSION);
    put_far_pointer(head + 0x06, r, p, OEM_OFFSET);
    // 0Ah: no capabilities
    put_far_pointer(head + 0x0E, r, p, MODE_LIST_OFFSET);
    put16(head + 0x12, VBE_MEMORY_BLOCKS);
    x86::write_bytes(cpu, p, head, sizeof(head));

    x86::write_bytes(cpu, p + OEM_OFFSET, reinterpret_cast<const uint8_t*>(VBE_OEM_NAME),
                     sizeof(VBE_OEM_NAME));

    // One slot more than there are modes, for the end mark the guest scans for; the size follows
    // VBE_MODES.
    uint8_t list[2 * (std::size(VBE_MODES) + 1)] = {};
    for (size_t i = 0; i < std::size(VBE_MODES); ++i)
        put16(list + 2 * i, VBE_MODES[i].mode);
    put16(list + 2 * std::size(VBE_MODES), MODE_LIST_END);
    x86::write_bytes(cpu, p + MODE_LIST_OFFSET, list, sizeof(list));
}

void write_mode_info(x86::Cpu& cpu, const DosRegs& r, const VbeMode& mode)
{
    uint8_t b[VBE_MODE_INFO_BYTES] = {};
    put16(b + 0x00, 0x009B); // mode attributes
    b[0x02] = 0x07;          // window A exists, readable, writable
    b[0x03] = 0x00;          // no window B
    // Granularity, then window size, both 64 KiB. They must agree with vbe_switch_bank, where bank
    // n starts at n * 64 KiB.
    put16(b + 0x04, VGA_WINDOW_BYTES / 1024);
    put16(b + 0x06, VGA_WINDOW_BYTES / 1024);
    put16(b + 0x08, WINDOW_SEGMENT);
    // Bytes per line, then pixels per line: equal at 8 bits per pixel, and the same line length
    // that set_mode sets.
    put16(b + 0x10, mode.width);
    put16(b + 0x12, mode.width);
    put16(b + 0x14, mode.height);
    b[0x16] = 8; // character cell
    b[0x17] = 16;
    b[0x18] = 1; // planes
    b[0x19] = 8; // bits per pixel
    b[0x1A] = 1; // banks
    b[0x1B] = 4; // packed pixel
    b[0x1C] = 0; // bank size
    // The number of further pictures that fit the store: 640x400 fits 16 times into 4 MiB and
    // gives 15. A mode larger than the store would make the subtraction wrap around.
    b[0x1D] =
        static_cast<uint8_t>(std::min<uint32_t>(VRAM_SIZE / (mode.width * mode.height) - 1, 255));
    b[0x1E] = 1;
    x86::write_bytes(cpu, es_di(cpu, r), b, sizeof(b));
}

// Function 02h: false for a mode this BIOS does not have, which then changes nothing.
bool set_mode(Machine& m, x86::Cpu& cpu, uint16_t mode)
{
    if (const VbeMode* vbe = find_vbe_mode(mode))
        set_video_mode(m, cpu, mode, vbe->width, vbe->height, vbe->width);
    else if (mode == 2 || mode == 3)
        set_video_mode(m, cpu, mode, 80, 25, 80);
    else if (mode == 0x13)
        set_video_mode(m, cpu, mode, 320, 200, 320);
    else
        return false;
    // Text modes keep the palette as it was. A number from 100h up is known to be in the table
    // here, since others have already returned false.
    if (mode == 0x13 || mode >= 0x100)
        set_grey_ramp(m.vga);
    return true;
}

void report(Machine& m, x86::Cpu& cpu, const DosRegs& r)
{
    report_unhandled(m, cpu, fmt::format("VBE AX={:04X}", low16(r.eax)));
}

} // namespace

const VbeMode* find_vbe_mode(uint16_t mode)
{
    for (const VbeMode& v : VBE_MODES)
        if (v.mode == mode)
            return &v;
    return nullptr;
}

// While a bank is current, its live bytes are in the guest window and the copy in vram may be out
// of date; leaving the bank brings the copy up to date.
void vbe_switch_bank(Machine& m, x86::Cpu& cpu, uint64_t bank)
{
    Vga& vga = m.vga;
    // Outside the VBE modes only the number is recorded. For the bank already current, saving and
    // reloading would bring back the same bytes.
    if (vga.mode < 0x100 || vga.bank == bank) {
        vga.bank = bank;
        return;
    }
    // The 64-bit product matters for the range check: bank FFFFh ends at exactly 2^32, which in 32
    // bits would wrap to 0 and pass.
    const uint64_t leaving = vga.bank * VGA_WINDOW_BYTES;
    if (leaving + VGA_WINDOW_BYTES <= vga.vram.size())
        std::memcpy(vga.vram.data() + leaving, cpu.mem.data() + VGA_WINDOW, VGA_WINDOW_BYTES);
    // Changes only after the save, which needs the old number. If the new bank lies beyond the
    // store, the window keeps the bytes it had.
    vga.bank = bank;
    const uint64_t entering = bank * VGA_WINDOW_BYTES;
    if (entering + VGA_WINDOW_BYTES <= vga.vram.size())
        x86::write_bytes(cpu, VGA_WINDOW, vga.vram.data() + entering, VGA_WINDOW_BYTES);
}

void vbe_int10(Machine& m, x86::Cpu& cpu, DosRegs& r)
{
    Vga& vga = m.vga;
    bool ok = true;
    switch (low8(r.eax)) {
    case 0x00: write_controller_info(cpu, r); break;
    case 0x01:
        // With the flag bits masked off, 4101h finds mode 101h. An unknown mode fails without
        // touching the caller's block.
        if (const VbeMode* mode = find_vbe_mode(low16(r.ecx) & MODE_NUMBER_MASK))
            write_mode_info(cpu, r, *mode);
        else
            ok = false;
        break;
    case 0x02: ok = set_mode(m, cpu, low16(r.ebx) & MODE_NUMBER_MASK); break;
    case 0x03: set_low16(r.ebx, vga.mode); break;
    case 0x05:
        // BH bit 0 asks for the current bank instead of setting it. BL, the window number, is not
        // looked at, as only window A exists.
        if (high8(r.ebx) & 1)
            set_low16(r.edx, static_cast<uint32_t>(vga.bank));
        else
            vbe_switch_bank(m, cpu, low16(r.edx));
        break;
    case 0x06:
        // BL = 0 gives the length in pixels and 2 in bytes, which is the same at one byte per
        // pixel; other values only read it back.
        if (low8(r.ebx) == 0 || low8(r.ebx) == 2)
            vga.line_bytes = low16(r.ecx);
        set_low16(r.ebx, vga.line_bytes);
        set_low16(r.ecx, vga.line_bytes);
        // The number of whole lines in the store, 4096 for a length of 1024. The lower bound of 1
        // prevents a division by zero after a guest has set length 0.
        set_low16(r.edx, VRAM_SIZE / std::max<uint32_t>(vga.line_bytes, 1));
        break;
    case 0x07:
        if (low8(r.ebx) & 1) {
            const uint32_t line = std::max<uint32_t>(vga.line_bytes, 1);
            // Splits the byte offset into column and line: with 640 bytes per line, 1930 gives CX
            // = 10 and DX = 3.
            set_low16(r.ecx, vga.display_start % line);
            set_low16(r.edx, vga.display_start / line);
        } else {
            // Kept as a byte offset, so a later change of line length does not move the start but
            // does change the line and column read back.
            vga.display_start = uint32_t(low16(r.edx)) * vga.line_bytes + low16(r.ecx);
        }
        break;
    case 0x08: set_low16(r.ebx, 0x0600); break; // 6 bits per primary, whatever was asked
    default:                                    // 04h (state save) and 09h up
        report(m, cpu, r);
        ok = false;
        break;
    }
    // Written last because AX carries the function number, which the switch and the report still
    // need.
    set_low16(r.eax, ok ? VBE_SUCCESS : VBE_FAILURE);
}

} // namespace game
