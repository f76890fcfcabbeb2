// Gamepad translation: the polled controller with its dead zone, the button roles latched at
// press time, the pad and keyboard layers with the scan codes of their differences, the virtual
// pointer and the ACTIONS keys.
#include "frontend/gamepad.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "frontend/guest_numbers.h"
#include "frontend/host_actions.h"

namespace game {

namespace {

// Turns controller state into guest scan codes and pointer movement. update_pad_keys latches each
// fresh press to a game or menu role, builds a 256-entry key layer from the latches and sticks,
// and passes it to set_pad_layer, which queues the changes. The keyboard has its own layer, and a
// key held in both is released once neither holds it. menu_pointer_buttons reads the menu latches,
// so it needs update_pad_keys to have run first. Action keys bypass the layers: perform_action
// queues a make and records a pending key, and release_action_key sends its break.
constexpr uint32_t KEY_ESCAPE = 0x01, KEY_BACKSPACE = 0x0E, KEY_Y = 0x15, KEY_ENTER = 0x1C,
                   KEY_N = 0x31, KEY_F1 = 0x3B, KEY_F2 = 0x3C, KEY_F3 = 0x3D;
// Layer indexes from 128 up are extended keys: EXT_UP is 200 and goes out as E0 48.
constexpr uint32_t EXT_UP = 128 + 0x48, EXT_LEFT = 128 + 0x4B, EXT_RIGHT = 128 + 0x4D,
                   EXT_DOWN = 128 + 0x50;

void push_make(ScanCodeQueue& q, uint32_t k)
{
    if (k >= 128)
        q.push_back(0xE0);
    q.push_back(static_cast<uint8_t>(k & 0x7F));
}

// The two divisors make both ends exact: -32768 gives -1 and 32767 gives 1.
float axis(int16_t v) { return v < 0 ? float(v) / 32768.0f : float(v) / 32767.0f; }

void dead_zone(float& x, float& y, float d)
{
    const float m = std::hypot(x, y);
    if (!(m > d)) {
        x = y = 0.0f;
        return;
    }
    // Rescales so output grows from 0 at the zone's edge, keeping the direction. With d 0.25 and
    // length 0.625, k is 0.8 and the new length 0.5. Lengths above 1, as in the corners, come out
    // as 1.
    const float k = (std::min(m, 1.0f) - d) / (1.0f - d) / m;
    x *= k;
    y *= k;
}

// The key of a binding dword (256-entry numbering), or none above 127. The full dword is
// compared: a large value must not pass as a small signed one.
void press_binding(KeyLayer& layer, const x86::GuestMemory& memory, uint32_t binding)
{
    const uint32_t key = guest_u32(memory, binding);
    if (key > 127)
        return;
    layer[guest_u32(memory, binding + 4) == 4 ? key + 128 : key] = 1;
}

// The menu keys of latched menu buttons.
void menu_button_keys(KeyLayer& layer, uint16_t b)
{
    // The triggers make no key here; menu_pointer_buttons turns them into mouse buttons.
    if (b & (PAD_START | PAD_B))
        layer[KEY_ESCAPE] = 1;
    if (b & PAD_X)
        layer[KEY_BACKSPACE] = 1;
    if (b & PAD_RB)
        layer[KEY_Y] = 1;
    if (b & PAD_A)
        layer[KEY_ENTER] = 1;
    if (b & PAD_LB)
        layer[KEY_N] = 1;
    if (b & PAD_UP)
        layer[EXT_UP] = 1;
    if (b & PAD_LEFT)
        layer[EXT_LEFT] = 1;
    if (b & PAD_RIGHT)
        layer[EXT_RIGHT] = 1;
    if (b & PAD_DOWN)
        layer[EXT_DOWN] = 1;
}

void mouse_edges(Mouse& mouse, uint8_t buttons)
{
    // Counts changes, not held state, so a button kept down adds nothing on later frames.
    for (int i = 0; i < 2; ++i) {
        const bool was = (mouse.buttons >> i) & 1, now = (buttons >> i) & 1;
        if (now && !was)
            ++mouse.presses[i];
        if (was && !now)
            ++mouse.releases[i];
    }
    // The pad has no middle button, so one held from elsewhere is released once and then masked
    // off.
    if (mouse.buttons & 4)
        ++mouse.releases[2];
    mouse.buttons = buttons & 3;
}

} // namespace

void push_break(ScanCodeQueue& q, uint32_t k)
{
    if (k >= 128)
        q.push_back(0xE0);
    // Key 200 goes out as E0 C8, key 0x1C as 9C.
    q.push_back(static_cast<uint8_t>((k & 0x7F) | 0x80));
}

void release_action_key(ActionState& state, ScanCodeQueue& queue)
{
    if (!state.pending)
        return;
    push_break(queue, state.pending->extended ? 128u + state.pending->code : state.pending->code);
    // Cleared so that a second call sends no second break.
    state.pending.reset();
}

PadState pad_from_raw(const platform::RawPad& raw, float stick_deadzone)
{
    PadState p;
    p.lx = axis(raw.lx);
    p.ly = axis(raw.ly);
    p.rx = axis(raw.rx);
    p.ry = axis(raw.ry);
    dead_zone(p.lx, p.ly, stick_deadzone);
    dead_zone(p.rx, p.ry, stick_deadzone);
    // Triggers run from 0 to 1 and get no dead zone.
    p.lt = float(raw.lt) / 255.0f;
    p.rt = float(raw.rt) / 255.0f;
    p.buttons = raw.buttons;
    p.connected = 1;
    return p;
}

PadState poll_gamepad(platform::GamepadSource& source, float stick_deadzone)
{
    const auto raw = source.poll();
    return raw ? pad_from_raw(*raw, stick_deadzone) : PadState{};
}

PadState poll_gamepad(float stick_deadzone)
{
    // SDL's controller list is process-wide; one source serves every caller.
    static const std::unique_ptr<platform::GamepadSource> source = platform::create_gamepad_source();
    return poll_gamepad(*source, stick_deadzone);
}

void set_pad_layer(KeyLayers& layers, ScanCodeQueue& queue, const KeyLayer& layer)
{
    for (uint32_t k = 0; k < 256; ++k) {
        // The keyboard layer already holds this key down for the guest, so a pad change must not
        // send a code.
        if (layers.keyboard[k])
            continue;
        if (layers.pad[k] && !layer[k])
            push_break(queue, k);
        else if (!layers.pad[k] && layer[k])
            push_make(queue, k);
    }
    // Stored after the loop, which compares against the old layer; this includes keys skipped
    // above.
    layers.pad = layer;
}

void set_keyboard_layer(KeyLayers& layers, ScanCodeQueue& queue, const KeyLayer& layer)
{
    for (uint32_t k = 0; k < 256; ++k) {
        if (layers.pad[k] || bool(layers.keyboard[k]) == bool(layer[k]))
            continue;
        if (layer[k])
            push_make(queue, k);
        else
            push_break(queue, k);
    }
    layers.keyboard = layer;
}

KeyLayer pad_key_states(const PadState& pad, const x86::GuestMemory& memory, bool game_layout)
{
    KeyLayer layer{};
    const uint16_t b = pad.buttons;
    // Bindings are read from guest memory on each call, so a rebound key takes effect at once.
    if (game_layout) {
        const struct {
            bool on;
            uint32_t binding;
        } bound[] = {
            {pad.rt > TRIGGER_THRESHOLD || (b & PAD_RT), BIND_RIGHT_TRIGGER},
            {pad.lt > TRIGGER_THRESHOLD || (b & PAD_LT), BIND_LEFT_TRIGGER},
            {(b & PAD_X) != 0, BIND_X},
            {(b & PAD_B) != 0, BIND_B},
            {(b & PAD_RIGHT_STICK) != 0, BIND_RIGHT_STICK},
            {(b & PAD_UP) != 0, BIND_DPAD_UP},
            {(b & PAD_DOWN) != 0, BIND_DPAD_DOWN},
            {(b & PAD_LEFT) != 0, BIND_DPAD_LEFT},
            {(b & PAD_RIGHT) != 0, BIND_DPAD_RIGHT},
        };
        for (const auto& e : bound)
            if (e.on)
                press_binding(layer, memory, e.binding);
        if (b & PAD_LB)
            layer[KEY_F1] = 1;
        if (b & PAD_RB)
            layer[KEY_F2] = 1;
        if (b & PAD_Y)
            layer[KEY_F3] = 1;
    } else {
        // Up is positive on the stick, and past half travel it acts like the d-pad.
        if ((b & PAD_UP) || pad.ly > 0.5f)
            layer[EXT_UP] = 1;
        if ((b & PAD_DOWN) || pad.ly < -0.5f)
            layer[EXT_DOWN] = 1;
        if ((b & PAD_LEFT) || pad.lx < -0.5f)
            layer[EXT_LEFT] = 1;
        if ((b & PAD_RIGHT) || pad.lx > 0.5f)
            layer[EXT_RIGHT] = 1;
        if (b & PAD_A)
            layer[KEY_ENTER] = 1;
        if (b & PAD_X)
            layer[KEY_BACKSPACE] = 1;
        if (b & PAD_B)
            layer[KEY_ESCAPE] = 1;
        if (b & PAD_RB)
            layer[KEY_Y] = 1;
        if (b & PAD_LB)
            layer[KEY_N] = 1;
    }
    if (b & PAD_START)
        layer[KEY_ESCAPE] = 1;
    return layer;
}

uint16_t update_pad_keys(KeyLayers& layers, ScanCodeQueue& queue, const PadState& pad,
                         const x86::GuestMemory& memory, bool in_gameplay)
{
    const uint16_t b = pad_button_word(pad);
    // A suppressed button stays ignored until it is let go, then works again.
    layers.suppressed_buttons &= b;
    const uint16_t e = b & ~layers.suppressed_buttons;
    const uint16_t fresh = e & ~(layers.game_buttons | layers.menu_buttons);
    if (in_gameplay) {
        // A press keeps the role it began with until release: A held from a menu into gameplay
        // stays in menu_buttons and does not reach the game.
        layers.game_buttons = (layers.game_buttons | fresh) & e;
        layers.menu_buttons &= e;
    } else {
        layers.game_buttons &= e;
        layers.menu_buttons = (layers.menu_buttons | fresh) & e;
    }

    // Sticks are not latched. This copy has no buttons or triggers, so it adds just the menu
    // arrows.
    PadState sticks;
    sticks.lx = pad.lx;
    sticks.ly = pad.ly;
    sticks.rx = pad.rx;
    sticks.ry = pad.ry;
    KeyLayer layer = pad_key_states(sticks, memory, in_gameplay);
    PadState game;
    game.buttons = layers.game_buttons;
    // Uses the game layout even in a menu, so a button still held from gameplay keeps its key down
    // until released.
    const KeyLayer bound = pad_key_states(game, memory, true);
    for (size_t k = 0; k < layer.size(); ++k)
        layer[k] |= bound[k];
    menu_button_keys(layer, layers.menu_buttons);
    // Sent as one merged layer; separate calls would release each other's keys.
    set_pad_layer(layers, queue, layer);
    return layers.game_buttons;
}

StickAngle stick_to_angle(float x, float y, bool run)
{
    StickAngle s;
    // A full turn is 65536, counted from straight up and positive to the left: x -1, y 0 gives
    // 16384.
    s.angle = truncate_i32(double(std::atan2(-x, y)) * 65536.0 / double(6.2831855f));
    // Half travel gives 384 when running and 320 otherwise.
    s.magnitude = nearest_i32(double(std::min(std::hypot(x, y), 1.0f)) * (run ? 768.0 : 640.0));
    return s;
}

void take_pad(PadState& machine_pad, const PadState& merged)
{
    machine_pad.lx = merged.lx;
    machine_pad.ly = merged.ly;
    machine_pad.rx = merged.rx;
    machine_pad.ry = merged.ry;
    machine_pad.lt = merged.lt;
    machine_pad.rt = merged.rt;
    machine_pad.buttons = merged.buttons;
    // Not taken from merged, so a value wanted here must be written after this call.
    machine_pad.game_buttons = 0;
    machine_pad.connected = merged.connected;
    // jump_latch is otherwise left alone, so it survives while A stays held.
    if (!(merged.buttons & PAD_A))
        machine_pad.jump_latch = 0;
}

uint8_t menu_pointer_buttons(const KeyLayers& layers)
{
    return static_cast<uint8_t>(((layers.menu_buttons & PAD_RT) ? 1 : 0) |
                                ((layers.menu_buttons & PAD_LT) ? 2 : 0));
}

void update_virtual_cursor(Machine& m, const PadState& pad, bool frozen, uint8_t buttons,
                           float dt)
{
    Mouse& mouse = m.mouse;
    mouse.motion_x = mouse.motion_y = 0;
    if (frozen || !pad.connected) {
        // Counts a release for each held button, so the guest is not left with one stuck down.
        for (int i = 0; i < 3; ++i)
            if ((mouse.buttons >> i) & 1)
                ++mouse.releases[i];
        mouse.buttons = 0;
        return;
    }
    // The cap on dt keeps a long stall from throwing the pointer across the screen.
    const double d = std::min(std::max(double(dt), 0.0), 0.1) * VIRTUAL_POINTER_SPEED;
    const int64_t x =
        std::clamp<int64_t>(int64_t{mouse.x} + nearest_i32(double(pad.rx) * d), 0, 639);
    const int64_t y =
        std::clamp<int64_t>(2 * int64_t{mouse.y} - nearest_i32(double(pad.ry) * d), 0, 479);
    m.pointer_x = static_cast<int32_t>(x);
    m.pointer_y = static_cast<int32_t>(y);
    mouse.x = static_cast<int32_t>(x);
    mouse.y = static_cast<int32_t>(y / 2);
    mouse_edges(mouse, buttons);
}

void perform_action(ActionState& state, const ActionKey& entry, ScanCodeQueue& queue,
                    const x86::GuestMemory& memory, std::chrono::steady_clock::time_point now)
{
    state.actions_open = false;
    uint32_t code = 0;
    bool extended = false;
    if (entry.kind == 0) {
        // Kind 0 carries the scan code itself; kind 1 points to a binding pair of key and extended
        // mark.
        code = entry.value & 0x7F;
    } else if (entry.kind == 1 && guest_u32(memory, entry.value + 0x400000) <= 127) {
        code = guest_u32(memory, entry.value + 0x400000);
        extended = guest_u32(memory, entry.value + 0x400004) == 4;
    } else {
        // With no key to press, an earlier pending key is still released.
        release_action_key(state, queue);
        return;
    }
    // The old break goes out before the new make, so choosing the same key twice reads as two
    // presses.
    release_action_key(state, queue);
    push_make(queue, extended ? 128 + code : code);
    state.pending = PendingActionKey{static_cast<uint8_t>(code), extended, now + ACTION_HOLD_NS};
}

void perform_action(ActionState& state, uint64_t row, ScanCodeQueue& queue,
                    x86::GuestMemory& memory)
{
    // Rows past the table act like the host's own pages: no key.
    ActionKey key{static_cast<uint8_t>(ActionKind::Enhancements), 0};
    if (row < ACTION_TABLE.size())
        key = {static_cast<uint8_t>(ACTION_TABLE[row].kind), ACTION_TABLE[row].code};
    // The hold is timed on the steady clock, which wall-clock changes do not affect.
    perform_action(state, key, queue, memory, std::chrono::steady_clock::now());
}

} // namespace game
