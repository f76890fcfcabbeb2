// The host menus' drawing operations on a 640x480 page of 0x00RRGGBB pixels, in the game's look:
// text in the game's font, highlighted items, the pointer marker, the tab header and the page
// frame, all taken from the menu artwork (and plain colours while it is not loaded).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "frontend/menu_art.h"

namespace game {

inline constexpr int32_t MENU_WIDTH = 640;
inline constexpr int32_t MENU_HEIGHT = 480;
inline constexpr int32_t MENU_TEXT_RIGHT = 623; // last column text is drawn in

// Palette entries of the menus.
inline constexpr uint8_t MENU_TEXT = 125;
inline constexpr uint8_t MENU_TITLE = 175;
inline constexpr uint8_t MENU_SELECTED = 255;
inline constexpr uint8_t MENU_HIGHLIGHT = 117;

inline constexpr uint64_t MENU_TAB_GAME = 0;
inline constexpr uint64_t MENU_TAB_ENHANCEMENTS = 1;
inline constexpr uint64_t MENU_TAB_ACTIONS = 2;

// The title picture is loaded: 640x480 pixels.
bool menu_picture_loaded(const MenuArt& art);

// Sum of (glyph width + letter spacing) over the upper-cased text, at least 0.
int32_t menu_text_width(const MenuArt& art, std::string_view text);

// The text's opaque glyph pixels in palette entry `colour`, clipped at column 623 and row 479.
void draw_menu_text(std::vector<uint32_t>& page, const MenuArt& art, int32_t x, int32_t y,
                    std::string_view text, uint8_t colour);

// Normal text, or, selected, a highlight box under the text in the selected colour.
void draw_menu_item(std::vector<uint32_t>& page, const MenuArt& art, int32_t x, int32_t y,
                    std::string_view text, bool selected);

// A 7x7 black square with a cross inside, its corner at (x, y) kept on the page.
void draw_pointer_marker(std::vector<uint32_t>& page, const MenuArt& art, int32_t x, int32_t y);

// Four separator lines at rows y..y+3, columns 12..627: the title picture's rows 206..209, or the
// fixed metal colours without a picture. Rows below the page are left out.
void draw_menu_separator(std::vector<uint32_t>& page, const MenuArt& art, int32_t y);

// The header with the three tabs (`tab` highlighted), the title and the footer.
void draw_menu_panel(std::vector<uint32_t>& page, const MenuArt& art, uint64_t tab,
                     std::string_view title, std::string_view footer);

// A fresh page: the title picture (or black), the dark body, the frame columns and the panel.
void prepare_menu_frame(std::vector<uint32_t>& page, const MenuArt& art, uint64_t tab,
                        std::string_view title, std::string_view footer);

} // namespace game
