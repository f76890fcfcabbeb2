// qv-label: frame
// The worker pool behind the scaler: every band of a job runs exactly once and with that job's
// context, over many jobs back to back (a worker late for one job must not take bands of the
// next), with jobs sent from two threads at once, and with no workers at all.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/row_pool.h"

namespace {

struct Job {
    std::vector<std::atomic<uint32_t>> runs;
    std::atomic<uint32_t> wrong_context{0};
    explicit Job(uint64_t bands) : runs(bands) {}
};

void count_band(void* context, uint64_t band, uint64_t bands)
{
    Job& job = *static_cast<Job*>(context);
    if (bands != job.runs.size() || band >= bands) {
        job.wrong_context.fetch_add(1);
        return;
    }
    job.runs[band].fetch_add(1);
}

// Runs `jobs` jobs of 1..17 bands on the pool; returns the number of bands not run exactly once.
uint64_t run_jobs(game::RowPool& pool, uint64_t jobs, uint64_t salt)
{
    uint64_t bad = 0;
    for (uint64_t k = 0; k < jobs; ++k) {
        Job job(1 + (k * 7 + salt) % 17);
        pool.run(count_band, &job, job.runs.size());
        for (auto& r : job.runs)
            bad += r.load() != 1;
        bad += job.wrong_context.load();
    }
    return bad;
}

TEST(RowPool, EveryBandOnceOverManyJobs)
{
    struct Case {
        const char* name;
        unsigned workers;
    };
    const Case cases[] = {
        {"no workers",    0},
        {"one worker",    1},
        {"three workers", 3},
        {"eight workers", 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game::RowPool pool(c.workers);
        EXPECT_EQ(pool.threads(), c.workers + 1);
        EXPECT_EQ(run_jobs(pool, 2000, 0), 0u);
    }
}

TEST(RowPool, JobsFromTwoThreadsTakeTurns)
{
    game::RowPool pool(3);
    std::atomic<uint64_t> bad{0};
    std::thread other([&] { bad += run_jobs(pool, 1000, 5); });
    bad += run_jobs(pool, 1000, 11);
    other.join();
    EXPECT_EQ(bad.load(), 0u);
}

} // namespace
