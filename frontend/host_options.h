// The rows of the host's ENHANCEMENTS page and `adjust_option`, which changes the setting of the
// selected row by one step (also driven by the headless runner's scripted keys).
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace game {

inline constexpr uint64_t OPTIONS_ROWS = 9; // eight settings, then BACK
inline constexpr uint64_t OPTIONS_BACK_ROW = 8;
inline constexpr float LOOK_SPEED_STEP = 0.25f;
inline constexpr float STICK_DEADZONE_STEP = 0.025f;

// Changes the setting of row `options_row` by `step` (+1 or -1); toggles flip whatever the sign.
// Row 8 (BACK) and rows beyond change nothing.
void adjust_option(Machine& m, int step);

} // namespace game
