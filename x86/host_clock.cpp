// The real host clock: std::chrono's steady clock and a thread sleep.
#include "x86/host_clock.h"

#include <thread>

namespace x86 {

Instant SteadyClock::now() { return std::chrono::steady_clock::now(); }

void SteadyClock::sleep_for(std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }

} // namespace x86
