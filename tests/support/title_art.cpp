/*
 * Paints two 640x480 pictures with one byte per pixel and packs them behind an offset table into
 * one resource file image. Separately, plant_title_font writes a font record and its 256 glyphs
 * straight into guest memory. The contents are fixed, so tests can work out expected pixels by
 * hand.
 */
#include "tests/support/title_art.h"

#include <cstring>

namespace qvtest {

std::vector<uint8_t> synthetic_title_picture()
{
    std::vector<uint8_t> p(640 * 480, 9);
    std::memset(p.data() + 163 * 640, 1, 30 * 640);
    // Only multiples of four are drawn, so the strokes stand at columns 288 to 440 and 456 to 632.
    for (int y = 168; y <= 186; ++y)
        for (int x = 286; x <= 632; ++x)
            if ((x <= 443 || x >= 453) && x % 4 == 0)
                p[y * 640 + x] = 43;
    return p;
}

std::vector<uint8_t> synthetic_second_picture()
{
    std::vector<uint8_t> p(640 * 480, 5);
    for (int y = 102; y <= 121; ++y)
        std::memset(p.data() + y * 640, 1, 215);
    p[105 * 640 + 10] = 116;
    p[108 * 640 + 20] = 23;
    return p;
}

std::vector<uint8_t> synthetic_title_file()
{
    std::vector<uint8_t> f(TITLE_FILE_SIZE, 0);
    // The table starts at byte 8, and its 56 entries of 4 bytes end at 232, where the first
    // picture begins.
    auto put = [&](size_t k, uint32_t v) { std::memcpy(f.data() + 8 + 4 * k, &v, 4); };
    // Entries 1 to 37 share one offset, so a resource measured up to the next entry's offset is
    // empty for 1 to 36, while 37 spans the second picture.
    for (size_t k = 0; k < 56; ++k)
        put(k, k == 0 ? TITLE_MAIN_OFFSET : k <= 37 ? TITLE_SECOND_OFFSET : TITLE_FILE_SIZE);
    const std::vector<uint8_t> main = synthetic_title_picture();
    const std::vector<uint8_t> second = synthetic_second_picture();
    std::memcpy(f.data() + TITLE_MAIN_OFFSET, main.data(), main.size());
    std::memcpy(f.data() + TITLE_SECOND_OFFSET, second.data(), second.size());
    return f;
}

void plant_title_font(x86::Cpu& cpu)
{
    // A glyph slot is a 2-byte width plus room for 6x8 pixels, 50 bytes; the narrower blank uses
    // only 26 of them.
    constexpr uint16_t HEIGHT = 8, STRIDE = 2 + 6 * 8;
    x86::write_u32(cpu, 0x60732F, TITLE_FONT_AT);
    x86::write_u16(cpu, 0x607343, HEIGHT);
    x86::write_u16(cpu, 0x607349, 1);
    x86::write_u16(cpu, 0x60734D, STRIDE);
    const uint32_t table = TITLE_FONT_AT + 14;
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t g = table + c * STRIDE;
        const uint16_t w = c == ' ' ? 3 : 6;
        x86::write_u16(cpu, g, w);
        for (uint32_t i = 0; i < uint32_t(w) * HEIGHT; ++i)
            x86::write_u8(cpu, g + 2 + i, i == 7u * w ? 255 : 7);
    }
}

} // namespace qvtest
