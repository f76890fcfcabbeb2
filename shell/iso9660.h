// Our own reader of ISO-9660 images, just enough for the asset import: bounded positioned reads,
// directory listings of the primary volume and streamed copies of file extents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/result.h"
#include "shell/file_copy.h"

namespace game {

inline constexpr uint64_t ISO_SECTOR_SIZE = 2048;
inline constexpr uint64_t ISO_DESCRIPTOR_START = 0x8000;
inline constexpr uint64_t ISO_DESCRIPTOR_END = 0x28000;
inline constexpr uint64_t ISO_MAX_EXTENT = 0x800000;
inline constexpr uint64_t ISO_MAX_FILE_SIZE = 0x20000000;
inline constexpr size_t ISO_ROOT_RECORD_OFFSET = 156;
inline constexpr size_t ISO_BLOCK_SIZE_OFFSET = 128;

struct IsoDirEntry {
    std::string name; // file identifier up to its first ';'
    uint64_t offset = 0;
    uint64_t size = 0;
    bool is_dir = false;
};

// Exactly `count` bytes at `offset` of the image (file descriptor `image`, `image_size` bytes).
Result<std::vector<uint8_t>> read_iso_extent(int image, uint64_t image_size, uint64_t offset,
                                             uint64_t count);

// The entries of one directory in on-disc order, without the directory itself and its parent.
Result<std::vector<IsoDirEntry>> read_iso_directory(int image, uint64_t image_size,
                                                    uint64_t extent_offset, uint64_t extent_size);

// One directory record (`size` is the record's length).
Result<IsoDirEntry> parse_iso_dir_record(uint64_t image_size, const uint8_t* record, size_t size);

// The root directory record of the primary volume: scans the volume descriptors from sector 16 and
// checks the logical block size.
Result<IsoDirEntry> read_iso_root_record(int image, uint64_t image_size);

// Streams `size` bytes from `offset` of the image to the file descriptor `out` through an 8 KiB
// buffer; an image that ends early is "Truncated ISO file".
Result<void> copy_iso_file(int image, uint64_t offset, uint64_t size, int out,
                           StopCheck stop = nullptr);

} // namespace game
