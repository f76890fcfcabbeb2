/*
 * Reads the system time and breaks it down into local calendar fields, giving none when either
 * step fails.
 */
#include "platform/local_time.h"

#include <ctime>

namespace platform {

namespace {

class SystemLocalClock final : public LocalClock {
  public:
    std::optional<LocalTime> now() const override
    {
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        if (t == std::time_t(-1) || localtime_r(&t, &tm) == nullptr)
            return std::nullopt;
        // tm counts years from 1900 and months from 0, so tm_year 124 and tm_mon 0 become 2024 and
        // 1.
        return LocalTime{int64_t(tm.tm_year) + 1900, uint32_t(tm.tm_mon + 1), uint32_t(tm.tm_mday),
                         uint32_t(tm.tm_hour),       uint32_t(tm.tm_min),     uint32_t(tm.tm_sec)};
    }
};

} // namespace

const LocalClock& system_local_clock()
{
    static const SystemLocalClock clock;
    return clock;
}

} // namespace platform
