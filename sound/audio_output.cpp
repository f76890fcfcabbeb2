// The output side of the queue: the stream's callbacks (the only code on the library's thread,
// which touches nothing but the queue and the underrun counter) and the opening of the stream.
#include "sound/audio_output.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include <fmt/format.h>

namespace game {

namespace {

class QueueDrain final : public AudioStreamCallbacks {
  public:
    QueueDrain(std::shared_ptr<AudioQueue> queue, std::shared_ptr<std::atomic<uint64_t>> underruns)
        : queue_(std::move(queue)), underruns_(std::move(underruns))
    {
    }
    void fill(float* out, size_t samples, uint32_t channels) override
    {
        audio_output_callback(*queue_, *underruns_, out, samples, channels);
    }
    void error(std::string_view description) override { audio_error_callback(description); }

  private:
    std::shared_ptr<AudioQueue> queue_;
    std::shared_ptr<std::atomic<uint64_t>> underruns_;
};

} // namespace

void audio_output_callback(AudioQueue& queue, std::atomic<uint64_t>& underruns, float* out,
                           size_t samples, uint32_t channels)
{
    if (channels == 0) {
        std::fill(out, out + samples, 0.0f);
        return;
    }
    const size_t frames = samples / channels;
    std::fill(out + frames * channels, out + samples, 0.0f); // a partial frame at the end
    const std::lock_guard lock(queue.mutex);
    std::deque<float>& q = queue.samples;
    if (q.size() < 2 * frames)
        underruns.fetch_add(1, std::memory_order_relaxed);
    for (size_t f = 0; f < frames; ++f) {
        float left = 0.0f;
        float right = 0.0f;
        if (!q.empty()) {
            left = q.front();
            q.pop_front();
            right = left;
            if (!q.empty()) {
                right = q.front();
                q.pop_front();
            }
        }
        float* frame = out + f * channels;
        for (uint32_t c = 0; c < channels; ++c)
            frame[c] = (c & 1) ? right : left;
    }
}

void audio_error_callback(std::string_view description)
{
    const std::string line = fmt::format("audio error: {}\n", description);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

std::unique_ptr<AudioStream> open_audio_output(Audio& audio, AudioDevice& device)
{
    const std::optional<AudioFormat> format = device.default_format();
    if (!format || format->channels == 0 || format->rate_hz == 0)
        return nullptr;
    audio.output_rate = static_cast<double>(format->rate_hz);
    const AudioFormat opened{std::min<uint32_t>(format->channels, 2), format->rate_hz};
    std::unique_ptr<AudioStream> stream =
        device.start_stream(opened, std::make_unique<QueueDrain>(audio.queue, audio.underruns));
    if (stream)
        audio.active = true;
    return stream;
}

std::unique_ptr<AudioStream> open_audio_output(Audio& audio)
{
    // The stream keeps its own hold on the library; the device object is only the way in.
    const std::unique_ptr<AudioDevice> device = sdl_audio_device();
    return open_audio_output(audio, *device);
}

} // namespace game
