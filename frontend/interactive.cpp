// The interactive loop. Everything runs on the main thread; the guest runs at most to the frame
// deadline less the measured host work, so composing and presenting the new game frame fits
// before the deadline.
#include "frontend/interactive.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "frontend/compose.h"
#include "frontend/desktop_input.h"
#include "frontend/frame_pacing.h"
#include "frontend/gamepad.h"
#include "frontend/host_menus.h"
#include "frontend/key_layers.h"
#include "frontend/movie_player.h"
#include "frontend/presenter.h"
#include "machine/boot.h"
#include "machine/fault_report.h"
#include "machine/machine_time.h"
#include "native/menu_flags.h"
#include "platform/gamepad_device.h"
#include "shell/headless_reports.h"
#include "shell/resolutions.h"
#include "sound/audio_output.h"
#include "sound/music_select.h"

namespace game {

namespace {

using Clock = std::chrono::steady_clock;

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Gives 0 when `to` is not after `from`, so callers never see a negative duration.
double seconds_between(Clock::time_point from, Clock::time_point to)
{
    return to > from ? std::chrono::duration<double>(to - from).count() : 0.0;
}

// Sound in a frame the guest did not run (the run loop advances it otherwise).
void advance_paused_sound(Audio& audio, double dt)
{
    // A long stall moves the sound on by at most PAUSED_STEP_MAX: a pass of 2 s counts as 0.1 s.
    const double step = std::min(dt, PAUSED_STEP_MAX);
    if (audio.music.is_sc55())
        audio.advance(step, false);
    else
        Song::tick(audio, step);
}

// The window lost the focus: every key the guest holds goes up, and the guest catches up no time.
void release_for_focus_loss(Vm& vm, ActionState& actions, KeyLayers& layers)
{
    Machine& m = vm.machine;
    release_action_key(actions, m.scancodes);
    // A key is down while either layer holds it, so one break is sent even if both do. This has to
    // come before the layers are cleared, which forgets what was held.
    for (uint32_t k = 0; k < 256; ++k)
        if (layers.pad[k] || layers.keyboard[k])
            push_break(m.scancodes, k);
    layers.pad.fill(0);
    layers.keyboard.fill(0);
    // What is down in the last reading becomes suppressed; the click test in the loop, for one,
    // ignores a left button marked this way.
    m.desktop.suppressed_keys = m.desktop.last.keys;
    m.desktop.suppressed_buttons = m.desktop.last.buttons;
    m.desktop.look_dx = 0.0f;
    m.desktop.look_dy = 0.0f;
    vm.last_instant.reset();
}

// The virtual pointer's mouse buttons: the triggers latched as menu buttons (right trigger =
// left button), none while a host page is open or a host menu is driven by the gamepad.
uint8_t pointer_buttons(const Machine& m, const KeyLayers& layers, const ActionState& actions)
{
    if (m.options_open || actions.actions_open)
        return 0;
    if ((m.game_options_requested || m.options_from_game) && m.desktop.pointer_mode)
        return 0;
    return menu_pointer_buttons(layers);
}

// The display settings as last applied or refused. The loop compares them with the machine's to
// decide whether a new window is needed.
struct ShownSettings {
    uint64_t resolution = 0;
    bool fullscreen = false;
    bool renderer = false;
};

ShownSettings shown_of(const Machine& m)
{
    return ShownSettings{m.resolution_index, m.fullscreen, m.renderer_vulkan};
}

// A changed resolution, full-screen or renderer setting gets a new window in the old one's place.
void recreate_presenter(Vm& vm, Presenter& presenter, ShownSettings& shown, KeyLayers& layers)
{
    Machine& m = vm.machine;
    // The pointer is let go while the old window still exists, because a successful creation
    // replaces the presenter that owns it.
    release_pointer(m.desktop, *presenter.window);
    auto fresh = create_presenter(display_settings(m), presenter.window->position());
    if (!fresh) {
        print(fmt::format("cannot change window mode: {}\n", fresh.error()));
        // On failure the old presenter stays in use and these two settings go back to what it
        // shows. The new resolution index is kept.
        m.fullscreen = shown.fullscreen;
        m.renderer_vulkan = shown.renderer;
    } else {
        presenter = std::move(fresh.value());
        m.status_text.clear();
        reset_input(vm, layers, m.pad);
        // Creating a window takes time; forgetting the last instant keeps the guest from trying to
        // catch it up.
        vm.last_instant.reset();
        m.audio.prefill();
    }
    // Taken on both paths, so after a failure the settings compare equal and the loop does not try
    // again on every pass.
    shown = shown_of(m);
}

} // namespace

bool in_gameplay(const Machine& m, const x86::Cpu& cpu)
{
    // Host state is tested first, so guest memory is read only with no host page open and the
    // native layer on.
    if (m.guides_open || m.options_open || m.game_options_requested || !m.native_layer_active)
        return false;
    const uint32_t screen = x86::read_u32(cpu, GAMEPLAY_SCREEN);
    return x86::read_u32(cpu, GAMEPLAY_VIEW) != 0xFFFFFFFFu &&
           x86::read_u32(cpu, GAMEPLAY_PAUSE_A) == 0 && x86::read_u32(cpu, GAMEPLAY_PAUSE_B) == 0 &&
           screen >= 1 && screen <= 7 && screen != 3;
}

void note_budget_frame(Machine& m, double seconds)
{
    // These returns leave a partly filled window as it stands, to be continued later. The range
    // test also protects the table lookup below.
    if (!m.native_layer_active || m.pixel_budget_fixed || m.resolution_index == 0 ||
        m.resolution_index >= RESOLUTIONS.size())
        return;
    m.budget_time_sum += seconds;
    if (seconds > 1.0 / 60.0)
        ++m.budget_slow_frames;
    if (++m.budget_frames < BUDGET_WINDOW)
        return;
    const double mean = m.budget_time_sum / double(m.budget_frames);
    const Resolution out = RESOLUTIONS[m.resolution_index];
    // More than 2 slow frames or a mean above 12 ms takes a fifth off the budget; no slow frame
    // and a mean below 9 ms adds a tenth, up to the output's pixel count. Anything between changes
    // nothing, which keeps the budget from swinging back and forth. For example 1,000,000 drops to
    // 800,000 and may later grow to 880,000, while 250,000 would drop to 200,000 and is held at
    // BUDGET_MIN.
    if (m.budget_slow_frames > 2 || mean > 0.012)
        m.pixel_budget = std::max(BUDGET_MIN, m.pixel_budget * 4 / 5);
    else if (m.budget_slow_frames == 0 && mean < 0.009)
        m.pixel_budget = std::min(out.width * out.height, m.pixel_budget * 11 / 10);
    // Each window is judged on its own frames, so nothing carries over to the next.
    m.budget_time_sum = 0.0;
    m.budget_frames = 0;
    m.budget_slow_frames = 0;
}

// Each pass reads input, lets the overlays and host menus take it, runs the guest only if none of
// them did, then composes, presents, measures and paces. Measurements flow into the next pass:
// last_work sets how long the guest may run, and last_frame_time is where the next dt starts.
void run_interactive(const LaunchOptions& options)
{
    Vm vm = boot(options);
    Machine& m = vm.machine;

    std::unique_ptr<AudioStream> audio_stream = open_audio_output(m.audio);
    // Windows MIDI replaces whatever music output boot left, then the SC-55 when asked for.
    m.audio.music.release();
    if (Result<MusicOutput> midi = open_windows_midi(host_music_openers()))
        m.audio.music = std::move(midi.value());
    if (m.music_sc55)
        restart_music_output(vm);
    if (m.audio.music.kind == MusicKind::None)
        print("warning: no MIDI output device; music disabled\n");
    // The setting the running output was made for; a difference later in the loop triggers one
    // restart.
    bool music_setting_seen = m.music_sc55;

    auto created = create_presenter(display_settings(m), std::nullopt);
    if (!created) {
        print(fmt::format("window: {}\n", created.error()));
        std::exit(1);
    }
    Presenter presenter = std::move(created.value());
    m.audio.prefill();
    const std::unique_ptr<platform::GamepadSource> gamepads = platform::create_gamepad_source();

    ComposedFrame frame;
    std::vector<uint32_t> menu_frame;
    KeyLayers key_layers;
    ActionState actions;
    MenuLoopState menus;
    uint16_t prev_buttons = 0;
    Clock::time_point last_frame_time = Clock::now();
    NavigationRepeat navigation{last_frame_time};
    // A starting estimate, used until the first pass has measured its own composing and
    // presenting.
    Clock::duration last_work = INITIAL_WORK_NS;
    double work_since_game_frame = 0.0;
    ShownSettings shown = shown_of(m);
    FramePacing pacing = start_pacing();

    while (presenter.window->is_open()) {
        const Clock::time_point now = Clock::now();
        const float dt = static_cast<float>(seconds_between(last_frame_time, now));
        const bool active = presenter.window->is_active();

        // Checked on every pass, even while a host page keeps the guest stopped, so the key still
        // goes up at its time.
        if (actions.pending && now >= actions.pending->release)
            release_action_key(actions, m.scancodes);

        const PadState polled = active ? poll_gamepad(*gamepads, m.stick_deadzone) : PadState{};
        const bool capture =
            active && in_gameplay(m, vm.cpu) && !actions.actions_open && !menus.deferred_action;
        const Resolution output = RESOLUTIONS[std::min<uint64_t>(m.resolution_index,
                                                                 RESOLUTIONS.size() - 1)];
        const DesktopInput desktop = read_desktop_input(*presenter.window, m.desktop, active,
                                                        capture, output.width, output.height);
        const std::vector<uint8_t> new_keys = new_key_presses(m.desktop, desktop.keys);
        // A click counts only on the pass where bit 0 goes down: set now, clear in the previous
        // reading, and not suppressed.
        const bool new_click = (desktop.buttons & 1) != 0 && (m.desktop.last.buttons & 1) == 0 &&
                               (m.desktop.suppressed_buttons & 1) == 0;
        MappedInput mapped =
            map_desktop_input(m.desktop, desktop, polled, capture, vm.cpu.mem);
        // The mapping builds its own pad, so it is emptied here as well as at polling, and an
        // unfocused window drives no menu.
        if (!active)
            mapped.pad = PadState{};
        const PadState& pad = mapped.pad;
        if (!m.guides_open)
            m.guides_page = m.desktop.pointer_mode ? 0 : 1;
        const Navigation nav = navigation_step(navigation, pad, desktop.wheel, !capture, now);
        // Runs on every unfocused pass; once the layers are empty it sends no further breaks from
        // them.
        if (!active)
            release_for_focus_loss(vm, actions, key_layers);

        take_pad(m.pad, pad);

        force_menu_guest_flags(m.verify, vm.cpu);
        load_menu_artwork(m, vm.cpu.mem);

        // Kept for the whole pass, so the measurement at the end refers to the state before the
        // guest ran. It differs from `capture`, which also depends on focus and on the ACTIONS
        // menu.
        const bool playing = in_gameplay(m, vm.cpu);
        deferred_action_step(m, vm.cpu.mem, actions, menus, playing, active);

        bool guest_ran = false;
        // Compared after the guest has run to tell whether this pass produced a new game frame.
        const uint64_t frame_counter_before = m.frame_counter;
        const bool overlay = handle_guides_overlay(m, key_layers, pad, prev_buttons, new_keys);
        if (!overlay) {
            MenuInput menu_input;
            menu_input.pad = pad;
            menu_input.prev_buttons = prev_buttons;
            menu_input.new_keys = new_keys;
            menu_input.nav = nav;
            menu_input.mouse_click = new_click;
            menu_input.raw_lt = polled.lt;
            menu_input.raw_rt = polled.rt;
            // Comes before `frozen` and the pointer buttons are worked out, so a menu opened or
            // closed on this pass already counts in both.
            actions_toggle(m, key_layers, actions, menu_input);
            const bool frozen = playing && !m.options_open && !actions.actions_open;
            const uint8_t mouse_buttons = pointer_buttons(m, key_layers, actions);
            update_virtual_cursor(m, pad, frozen, mouse_buttons, dt);
            pointer_to_guest_mouse(m, frozen);
            const bool page_open = host_menu_step(vm, key_layers, actions, menus, menu_input);
            if (!page_open && active) {
                if (m.game_options_requested) {
                    // While the game's options are requested the pad holds no guest keys. Its
                    // layer is emptied, and buttons now down are marked suppressed so that they do
                    // nothing until let go.
                    set_pad_layer(key_layers, m.scancodes, KeyLayer{});
                    key_layers.suppressed_buttons = pad_button_word(pad);
                    key_layers.game_buttons = 0;
                    key_layers.menu_buttons = 0;
                } else {
                    set_keyboard_layer(key_layers, m.scancodes, mapped.keyboard);
                    m.pad.game_buttons =
                        update_pad_keys(key_layers, m.scancodes, pad, vm.cpu.mem, playing);
                }
                // Outside play, navigation becomes arrow key taps for the game's own menus. Both
                // axes are handled, so one pass can send a tap for each.
                if (nav.tap && !m.game_options_requested && !playing) {
                    if (nav.h != 0)
                        push_extended_tap(m.scancodes, nav.h < 0 ? SCAN_LEFT : SCAN_RIGHT);
                    if (nav.v != 0)
                        push_extended_tap(m.scancodes, nav.v < 0 ? SCAN_UP : SCAN_DOWN);
                }
                // The pointer is placed again after the host menus have run, with zero time so
                // that this pass's dt is not applied twice.
                update_virtual_cursor(m, pad, playing, mouse_buttons, 0.0f);
                pointer_to_guest_mouse(m, playing);

                // The guest gets what the host's last measured work leaves of the frame: with the
                // deadline 16 ms away and 4 ms of work it runs for 12 ms. If that point has
                // already passed, the target becomes `now`.
                Clock::time_point target = pacing.frame_deadline - last_work;
                target = std::max(now, target);
                const x86::StepResult r = run_until(vm, target, true);
                guest_ran = true;
                last_frame_time = now;
                if (r.is(x86::StopReason::Stop) && m.exit_requested) {
                    print(exit_line(m.exit_code));
                    break;
                }
                if (r.is(x86::StopReason::Stop) && m.exec_request) {
                    // The request is moved out and cleared before it is played, so the next pass
                    // does not find it again.
                    const ExecRequest request = std::move(*m.exec_request);
                    m.exec_request.reset();
                    last_frame_time = play_exec_request(request, vm, presenter, key_layers,
                                                        *gamepads, m.vsync);
                } else if (!r.is_continue() && !r.is(x86::StopReason::Stop)) {
                    // Any other stop is a fault and ends the loop. A plain Stop with no exit or
                    // exec request falls through, and the pass goes on.
                    print(fault_report(vm, r) + "\n");
                    break;
                }
            }
        }
        // With the guest held, its clock reference is dropped, so time spent in a host page is not
        // made up afterwards.
        if (!guest_ran) {
            last_frame_time = now;
            vm.last_instant.reset();
        }

        if (m.music_sc55 != music_setting_seen) {
            restart_music_output(vm);
            music_setting_seen = m.music_sc55;
            // Restarting the output can take a while; the next dt starts after it.
            last_frame_time = Clock::now();
        }
        if (!guest_ran)
            advance_paused_sound(m.audio, dt);

        const Clock::time_point compose_start = Clock::now();
        // The guides hide the ACTIONS page, which in turn hides the composed game picture.
        if (m.guides_open)
            render_guide_screen(m.resolution_index, m.guides_page, frame);
        else if (actions.actions_open)
            render_actions_page(m, actions, menu_frame, frame);
        else
            compose_frame(m, vm.cpu.mem, frame);

        const bool want_vsync = m.vsync && presenter.window->is_active();
        const auto presented =
            present_frame(presenter, frame.pixels, frame.width, frame.height, want_vsync);
        if (!presented) {
            print(fmt::format("presentation failed: {}\n", presented.error()));
            break;
        }
        if (presenter.vulkan_failed)
            m.status_text = "VULKAN FAILED - USING SOFTWARE";

        const PresentTiming& timing = presenter.last_timing;
        const Clock::time_point after = Clock::now();
        const auto gpu = timing.gpu_time_valid
                             ? std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double, std::milli>(timing.gpu_time_ms))
                             : Clock::duration::zero();
        // Time blocked in presenting is waiting, not work, and counting it would shorten the
        // guest's share. With 6 ms elapsed, 3 ms of it blocked, and 1.5 ms on the GPU, the result
        // is 4.5 ms.
        last_work = std::max(Clock::duration::zero(),
                             after - compose_start - Clock::duration(timing.blocked_time)) +
                    gpu;

        if (guest_ran && playing) {
            const double t =
                std::max(0.0, seconds_between(now, after) -
                                  std::chrono::duration<double>(timing.blocked_time).count()) +
                (timing.gpu_time_valid ? timing.gpu_time_ms / 1000.0 : 0.0);
            // Several passes may go by before the guest finishes a frame, so their times add up:
            // passes of 5 ms and 6 ms are noted as one frame of 11 ms. A pass outside play or
            // without a guest run drops the sum.
            work_since_game_frame += t;
            if (m.frame_counter != frame_counter_before) {
                note_budget_frame(m, work_since_game_frame);
                work_since_game_frame = 0.0;
            }
        } else {
            work_since_game_frame = 0.0;
        }

        // Waits until the options page is closed, so stepping through the sizes does not open a
        // window for each one.
        if (!m.options_open &&
            (m.resolution_index != shown.resolution || m.fullscreen != shown.fullscreen ||
             m.renderer_vulkan != shown.renderer)) {
            recreate_presenter(vm, presenter, shown, key_layers);
            last_frame_time = Clock::now();
        }

        // Asked again because the window may just have been replaced or have lost the focus.
        const bool want = m.vsync && presenter.window->is_active();
        pace_frame(pacing, want, wait_for_vsync(presenter, want));
        prev_buttons = pad.buttons;
    }

    // The pointer is released while its window exists, and the audio stream is closed before the
    // vm whose audio it was opened on is dropped.
    release_pointer(m.desktop, *presenter.window);
    frame = ComposedFrame{};
    menu_frame = {};
    presenter = Presenter{};
    audio_stream.reset();
    drop_vm(vm);
}

} // namespace game
