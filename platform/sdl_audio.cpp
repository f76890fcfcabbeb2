// The SDL2 audio output: the default device's mix format and a float32 callback stream with
// buffers of about 10 ms, so the queue's cap is what bounds latency. A device that disappears
// arrives as an SDL_AUDIODEVICEREMOVED event, which an event watch turns into the stream's error.
#include <SDL.h>

#include "platform/audio_device.h"

namespace game {

namespace {

constexpr int PROBE_RATE_HZ = 48000;
constexpr uint32_t SUBSYSTEMS = SDL_INIT_AUDIO | SDL_INIT_EVENTS;

// One reference to SDL's audio subsystem (SDL counts them).
class SdlAudioInit {
  public:
    SdlAudioInit() : ok_(SDL_InitSubSystem(SUBSYSTEMS) == 0) {}
    ~SdlAudioInit()
    {
        if (ok_)
            SDL_QuitSubSystem(SUBSYSTEMS);
    }
    SdlAudioInit(const SdlAudioInit&) = delete;
    SdlAudioInit& operator=(const SdlAudioInit&) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// The power of two nearest to 10 ms of frames.
Uint16 buffer_frames(uint32_t rate_hz)
{
    const double target = rate_hz * 0.01;
    uint32_t frames = 64;
    while (frames < 8192 && frames * 1.4142135623730951 < target)
        frames <<= 1;
    return static_cast<Uint16>(frames);
}

class SdlStream final : public AudioStream {
  public:
    SdlStream(std::unique_ptr<AudioStreamCallbacks> callbacks, uint32_t channels)
        : callbacks_(std::move(callbacks)), channels_(channels)
    {
    }
    ~SdlStream() override
    {
        if (device_ == 0)
            return;
        SDL_DelEventWatch(&on_event, this);
        SDL_CloseAudioDevice(device_); // returns once the callback has finished
    }
    SdlStream(const SdlStream&) = delete;
    SdlStream& operator=(const SdlStream&) = delete;

    bool start(const AudioFormat& format)
    {
        if (!init_.ok())
            return false;
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(format.rate_hz);
        want.format = AUDIO_F32SYS;
        want.channels = static_cast<Uint8>(format.channels);
        want.samples = buffer_frames(format.rate_hz);
        want.callback = &on_audio;
        want.userdata = this;
        // No changes allowed: SDL converts to whatever the hardware takes.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (device_ == 0)
            return false;
        SDL_AddEventWatch(&on_event, this);
        SDL_PauseAudioDevice(device_, 0);
        return SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_PLAYING;
    }

  private:
    static void SDLCALL on_audio(void* self, Uint8* stream, int len)
    {
        auto* s = static_cast<SdlStream*>(self);
        s->callbacks_->fill(reinterpret_cast<float*>(stream),
                            static_cast<size_t>(len) / sizeof(float), s->channels_);
    }
    static int SDLCALL on_event(void* self, SDL_Event* e)
    {
        auto* s = static_cast<SdlStream*>(self);
        if (e->type == SDL_AUDIODEVICEREMOVED && e->adevice.iscapture == 0 &&
            e->adevice.which == s->device_)
            s->callbacks_->error("the audio output device was removed");
        return 1;
    }

    SdlAudioInit init_; // first: released after the device is closed
    std::unique_ptr<AudioStreamCallbacks> callbacks_;
    uint32_t channels_;
    SDL_AudioDeviceID device_ = 0;
};

class SdlAudioDevice final : public AudioDevice {
  public:
    std::optional<AudioFormat> default_format() override
    {
        if (!init_.ok())
            return std::nullopt;
        SDL_AudioSpec spec{};
        char* name = nullptr;
        if (SDL_GetDefaultAudioInfo(&name, &spec, 0) == 0) {
            SDL_free(name);
            if (spec.freq > 0 && spec.channels > 0)
                return AudioFormat{spec.channels, static_cast<uint32_t>(spec.freq)};
        }
        // Drivers that cannot name their default format (dummy, disk) tell it by the format
        // they give a plain stereo request.
        SDL_AudioSpec want{};
        want.freq = PROBE_RATE_HZ;
        want.format = AUDIO_F32SYS;
        want.channels = 2;
        want.samples = buffer_frames(PROBE_RATE_HZ);
        SDL_AudioSpec have{};
        const SDL_AudioDeviceID probe = SDL_OpenAudioDevice(
            nullptr, 0, &want, &have,
            SDL_AUDIO_ALLOW_FREQUENCY_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
        if (probe == 0)
            return std::nullopt;
        SDL_CloseAudioDevice(probe);
        if (have.freq <= 0 || have.channels == 0)
            return std::nullopt;
        return AudioFormat{have.channels, static_cast<uint32_t>(have.freq)};
    }

    std::unique_ptr<AudioStream> start_stream(const AudioFormat& format,
                                              std::unique_ptr<AudioStreamCallbacks> cb) override
    {
        if (format.channels == 0 || format.channels > 255 || format.rate_hz == 0 ||
            format.rate_hz > 1'000'000)
            return nullptr;
        auto stream = std::make_unique<SdlStream>(std::move(cb), format.channels);
        if (!stream->start(format))
            return nullptr;
        return stream;
    }

  private:
    SdlAudioInit init_;
};

} // namespace

std::unique_ptr<AudioDevice> sdl_audio_device() { return std::make_unique<SdlAudioDevice>(); }

} // namespace game
