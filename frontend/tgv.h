// TGV movies: the chunk reader and the frame decoder shared by the movie player and the
// movie-frame dump. Movie files are untrusted: every read past an end gives 0, a malformed payload
// stops its own decoding early, and nothing is ever reported.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace game {

inline constexpr uint32_t TGV_KEY_FRAME = 0x5447566B;   // "kVGT"
inline constexpr uint32_t TGV_DELTA_FRAME = 0x54475666; // "fVGT"
inline constexpr uint32_t TGV_AUDIO_HEADER = 0x684E5331; // "1SNh"
inline constexpr uint32_t TGV_AUDIO_DATA = 0x644E5331;   // "1SNd"
inline constexpr uint32_t TGV_AUDIO_FORMAT = 0x53435856; // "VXCS"
inline constexpr double TGV_FPS = 15.0;

// A key frame larger than this either way is refused instead of allocating what the file says.
inline constexpr uint64_t TGV_MAX_SIDE = 4096;
// Movie audio outside this rate range is not played (a rate of 0 would never advance).
inline constexpr uint32_t TGV_MIN_AUDIO_RATE = 1;
inline constexpr uint32_t TGV_MAX_AUDIO_RATE = 192000;

struct TgvChunk {
    uint64_t offset = 0; // of the payload in the file
    uint32_t tag = 0;
    uint64_t size = 0; // of the payload
};

struct TgvMovie {
    std::vector<uint8_t> bytes;
    std::vector<TgvChunk> chunks;
    uint32_t audio_rate = 22050;
    uint32_t audio_channels = 2; // never 0

    std::span<const uint8_t> payload(const TgvChunk& chunk) const
    {
        return {bytes.data() + chunk.offset, chunk.size};
    }
};

struct TgvDecoder {
    std::vector<uint8_t> frame; // width x height palette indices, row by row
    std::vector<std::pair<int32_t, int32_t>> vectors;
    uint64_t width = 0;
    uint64_t height = 0;
    std::array<uint32_t, 256> palette{}; // 0x00RRGGBB

    // Scratch of the last delta frame, kept so steady-state decoding does not allocate.
    std::vector<uint8_t> previous;
    std::vector<uint8_t> packed_blocks;
};

// The chunk list of a movie already in memory.
TgvMovie parse_tgv(std::vector<uint8_t> bytes);

// Reads the whole file; none when it cannot be read.
std::optional<TgvMovie> open_tgv(const std::filesystem::path& path);

void decode_tgv_frame(TgvDecoder& decoder, bool key_frame, std::span<const uint8_t> payload);

// The decoder's frame as 0x00RRGGBB pixels through its palette; `pixels` grows to fit.
void tgv_frame_pixels(const TgvDecoder& decoder, std::vector<uint32_t>& pixels);

} // namespace game
