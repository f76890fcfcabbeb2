// PadState: one frame of gamepad state (sticks, triggers, XInput button word) and the fields the
// gamepad hooks keep between calls while it is the Machine's pad; the XInput button bits.
#pragma once

#include <cstdint>

namespace game {

inline constexpr float TRIGGER_THRESHOLD = 0.12f;

// XInput button bits. The triggers count as the two bits XInput leaves free when pressed beyond
// TRIGGER_THRESHOLD.
inline constexpr uint16_t PAD_UP = 0x0001, PAD_DOWN = 0x0002, PAD_LEFT = 0x0004,
                          PAD_RIGHT = 0x0008, PAD_START = 0x0010, PAD_BACK = 0x0020,
                          PAD_LEFT_STICK = 0x0040, PAD_RIGHT_STICK = 0x0080, PAD_LB = 0x0100,
                          PAD_RB = 0x0200, PAD_LT = 0x0400, PAD_RT = 0x0800, PAD_A = 0x1000,
                          PAD_B = 0x2000, PAD_X = 0x4000, PAD_Y = 0x8000;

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
    uint8_t connected = 0; // also what the game logic reads as the pad being active
    uint8_t jump_latch = 0;
};

// The buttons with the trigger bits of the triggers pressed beyond the threshold.
inline uint16_t pad_button_word(const PadState& p)
{
    uint16_t b = p.buttons;
    if (p.lt > TRIGGER_THRESHOLD)
        b |= PAD_LT;
    if (p.rt > TRIGGER_THRESHOLD)
        b |= PAD_RT;
    return b;
}

} // namespace game
