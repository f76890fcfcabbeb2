// The EXEC answer: a movie player program's movie decoded and shown at 15 frames a second with its
// sound in the shared queue, skippable by key or pad; any other program reported. Either way the
// input is reset and the guest sees a successful EXEC (CF clear, EAX 0).
#include "frontend/movie_player.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "frontend/desktop_input.h"
#include "frontend/gamepad.h"
#include "frontend/tgv.h"
#include "platform/monotonic_sleep.h"
#include "shell/headless.h"

namespace game {

namespace {

using Clock = std::chrono::steady_clock;

// Host keys of the window that skip a movie.
constexpr uint32_t SKIP_KEYS[] = {host_key::ENTER, host_key::ESCAPE, host_key::SPACE,
                                  host_key::KEYPAD_ENTER};
// Pad buttons that skip it while held.
constexpr uint16_t SKIP_BUTTONS = PAD_A | PAD_B | PAD_START;

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

bool names_movie_player(const std::string& program)
{
    std::string lower = program;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower.find("playtgv") != std::string::npos;
}

const std::string* movie_argument(const ExecRequest& request)
{
    for (const std::string& a : request.args)
        if (a.empty() || a[0] != '-')
            return &a;
    return nullptr;
}

struct SkipKeys {
    bool held[std::size(SKIP_KEYS)] = {};
};

// A skip key that went down since the last frame (a key held when the movie starts does not
// count until it is pressed again).
bool skip_key_pressed(const platform::HostWindow& window, SkipKeys& keys)
{
    bool pressed = false;
    for (size_t i = 0; i < std::size(SKIP_KEYS); ++i) {
        const bool down = window.key_down(SKIP_KEYS[i]);
        pressed = pressed || (down && !keys.held[i]);
        keys.held[i] = down;
    }
    return pressed;
}

// The movie's sound chunk at the output rate: nearest earlier source frame, 0.9 of full scale,
// the fractional position carried into the next chunk.
void queue_movie_sound(const TgvMovie& movie, std::span<const uint8_t> payload, double step,
                       double& position, std::vector<float>& block, AudioQueue& queue)
{
    const uint64_t channels = movie.audio_channels;
    const uint64_t frames = payload.size() / channels;
    block.clear();
    while (position < double(frames)) {
        const uint64_t i = uint64_t(position);
        const float left = float(int8_t(payload[i * channels])) / 128.0f * 0.9f;
        const float right =
            channels >= 2 ? float(int8_t(payload[i * channels + 1])) / 128.0f * 0.9f : left;
        block.push_back(left);
        block.push_back(right);
        position += step;
    }
    {
        const std::lock_guard lock(queue.mutex);
        queue.samples.insert(queue.samples.end(), block.begin(), block.end());
    }
    position -= double(frames);
}

void play_movie(const TgvMovie& movie, Machine& m, Presenter& presenter,
                platform::GamepadSource& pads, bool vsync)
{
    AudioQueue& queue = *m.audio.queue;
    const double step = double(movie.audio_rate) / m.audio.output_rate;
    // A rate of 0 would never advance the position, an absurd one would flood the queue.
    const bool sound = movie.audio_rate >= TGV_MIN_AUDIO_RATE &&
                       movie.audio_rate <= TGV_MAX_AUDIO_RATE && std::isfinite(step) && step > 0.0;
    TgvDecoder decoder;
    std::vector<uint32_t> pixels;
    std::vector<float> block;
    SkipKeys keys;
    skip_key_pressed(*presenter.window, keys);
    double position = 0.0;
    uint32_t shown = 0;
    const Clock::time_point start = Clock::now();
    for (const TgvChunk& chunk : movie.chunks) {
        if (!presenter.window->is_open())
            return;
        if (chunk.tag == TGV_AUDIO_DATA) {
            if (sound)
                queue_movie_sound(movie, movie.payload(chunk), step, position, block, queue);
            continue;
        }
        if (chunk.tag != TGV_KEY_FRAME && chunk.tag != TGV_DELTA_FRAME)
            continue;
        decode_tgv_frame(decoder, chunk.tag == TGV_KEY_FRAME, movie.payload(chunk));
        if (decoder.width == 0 || decoder.height == 0)
            continue;
        ++shown;
        const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(double(shown) / TGV_FPS));
        if (due > Clock::now())
            platform::sleep_until(due);
        tgv_frame_pixels(decoder, pixels);
        const bool wait = vsync && presenter.window->is_active();
        if (!present_frame(presenter, pixels, decoder.width, decoder.height, wait))
            return;
        wait_for_vsync(presenter, wait);
        const bool active = presenter.window->is_active();
        const PadState pad = active ? poll_gamepad(pads, m.stick_deadzone) : PadState{};
        const bool key = skip_key_pressed(*presenter.window, keys);
        if (active && (key || (pad.buttons & SKIP_BUTTONS) != 0)) {
            const std::lock_guard lock(queue.mutex);
            queue.samples.clear();
            return;
        }
    }
}

} // namespace

std::chrono::steady_clock::time_point play_exec_request(const ExecRequest& request, Vm& vm,
                                                        Presenter& presenter, KeyLayers& layers,
                                                        platform::GamepadSource& pads, bool vsync)
{
    Machine& m = vm.machine;
    release_pointer(m.desktop, *presenter.window);
    if (!names_movie_player(request.program)) {
        print(fmt::format("[exec] unsupported program {}\n", request.program));
    } else if (const std::string* file = movie_argument(request)) {
        const auto path = m.vfs.resolve_existing(*file);
        if (!path)
            print(fmt::format("[tgv] not found: {}\n", *file));
        else if (const std::optional<TgvMovie> movie = open_tgv(*path))
            play_movie(*movie, m, presenter, pads, vsync);
    }
    const auto answered = Clock::now();
    reset_input(vm, layers, poll_gamepad(pads, m.stick_deadzone));
    answer_exec_request(vm.cpu);
    return answered;
}

} // namespace game
