// The desktop side of the frame's input: the frame's DesktopInput read from the window (keys,
// buttons, wheel, and either captured look motion or the pointer over the picture), the new key
// presses, the mapping onto the virtual pad and the guest keyboard layer, the menu navigation
// with its auto-repeat, the arrow taps, the pointer and the input reset.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "frontend/desktop_state.h"
#include "frontend/key_layers.h"
#include "frontend/pad_state.h"
#include "machine/machine.h"
#include "machine/scan_code_queue.h"
#include "machine/vm.h"
#include "platform/host_window.h"
#include "x86/cpu.h"

namespace game {

// Host key numbers the mapping reads.
namespace host_key {
inline constexpr uint8_t digit(char c) { return static_cast<uint8_t>(c - '0'); }
inline constexpr uint8_t letter(char c) { return static_cast<uint8_t>(10 + (c - 'A')); }
inline constexpr uint8_t function(int n) { return static_cast<uint8_t>(35 + n); }
inline constexpr uint8_t DOWN = 51, LEFT = 52, RIGHT = 53, UP = 54, BACKSLASH = 57, COMMA = 58,
                         EQUALS = 59, LEFT_BRACKET = 60, MINUS = 61, PERIOD = 62,
                         RIGHT_BRACKET = 63, BACKSPACE = 66, ENTER = 69, ESCAPE = 70,
                         PAGE_DOWN = 74, PAGE_UP = 75, SPACE = 77, TAB = 78, LEFT_SHIFT = 82,
                         RIGHT_SHIFT = 83, LEFT_CTRL = 84, RIGHT_CTRL = 85, KEYPAD_ENTER = 101;
} // namespace host_key

// The game's key table (one byte per scan code, 1 = down) and the flag byte after it.
inline constexpr uint32_t GAME_KEY_TABLE = 0x607C54;
inline constexpr uint32_t GAME_KEY_TABLE_FLAG = 0x607CD4;
// The automap binding: the key dword and the dword that is 4 for an extended key.
inline constexpr uint32_t AUTOMAP_BINDING = 0x5E3C78;

// This frame's keys, buttons, wheel and pointer (in 640x480 game coordinates over the picture
// as the window shows it). Kept for callers without the desktop memory: always pointer mode at
// the game's own resolution.
DesktopInput read_desktop_input(platform::HostWindow& window);

// The frame input of a window: `active` whether it has the focus, `capture` whether the mouse
// turns the view (the cursor hidden, clipped and re-centred each frame), the output size the
// pointer is mapped through. An inactive window gives the pointer back and an empty input.
DesktopInput read_desktop_input(platform::HostWindow& window, DesktopState& state, bool active,
                                bool capture, uint64_t output_width, uint64_t output_height);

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

// Make codes of the arrow keys (sent with the E0 prefix).
inline constexpr uint8_t SCAN_UP = 0x48;
inline constexpr uint8_t SCAN_LEFT = 0x4B;
inline constexpr uint8_t SCAN_RIGHT = 0x4D;
inline constexpr uint8_t SCAN_DOWN = 0x50;

// The frame's navigation direction (-1, 0 or +1 each way; v = +1 is down) and whether a step
// fires and an arrow tap is due.
struct Navigation {
    int32_t h = 0;
    int32_t v = 0;
    bool step = false;
    bool tap = false;
};

// The direction alone, with a non-zero wheel overriding the vertical one; no repeat timing.
Navigation navigation_step(const PadState& pad, float wheel);

// The navigation's memory between frames: the auto-repeat deadline and the last direction.
struct NavigationRepeat {
    std::chrono::steady_clock::time_point repeat_deadline{};
    int32_t prev_h = 0;
    int32_t prev_v = 0;
};
inline constexpr std::chrono::milliseconds NAV_FIRST_REPEAT{350};
inline constexpr std::chrono::milliseconds NAV_REPEAT{150};

// A new direction steps at once, again after 350 ms, then every 150 ms; each wheel notch steps
// once. The wheel counts only in pointer mode (`pointer_wheel`).
Navigation navigation_step(NavigationRepeat& repeat, const PadState& pad, float wheel,
                           bool pointer_wheel, std::chrono::steady_clock::time_point now);

// The desktop pointer moves the menu pointer and the guest mouse, unless frozen, the gamepad
// was used last, or the pointer did not move inside the picture.
void pointer_to_guest_mouse(Machine& m, bool frozen);

// Releases everything the host holds for the guest on the host side: suppression of held keys
// and buttons, look motion, both layers, the scan-code queue and the guest mouse's counters.
void reset_input(Machine& m, KeyLayers& layers, const PadState& pad);
// All of it, with the game's key table cleared and the wall-clock anchor dropped.
void reset_input(Vm& vm, KeyLayers& layers, const PadState& pad);

// Gives the pointer back: no clip, cursor shown. Without the window only the memory is cleared.
void release_pointer(DesktopState& state);
void release_pointer(DesktopState& state, platform::HostWindow& window);

} // namespace game
