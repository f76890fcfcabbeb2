// IN and OUT: PIC mask and end of interrupt, PIT channel 0 reload and count, the keyboard
// controller's data and status, the game port, and the VGA status, register and DAC ports.
#include "machine/ports.h"

namespace game {

namespace {

constexpr uint8_t PIC_EOI = 0x20;
constexpr uint8_t PIT_CHANNEL0_LOW_HIGH = 0x30;
constexpr uint16_t VGA_FIRST = 0x3B0;
constexpr uint16_t VGA_LAST = 0x3DF;
constexpr uint32_t PIT_FULL_RELOAD = 0x10000;

// The count runs down from the reload value with no latch: every read returns its low byte.
uint8_t pit_count_low(const Machine& m)
{
    const uint64_t reload = m.pit_reload == 0 ? PIT_FULL_RELOAD : m.pit_reload;
    const uint64_t t = pit_ticks(m.clock);
    return static_cast<uint8_t>((reload - t % reload) & 0xFF);
}

uint8_t vga_status(Vga& vga)
{
    ++vga.status_reads;
    return static_cast<uint8_t>((vga.status_reads & 1) | (vga.retrace ? 0x08 : 0x00));
}

} // namespace

uint64_t pit_ticks(double seconds)
{
    const double ticks = seconds * PIT_CLOCK_HZ;
    if (!(ticks > 0.0))
        return 0;
    if (ticks >= 18446744073709551616.0)
        return UINT64_MAX;
    return static_cast<uint64_t>(ticks);
}

uint32_t port_in(Machine& m, uint16_t port)
{
    Vga& vga = m.vga;
    switch (port) {
    case 0x20: return 0x00;
    case 0x21: return m.pic_mask;
    case 0x40: return pit_count_low(m);
    case 0x60: return m.kbd_data;
    case 0x61: return 0x20;
    case 0x64: return m.scancodes.empty() ? 0x1C : 0x1D;
    case 0x201: return 0xF0;
    case 0x3BA:
    case 0x3DA: return vga_status(vga);
    case 0x3C4: return vga.seq_index;
    case 0x3C5: return vga.seq[vga.seq_index & 7];
    case 0x3C7: return 0x03;
    case 0x3C8: return static_cast<uint8_t>(vga.dac_write_index);
    case 0x3C9: return vga.dac_read();
    case 0x3CC: return 0x63;
    case 0x3CE: return vga.gc_index;
    case 0x3CF: return vga.gc[vga.gc_index & 0x0F];
    case 0x3D4: return vga.crtc_index;
    case 0x3D5: return vga.crtc[vga.crtc_index & 0x1F];
    default: return 0xFF;
    }
}

void port_out(Machine& m, uint16_t port, uint8_t size, uint32_t value)
{
    const uint8_t v = static_cast<uint8_t>(value);
    switch (port) {
    case 0x20:
        if (v == PIC_EOI)
            m.pic_in_service &= static_cast<uint8_t>(m.pic_in_service - 1); // lowest set bit
        return;
    case 0x21: m.pic_mask = v; return;
    case 0x40:
        if (m.pit_low_written) {
            const uint32_t reload = uint32_t(v) * 256 + m.pit_low_byte;
            m.pit_reload = reload == 0 ? PIT_FULL_RELOAD : reload;
            m.pit_low_written = false;
        } else {
            m.pit_low_byte = v;
            m.pit_low_written = true;
        }
        return;
    case 0x43:
        m.pit_mode = v;
        if ((v & 0xF0) == PIT_CHANNEL0_LOW_HIGH) {
            m.pit_low_written = false;
            m.pit_programmed = true;
        }
        return;
    default: break;
    }
    if (port >= VGA_FIRST && port <= VGA_LAST) {
        m.vga.port_write(port, v);
        // OUT DX, AX: index in AL, data in AH.
        if (size == 2)
            m.vga.port_write(static_cast<uint16_t>(port + 1), static_cast<uint8_t>(value >> 8));
    }
}

} // namespace game
