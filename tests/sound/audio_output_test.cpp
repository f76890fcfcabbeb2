// qv-label: sound
// The output stream: the data callback spreading the queue over a device's channels with silence
// and one underrun per short call, the opening rules on a fake device (rate recorded first, a 5.1
// device opened as stereo, every failure silent), and the SDL stream on the "dummy" and "disk"
// drivers draining a known queue.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/audio_device.h"
#include "sound/audio.h"
#include "sound/audio_output.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using game::Audio;
using game::AudioFormat;

// Values run 1, 2, ... n, so none is 0: a zero in an output can only be silence, and a value gives
// its place in the queue. The largest count used, 4800, is exact in a float.
std::vector<float> counting(size_t n)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(i + 1);
    return v;
}

TEST(OutputCallback, SpreadsTheQueueOverTheChannels)
{
    struct Case {
        const char* name;
        uint32_t channels;
        // Counted in floats over all the device's channels, not in frames; queued and left count
        // floats too, two to a frame.
        size_t requested;
        size_t queued;
        std::vector<float> head; // the first floats written
        size_t left;
        uint64_t underruns;
    };
    // The queue gives two floats per frame whatever the channel count. With 5 floats asked for in
    // stereo, two whole frames take 4 of the 10 queued, the fifth float is zeroed and 6 stay. Mono
    // takes 6 floats for 3 frames and plays 1, 3, 5. A short call adds one underrun however many
    // frames are missing.
    const Case cases[] = {
        {"stereo, 2,000 queued", 2, 960, 2000, {1, 2, 3, 4}, 1040, 0},
        {"stereo, 100 queued: 50 frames then silence", 2, 960, 100, {1, 2}, 0, 1},
        {"three queued: (s0, s1), (s2, s2), silence", 2, 8, 3, {1, 2, 3, 3, 0, 0, 0, 0}, 0, 1},
        {"six channels: L R L R L R", 6, 12, 4, {1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4}, 0, 0},
        {"mono: left only, right consumed", 1, 3, 6, {1, 3, 5}, 0, 0},
        {"a partial frame at the end is silent", 2, 5, 10, {1, 2, 3, 4, 0}, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game::AudioQueue q;
        const std::vector<float> src = counting(c.queued);
        q.samples.assign(src.begin(), src.end());
        std::atomic<uint64_t> underruns{0};
        // The -7 fill is a value no case expects, so a float the callback left unwritten fails the
        // comparison instead of passing as silence.
        std::vector<float> out(c.requested, -7.0f);
        game::audio_output_callback(q, underruns, out.data(), out.size(), c.channels);
        for (size_t i = 0; i < c.head.size(); ++i)
            ASSERT_EQ(out[i], c.head[i]) << i;
        EXPECT_EQ(q.samples.size(), c.left);
        EXPECT_EQ(underruns.load(), c.underruns);
        if (c.queued == 100) {
            for (size_t i = 100; i < out.size(); ++i)
                ASSERT_EQ(out[i], 0.0f) << i;
        }
        if (c.left > 0) {
            // With 2000 queued and 1040 left the front must be src[960], the value 961: the floats
            // came off the front, none skipped.
            EXPECT_EQ(q.samples.front(), src[c.queued - c.left]) << "taken in order";
        }
    }
}

TEST(OutputCallback, ErrorLine)
{
    testing::internal::CaptureStderr();
    game::audio_error_callback("the audio output device was removed");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "audio error: the audio output device was removed\n");
}

struct FakeStream : game::AudioStream {};

// Plays nothing: it records what the opening hands over, and the test itself calls the kept
// callbacks in place of an audio thread.
class FakeDevice : public game::AudioDevice {
  public:
    std::optional<AudioFormat> format;
    bool starts = true;
    // Stays empty unless start_stream runs, which separates a device turned down beforehand from
    // one whose start failed.
    std::optional<AudioFormat> started_with;
    std::unique_ptr<game::AudioStreamCallbacks> callbacks;
    double rate_seen_at_start = 0.0;
    // Not owned. It has to be set before the opening, or rate_seen_at_start stays 0.
    const Audio* audio = nullptr;

    std::optional<AudioFormat> default_format() override { return format; }
    std::unique_ptr<game::AudioStream>
    start_stream(const AudioFormat& f, std::unique_ptr<game::AudioStreamCallbacks> cb) override
    {
        // Everything is recorded before the check of starts, so the failing case still shows the
        // format and rate it was given.
        started_with = f;
        callbacks = std::move(cb);
        // Reads the sound state during the call: looking at it afterwards couldn't tell whether
        // the rate was set before or after the start.
        rate_seen_at_start = audio ? audio->output_rate : 0.0;
        if (!starts)
            return nullptr;
        return std::make_unique<FakeStream>();
    }
};

TEST(OpenAudioOutput, FormatAndFailures)
{
    struct Case {
        const char* name;
        std::optional<AudioFormat> device;
        bool starts;
        bool opened;
        // 44100 is the untouched default for the two devices turned down before a start; a failed
        // start leaves the device's own 96000.
        double rate_after;
        uint32_t channels_opened; // 0: no stream was built
    };
    const Case cases[] = {
        {"stereo at 48 kHz", AudioFormat{2, 48000}, true, true, 48000.0, 2},
        {"mono stays mono", AudioFormat{1, 22050}, true, true, 22050.0, 1},
        {"5.1 is opened as stereo", AudioFormat{6, 48000}, true, true, 48000.0, 2},
        {"no device", std::nullopt, true, false, 44100.0, 0},
        {"a format without channels", AudioFormat{0, 48000}, true, false, 44100.0, 0},
        {"start fails: the rate is kept", AudioFormat{2, 96000}, false, false, 96000.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Audio a;
        FakeDevice dev;
        dev.format = c.device;
        dev.starts = c.starts;
        dev.audio = &a;
        testing::internal::CaptureStderr();
        const std::unique_ptr<game::AudioStream> s = game::open_audio_output(a, dev);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "failures print nothing";
        EXPECT_EQ(s != nullptr, c.opened);
        EXPECT_EQ(a.active, c.opened);
        EXPECT_EQ(a.output_rate, c.rate_after);
        ASSERT_EQ(dev.started_with.has_value(), c.channels_opened != 0);
        if (!dev.started_with)
            continue;
        EXPECT_EQ(dev.started_with->channels, c.channels_opened);
        EXPECT_EQ(dev.rate_seen_at_start, c.device->rate_hz) << "recorded before the build";
        // The callbacks drain this sound state's queue.
        a.queue->samples.assign({0.25f, -0.5f});
        float out[2] = {};
        dev.callbacks->fill(out, 2, 2);
        EXPECT_EQ(out[0], 0.25f);
        EXPECT_EQ(out[1], -0.5f);
    }
}

using qvtest::ScopedEnv;

using qvtest::wait_until;

TEST(SdlAudioStream, DummyDriverDrainsTheQueue)
{
    const ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    Audio a;
    const std::vector<float> src = counting(4800);
    a.queue->samples.assign(src.begin(), src.end());
    std::unique_ptr<game::AudioStream> s = game::open_audio_output(a);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(a.active);
    EXPECT_GT(a.output_rate, 0.0);
    EXPECT_TRUE(wait_until([&] {
        // SDL's audio thread takes from this deque while the test looks at it, hence the lock; the
        // underrun counter is atomic and is read without one.
        const std::lock_guard lock(a.queue->mutex);
        return a.queue->samples.empty();
    }));
    EXPECT_TRUE(wait_until([&] { return a.underruns->load() > 0; })) << "a dry queue is counted";
    s.reset(); // stops the stream; the queue and counter stay with the sound state
    // One owner left means the destroyed stream gave up its share of the queue.
    EXPECT_EQ(a.queue.use_count(), 1);
}

TEST(SdlAudioStream, NoDeviceIsSilent)
{
    const ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    Audio a;
    testing::internal::CaptureStderr();
    EXPECT_EQ(game::open_audio_output(a), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(a.active);
    EXPECT_EQ(a.output_rate, 44100.0);
}

TEST(SdlAudioStream, DiskDriverPlaysTheQueueInOrder)
{
    // Declared first so it is destroyed last, after the stream that writes into it.
    qvtest::TempDir dir;
    const std::string file = (dir.path() / "out.raw").string();
    const ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    const ScopedEnv path("SDL_DISKAUDIOFILE", file);
    const ScopedEnv delay("SDL_DISKAUDIODELAY", "1");
    Audio a;
    const std::vector<float> src = counting(3000);
    a.queue->samples.assign(src.begin(), src.end());
    std::unique_ptr<game::AudioStream> s = game::open_audio_output(a);
    ASSERT_NE(s, nullptr);
    // The queue was filled before the opening, so the first underrun shows that a callback has
    // already taken the last of the 3000 floats.
    ASSERT_TRUE(wait_until([&] { return a.underruns->load() > 0; }));
    s.reset();

    std::ifstream in(file, std::ios::binary);
    std::vector<float> played;
    float f = 0.0f;
    while (in.read(reinterpret_cast<char*>(&f), sizeof f))
        played.push_back(f);
    // SDL plays silence while the device is still paused, before the first callback.
    size_t lead = 0;
    // Works because the first queued value is 1, not 0.
    while (lead < played.size() && played[lead] == 0.0f)
        ++lead;
    ASSERT_GE(played.size(), lead + src.size());
    for (size_t i = 0; i < src.size(); ++i)
        ASSERT_EQ(played[lead + i], src[i]) << i;
    for (size_t i = lead + src.size(); i < played.size(); ++i)
        ASSERT_EQ(played[i], 0.0f) << "silence after the queue, at " << i;
}

} // namespace
