// HostClock: the host's monotonic clock and sleep as the run loops see them, so tests can drive
// wall-clock time; SteadyClock is the real one.
#pragma once

#include <chrono>

namespace x86 {

using Instant = std::chrono::steady_clock::time_point;

class HostClock {
  public:
    virtual ~HostClock() = default;
    virtual Instant now() = 0;
    virtual void sleep_for(std::chrono::nanoseconds d) = 0;
};

class SteadyClock final : public HostClock {
  public:
    Instant now() override;
    void sleep_for(std::chrono::nanoseconds d) override;
};

} // namespace x86
