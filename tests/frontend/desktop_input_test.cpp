// qv-label: frontend
// Keyboard and mouse translation on a fake window: the pointer mapped through the output picture,
// captured look motion, focus priming, the menu and game layouts, the navigation auto-repeat on
// an injected clock, and the input reset.
#include <chrono>
#include <cmath>
#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/desktop_input.h"
#include "frontend/gamepad.h"
#include "machine/vm.h"

namespace {

namespace hk = game::host_key;
using game::DesktopInput;
using game::DesktopState;
using game::PadState;
using std::chrono::milliseconds;

// Stands in for the real window: a test sets the fields to script what the input code reads, and
// looks at moves, clipped and shown to see what that code did in return. Painting always fails
// here, because only the input side is exercised.
class FakeWindow final : public platform::HostWindow {
  public:
    std::set<uint32_t> keys;
    platform::ClientSize size{640, 480};
    platform::WindowPoint mouse{};
    // The client area starts away from the screen's corner, so code that mixes up client and
    // screen coordinates gives wrong numbers. The tests add these 100 and 50 to the positions they
    // expect.
    std::optional<platform::WindowPoint> origin = platform::WindowPoint{100, 50};
    std::optional<platform::WindowPoint> cursor = platform::WindowPoint{0, 0};
    uint8_t buttons = 0;
    float wheel = 0.0f;
    bool clipped = false;
    bool shown = true;
    std::vector<platform::WindowPoint> moves;

    void pump() override {}
    bool is_open() const override { return true; }
    bool is_active() const override { return true; }
    platform::ClientSize client_size() const override { return size; }
    bool key_down(uint32_t k) const override { return keys.count(k) != 0; }
    platform::WindowPoint mouse_position() const override { return mouse; }
    uint8_t mouse_buttons() const override { return buttons; }
    // Reading the wheel also empties it, so one turn is handed out once and a second read in the
    // same frame gives 0.
    float take_wheel() override { return std::exchange(wheel, 0.0f); }
    std::optional<platform::WindowPoint> position() const override { return origin; }
    void* native_handle() const override { return nullptr; }
    std::optional<platform::PaintTarget> begin_paint(std::string&) override
    {
        return std::nullopt;
    }
    bool end_paint(std::string&) override { return false; }
    std::optional<platform::WindowPoint> client_origin() const override { return origin; }
    std::optional<platform::WindowPoint> cursor_on_screen() const override { return cursor; }
    bool clip_cursor(bool on) override
    {
        clipped = on;
        return true;
    }
    bool move_cursor(platform::WindowPoint p) override
    {
        moves.push_back(p);
        // The warp becomes the next cursor reading, as on a real desktop. A test that wants motion
        // after a capture must therefore set cursor again, relative to the centre it was moved to.
        cursor = p;
        return true;
    }
    void show_cursor(bool s) override { shown = s; }
};

// The point goes through two fits, window to output and output to the 640x480 game picture, each
// with its own scale and bars. In the first case 960,540 is divided by 1.5 to 640,360 in the
// output, then 160 comes off x and both are divided by 1.5, giving 320,240.
TEST(DesktopPointer, ClientPixelsThroughTheOutputToTheGamePicture)
{
    const struct {
        const char* name;
        uint64_t cw, ch, ow, oh;
        int32_t mx, my;
        bool inside;
        float x, y;
    } cases[] = {
        {"16:9 window, 16:9 output, centre", 1920, 1080, 1280, 720, 960, 540, true, 320.0f, 240.0f},
        {"4:3 window at the game's size", 640, 480, 640, 480, 10, 20, true, 10.0f, 20.0f},
        // Output 640x480 in 1280x720: scale 1.5, picture from x 160 to 1120.
        {"left edge of the picture", 1280, 720, 640, 480, 160, 0, true, 0.0f, 0.0f},
        {"left of the picture", 1280, 720, 640, 480, 159, 0, false, -2.0f / 3.0f, 0.0f},
        {"right of the picture", 1280, 720, 640, 480, 1120, 100, false, 640.0f, 100.0f / 1.5f},
        // 1280x720 output in a 640x480 window: scale 0.5, bars of 60 above and below; the game
        // picture is 960x720 of the output (s2 = 1.5), from output x 160.
        {"wide output in a 4:3 window", 640, 480, 1280, 720, 320, 240, true, 320.0f, 240.0f},
        {"in the output bar", 640, 480, 1280, 720, 320, 50, false, 320.0f, -20.0f / 1.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWindow w;
        w.size = {c.cw, c.ch};
        w.mouse = {c.mx, c.my};
        DesktopState st;
        const DesktopInput in = game::read_desktop_input(w, st, true, false, c.ow, c.oh);
        EXPECT_EQ(in.inside, c.inside);
        EXPECT_NEAR(in.x, c.x, 1e-3);
        EXPECT_NEAR(in.y, c.y, 1e-3);
        EXPECT_EQ(in.dx, 0.0f);
        EXPECT_FALSE(st.clip_active);
    }
    FakeWindow empty;
    // A client area of zero size leaves no picture to divide by, so the pointer must count as
    // outside.
    empty.size = {0, 0};
    DesktopState st;
    EXPECT_FALSE(game::read_desktop_input(empty, st, true, false, 640, 480).inside);
}

// The calls share one state, because the first captured frame differs from later ones: it only
// clips, hides and centres the cursor. Without that rule the jump from 300,300 to the centre would
// turn the view by 200 and 50 pixels.
TEST(DesktopPointer, CapturedLookCentresFirstThenReportsTheDistance)
{
    FakeWindow w;
    w.size = {801, 600};
    w.cursor = platform::WindowPoint{300, 300};
    DesktopState st;
    DesktopInput in = game::read_desktop_input(w, st, true, true, 640, 480);
    EXPECT_EQ(in.dx, 0.0f);
    EXPECT_EQ(in.dy, 0.0f);
    EXPECT_FALSE(in.inside);
    ASSERT_EQ(w.moves.size(), 1u);
    EXPECT_EQ(w.moves[0].x, 100 + 400); // half of 801 rounds toward zero
    EXPECT_EQ(w.moves[0].y, 50 + 300);
    EXPECT_TRUE(w.clipped);
    EXPECT_FALSE(w.shown);
    EXPECT_TRUE(st.clip_active && st.cursor_hidden);

    // The centre is 500,350 on the screen, so this cursor stands 7 to the right and 3 above it.
    // The distance comes out in screen pixels, with y growing downwards.
    w.cursor = platform::WindowPoint{507, 347};
    in = game::read_desktop_input(w, st, true, true, 640, 480);
    EXPECT_EQ(in.dx, 7.0f);
    EXPECT_EQ(in.dy, -3.0f);

    // A cursor the system cannot read gives no motion and leaves the clip as it was.
    w.cursor.reset();
    in = game::read_desktop_input(w, st, true, true, 640, 480);
    EXPECT_EQ(in.dx, 0.0f);
    EXPECT_TRUE(st.clip_active);
    // One move came from the capture and one from recentring after the motion. The frame with the
    // unreadable cursor must not add a third.
    EXPECT_EQ(w.moves.size(), 2u);

    // Back to pointer mode: unclipped, cursor shown again (the desktop was used last).
    in = game::read_desktop_input(w, st, true, false, 640, 480);
    EXPECT_FALSE(w.clipped);
    EXPECT_TRUE(w.shown);
    EXPECT_FALSE(st.clip_active || st.cursor_hidden);
}

// Keys and buttons already down when the window becomes active go on a suppressed list and stay
// without effect until they are seen released. This keeps the press that brought the window
// forward from also acting in the game.
TEST(DesktopFocus, KeysHeldAtActivationActOnlyAfterRelease)
{
    game::Vm vm;
    FakeWindow w;
    DesktopState& st = vm.machine.desktop;
    w.keys = {hk::SPACE};
    w.buttons = 1;
    // Runs one frame in the order the three calls depend on: read the window, pick out the new
    // presses, then map to the pad. All three work on the same st, so suppression set by the first
    // must show in the results of the other two.
    const auto frame = [&](bool active) {
        const DesktopInput in = game::read_desktop_input(w, st, active, false, 640, 480);
        const auto fresh = game::new_key_presses(st, in.keys);
        const auto mapped = game::map_desktop_input(st, in, PadState{}, false, vm.cpu.mem);
        return std::pair{fresh, mapped.pad};
    };
    auto [fresh, pad] = frame(true);
    EXPECT_TRUE(fresh.empty());
    EXPECT_EQ(pad.buttons, 0) << "Space held while gaining the focus does not press A";
    EXPECT_EQ(pad.rt, 0.0f) << "nor does the held left button";
    EXPECT_EQ(pad.connected, 1);
    // A frame with nothing held is what lifts the suppression. Without it the Space set below
    // would still count as the old press.
    w.keys.clear();
    w.buttons = 0;
    frame(true);
    w.keys = {hk::SPACE};
    w.buttons = 1;
    std::tie(fresh, pad) = frame(true);
    EXPECT_EQ(fresh, std::vector<uint8_t>{hk::SPACE});
    EXPECT_EQ(pad.buttons, game::PAD_A);
    EXPECT_EQ(pad.rt, 1.0f);

    // Losing the focus: an empty input, the pointer given back, priming again on return.
    st.cursor_hidden = true;
    // Puts the state where captured look would have left it, so that losing the focus has a clip
    // and a hidden cursor to undo.
    st.clip_active = true;
    const DesktopInput gone = game::read_desktop_input(w, st, false, false, 640, 480);
    EXPECT_TRUE(gone.keys.empty());
    EXPECT_EQ(gone.buttons, 0);
    EXPECT_FALSE(st.primed);
    EXPECT_TRUE(w.shown);
    EXPECT_FALSE(w.clipped);
    // Space never left the fake's key set, so on return it is held at activation again and goes
    // back on the suppressed list.
    game::read_desktop_input(w, st, true, false, 640, 480);
    EXPECT_EQ(st.suppressed_keys, std::vector<uint8_t>{hk::SPACE});
}

// One mapping from a primed state with nothing held before.
game::MappedInput map_once(std::vector<uint8_t> keys, bool game_layout, game::Vm& vm,
                           uint8_t buttons = 0)
{
    // Both fields are set before mapping because either would hide the keys under test: an
    // unprimed state suppresses what is held, and so does a layout that differs from the one last
    // used.
    DesktopState& st = vm.machine.desktop;
    st.primed = true;
    st.layout_game = game_layout;
    DesktopInput in;
    in.keys = std::move(keys);
    in.buttons = buttons;
    return game::map_desktop_input(st, in, PadState{}, game_layout, vm.cpu.mem);
}

// The mapping builds one button mask for the whole key set, so each expected value is the OR of
// its keys' bits. Opposite directions do not cancel here: Up together with S gives both PAD_UP and
// PAD_DOWN.
TEST(DesktopMapping, MenuAndGameLayoutsGiveTheirPadBits)
{
    const struct {
        const char* name;
        bool game;
        std::vector<uint8_t> keys;
        uint16_t buttons;
    } cases[] = {
        {"menu arrows and WASD", false, {hk::UP, hk::letter('S')}, game::PAD_UP | game::PAD_DOWN},
        {"menu left/right", false, {hk::letter('A'), hk::RIGHT}, game::PAD_LEFT | game::PAD_RIGHT},
        {"menu accept", false, {hk::ENTER}, game::PAD_A},
        {"menu keypad enter", false, {hk::KEYPAD_ENTER}, game::PAD_A},
        {"menu space", false, {hk::SPACE}, game::PAD_A},
        {"menu backspace, Y, N", false, {hk::letter('N'), hk::letter('Y'), hk::BACKSPACE},
         game::PAD_X | game::PAD_RB | game::PAD_LB},
        {"menu escape and F4", false, {hk::function(4), hk::ESCAPE}, game::PAD_START | game::PAD_BACK},
        {"game jump, crouch, run", true, {hk::SPACE, hk::RIGHT_CTRL, hk::LEFT_SHIFT},
         game::PAD_A | game::PAD_B | game::PAD_LEFT_STICK},
        {"game E 1 2 3", true, {hk::digit('1'), hk::digit('2'), hk::digit('3'), hk::letter('E')},
         game::PAD_X | game::PAD_LB | game::PAD_RB | game::PAD_Y},
        {"game I R", true, {hk::letter('I'), hk::letter('R')}, game::PAD_Y | game::PAD_RIGHT_STICK},
        {"game pages, Q, F", true, {hk::letter('F'), hk::letter('Q'), hk::PAGE_DOWN, hk::PAGE_UP},
         game::PAD_UP | game::PAD_DOWN | game::PAD_LEFT | game::PAD_RIGHT},
        {"game layout ignores arrows", true, {hk::UP, hk::ENTER}, 0},
        {"menu layout ignores game keys", false, {hk::digit('1'), hk::letter('E')}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new machine for each case keeps the previous case's held or suppressed keys out of
        // this one.
        game::Vm vm;
        std::vector<uint8_t> keys = c.keys;
        // The table lists keys in reading order, while map_once passes them on as given, so they
        // are put in ascending order first.
        std::sort(keys.begin(), keys.end());
        const auto out = map_once(keys, c.game, vm);
        EXPECT_EQ(out.pad.buttons, c.buttons);
        // The stick stays at rest because the menu turns WASD into direction bits, and the game
        // cases here hold no walking keys. The keyboard table must be empty too, since these keys
        // act through the pad alone.
        EXPECT_EQ(out.pad.lx, 0.0f);
        for (uint8_t b : out.keyboard)
            EXPECT_EQ(b, 0);
    }
}

TEST(DesktopMapping, GameKeysStickAndScanCodes)
{
    game::Vm vm;
    auto out = map_once({hk::letter('D'), hk::letter('W')}, true, vm);
    // Two walking keys give a vector of length 1, not 1 on both axes, so a diagonal is no faster
    // than a straight walk: each part is the root of 0.5, about 0.707.
    EXPECT_NEAR(out.pad.lx, std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(out.pad.ly, std::sqrt(0.5f), 1e-6);
    // A and D cancel before the length is set, which leaves S alone at full strength rather than a
    // shortened diagonal.
    out = map_once({hk::letter('A'), hk::letter('D'), hk::letter('S')}, true, vm);
    EXPECT_EQ(out.pad.lx, 0.0f);
    EXPECT_EQ(out.pad.ly, -1.0f);

    const struct {
        const char* name;
        uint8_t key;
        uint32_t code;
    } scans[] = {
        {"P", hk::letter('P'), 0x19},        {"backslash", hk::BACKSLASH, 0x2B},
        {"[", hk::LEFT_BRACKET, 0x1A},       {"]", hk::RIGHT_BRACKET, 0x1B},
        {"=", hk::EQUALS, 0x0D},             {"-", hk::MINUS, 0x0C},
        {",", hk::COMMA, 0x33},              {".", hk::PERIOD, 0x34},
        {"Z", hk::letter('Z'), 0x1E},        {"C", hk::letter('C'), 0x20},
        {"V", hk::letter('V'), 0x1F},
    };
    for (const auto& s : scans) {
        SCOPED_TRACE(s.name);
        game::Vm fresh;
        out = map_once({s.key}, true, fresh);
        // Walks the whole table, so a key that sets a second code fails as surely as one that sets
        // the wrong code.
        for (uint32_t k = 0; k < 256; ++k)
            EXPECT_EQ(out.keyboard[k], k == s.code ? 1 : 0) << std::hex << k;
    }

    // The automap key follows the game's binding, compared on its full width.
    const struct {
        const char* name;
        uint32_t binding, ext;
        int key; // -1: none
    } automap[] = {
        {"plain", 0x32, 0, 0x32},
        {"extended", 0x32, 4, 128 + 0x32},
        {"127 is a key", 127, 0, 127},
        {"128 is no key", 128, 0, -1},
        {"all ones is no key", 0xFFFFFFFF, 4, -1},
        {"negative as a signed value", 0x80000032u, 0, -1},
    };
    for (const auto& a : automap) {
        for (const uint8_t key : {hk::letter('M'), hk::TAB}) {
            SCOPED_TRACE(a.name);
            game::Vm g;
            x86::write_u32(g.cpu, game::AUTOMAP_BINDING, a.binding);
            // The extended marker is a word of its own, 4 bytes after the binding. Both are in
            // guest memory, which is why the mapping takes vm.cpu.mem.
            x86::write_u32(g.cpu, game::AUTOMAP_BINDING + 4, a.ext);
            out = map_once({key}, true, g);
            for (int k = 0; k < 256; ++k)
                EXPECT_EQ(out.keyboard[k], k == a.key ? 1 : 0) << std::hex << k;
        }
    }

    game::Vm m;
    // Button bits 1 and 2 together, with no keys, press both triggers fully.
    out = map_once({}, false, m, 3);
    EXPECT_EQ(out.pad.rt, 1.0f) << "left button";
    EXPECT_EQ(out.pad.lt, 1.0f) << "right button";
}

TEST(DesktopMapping, LayoutChangeSuppressesHeldKeysAndPointerModeFollowsTheLastDevice)
{
    game::Vm vm;
    DesktopState& st = vm.machine.desktop;
    st.primed = true;
    DesktopInput w_held;
    w_held.keys = {hk::letter('W')};
    auto out = game::map_desktop_input(st, w_held, PadState{}, false, vm.cpu.mem);
    EXPECT_EQ(out.pad.buttons, game::PAD_UP);
    EXPECT_FALSE(st.pointer_mode);
    // The layout changes from menu to game while W stays down. The key that moved the menu
    // selection must be released, as the empty input below does, before it can walk.
    out = game::map_desktop_input(st, w_held, PadState{}, true, vm.cpu.mem);
    EXPECT_EQ(out.pad.ly, 0.0f) << "W held into play does not walk";
    out = game::map_desktop_input(st, DesktopInput{}, PadState{}, true, vm.cpu.mem);
    out = game::map_desktop_input(st, w_held, PadState{}, true, vm.cpu.mem);
    EXPECT_EQ(out.pad.ly, 1.0f) << "pressed again in play it walks";

    PadState pad;
    pad.rt = 0.5f;
    // W is still down here but is not a new press, so it does not count as desktop use and the
    // trigger at 0.5 decides the mode.
    game::map_desktop_input(st, w_held, pad, true, vm.cpu.mem);
    EXPECT_TRUE(st.pointer_mode) << "gamepad activity";
    DesktopInput moved = w_held;
    moved.dx = 2.0f;
    game::map_desktop_input(st, moved, pad, true, vm.cpu.mem);
    EXPECT_FALSE(st.pointer_mode) << "the desktop wins in the same frame";
    EXPECT_EQ(st.look_dx, 2.0f);
    pad.rt = 0.1f; // below the trigger threshold: no activity
    game::map_desktop_input(st, w_held, pad, true, vm.cpu.mem);
    EXPECT_FALSE(st.pointer_mode);
}

// Time is passed in, so the repeat can be checked to the frame: a step at once, the next after 350
// ms, then one each 150 ms. The next would fall at 800, past the end of the loop. The direction v
// is reported in each frame, and step marks the frames that move the selection.
TEST(Navigation, AutoRepeatAndWheelSteps)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0{};
    PadState down;
    down.buttons = game::PAD_DOWN;
    game::NavigationRepeat rep{t0};
    std::vector<int> steps, taps;
    for (int ms = 0; ms <= 700; ms += 10) {
        const auto n = game::navigation_step(rep, down, 0.0f, true, t0 + milliseconds(ms));
        EXPECT_EQ(n.v, 1);
        if (n.step)
            steps.push_back(ms);
        if (n.tap)
            taps.push_back(ms);
    }
    EXPECT_EQ(steps, (std::vector<int>{0, 350, 500, 650}));
    EXPECT_EQ(taps, (std::vector<int>{350, 500, 650})) << "the first press is a held key";

    game::NavigationRepeat wheel_rep{t0};
    int wheel_steps = 0, wheel_taps = 0;
    for (int f = 0; f < 3; ++f) {
        // Wheel steps skip the repeat delay: three frames 16 ms apart give three steps, each also
        // a tap since no key is held. A positive wheel value means up, which is -1 in v.
        const auto n =
            game::navigation_step(wheel_rep, PadState{}, 1.0f, true, t0 + milliseconds(16 * f));
        EXPECT_EQ(n.v, -1);
        wheel_steps += n.step;
        wheel_taps += n.tap;
    }
    EXPECT_EQ(wheel_steps, 3);
    EXPECT_EQ(wheel_taps, 3);
    const auto captured = game::navigation_step(wheel_rep, PadState{}, 1.0f, false, t0);
    EXPECT_FALSE(captured.step) << "the wheel does not navigate while the mouse looks";

    PadState both;
    both.buttons = game::PAD_UP | game::PAD_DOWN | game::PAD_LEFT | game::PAD_RIGHT;
    // This overload has no repeat state and only resolves the direction. Opposite bits give one
    // fixed winner instead of cancelling.
    const auto n = game::navigation_step(both, 0.0f);
    EXPECT_EQ(n.v, 1) << "down wins";
    EXPECT_EQ(n.h, 1) << "right wins";
    PadState stick;
    stick.lx = -0.6f;
    // Stick y grows upwards while v grows downwards, so +0.51 gives -1.
    stick.ly = 0.51f;
    const auto s = game::navigation_step(stick, 0.0f);
    EXPECT_EQ(s.h, -1);
    EXPECT_EQ(s.v, -1);
}

// Fills each place where held input is kept, from the guest's key table to the layers and the
// mouse, and then resets once. What is physically down moves to the suppressed lists, so it cannot
// act again until it is released.
TEST(InputReset, ForgetsEveryHeldKeyWithoutBreakCodes)
{
    game::Vm vm;
    game::Machine& m = vm.machine;
    m.desktop.last.keys = {hk::SPACE};
    m.desktop.last.buttons = 2;
    m.desktop.look_dx = 5.0f;
    m.pad.game_buttons = game::PAD_A;
    for (uint32_t k = 0; k < 128; ++k)
        x86::write_u8(vm.cpu, game::GAME_KEY_TABLE + k, 1);
    game::KeyLayers layers;
    layers.pad[0x1C] = 1;
    layers.keyboard[0x19] = 1;
    layers.menu_buttons = game::PAD_A;
    m.scancodes.push_back(0x1C);
    m.mouse.buttons = 1;
    m.mouse.motion_x = 9;
    vm.last_instant = std::chrono::steady_clock::now();
    PadState pad;
    pad.buttons = game::PAD_B;
    pad.lt = 0.5f;

    game::reset_input(vm, layers, pad);
    for (uint32_t k = 0; k < 128; ++k)
        EXPECT_EQ(x86::read_u8(vm.cpu, game::GAME_KEY_TABLE + k), 0) << k;
    EXPECT_EQ(x86::read_u8(vm.cpu, game::GAME_KEY_TABLE_FLAG), 1);
    // The waiting make code 0x1C is dropped and no release is queued for it. The guest learns of
    // the releases from the cleared key table and its flag, which reads 1.
    EXPECT_TRUE(m.scancodes.empty()) << "no break codes";
    EXPECT_EQ(m.desktop.suppressed_keys, std::vector<uint8_t>{hk::SPACE});
    EXPECT_EQ(m.desktop.suppressed_buttons, 2);
    EXPECT_EQ(m.desktop.look_dx, 0.0f);
    EXPECT_EQ(m.pad.game_buttons, 0);
    EXPECT_EQ(layers.pad, game::KeyLayer{});
    EXPECT_EQ(layers.keyboard, game::KeyLayer{});
    // The pad's held state comes from the argument, not from the layers. The left trigger at 0.5
    // counts as held and joins the mask as its own bit beside PAD_B.
    EXPECT_EQ(layers.suppressed_buttons, game::PAD_B | game::PAD_LT);
    EXPECT_EQ(layers.menu_buttons, 0);
    EXPECT_EQ(m.mouse.buttons, 0);
    EXPECT_EQ(m.mouse.motion_x, 0);
    EXPECT_FALSE(vm.last_instant);

    game::ScanCodeQueue q;
    game::push_extended_tap(q, 0x48);
    // An extended key needs the 0xE0 prefix before both halves of the tap. The release is the code
    // with its top bit set: 0x48 + 0x80 = 0xC8.
    EXPECT_EQ(std::vector<uint8_t>(q.begin(), q.end()), (std::vector<uint8_t>{0xE0, 0x48, 0xE0, 0xC8}));
}

// The guest pointer starts at x 320 and follows the desktop only when it is neither frozen nor
// last driven by the gamepad, so the first two calls must leave it there.
TEST(DesktopPointer, MovesTheMenuPointerAndTheGuestMouse)
{
    game::Machine m;
    m.desktop.pointer_moved = true;
    m.desktop.last.inside = true;
    m.desktop.last.x = 100.9f;
    m.desktop.last.y = 301.7f;
    game::pointer_to_guest_mouse(m, true);
    EXPECT_EQ(m.pointer_x, 320) << "frozen";
    m.desktop.pointer_mode = true;
    game::pointer_to_guest_mouse(m, false);
    EXPECT_EQ(m.pointer_x, 320) << "the gamepad was used last";
    m.desktop.pointer_mode = false;
    game::pointer_to_guest_mouse(m, false);
    // Coordinates are cut, not rounded: 100.9 gives 100 and 301.7 gives 301. The guest mouse keeps
    // x but takes half of y, so 301 becomes 150.
    EXPECT_EQ(m.pointer_x, 100);
    EXPECT_EQ(m.pointer_y, 301);
    EXPECT_EQ(m.mouse.x, 100);
    EXPECT_EQ(m.mouse.y, 150);
}

} // namespace
