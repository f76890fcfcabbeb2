// The host menu pages. Each page is drawn whole every frame it is shown, into a buffer that is
// reused, so a shown page allocates nothing once the buffer has its size.
#include "frontend/menu_pages.h"

#include <algorithm>

#include <fmt/format.h>

#include "frontend/host_actions.h"
#include "frontend/host_menus.h"
#include "frontend/host_options.h"
#include "frontend/menu_draw.h"
#include "frontend/scale.h"
#include "shell/resolutions.h"

namespace game {

namespace {

// Used only when the title picture is not loaded: one colour for each of columns 350..355, in
// three pairs.
constexpr uint32_t DIVIDER_COLOURS[6] = {0x797982, 0x797982, 0xAEAAAE,
                                         0xAEAAAE, 0x3C3C3C, 0x3C3C3C};
// Indexed by row, in the same order as the cases of enhancements_value, so a row added or moved
// must change in both. The back row has no entry because its label depends on where the menu was
// entered.
constexpr const char* ENHANCEMENTS_LABELS[OPTIONS_BACK_ROW] = {
    "RESOLUTION", "LOOK SPEED", "STICK DEADZONE", "INVERT LOOK",
    "FULLSCREEN", "V-SYNC",     "MUSIC OUTPUT",   "RENDERER"};

const char* on_off(bool v) { return v ? "ON" : "OFF"; }

// Each page calls this last, since drawing done after it could cover the marker.
void draw_pointer_if_shown(const Machine& m, std::vector<uint32_t>& page)
{
    if (m.desktop.pointer_mode)
        draw_pointer_marker(page, m.menu_art, m.pointer_x, m.pointer_y);
}

} // namespace

// Any row without a value, such as the back row, gives an empty string, so the page can call this
// for every row it draws.
std::string enhancements_value(const Machine& m, uint64_t row)
{
    switch (row) {
    case 0: {
        const Resolution r = resolution_or_default(m.resolution_index);
        return fmt::format("{}X{}", r.width, r.height);
    }
    case 1: return fmt::format("{:.2f}", m.look_speed);
    // Three decimals, so 0.125 is shown whole where two would round it.
    case 2: return fmt::format("{:.3f}", m.stick_deadzone);
    case 3: return on_off(m.invert_y);
    case 4: return on_off(m.fullscreen);
    case 5: return on_off(m.vsync);
    case 6: return m.music_sc55 ? "SC-55" : "WINDOWS MIDI";
    case 7:
        // A status text wins over the renderer choice: the fallback is shown even while
        // renderer_vulkan is set.
        if (!m.status_text.empty())
            return "SOFTWARE (FALLBACK)";
        return m.renderer_vulkan ? "VULKAN (EXPERIMENTAL)" : "SOFTWARE";
    default: return {};
    }
}

void draw_enhancements_page(const Machine& m, std::vector<uint32_t>& page)
{
    const MenuArt& art = m.menu_art;
    // Must come first: it starts a fresh page, and the divider loop below writes into the page by
    // index without a bounds check.
    prepare_menu_frame(page, art, MENU_TAB_ENHANCEMENTS, "ENHANCEMENTS",
                       "ARROWS/DPAD CHANGE  ENTER/A OK  CLICK/X SELECT  ESC/B BACK");
    const bool picture = menu_picture_loaded(art);
    // Every row repeats the six pixels of picture row 160, which gives straight vertical bands.
    // The last index written is 347 * 640 + 355 = 222435, inside the 307200 pixels of the page.
    for (int32_t row = 138; row <= 347; ++row)
        for (int32_t k = 0; k < 6; ++k)
            page[size_t(row) * MENU_WIDTH + 350 + k] =
                picture ? art.picture[160 * MENU_WIDTH + 350 + k] : DIVIDER_COLOURS[k];
    for (uint64_t h = 0; h < OPTIONS_ROWS; ++h) {
        // Rows are 26 pixels apart: row 3 has its text at 146 + 78 = 224 and its separator at
        // 244..247.
        const int32_t y = 146 + 26 * static_cast<int32_t>(h);
        draw_menu_separator(page, art, y + 20);
        const char* label = h < OPTIONS_BACK_ROW ? ENHANCEMENTS_LABELS[h]
                            : m.options_from_game ? "BACK TO GAME OPTIONS"
                                                  : "BACK TO GAME";
        draw_menu_item(page, art, 46, y, label, h == m.options_row);
        draw_menu_text(page, art, 364, y, enhancements_value(m, h), MENU_TITLE);
    }
    // The general status hides the music status. The last branch is a temporary, so the whole
    // expression yields a new string, which the reference keeps alive to the end of the function.
    const std::string& status = !m.status_text.empty()         ? m.status_text
                                : !m.music_status_text.empty() ? m.music_status_text
                                                               : std::string();
    draw_menu_text(page, art, 46, 400,
                   status.empty() ? "SC-55 REQUIRES YOUR ROMS IN RUN/SC55" : status.c_str(),
                   MENU_TEXT);
    draw_menu_text(page, art, 46, 428, "F1 GUIDES  F4/BACK ACTIONS", MENU_TEXT);
    draw_pointer_if_shown(m, page);
}

bool draw_game_tab_header(const Machine& m, std::vector<uint32_t>& picture, uint64_t width,
                          uint64_t height)
{
    // All conditions are tested before anything is drawn, so a false return leaves the picture
    // untouched. Only the panel is drawn below, not a fresh page, because the game's own options
    // screen has to stay visible under it.
    if (!m.options_from_game || width != uint64_t(MENU_WIDTH) ||
        height != uint64_t(MENU_HEIGHT) || !menu_picture_loaded(m.menu_art))
        return false;
    const MenuArt& art = m.menu_art;
    draw_menu_panel(picture, art, MENU_TAB_GAME, "GAME OPTIONS",
                    "ARROWS / DPAD SELECT   ENTER / A CHANGE   ESC / B BACK");
    draw_menu_text(picture, art, 46, 146, "KEYBOARD / MOUSE + XBOX 360", MENU_TEXT);
    draw_menu_text(picture, art, 46, 168, "F1 GUIDES  F4 / BACK ACTIONS", MENU_TEXT);
    draw_pointer_if_shown(m, picture);
    return true;
}

void draw_actions_page(const Machine& m, const ActionState& actions, std::vector<uint32_t>& page)
{
    const MenuArt& art = m.menu_art;
    // An index past the end selects the last action. The division then rounds down to the first
    // row of its page: with 8 actions to a page, row 11 gives first 8 and page number 2.
    const uint64_t row = std::min(actions.actions_row, ACTION_ROWS - 1);
    const uint64_t first = row / ACTIONS_PER_PAGE * ACTIONS_PER_PAGE;
    prepare_menu_frame(
        page, art, MENU_TAB_ACTIONS,
        fmt::format("ACTIONS - PAGE {} / {}", first / ACTIONS_PER_PAGE + 1, ACTION_PAGES),
        "ARROWS SELECT  PGUP/PGDN/LB/RB PAGE  ENTER/A OK  ESC/B BACK");
    for (uint64_t i = first; i < std::min(first + ACTIONS_PER_PAGE, ACTION_ROWS); ++i) {
        // Counted from the top of the page, so each page starts at the same height: k = 2 puts the
        // text at 210 and its separator at 236.
        const int32_t k = static_cast<int32_t>(i - first);
        draw_menu_separator(page, art, 172 + 32 * k);
        draw_menu_item(page, art, 46, 146 + 32 * k, ACTION_TABLE[i].name, i == row);
    }
    if (m.options_from_game && !m.options_in_game)
        draw_menu_text(page, art, 46, 418, "GAME COMMANDS REQUIRE A RUNNING GAME", MENU_TEXT);
    draw_pointer_if_shown(m, page);
}

void scale_menu_page(const std::vector<uint32_t>& page, uint64_t resolution_index,
                     ComposedFrame& frame)
{
    const Resolution out = resolution_or_default(resolution_index);
    // Only the source and output sizes are set; the other fields keep their defaults.
    ScaleRequest rq;
    rq.source = page;
    rq.source_width = MENU_WIDTH;
    rq.source_height = MENU_HEIGHT;
    rq.out_width = out.width;
    rq.out_height = out.height;
    scale_to_output(rq, frame);
}

bool compose_menu_picture(Machine& m, const x86::GuestMemory& memory, ComposedFrame& frame)
{
    load_menu_artwork(m, memory);
    // The guide screen is tested first, so it covers an ENHANCEMENTS page that is open at the same
    // time.
    if (m.guides_open) {
        render_guide_screen(m.resolution_index, m.guides_page, frame);
        return true;
    }
    if (m.options_open) {
        // The page is built in `scanout`, the one picture buffer the composer keeps; the next
        // game picture converts it afresh.
        draw_enhancements_page(m, m.scanout);
        scale_menu_page(m.scanout, m.resolution_index, frame);
        return true;
    }
    return false;
}

} // namespace game
