// KeyLayers: the keys the host holds down on the emulated keyboard (a gamepad and a keyboard layer,
// a key down while either holds it) with the button latches; and the ACTIONS menu's loop state.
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
    uint16_t suppressed_buttons = 0;
    bool game_latch = false;
    bool menu_latch = false;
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
