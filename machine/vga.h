// Vga: the VGA and VESA state of the emulated PC: the 4 MiB video store with its VBE bank, the DAC
// palette, the register files and the mode geometry the frame composer reads; the register
// writes of the VGA ports.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace game {

inline constexpr uint32_t VRAM_SIZE = 4u * 1024 * 1024;

struct Vga {
    std::vector<uint8_t> vram = std::vector<uint8_t>(VRAM_SIZE);
    uint64_t bank = 0;                             // VBE window bank in 64 KiB units
    std::array<std::array<uint8_t, 3>, 256> dac{}; // red, green, blue, each 0..63
    uint64_t dac_write_index = 0;
    uint64_t dac_read_index = 0;
    uint64_t dac_component = 0; // one counter for reads and writes
    std::array<uint8_t, 8> seq{};
    std::array<uint8_t, 32> crtc{};
    std::array<uint8_t, 16> gc{};
    uint32_t width = 320; // text columns or pixels
    uint32_t height = 200;
    uint32_t line_bytes = 320;
    uint32_t display_start = 0;
    uint32_t status_reads = 0; // bit 0 is the display-enable bit reported
    // Mode sets so far: their clear of video memory bypasses the write journal, so the verifier
    // cannot roll one back.
    uint64_t mode_sets = 0;
    uint16_t mode = 3;
    bool unchained = false; // mode 13h with chain-4 off
    bool retrace = false;
    uint8_t seq_index = 0;
    uint8_t crtc_index = 0;
    uint8_t gc_index = 0;

    // --- vga.cpp ---
    // A byte written to VGA port 3B0h-3DFh: register indexes and files, the DAC, chain-4.
    void port_write(uint16_t port, uint8_t v);
    // The byte read from DAC data port 3C9h, advancing the shared component counter.
    uint8_t dac_read();
};

} // namespace game
