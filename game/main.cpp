// Program entry of quorvane: reads the command line; running the game is not built yet.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "game/launch_options.h"

namespace {

[[noreturn]] void usage_exit(const game::UsageError& error)
{
    fmt::print(stderr, "{}\n", error.message);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Until the data root is discovered from the executable's location, its folder stands in.
    const std::filesystem::path root =
        argc > 0 ? std::filesystem::path(argv[0]).parent_path() : std::filesystem::path();

    const auto parsed = game::parse_command_line(args, root);
    if (const auto* error = std::get_if<game::UsageError>(&parsed))
        usage_exit(*error);
    const auto import = game::import_assets_source(args);
    if (const auto* error = std::get_if<game::UsageError>(&import))
        usage_exit(*error);

    fmt::print(stderr, "quorvane: running the game is not available in this build yet\n");
    return 1;
}
