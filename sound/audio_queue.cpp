// The queue's size cap: latency stays bounded when emulation runs ahead of the device, and what is
// dropped is always the oldest audio.
#include "sound/audio_queue.h"

#include <cmath>
#include <cstddef>

namespace game {

namespace {

size_t queue_cap(double rate)
{
    const double frames = std::floor(OUTPUT_QUEUE_SECONDS * rate);
    // A rate that is not a positive finite number allows no queue at all.
    if (!(frames > 0.0) || frames > 1e9)
        return 0;
    return 2 * static_cast<size_t>(frames);
}

} // namespace

void push_output_samples(std::deque<float>& queue, std::span<const float> samples, double rate)
{
    const size_t cap = queue_cap(rate);
    if (samples.size() >= cap) {
        queue.clear();
        queue.insert(queue.end(), samples.end() - static_cast<std::ptrdiff_t>(cap), samples.end());
        return;
    }
    queue.insert(queue.end(), samples.begin(), samples.end());
    if (queue.size() > cap)
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(queue.size() - cap));
}

} // namespace game
