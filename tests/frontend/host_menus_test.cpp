// qv-label: frontend
// The host menus' navigation as a table of key, pad and click sequences with the rows, tabs and
// settings they leave; closing the ENHANCEMENTS page writes NATIVE.CNF, which the next boot's
// reader gives back; the guide overlay and the ACTIONS toggle.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/host_menus.h"
#include "machine/vm.h"
#include "shell/settings.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace game;

// One frame of input for host_menu_step. The defaults mean nothing touched, so a case names only
// the members it uses.
struct Step {
    uint16_t buttons = 0; // newly pressed (the previous frame held none)
    std::vector<uint8_t> keys = {};
    int32_t nav_h = 0;
    int32_t nav_v = 0;
    bool click = false;
    int32_t px = 0;
    int32_t py = 0;
    // Raw trigger values; the loop state held across steps lets the menus act on the moment a
    // trigger rises and not on each frame it is held.
    float lt = 0.0f;
    float rt = 0.0f;
};

// The state before the first step. The table fills it by position, so a member added in the middle
// would shift the values of the cases after it. Tab 0 is GAME, 1 ENHANCEMENTS and 2 ACTIONS.
struct Start {
    uint64_t tab = 0;
    bool options_open = false;
    bool actions_open = false;
    bool from_game = false;
    bool in_game = false;
    uint64_t options_row = 0;
    uint64_t actions_row = 0;
    // Index 3 is 1280x720; the default lets cases that do not touch the resolution leave it out.
    uint64_t resolution = 3;
    float look = 1.0f;
};

// The state after the last step. It follows Start's order but leaves out from_game and in_game, so
// the two lists do not line up column by column.
struct Expect {
    uint64_t tab;
    bool options_open;
    bool actions_open;
    uint64_t options_row;
    uint64_t actions_row;
    uint64_t resolution;
    float look;
    // Whether the settings file exists afterwards. Changing a row does not write it; leaving or
    // closing ENHANCEMENTS does.
    bool saved;
    bool escape_tap;
};

struct Case {
    const char* name;
    Start start;
    std::vector<Step> steps;
    Expect expect;
};

const std::vector<Case>& cases()
{
    // ACTIONS has 20 rows in pages of 8, the last holding rows 16 to 19. Paging keeps the place
    // within the page: row 18 is place 2 of page 3 and goes to row 2, and row 3 paged back gives
    // 16 + 3 = 19. ENHANCEMENTS has rows 0 to 8 with BACK last, and resolutions run from 0 to 16.
    static const std::vector<Case> table = {
        {"RB on page 3 keeps the place on page 1", {2, false, true, false, false, 0, 18},
         {{.buttons = PAD_RB}}, {2, false, true, 0, 2, 3, 1.0f, false, false}},
        {"LB from row 3 goes to the last row", {2, false, true, false, false, 0, 3},
         {{.buttons = PAD_LB}}, {2, false, true, 0, 19, 3, 1.0f, false, false}},
        {"Page Down pages forward", {2, false, true, false, false, 0, 1},
         {{.keys = {HOST_KEY_PAGE_DOWN}}}, {2, false, true, 0, 9, 3, 1.0f, false, false}},
        {"ACTIONS rows wrap upward", {2, false, true, false, false, 0, 0},
         {{.nav_v = -1}}, {2, false, true, 0, 19, 3, 1.0f, false, false}},
        {"a click below page 3's last row chooses nothing", {2, false, true, false, false, 0, 16},
         {{.click = true, .px = 100, .py = 300}}, {2, false, true, 0, 16, 3, 1.0f, false, false}},
        {"Q and E together change no tab", {1, true, false, false, false, 0, 0},
         {{.keys = {HOST_KEY_E, HOST_KEY_Q}}}, {1, true, false, 0, 0, 3, 1.0f, false, false}},
        {"LT and RT rising together change no tab", {1, true, false, false, false, 0, 0},
         {{.lt = 1.0f, .rt = 1.0f}}, {1, true, false, 0, 0, 3, 1.0f, false, false}},
        {"E leaves ENHANCEMENTS for ACTIONS and saves", {1, true, false, false, false, 4, 0},
         {{.keys = {HOST_KEY_E}}}, {2, false, true, 0, 0, 3, 1.0f, true, false}},
        {"RT alone moves one tab right", {0, false, false, true, false, 0, 0},
         {{.rt = 0.5f}}, {1, true, false, 0, 0, 3, 1.0f, false, false}},
        {"a click on the tab strip picks ACTIONS", {1, true, false, false, false, 0, 0},
         {{.click = true, .px = 500, .py = 40}}, {2, false, true, 0, 0, 3, 1.0f, true, false}},
        {"rows wrap both ways", {1, true, false, false, false, 8, 0},
         {{.nav_v = 1}, {.nav_v = 1}, {.nav_v = -1}, {.nav_v = -1}},
         {1, true, false, 8, 0, 3, 1.0f, false, false}},
        {"resolution wraps from the last size to the first", {1, true, false, false, false, 0, 0, 16},
         {{.nav_h = 1}}, {1, true, false, 0, 0, 0, 1.0f, false, false}},
        {"and back", {1, true, false, false, false, 0, 0, 0},
         {{.nav_h = -1}}, {1, true, false, 0, 0, 16, 1.0f, false, false}},
        {"look speed stops at 3.0", {1, true, false, false, false, 1, 0, 3, 3.0f},
         {{.buttons = PAD_A}}, {1, true, false, 1, 0, 3, 3.0f, false, false}},
        {"a click on a row steps it", {1, true, false, false, false, 0, 0, 3},
         {{.click = true, .px = 100, .py = 145}}, {1, true, false, 0, 0, 4, 1.0f, false, false}},
        {"A on BACK closes and saves", {1, true, false, false, false, 8, 0, 5},
         {{.buttons = PAD_A}}, {0, false, false, 8, 0, 5, 1.0f, true, false}},
        {"B closes and saves", {1, true, false, false, false, 2, 0},
         {{.buttons = PAD_B}}, {0, false, false, 2, 0, 3, 1.0f, true, false}},
        {"Start on ACTIONS taps Escape, the tab stays", {2, false, true, false, false, 0, 5},
         {{.buttons = PAD_START}}, {2, false, false, 0, 5, 3, 1.0f, false, true}},
        {"B on ACTIONS closes to GAME", {2, false, true, false, false, 0, 5},
         {{.buttons = PAD_B}}, {0, false, false, 0, 5, 3, 1.0f, false, false}},
        {"ENHANCEMENTS from ACTIONS", {2, false, true, false, false, 0, 1},
         {{.buttons = PAD_A}}, {1, true, false, 0, 1, 3, 1.0f, false, false}},
        {"ORIGINAL MAIN MENU over the game's options taps Escape once",
         {2, false, true, true, true, 0, 19},
         {{.buttons = PAD_A}}, {0, false, false, 0, 19, 3, 1.0f, false, true}},
    };
    return table;
}

TEST(HostMenus, NavigationTable)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // An empty directory for each case; a settings file left by an earlier one would make the
        // saved check pass wrongly.
        qvtest::TempDir dir;
        Vm vm;
        Machine& m = vm.machine;
        // Settings are written below the run root, so this has to be set before any step that may
        // close the page.
        m.vfs.run_root = dir.path();
        m.host_tab = c.start.tab;
        m.options_open = c.start.options_open;
        m.options_from_game = c.start.from_game;
        m.options_in_game = c.start.in_game;
        m.options_row = c.start.options_row;
        m.resolution_index = c.start.resolution;
        m.look_speed = c.start.look;
        KeyLayers layers;
        ActionState actions;
        actions.actions_open = c.start.actions_open;
        actions.actions_row = c.start.actions_row;
        // Lives across the steps of a case, so that changes between frames can be told from held
        // input.
        MenuLoopState state;
        for (const Step& s : c.steps) {
            MenuInput in;
            in.pad.buttons = s.buttons;
            in.new_keys = s.keys;
            // The third member says whether there is any movement at all, and is worked out from
            // the two directions so that a case cannot contradict itself.
            in.nav = Navigation{s.nav_h, s.nav_v, s.nav_h != 0 || s.nav_v != 0, false};
            in.mouse_click = s.click;
            m.pointer_x = s.px;
            m.pointer_y = s.py;
            in.raw_lt = s.lt;
            in.raw_rt = s.rt;
            host_menu_step(vm, layers, actions, state, in);
        }
        EXPECT_EQ(m.host_tab, c.expect.tab);
        EXPECT_EQ(m.options_open, c.expect.options_open);
        EXPECT_EQ(actions.actions_open, c.expect.actions_open);
        EXPECT_EQ(m.options_row, c.expect.options_row);
        EXPECT_EQ(actions.actions_row, c.expect.actions_row);
        EXPECT_EQ(m.resolution_index, c.expect.resolution);
        EXPECT_FLOAT_EQ(m.look_speed, c.expect.look);
        EXPECT_EQ(std::filesystem::exists(dir.path() / NATIVE_SETTINGS_FILE), c.expect.saved);
        // One Escape press and release and nothing else; a second tap or a stray code would change
        // the size and fail the case.
        const bool tap = m.scancodes.size() == 2 && m.scancodes[0] == 0x01 &&
                         m.scancodes[1] == 0x81;
        EXPECT_EQ(tap, c.expect.escape_tap);
    }
}

TEST(HostMenus, ClosedPageWritesSettingsTheNextBootReads)
{
    qvtest::TempDir dir;
    Vm vm;
    Machine& m = vm.machine;
    m.vfs.run_root = dir.path();
    m.options_open = true;
    m.host_tab = 1;
    m.options_row = 0;
    KeyLayers layers;
    ActionState actions;
    MenuLoopState state;
    // Feeds one frame to the same menu state, so the calls below read as a walk down the page:
    // each +1 moves to the next row, and the sideways steps change the row reached.
    const auto step = [&](uint16_t buttons, int32_t h, int32_t v) {
        MenuInput in;
        in.pad.buttons = buttons;
        in.nav = Navigation{h, v, h != 0 || v != 0, false};
        host_menu_step(vm, layers, actions, state, in);
    };
    step(0, +1, 0);     // resolution 1280x720 -> 1280x800
    step(0, 0, +1);     // look speed
    // One step left takes the default 1.0 down by 0.25, a value the file must give back exactly.
    step(0, -1, 0);     // 0.75
    step(0, 0, +1);     // dead zone
    step(0, 0, +1);     // invert look
    step(PAD_A, 0, 0);  // on
    step(PAD_B, 0, 0);  // close: saved
    EXPECT_FALSE(m.options_open);
    // Read from disk by the boot-time reader and not from the machine, so both the writing and the
    // reading are tested.
    const NativeSettings back = read_native_settings(dir.path());
    EXPECT_EQ(back.resolution_index, 4u);
    EXPECT_FLOAT_EQ(back.look_speed, 0.75f);
    EXPECT_TRUE(back.invert_y);
    // Replaced whole: the one file, nothing left beside it.
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

// The fourth argument is the previous frame's buttons, from which new presses are told. The return
// value says that the overlay took the frame, and it is true even on the frame in which B closes
// it.
TEST(HostMenus, GuideOverlayAndActionsToggle)
{
    Machine m;
    KeyLayers layers;
    PadState pad;
    const std::vector<uint8_t> f1 = {HOST_KEY_F1};
    EXPECT_FALSE(handle_guides_overlay(m, layers, pad, 0, {}));
    EXPECT_TRUE(handle_guides_overlay(m, layers, pad, 0, f1));
    EXPECT_EQ(m.guides_page, 1); // F1: always the keyboard and mouse page
    // Two flips would land back on page 1, so reaching page 0 shows that the pair counts as one.
    pad.buttons = PAD_LB | PAD_RB; // both at once flip once
    EXPECT_TRUE(handle_guides_overlay(m, layers, pad, 0, {}));
    EXPECT_EQ(m.guides_page, 0);
    // The same buttons are passed as the previous frame's, so nothing is newly pressed.
    EXPECT_TRUE(handle_guides_overlay(m, layers, pad, pad.buttons, {})); // held: no flip
    EXPECT_EQ(m.guides_page, 0);
    pad.buttons = PAD_B;
    EXPECT_TRUE(handle_guides_overlay(m, layers, pad, 0, {}));
    EXPECT_FALSE(m.guides_open);

    ActionState actions;
    MenuInput in;
    in.pad.buttons = PAD_BACK;
    actions_toggle(m, layers, actions, in);
    EXPECT_FALSE(actions.actions_open); // waits for the artwork
    // A picture of 640 x 480 entries stands for loaded artwork; its contents play no part, and
    // with it in place the same Back press now opens the list.
    m.menu_art.picture.assign(640 * 480, 0);
    // Opening ACTIONS must also withdraw a waiting request for the game's own options, or both
    // screens would be asked for at once.
    m.game_options_requested = true;
    actions_toggle(m, layers, actions, in);
    EXPECT_TRUE(actions.actions_open);
    EXPECT_EQ(m.host_tab, 2u);
    EXPECT_FALSE(m.game_options_requested);
    // The same press closes the list and returns to tab 0, the GAME tab.
    actions_toggle(m, layers, actions, in);
    EXPECT_FALSE(actions.actions_open);
    EXPECT_EQ(m.host_tab, 0u);
}

// A command chosen while the game's own options screen is up cannot run there. It is kept as a
// deferred row, and deferred_action_step works the game back to play one Escape at a time, waiting
// for each screen to change before sending the next.
TEST(HostMenus, CommandOverTheGamesOptionsWaitsForPlay)
{
    Vm vm;
    Machine& m = vm.machine;
    m.options_from_game = true;
    m.options_in_game = true;
    KeyLayers layers;
    ActionState actions;
    actions.actions_open = true;
    actions.actions_row = 2; // PAUSE ON/OFF
    m.host_tab = 2;
    MenuLoopState state;
    MenuInput in;
    in.pad.buttons = PAD_A;
    host_menu_step(vm, layers, actions, state, in);
    EXPECT_FALSE(actions.actions_open);
    // The row is remembered separately, because the list itself is already closed.
    EXPECT_TRUE(state.deferred_action);
    EXPECT_EQ(state.deferred_row, 2u);
    // Escape leaves the options screen; once the game has left it and shows its pause menu,
    // a second Escape; then it waits for play.
    deferred_action_step(m, vm.cpu.mem, actions, state, false, true);
    EXPECT_EQ(m.scancodes.size(), 2u);
    // The game still shows its options, so no second Escape is sent. The queue is never drained
    // here and its size adds up: 2 codes for each tap.
    deferred_action_step(m, vm.cpu.mem, actions, state, false, true);
    EXPECT_EQ(m.scancodes.size(), 2u);
    m.options_from_game = false;
    // With the options gone and the pause menu showing, one more Escape is due, which brings the
    // total to 4.
    x86::write_u32(vm.cpu, PAUSE_MENU_STATE, 1);
    deferred_action_step(m, vm.cpu.mem, actions, state, false, true);
    EXPECT_EQ(m.scancodes.size(), 4u);
    EXPECT_EQ(state.deferred_escapes, 2);
    // The flag that was false in the earlier calls is now true, for a game back in play; that ends
    // the wait and clears the deferred action.
    deferred_action_step(m, vm.cpu.mem, actions, state, true, true);
    EXPECT_FALSE(state.deferred_action);
}

} // namespace
