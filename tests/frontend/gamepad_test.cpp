// qv-label: frontend
// Gamepad translation: a virtual controller read through the real device road, the dead zone,
// the pad and keyboard layers with their scan codes, button roles latched at press time, the
// stick angle, the virtual pointer and the ACTIONS keys.
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/desktop_input.h"
#include "frontend/gamepad.h"
#include "machine/vm.h"
#include "platform/gamepad_device.h"

namespace {

using game::PadState;
using platform::PadAxis;
using platform::PadButton;

// Takes the queued codes and empties the queue, so each comparison sees only what was sent since
// the last one.
std::vector<uint8_t> drain(game::ScanCodeQueue& q)
{
    std::vector<uint8_t> v(q.begin(), q.end());
    q.clear();
    return v;
}

// Follows one controller from attachment to removal. The virtual device is attached before the
// source is created, and polled once while idle before anything is pressed. Where the system
// offers no virtual device, the test is skipped with the reason.
TEST(GamepadDevice, VirtualControllerReachesThePadInTheXInputLayout)
{
    std::string error;
    auto pad = platform::attach_virtual_gamepad(error);
    if (!pad)
        GTEST_SKIP() << error;
    auto source = platform::create_gamepad_source();
    // A controller seen with nothing pressed, as when plugged in.
    EXPECT_EQ(game::poll_gamepad(*source, 0.0f).buttons, 0);
    ASSERT_TRUE(pad->set_button(PadButton::A, true));
    pad->set_button(PadButton::DpadUp, true);
    pad->set_button(PadButton::Back, true);
    pad->set_button(PadButton::RightShoulder, true);
    pad->set_button(PadButton::Guide, true); // no bit of its own in the XInput word
    pad->set_axis(PadAxis::LeftY, -32768);   // device up
    pad->set_axis(PadAxis::LeftX, 32767);
    pad->set_axis(PadAxis::RightY, 32767); // device down
    pad->set_axis(PadAxis::RightTrigger, 32767);
    PadState p = game::poll_gamepad(*source, 0.0f);
    ASSERT_EQ(p.connected, 1);
    EXPECT_EQ(p.buttons, game::PAD_A | game::PAD_UP | game::PAD_BACK | game::PAD_RB);
    // Full right and full up together have length 1.4142; scaling that to 1 leaves 0.7071 on each
    // axis.
    const float k = 1.0f / std::sqrt(2.0f); // both axes full: the length is limited to 1
    EXPECT_NEAR(p.lx, k, 1e-4);
    EXPECT_NEAR(p.ly, k, 1e-4) << "up is positive";
    EXPECT_NEAR(p.ry, -1.0f, 1e-4);
    EXPECT_EQ(p.rt, 1.0f);
    EXPECT_EQ(p.lt, 0.0f);

    pad->set_button(PadButton::A, false);
    pad->set_axis(PadAxis::LeftX, 0);
    pad->set_axis(PadAxis::LeftY, 0);
    // The trigger axis spans the whole signed range, so its rest position is the minimum and not 0
    // as for a stick.
    pad->set_axis(PadAxis::RightTrigger, INT16_MIN);
    p = game::poll_gamepad(*source, 0.18f);
    EXPECT_EQ(p.buttons, game::PAD_UP | game::PAD_BACK | game::PAD_RB);
    EXPECT_EQ(p.lx, 0.0f);
    EXPECT_EQ(p.rt, 0.0f);

    // Destroying the handle unplugs the controller while Up, Back and RB are still down; the next
    // poll has to drop them as well as the connected flag.
    pad.reset();
    p = game::poll_gamepad(*source, 0.18f);
    EXPECT_EQ(p.connected, 0);
    EXPECT_EQ(p.buttons, 0);
}

TEST(GamepadDevice, DeadZoneAndAxisScale)
{
    // Beyond the dead zone the remainder is stretched back to the full range: (0.59 - 0.18) / (1 -
    // 0.18) = 0.41 / 0.82 = 0.5. The raw 3277 is about 0.1, inside the zone, and gives 0.
    const struct {
        const char* name;
        int16_t raw;
        float deadzone, want;
    } cases[] = {
        {"inside the dead zone", 3277, 0.18f, 0.0f},
        {"full deflection", 32767, 0.18f, 1.0f},
        {"0.59 reads 0.5", int16_t(0.59 * 32767 + 0.5), 0.18f, 0.5f},
        {"most negative", -32768, 0.0f, -1.0f},
        {"most positive", 32767, 0.0f, 1.0f},
        {"negative half", -16384, 0.0f, -0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::RawPad raw;
        raw.lx = c.raw;
        // The two axes belong to different sticks, so neither lengthens the other's vector. The
        // sign is kept here, unlike the device road above, where device down reads as negative.
        raw.ry = c.raw;
        const PadState p = game::pad_from_raw(raw, c.deadzone);
        EXPECT_NEAR(p.lx, c.want, 1e-4);
        EXPECT_NEAR(p.ry, c.want, 1e-4);
        EXPECT_EQ(p.ly, 0.0f);
    }
    platform::RawPad t;
    t.lt = 255;
    // 51 / 255 = 0.2 exactly as read: the stick dead zone of 0.18 is passed in but leaves the
    // triggers alone.
    t.rt = 51;
    const PadState p = game::pad_from_raw(t, 0.18f);
    EXPECT_EQ(p.lt, 1.0f);
    EXPECT_NEAR(p.rt, 0.2f, 1e-6);
    EXPECT_EQ(p.connected, 1);
}

// The guest sees the union of the two layers: a code goes out when a key first goes down in
// either, and its release only when neither holds it. Indices below 128 are plain scan codes; 128
// and up are the extended ones, sent after an 0xE0 prefix. A release sets bit 7, so 0x48 becomes
// 0xC8.
TEST(KeyLayerSync, EachLayerSendsOnlyItsOwnDifferences)
{
    game::KeyLayers layers;
    game::ScanCodeQueue q;
    game::KeyLayer a{};
    a[0x1C] = 1;
    a[128 + 0x48] = 1;
    game::set_pad_layer(layers, q, a);
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0x1C, 0xE0, 0x48}));
    game::KeyLayer kb{};
    kb[0x1C] = 1; // already down through the pad
    kb[0x19] = 1;
    game::set_keyboard_layer(layers, q, kb);
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0x19}));
    // The pad lets go of both its keys, but 0x1C is still set in the keyboard layer, so only the
    // extended 0x48 is released.
    game::set_pad_layer(layers, q, game::KeyLayer{});
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0xE0, 0xC8})) << "Enter stays held by the keyboard";
    // Changes are sent in rising index order, so 0x19 is released before 0x1C whatever order they
    // were pressed in.
    game::set_keyboard_layer(layers, q, game::KeyLayer{});
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0x19 | 0x80, 0x1C | 0x80}));
    game::set_keyboard_layer(layers, q, game::KeyLayer{});
    EXPECT_TRUE(q.empty());
}

TEST(PadKeys, BindingsInPlayFixedKeysOutside)
{
    game::Vm vm;
    // A binding is two words in guest memory: the scan code, then a flag word, where 4 selects the
    // extended half of the layer. 0x38 with 4 therefore turns up at index 128 + 0x38.
    const auto bind = [&](uint32_t at, uint32_t key, uint32_t ext) {
        x86::write_u32(vm.cpu, at, key);
        x86::write_u32(vm.cpu, at + 4, ext);
    };
    bind(game::BIND_B, 0x1D, 0);
    bind(game::BIND_X, 0x38, 4);
    bind(game::BIND_RIGHT_TRIGGER, 0x80000039u, 0); // no key, however it reads signed
    bind(game::BIND_LEFT_TRIGGER, 0x2A, 0);
    bind(game::BIND_DPAD_UP, 0x48, 4);
    // The expected keys are in rising index order, because the loop below collects them that way.
    // The same button can differ by mode: B gives its bound 0x1D in play and Escape, 0x01,
    // outside.
    const struct {
        const char* name;
        bool game;
        uint16_t buttons;
        float lt, rt, ly;
        std::vector<uint32_t> keys;
    } cases[] = {
        {"B in play: its binding", true, game::PAD_B, 0, 0, 0, {0x1D}},
        {"B outside: Escape", false, game::PAD_B, 0, 0, 0, {0x01}},
        {"X extended binding", true, game::PAD_X, 0, 0, 0, {128 + 0x38}},
        {"right trigger without a key", true, 0, 0, 1, 0, {}},
        {"left trigger by value", true, 0, 0.5f, 0, 0, {0x2A}},
        {"left trigger by bit", true, game::PAD_LT, 0, 0, 0, {0x2A}},
        {"shoulders and Y in play", true, game::PAD_LB | game::PAD_RB | game::PAD_Y, 0, 0, 0,
         {0x3B, 0x3C, 0x3D}},
        {"D-pad up in play", true, game::PAD_UP, 0, 0, 0, {128 + 0x48}},
        {"stick up outside", false, 0, 0, 0, 0.6f, {128 + 0x48}},
        {"stick up in play presses nothing", true, 0, 0, 0, 0.6f, {}},
        {"menu A X RB LB", false, game::PAD_A | game::PAD_X | game::PAD_RB | game::PAD_LB, 0, 0,
         0, {0x0E, 0x15, 0x1C, 0x31}},
        {"Start in play", true, game::PAD_START, 0, 0, 0, {0x01}},
        {"A and stick click in play", true, game::PAD_A | game::PAD_LEFT_STICK, 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PadState p;
        p.buttons = c.buttons;
        p.lt = c.lt;
        p.rt = c.rt;
        p.ly = c.ly;
        const game::KeyLayer layer = game::pad_key_states(p, vm.cpu.mem, c.game);
        std::vector<uint32_t> got;
        for (uint32_t k = 0; k < 256; ++k)
            if (layer[k])
                got.push_back(k);
        EXPECT_EQ(got, c.keys);
    }
}

// A button keeps the role of the mode in which it went down until it is let go. The return value
// holds the buttons latched for play, so a B pressed in a menu yields 0 even after play has begun.
TEST(PadKeys, AButtonKeepsTheRoleItWasPressedIn)
{
    game::Vm vm;
    x86::write_u32(vm.cpu, game::BIND_B, 0x1D);
    game::KeyLayers layers;
    game::ScanCodeQueue q;
    PadState b;
    b.buttons = game::PAD_B;
    EXPECT_EQ(game::update_pad_keys(layers, q, b, vm.cpu.mem, false), 0);
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0x01}));
    // The menu opened the game: B still held acts as Escape, not as the bound key.
    EXPECT_EQ(game::update_pad_keys(layers, q, b, vm.cpu.mem, true), 0);
    EXPECT_TRUE(q.empty());
    // The release goes to Escape (0x81), the key that was pressed; releasing the bound 0x1D would
    // leave Escape stuck in the guest.
    game::update_pad_keys(layers, q, PadState{}, vm.cpu.mem, true);
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0x81}));
    EXPECT_EQ(game::update_pad_keys(layers, q, b, vm.cpu.mem, true), game::PAD_B);
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0x1D}));

    // Held through a reset: nothing until released.
    game::reset_input(vm, layers, b);
    EXPECT_EQ(game::update_pad_keys(layers, q, b, vm.cpu.mem, true), 0);
    EXPECT_TRUE(q.empty());
    game::update_pad_keys(layers, q, PadState{}, vm.cpu.mem, true);
    EXPECT_EQ(game::update_pad_keys(layers, q, b, vm.cpu.mem, true), game::PAD_B);

    // The triggers latch as buttons 0x0400 and 0x0800, and drive the virtual pointer's buttons
    // when latched outside play.
    game::KeyLayers menu;
    PadState rt;
    rt.rt = 0.9f;
    game::update_pad_keys(menu, q, rt, vm.cpu.mem, false);
    EXPECT_EQ(menu.menu_buttons, game::PAD_RT);
    // Bit 0 is the left pointer button, so the right trigger clicks in menus.
    EXPECT_EQ(game::menu_pointer_buttons(menu), 1);
}

TEST(StickAngle, AnglesAndMagnitudes)
{
    // A full turn is 65536 units with up at 0 and left positive. A full stick gives 640, or 768
    // when running. Fractions go to a whole number: 0.001 x 640 = 0.64 is expected as 1, so the
    // lightest push here still moves.
    const struct {
        const char* name;
        float x, y;
        bool run;
        int32_t angle, magnitude;
    } cases[] = {
        {"up", 0, 1, false, 0, 640},
        {"left is a quarter turn", -1, 0, false, 16384, 640},
        {"right", 1, 0, true, -16384, 768},
        {"half way up-left", -0.5f, 0.5f, false, 8192, 453}, // 640 x 0.7071 = 452.5
        {"down", 0, -1, false, -32768, 640},
        {"tiny", 0, 0.001f, false, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const game::StickAngle a = game::stick_to_angle(c.x, c.y, c.run);
        EXPECT_NEAR(a.angle, c.angle, 1);
        EXPECT_EQ(a.magnitude, c.magnitude);
    }
}

// The expected values place the pointer at (320, 480) at the start and move it 480 units a second,
// so 0.05 s at full stick is 24. The guest's mouse y is half the pointer's: 456 / 2 = 228.
TEST(VirtualPointer, MovesClampsAndCountsButtonEdges)
{
    game::Machine m;
    PadState p;
    p.connected = 1;
    p.rx = 1.0f;
    p.ry = 1.0f; // up
    // Motion left over from before must be cleared once the pointer sets the position.
    m.mouse.motion_x = 5;
    game::update_virtual_cursor(m, p, false, 1, 0.05f);
    EXPECT_EQ(m.pointer_x, 320 + 24);
    EXPECT_EQ(m.pointer_y, 480 - 24);
    EXPECT_EQ(m.mouse.x, 344);
    EXPECT_EQ(m.mouse.y, 228);
    EXPECT_EQ(m.mouse.motion_x, 0);
    EXPECT_EQ(m.mouse.presses[0], 1);
    EXPECT_EQ(m.mouse.buttons, 1);
    // The cap turns 5 s into 0.1 s, a step of 48 instead of 2400. Button 0 is still held, so its
    // press count stays at 1.
    game::update_virtual_cursor(m, p, false, 1, 5.0f); // the step is at most 0.1 s
    EXPECT_EQ(m.pointer_x, 344 + 48);
    EXPECT_EQ(m.mouse.presses[0], 1);
    // Far beyond a real stick's range, to drive the pointer past the left edge: 392 - 2400 is held
    // at 0.
    p.rx = -50.0f;
    game::update_virtual_cursor(m, p, false, 2, 0.1f);
    EXPECT_EQ(m.pointer_x, 0);
    EXPECT_EQ(m.mouse.releases[0], 1);
    EXPECT_EQ(m.mouse.presses[1], 1);
    // A third button goes down outside the pad's own mask. Freezing releases it along with button
    // 1, although the call still passes 2.
    m.mouse.buttons |= 4;
    game::update_virtual_cursor(m, p, true, 2, 0.1f);
    EXPECT_EQ(m.pointer_x, 0) << "frozen";
    EXPECT_EQ(m.mouse.releases[1], 1);
    EXPECT_EQ(m.mouse.releases[2], 1);
    EXPECT_EQ(m.mouse.buttons, 0);
}

// Only one action key is held at a time. Its release is due 200 ms after the press, but a later
// action sends that release first, so the guest never sees the two overlap.
TEST(Actions, KeysHeldTwoHundredMillisecondsAndReleasedBeforeTheNext)
{
    using Clock = std::chrono::steady_clock;
    game::Vm vm;
    x86::write_u32(vm.cpu, 0x5E3C78, 0x32); // automap binding
    x86::write_u32(vm.cpu, 0x5E3C7C, 4);
    // A binding above the 7-bit scan code range counts as no key.
    x86::write_u32(vm.cpu, 0x5E3C80, 200); // no key bound
    game::ActionState st;
    st.actions_open = true;
    game::ScanCodeQueue q;
    // A fixed time passed in by hand, so the release time can be compared exactly.
    const Clock::time_point t0{};
    game::perform_action(st, game::ActionKey{0, 0x19}, q, vm.cpu.mem, t0);
    EXPECT_FALSE(st.actions_open);
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0x19}));
    ASSERT_TRUE(st.pending);
    EXPECT_EQ(st.pending->release, t0 + std::chrono::milliseconds(200));
    // Kind 1 looks its key up in a binding, given as an offset from 0x400000: 0x1E3C78 leads to
    // 0x5E3C78. Kind 0, used above, carries the scan code itself. The time has not moved, yet 0x19
    // is released before the new key goes down.
    game::perform_action(st, game::ActionKey{1, 0x1E3C78}, q, vm.cpu.mem, t0);
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0x99, 0xE0, 0x32}));
    ASSERT_TRUE(st.pending);
    EXPECT_TRUE(st.pending->extended);
    game::perform_action(st, game::ActionKey{1, 0x1E3C80}, q, vm.cpu.mem, t0);
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0xE0, 0xB2})) << "only the held key goes up";
    EXPECT_FALSE(st.pending);
    game::perform_action(st, 19, q, vm.cpu.mem); // the last ACTIONS row: Escape
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0x01}));
    // This row has no key to send, yet the Escape held by the previous action must still come up.
    game::perform_action(st, 1, q, vm.cpu.mem); // ENHANCEMENTS: the host's own page
    EXPECT_EQ(drain(q), (std::vector<uint8_t>{0x81}));
}

} // namespace
