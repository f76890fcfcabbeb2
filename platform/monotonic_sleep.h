// Sleeping to an absolute point of the monotonic clock, and the processor's pause hint for the
// last stretch of a wait.
#pragma once

#include <chrono>

namespace platform {

// Returns at or after `deadline` (std::chrono::steady_clock is the monotonic clock here); a
// signal does not end the sleep early.
void sleep_until(std::chrono::steady_clock::time_point deadline);

// One pause hint inside a spin wait.
void spin_pause();

} // namespace platform
