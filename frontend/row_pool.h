// RowPool: a few worker threads, started once, that share out the bands of one job with the
// calling thread. The scaler splits the rows of a large output over them; a job is one function
// pointer and its context, so nothing is allocated per job.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace game {

class RowPool {
  public:
    // Called once for every band 0 .. bands - 1, on some thread of the pool.
    using BandFn = void (*)(void* context, uint64_t band, uint64_t bands);

    explicit RowPool(unsigned workers);
    ~RowPool();
    RowPool(const RowPool&) = delete;
    RowPool& operator=(const RowPool&) = delete;

    // Runs every band and returns when all have finished. Jobs from several threads take turns.
    void run(BandFn fn, void* context, uint64_t bands);

    // The workers plus the calling thread.
    unsigned threads() const { return unsigned(workers_.size()) + 1; }

  private:
    void work();
    void take_bands();

    std::mutex turn_; // one job at a time
    std::mutex lock_; // guards everything below
    std::condition_variable wake_;
    std::condition_variable done_;
    BandFn fn_ = nullptr;
    void* context_ = nullptr;
    uint64_t bands_ = 0;
    uint64_t next_band_ = 0;
    uint64_t generation_ = 0;
    unsigned finished_ = 0; // workers through the current generation
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// The pool the scaler uses: min(4, hardware threads) threads in all, made on first use and joined
// when the program ends.
RowPool& scale_row_pool();

} // namespace game
