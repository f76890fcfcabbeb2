// Program entry of quorvane: the movie-frame dump, the data root, the command line, an asset
// import that ends the program, the asset check with the interactive asset setup, and the
// headless or interactive run. All console text goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "platform/exe_path.h"
#include "frontend/interactive.h"
#include "shell/asset_setup.h"
#include "shell/assets.h"
#include "shell/data_root.h"
#include "shell/headless.h"
#include "shell/launch_options.h"
#include "shell/supported_exe.h"
#include "shell/tgv_dump.h"

namespace {

// Runs one of several jobs per process, tried in a fixed order. The movie dump comes first, so it
// needs neither a data root nor valid options. After that the discovered root goes into the
// parser, and the root in the parsed options serves the import, the asset check and the run. Exit
// status 2 means a bad command line, 1 a failed start or import, and 0 any other return from main,
// a cancelled setup included.
constexpr const char* ASSETS_UNAVAILABLE =
    "Game assets unavailable. Use --import-assets PATH --root DIRECTORY with your Quorvane v1.01F "
    "ISO or game folder.";

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

[[noreturn]] void usage_exit(const game::UsageError& error)
{
    print(error.message + "\n");
    std::exit(2);
}

[[noreturn]] void cannot_start(const std::string& reason)
{
    print(fmt::format("Cannot start Quorvane: {}\n", reason));
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> all(argv, argv + argc);
    // Without a second argument to name the input, the switch is not acted on here and the normal
    // start goes on.
    if (all.size() >= 3 && all[1] == "--tgv-dump") {
        game::run_tgv_dump(all[2], all.size() >= 4 ? std::optional(all[3]) : std::nullopt);
        return 0;
    }

    std::error_code ec;
    const std::filesystem::path exe = platform::running_executable_path(ec);
    if (ec)
        cannot_start(fmt::format("cannot find the program's own path: {}", ec.message()));
    const std::filesystem::path root = game::discover_root(exe);

    // An empty argument vector is possible when argc is 0; stepping past its begin would then be
    // out of range.
    const std::vector<std::string> args(all.begin() + (all.empty() ? 0 : 1), all.end());
    const auto parsed = game::parse_command_line(args, root);
    if (const auto* error = std::get_if<game::UsageError>(&parsed))
        usage_exit(*error);
    game::LaunchOptions options = std::get<game::LaunchOptions>(parsed);
    options.title_art_fnv1a64 = game::SUPPORTED_TITLE_ART_FNV1A64;

    // Looked up only after the whole command line has parsed, so a malformed option value ends the
    // program before anything is imported.
    const auto import = game::import_assets_source(args);
    if (const auto* error = std::get_if<game::UsageError>(&import))
        usage_exit(*error);
    if (const auto& source = std::get<std::optional<std::string>>(import)) {
        const auto imported = game::import_assets(*source, options.root, game::SUPPORTED_EXE);
        if (!imported) {
            print(fmt::format("Cannot import game assets: {}\n", imported.error()));
            return 1;
        }
        print(fmt::format("Imported game assets into {}\n",
                          game::asset_package_path(options.root).string()));
        return 0;
    }

    if (!game::check_assets(game::asset_package_path(options.root), game::SUPPORTED_EXE)) {
        // A headless run fails here instead of opening the setup dialogs.
        if (options.headless)
            cannot_start(ASSETS_UNAVAILABLE);
        game::DesktopSetupDialogs dialogs;
        const game::SetupResult setup =
            game::run_asset_setup(options.root, game::SUPPORTED_EXE, dialogs);
        // Cancelling counts as a normal exit; a setup result other than these two kinds carries on
        // to the run.
        if (setup.kind == game::SetupResult::Kind::Cancelled)
            return 0;
        if (setup.kind == game::SetupResult::Kind::PickerFailed)
            cannot_start(fmt::format("File picker error {:#x}", setup.picker_error));
    }

    if (!options.headless) {
        game::run_interactive(options);
        return 0;
    }
    game::run_headless(options);
    return 0;
}
