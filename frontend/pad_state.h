// PadState: one frame of gamepad state (sticks, triggers, XInput button word) and the fields the
// gamepad hooks keep between calls while it is the Machine's pad.
#pragma once

#include <cstdint>

namespace game {

struct PadState {
    float lx = 0.0f; // -1..1 after the dead zone; y positive = up
    float ly = 0.0f;
    float rx = 0.0f;
    float ry = 0.0f;
    double apply_time = 0.0; // machine clock at the last gamepad apply
    float lt = 0.0f;         // 0..1
    float rt = 0.0f;
    uint32_t game_object = 0; // guest address saved by the gamepad input hook
    uint32_t apply_trap = 0;  // linear address of the apply return trap, 0 until allocated
    float pitch_carry = 0.0f;
    uint16_t buttons = 0; // XInput bits
    uint16_t game_buttons = 0;
    uint8_t connected = 0;
    uint8_t jump_latch = 0;
};

} // namespace game
