// KeyLayers: the keys the host holds down on the emulated keyboard (a gamepad and a keyboard layer,
// a key down while either holds it) with the button latches (pad bits, 0x0400 and 0x0800 for
// the triggers); and the ACTIONS menu's loop state.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>

namespace game {

using KeyLayer = std::array<uint8_t, 256>; // 1 = held; 128..255 are E0-prefixed keys

struct KeyLayers {
    KeyLayer pad{};
    KeyLayer keyboard{};
    uint16_t game_buttons = 0;       // first pressed in play: the game's bound keys until released
    uint16_t menu_buttons = 0;       // first pressed outside play: fixed menu keys until released
    uint16_t suppressed_buttons = 0; // held at a reset: nothing until released
};

// A key the ACTIONS menu pressed for the guest, released at `release`.
struct PendingActionKey {
    uint8_t code = 0;
    bool extended = false;
    std::chrono::steady_clock::time_point release;
};

struct ActionState {
    std::optional<PendingActionKey> pending;
    uint64_t actions_row = 0;
    bool actions_open = false;
};

} // namespace game
