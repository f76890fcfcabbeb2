// HMI song images built by hand from the format: the header with its magic, tick rate, track
// count and track table, and one track chunk per track (a 128-byte header naming the event data
// and the channel, then the events).
#pragma once

#include <cstdint>
#include <vector>

namespace qvtest {

inline constexpr uint32_t HMI_TABLE_AT = 0x100; // where the builder puts the track table

struct HmiTrack {
    uint8_t channel_byte = 0;    // the chunk's channel byte; the parser keeps its low four bits
    std::vector<uint8_t> events; // the event data, starting with its first delta time
};

// A song image: tracks in table order right after the table. `count` overrides the header's
// track count (default: the number of tracks).
std::vector<uint8_t> hmi_song(int16_t tick_rate, const std::vector<HmiTrack>& tracks);
std::vector<uint8_t> hmi_song(int16_t tick_rate, const std::vector<HmiTrack>& tracks,
                              int16_t count);

} // namespace qvtest
