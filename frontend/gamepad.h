// The gamepad side of the frame's input: polling, the pad and keyboard layers sent to the guest,
// the virtual pointer and the ACTIONS entries. This build reads no gamepad yet: the pad is
// always disconnected and the layers stay empty.
#pragma once

#include <cstdint>

#include "frontend/key_layers.h"
#include "frontend/pad_state.h"
#include "machine/machine.h"
#include "machine/scan_code_queue.h"
#include "x86/cpu.h"

namespace game {

PadState poll_gamepad(float stick_deadzone);

// Updates the pad layer from the merged pad; returns the game buttons.
uint16_t update_pad_keys(KeyLayers& layers, ScanCodeQueue& queue, const PadState& pad,
                         const x86::GuestMemory& memory, bool in_gameplay);

// Replace one layer and send the differences to the guest.
void set_pad_layer(KeyLayers& layers, ScanCodeQueue& queue, const KeyLayer& layer);
void set_keyboard_layer(KeyLayers& layers, ScanCodeQueue& queue, const KeyLayer& layer);

// Moves the host menus' pointer by the pad over `dt` seconds; `buttons` bit 0 left, bit 1 right.
void update_virtual_cursor(Machine& m, const PadState& pad, bool frozen, uint8_t buttons,
                           float dt);

// Runs the ACTIONS entry `row`.
void perform_action(ActionState& state, uint64_t row, ScanCodeQueue& queue,
                    x86::GuestMemory& memory);

} // namespace game
