// An open host file behind a DOS handle: a POSIX descriptor owned by the record, so that a
// duplicated handle refers to the same open file and shares its position.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace game {

class HostFile {
  public:
    HostFile() = default;
    explicit HostFile(int fd) : fd_(fd) {}
    ~HostFile() { close(); }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;
    HostFile(HostFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    HostFile& operator=(HostFile&& o) noexcept
    {
        if (this != &o) {
            close();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }

    // A regular file opened for reading only; none for a missing file or a directory.
    static std::optional<HostFile> open_read(const std::filesystem::path& path);
    // A regular file opened for reading and writing, never created; none for a directory.
    static std::optional<HostFile> open_read_write(const std::filesystem::path& path);
    // Opened for writing only, created when missing, truncated when present.
    static std::optional<HostFile> create_truncate(const std::filesystem::path& path);

    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();

    // A second descriptor on the same open file (shared position); none when the host refuses.
    std::optional<HostFile> duplicate() const;
    // Reads up to n bytes at the current position, retrying interrupted and short reads; stops
    // at the end of the file or at an error and returns how many bytes arrived.
    size_t read_full(uint8_t* out, size_t n);
    // Writes all n bytes at the current position; false on a host error.
    bool write_all(const uint8_t* bytes, size_t n);
    // Moves the position (whence SEEK_SET, SEEK_CUR or SEEK_END); the new position or none.
    std::optional<uint64_t> seek(int64_t offset, int whence);
    std::optional<uint64_t> position() const;
    bool set_length(uint64_t length);

  private:
    int fd_ = -1;
};

// Copies the regular file src to dst through a temporary file beside dst that is renamed into
// place only when the whole copy succeeded, so a failed copy never leaves a partial dst.
bool copy_file_replacing(const std::filesystem::path& src, const std::filesystem::path& dst);

} // namespace game
