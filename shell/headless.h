// run_headless: a game run without a window for a fixed span of guest time in 0.05 s steps, fed
// with the command line's scripted keys and key holds, writing screenshots at a fixed interval and
// the end-of-run reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "frontend/key_layers.h"
#include "machine/machine.h"
#include "machine/vm.h"
#include "shell/launch_options.h"
#include "x86/cpu.h"

namespace game {

inline constexpr double HEADLESS_STEP = 0.05; // guest seconds per step
inline constexpr std::chrono::nanoseconds REALTIME_SLICE{50'000'000};
// A guest that asks DOS to run programs over and over would hold the run at one step for ever:
// beyond this many answered requests the step ends as any other.
inline constexpr uint32_t EXEC_ANSWERS_PER_STEP = 100;

enum class HoldState : uint8_t { Pending = 0, Pressed = 1, Released = 2 };

struct HeldKey {
    ScanCodeHold hold;
    HoldState state = HoldState::Pending;
};

// One "--key" event at guest time t: true when it is not due yet (keep it), false when it was
// handled now (a press and release for the guest, or a step of the guide overlay or the host's
// options page, whose closing saves the settings).
bool deliver_scripted_key(double t, const ScanCodeEvent& event, Machine& m);

// Presses each pending hold whose start has come and releases each pressed hold whose end has
// come, at most one change per hold; an extended key sends E0 before its make and break codes.
void advance_key_holds(double t, std::vector<HeldKey>& holds, ScanCodeQueue& queue);

// The scripted controller and desktop input of the step at guest time t, through the input code
// of the interactive loop: the active "--pad" (else a neutral connected pad) merged with the
// active "--kb", the guide overlay, the keyboard and pad layers, the virtual and desktop
// pointer and the wheel. `prev_buttons` is the previous step's button word.
void feed_scripted_input(Vm& vm, const LaunchOptions& options, double t, KeyLayers& layers,
                         uint16_t& prev_buttons);

// The guest's view of a DOS EXEC that the host did not run: success, CF clear and EAX 0.
void answer_exec_request(x86::Cpu& cpu);

// Boots, runs to the options' `seconds` (or the guest's exit or fault), prints the reports and
// releases the machine.
void run_headless(const LaunchOptions& options);

} // namespace game
