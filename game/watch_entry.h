// WatchEntry: one guest byte whose changes the run loops report, with the value last seen.
#pragma once

#include <cstdint>

namespace game {

struct WatchEntry {
    uint32_t linear = 0;
    uint8_t last = 0;
};

} // namespace game
