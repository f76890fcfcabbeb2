// The sound state's per-batch step: emulated time turned into output frames, mixed chunk by chunk
// into the reused scratch block and handed to the queue; and the SC-55 prefill of the queue.
#include "sound/audio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "sound/mixer.h"
#include "sound/sc55_worker.h"

namespace game {

namespace {

constexpr double FRAME_LIMIT = 9.2e18; // below 2^63: the frame count converts exactly

} // namespace

void Audio::advance(double seconds, bool mix_sfx)
{
    const double x = seconds * output_rate + frame_carry;
    if (std::isnan(x) || std::isinf(x)) {
        // A carry that is not a number would silence every later call.
        frame_carry = 0.0;
        return;
    }
    const uint64_t frames = x > 0.0 && x < FRAME_LIMIT ? static_cast<uint64_t>(x) : 0;
    if (frames < MIX_CHUNK_FRAMES) {
        frame_carry = x;
        return;
    }
    frame_carry = x - static_cast<double>(frames);
    scratch.resize(2 * frames, 0.0f);
    // With the SC-55 the song is ticked per chunk, so its MIDI is stamped with the chunk.
    const bool sc55 = music.worker != nullptr;

    for (uint64_t done = 0; done < frames; done += MIX_CHUNK_FRAMES) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(MIX_CHUNK_FRAMES, frames - done));
        if (sc55)
            Song::tick(*this, n / output_rate);
        float* chunk = scratch.data() + 2 * done;
        std::fill(chunk, chunk + 2 * n, 0.0f);
        if (mix_sfx) {
            for (SampleVoice& v : voices)
                mix_voice(v, chunk, n, output_rate, sample_master_volume);
            for (uint32_t i = 0; i < 2 * n; ++i)
                chunk[i] = std::clamp(chunk[i], -1.0f, 1.0f);
        }
        if (music.worker) {
            music.worker->add_pending(n);
            if (music.worker->failed()) {
                std::fputs(SC55_RENDER_FAILED, stderr);
                music.release();
            }
        }
    }

    if (music.worker) {
        if (music.worker->submit_block(std::span<const float>(scratch), output_rate))
            return;
        std::fputs(SC55_WORKER_DISABLED, stderr);
        music.release();
    }
    if (active) {
        const std::lock_guard lock(queue->mutex);
        push_output_samples(queue->samples, std::span<const float>(scratch), output_rate);
    }
}

void Audio::prefill()
{
    if (!active || music.kind != MusicKind::Sc55Worker)
        return;
    const std::lock_guard lock(queue->mutex);
    const double frames = std::floor(PREFILL_SECONDS * output_rate);
    const size_t target = frames > 0.0 && frames < 1e9 ? 2 * static_cast<size_t>(frames) : 0;
    if (queue->samples.size() < target)
        queue->samples.insert(queue->samples.begin(), target - queue->samples.size(), 0.0f);
}

} // namespace game
