// qv-label: sound
// The SC-55 worker on the test kit: the start and its error texts, each MIDI message landing in
// its 64-frame chunk, the 0.15 s budget with its discard of stale queued frames, a render
// failure and a late worker switching music off in Audio::advance, and the release while the
// worker waits or renders. Run it in a -DQV_TSAN=ON build to check the threads.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sc55_glue/sc55_module.h"
#include "sound/audio.h"
#include "sound/sc55_worker.h"
#include "tests/support/sc55_test_kit.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using qvtest::Sc55KitState;

using qvtest::wait_until;

size_t queued(const std::shared_ptr<game::AudioQueue>& q)
{
    const std::lock_guard lock(q->mutex);
    return q->samples.size();
}

std::vector<float> queue_copy(const std::shared_ptr<game::AudioQueue>& q)
{
    const std::lock_guard lock(q->mutex);
    return {q->samples.begin(), q->samples.end()};
}

// ROMs of an SC-55 set (64,000 Hz) and the kit that plays them.
struct Bench {
    qvtest::TempDir dir;
    std::shared_ptr<Sc55KitState> state = std::make_shared<Sc55KitState>();
    std::shared_ptr<game::AudioQueue> queue = std::make_shared<game::AudioQueue>();

    Bench()
    {
        state->table = qvtest::test_rom_table();
        for (const std::string& key : qvtest::set_keys("mk1-v1.00")) {
            std::string file = key;
            std::replace(file.begin(), file.end(), '/', '_');
            qvtest::write_dump(dir.path() / file, key);
        }
    }
    game::Result<std::unique_ptr<game::Sc55Worker>> start(const fs::path& rom_dir)
    {
        return game::Sc55Worker::start(rom_dir, queue, qvtest::sc55_test_create(state));
    }
    std::unique_ptr<game::Sc55Worker> started()
    {
        auto w = start(dir.path());
        if (!w) {
            ADD_FAILURE() << w.error();
            return nullptr;
        }
        return std::move(w.value());
    }
};

TEST(Sc55Worker, StartFailures)
{
    struct Case {
        const char* name;
        std::string rom_dir; // relative to the bench's directory, or raw
        game::Sc55Create create;
        std::string want;
    };
    const Case cases[] = {
        {"no ROM directory", "missing", {}, game::SC55_ROM_DIR_UNREADABLE},
        {"not UTF-8", std::string("bad\xFF", 4), {}, "SC-55 ROM path must be valid UTF-8"},
        {"a zero byte", std::string("a\0b", 3), {}, "Invalid SC-55 ROM path"},
        {"no text from the glue", "",
         [](const char*, char* err, size_t len) -> game::Sc55Handle* {
             game::sc55_write_error(err, len, "");
             return nullptr;
         },
         "Cannot initialize SC-55"},
        {"invalid UTF-8 from the glue", "",
         [](const char*, char* err, size_t len) -> game::Sc55Handle* {
             game::sc55_write_error(err, len, "ROM \xC3 bad");
             return nullptr;
         },
         "ROM \xEF\xBF\xBD bad"},
        {"this build's glue", "", game::sc55_create, game::SC55_NOT_AVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        const fs::path dir = b.dir.path() / c.rom_dir;
        testing::internal::CaptureStderr();
        auto w = c.create ? game::Sc55Worker::start(dir, b.queue, c.create) : b.start(dir);
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error(), c.want);
        EXPECT_EQ(b.state.use_count(), 1) << "the thread has ended";
    }
}

// A note-on whose velocity the kit plays as the right channel's level, velocity / 128.
void note(game::Sc55Worker& w, uint8_t velocity)
{
    const uint8_t msg[3] = {0x90, 0x3C, velocity};
    w.send(msg, 3);
}

TEST(Sc55Worker, EachMessageLandsInItsChunk)
{
    Bench b;
    std::unique_ptr<game::Sc55Worker> w = b.started();
    ASSERT_TRUE(w);
    // Between blocks: stamped 0. During the second chunk's tick: stamped 64.
    note(*w, 64);
    w->add_pending(64);
    note(*w, 32);
    w->add_pending(36);
    EXPECT_EQ(w->pending_frames(), 100u);
    std::vector<float> block(200, 0.0f);
    for (size_t i = 0; i < 100; ++i)
        block[2 * i] = 0.9f;
    ASSERT_TRUE(w->submit_block(block, 64000.0));
    EXPECT_EQ(w->pending_frames(), 0u);
    ASSERT_TRUE(wait_until([&] { return queued(b.queue) == 200; }));
    const std::vector<float> out = queue_copy(b.queue);

    // The kit reads a byte a step and the resampler runs two frames ahead, so a message posted
    // before a chunk shows from that chunk's fifth frame on: 4 and 68. The sound effects stay
    // under the module, clamped to 1.
    for (size_t i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        const float right = i < 4 ? 0.0f : i < 68 ? 0.5f : 0.25f;
        EXPECT_EQ(out[2 * i + 1], right);
        EXPECT_EQ(out[2 * i], std::min(1.0f, qvtest::kit_left(game::SC55_WARMUP_STEPS + i) + 0.9f));
    }
    w.reset();
    EXPECT_EQ(b.state.use_count(), 1);
}

TEST(Sc55Worker, NotANumberNeverReachesTheQueue)
{
    Bench b;
    std::unique_ptr<game::Sc55Worker> w = b.started();
    ASSERT_TRUE(w);
    std::vector<float> block(128, std::numeric_limits<float>::quiet_NaN());
    block[1] = std::numeric_limits<float>::infinity();
    w->add_pending(64);
    ASSERT_TRUE(w->submit_block(block, 64000.0));
    ASSERT_TRUE(wait_until([&] { return queued(b.queue) == 128; }));
    const std::vector<float> out = queue_copy(b.queue);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 1.0f);
    for (float v : out)
        EXPECT_TRUE(v >= -1.0f && v <= 1.0f);
}

TEST(Sc55Worker, BudgetOfQueuedAndInFlightFrames)
{
    Bench b;
    std::unique_ptr<game::Sc55Worker> w = b.started();
    ASSERT_TRUE(w);
    // The queue holds 6,000 frames, numbered; the module is held so nothing is appended.
    {
        const std::lock_guard lock(b.queue->mutex);
        for (int i = 0; i < 12000; ++i)
            b.queue->samples.push_back(static_cast<float>(i));
    }
    b.state->hold = true;
    const std::vector<float> block(2000, 0.0f);
    w->add_pending(1000);
    ASSERT_TRUE(w->submit_block(block, 44100.0));
    EXPECT_EQ(w->stale_frames(), 385u) << "6,000 + 1,000 - 6,615";
    {
        const std::lock_guard lock(b.queue->mutex);
        EXPECT_EQ(b.queue->samples.size(), 2u * (6000 - 385));
        EXPECT_EQ(b.queue->samples.front(), 770.0f) << "the oldest go";
    }
    ASSERT_TRUE(wait_until([&] { return b.state->held.load(); }));

    // 1,000 in flight: 5,615 more exactly fill the budget; one frame more breaks it.
    const std::vector<float> fill(2 * 5615, 0.0f);
    ASSERT_TRUE(w->submit_block(fill, 44100.0));
    const std::vector<float> one(2, 0.0f);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(w->submit_block(one, 44100.0));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "SC-55 queue budget: queued=6615 new=1 frames\n");
    b.state->hold = false;
    ASSERT_TRUE(wait_until([&] { return queued(b.queue) == 2 * 6615; }));
}

// An Audio at 64,000 Hz with an open stream and the worker as its music.
struct AudioBench : Bench {
    game::Audio audio;
    AudioBench()
    {
        audio.output_rate = 64000.0;
        audio.active = true;
        audio.queue = queue;
        std::unique_ptr<game::Sc55Worker> w = started();
        if (w)
            audio.music = game::sc55_worker_output(std::move(w));
    }
    std::string advance(double frames)
    {
        testing::internal::CaptureStderr();
        audio.advance(frames / 64000.0, true);
        return testing::internal::GetCapturedStderr();
    }
};

TEST(Sc55Worker, AdvanceHandsBlocksToTheWorker)
{
    AudioBench a;
    ASSERT_EQ(a.audio.music.kind, game::MusicKind::Sc55Worker);
    const uint8_t msg[3] = {0x90, 0x3C, 64};
    a.audio.music.send(msg, 3); // between blocks: before the first chunk
    EXPECT_EQ(a.advance(100), "");
    ASSERT_TRUE(wait_until([&] { return queued(a.queue) == 200; }));
    const std::vector<float> out = queue_copy(a.queue);
    for (size_t i = 0; i < 100; ++i)
        EXPECT_EQ(out[2 * i + 1], i < 4 ? 0.0f : 0.5f) << "frame " << i;
    EXPECT_EQ(a.audio.music.kind, game::MusicKind::Sc55Worker);
}

TEST(Sc55Worker, RenderFailureSwitchesMusicOff)
{
    AudioBench a;
    ASSERT_TRUE(a.audio.music.worker);
    // The module fails in the first block.
    a.state->fail_at_frame = a.state->frames + 10;
    EXPECT_EQ(a.advance(100), "");
    ASSERT_TRUE(wait_until([&] { return a.audio.music.worker->failed(); }));
    EXPECT_EQ(a.advance(100), game::SC55_RENDER_FAILED) << "seen after the first chunk";
    EXPECT_EQ(a.audio.music.kind, game::MusicKind::None);
    EXPECT_EQ(queued(a.queue), 200u) << "the failed block is lost, the next one queued directly";
    EXPECT_EQ(a.advance(64), "");
    EXPECT_EQ(queued(a.queue), 328u);
}

TEST(Sc55Worker, LateWorkerSwitchesMusicOff)
{
    AudioBench a;
    ASSERT_TRUE(a.audio.music.worker);
    a.state->hold = true;
    EXPECT_EQ(a.advance(9600), "") << "0.15 s at 64,000 Hz: exactly the budget";
    ASSERT_TRUE(wait_until([&] { return a.state->held.load(); }));
    // The release below waits for the worker, which goes on once the module is let go.
    std::thread release_hold([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        a.state->hold = false;
    });
    EXPECT_EQ(a.advance(64), std::string("SC-55 queue budget: queued=9600 new=64 frames\n") +
                                 game::SC55_WORKER_DISABLED);
    release_hold.join();
    EXPECT_EQ(a.audio.music.kind, game::MusicKind::None);
    EXPECT_EQ(queued(a.queue), 128u) << "the block that broke the budget is queued directly";
}

TEST(Sc55Worker, ReleaseWhileWaitingOrRendering)
{
    {
        SCOPED_TRACE("waiting for a request");
        Bench b;
        std::unique_ptr<game::Sc55Worker> w = b.started();
        ASSERT_TRUE(w);
        w.reset();
        EXPECT_EQ(b.state.use_count(), 1) << "the module is destroyed and the thread ended";
    }
    {
        SCOPED_TRACE("rendering");
        Bench b;
        std::unique_ptr<game::Sc55Worker> w = b.started();
        ASSERT_TRUE(w);
        b.state->hold = true;
        w->add_pending(1000);
        ASSERT_TRUE(w->submit_block(std::vector<float>(2000, 0.0f), 64000.0));
        ASSERT_TRUE(wait_until([&] { return b.state->held.load(); }));
        std::thread release_hold([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            b.state->hold = false;
        });
        w.reset(); // stops at the next chunk
        release_hold.join();
        EXPECT_EQ(queued(b.queue), 0u) << "the abandoned block never reaches the queue";
        EXPECT_EQ(b.state.use_count(), 1);
    }
}

} // namespace
