// The host menu pages as pictures: the ENHANCEMENTS page, the GAME tab's header drawn over the
// game's own options screen and the ACTIONS page, each laid out on a 640x480 page; and the
// composer's choice between the guide screen, the ENHANCEMENTS page and the game's picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/composed_frame.h"
#include "frontend/key_layers.h"
#include "machine/machine.h"
#include "x86/cpu.h"

namespace game {

// The value column of ENHANCEMENTS row `row` (0..7), as the page shows it.
std::string enhancements_value(const Machine& m, uint64_t row);

// The ENHANCEMENTS page on a 640x480 page.
void draw_enhancements_page(const Machine& m, std::vector<uint32_t>& page);

// The GAME tab's header over the game's options screen, when the menu was entered from that
// screen, the picture is 640x480 and the title picture is loaded; true when it was drawn.
bool draw_game_tab_header(const Machine& m, std::vector<uint32_t>& picture, uint64_t width,
                          uint64_t height);

// The ACTIONS page of the selected row on a 640x480 page.
void draw_actions_page(const Machine& m, const ActionState& actions, std::vector<uint32_t>& page);

// The composer's menu pictures, after the frozen frame: loads the menu artwork, then fills the
// frame with the guide screen or the ENHANCEMENTS page when one is open; false when the game's
// own picture is to be shown.
bool compose_menu_picture(Machine& m, const x86::GuestMemory& memory, ComposedFrame& frame);

// A 640x480 page scaled to the selected output size, without native layer or side panels.
void scale_menu_page(const std::vector<uint32_t>& page, uint64_t resolution_index,
                     ComposedFrame& frame);

} // namespace game
