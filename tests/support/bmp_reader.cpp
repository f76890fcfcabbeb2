/*
 * Decodes a 24-bit BMP held in memory into pixels that tests can compare. read_bmp checks the
 * header and the exact file size, then converts row by row, with le16 and le32 assembling header
 * fields from single bytes. A mismatch returns early with ok still false, possibly with size or
 * pixels already filled in, so callers must check ok first.
 */
#include "tests/support/bmp_reader.h"

#include <cstddef>

namespace qvtest {

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}
uint32_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}

} // namespace

// Rows are stored bottom-up, each padded with zero bytes to a multiple of 4.
DecodedBmp read_bmp(const std::vector<uint8_t>& b)
{
    DecodedBmp d;
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || le32(b, 2) != b.size() ||
        le32(b, 14) != 40 || le16(b, 26) != 1 || le16(b, 28) != 24 || le32(b, 30) != 0)
        return d;
    d.width = le32(b, 18);
    d.height = le32(b, 22);
    // Width 5 needs 15 bytes, rounded up to 16.
    size_t stride = (size_t(d.width) * 3 + 3) / 4 * 4;
    size_t data = le32(b, 10);
    if (data + stride * d.height != b.size())
        return d;
    d.pixels.resize(size_t(d.width) * d.height);
    for (uint32_t y = 0; y < d.height; ++y) {
        size_t row = data + size_t(d.height - 1 - y) * stride;
        for (uint32_t x = 0; x < d.width; ++x) {
            const uint8_t* p = &b[row + 3 * x];
            // The file stores blue, green, red.
            d.pixels[size_t(y) * d.width + x] = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        for (size_t k = row + 3 * size_t(d.width); k < row + stride; ++k)
            if (b[k] != 0)
                return d;
    }
    d.ok = true;
    return d;
}

} // namespace qvtest
