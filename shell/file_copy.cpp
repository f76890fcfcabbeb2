// Positioned reads and full writes through one small buffer, so no file is held in memory and
// every error keeps its errno.
#include "shell/file_copy.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace game {

namespace {

constexpr size_t COPY_BUFFER_SIZE = 8192;

} // namespace

Result<int> create_new_file(const std::filesystem::path& path)
{
    // O_EXCL makes an existing name fail instead of being truncated. The caller owns the returned
    // descriptor and must close it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return os_error(errno);
    return fd;
}

Result<void> write_all(int out, const uint8_t* data, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t put = ::write(out, data + done, count - done);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        // A short write moves the start forward, so the next call sends only the remainder.
        done += size_t(put);
    }
    return success();
}

// pread leaves the position of `in` alone, while `out` is written at its current position. An
// early end of `in` is no error: the caller must compare the returned count with `size`.
Result<uint64_t> copy_bytes(int in, uint64_t offset, uint64_t size, int out, StopCheck stop)
{
    uint8_t buffer[COPY_BUFFER_SIZE];
    uint64_t done = 0;
    while (done < size) {
        if (stop && stop())
            return Error{TEXT_IMPORT_INTERRUPTED};
        const size_t want = size - done < sizeof buffer ? size_t(size - done) : sizeof buffer;
        const ssize_t got = ::pread(in, buffer, want, off_t(offset + done));
        if (got < 0) {
            // Going back to the loop's top asks `stop` again, so a signal that interrupts the read
            // can end the copy at once.
            if (errno == EINTR)
                continue;
            return os_error(errno);
        }
        if (got == 0)
            break;
        if (auto r = write_all(out, buffer, size_t(got)); !r)
            return r.take_error();
        done += uint64_t(got);
    }
    return done;
}

} // namespace game
