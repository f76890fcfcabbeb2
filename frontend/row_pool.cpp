// The worker pool: every worker takes part in every job (it takes bands until none are left and
// then reports), and a job ends only after all workers have reported, so no worker can still be
// holding a band of one job when the next one starts.
#include "frontend/row_pool.h"

#include <algorithm>

namespace game {

RowPool::RowPool(unsigned workers)
{
    workers_.reserve(workers);
    for (unsigned k = 0; k < workers; ++k)
        workers_.emplace_back([this] { work(); });
}

RowPool::~RowPool()
{
    {
        std::lock_guard<std::mutex> g(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_)
        t.join();
}

void RowPool::take_bands()
{
    std::unique_lock<std::mutex> g(lock_);
    while (next_band_ < bands_) {
        const uint64_t band = next_band_++;
        BandFn fn = fn_;
        void* context = context_;
        const uint64_t bands = bands_;
        g.unlock();
        fn(context, band, bands);
        g.lock();
    }
}

void RowPool::work()
{
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(lock_);
            wake_.wait(g, [&] { return stop_ || generation_ != seen; });
            if (stop_)
                return;
            seen = generation_;
        }
        take_bands();
        {
            std::lock_guard<std::mutex> g(lock_);
            ++finished_;
        }
        done_.notify_one();
    }
}

void RowPool::run(BandFn fn, void* context, uint64_t bands)
{
    std::lock_guard<std::mutex> turn(turn_);
    if (workers_.empty() || bands <= 1) {
        for (uint64_t b = 0; b < bands; ++b)
            fn(context, b, bands);
        return;
    }
    {
        std::lock_guard<std::mutex> g(lock_);
        fn_ = fn;
        context_ = context;
        bands_ = bands;
        next_band_ = 0;
        finished_ = 0;
        ++generation_;
    }
    wake_.notify_all();
    take_bands();
    std::unique_lock<std::mutex> g(lock_);
    done_.wait(g, [&] { return finished_ == workers_.size(); });
}

RowPool& scale_row_pool()
{
    static RowPool pool(std::min(4u, std::max(1u, std::thread::hardware_concurrency())) - 1);
    return pool;
}

} // namespace game
