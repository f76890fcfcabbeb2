// Reading a small configuration file whole without trusting what sits at its path: a FIFO, a
// device or an endless file there must not hang or exhaust the program.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

enum class SmallFileStatus { Ok, Missing, NotRegular, TooLarge, Failed };

struct SmallFile {
    SmallFileStatus status = SmallFileStatus::Missing;
    std::string bytes;     // the whole file when Ok
    std::error_code error; // the system's reason when Failed
};

// The file at `path` (a link is followed) when it is a regular file of at most `cap` bytes. Never
// waits on a FIFO or a device and never reads more than `cap` + 1 bytes.
SmallFile read_small_regular_file(const std::filesystem::path& path, size_t cap);

} // namespace platform
