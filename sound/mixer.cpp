// The per-frame mixing loop. The voice's fields live in locals for the chunk and are stored back
// once, so the loop touches only the sample bytes and the chunk.
#include "sound/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace game {

namespace {

constexpr double INDEX_LIMIT = 9007199254740992.0; // 2^53: every smaller double is an exact index

// The byte index of a position; a position no sample can reach maps past every end.
uint64_t index_of(double position)
{
    return position < INDEX_LIMIT ? static_cast<uint64_t>(position) : UINT64_MAX;
}

float usable_gain(float g) { return g > 0.0f ? std::min(g, 1.0f) : 0.0f; }

} // namespace

void mix_voice(SampleVoice& voice, float* chunk, uint32_t frames, double output_rate,
               float master_volume)
{
    if (voice.is_free())
        return;
    const double step = voice.rate / output_rate;
    if (!(voice.position >= 0.0) || !(step >= 0.0) || std::isinf(voice.position) ||
        std::isinf(step)) {
        voice.sample.reset();
        return;
    }
    const uint8_t* data = voice.sample->data();
    const uint64_t len = voice.sample->size();
    const float gain_left = usable_gain(voice.gain_left);
    const float gain_right = usable_gain(voice.gain_right);
    const double len_f = static_cast<double>(len);
    double position = voice.position;
    int32_t loops = voice.loops;

    for (uint32_t i = 0; i < frames; ++i) {
        uint64_t p = index_of(position);
        if (p >= len) [[unlikely]] {
            if (len == 0 || loops == 0)
                break;
            if (loops > 0)
                --loops;
            position -= len_f;
            // Only a step longer than the whole sample gets here: wrap it into the data.
            if (!(position < len_f))
                position = std::fmod(position, len_f);
            p = index_of(position);
        }
        const float s = static_cast<float>(static_cast<int32_t>(data[p]) - 128) * 0.0078125f;
        chunk[2 * i] += (s * gain_left) * master_volume;
        chunk[2 * i + 1] += (s * gain_right) * master_volume;
        position += step;
    }
    voice.position = position;
    voice.loops = loops;
    // A one-shot voice is free in the chunk that played its last byte.
    if ((loops == 0 || len == 0) && index_of(position) >= len)
        voice.sample.reset();
}

} // namespace game
