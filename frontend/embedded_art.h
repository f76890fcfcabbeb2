// The pictures the program carries: the controller and the keyboard-and-mouse guide screens
// (1280x960) and the two side-panel sets, each decoded once on first use and kept for the run.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "frontend/scale.h"

namespace game {

inline constexpr uint32_t GUIDE_WIDTH = 1280;
inline constexpr uint32_t GUIDE_HEIGHT = 960;
inline constexpr uint32_t GUIDE_CONTROLLER = 0;
inline constexpr uint32_t GUIDE_KEYBOARD = 1;

// Both halves of a decoded side-panel set, PANEL_WIDTH x PANEL_HEIGHT pixels each.
// Moves keep the halves' buffers, so `panels` stays valid; copies would not, and are refused.
struct SidePanelSet {
    std::vector<uint32_t> left;
    std::vector<uint32_t> right;
    SidePanels panels;

    SidePanelSet() = default;
    SidePanelSet(const SidePanelSet&) = delete;
    SidePanelSet& operator=(const SidePanelSet&) = delete;
    SidePanelSet(SidePanelSet&&) = default;
    SidePanelSet& operator=(SidePanelSet&&) = default;
};

// Stored RGBA8 bytes of a PANEL_WIDTH x (2 x PANEL_HEIGHT) picture to its two halves: a pixel with
// alpha 0 becomes PANEL_TRANSPARENT, every other (R << 16) | (G << 8) | B.
SidePanelSet decode_rgba_image(std::span<const uint8_t> rgba);

// The panels for the guest's side-panel selector: 2 the grey set, 3 the blue set, else none.
const SidePanels* side_panel_art(uint32_t selector);

// The decoded guide picture: page 1 the keyboard and mouse guide, any other page the controller.
std::span<const uint32_t> guide_picture(uint32_t page);

// The stored forms, as the program carries them.
std::span<const uint8_t> stored_guide_rgb(uint32_t page);
std::span<const uint8_t> stored_panel_rgba(uint32_t selector);

} // namespace game
