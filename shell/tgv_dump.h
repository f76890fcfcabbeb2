// run_tgv_dump: the movie-frame dump mode, every fifteenth decoded video frame of a movie written
// as a bitmap under out/ in the current directory, with a one-line summary of the movie.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace game {

inline constexpr uint64_t TGV_DUMP_DEFAULT_FRAMES = 150;

// The frame limit of the count argument: absent, empty, not a number or too large gives 150.
uint64_t tgv_dump_frame_limit(const std::optional<std::string>& count);

void run_tgv_dump(const std::string& file, const std::optional<std::string>& count);

} // namespace game
