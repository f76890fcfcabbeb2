// Frame pacing of the interactive loop: the 60 Hz deadline, the sleep-then-spin wait to it, and
// the one-time note when V-Sync was asked for but no wait happened.
#pragma once

#include <chrono>

namespace game {

inline constexpr std::chrono::nanoseconds FRAME_PERIOD_NS{16'666'667};
// Sleep until this long before the deadline, then spin; also the lateness after which the
// deadline restarts from now instead of catching up.
inline constexpr std::chrono::nanoseconds SPIN_MARGIN_NS{1'000'000};

struct FramePacing {
    std::chrono::steady_clock::time_point frame_deadline;
    bool vsync_missed = false; // the previous frame wanted a V-Sync wait and got none
};

// Starts the first period now.
FramePacing start_pacing();

// Sleeps to within the margin of `deadline`, then spins to it; returns the time reached.
std::chrono::steady_clock::time_point wait_for_deadline(
    std::chrono::steady_clock::time_point deadline);

// The deadline after a wait that ended at `now`: one period on, or a period from now when the
// frame ended more than the margin late.
std::chrono::steady_clock::time_point next_deadline(std::chrono::steady_clock::time_point deadline,
                                                    std::chrono::steady_clock::time_point now);

// The end of a frame: `want` a V-Sync wait (V-Sync on and the window active), `waited` whether
// the presenter waited for the display. Prints "V-Sync unavailable; falling back to 60 FPS" once
// per run of missed waits and sleeps to the deadline when nothing waited.
void pace_frame(FramePacing& pacing, bool want, bool waited);

} // namespace game
