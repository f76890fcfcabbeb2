// Sleep with clock_nanosleep against the absolute deadline (no timer-resolution call is needed on
// Linux), spinning the last millisecond for an on-time wake-up.
#include "frontend/frame_pacing.h"

#include <cstdio>

#include "platform/monotonic_sleep.h"

namespace game {

using Clock = std::chrono::steady_clock;

// Holds the loop near 60 frames a second: pace_frame restarts the deadline after a display wait,
// otherwise waits for the stored one and advances it, so one FramePacing must carry over between
// frames.
FramePacing start_pacing() { return FramePacing{Clock::now() + FRAME_PERIOD_NS, false}; }

Clock::time_point wait_for_deadline(Clock::time_point deadline)
{
    Clock::time_point now = Clock::now();
    while (now < deadline) {
        if (deadline - now > SPIN_MARGIN_NS)
            platform::sleep_until(deadline - SPIN_MARGIN_NS);
        else
            platform::spin_pause();
        // Read again after each sleep, so an early wake-up just loops.
        now = Clock::now();
    }
    return now;
}

Clock::time_point next_deadline(Clock::time_point deadline, Clock::time_point now)
{
    // Ending 0.5 ms late keeps the old grid and shortens the next frame; 5 ms late starts a full
    // period from now.
    if (now > deadline + SPIN_MARGIN_NS)
        return now + FRAME_PERIOD_NS;
    return deadline + FRAME_PERIOD_NS;
}

void pace_frame(FramePacing& pacing, bool want, bool waited)
{
    if (want && !waited && !pacing.vsync_missed)
        std::fputs("V-Sync unavailable; falling back to 60 FPS\n", stderr);
    pacing.vsync_missed = want && !waited;
    if (waited) {
        pacing.frame_deadline = Clock::now() + FRAME_PERIOD_NS;
        return;
    }
    const Clock::time_point now = wait_for_deadline(pacing.frame_deadline);
    pacing.frame_deadline = next_deadline(pacing.frame_deadline, now);
}

} // namespace game
