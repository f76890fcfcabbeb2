/*
 * Assembles the song in one growing byte vector: header and table space first, then each chunk
 * appended at the end and its offset written back into the table.
 */
#include "tests/support/hmi_builder.h"

#include <cstring>

#include "tests/support/le_builder.h"

namespace qvtest {

std::vector<uint8_t> hmi_song(int16_t tick_rate, const std::vector<HmiTrack>& tracks, int16_t count)
{
    std::vector<uint8_t> image(HMI_TABLE_AT + 4 * tracks.size());
    std::memcpy(image.data(), "HMI-MIDISONG061595", 18);
    put_u16(image, 0xD4, static_cast<uint16_t>(tick_rate));
    put_u16(image, 0xE4, static_cast<uint16_t>(count));
    put_u32(image, 0xE8, HMI_TABLE_AT);
    for (size_t j = 0; j < tracks.size(); ++j) {
        // With one track the table ends at 0x104, so the chunk starts there and its events at
        // 0x184.
        const auto chunk = static_cast<uint32_t>(image.size());
        put_u32(image, HMI_TABLE_AT + 4 * j, chunk);
        image.resize(chunk + 128);
        // Counted from the chunk's start, not the image's.
        put_u32(image, chunk + 0x57, 128);
        image[chunk + 0x7B] = tracks[j].channel_byte;
        image.insert(image.end(), tracks[j].events.begin(), tracks[j].events.end());
    }
    return image;
}

std::vector<uint8_t> hmi_song(int16_t tick_rate, const std::vector<HmiTrack>& tracks)
{
    return hmi_song(tick_rate, tracks, static_cast<int16_t>(tracks.size()));
}

} // namespace qvtest
