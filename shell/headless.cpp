// The headless run loop. Time is counted in whole steps whether the guest ran or an open overlay
// held it, except a step that ended on an exec request: that step repeats at the same time.
#include "shell/headless.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include <algorithm>

#include "frontend/compose.h"
#include "frontend/desktop_input.h"
#include "frontend/gamepad.h"
#include "frontend/host_menus.h"
#include "frontend/host_options.h"
#include "frontend/interactive.h"
#include "machine/boot.h"
#include "machine/fault_report.h"
#include "machine/machine_time.h"
#include "machine/vm.h"
#include "native/menu_flags.h"
#include "shell/bmp.h"
#include "shell/headless_reports.h"
#include "shell/settings.h"
#include "x86/flags.h"

namespace game {

namespace {

namespace fs = std::filesystem;

constexpr uint8_t SCAN_ESCAPE = 0x01;
constexpr uint8_t SCAN_TAB = 0x0F;
constexpr uint8_t SCAN_ENTER = 0x1C;
constexpr uint8_t SCAN_PREFIX = 0xE0;
// Set in a key's code to report its release: Tab is 0x0F when pressed and 0x8F when released.
constexpr uint8_t SCAN_BREAK = 0x80;

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// While an overlay holds the guest its sound still moves on, with the sample voices silent.
void advance_held_sound(Vm& vm)
{
    vm.last_instant.reset();
    Audio& audio = vm.machine.audio;
    // Both branches move by the same HEADLESS_STEP that run_headless adds to its time, so the
    // music keeps pace with the run.
    if (audio.music.is_none_or_midi())
        Song::tick(audio, HEADLESS_STEP);
    else
        audio.advance(HEADLESS_STEP, false);
}

void write_screenshot(Vm& vm, const fs::path& root, uint32_t number, ComposedFrame& frame)
{
    compose_frame(vm.machine, vm.cpu.mem, frame);
    // Pads the number to four digits, so shot 12 becomes shot_0012.bmp. A failed write is ignored
    // and the run goes on.
    const fs::path path = root / "out" / fmt::format("shot_{:04}.bmp", number);
    (void)write_bmp(path.string(), frame.width, frame.height, frame.pixels);
}

// The desktop input a "--kb" hold gives one step.
DesktopInput desktop_of(const DesktopHold& h)
{
    DesktopInput in;
    in.keys = h.keys;
    // Sorted first because std::unique drops only neighbouring duplicates.
    std::sort(in.keys.begin(), in.keys.end());
    in.keys.erase(std::unique(in.keys.begin(), in.keys.end()), in.keys.end());
    // The hold gives motion per second; one step receives its share.
    in.dx = float(double(h.dx_per_s) * HEADLESS_STEP);
    in.dy = float(double(h.dy_per_s) * HEADLESS_STEP);
    if (h.position) {
        in.inside = true;
        in.x = h.position->x;
        in.y = h.position->y;
    }
    // Only NaN differs from itself, so a NaN wheel value becomes 0.
    in.wheel = h.wheel == h.wheel ? h.wheel : 0.0f;
    in.buttons = h.buttons;
    return in;
}

// A hold covers its start but not its end, so of two holds that meet at 2.0 the second applies at
// 2.0. Where holds overlap, the first in the list wins. The pointer leads into `holds` and is
// valid only while that vector is unchanged.
template <typename Hold> const Hold* active_hold(const std::vector<Hold>& holds, double t)
{
    for (const Hold& h : holds)
        if (h.start <= t && t < h.end)
            return &h;
    return nullptr;
}

} // namespace

void feed_scripted_input(Vm& vm, const LaunchOptions& options, double t, KeyLayers& layers,
                         uint16_t& prev_buttons)
{
    Machine& m = vm.machine;
    PadState pad;
    pad.connected = 1;
    if (const ControllerHold* c = active_hold(options.controller_holds, t))
        pad = c->pad;
    const bool playing = in_gameplay(m, vm.cpu);

    // With any desktop hold in the options the mapping runs on every step, using empty input
    // between holds, so that keys and buttons of a finished hold are let go.
    const bool desktop = !options.desktop_holds.empty();
    KeyLayer keyboard{};
    std::vector<uint8_t> new_keys;
    float wheel = 0.0f;
    if (desktop) {
        const DesktopHold* d = active_hold(options.desktop_holds, t);
        const DesktopInput input = d ? desktop_of(*d) : DesktopInput{};
        wheel = input.wheel;
        new_keys = new_key_presses(m.desktop, input.keys);
        MappedInput mapped = map_desktop_input(m.desktop, input, pad, playing, vm.cpu.mem);
        pad = mapped.pad;
        keyboard = mapped.keyboard;
        if (!m.guides_open)
            m.guides_page = m.desktop.pointer_mode ? 0 : 1;
    }
    take_pad(m.pad, pad);

    // While the guides overlay takes the input, none of the steps in this block run, so nothing
    // from this step is passed on to the guest's keyboard, pad or mouse.
    if (!handle_guides_overlay(m, layers, pad, prev_buttons, new_keys)) {
        set_keyboard_layer(layers, m.scancodes, keyboard);
        m.pad.game_buttons = update_pad_keys(layers, m.scancodes, pad, vm.cpu.mem, playing);
        update_virtual_cursor(m, pad, playing, menu_pointer_buttons(layers),
                              static_cast<float>(HEADLESS_STEP));
        if (desktop)
            pointer_to_guest_mouse(m, playing);
        // Only the sign of the wheel matters: each step with a nonzero value gives one tap,
        // whatever its size.
        if (!playing && wheel != 0.0f)
            push_extended_tap(m.scancodes, wheel > 0.0f ? SCAN_UP : SCAN_DOWN);
    }
    // Stored whether or not the overlay took the input, so the next step always compares with this
    // step's buttons.
    prev_buttons = pad.buttons;
}

// Returns true while the event is not yet due and must stay pending, false once it has been used
// up.
bool deliver_scripted_key(double t, const ScanCodeEvent& event, Machine& m)
{
    if (event.time > t)
        return true;
    const uint8_t code = event.code;
    // Remembered before the key acts, so settings are saved below only when this very key closed
    // the options page, by Tab or by the page's own handling.
    const bool was_open = m.options_open;
    if (m.guides_open) {
        // Other keys are swallowed while the guides are open and do not reach the guest later.
        if (code == SCAN_ESCAPE || code == SCAN_ENTER)
            m.guides_open = false;
    } else if (code == SCAN_TAB && m.options_from_game) {
        m.options_open = !m.options_open;
        m.host_tab = m.options_open ? 1 : 0;
        m.options_row = 0;
    } else if (!m.options_open) {
        // Press and release are queued together, so a scripted key is a tap; longer presses go
        // through advance_key_holds.
        m.scancodes.push_back(code);
        m.scancodes.push_back(static_cast<uint8_t>(code | SCAN_BREAK));
        return false;
    } else {
        options_page_key(m, code);
    }
    if (was_open && !m.options_open) {
        const auto saved = save_native_settings(m, m.vfs.run_root / NATIVE_SETTINGS_FILE);
        if (!saved)
            print(fmt::format("cannot save native settings: {}\n", saved.error()));
    }
    return false;
}

// Each hold makes at most one change per call. A hold from 1.0 to 1.0 is therefore still pressed
// on one call and released on the next, never skipped.
void advance_key_holds(double t, std::vector<HeldKey>& holds, ScanCodeQueue& queue)
{
    for (HeldKey& h : holds) {
        if (h.state == HoldState::Pending && t >= h.hold.start) {
            if (h.hold.extended)
                queue.push_back(SCAN_PREFIX);
            queue.push_back(h.hold.code);
            h.state = HoldState::Pressed;
        } else if (h.state == HoldState::Pressed && t >= h.hold.end) {
            if (h.hold.extended)
                queue.push_back(SCAN_PREFIX);
            queue.push_back(static_cast<uint8_t>(h.hold.code | SCAN_BREAK));
            h.state = HoldState::Released;
        }
    }
}

void answer_exec_request(x86::Cpu& cpu)
{
    // The flags are brought up to date in eflags first, so that clearing the carry changes the
    // current value and the other flags are kept.
    x86::materialize_flags(cpu);
    cpu.eflags &= ~x86::FLAG_CF;
    cpu.regs[x86::EAX] = 0;
}

void run_headless(const LaunchOptions& options)
{
    Vm vm = boot(options);
    Machine& m = vm.machine;
    double t = 0.0;
    // The first picture is due one interval into the run, not at time 0.
    double next_shot = options.shots;
    uint32_t shot_number = 0;
    std::vector<ScanCodeEvent> pending_keys = options.key_events;
    std::vector<HeldKey> holds;
    for (const ScanCodeHold& h : options.key_holds)
        holds.push_back(HeldKey{h, HoldState::Pending});
    ComposedFrame frame;
    uint32_t exec_answers = 0;
    KeyLayers key_layers;
    uint16_t prev_buttons = 0;
    const bool scripted_input = !options.controller_holds.empty() || !options.desktop_holds.empty();

    while (t < options.seconds) {
        if (scripted_input)
            feed_scripted_input(vm, options, t, key_layers, prev_buttons);
        force_menu_guest_flags(m.verify, vm.cpu);

        // Compacts the list in place: kept never passes the element being read, so undelivered
        // events keep their order and none is overwritten unread.
        size_t kept = 0;
        for (const ScanCodeEvent& e : pending_keys)
            if (deliver_scripted_key(t, e, m))
                pending_keys[kept++] = e;
        pending_keys.resize(kept);

        advance_key_holds(t, holds, m.scancodes);

        // Tested after the scripted input and keys, so a key that opens an overlay holds the guest
        // in this same step.
        if (!m.options_open && !m.guides_open) {
            const x86::StepResult r =
                options.realtime
                    ? run_until(vm, std::chrono::steady_clock::now() + REALTIME_SLICE, false)
                    : run_slice(vm);
            if (!r.is_continue()) {
                if (r.is(x86::StopReason::Stop) && m.exit_requested) {
                    print(exit_line(m.exit_code));
                    break;
                }
                if (r.is(x86::StopReason::Stop) && m.exec_request) {
                    const ExecRequest request = std::move(*m.exec_request);
                    // Cleared before the guest goes on, or the next stop would find the same
                    // request again.
                    m.exec_request.reset();
                    print(spawn_line(request) + "\n");
                    answer_exec_request(vm.cpu);
                    // Repeats the step without adding to the time. When the count reaches
                    // EXEC_ANSWERS_PER_STEP the step is counted after all, so a guest that
                    // requests endlessly still reaches the end of the run.
                    if (++exec_answers < EXEC_ANSWERS_PER_STEP)
                        continue;
                } else {
                    print(fault_report(vm, r) + "\n");
                    break;
                }
            }
        } else {
            advance_held_sound(vm);
        }
        exec_answers = 0;

        t += HEADLESS_STEP;
        // At most one picture per step. next_shot advances from its planned time and not from t,
        // so lateness of one picture does not delay the later ones.
        if (options.shots > 0 && t >= next_shot) {
            write_screenshot(vm, options.root, shot_number, frame);
            ++shot_number;
            next_shot += options.shots;
        }
    }

    // The reports read the machine, so they must come before drop_vm. They are printed after an
    // exit, a fault and a full run alike.
    print_headless_reports(vm, t, options.root, process_env);
    drop_vm(vm);
}

} // namespace game
