// Reading the window into the frame's DesktopInput; the desktop mapping is still to come.
#include "frontend/desktop_input.h"

#include <algorithm>

#include "frontend/scale.h"

namespace game {

DesktopInput read_desktop_input(platform::HostWindow& window)
{
    DesktopInput in;
    for (uint32_t k = 0; k < platform::HOST_KEY_COUNT; ++k)
        if (window.key_down(k))
            in.keys.push_back(static_cast<uint8_t>(k));
    in.buttons = window.mouse_buttons();
    in.wheel = window.take_wheel();
    const platform::ClientSize client = window.client_size();
    const ScaledPlacement pl = scaled_placement(640, 480, client.width, client.height);
    const platform::WindowPoint at = window.mouse_position();
    const int64_t px = int64_t{at.x} - int64_t(pl.left), py = int64_t{at.y} - int64_t(pl.top);
    if (pl.width != 0 && pl.height != 0 && px >= 0 && py >= 0 && uint64_t(px) < pl.width &&
        uint64_t(py) < pl.height) {
        in.inside = true;
        in.x = float(double(px) * 640.0 / double(pl.width));
        in.y = float(double(py) * 480.0 / double(pl.height));
    }
    return in;
}

std::vector<uint8_t> new_key_presses(const DesktopState& state, const std::vector<uint8_t>& held)
{
    const auto has = [](const std::vector<uint8_t>& v, uint8_t k) {
        return std::find(v.begin(), v.end(), k) != v.end();
    };
    std::vector<uint8_t> out;
    for (uint8_t k : held)
        if (!has(state.last.keys, k) && !has(state.suppressed_keys, k))
            out.push_back(k);
    return out;
}

MappedInput map_desktop_input(DesktopState& state, const DesktopInput& input,
                              const PadState& polled, bool game_layout, const x86::GuestMemory&)
{
    state.last = input;
    state.layout_game = game_layout;
    state.primed = true;
    return MappedInput{polled, {}};
}

void push_extended_tap(ScanCodeQueue& queue, uint8_t code)
{
    queue.push_back(0xE0);
    queue.push_back(code);
    queue.push_back(0xE0);
    queue.push_back(static_cast<uint8_t>(code | 0x80));
}

Navigation navigation_step(const PadState&, float) { return Navigation{}; }

void reset_input(Machine&, KeyLayers&, const PadState&) {}

void release_pointer(DesktopState& state)
{
    state.clip_active = false;
    state.cursor_hidden = false;
}

} // namespace game
