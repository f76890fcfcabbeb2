// qv-label: sound
// The sound state's step: emulated time owed in whole frames with the carry, blocks of 64-frame
// chunks, held voices, blocks dropped without an open stream, the queue's 0.15 s cap (newest
// kept) and the SC-55 prefill, with the numbers worked out by hand.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "sound/audio.h"
#include "sound/audio_queue.h"

namespace {

using game::Audio;

// Sixteen equal bytes looping for ever. Byte 0 is -1.0 before the 0.8 master, so each frame the
// voice plays is exactly -0.8 wherever the position stands. At 44100 Hz the position moves 0.25 a
// frame.
game::SampleVoice looping_voice(uint8_t byte)
{
    game::SampleVoice v;
    v.sample = std::make_shared<const game::SampleData>(game::SampleData(16, byte));
    v.rate = game::SAMPLE_VOICE_RATE;
    v.gain_left = 1.0f;
    v.gain_right = 1.0f;
    v.loops = -1;
    return v;
}

TEST(AudioAdvance, FramesOwedCarryOver)
{
    Audio a;
    a.active = true;
    // 63.9 frames are short of one 64-frame chunk, so nothing is made and the whole amount is
    // carried. The 0.2 added next brings it to 64.1: 64 frames, 128 floats, go out and 0.1 stays.
    a.advance(63.9 / 44100.0, true);
    EXPECT_TRUE(a.queue->samples.empty());
    EXPECT_NEAR(a.frame_carry, 63.9, 1e-9);
    a.advance(0.2 / 44100.0, true);
    EXPECT_EQ(a.queue->samples.size(), 128u);
    EXPECT_NEAR(a.frame_carry, 0.1, 1e-9);

    struct Case {
        const char* name;
        double seconds;
    };
    const Case bad[] = {{"negative", -1.0}, {"NaN", std::nan("")}, {"infinite", INFINITY}};
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        // A carry of 10 is under a chunk, so a bad duration that is ignored makes no frames.
        // Adding NaN or infinity to it instead would stick for good.
        a.frame_carry = 10.0;
        a.queue->samples.clear();
        a.advance(c.seconds, true);
        EXPECT_TRUE(a.queue->samples.empty());
        EXPECT_TRUE(std::isfinite(a.frame_carry)) << "a lost carry would silence every later call";
    }
}

// 100 frames: a chunk of 64 and one of 36, the whole block queued, the carry empty.
TEST(AudioAdvance, BlockOfChunksQueued)
{
    Audio a;
    a.active = true;
    a.voices[3] = looping_voice(0);
    a.advance(100.0 / 44100.0, true);
    ASSERT_EQ(a.queue->samples.size(), 200u);
    for (float f : a.queue->samples)
        ASSERT_EQ(f, -0.8f);
    EXPECT_NEAR(a.voices[3].position, 25.0 - 16.0, 1e-12); // 100 x 0.25, wrapped once
    EXPECT_EQ(a.scratch.size(), 200u) << "the block stays in scratch";
}

TEST(AudioAdvance, HeldVoicesAndNoOutput)
{
    Audio a;
    a.active = true;
    a.voices[0] = looping_voice(0);
    // Away from 0 so that a reset position would show as well as a moved one.
    a.voices[0].position = 3.5;
    a.advance(0.01, false);
    EXPECT_EQ(a.voices[0].position, 3.5);
    EXPECT_FALSE(a.voices[0].is_free());
    ASSERT_EQ(a.queue->samples.size(), 2u * 441u);
    for (float f : a.queue->samples)
        ASSERT_EQ(f, 0.0f) << "held: silence";

    Audio closed; // no stream: blocks are dropped, voices still run to their end
    closed.voices[0] = looping_voice(0);
    // One pass of 16 bytes at four frames a byte takes 64 frames, well within the 441 of this
    // step, so the voice ends.
    closed.voices[0].loops = 0;
    closed.advance(0.01, true);
    EXPECT_TRUE(closed.queue->samples.empty());
    EXPECT_TRUE(closed.voices[0].is_free());
}

// The cap is 2 x floor(rate x 0.15) floats: at 22050 Hz 3307.5 frames become 3307, or 6614 floats.
// Rounding down to whole frames keeps left and right paired at the front.
TEST(AudioQueue, CapKeepsTheNewest)
{
    struct Case {
        const char* name;
        size_t queued;
        size_t pushed;
        double rate;
        size_t left;
    };
    const Case cases[] = {
        {"44100 Hz: 10,000 + 4,000 -> 2 x 6615", 10000, 4000, 44100.0, 13230},
        {"below the cap nothing goes", 1000, 1000, 44100.0, 2000},
        {"a push larger than the cap alone", 0, 20000, 48000.0, 14400},
        {"22050 Hz: floor(3307.5) frames", 7000, 2, 22050.0, 6614},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::deque<float> q;
        // The push carries on the numbering, so a value is its index in the joined stream. In the
        // first case 14000 less 13230 drops 770 floats and the front must be 770.
        for (size_t i = 0; i < c.queued; ++i)
            q.push_back(static_cast<float>(i));
        std::vector<float> push(c.pushed);
        for (size_t i = 0; i < c.pushed; ++i)
            push[i] = static_cast<float>(c.queued + i);
        game::push_output_samples(q, push, c.rate);
        ASSERT_EQ(q.size(), c.left);
        const size_t total = c.queued + c.pushed;
        EXPECT_EQ(q.back(), static_cast<float>(total - 1));
        EXPECT_EQ(q.front(), static_cast<float>(total - c.left)) << "only the oldest dropped";
    }
}

// The SC-55 target of 3528 floats is 1764 stereo frames, 40 ms at 44100 Hz. The zeros go before
// the queued sound, which is delayed and not cut.
TEST(AudioPrefill, SilenceInFrontForSc55Only)
{
    struct Case {
        const char* name;
        game::MusicKind music;
        bool active;
        size_t queued;
        size_t after;
    };
    const Case cases[] = {
        {"SC-55, 1,000 queued: 2,528 zeros in front", game::MusicKind::Sc55Worker, true, 1000, 3528},
        {"SC-55, 4,000 queued: nothing", game::MusicKind::Sc55Worker, true, 4000, 4000},
        {"Windows MIDI: nothing", game::MusicKind::WindowsMidi, true, 1000, 1000},
        {"no music: nothing", game::MusicKind::None, true, 1000, 1000},
        {"no open stream: nothing", game::MusicKind::Sc55Worker, false, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Audio a;
        a.music.kind = c.music;
        a.active = c.active;
        a.queue->samples.assign(c.queued, 0.5f);
        a.prefill();
        ASSERT_EQ(a.queue->samples.size(), c.after);
        const size_t zeros = c.after - c.queued;
        for (size_t i = 0; i < c.after; ++i)
            ASSERT_EQ(a.queue->samples[i], i < zeros ? 0.0f : 0.5f) << i;
    }
}

} // namespace
