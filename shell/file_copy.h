// Streamed copies between host files for the asset import, reporting the system's own reason for
// a failure (a full disk says "No space left on device" on every path), and stoppable between
// blocks so an interrupted import can clean up.
#pragma once

#include <cstdint>
#include <filesystem>

#include "machine/result.h"

namespace game {

inline constexpr const char* TEXT_IMPORT_INTERRUPTED = "Import interrupted";

// Asked before every block of a copy; true ends the copy with TEXT_IMPORT_INTERRUPTED.
using StopCheck = bool (*)();

// Creates `path` as a new empty file for writing (never an existing file, never through a link).
Result<int> create_new_file(const std::filesystem::path& path);

// Writes all `count` bytes, retrying interrupted and short writes.
Result<void> write_all(int out, const uint8_t* data, size_t count);

// Copies from `in`, starting at byte `offset`, to `out` through an 8 KiB buffer until `size` bytes
// are copied or `in` ends; returns the number of bytes copied.
Result<uint64_t> copy_bytes(int in, uint64_t offset, uint64_t size, int out,
                            StopCheck stop = nullptr);

} // namespace game
