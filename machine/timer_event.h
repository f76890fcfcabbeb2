// TimerEvent: one periodic guest callback driven by emulated time (the game's 40 Hz sound timer
// is one); at most MAX_EVENTS of them.
#pragma once

#include <cstdint>

namespace game {

inline constexpr uint32_t MAX_EVENTS = 16;

struct TimerEvent {
    double hz = 0.0;    // calls per second
    uint32_t addr = 0;  // linear address of the guest handler
    double accum = 0.0; // callbacks due, 0.0 .. 4.0
    bool busy = false;  // the handler is running
    bool active = false;
};

} // namespace game
