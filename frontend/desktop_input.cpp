// Keyboard and mouse translation: the window read into the frame's DesktopInput, the menu and game
// layouts onto the virtual pad and the guest keyboard layer, navigation auto-repeat, the pointer
// and the input reset.
#include "frontend/desktop_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frontend/guest_numbers.h"

namespace game {

namespace {

bool holds(const std::vector<uint8_t>& keys, uint8_t k)
{
    return std::find(keys.begin(), keys.end(), k) != keys.end();
}

// Calls the window only when the wanted state differs from the recorded one, so it can run every
// frame. cursor_hidden must therefore always tell what the window was last told.
void show_cursor_when(DesktopState& state, platform::HostWindow& window, bool hidden)
{
    if (state.cursor_hidden == hidden)
        return;
    window.show_cursor(!hidden);
    state.cursor_hidden = hidden;
}

// clip_active also tells captured_motion that the cursor was centred by an earlier frame, so
// clearing it makes the next capture start afresh.
void unclip(DesktopState& state, platform::HostWindow& window)
{
    if (!state.clip_active)
        return;
    window.clip_cursor(false);
    state.clip_active = false;
}

// Captured mode: the cursor sits at the client centre; its distance from there is this frame's
// motion. The first captured frame only centres it.
void captured_motion(DesktopState& state, platform::HostWindow& window, DesktopInput& in)
{
    show_cursor_when(state, window, true);
    const auto origin = window.client_origin();
    const auto cursor = window.cursor_on_screen();
    const platform::ClientSize size = window.client_size();
    // Without a position or a client area there is no centre to measure from; the motion stays at
    // its default and the clip state does not change.
    if (!origin || !cursor || size.width == 0 || size.height == 0)
        return;
    const platform::WindowPoint centre{
        static_cast<int32_t>(int64_t{origin->x} + int64_t(size.width / 2)),
        static_cast<int32_t>(int64_t{origin->y} + int64_t(size.height / 2))};
    // Before the first centring the distance would only show where the cursor happened to be, and
    // the view would jump. Later, a cursor at (965, 538) with its centre at (960, 540) gives dx =
    // 5 and dy = -2.
    if (state.clip_active) {
        in.dx = float(int64_t{cursor->x} - centre.x);
        in.dy = float(int64_t{cursor->y} - centre.y);
    }
    window.clip_cursor(true);
    // Must come after the reading. Without the return to the centre, the next frame would count
    // this motion again.
    window.move_cursor(centre);
    state.clip_active = true;
}

// Pointer mode: client pixels to the output picture (as the presenter letterboxes it), then to
// the 640x480 game picture inside the output.
void pointer_position(platform::HostWindow& window, uint64_t out_w, uint64_t out_h,
                      DesktopInput& in)
{
    const platform::ClientSize client = window.client_size();
    // Any zero size would lead to a division by zero below, so the position keeps its defaults.
    if (client.width == 0 || client.height == 0 || out_w == 0 || out_h == 0)
        return;
    const platform::WindowPoint at = window.mouse_position();
    const double cw = double(client.width), ch = double(client.height);
    const double w = double(out_w), h = double(out_h);
    // s1 fits the output into the client area and s2 fits 640x480 into the output, each with equal
    // bars on both sides. Client 1920x1200 and output 1280x720: s1 = 1.5 with bars of 60 above and
    // below, so the mouse at (960, 600) is output (640, 360); s2 = 1.5 then gives game (320, 240).
    const double s1 = std::min(cw / w, ch / h);
    const double px = (double(at.x) - (cw - s1 * w) / 2.0) / s1;
    const double py = (double(at.y) - (ch - s1 * h) / 2.0) / s1;
    const double s2 = std::min(w / 640.0, h / 480.0);
    const double x = (px - (w - s2 * 640.0) / 2.0) / s2;
    const double y = (py - (h - s2 * 480.0) / 2.0) / s2;
    in.x = float(x);
    in.y = float(y);
    // The position is stored even when it lies in the bars, so readers have to check inside before
    // they use it.
    in.inside = x >= 0.0 && x < 640.0 && y >= 0.0 && y < 480.0;
}

// A stick vector of the keyboard, scaled to length 1.
void key_stick(float x, float y, float& out_x, float& out_y)
{
    // With no direction held the outputs are left alone, so the values of a real stick survive.
    if (x == 0.0f && y == 0.0f)
        return;
    // W and D together give (1, 1), which becomes about (0.71, 0.71), so a diagonal is no faster
    // than a straight move.
    const float len = std::hypot(x, y);
    out_x = x / len;
    out_y = y / len;
}

// One key and the pad bit it sets. Several keys may share a bit, since map_desktop_input joins
// them with OR.
struct KeyBit {
    uint8_t key;
    uint16_t bit;
};

constexpr KeyBit MENU_KEYS[] = {
    {host_key::UP,           PAD_UP   },
    {host_key::letter('W'),  PAD_UP   },
    {host_key::DOWN,         PAD_DOWN },
    {host_key::letter('S'),  PAD_DOWN },
    {host_key::LEFT,         PAD_LEFT },
    {host_key::letter('A'),  PAD_LEFT },
    {host_key::RIGHT,        PAD_RIGHT},
    {host_key::letter('D'),  PAD_RIGHT},
    {host_key::ENTER,        PAD_A    },
    {host_key::KEYPAD_ENTER, PAD_A    },
    {host_key::SPACE,        PAD_A    },
    {host_key::BACKSPACE,    PAD_X    },
    {host_key::letter('Y'),  PAD_RB   },
    {host_key::letter('N'),  PAD_LB   },
};

// W, A, S and D are not listed because in this layout they drive the left stick.
constexpr KeyBit GAME_KEYS[] = {
    {host_key::SPACE,       PAD_A         },
    {host_key::LEFT_CTRL,   PAD_B         },
    {host_key::RIGHT_CTRL,  PAD_B         },
    {host_key::LEFT_SHIFT,  PAD_LEFT_STICK},
    {host_key::RIGHT_SHIFT, PAD_LEFT_STICK},
    {host_key::letter('E'), PAD_X         },
    {host_key::digit('1'),  PAD_LB        },
    {host_key::digit('2'),  PAD_RB        },
    {host_key::digit('3'),  PAD_Y         },
    {host_key::letter('I'), PAD_Y         },
    {host_key::letter('R'), PAD_RIGHT_STICK},
    {host_key::PAGE_UP,     PAD_UP        },
    {host_key::PAGE_DOWN,   PAD_DOWN      },
    {host_key::letter('Q'), PAD_LEFT      },
    {host_key::letter('F'), PAD_RIGHT     },
};

// Keys the game layout sends as scan codes of their own.
constexpr std::pair<uint8_t, uint8_t> GAME_SCAN_KEYS[] = {
    {host_key::letter('P'),     0x19},
    {host_key::BACKSLASH,       0x2B},
    {host_key::LEFT_BRACKET,    0x1A},
    {host_key::RIGHT_BRACKET,   0x1B},
    {host_key::EQUALS,          0x0D},
    {host_key::MINUS,           0x0C},
    {host_key::COMMA,           0x33},
    {host_key::PERIOD,          0x34},
    {host_key::letter('Z'),     0x1E},
    {host_key::letter('C'),     0x20},
    {host_key::letter('V'),     0x1F},
};

} // namespace

DesktopInput read_desktop_input(platform::HostWindow& window)
{
    // The state lives for this call only, so nothing is remembered between reads. With an output
    // of 640x480 the second scaling step in pointer_position changes nothing.
    DesktopState pointer_only;
    return read_desktop_input(window, pointer_only, window.is_active(), false, 640, 480);
}

DesktopInput read_desktop_input(platform::HostWindow& window, DesktopState& state, bool active,
                                bool capture, uint64_t output_width, uint64_t output_height)
{
    DesktopInput in;
    // Taken before the activity test, so wheel motion read while the window is inactive is
    // dropped.
    const float wheel = window.take_wheel();
    if (!active) {
        unclip(state, window);
        show_cursor_when(state, window, false);
        // The next active read then counts as a first one and takes a new baseline.
        state.primed = false;
        return in;
    }
    for (uint32_t k = 0; k < platform::HOST_KEY_COUNT; ++k)
        if (window.key_down(k))
            in.keys.push_back(static_cast<uint8_t>(k));
    in.buttons = static_cast<uint8_t>(window.mouse_buttons() & 3);
    in.wheel = std::isfinite(wheel) ? wheel : 0.0f;
    if (capture) {
        captured_motion(state, window, in);
    } else {
        pointer_position(window, output_width, output_height, in);
        // pointer_mode is set while the pad is in use, so the cursor is hidden then and comes back
        // with keyboard or mouse activity.
        show_cursor_when(state, window, state.pointer_mode);
        unclip(state, window);
    }
    // On the first active read, whatever is already held is recorded as old and suppressed until
    // it is released, so the key or click that brought the window to the front does nothing in the
    // game.
    if (!state.primed) {
        state.last = in;
        state.suppressed_keys = in.keys;
        state.suppressed_buttons = in.buttons;
        state.look_dx = state.look_dy = state.look_pitch_carry = 0.0f;
        state.primed = true;
    }
    return in;
}

// A press is a key held now that was not held in the last frame and is not suppressed. Call it
// before map_desktop_input, which stores the current keys as the last ones and would leave nothing
// new to find.
std::vector<uint8_t> new_key_presses(const DesktopState& state, const std::vector<uint8_t>& held)
{
    std::vector<uint8_t> out;
    for (uint8_t k : held)
        if (!holds(state.last.keys, k) && !holds(state.suppressed_keys, k))
            out.push_back(k);
    return out;
}

MappedInput map_desktop_input(DesktopState& state, const DesktopInput& input,
                              const PadState& polled, bool game_layout,
                              const x86::GuestMemory& memory)
{
    // When the layout changes, keys held in the last frame are silenced until released; otherwise
    // the SPACE that confirmed a menu entry would go on as the game's action. Look motion gathered
    // under the old layout is dropped as well.
    if (game_layout != state.layout_game) {
        state.suppressed_keys = state.last.keys;
        state.look_dx = state.look_dy = 0.0f;
    }
    state.layout_game = game_layout;
    // Suppression ends as soon as the key is up, so its next press counts. The mouse buttons
    // follow the same rule through the AND below.
    std::erase_if(state.suppressed_keys, [&](uint8_t k) { return !holds(input.keys, k); });
    state.suppressed_buttons &= input.buttons;

    std::vector<uint8_t> active;
    for (uint8_t k : input.keys)
        if (!holds(state.suppressed_keys, k))
            active.push_back(k);
    const auto on = [&](uint8_t k) { return holds(active, k); };

    const DesktopInput& last = state.last;
    // Movement counts only if the pointer was inside the picture in both frames, but a change of
    // buttons counts anywhere.
    state.pointer_moved = (input.inside && last.inside && (input.x != last.x || input.y != last.y)) ||
                          input.buttons != last.buttons;
    const bool desktop_activity = input.keys != last.keys || state.pointer_moved ||
                                  input.dx != 0.0f || input.dy != 0.0f || input.wheel != 0.0f;
    const bool pad_activity = polled.lx != 0.0f || polled.ly != 0.0f || polled.rx != 0.0f ||
                              polled.ry != 0.0f || polled.lt > TRIGGER_THRESHOLD ||
                              polled.rt > TRIGGER_THRESHOLD || polled.buttons != 0;
    // The order decides ties: if pad and desktop are both active in one frame, the desktop wins.
    // With neither active the mode stays as it was.
    if (pad_activity)
        state.pointer_mode = true;
    if (desktop_activity)
        state.pointer_mode = false;
    const uint8_t mouse = static_cast<uint8_t>(input.buttons & ~state.suppressed_buttons);

    // Starts from the polled pad, so keyboard and mouse add to a real pad instead of replacing it.
    MappedInput out{polled, {}};
    PadState& pad = out.pad;
    uint16_t bits = 0;
    if (!game_layout) {
        for (const KeyBit& kb : MENU_KEYS)
            if (on(kb.key))
                bits |= kb.bit;
    } else {
        for (const KeyBit& kb : GAME_KEYS)
            if (on(kb.key))
                bits |= kb.bit;
        // Opposite keys cancel out: A and D together give 0.
        const float x = float(on(host_key::letter('D'))) - float(on(host_key::letter('A')));
        const float y = float(on(host_key::letter('W'))) - float(on(host_key::letter('S')));
        key_stick(x, y, pad.lx, pad.ly);
        if (on(host_key::letter('M')) || on(host_key::TAB)) {
            // The binding is read from guest memory on each use, so a changed key takes effect at
            // once. If the second dword is 4, the key goes to the upper half of the layer, so 20
            // becomes 148; the limit of 127 keeps the index at 255 or less.
            const uint32_t key = guest_u32(memory, AUTOMAP_BINDING);
            if (key <= 127)
                out.keyboard[guest_u32(memory, AUTOMAP_BINDING + 4) == 4 ? key + 128 : key] = 1;
        }
        for (const auto& [key, code] : GAME_SCAN_KEYS)
            if (on(key))
                out.keyboard[code] = 1;
    }
    if (mouse & 1)
        pad.rt = 1.0f;
    if (mouse & 2)
        pad.lt = 1.0f;
    if (on(host_key::ESCAPE))
        bits |= PAD_START;
    if (on(host_key::function(4)))
        bits |= PAD_BACK;
    pad.buttons = static_cast<uint16_t>(pad.buttons | bits);
    // Set even when no pad was polled, so the keyboard and mouse reach the game as a connected
    // pad.
    pad.connected = 1;

    // Motion adds up over frames and is not cleared here, except on a layout change above.
    state.look_dx += input.dx;
    state.look_dy += input.dy;
    // Stored last, because the comparisons above need the previous frame.
    state.last = input;
    return out;
}

// A press followed at once by its release, each with the E0 prefix: code 0x48 queues E0 48 E0 C8.
void push_extended_tap(ScanCodeQueue& queue, uint8_t code)
{
    queue.push_back(0xE0);
    queue.push_back(code);
    queue.push_back(0xE0);
    queue.push_back(static_cast<uint8_t>(code | 0x80));
}

// In the result down is positive, while the stick's ly is positive upwards, hence the crossed
// signs. Right wins over left and down over up when both are held, and a turned wheel overrides
// the vertical direction.
Navigation navigation_step(const PadState& pad, float wheel)
{
    Navigation n;
    if (pad.lx > 0.5f || (pad.buttons & PAD_RIGHT))
        n.h = 1;
    else if (pad.lx < -0.5f || (pad.buttons & PAD_LEFT))
        n.h = -1;
    if (pad.ly < -0.5f || (pad.buttons & PAD_DOWN))
        n.v = 1;
    else if (pad.ly > 0.5f || (pad.buttons & PAD_UP))
        n.v = -1;
    if (wheel > 0.0f)
        n.v = -1;
    else if (wheel < 0.0f)
        n.v = 1;
    return n;
}

Navigation navigation_step(NavigationRepeat& repeat, const PadState& pad, float wheel,
                           bool pointer_wheel, std::chrono::steady_clock::time_point now)
{
    // A value that is not equal to itself is NaN; it counts as no motion, like a wheel that is not
    // meant for the pointer.
    if (!pointer_wheel || !(wheel == wheel))
        wheel = 0.0f;
    Navigation n = navigation_step(pad, wheel);
    // Has to be compared before prev_h and prev_v are overwritten. They are stored even when idle,
    // so pressing the same direction again after a release counts as new.
    const bool same = n.h == repeat.prev_h && n.v == repeat.prev_v;
    repeat.prev_h = n.h;
    repeat.prev_v = n.v;
    if (n.h == 0 && n.v == 0)
        return n;
    // A direction held without the wheel still reports h and v, but sets step and tap only when
    // the deadline has passed.
    if (same && wheel == 0.0f) {
        if (now < repeat.repeat_deadline)
            return n;
        n.step = n.tap = true;
        // Counted from now and not from the old deadline, so a late frame does not cause a burst
        // of catch-up steps.
        repeat.repeat_deadline = now + NAV_REPEAT;
        return n;
    }
    n.step = true;
    n.tap = wheel != 0.0f;
    // A new direction waits the first delay before it repeats, while another wheel turn the same
    // way uses the repeat delay.
    repeat.repeat_deadline = now + (same ? NAV_REPEAT : NAV_FIRST_REPEAT);
    return n;
}

void pointer_to_guest_mouse(Machine& m, bool frozen)
{
    const DesktopState& d = m.desktop;
    // Works on the last stored input, so it belongs after map_desktop_input. A pointer at rest,
    // outside the picture or overruled by the pad leaves the guest's position as it is.
    if (frozen || d.pointer_mode || !d.pointer_moved || !d.last.inside)
        return;
    m.pointer_x = truncate_i32(d.last.x);
    m.pointer_y = truncate_i32(d.last.y);
    m.mouse.x = truncate_i32(d.last.x);
    // The guest mouse gets half the height, 0 to 239 for the picture's 480 rows: y = 300 becomes
    // 150. pointer_y keeps the full value.
    m.mouse.y = truncate_i32(d.last.y / 2.0f);
}

void reset_input(Machine& m, KeyLayers& layers, const PadState& pad)
{
    DesktopState& d = m.desktop;
    // Whatever is held at this moment, on keyboard, mouse or pad, is marked as suppressed, so it
    // must be released before it acts again.
    d.suppressed_keys = d.last.keys;
    d.suppressed_buttons = d.last.buttons;
    d.look_dx = d.look_dy = d.look_pitch_carry = 0.0f;
    m.pad.game_buttons = 0;
    layers.pad.fill(0);
    layers.keyboard.fill(0);
    layers.suppressed_buttons = pad_button_word(pad);
    layers.game_buttons = 0;
    layers.menu_buttons = 0;
    m.scancodes.clear();
    m.mouse.motion_x = m.mouse.motion_y = 0;
    m.mouse.buttons = 0;
}

void reset_input(Vm& vm, KeyLayers& layers, const PadState& pad)
{
    reset_input(vm.machine, layers, pad);
    // The game forgets every key it thought held; no break codes are sent.
    static constexpr uint8_t NO_KEYS[GAME_KEY_TABLE_FLAG - GAME_KEY_TABLE] = {};
    // The zeros cover the table up to the byte before the flag, so the flag can be written
    // separately afterwards.
    x86::write_bytes(vm.cpu, GAME_KEY_TABLE, NO_KEYS, sizeof NO_KEYS);
    x86::write_u8(vm.cpu, GAME_KEY_TABLE_FLAG, 1);
    vm.last_instant.reset();
}

// Resets only the record and calls no window. The overload below also gives the cursor back
// through the window.
void release_pointer(DesktopState& state)
{
    state.clip_active = false;
    state.cursor_hidden = false;
}

void release_pointer(DesktopState& state, platform::HostWindow& window)
{
    unclip(state, window);
    show_cursor_when(state, window, false);
}

} // namespace game
