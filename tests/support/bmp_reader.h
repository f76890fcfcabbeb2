// An independent reader of the 24-bit BMP files the program writes, for tests that check the
// pictures: it trusts nothing but the format's own fields.
#pragma once

#include <cstdint>
#include <vector>

namespace qvtest {

struct DecodedBmp {
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB, top row first
    bool ok = false;              // a well-formed uncompressed bottom-up 24-bit file
};

DecodedBmp read_bmp(const std::vector<uint8_t>& bytes);

} // namespace qvtest
