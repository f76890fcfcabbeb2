// AudioQueue: interleaved stereo f32 samples at the output rate, shared by reference count
// between the sound state, the output stream's thread, the SC-55 worker and the movie player.
#pragma once

#include <deque>
#include <mutex>
#include <span>

namespace game {

inline constexpr double OUTPUT_QUEUE_SECONDS = 0.15;
inline constexpr double PREFILL_SECONDS = 0.04;

struct AudioQueue {
    std::mutex mutex; // taken once per block by producers and once per device buffer by the stream
    std::deque<float> samples; // left, right, left, right, ...
};

// --- audio_queue.cpp ---
// Appends `samples` and drops the oldest until at most 2 x floor(0.15 x rate) remain. The caller
// holds the queue's lock.
void push_output_samples(std::deque<float>& queue, std::span<const float> samples, double rate);

} // namespace game
