// The per-frame mixing loop. The voice's fields live in locals for the chunk and are stored back
// once, so the loop touches only the sample bytes and the chunk.
#include "sound/mixer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace game {

namespace {

constexpr double INDEX_LIMIT = 9007199254740992.0; // 2^53: every smaller double is an exact index
// Below this step the rounding of the position sums could outgrow the fast path's margin.
constexpr double MIN_FAST_STEP = 1e-6;

// A sample byte as a float: (byte - 128) / 128.
constexpr std::array<float, 256> make_sample_values()
{
    std::array<float, 256> t{};
    for (int b = 0; b < 256; ++b)
        t[b] = static_cast<float>(b - 128) * 0.0078125f;
    return t;
}
constexpr std::array<float, 256> SAMPLE_VALUE = make_sample_values();

// The byte index of a position; a position no sample can reach maps past every end.
uint64_t index_of(double position)
{
    // Through the signed conversion, which is one instruction where the unsigned one branches.
    return position < INDEX_LIMIT ? static_cast<uint64_t>(static_cast<int64_t>(position))
                                  : UINT64_MAX;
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

    uint32_t i = 0;
    while (i < frames) {
        // Frames that cannot reach the end (two steps to spare for the rounding of the sums)
        // go without the end check; the positions are the same sums either way.
        uint32_t safe = frames - i;
        const double room = step >= MIN_FAST_STEP ? (len_f - position) / step : 0.0;
        if (!(room >= safe + 2.0))
            safe = room > 2.0 ? static_cast<uint32_t>(room - 2.0) : 0;
        for (const uint32_t stop = i + safe; i < stop; ++i) {
            const float s = SAMPLE_VALUE[data[index_of(position)]];
            chunk[2 * i] += (s * gain_left) * master_volume;
            chunk[2 * i + 1] += (s * gain_right) * master_volume;
            position += step;
        }
        if (i == frames)
            break;

        uint64_t p = index_of(position);
        if (p >= len) {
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
        const float s = SAMPLE_VALUE[data[p]];
        chunk[2 * i] += (s * gain_left) * master_volume;
        chunk[2 * i + 1] += (s * gain_right) * master_volume;
        position += step;
        ++i;
    }
    voice.position = position;
    voice.loops = loops;
    // A one-shot voice is free in the chunk that played its last byte.
    if ((loops == 0 || len == 0) && index_of(position) >= len)
        voice.sample.reset();
}

} // namespace game
