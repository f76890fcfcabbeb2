// LocalClock: the host's local date and time of day, which names the game's saves; the system's
// clock reads the host clock in the local time zone, and tests put a fixed date in its place.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

struct LocalTime {
    int64_t year = 0;
    uint32_t month = 1; // 1..12
    uint32_t day = 1;   // 1..31
    uint32_t hour = 0;
    uint32_t minute = 0;
    uint32_t second = 0; // 0..60 (a leap second)
};

class LocalClock {
  public:
    virtual ~LocalClock() = default;
    // None when the host cannot tell its local time.
    virtual std::optional<LocalTime> now() const = 0;
};

// The host clock in the local time zone.
const LocalClock& system_local_clock();

} // namespace platform
