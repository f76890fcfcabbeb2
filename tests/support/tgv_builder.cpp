/*
 * Assembles TGV data in memory as byte vectors. The header and frame builders append their fields
 * to a payload, chunk puts a tag and size in front of it, and cat joins the pieces into a file.
 * key_frame writes the palette count and unpacked size as given, without comparing them with the
 * data, so a test can make them disagree.
 */
#include "tests/support/tgv_builder.h"

#include <algorithm>

#include "frontend/tgv.h"

namespace qvtest {

namespace {

// Packs values lowest bit first, filling each byte from bit 0 up. put(5, 3) followed by put(1, 2)
// gives the single byte 0x0D.
struct BitWriter {
    Bytes bytes;
    uint64_t bits = 0;
    void put(uint64_t value, uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i, ++bits) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if ((value >> i) & 1)
                bytes.back() |= uint8_t(1u << (bits % 8));
        }
    }
};

} // namespace

void put16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void put32(Bytes& b, uint32_t v)
{
    put16(b, v);
    put16(b, v >> 16);
}

Bytes chunk(uint32_t tag, const Bytes& payload)
{
    Bytes b;
    put32(b, tag);
    // The size includes the 8 bytes of tag and size: a 10-byte payload is announced as 18.
    put32(b, uint32_t(payload.size() + 8));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes audio_header(uint32_t rate, uint8_t channels)
{
    Bytes p;
    put32(p, game::TGV_AUDIO_FORMAT);
    put32(p, rate);
    p.push_back(0);
    p.push_back(channels);
    p.push_back(0);
    p.push_back(0);
    return p;
}

Bytes key_frame(uint32_t w, uint32_t h, const std::vector<uint32_t>& palette, uint32_t count,
                const Bytes& commands, uint32_t unpacked)
{
    Bytes p;
    put16(p, w);
    put16(p, h);
    put16(p, 0);
    put16(p, count);
    put32(p, 0);
    // Colours go out with bits 16 to 23 first, and the 24-bit unpacked size below is high byte
    // first too, unlike the little-endian put16 and put32 fields.
    for (uint32_t c : palette) {
        p.push_back(uint8_t(c >> 16));
        p.push_back(uint8_t(c >> 8));
        p.push_back(uint8_t(c));
    }
    p.push_back(0); // flags
    p.push_back(0);
    p.push_back(uint8_t(unpacked >> 16));
    p.push_back(uint8_t(unpacked >> 8));
    p.push_back(uint8_t(unpacked));
    p.insert(p.end(), commands.begin(), commands.end());
    return p;
}

// 0xE0-0xFB take multiples of four, 0xFC-0xFF up to three.
Bytes literals(const Bytes& data)
{
    Bytes out;
    size_t i = 0;
    // For 118 bytes this emits 0xFB with 112 bytes, then 0xE0 with 4, leaving 2 for the closing
    // command 0xFE.
    while (data.size() - i >= 4) {
        const size_t n = std::min<size_t>((data.size() - i) / 4 * 4, 112);
        out.push_back(uint8_t(0xE0 + (n - 4) / 4));
        out.insert(out.end(), data.begin() + i, data.begin() + i + n);
        i += n;
    }
    // Written even when nothing is left over, so empty data still yields a lone 0xFC.
    out.push_back(uint8_t(0xFC + (data.size() - i)));
    out.insert(out.end(), data.begin() + i, data.end());
    return out;
}


Bytes delta_frame(const std::vector<std::pair<int, int>>& vectors, const std::vector<Bytes>& raw,
                  const std::vector<PackedBlock>& packed, uint32_t code_bits,
                  const std::vector<uint32_t>& codes)
{
    Bytes p;
    put16(p, uint32_t(vectors.size()));
    put16(p, uint32_t(raw.size()));
    put16(p, uint32_t(packed.size()));
    put16(p, code_bits);
    put32(p, 0);
    BitWriter v;
    for (auto [x, y] : vectors) {
        // Ten-bit two's complement: -1 is stored as 0x3FF, and components outside -512..511 would
        // wrap.
        v.put(uint32_t(x) & 0x3FF, 10);
        v.put(uint32_t(y) & 0x3FF, 10);
    }
    // The vector bits are zero-padded to whole 32-bit words: one vector fills 20 bits, hence 3
    // bytes, and grows to 4.
    v.bytes.resize((20 * vectors.size() + 31) / 32 * 4, 0);
    p.insert(p.end(), v.bytes.begin(), v.bytes.end());
    for (const Bytes& r : raw)
        p.insert(p.end(), r.begin(), r.end());
    // Blocks and codes share one stream. A block takes 64 bits, so the codes start on a byte
    // boundary, and the end is padded only to a full byte.
    BitWriter rest;
    for (const PackedBlock& b : packed) {
        for (uint8_t c : b.c)
            rest.put(c, 8);
        rest.put(b.w, 32);
    }
    for (uint32_t c : codes)
        rest.put(c, code_bits);
    p.insert(p.end(), rest.bytes.begin(), rest.bytes.end());
    return p;
}

} // namespace qvtest
