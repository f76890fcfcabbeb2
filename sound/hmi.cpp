// The HMI song parser: the header's tick rate and track table, one cursor per usable track
// chunk at its first delta time. Everything else in the image (instruments, the rest of the
// headers) is left to the sequencer or ignored.
#include "sound/hmi.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "sound/song.h"

namespace game {

std::optional<Song> Song::parse(std::vector<uint8_t> image)
{
    const uint64_t size = image.size();
    if (size < HMI_HEADER_BYTES ||
        std::memcmp(image.data(), HMI_MAGIC.data(), HMI_MAGIC.size()) != 0)
        return std::nullopt;

    Song song;
    const auto rate = static_cast<int16_t>(hmi_u16(image, HMI_TICK_RATE));
    song.tick_rate = std::max<int16_t>(rate, 1);
    const auto count = std::max<int16_t>(static_cast<int16_t>(hmi_u16(image, HMI_TRACK_COUNT)), 0);
    const uint64_t table = hmi_u32(image, HMI_TRACK_TABLE);

    // Offsets are summed in 64 bits, so no entry can wrap back into the image.
    for (uint64_t j = 0; j < uint64_t(count); ++j) {
        if (table + 4 * j + 4 > size)
            break;
        const uint64_t chunk = hmi_u32(image, table + 4 * j);
        if (chunk + HMI_TRACK_HEADER_BYTES > size)
            continue;
        uint64_t pos = chunk + hmi_u32(image, chunk + HMI_TRACK_DATA);
        if (pos >= size)
            continue;
        SongTrack track;
        track.channel = image[chunk + HMI_TRACK_CHANNEL] & 0x0F;
        track.delta = hmi_varlen(image, pos);
        track.pos = pos;
        song.tracks.push_back(track);
    }
    song.data = std::move(image);
    return song;
}

} // namespace game
