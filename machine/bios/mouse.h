// Mouse: the INT 33h mouse driver state (position, ranges, motion counters, buttons and the
// per-button press and release counters) and the driver functions that answer on it.
#pragma once

#include <array>
#include <cstdint>

namespace x86 {
struct Cpu;
}

namespace game {

struct Machine;
struct DosRegs;

struct Mouse {
    int32_t x = 320;
    int32_t y = 240;
    int32_t x_min = 0;
    int32_t x_max = 639;
    int32_t y_min = 0;
    int32_t y_max = 479;
    int32_t motion_x = 0;
    int32_t motion_y = 0;
    uint16_t buttons = 0;              // bit 0 left, bit 1 right, bit 2 middle
    std::array<uint16_t, 3> presses{}; // left, right, middle
    std::array<uint16_t, 3> releases{};
};

// --- mouse.cpp ---
// Driver function AX (00h-24h) on the packet; the position and counters themselves come from
// the host's pointer code.
void mouse_int33(Machine& m, x86::Cpu& cpu, DosRegs& regs);

} // namespace game
