// sound_bench: the cost of mixing. 32 looping voices (pans, volumes and sample lengths of every
// kind) mixed by the sound state's step for 10 s of output at 48 kHz, in run-loop-sized batches,
// into the capped queue; prints the mixing time as a fraction of the real time it produced.
//
//     sound_bench [seconds of output, default 10] [output rate, default 48000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "sound/audio.h"

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const double rate = argc > 2 ? std::atof(argv[2]) : 48000.0;
    if (!(seconds > 0.0) || !(rate > 0.0)) {
        std::fputs("usage: sound_bench [seconds] [output rate]\n", stderr);
        return 2;
    }
    game::Audio audio;
    audio.output_rate = rate;
    audio.active = true;
    uint32_t seed = 21;
    for (size_t k = 0; k < audio.voices.size(); ++k) {
        game::SampleData bytes(2000 + 997 * k);
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
        game::SampleVoice& v = audio.voices[k];
        v.sample = std::make_shared<const game::SampleData>(std::move(bytes));
        v.rate = game::SAMPLE_VOICE_RATE;
        v.gain_left = static_cast<float>(k) / 32.0f;
        v.gain_right = 1.0f - v.gain_left;
        v.loops = -1;
    }
    // The run loops advance sound after each batch: about a millisecond of guest time.
    const double batch = 0.001;
    const uint64_t batches = static_cast<uint64_t>(seconds / batch);
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t i = 0; i < batches; ++i)
        audio.advance(batch, true);
    const double spent =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t playing = 0;
    for (const game::SampleVoice& v : audio.voices)
        playing += v.is_free() ? 0 : 1;
    const std::string line = fmt::format(
        "sound: {} voices, {:.1f} s at {:.0f} Hz mixed in {:.4f} s: {:.4f}% of real time\n",
        playing, seconds, rate, spent, 100.0 * spent / seconds);
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}
