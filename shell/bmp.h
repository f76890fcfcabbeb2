// write_bmp: the 24-bit BMP files of screenshots, the final frame and the movie-frame dump
// (bottom-up rows of blue, green, red, each row padded with zero bytes to a multiple of 4).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "machine/result.h"

namespace game {

// Writes width x height pixels (0x00RRGGBB, row by row from the top) to path, replacing an existing
// file. Missing parent directories are created first; an error there shows only as the write error.
Result<void> write_bmp(const std::string& path, uint64_t width, uint64_t height,
                       std::span<const uint32_t> pixels);

} // namespace game
