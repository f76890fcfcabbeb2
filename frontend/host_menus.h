// The host menus' steps in the interactive loop: the guide overlay, the menu artwork, the tab,
// ENHANCEMENTS and ACTIONS pages, and the guide screen picture. The menus themselves are not
// built yet: no overlay or page takes a frame from the guest.
#pragma once

#include <cstdint>
#include <vector>

#include "frontend/composed_frame.h"
#include "frontend/key_layers.h"
#include "frontend/pad_state.h"
#include "machine/machine.h"
#include "x86/cpu.h"

namespace game {

void load_menu_artwork(Machine& m, const x86::GuestMemory& memory);

// True when the guide overlay takes the frame.
bool handle_guides_overlay(Machine& m, KeyLayers& layers, const PadState& pad,
                           uint16_t prev_buttons, const std::vector<uint8_t>& new_keys);

// Tab switching, the ENHANCEMENTS page and the ACTIONS page for this frame; true while either
// page is open (the guest does not run).
bool host_menu_step(Machine& m, ActionState& actions, const PadState& pad, uint16_t prev_buttons,
                    const std::vector<uint8_t>& new_keys);

// The ACTIONS page scaled to the output size.
void render_actions_page(Machine& m, const ActionState& actions, std::vector<uint32_t>& page,
                         ComposedFrame& frame);

// The guide picture of `page` (1 keyboard and mouse, else controller) at the output size.
void render_guide_screen(uint64_t resolution_index, uint32_t page, ComposedFrame& frame);

} // namespace game
