// The audio output stream: opened on the default device at its own mix rate, it drains the
// shared queue on the library's thread, spreading the stereo pairs over the device's channels.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/audio_device.h"
#include "sound/audio.h"
#include "sound/audio_queue.h"

namespace game {

// Opens a stream on `device` draining `audio`'s queue and records the device's rate in
// `output_rate` (before the stream is built). On success `active` becomes true and the returned
// handle keeps the stream playing; any failure returns null and prints nothing. A device with more
// than two channels is opened with two, so the library places the pair on front left and right.
std::unique_ptr<AudioStream> open_audio_output(Audio& audio, AudioDevice& device);
// The same on the audio library's default device.
std::unique_ptr<AudioStream> open_audio_output(Audio& audio);

// The data callback: fills `samples` floats for `channels` channels from the queue's front,
// silence where it runs dry (one underrun counted per call).
void audio_output_callback(AudioQueue& queue, std::atomic<uint64_t>& underruns, float* out,
                           size_t samples, uint32_t channels);

// The error callback: one "audio error: ..." line on standard error.
void audio_error_callback(std::string_view description);

} // namespace game
