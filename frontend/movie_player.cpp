// The EXEC answer: the pointer released, the unsupported-program line, the input reset and the
// guest's success (CF clear, EAX 0).
#include "frontend/movie_player.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "frontend/desktop_input.h"
#include "frontend/gamepad.h"
#include "shell/headless.h"

namespace game {

namespace {

bool names_movie_player(const std::string& program)
{
    std::string lower = program;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lower.find("playtgv") != std::string::npos;
}

} // namespace

std::chrono::steady_clock::time_point play_exec_request(const ExecRequest& request, Machine& m,
                                                        x86::Cpu& cpu, Presenter&,
                                                        KeyLayers& layers, bool)
{
    release_pointer(m.desktop);
    if (!names_movie_player(request.program)) {
        const std::string line = fmt::format("[exec] unsupported program {}\n", request.program);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    const auto answered = std::chrono::steady_clock::now();
    reset_input(m, layers, poll_gamepad(m.stick_deadzone));
    answer_exec_request(cpu);
    return answered;
}

} // namespace game
