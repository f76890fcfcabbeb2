// Builders of TGV movie files for tests: chunks, audio headers, key frames with an LZ stream and
// delta frames with their bit streams, laid out byte by byte as the format gives them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace qvtest {

using Bytes = std::vector<uint8_t>;

void put16(Bytes& b, uint32_t v);
void put32(Bytes& b, uint32_t v);
Bytes chunk(uint32_t tag, const Bytes& payload);
Bytes cat(std::initializer_list<Bytes> parts);
Bytes audio_header(uint32_t rate, uint8_t channels);

// A key frame: size fields, `palette` (count announced separately), then an LZ stream with the
// flag byte clear, the unpacked size and `commands`.
Bytes key_frame(uint32_t w, uint32_t h, const std::vector<uint32_t>& palette, uint32_t count,
                const Bytes& commands, uint32_t unpacked);

// Literal-only LZ commands for `data`.
Bytes literals(const Bytes& data);

struct PackedBlock {
    uint8_t c[4];
    uint32_t w;
};

Bytes delta_frame(const std::vector<std::pair<int, int>>& vectors, const std::vector<Bytes>& raw,
                  const std::vector<PackedBlock>& packed, uint32_t code_bits,
                  const std::vector<uint32_t>& codes);

} // namespace qvtest
