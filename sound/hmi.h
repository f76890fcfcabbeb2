// The HMI song image as the parser and the sequencer read it: header and track chunk offsets,
// bounded little-endian reads and the variable-length numbers of the event data. A read past the
// end of the image gives 0, so a malformed song never reads outside it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace game {

inline constexpr std::string_view HMI_MAGIC = "HMI-MIDISONG061595";
inline constexpr uint64_t HMI_HEADER_BYTES = 256;
inline constexpr uint64_t HMI_TICK_RATE = 0xD4;   // i16, ticks per second
inline constexpr uint64_t HMI_TRACK_COUNT = 0xE4; // i16
inline constexpr uint64_t HMI_TRACK_TABLE = 0xE8; // u32 offset of the table of u32 chunk offsets
inline constexpr uint64_t HMI_TRACK_HEADER_BYTES = 128;
inline constexpr uint64_t HMI_TRACK_DATA = 0x57;    // u32 offset of the events from the chunk
inline constexpr uint64_t HMI_TRACK_CHANNEL = 0x7B; // u8, low four bits

inline uint8_t hmi_u8(const std::vector<uint8_t>& data, uint64_t pos)
{
    return pos < data.size() ? data[pos] : 0;
}

inline uint16_t hmi_u16(const std::vector<uint8_t>& data, uint64_t pos)
{
    return static_cast<uint16_t>(hmi_u8(data, pos) | (hmi_u8(data, pos + 1) << 8));
}

inline uint32_t hmi_u32(const std::vector<uint8_t>& data, uint64_t pos)
{
    return uint32_t(hmi_u16(data, pos)) | (uint32_t(hmi_u16(data, pos + 2)) << 16);
}

// Seven bits per byte, most significant group first, bit 0x80 on every byte but the last; stops
// at the end of the data. `pos` ends after the last byte read.
inline uint32_t hmi_varlen(const std::vector<uint8_t>& data, uint64_t& pos)
{
    uint32_t value = 0;
    while (pos < data.size()) {
        const uint8_t b = data[pos++];
        value = (value << 7) | (b & 0x7Fu);
        if (!(b & 0x80))
            break;
    }
    return value;
}

} // namespace game
