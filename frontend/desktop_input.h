// The desktop side of the frame's input: the frame's DesktopInput read from the window, the new
// key presses, the mapping onto the virtual pad and the guest keyboard layer, the arrow taps and
// the input reset. The mapping itself is not built yet: it passes the polled pad on and holds no
// guest keys.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/desktop_state.h"
#include "frontend/key_layers.h"
#include "frontend/pad_state.h"
#include "machine/machine.h"
#include "machine/scan_code_queue.h"
#include "platform/host_window.h"
#include "x86/cpu.h"

namespace game {

// This frame's keys, buttons, wheel and pointer (in 640x480 game coordinates over the picture
// as the window shows it).
DesktopInput read_desktop_input(platform::HostWindow& window);

// The held keys that were neither held in the last frame nor are suppressed, in held order.
std::vector<uint8_t> new_key_presses(const DesktopState& state, const std::vector<uint8_t>& held);

struct MappedInput {
    PadState pad;
    KeyLayer keyboard{};
};
MappedInput map_desktop_input(DesktopState& state, const DesktopInput& input,
                              const PadState& polled, bool game_layout,
                              const x86::GuestMemory& memory);

// 0xE0, code, 0xE0, code | 0x80.
void push_extended_tap(ScanCodeQueue& queue, uint8_t code);

// The frame's navigation direction (-1, 0 or +1 each way) and whether an arrow tap is due.
struct Navigation {
    int32_t h = 0;
    int32_t v = 0;
    bool step = false;
    bool tap = false;
};
Navigation navigation_step(const PadState& pad, float wheel);

// Releases everything the host holds for the guest.
void reset_input(Machine& m, KeyLayers& layers, const PadState& pad);

// Gives the pointer back: no clip, cursor shown.
void release_pointer(DesktopState& state);

} // namespace game
