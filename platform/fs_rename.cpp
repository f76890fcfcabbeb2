// Linux: renameat2 with RENAME_NOREPLACE.
#include "platform/fs_rename.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace platform {

std::error_code rename_no_replace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return {};
    int err = errno;
    // ENOSYS: kernel without renameat2; EINVAL: a file system that rejects the flag.
    if (err == ENOSYS || err == EINVAL)
        return std::make_error_code(std::errc::operation_not_supported);
    return {err, std::system_category()};
}

} // namespace platform
