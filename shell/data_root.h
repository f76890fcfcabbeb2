// discover_root: where a run keeps its asset package, run directory and outputs. A program built
// inside the development workspace uses the workspace; any other copy uses its own folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace game {

// A regular file at the top of the development workspace, and the workspace folder that the
// build writes its programs below.
inline constexpr std::string_view WORKSPACE_MARKER = ".quorvane-workspace";
inline constexpr std::string_view BUILD_OUTPUT_DIR = "build";

// The nearest of the executable's path and its ancestors that holds WORKSPACE_MARKER as a
// regular file (links followed) and has the executable below its BUILD_OUTPUT_DIR (compared by
// whole path components); otherwise the executable's folder.
std::filesystem::path discover_root(const std::filesystem::path& exe);

} // namespace game
