// Waiting in a test for another thread's work to show: polls `done` every millisecond for up to
// ten seconds.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace qvtest {

inline bool wait_until(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace qvtest
