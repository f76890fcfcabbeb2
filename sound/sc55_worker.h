// Sc55Worker: the main thread's side of the "SC-55 audio" thread, which owns the emulated module.
// Each mixed block travels to the thread with the MIDI its chunks' song ticks sent; the thread
// delivers each message just before the 64-frame chunk it belongs to, renders the module into
// the block and appends it to the queue. Queued plus in-flight audio stays within 0.15 s.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "machine/result.h"
#include "sc55_glue/sc55_glue.h"
#include "sound/audio_queue.h"
#include "sound/channel.h"
#include "sound/music_output.h"

namespace game {

inline constexpr size_t SC55_REQUEST_CAPACITY = 512;
inline constexpr size_t SC55_INIT_ERROR_BYTES = 256;
inline constexpr const char* SC55_RENDER_FAILED = "SC-55 rendering failed; music disabled\n";
inline constexpr const char* SC55_WORKER_DISABLED =
    "SC-55 audio worker failed or exceeded its 150 ms budget; music disabled\n";

struct MidiEvent {
    uint64_t frame = 0; // offset in its block
    std::array<uint8_t, 3> bytes{};
    uint8_t length = 0; // 1 to 3
};

struct RenderRequest {
    std::vector<float> pcm; // interleaved stereo, the block's sound effects
    std::vector<MidiEvent> events;
    double rate = 0.0;
};

// The glue's creation, in the form of sc55_create; tests pass one on their kit.
using Sc55Create = std::function<Sc55Handle*(const char* rom_dir, char* err_buf, size_t err_len)>;

class Sc55Worker final : public MusicDevice {
  public:
    // --- sc55_worker.cpp ---
    // Starts the thread and waits until it has created its module (the glue's warm-up included)
    // or failed; no thread is left after a failure.
    static Result<std::unique_ptr<Sc55Worker>> start(const std::filesystem::path& rom_dir,
                                                     std::shared_ptr<AudioQueue> queue,
                                                     const Sc55Create& create = sc55_create);
    // Stops the thread: it leaves at its next request or chunk; returns once it has ended.
    ~Sc55Worker() override;
    Sc55Worker(const Sc55Worker&) = delete;
    Sc55Worker& operator=(const Sc55Worker&) = delete;

    // Queues the message for the block being mixed, due at its current frame.
    void send(const uint8_t* bytes, size_t length) override;
    // Hands the finished block to the thread. False when the thread failed, the budget would be
    // exceeded or the channel refuses it; the caller then disables music and queues the block.
    bool submit_block(std::span<const float> block, double rate);

    // The block being mixed has grown by one chunk.
    void add_pending(uint64_t frames) { pending_frames_ += frames; }
    bool failed() const { return failure_->load(std::memory_order_acquire); }
    uint64_t pending_frames() const { return pending_frames_; }
    uint64_t stale_frames() const { return stale_frames_; }

  private:
    Sc55Worker() = default;

    ChannelSender<RenderRequest> requests_;
    std::vector<MidiEvent> events_;
    std::shared_ptr<std::atomic<bool>> stop_;
    std::shared_ptr<std::atomic<bool>> failure_;
    std::shared_ptr<std::atomic<uint64_t>> in_flight_;
    std::shared_ptr<AudioQueue> queue_;
    std::thread thread_;
    uint64_t pending_frames_ = 0;
    uint64_t stale_frames_ = 0;
};

// The worker as the running music output.
MusicOutput sc55_worker_output(std::unique_ptr<Sc55Worker> worker);

} // namespace game
