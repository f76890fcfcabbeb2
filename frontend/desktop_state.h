// DesktopInput and DesktopState: one frame of host keyboard and mouse input, and the machine's
// memory of the previous frame (suppressed keys, summed look motion, pointer and cursor state).
#pragma once

#include <cstdint>
#include <vector>

namespace game {

struct DesktopInput {
    std::vector<uint8_t> keys; // host keys held, ascending
    float dx = 0.0f;           // relative motion in screen pixels (captured mode only)
    float dy = 0.0f;
    bool inside = false; // the pointer lies inside the 640x480 picture (pointer mode only)
    float x = 0.0f;      // 640x480 game coordinates, meaningful only when inside
    float y = 0.0f;
    float wheel = 0.0f;
    uint8_t buttons = 0; // bit 0 left, bit 1 right
};

struct DesktopState {
    DesktopInput last;
    std::vector<uint8_t> suppressed_keys;
    float look_dx = 0.0f;
    float look_dy = 0.0f;
    float look_pitch_carry = 0.0f;
    bool pointer_mode = false;
    bool pointer_moved = false;
    bool clip_active = false;
    bool layout_game = false;
    bool primed = false;
    bool cursor_hidden = false;
    uint8_t suppressed_buttons = 0;
};

} // namespace game
