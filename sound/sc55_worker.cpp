// The SC-55 worker: the thread that creates, feeds, renders and destroys the glue's module, the
// start handshake, the block hand-off with its budget, and the release. The thread runs at the
// normal priority: nothing here depends on raising it.
#include "sound/sc55_worker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "machine/utf8.h"
#include "platform/thread_name.h"
#include "sound/audio.h"

namespace game {

namespace {

// Runs the SC-55 module on a thread of its own and feeds it finished audio blocks over a bounded
// channel. start() spawns the thread and waits on a one-slot init channel until run_worker
// reports. From then on send() collects MIDI stamped with the pending frame count, and
// submit_block() packs samples and events into one RenderRequest. The thread renders each request
// in place and appends it to the shared queue, whose mutex also keeps the in-flight count in step
// with the samples. Two shared atomics carry the stop to the thread and a failure back.
constexpr const char* PATH_NOT_UTF8 = "SC-55 ROM path must be valid UTF-8";
constexpr const char* PATH_INVALID = "Invalid SC-55 ROM path";
constexpr const char* NO_INIT_TEXT = "Cannot initialize SC-55";
constexpr const char* STARTUP_FAILED = "SC-55 audio worker failed during startup";

// The thread's single answer to start(); `error` is filled only when `ok` is false.
struct InitReport {
    bool ok = false;
    std::string error;
};

// Moved whole into the thread, which therefore never touches the Sc55Worker object; the flags, the
// count and the queue are shared by pointer and stay alive for whichever side ends last.
struct Sc55WorkerStart {
    ChannelSender<InitReport> init;
    ChannelReceiver<RenderRequest> requests;
    std::filesystem::path rom_dir;
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> failure;
    std::shared_ptr<AudioQueue> queue;
    std::shared_ptr<std::atomic<uint64_t>> in_flight;
    Sc55Create create;
};

// Destroys the module on every way out of run_worker, exceptions included, and on the same thread
// that created it.
struct HandleOwner {
    Sc55Handle* h;
    ~HandleOwner() { sc55_destroy(h); }
};

// A value that is not a number would poison the device's mix; it becomes silence.
float output_sample(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); }

// Renders the module into the block chunk by chunk, each chunk's MIDI posted just before it.
// False when the block is abandoned: a stop, or a render failure (then `failure` is set).
bool render_block(RenderRequest& r, Sc55Handle* h, const Sc55WorkerStart& s)
{
    const size_t frames = r.pcm.size() / 2;
    // Carries over from chunk to chunk, so each event is posted once. This relies on events being
    // sorted by frame, which holds because send() stamps them with a count that only grows within
    // a block.
    size_t next_event = 0;
    for (size_t first = 0; first < frames; first += MIX_CHUNK_FRAMES) {
        if (s.stop->load(std::memory_order_acquire))
            return false;
        // With 64-frame chunks, an event stamped 64 is passed over at first = 0 and posted at
        // first = 64.
        for (; next_event < r.events.size() && r.events[next_event].frame <= first; ++next_event)
            sc55_post_midi(h, r.events[next_event].bytes.data(), r.events[next_event].length);
        // The last chunk may be short: 150 frames render as 64, 64 and 22.
        const size_t n = std::min<size_t>(MIX_CHUNK_FRAMES, frames - first);
        float* chunk = r.pcm.data() + 2 * first;
        if (!sc55_render(h, chunk, n, r.rate)) {
            s.failure->store(true, std::memory_order_release);
            return false;
        }
        for (size_t i = 0; i < 2 * n; ++i)
            chunk[i] = output_sample(chunk[i]);
    }
    return true;
}

void run_worker(Sc55WorkerStart& s)
{
    const std::string& path = s.rom_dir.native();
    if (!valid_utf8(path)) {
        s.init.try_send({false, PATH_NOT_UTF8});
        return;
    }
    // c_str() would end at an embedded zero byte, and a shorter path than the one asked for would
    // be opened.
    if (path.find('\0') != std::string::npos) {
        s.init.try_send({false, PATH_INVALID});
        return;
    }
    char err[SC55_INIT_ERROR_BYTES] = {};
    Sc55Handle* created = s.create(path.c_str(), err, sizeof err);
    if (!created) {
        // strnlen bounds the read even if the message fills the buffer without a terminator.
        std::string text = utf8_lossy(std::string_view(err, strnlen(err, sizeof err)));
        s.init.try_send({false, text.empty() ? NO_INIT_TEXT : std::move(text)});
        return;
    }
    const HandleOwner module{created};
    // If the report cannot be delivered nobody will use the thread, so it leaves and the module
    // goes with it.
    if (s.init.try_send({true, {}}) != SendResult::Sent)
        return;
    s.init.close();

    while (std::optional<RenderRequest> r = s.requests.receive()) {
        // An abandoned block is neither queued nor taken off the in-flight count. After a render
        // failure submit_block() refuses on failed() before it looks at the count.
        if (s.stop->load(std::memory_order_acquire) || !render_block(*r, module.h, s))
            return;
        // Appending the samples and lowering the count under one lock keeps submit_block() from
        // seeing the block counted twice or not at all.
        const std::lock_guard lock(s.queue->mutex);
        push_output_samples(s.queue->samples, r->pcm, r->rate);
        s.in_flight->fetch_sub(r->pcm.size() / 2, std::memory_order_relaxed);
    }
}

void sc55_worker_main(Sc55WorkerStart s)
{
    platform::name_current_thread("SC-55 audio");
    try {
        run_worker(s);
    } catch (...) {
        // Nothing may leave the thread; a start still waiting sees the init channel close.
        s.failure->store(true, std::memory_order_release);
    }
}

// floor(0.15 x rate) frames, 0 for a rate that is not a positive number.
uint64_t budget_frames(double rate)
{
    const double frames = std::floor(OUTPUT_QUEUE_SECONDS * rate);
    // Written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(frames > 0.0))
        return 0;
    // Casting a double beyond the range of uint64_t is undefined, so huge values and infinity are
    // capped first. An ordinary rate such as 22050 Hz gives 3307.5, hence 3307 frames.
    return frames >= 1.8e19 ? UINT64_MAX : static_cast<uint64_t>(frames);
}

} // namespace

Result<std::unique_ptr<Sc55Worker>> Sc55Worker::start(const std::filesystem::path& rom_dir,
                                                      std::shared_ptr<AudioQueue> queue,
                                                      const Sc55Create& create)
{
    auto [requests_tx, requests_rx] = make_channel<RenderRequest>(SC55_REQUEST_CAPACITY);
    auto [init_tx, init_rx] = make_channel<InitReport>(1);
    std::unique_ptr<Sc55Worker> w(new Sc55Worker());
    w->requests_ = std::move(requests_tx);
    w->stop_ = std::make_shared<std::atomic<bool>>(false);
    w->failure_ = std::make_shared<std::atomic<bool>>(false);
    w->in_flight_ = std::make_shared<std::atomic<uint64_t>>(0);
    w->queue_ = queue;
    Sc55WorkerStart s{std::move(init_tx), std::move(requests_rx), rom_dir, w->stop_, w->failure_,
                      std::move(queue), w->in_flight_, create};
    try {
        w->thread_ = std::thread(sc55_worker_main, std::move(s));
    } catch (const std::system_error& e) {
        return Error{fmt::format("Cannot start SC-55 audio worker: {}", e.code().message())};
    }
    // Blocks until the report arrives or the thread drops its sender. On the error returns below,
    // `w` goes out of scope and its destructor joins the thread.
    std::optional<InitReport> report = init_rx.receive();
    if (!report)
        return Error{STARTUP_FAILED};
    if (!report->ok)
        return Error{std::move(report->error)};
    return w;
}

Sc55Worker::~Sc55Worker()
{
    // The order matters: the flag makes a render in progress leave at its next chunk, closing the
    // channel wakes a thread waiting in receive(), and only then can the join finish.
    if (stop_)
        stop_->store(true, std::memory_order_release);
    requests_.close();
    if (thread_.joinable())
        thread_.join();
}

void Sc55Worker::send(const uint8_t* bytes, size_t length)
{
    MidiEvent e;
    e.frame = pending_frames_;
    // Bytes beyond the third are dropped.
    e.length = static_cast<uint8_t>(std::min<size_t>(length, e.bytes.size()));
    std::copy_n(bytes, e.length, e.bytes.begin());
    events_.push_back(e);
}

bool Sc55Worker::submit_block(std::span<const float> block, double rate)
{
    const uint64_t n = block.size() / 2;
    // The per-block state is taken and reset before any check, so a refused block loses its MIDI
    // instead of passing it to the next block.
    pending_frames_ = 0;
    std::vector<MidiEvent> events = std::move(events_);
    events_.clear();
    if (failed() || block.size() % 2 != 0 || !std::isfinite(rate) || !(rate > 0.0))
        return false;
    const uint64_t budget = budget_frames(rate);
    {
        const std::lock_guard lock(queue_->mutex);
        const uint64_t in_flight = in_flight_->load(std::memory_order_relaxed);
        // The first test keeps the unsigned subtraction from wrapping, as the budget shrinks with
        // a lower rate. With a budget of 7200 and 7000 in flight, a block of 512 exceeds the
        // remaining 200 and is refused.
        if (in_flight > budget || n > budget - in_flight) {
            const std::string line =
                fmt::format("SC-55 queue budget: queued={} new={} frames\n", in_flight, n);
            std::fputs(line.c_str(), stderr);
            return false;
        }
        std::deque<float>& q = queue_->samples;
        const uint64_t queued = q.size() / 2;
        const uint64_t total = queued + in_flight + n;
        // The oldest queued frames make room: with a budget of 7200, 6000 queued, 600 in flight
        // and 800 new, 200 frames (400 samples) go. The excess never exceeds `queued`, because
        // in-flight plus new was just found to fit.
        const uint64_t excess = total > budget ? total - budget : 0;
        q.erase(q.begin(), q.begin() + static_cast<std::ptrdiff_t>(2 * excess));
        stale_frames_ += excess;
        // Raised before the request is sent; otherwise the thread could finish the block first and
        // wrap the count below zero.
        in_flight_->fetch_add(n, std::memory_order_relaxed);
    }
    RenderRequest r{std::vector<float>(block.begin(), block.end()), std::move(events), rate};
    if (requests_.try_send(std::move(r)) != SendResult::Sent) {
        in_flight_->fetch_sub(n, std::memory_order_relaxed);
        return false;
    }
    return true;
}

MusicOutput sc55_worker_output(std::unique_ptr<Sc55Worker> worker)
{
    MusicOutput out;
    out.kind = MusicKind::Sc55Worker;
    // Taken before the move empties `worker`; `out.device` owns the object and this pointer only
    // refers to it.
    out.worker = worker.get();
    out.device = std::move(worker);
    return out;
}

} // namespace game
