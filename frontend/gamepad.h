// The gamepad side of the frame's input: polling with the radial dead zone, the pad and keyboard
// layers sent to the guest (through the game's own bindings in play, fixed menu keys
// otherwise), the stick angle, the virtual pointer and the ACTIONS entries.
#pragma once

#include <chrono>
#include <cstdint>

#include "frontend/key_layers.h"
#include "frontend/pad_state.h"
#include "machine/machine.h"
#include "machine/scan_code_queue.h"
#include "platform/gamepad_device.h"
#include "x86/cpu.h"

namespace game {

// The game's key bindings of the pad buttons (guest dwords; the dword after each is 4 for an
// extended key; above 127 stands for no key).
inline constexpr uint32_t BIND_RIGHT_TRIGGER = 0x5E3C10;
inline constexpr uint32_t BIND_X = 0x5E3C18;
inline constexpr uint32_t BIND_DPAD_RIGHT = 0x5E3C20;
inline constexpr uint32_t BIND_LEFT_TRIGGER = 0x5E3C40;
inline constexpr uint32_t BIND_B = 0x5E3C48;
inline constexpr uint32_t BIND_RIGHT_STICK = 0x5E3C60;
inline constexpr uint32_t BIND_DPAD_UP = 0x5E3C68;
inline constexpr uint32_t BIND_DPAD_DOWN = 0x5E3C70;
inline constexpr uint32_t BIND_DPAD_LEFT = 0x5E3C80;

inline constexpr std::chrono::milliseconds ACTION_HOLD_NS{200};
inline constexpr double VIRTUAL_POINTER_SPEED = 480.0; // pixels per second at full deflection

// The first connected controller of the process's default source; all zero when none.
PadState poll_gamepad(float stick_deadzone);
PadState poll_gamepad(platform::GamepadSource& source, float stick_deadzone);
// One reading with the dead zone applied.
PadState pad_from_raw(const platform::RawPad& raw, float stick_deadzone);

// Updates the pad layer from the merged pad; returns the game buttons.
uint16_t update_pad_keys(KeyLayers& layers, ScanCodeQueue& queue, const PadState& pad,
                         const x86::GuestMemory& memory, bool in_gameplay);

// The break code of key k (128..255: E0-prefixed).
void push_break(ScanCodeQueue& q, uint32_t k);
// Releases the key the ACTIONS menu holds, if any.
void release_action_key(ActionState& state, ScanCodeQueue& queue);

// Replace one layer and send the differences to the guest.
void set_pad_layer(KeyLayers& layers, ScanCodeQueue& queue, const KeyLayer& layer);
void set_keyboard_layer(KeyLayers& layers, ScanCodeQueue& queue, const KeyLayer& layer);

// The keys a pad presses: through the game's bindings in the game layout, fixed menu keys in the
// menu layout.
KeyLayer pad_key_states(const PadState& pad, const x86::GuestMemory& memory, bool game_layout);

// Angle in 65,536 units per turn (0 straight up, growing to the left) and the move magnitude.
struct StickAngle {
    int32_t angle = 0;
    int32_t magnitude = 0;
};
StickAngle stick_to_angle(float x, float y, bool run);

// The merged pad into the machine's pad: sticks, triggers, buttons, connected, no game buttons
// yet (update_pad_keys decides them); the jump latch stays only while A is held. The hooks'
// own fields are left alone.
void take_pad(PadState& machine_pad, const PadState& merged);

// The virtual pointer's mouse buttons from the triggers latched as menu buttons: the right
// trigger is the left button, the left trigger the right one.
uint8_t menu_pointer_buttons(const KeyLayers& layers);

// Moves the host menus' pointer by the pad over `dt` seconds; `buttons` bit 0 left, bit 1 right.
void update_virtual_cursor(Machine& m, const PadState& pad, bool frozen, uint8_t buttons,
                           float dt);

// One ACTIONS entry's key: kind 0 a fixed scan code, kind 1 the key bound in the guest dword at
// link `value` (+0x400000), any other kind presses nothing here.
struct ActionKey {
    uint8_t kind = 0;
    uint32_t value = 0;
};

// Runs the ACTIONS entry `row`, its key held for ACTION_HOLD_NS.
void perform_action(ActionState& state, uint64_t row, ScanCodeQueue& queue,
                    x86::GuestMemory& memory);
void perform_action(ActionState& state, const ActionKey& entry, ScanCodeQueue& queue,
                    const x86::GuestMemory& memory, std::chrono::steady_clock::time_point now);

} // namespace game
