// run_interactive: the frame loop of a windowed run: boot, sound, window and presenter, then 60
// times a second input, host menus, the guest up to the frame deadline, composition,
// presentation and pacing, until the window closes, the game exits, the guest faults or
// presentation fails.
#pragma once

#include <chrono>
#include <cstdint>

#include "machine/machine.h"
#include "shell/launch_options.h"
#include "x86/cpu.h"

namespace game {

inline constexpr std::chrono::nanoseconds INITIAL_WORK_NS{2'000'000};
inline constexpr double PAUSED_STEP_MAX = 0.1; // seconds of sound per frame without guest run
inline constexpr uint64_t BUDGET_WINDOW = 60;  // game frames per pixel-budget measurement
inline constexpr uint64_t BUDGET_MIN = 230'400;

// Guest dwords the play test reads (linear addresses).
inline constexpr uint32_t GAMEPLAY_VIEW = 0x55C498;    // -1 outside a level
inline constexpr uint32_t GAMEPLAY_PAUSE_A = 0x603F44; // 0 in play
inline constexpr uint32_t GAMEPLAY_PAUSE_B = 0x5E3968; // 0 in play
inline constexpr uint32_t GAMEPLAY_SCREEN = 0x5E2DE8;  // 1..7 except 3 in play

// The player is in the game's 3-D play (no host overlay, the native layer on, the game's own
// state as above).
bool in_gameplay(const Machine& m, const x86::Cpu& cpu);

// One measured game frame of `seconds` host work into the pixel-budget window; every
// BUDGET_WINDOW frames the budget of the native renderer shrinks, grows or stays.
void note_budget_frame(Machine& m, double seconds);

void run_interactive(const LaunchOptions& options);

} // namespace game
