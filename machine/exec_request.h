// ExecRequest: a program the game asked DOS to run, held until the loop that runs the guest
// takes it.
#pragma once

#include <string>
#include <vector>

namespace game {

struct ExecRequest {
    std::string program;           // the path as the game passed it
    std::vector<std::string> args; // the command tail split at white space
};

} // namespace game
