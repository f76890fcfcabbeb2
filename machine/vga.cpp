// The VGA register writes: sequencer, graphics and CRT controller files, the DAC with its one
// component counter for reads and writes, chain-4 and the unchained display start.
#include "machine/vga.h"

namespace game {

namespace {

constexpr uint8_t SEQ_MEMORY_MODE = 4;
constexpr uint8_t SEQ_CHAIN4 = 0x08;
constexpr uint8_t CRTC_START_HIGH = 0x0C;
constexpr uint8_t CRTC_START_LOW = 0x0D;
constexpr uint16_t MODE_13H = 0x13;

// The component counter is shared, so a read after a write (or the reverse) continues from it.
void advance_component(uint64_t& component, uint64_t& index)
{
    if (++component >= 3) {
        component = 0;
        index = (index + 1) & 0xFF;
    }
}

} // namespace

void Vga::port_write(uint16_t port, uint8_t v)
{
    switch (port) {
    case 0x3C4: seq_index = v; break;
    case 0x3C5:
        seq[seq_index & 7] = v;
        if (seq_index == SEQ_MEMORY_MODE && mode == MODE_13H)
            unchained = (v & SEQ_CHAIN4) == 0;
        break;
    case 0x3C7:
        dac_read_index = v;
        dac_component = 0;
        break;
    case 0x3C8:
        dac_write_index = v;
        dac_component = 0;
        break;
    case 0x3C9:
        dac[dac_write_index & 0xFF][dac_component % 3] = v & 0x3F;
        advance_component(dac_component, dac_write_index);
        break;
    case 0x3CE: gc_index = v; break;
    case 0x3CF: gc[gc_index & 0x0F] = v; break;
    case 0x3D4: crtc_index = v; break;
    case 0x3D5:
        crtc[crtc_index & 0x1F] = v;
        // In the planar layout the start address counts units of four pixels.
        if ((crtc_index & 0xFE) == CRTC_START_HIGH && unchained)
            display_start =
                uint32_t(crtc[CRTC_START_HIGH]) * 1024 + uint32_t(crtc[CRTC_START_LOW]) * 4;
        break;
    default: break;
    }
}

uint8_t Vga::dac_read()
{
    const uint8_t v = dac[dac_read_index & 0xFF][dac_component % 3];
    advance_component(dac_component, dac_read_index);
    return v;
}

} // namespace game
