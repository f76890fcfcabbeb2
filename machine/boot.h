// boot: turns the launch options into a ready-to-run Vm: run and save directories, the game's path
// file, the settings with the command-line overrides, the environment switches, the Machine and the
// Cpu, the game executable from the asset package, the DOS extender environment and the hooks.
#pragma once

#include <filesystem>

#include "machine/debug_switches.h"
#include "machine/result.h"
#include "machine/vm.h"
#include "shell/launch_options.h"

namespace game {

inline constexpr const char* GAME_PATH_FILE = "QVPATH.CNF";
// The four install paths the game expects in its path file, each line ended by CR LF.
inline constexpr std::string_view GAME_PATH_FILE_TEXT =
    "D:\\QUORVANE\r\nC:\\QUORVANE\r\nD:\\QUORVANE\r\nD:\\QUORVANE\r\n";
inline constexpr uint32_t BOOT_EFLAGS = 0x202;

// Under the data root: the asset package and the run directory.
std::filesystem::path game_root_of(const std::filesystem::path& data_root);
std::filesystem::path run_root_of(const std::filesystem::path& data_root);

// The whole boot; an unreadable or unloadable executable is an error with the text the program
// stops with ("QV_HI.EXE not found: ..." or "load: \"...\"").
Result<Vm> try_boot(const LaunchOptions& options, const EnvLookup& env);

// The boot of a run, reading the process environment. Never returns a failure: on one it prints
// the text to standard error and ends the program with status 1.
Vm boot(const LaunchOptions& options);

} // namespace game
