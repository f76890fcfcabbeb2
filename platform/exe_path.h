// The path of the running program as the kernel knows it, for finding the data root.
#pragma once

#include <filesystem>
#include <system_error>

namespace platform {

// The absolute path of the running executable with every link resolved; empty with `ec` set when
// the system cannot tell.
std::filesystem::path running_executable_path(std::error_code& ec);

} // namespace platform
