// The host menus' frame steps. Every open, close and tab change resets the input, so no key or
// button carries from a menu into the game or back; the pages hold every guest key released
// while they are open.
#include "frontend/host_menus.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <fmt/format.h>

#include "frontend/embedded_art.h"
#include "frontend/gamepad.h"
#include "frontend/guest_numbers.h"
#include "frontend/host_actions.h"
#include "frontend/host_options.h"
#include "frontend/menu_draw.h"
#include "frontend/menu_pages.h"
#include "frontend/rebrand.h"
#include "frontend/scale.h"
#include "machine/dos/host_file.h"
#include "shell/resolutions.h"
#include "shell/settings.h"
#include "sound/music_select.h"

namespace game {

namespace {

// Steps the host's menus once per frame and hands the chosen commands to the game. host_menu_step
// first settles a tab change, then runs the ENHANCEMENTS or ACTIONS page, and its result tells the
// loop whether to hold the guest. A command picked over the game's options screen is parked in
// MenuLoopState, and deferred_action_step plays it once the game is back in play. Presses are
// found by comparing the pad with the previous frame's buttons, so the caller must pass those on
// faithfully. The artwork loader fills the picture and font without which the ACTIONS page cannot
// be toggled open.
constexpr uint64_t PICTURE_BYTES = uint64_t(MENU_WIDTH) * MENU_HEIGHT;
constexpr uint64_t PALETTE_BYTES = 768;
constexpr uint8_t SCAN_ESCAPE = 0x01;
constexpr uint8_t SCAN_ENTER = 0x1C;
constexpr uint8_t SCAN_BREAK = 0x80;

// True just in the frame the button goes down, so holding it does not repeat the command.
bool newly(const PadState& pad, uint16_t prev, uint16_t button)
{
    return (pad.buttons & button) != 0 && (prev & button) == 0;
}

bool has_key(std::span<const uint8_t> keys, uint8_t key)
{
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Sends 0x01 and then 0x81, the make and break codes, so the guest is not left with Escape held.
void push_escape_tap(ScanCodeQueue& q)
{
    q.push_back(SCAN_ESCAPE);
    q.push_back(SCAN_ESCAPE | SCAN_BREAK);
}

// While a host page or the overlay is shown the guest holds no key of the host's.
void release_guest_keys(Machine& m, KeyLayers& layers, const PadState& pad)
{
    // The pages call this on each frame they run, but the layer setters send differences only, so
    // once the layers are empty no further break codes go out.
    set_keyboard_layer(layers, m.scancodes, KeyLayer{});
    layers.suppressed_buttons = pad_button_word(pad);
    layers.game_buttons = 0;
    layers.menu_buttons = 0;
    set_pad_layer(layers, m.scancodes, KeyLayer{});
}

// The loader tries again on later calls while no picture is loaded, so a lasting failure would
// otherwise print the same line over and over.
void report_art_error(MenuArt& art, const std::string& text)
{
    if (std::find(art.reported_errors.begin(), art.reported_errors.end(), text) !=
        art.reported_errors.end())
        return;
    art.reported_errors.push_back(text);
    const std::string line = fmt::format("cannot load original menu artwork: {}\n", text);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// A short read counts as a failure, though part of `out` may already be filled; use the buffer
// only when this returns true.
bool read_at(HostFile& file, uint32_t offset, uint8_t* out, size_t n, const char* what,
             std::string& error)
{
    if (!file.seek(int64_t{offset}, SEEK_SET)) {
        error = fmt::format("cannot seek to the {} at offset {}", what, offset);
        return false;
    }
    const size_t got = file.read_full(out, n);
    if (got != n) {
        error = fmt::format("the {} at offset {} is cut short ({} of {} bytes)", what, offset,
                            got, n);
        return false;
    }
    return true;
}

// The stored components are 6 bits; anything above is not colour.
uint32_t widen(uint8_t v)
{
    const uint32_t c = v & 0x3F;
    // Repeating the top two bits at the bottom spreads 0..63 over the full 0..255: 0x3F becomes
    // 255 and 0x20 becomes 130.
    return (c << 2) | (c >> 4);
}

void change_tab(Vm& vm, KeyLayers& layers, ActionState& actions, const PadState& pad,
                uint64_t t)
{
    Machine& m = vm.machine;
    // Must come before the assignments below, because apply_settings closes the page and sets the
    // tab to GAME; run later, it would undo the tab just chosen.
    if (m.options_open)
        apply_settings(vm, layers, pad);
    actions.actions_open = t == MENU_TAB_ACTIONS;
    m.options_open = t == MENU_TAB_ENHANCEMENTS;
    // This request makes the controller hook press Escape in the guest, so it is not raised when
    // the game's options screen is already up.
    m.game_options_requested = t == MENU_TAB_GAME && !m.options_from_game;
    m.host_tab = t;
    m.options_row = 0;
    reset_input(m, layers, pad);
}

// The tab the frame's triggers, Q/E or a click on the tab strip ask for, or none.
std::optional<uint64_t> requested_tab(const Machine& m, const MenuLoopState& state,
                                      const MenuInput& in, bool click, bool& click_taken)
{
    std::optional<uint64_t> t;
    const bool rose_l = in.raw_lt > TRIGGER_PRESSED && state.prev_lt <= TRIGGER_PRESSED;
    const bool rose_r = in.raw_rt > TRIGGER_PRESSED && state.prev_rt <= TRIGGER_PRESSED;
    // Adding 2 modulo 3 is one step left: from tab 0 it gives 2. Both triggers rising in the same
    // frame cancel out.
    if (rose_l != rose_r)
        t = (m.host_tab + (rose_r ? 1 : 2)) % 3;
    const bool q = has_key(in.new_keys, HOST_KEY_Q), e = has_key(in.new_keys, HOST_KEY_E);
    // Q or E overrides the triggers, and a click is looked at only when neither has asked for a
    // tab.
    if (q != e)
        t = (m.host_tab + (e ? 1 : 2)) % 3;
    if (!t && click && m.pointer_x >= 234 && m.pointer_x <= 621 && m.pointer_y >= 28 &&
        m.pointer_y <= 53) {
        // Tabs are 128 pixels wide from x = 234: x = 400 gives tab 1. The last pixels, such as
        // 621, would give 3 and are held to 2.
        t = std::min<uint64_t>(uint64_t(m.pointer_x - 234) / 128, 2);
        click_taken = true;
    }
    return t;
}

void enhancements_page(Vm& vm, KeyLayers& layers, const MenuInput& in, bool click)
{
    Machine& m = vm.machine;
    release_guest_keys(m, layers, in.pad);
    vm.last_instant.reset();
    if (in.nav.step) {
        if (in.nav.v != 0 && !m.guides_open)
            options_move_row(m, in.nav.v);
        // The BACK row has no setting to step, so left and right do nothing there.
        if (in.nav.h != 0 && m.options_row < OPTIONS_BACK_ROW)
            adjust_option(m, in.nav.h);
    }
    if (click && m.pointer_x >= 14 && m.pointer_x < 624 && m.pointer_y >= 140 &&
        m.pointer_y < 374) {
        // The nine rows are 26 pixels high and fill 140 to 374 exactly, so the row needs no
        // further check: y = 200 gives row 2.
        m.options_row = uint64_t(m.pointer_y - 140) / 26;
        if (options_choose_row(m))
            apply_settings(vm, layers, in.pad);
    }
    // The click above may already have closed the page. Testing options_open again here and below
    // keeps one frame from saving the settings twice.
    if (m.options_open && newly(in.pad, in.prev_buttons, PAD_A) && options_choose_row(m))
        apply_settings(vm, layers, in.pad);
    if (m.options_open && (newly(in.pad, in.prev_buttons, PAD_B) ||
                           newly(in.pad, in.prev_buttons, PAD_START)))
        apply_settings(vm, layers, in.pad);
}

uint64_t page_moved(uint64_t row, bool forward)
{
    // Keeps the place within the page and wraps over the three pages. Row 12 forward would be 20,
    // past the short last page, and is held to 19.
    const uint64_t page = (row / ACTIONS_PER_PAGE + (forward ? 1 : ACTION_PAGES - 1)) % ACTION_PAGES;
    return std::min(row % ACTIONS_PER_PAGE + ACTIONS_PER_PAGE * page, ACTION_ROWS - 1);
}

void run_action_row(Vm& vm, KeyLayers& layers, ActionState& actions, MenuLoopState& state,
                    const PadState& pad)
{
    Machine& m = vm.machine;
    const uint64_t row = actions.actions_row;
    const ActionEntry& entry = ACTION_TABLE[row];
    if (entry.kind == ActionKind::Enhancements) {
        // Done first because apply_settings also clears options_open and resets the tab, which the
        // lines below then set.
        if (m.options_open)
            apply_settings(vm, layers, pad);
        actions.actions_open = false;
        m.options_open = true;
        m.game_options_requested = false;
        m.host_tab = MENU_TAB_ENHANCEMENTS;
        m.options_row = 0;
        reset_input(m, layers, pad);
    } else if (entry.kind == ActionKind::Guides) {
        actions.actions_open = false;
        m.guides_open = true;
        m.host_tab = MENU_TAB_GAME;
        reset_input(m, layers, pad);
    } else if (row == ACTION_ORIGINAL_MAIN_MENU && m.options_from_game) {
        // This entry is the Escape key itself, so over the game's options it is tapped at once
        // rather than parked until play resumes.
        actions.actions_open = false;
        m.host_tab = MENU_TAB_GAME;
        push_escape_tap(m.scancodes);
    } else if (!m.options_from_game) {
        perform_action(actions, row, m.scancodes, vm.cpu.mem);
    } else if (m.options_in_game) {
        // The game's options screen is in the way, so the row is parked and the page closed;
        // deferred_action_step backs out of the screens and then runs it.
        actions.actions_open = false;
        m.host_tab = MENU_TAB_GAME;
        state.deferred_action = true;
        state.deferred_escapes = 0;
        state.deferred_row = row;
    }
    // Over the title menu's options no game runs: the page says so and nothing happens.
}

void actions_page(Vm& vm, KeyLayers& layers, ActionState& actions, MenuLoopState& state,
                  const MenuInput& in, bool click, bool tab_changed)
{
    Machine& m = vm.machine;
    release_guest_keys(m, layers, in.pad);
    vm.last_instant.reset();
    // Brings the row into range before it is used as an index into ACTION_TABLE.
    actions.actions_row = std::min(actions.actions_row, ACTION_ROWS - 1);
    if (in.nav.step && in.nav.v != 0)
        actions.actions_row =
            (actions.actions_row + (in.nav.v < 0 ? ACTION_ROWS - 1 : 1)) % ACTION_ROWS;
    // In the frame that switched tabs the shoulder buttons and page keys are ignored, so the page
    // is not turned in the frame it opens.
    if (!tab_changed) {
        if (newly(in.pad, in.prev_buttons, PAD_LB) || has_key(in.new_keys, HOST_KEY_PAGE_UP))
            actions.actions_row = page_moved(actions.actions_row, false);
        if (newly(in.pad, in.prev_buttons, PAD_RB) || has_key(in.new_keys, HOST_KEY_PAGE_DOWN))
            actions.actions_row = page_moved(actions.actions_row, true);
    }
    bool chosen = false;
    if (click && m.pointer_x >= 14 && m.pointer_x < 624 && m.pointer_y >= 140 &&
        m.pointer_y < 396) {
        // Eight rows of 32 pixels, counted from the first row of the current page: on the last
        // page y = 300 gives 16 + 5 = 21, which is past the table and ignored.
        const uint64_t r = actions.actions_row / ACTIONS_PER_PAGE * ACTIONS_PER_PAGE +
                           uint64_t(m.pointer_y - 140) / 32;
        if (r < ACTION_ROWS) {
            actions.actions_row = r;
            chosen = true;
        }
    }
    // Start wins over B, and B over A or a click, so one frame carries out a single command.
    if (newly(in.pad, in.prev_buttons, PAD_START)) {
        actions.actions_open = false;
        push_escape_tap(m.scancodes);
    } else if (newly(in.pad, in.prev_buttons, PAD_B)) {
        actions.actions_open = false;
        m.host_tab = MENU_TAB_GAME;
    } else if (newly(in.pad, in.prev_buttons, PAD_A) || chosen) {
        run_action_row(vm, layers, actions, state, in.pad);
    }
}

} // namespace

// May be called each frame. Until the font and file are there it returns quietly, and `art`
// receives no picture or font before both reads have succeeded, so a failure cannot leave a
// half-filled set that looks loaded.
void load_menu_artwork(Machine& m, const x86::GuestMemory& memory)
{
    MenuArt& art = m.menu_art;
    if (menu_picture_loaded(art))
        return;
    const auto u32 = [&](uint32_t a) { return guest_u32(memory, a); };
    const auto u16 = [&](uint32_t a) { return guest_u16(memory, a); };
    const uint32_t table = u32(FONT_RECORD);
    const uint64_t height = u16(FONT_HEIGHT);
    const uint64_t stride = u16(FONT_STRIDE);
    const int16_t spacing = static_cast<int16_t>(u16(FONT_SPACING));
    // Implausible values mean the game has not set up its font yet. The upper bound on the stride
    // also keeps the glyph copy within 256 * 4096 bytes, 1 MiB.
    if (stride < 2 || stride > 4096 || height < 1 || height > 64 || table == 0)
        return;

    const uint32_t handle = u32(RESOURCE_HANDLE);
    if (handle >= m.files.size() || !m.files[handle])
        return;
    const auto path = m.vfs.resolve_existing(m.files[handle]->name);
    if (!path)
        return;

    std::string error;
    // The file is opened again by path instead of reading through the guest's handle, whose file
    // position would otherwise move under the game.
    std::optional<HostFile> file = HostFile::open_read(*path);
    std::vector<uint8_t> indices(PICTURE_BYTES);
    uint8_t dac[PALETTE_BYTES];
    if (!file)
        error = fmt::format("cannot open {}", path->string());
    else if (read_at(*file, u32(TITLE_PICTURE_AT), indices.data(), indices.size(),
                     "title picture", error))
        read_at(*file, u32(TITLE_PALETTE_AT), dac, sizeof dac, "title palette", error);
    if (!error.empty()) {
        report_art_error(art, error);
        return;
    }

    // The title picture gets the host's subtitle as the game's own file does, and just as
    // that file only where the build names the artwork to rebrand.
    if (m.title_art_fnv1a64 != 0)
        rebrand_small_title(indices, memory);
    for (size_t i = 0; i < 256; ++i)
        art.palette[i] =
            (widen(dac[3 * i]) << 16) | (widen(dac[3 * i + 1]) << 8) | widen(dac[3 * i + 2]);
    art.picture.resize(PICTURE_BYTES);
    for (size_t i = 0; i < PICTURE_BYTES; ++i)
        art.picture[i] = art.palette[indices[i]];
    art.glyph_height = height;
    art.glyph_stride = stride;
    art.letter_spacing = spacing;
    art.glyphs.resize(256 * stride);
    // Masking each address makes a table near the end of guest memory wrap instead of reading
    // outside it.
    for (size_t i = 0; i < art.glyphs.size(); ++i)
        art.glyphs[i] = memory[(uint64_t(table) + GLYPH_TABLE_SKIP + i) & x86::GUEST_ADDR_MASK];
}

void deferred_action_step(Machine& m, x86::GuestMemory& memory, ActionState& actions,
                          MenuLoopState& state, bool in_gameplay, bool window_active)
{
    if (!state.deferred_action)
        return;
    // Tested before the window check, so a parked command runs as soon as play resumes even if the
    // window is inactive.
    if (in_gameplay) {
        actions.actions_row = state.deferred_row;
        perform_action(actions, state.deferred_row, m.scancodes, memory);
        state.deferred_action = false;
        return;
    }
    if (!window_active)
        return;
    const uint32_t paused = guest_u32(memory, PAUSE_MENU_STATE);
    // One tap per stage: the first is sent over the options screen, the second waits until that
    // screen is gone and the pause menu remains. The counter stops repeats while the guest is
    // still reacting, and after two taps only the return to play ends the wait.
    if (state.deferred_escapes == 0 && m.options_from_game) {
        push_escape_tap(m.scancodes);
        state.deferred_escapes = 1;
    } else if (state.deferred_escapes == 1 && paused != 0 && !m.options_from_game) {
        push_escape_tap(m.scancodes);
        state.deferred_escapes = 2;
    }
}

bool handle_guides_overlay(Machine& m, KeyLayers& layers, const PadState& pad,
                           uint16_t prev_buttons, std::span<const uint8_t> new_keys)
{
    // F1 also works with the overlay already open and then goes back to the keyboard guide.
    if (has_key(new_keys, HOST_KEY_F1)) {
        m.guides_open = true;
        m.guides_page = GUIDE_KEYBOARD;
        reset_input(m, layers, pad);
    }
    if (!m.guides_open)
        return false;
    release_guest_keys(m, layers, pad);
    // With two guides, left and right both mean the other one.
    if (newly(pad, prev_buttons, PAD_DPAD_LEFT) || newly(pad, prev_buttons, PAD_DPAD_RIGHT) ||
        newly(pad, prev_buttons, PAD_LB) || newly(pad, prev_buttons, PAD_RB))
        m.guides_page = m.guides_page == GUIDE_KEYBOARD ? GUIDE_CONTROLLER : GUIDE_KEYBOARD;
    if (newly(pad, prev_buttons, PAD_B) || newly(pad, prev_buttons, PAD_A) ||
        newly(pad, prev_buttons, PAD_START)) {
        m.guides_open = false;
        reset_input(m, layers, pad);
    }
    // Still true in the frame that closes the overlay, so the press that closed it can be kept
    // from the page or game behind.
    return true;
}

void actions_toggle(Machine& m, KeyLayers& layers, ActionState& actions, const MenuInput& in)
{
    // Back is ignored while ENHANCEMENTS is open, because that page has to close through
    // apply_settings to be saved.
    if (!menu_picture_loaded(m.menu_art) || !newly(in.pad, in.prev_buttons, PAD_BACK) ||
        m.options_open)
        return;
    actions.actions_open = !actions.actions_open;
    // Withdraws a pending request for the game's options, so the controller hook stops pressing
    // Escape for it.
    m.game_options_requested = false;
    m.host_tab = actions.actions_open ? MENU_TAB_ACTIONS : MENU_TAB_GAME;
    reset_input(m, layers, in.pad);
}

bool host_menu_step(Vm& vm, KeyLayers& layers, ActionState& actions, MenuLoopState& state,
                    const MenuInput& in)
{
    Machine& m = vm.machine;
    // Noted before anything can close a page: the closing frame then still returns true and the
    // guest does not run in it.
    const bool page_was_open = m.options_open || actions.actions_open;
    const bool click = newly(in.pad, in.prev_buttons, PAD_X) || in.mouse_click;
    bool click_taken = false;
    bool tab_changed = false;
    // Without a menu up the triggers, Q and E belong to the game and must not switch tabs.
    if (m.game_options_requested || m.options_from_game || m.options_open ||
        actions.actions_open) {
        if (const auto t = requested_tab(m, state, in, click, click_taken)) {
            change_tab(vm, layers, actions, in.pad, *t);
            tab_changed = true;
        }
    }
    // Stored after requested_tab has compared them, and also when no menu is up, so a trigger
    // already held when a menu opens is not taken for a new press.
    state.prev_lt = in.raw_lt;
    state.prev_rt = in.raw_rt;
    const bool page_click = click && !click_taken;
    // ENHANCEMENTS skips the frame that switched to it; ACTIONS runs in that frame but is given no
    // click.
    if (m.options_open && !tab_changed)
        enhancements_page(vm, layers, in, page_click);
    else if (actions.actions_open)
        actions_page(vm, layers, actions, state, in, page_click && !tab_changed, tab_changed);
    return page_was_open || m.options_open || actions.actions_open;
}

void options_move_row(Machine& m, int32_t v)
{
    if (v < 0)
        m.options_row = (m.options_row + OPTIONS_ROWS - 1) % OPTIONS_ROWS;
    else if (v > 0)
        m.options_row = (m.options_row + 1) % OPTIONS_ROWS;
}

// Leaves the closing to the caller, since the interactive page closes through apply_settings and
// the scripted keys through close_options_page.
bool options_choose_row(Machine& m)
{
    if (m.options_row < OPTIONS_BACK_ROW) {
        adjust_option(m, +1);
        return false;
    }
    return m.options_row == OPTIONS_BACK_ROW;
}

void close_options_page(Machine& m)
{
    m.options_open = false;
    m.host_tab = MENU_TAB_GAME;
}

// Closing from here only clears the page state; unlike apply_settings it neither restarts the
// music output nor writes the settings file.
void options_page_key(Machine& m, uint8_t scan_code)
{
    switch (scan_code) {
    case SCAN_ENTER:
        if (options_choose_row(m))
            close_options_page(m);
        break;
    case SCAN_ESCAPE: close_options_page(m); break;
    case SCAN_UP: options_move_row(m, -1); break;
    case SCAN_DOWN: options_move_row(m, +1); break;
    case SCAN_LEFT: adjust_option(m, -1); break;
    case SCAN_RIGHT: adjust_option(m, +1); break;
    default: break;
    }
}

void apply_settings(Vm& vm, KeyLayers& layers, const PadState& pad)
{
    Machine& m = vm.machine;
    restart_music_output(vm);
    close_options_page(m);
    reset_input(m, layers, pad);
    vm.last_instant.reset();
    // Saving comes last, so when it fails the page is already closed and the input reset.
    const auto saved = save_native_settings(m, m.vfs.run_root / NATIVE_SETTINGS_FILE);
    if (!saved) {
        const std::string line = fmt::format("cannot save native settings: {}\n", saved.error());
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
}

void render_actions_page(Machine& m, const ActionState& actions, std::vector<uint32_t>& page,
                         ComposedFrame& frame)
{
    // Drawn at menu size into the caller's buffer first, then scaled from there into the frame.
    draw_actions_page(m, actions, page);
    scale_menu_page(page, m.resolution_index, frame);
}

void render_guide_screen(uint64_t resolution_index, uint32_t page, ComposedFrame& frame)
{
    const Resolution out = resolution_or_default(resolution_index);
    // The guide pictures have their own dimensions, so the request is filled in here instead of
    // going through scale_menu_page.
    ScaleRequest rq;
    rq.source = guide_picture(page);
    rq.source_width = GUIDE_WIDTH;
    rq.source_height = GUIDE_HEIGHT;
    rq.out_width = out.width;
    rq.out_height = out.height;
    scale_to_output(rq, frame);
}

} // namespace game
