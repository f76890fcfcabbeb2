// Crash-safe replacement of a whole host file: write a sibling temporary file, flush it, rename it
// into place. A full disk or a crash mid-write leaves the old file as it was.
#include "shell/replace_file.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

namespace game {

namespace {

Error error_text(const std::filesystem::path& path, int error)
{
    return Error{fmt::format("{}: {}", path.string(), std::generic_category().message(error))};
}

// Owns the temporary file until it has been renamed into place.
struct TempFile {
    std::string path;
    int fd = -1;
    bool keep = false;

    ~TempFile()
    {
        if (fd >= 0)
            ::close(fd);
        if (!keep && !path.empty())
            ::unlink(path.c_str());
    }
};

constexpr unsigned TEMP_NAME_ATTEMPTS = 16;

// Creates the temporary file exclusively and never through a link, so nothing planted in the
// directory (a link, a file of another user) can take the write. The process id keeps two running
// hosts that share a run directory off each other's file; a name that is taken (by a file a killed
// run left, or by anything else) is passed over for one with a random suffix.
int create_temp_file(const std::filesystem::path& path, std::string& temp_path)
{
    std::random_device random;
    for (unsigned attempt = 0;; ++attempt) {
        temp_path = attempt == 0 ? fmt::format("{}.tmp-{}", path.string(), long(::getpid()))
                                 : fmt::format("{}.tmp-{}-{:08x}", path.string(), long(::getpid()),
                                               unsigned(random()));
        const int fd =
            ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST || attempt + 1 == TEMP_NAME_ATTEMPTS)
            return fd;
    }
}

} // namespace

Result<void> replace_file(const std::filesystem::path& path, std::string_view contents)
{
    TempFile temp;
    temp.fd = create_temp_file(path, temp.path);
    if (temp.fd < 0) {
        const int error = errno;
        temp.path.clear();
        return error_text(path, error);
    }
    // A rewrite keeps the permissions the user gave the old file.
    struct stat old_stat {};
    if (::stat(path.c_str(), &old_stat) == 0)
        ::fchmod(temp.fd, old_stat.st_mode & 07777);

    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(temp.fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return error_text(path, errno);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(temp.fd) != 0)
        return error_text(path, errno);
    const int fd = temp.fd;
    temp.fd = -1;
    if (::close(fd) != 0)
        return error_text(path, errno);
    if (::rename(temp.path.c_str(), path.c_str()) != 0)
        return error_text(path, errno);
    temp.keep = true;
    return success();
}

} // namespace game
