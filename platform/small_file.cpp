// POSIX: stat before opening, so a device is never opened; a non-blocking open, so a FIFO that
// appears in between cannot hang it; fstat of what was opened; a read bounded by the cap.
#include "platform/small_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

SmallFile failed(int err)
{
    SmallFile out;
    out.status =
        err == ENOENT || err == ENOTDIR ? SmallFileStatus::Missing : SmallFileStatus::Failed;
    out.error = {err, std::system_category()};
    return out;
}

SmallFile with_status(SmallFileStatus status)
{
    SmallFile out;
    out.status = status;
    return out;
}

} // namespace

SmallFile read_small_regular_file(const std::filesystem::path& path, size_t cap)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return failed(errno);
    if (!S_ISREG(st.st_mode))
        return with_status(SmallFileStatus::NotRegular);
    if (static_cast<unsigned long long>(st.st_size) > cap)
        return with_status(SmallFileStatus::TooLarge);

    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return failed(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    if (::fstat(fd, &st) != 0)
        return failed(errno);
    if (!S_ISREG(st.st_mode))
        return with_status(SmallFileStatus::NotRegular);

    SmallFile out;
    out.status = SmallFileStatus::Ok;
    // One byte beyond the cap tells a file that grew since the stat from one that fits.
    out.bytes.resize(cap + 1);
    size_t done = 0;
    while (done < out.bytes.size()) {
        const ssize_t got = ::read(fd, out.bytes.data() + done, out.bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failed(errno);
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    if (done > cap)
        return with_status(SmallFileStatus::TooLarge);
    out.bytes.resize(done);
    return out;
}

} // namespace platform
