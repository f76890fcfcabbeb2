// AudioDevice: the default audio output device of the audio library, behind a small interface so
// the stream logic can be tested with a fake: its shared-mode mix format, and a running float32
// stream whose callbacks run on the library's own thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace game {

struct AudioFormat {
    uint32_t channels = 0;
    uint32_t rate_hz = 0;
};

// What the stream thread calls.
class AudioStreamCallbacks {
  public:
    virtual ~AudioStreamCallbacks() = default;
    // Fills `samples` floats, interleaved for `channels` channels.
    virtual void fill(float* out, size_t samples, uint32_t channels) = 0;
    // The stream reported an error (a lost device, for one).
    virtual void error(std::string_view description) = 0;
};

// A playing stream; dropping it stops the stream and waits for its callback to return.
class AudioStream {
  public:
    virtual ~AudioStream() = default;
};

class AudioDevice {
  public:
    virtual ~AudioDevice() = default;
    // The default output device's mix format, or none when there is no device.
    virtual std::optional<AudioFormat> default_format() = 0;
    // Builds and starts a stream in `format`; null when building or starting fails.
    virtual std::unique_ptr<AudioStream>
    start_stream(const AudioFormat& format, std::unique_ptr<AudioStreamCallbacks> callbacks) = 0;
};

// --- sdl_audio.cpp ---
// The SDL2 audio library's default device (SDL_AUDIODRIVER chooses the driver).
std::unique_ptr<AudioDevice> sdl_audio_device();

} // namespace game
