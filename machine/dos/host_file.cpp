/*
 * Gives the DOS file services their access to host files through POSIX calls. Opening goes through
 * one helper that accepts regular files only, and the descriptor then lives in a HostFile that
 * closes it. Failed opens, seeks and transfers surface as an empty optional, false or a short
 * count, and transfers resume after a signal or a partial result. The copy routine builds on
 * these: it fills a temporary file and then renames it over the target.
 */
#include "machine/dos/host_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace game {

namespace {

// Files the game creates (its saves) are ordinary user files: read and write for everyone the
// umask allows. O_CREAT without a mode would take whatever the third argument slot holds.
constexpr mode_t CREATE_MODE = 0666;

std::optional<HostFile> open_regular(const std::filesystem::path& path, int flags)
{
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, CREATE_MODE);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    // From here the descriptor has an owner, so the early return below also closes it.
    HostFile f(fd);
    // Linux opens a directory for reading like a file; DOS never sees one as a file.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return f;
}

} // namespace

std::optional<HostFile> HostFile::open_read(const std::filesystem::path& path)
{
    return open_regular(path, O_RDONLY);
}

std::optional<HostFile> HostFile::open_read_write(const std::filesystem::path& path)
{
    return open_regular(path, O_RDWR);
}

std::optional<HostFile> HostFile::create_truncate(const std::filesystem::path& path)
{
    return open_regular(path, O_WRONLY | O_CREAT | O_TRUNC);
}

void HostFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    // Marks the record empty, so a later call, such as the destructor's, does not close a
    // descriptor number the host may have reused.
    fd_ = -1;
}

std::optional<HostFile> HostFile::duplicate() const
{
    if (fd_ < 0)
        return std::nullopt;
    // Close-on-exec has to be asked for here, since a duplicate does not inherit that flag.
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    return HostFile(fd);
}

size_t HostFile::read_full(uint8_t* out, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd_, out + got, n - got);
        if (r < 0 && errno == EINTR)
            continue;
        // Zero is the end of the file; an error ends the loop the same way, and the bytes already
        // read still count.
        if (r <= 0)
            break;
        got += static_cast<size_t>(r);
    }
    return got;
}

bool HostFile::write_all(const uint8_t* bytes, size_t n)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::write(fd_, bytes + done, n - done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

std::optional<uint64_t> HostFile::seek(int64_t offset, int whence)
{
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    if (r < 0)
        return std::nullopt;
    return static_cast<uint64_t>(r);
}

std::optional<uint64_t> HostFile::position() const
{
    off_t r = ::lseek(fd_, 0, SEEK_CUR);
    if (r < 0)
        return std::nullopt;
    return static_cast<uint64_t>(r);
}

bool HostFile::set_length(uint64_t length)
{
    // off_t is signed, so a larger length would turn negative in the cast.
    if (length > static_cast<uint64_t>(INT64_MAX))
        return false;
    int r;
    do {
        r = ::ftruncate(fd_, static_cast<off_t>(length));
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

} // namespace game

namespace game {

bool copy_file_replacing(const std::filesystem::path& src, const std::filesystem::path& dst)
{
    std::optional<HostFile> in = HostFile::open_read(src);
    if (!in)
        return false;
    // Kept in the target's directory because rename cannot cross file systems.
    std::string tmp_name = (dst.parent_path() / ".qvcopy-XXXXXX").native();
    int fd = ::mkstemp(tmp_name.data());
    if (fd < 0)
        return false;
    HostFile out(fd);
    // mkstemp creates the file with mode 0600; fchmod sets 0644 whatever the umask.
    bool ok = ::fchmod(fd, 0644) == 0;
    std::vector<uint8_t> buf(65536);
    while (ok) {
        ssize_t r = ::read(in->fd(), buf.data(), buf.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            ok = false;
        if (r <= 0)
            break;
        ok = out.write_all(buf.data(), static_cast<size_t>(r));
    }
    // The data is flushed before the name changes, so a crash after the rename does not expose an
    // empty target.
    ok = ok && ::fsync(fd) == 0;
    out.close();
    if (ok && ::rename(tmp_name.c_str(), dst.c_str()) == 0)
        return true;
    ::unlink(tmp_name.c_str());
    return false;
}

} // namespace game
