// PresentTiming: what the last present measured, for the interactive loop's work estimate.
#pragma once

#include <chrono>

namespace game {

struct PresentTiming {
    bool gpu_time_valid = false;
    double gpu_time_ms = 0.0;
    std::chrono::nanoseconds blocked_time{0}; // waits and the present call itself
};

} // namespace game
