// play_exec_request: the interactive loop's answer to the game's DOS EXEC: a movie player program
// is played natively, any other program is reported; the guest always sees a successful EXEC.
#pragma once

#include <chrono>

#include "frontend/key_layers.h"
#include "frontend/presenter.h"
#include "machine/exec_request.h"
#include "machine/vm.h"
#include "platform/gamepad_device.h"

namespace game {

// Returns the time at which the request was answered (the loop's new last frame time).
std::chrono::steady_clock::time_point play_exec_request(const ExecRequest& request, Vm& vm,
                                                        Presenter& presenter, KeyLayers& layers,
                                                        platform::GamepadSource& pads, bool vsync);

} // namespace game
