// Linux: renameat2 with RENAME_NOREPLACE, else a test for the target and a plain rename.
#include "platform/fs_rename.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace platform {

namespace {

std::error_code os_code(int err) { return {err, std::system_category()}; }

} // namespace

std::error_code rename_no_replace(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return {};
    const int err = errno;
    // ENOSYS: kernel without renameat2; EINVAL or EOPNOTSUPP: a file system that rejects the flag.
    if (err == ENOSYS || err == EINVAL || err == EOPNOTSUPP)
        return rename_if_absent(from, to);
    return os_code(err);
}

std::error_code rename_if_absent(const char* from, const char* to)
{
    struct stat st {};
    if (::lstat(to, &st) == 0)
        return os_code(EEXIST);
    if (errno != ENOENT)
        return os_code(errno);
    if (::rename(from, to) != 0)
        return os_code(errno);
    return {};
}

} // namespace platform
