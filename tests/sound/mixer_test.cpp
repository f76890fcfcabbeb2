// qv-label: sound
// The sample mixer against a naive reference written from the mixing rules (random voices of
// every kind: positions, rates, pans, volumes, loops and ends), the voice edge cases with values
// worked out by hand, and guest-made values that must never reach the output.
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sound/audio.h"
#include "sound/mixer.h"

namespace {

using game::Audio;
using game::SampleData;
using game::SampleVoice;

// The reference: one voice, one frame at a time, each rule as written; the block in 64-frame
// chunks, each clamped after all voices.
struct RefVoice {
    std::vector<uint8_t> bytes;
    bool free = true;
    double position = 0.0;
    double rate = 0.0;
    float gain_left = 0.0f;
    float gain_right = 0.0f;
    int32_t loops = 0;
};

std::vector<float> reference_block(std::vector<RefVoice>& voices, uint64_t frames,
                                   double output_rate, float master)
{
    std::vector<float> block(2 * frames, 0.0f);
    for (uint64_t start = 0; start < frames; start += 64) {
        const uint64_t n = std::min<uint64_t>(64, frames - start);
        for (RefVoice& v : voices) {
            if (v.free)
                continue;
            const double step = v.rate / output_rate;
            for (uint64_t i = 0; i < n; ++i) {
                uint64_t p = static_cast<uint64_t>(v.position);
                const uint64_t len = v.bytes.size();
                if (p >= len) {
                    if (len == 0 || v.loops == 0) {
                        v.free = true;
                        break;
                    }
                    if (v.loops > 0)
                        v.loops -= 1;
                    v.position -= static_cast<double>(len);
                    p = static_cast<uint64_t>(v.position);
                }
                const float s = (static_cast<float>(v.bytes[p]) - 128.0f) * 0.0078125f;
                block[2 * (start + i)] += (s * v.gain_left) * master;
                block[2 * (start + i) + 1] += (s * v.gain_right) * master;
                v.position += step;
            }
            if (!v.free && v.loops == 0 && static_cast<uint64_t>(v.position) >= v.bytes.size())
                v.free = true;
        }
        for (uint64_t i = 2 * start; i < 2 * (start + n); ++i)
            block[i] = std::min(1.0f, std::max(-1.0f, block[i]));
    }
    return block;
}

SampleVoice voice_of(const std::vector<uint8_t>& bytes, double rate, float gl, float gr,
                     int32_t loops, double position = 0.0)
{
    SampleVoice v;
    v.sample = std::make_shared<const SampleData>(bytes);
    v.position = position;
    v.rate = rate;
    v.gain_left = gl;
    v.gain_right = gr;
    v.loops = loops;
    return v;
}

// Mixes exactly `frames` frames through Audio::advance and returns the block it made.
std::vector<float> mix_frames(Audio& a, uint64_t frames)
{
    a.frame_carry = static_cast<double>(frames);
    a.advance(0.0, true);
    return a.scratch;
}

TEST(Mixer, MatchesTheReferenceOnRandomVoices)
{
    std::mt19937_64 rng(0x5EED0021);
    const double output_rates[] = {44100.0, 48000.0, 22050.0, 11025.0, 96000.0};
    const double voice_rates[] = {11025.0, 8000.0, 22050.0, 44100.0, 5512.5, 16000.0};
    const int32_t loop_counts[] = {0, 0, 1, 2, 3, -1};
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        Audio a;
        a.output_rate = output_rates[rng() % std::size(output_rates)];
        std::vector<RefVoice> ref(game::VOICE_SLOTS);
        for (size_t k = 0; k < game::VOICE_SLOTS; ++k) {
            if (rng() % 4 == 0)
                continue; // a free slot
            RefVoice& r = ref[k];
            r.free = false;
            // Looping voices are longer than any step, so one wrap always lands in the data.
            r.loops = loop_counts[rng() % std::size(loop_counts)];
            const size_t len = r.loops != 0 ? 10 + rng() % 300 : rng() % 300;
            r.bytes.resize(len);
            for (uint8_t& b : r.bytes)
                b = static_cast<uint8_t>(rng());
            r.rate = voice_rates[rng() % std::size(voice_rates)];
            r.gain_left = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
            r.gain_right = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
            r.position = len == 0 ? 0.0 : std::uniform_real_distribution<double>(0.0, len)(rng);
            a.voices[k] = voice_of(r.bytes, r.rate, r.gain_left, r.gain_right, r.loops, r.position);
        }
        // Several blocks in a row, of sizes around the chunk.
        for (int block = 0; block < 3; ++block) {
            const uint64_t frames = 64 + rng() % 700;
            const std::vector<float> got = mix_frames(a, frames);
            const std::vector<float> want = reference_block(ref, frames, a.output_rate, 0.8f);
            ASSERT_EQ(got.size(), want.size());
            for (size_t i = 0; i < got.size(); ++i)
                ASSERT_EQ(got[i], want[i]) << fmt::format("block {} sample {}", block, i);
            for (size_t k = 0; k < game::VOICE_SLOTS; ++k) {
                ASSERT_EQ(a.voices[k].is_free(), ref[k].free) << "slot " << k;
                if (!ref[k].free) {
                    ASSERT_EQ(a.voices[k].position, ref[k].position) << "slot " << k;
                    ASSERT_EQ(a.voices[k].loops, ref[k].loops) << "slot " << k;
                }
            }
        }
    }
}

// A voice's life in frames: left samples of one 64-frame block per case, and whether the voice
// is free afterwards.
TEST(Mixer, VoiceEnds)
{
    std::vector<uint8_t> ten(10);
    for (size_t i = 0; i < ten.size(); ++i)
        ten[i] = static_cast<uint8_t>(138 + i); // s = (10 + i) / 128
    struct Case {
        const char* name;
        int32_t loops;
        uint64_t frames;
        uint64_t sounding; // frames that play the sample
        bool free_after;
    };
    const Case cases[] = {
        {"one-shot: four frames a byte, free after 40", 0, 64, 40, true},
        {"one repeat: 80 frames", 1, 128, 80, true},
        {"one repeat: still playing after 64", 1, 64, 64, false},
        {"forever: never ends", -1, 10000, 10000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Audio a;
        a.voices[0] = voice_of(ten, 11025.0, 1.0f, 0.5f, c.loops);
        const std::vector<float> got = mix_frames(a, c.frames);
        ASSERT_EQ(got.size(), 2 * c.frames);
        for (uint64_t f = 0; f < c.frames; ++f) {
            const float s = f < c.sounding ? static_cast<float>(10 + (f / 4) % 10) / 128.0f : 0.0f;
            ASSERT_EQ(got[2 * f], s * 0.8f) << "frame " << f;
            ASSERT_EQ(got[2 * f + 1], (s * 0.5f) * 0.8f) << "frame " << f;
        }
        EXPECT_EQ(a.voices[0].is_free(), c.free_after);
    }
}

TEST(Mixer, SampleValuesAndClamp)
{
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> samples; // one voice each, gains 1.0
        float want;
    };
    const Case cases[] = {
        {"byte 128 adds nothing", {{128}}, 0.0f},
        {"byte 0 adds -0.8", {{0}}, -0.8f},
        {"byte 255 adds 0.8 x 127/128", {{255}}, 0.8f * (127.0f / 128.0f)},
        {"two bytes 0 clamp to -1", {{0}, {0}}, -1.0f},
        {"an empty sample adds nothing", {{}}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Audio a;
        for (size_t k = 0; k < c.samples.size(); ++k)
            a.voices[k] = voice_of(c.samples[k], 11025.0, 1.0f, 1.0f, -1);
        const std::vector<float> got = mix_frames(a, 64);
        EXPECT_EQ(got[0], c.want);
        EXPECT_EQ(got[1], c.want);
        if (c.samples[0].empty()) {
            EXPECT_TRUE(a.voices[0].is_free()) << "freed at its first frame";
        }
    }
}

// Values no hook produces but a snapshot or a broken rate could: nothing that is not a number,
// negative or infinite reaches the output, and no read leaves the sample.
TEST(Mixer, ImpossibleValuesNeverReachTheOutput)
{
    const double nan = std::nan("");
    const double inf = INFINITY;
    struct Case {
        const char* name;
        double position;
        double rate;
        float gain;
        double output_rate;
        bool dropped;
    };
    const Case cases[] = {
        {"NaN position", nan, 11025.0, 1.0f, 44100.0, true},
        {"negative position", -5.0, 11025.0, 1.0f, 44100.0, true},
        {"infinite position", inf, 11025.0, 1.0f, 44100.0, true},
        {"NaN rate", 0.0, nan, 1.0f, 44100.0, true},
        {"negative rate", 0.0, -11025.0, 1.0f, 44100.0, true},
        {"output rate 0", 0.0, 11025.0, 1.0f, 0.0, true},
        {"NaN gain plays silent", 0.0, 11025.0, static_cast<float>(nan), 44100.0, false},
        {"negative gain plays silent", 0.0, 11025.0, -3.0f, 44100.0, false},
        {"huge position wraps into the data", 1e300, 11025.0, 1.0f, 44100.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SampleVoice v = voice_of({0, 40, 200}, c.rate, c.gain, c.gain, -1, c.position);
        std::vector<float> chunk(128, 0.0f);
        game::mix_voice(v, chunk.data(), 64, c.output_rate, 0.8f);
        for (float f : chunk)
            ASSERT_TRUE(std::isfinite(f) && std::fabs(f) <= 0.8f) << f;
        EXPECT_EQ(v.is_free(), c.dropped);
        if (!v.is_free()) {
            EXPECT_TRUE(v.position >= 0.0 && v.position < 3.25) << v.position;
        }
    }
}

// At output rates below the voice's rate a step can cross a whole short sample: the position
// stays inside it (the sanitizer build checks the reads).
TEST(Mixer, StepsLongerThanTheSampleStayInside)
{
    SampleVoice v = voice_of({0, 255}, 44100.0, 1.0f, 1.0f, -1);
    std::vector<float> chunk(2 * 64, 0.0f);
    game::mix_voice(v, chunk.data(), 64, 8000.0, 0.8f); // 5.5125 bytes a frame
    ASSERT_FALSE(v.is_free());
    // Wrapped at the frame that needs it: at most one step past the end between chunks.
    EXPECT_TRUE(v.position >= 0.0 && v.position < 2.0 + 5.5125) << v.position;
    for (float f : chunk)
        EXPECT_TRUE(f == -0.8f || f == 0.8f * (127.0f / 128.0f)) << f;
}

} // namespace
