// The host menus' steps in the interactive loop: the deferred ACTIONS entry, the guide overlay,
// the ACTIONS toggle, tab switching, the ENHANCEMENTS and ACTIONS pages; the menu artwork loader
// and the guide and ACTIONS pictures. The headless runner drives the ENHANCEMENTS page through
// the same row operations.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "frontend/composed_frame.h"
#include "frontend/desktop_input.h"
#include "frontend/key_layers.h"
#include "frontend/pad_state.h"
#include "machine/machine.h"
#include "machine/vm.h"
#include "x86/cpu.h"

namespace game {

// Guest locations the artwork loader reads (linear addresses).
inline constexpr uint32_t FONT_RECORD = 0x60738F;       // dword: glyph table address
inline constexpr uint32_t FONT_HEIGHT = 0x6073A3;       // u16
inline constexpr uint32_t FONT_SPACING = 0x6073A9;      // i16
inline constexpr uint32_t FONT_STRIDE = 0x6073AD;       // u16
inline constexpr uint32_t RESOURCE_HANDLE = 0x581B14;   // dword: DOS handle of the resource file
inline constexpr uint32_t TITLE_PICTURE_AT = 0x5839F8;  // dword: file offset of the picture
inline constexpr uint32_t TITLE_PALETTE_AT = 0x5839A0;  // dword: file offset of its palette
inline constexpr uint32_t GLYPH_TABLE_SKIP = 14;        // glyphs start this far into the table
inline constexpr uint32_t PAUSE_MENU_STATE = 0x603F44;  // dword: not 0 while the game is paused

// Host keys the menus read themselves.
inline constexpr uint8_t HOST_KEY_E = 14;
inline constexpr uint8_t HOST_KEY_Q = 26;
inline constexpr uint8_t HOST_KEY_F1 = 36;
inline constexpr uint8_t HOST_KEY_PAGE_DOWN = 74;
inline constexpr uint8_t HOST_KEY_PAGE_UP = 75;

// Gamepad buttons: the XInput bits of pad_state.h.
inline constexpr uint16_t PAD_DPAD_LEFT = PAD_LEFT;
inline constexpr uint16_t PAD_DPAD_RIGHT = PAD_RIGHT;
inline constexpr float TRIGGER_PRESSED = TRIGGER_THRESHOLD;

// The menus' loop state kept across frames beside the ACTIONS state.
struct MenuLoopState {
    bool deferred_action = false; // an ACTIONS command waits for the game to be in play
    uint64_t deferred_row = 0;
    uint8_t deferred_escapes = 0;
    float prev_lt = 0.0f; // raw polled triggers of the previous frame
    float prev_rt = 0.0f;
};

// One frame's input as the menus see it.
struct MenuInput {
    PadState pad; // merged
    uint16_t prev_buttons = 0;
    std::span<const uint8_t> new_keys;
    Navigation nav;
    bool mouse_click = false; // the left button went down this frame (not suppressed)
    float raw_lt = 0.0f;      // triggers as polled, before the desktop mapping
    float raw_rt = 0.0f;
};

// Fills `menu_art` once, on the first call that finds the game's font and open resource file.
void load_menu_artwork(Machine& m, const x86::GuestMemory& memory);

// The ACTIONS command chosen over the game's options screen: Escape taps until the game plays,
// then the command.
void deferred_action_step(Machine& m, x86::GuestMemory& memory, ActionState& actions,
                          MenuLoopState& state, bool in_gameplay, bool window_active);

// True when the guide overlay takes the frame.
bool handle_guides_overlay(Machine& m, KeyLayers& layers, const PadState& pad,
                           uint16_t prev_buttons, std::span<const uint8_t> new_keys);

// Back (F4) opens or closes the ACTIONS page once the menu artwork is there.
void actions_toggle(Machine& m, KeyLayers& layers, ActionState& actions, const MenuInput& in);

// Tab switching, the ENHANCEMENTS page and the ACTIONS page for this frame; true while either
// page is open (the guest does not run).
bool host_menu_step(Vm& vm, KeyLayers& layers, ActionState& actions, MenuLoopState& state,
                    const MenuInput& in);

// --- the ENHANCEMENTS rows, shared by the pages and the headless runner's scripted keys ---
// Up (v < 0) or down (v > 0) one row, wrapping over the nine rows.
void options_move_row(Machine& m, int32_t v);
// A on the selected row: rows 0..7 step their setting by +1; true for BACK.
bool options_choose_row(Machine& m);
void close_options_page(Machine& m);
// A scripted scan code while the page is open: Enter, Escape and the four arrows.
void options_page_key(Machine& m, uint8_t scan_code);

// Closing the ENHANCEMENTS page: the music output follows the setting, the page closes, input
// is reset and NATIVE.CNF is rewritten (an error is printed, the run goes on).
void apply_settings(Vm& vm, KeyLayers& layers, const PadState& pad);

// The ACTIONS page scaled to the output size.
void render_actions_page(Machine& m, const ActionState& actions, std::vector<uint32_t>& page,
                         ComposedFrame& frame);

// The guide picture of `page` (1 keyboard and mouse, else controller) at the output size.
void render_guide_screen(uint64_t resolution_index, uint32_t page, ComposedFrame& frame);

} // namespace game
