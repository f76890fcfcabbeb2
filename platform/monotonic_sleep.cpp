// Linux: clock_nanosleep on CLOCK_MONOTONIC against the absolute deadline, so a late wake-up or an
// interruption never adds up over frames.
#include "platform/monotonic_sleep.h"

#include <cerrno>
#include <ctime>

namespace platform {

void sleep_until(std::chrono::steady_clock::time_point deadline)
{
    static_assert(std::chrono::steady_clock::is_steady);
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        deadline.time_since_epoch())
                        .count();
    if (ns <= 0)
        return;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

void spin_pause()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

} // namespace platform
