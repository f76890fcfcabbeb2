// Without gamepad support the pad reads as disconnected and nothing reaches the layers.
#include "frontend/gamepad.h"

namespace game {

PadState poll_gamepad(float) { return PadState{}; }

uint16_t update_pad_keys(KeyLayers&, ScanCodeQueue&, const PadState&, const x86::GuestMemory&,
                         bool)
{
    return 0;
}

void set_pad_layer(KeyLayers&, ScanCodeQueue&, const KeyLayer&) {}

void set_keyboard_layer(KeyLayers&, ScanCodeQueue&, const KeyLayer&) {}

void update_virtual_cursor(Machine&, const PadState&, bool, uint8_t, float) {}

void perform_action(ActionState&, uint64_t, ScanCodeQueue&, x86::GuestMemory&) {}

} // namespace game
