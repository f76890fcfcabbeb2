// Linux: the link /proc/self/exe names the executable the process was started from.
#include "platform/exe_path.h"

namespace platform {

std::filesystem::path running_executable_path(std::error_code& ec)
{
    ec.clear();
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return path;
}

} // namespace platform
