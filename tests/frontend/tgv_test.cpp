// qv-label: frontend
// TGV movies: the chunk walk on short and malformed files, key frames (palette counts, each LZ
// command kind, the stream's limits) and delta frames (vectors, raw and packed blocks, code widths,
// cells at the frame's edges), with a naive per-pixel delta decoder as the reference on random
// payloads.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/tgv.h"
#include "tests/support/tgv_builder.h"

namespace {

using game::TgvDecoder;
using Bytes = std::vector<uint8_t>;
using qvtest::audio_header;
using qvtest::cat;
using qvtest::chunk;
using qvtest::delta_frame;
using qvtest::key_frame;
using qvtest::literals;
using qvtest::PackedBlock;

TgvDecoder keyed(uint32_t w, uint32_t h, const Bytes& pixels)
{
    TgvDecoder d;
    game::decode_tgv_frame(d, true, key_frame(w, h, {}, 0, literals(pixels), uint32_t(pixels.size())));
    return d;
}

TEST(TgvChunks, WalkOnShortAndMalformedFiles)
{
    struct Case {
        const char* name;
        Bytes file;
        size_t chunks;
        uint32_t rate;
        uint32_t channels;
    };
    const Bytes seven(7, 0x41);
    const Case cases[] = {
        {"fewer than 8 bytes", seven, 0, 22050, 2},
        {"empty file", {}, 0, 22050, 2},
        {"audio header with 0 channels",
         cat({chunk(game::TGV_AUDIO_HEADER, audio_header(11025, 0)), chunk(0x31323334, {1, 2})}),
         2, 11025, 1},
        {"later audio header wins",
         cat({chunk(game::TGV_AUDIO_HEADER, audio_header(11025, 1)),
              chunk(game::TGV_AUDIO_HEADER, audio_header(44100, 2))}),
         2, 44100, 2},
        {"audio header of another format sets nothing",
         chunk(game::TGV_AUDIO_HEADER, Bytes{'X', 'X', 'X', 'X', 1, 2, 3, 4, 0, 1, 0, 0}), 1, 22050,
         2},
        {"size below 8 stops the walk",
         cat({chunk(0x41414141, {1}), Bytes{'B', 'B', 'B', 'B', 7, 0, 0, 0, 0, 0, 0, 0},
              chunk(0x43434343, {})}),
         1, 22050, 2},
        {"a chunk past the end stops the walk",
         cat({chunk(0x41414141, {1}), Bytes{'B', 'B', 'B', 'B', 200, 0, 0, 0, 0, 0, 0, 0}}), 1,
         22050, 2},
        {"fewer than 8 bytes after a chunk end the walk",
         cat({chunk(0x41414141, {}), Bytes(7, 0x55)}), 1, 22050, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const game::TgvMovie m = game::parse_tgv(c.file);
        EXPECT_EQ(m.chunks.size(), c.chunks);
        EXPECT_EQ(m.audio_rate, c.rate);
        EXPECT_EQ(m.audio_channels, c.channels);
    }

    // Header fields cut off by the end of the file set nothing.
    Bytes cut = chunk(game::TGV_AUDIO_HEADER, audio_header(8000, 1));
    cut.resize(8 + 8); // the chunk's size now runs past the end, and so do rate and channels
    EXPECT_EQ(game::parse_tgv(cut).chunks.size(), 0u);

    const game::TgvMovie m = game::parse_tgv(cat({chunk(0x41414141, {9, 8}), chunk(0x42424242, {})}));
    ASSERT_EQ(m.chunks.size(), 2u);
    EXPECT_EQ(m.chunks[0].offset, 8u);
    EXPECT_EQ(m.chunks[0].tag, 0x41414141u);
    EXPECT_EQ(m.chunks[0].size, 2u);
    EXPECT_EQ(m.chunks[1].offset, 18u);
    EXPECT_EQ(m.chunks[1].size, 0u);
}

TEST(TgvChunks, OpenReadsTheWholeFileOrNothing)
{
    EXPECT_FALSE(game::open_tgv("/nonexistent/movie.tgv"));
    EXPECT_FALSE(game::open_tgv("/")); // a directory cannot be read as a movie
}

TEST(TgvKeyFrame, PaletteCounts)
{
    // 300 entries announced: 256 are read and the image starts after them (offset 780).
    std::vector<uint32_t> pal(256);
    for (uint32_t i = 0; i < 256; ++i)
        pal[i] = (i << 16) | ((255 - i) << 8) | (i ^ 0x5A);
    TgvDecoder d;
    game::decode_tgv_frame(d, true, key_frame(2, 2, pal, 300, literals({7, 8, 9, 10}), 4));
    EXPECT_EQ(d.palette[0], pal[0]);
    EXPECT_EQ(d.palette[255], pal[255]);
    EXPECT_EQ(d.frame, (Bytes{7, 8, 9, 10}));

    // Five entries replace entries 0-4 and keep the rest.
    game::decode_tgv_frame(d, true,
                           key_frame(2, 2, {0x010203, 0x040506, 0x070809, 0x0A0B0C, 0x0D0E0F}, 5,
                                     literals({1, 1, 1, 1}), 4));
    EXPECT_EQ(d.palette[0], 0x010203u);
    EXPECT_EQ(d.palette[4], 0x0D0E0Fu);
    EXPECT_EQ(d.palette[5], pal[5]);
    EXPECT_EQ(d.frame, (Bytes{1, 1, 1, 1}));

    // A count of 0 keeps the palette and takes the image from offset 12.
    game::decode_tgv_frame(d, true, key_frame(2, 2, {}, 0, literals({3, 2, 1, 0}), 4));
    EXPECT_EQ(d.palette[0], 0x010203u);
    EXPECT_EQ(d.frame, (Bytes{3, 2, 1, 0}));

    // A palette cut by the payload's end reads only the whole entries there are.
    Bytes cut = key_frame(1, 1, {0x112233, 0x445566}, 200, {}, 0);
    cut.resize(12 + 3 + 2);
    game::decode_tgv_frame(d, true, cut);
    EXPECT_EQ(d.palette[0], 0x112233u);
    EXPECT_EQ(d.palette[1], 0x040506u);
}

TEST(TgvKeyFrame, LzCommands)
{
    struct Case {
        const char* name;
        uint32_t width;
        Bytes commands;
        uint32_t unpacked;
        Bytes expected; // the whole frame (width x 1)
    };
    const Case cases[] = {
        // 0x00-0x7F: n = c & 3, m = ((c >> 2) & 7) + 3, d = (((c >> 5) & 3) << 8) + b1 + 1.
        {"short copy: 2 literals then 3 bytes from distance 2", 8,
         {0x02, 0x01, 'a', 'b'}, 5, {'a', 'b', 'a', 'b', 'a', 0, 0, 0}},
        // Distance 1, length 10 repeats the previous byte ten times (c = 0x1C: m = 7 + 3).
        {"distance 1 length 10", 12, {0xFD, 'z', 0x1C, 0x00}, 11,
         {'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 'z', 0}},
        // 0x80-0xBF: n = b1 >> 6, m = (c & 0x3F) + 4, d = ((b1 & 0x3F) << 8) + b2 + 1.
        {"medium copy with one literal", 8, {0xFE, 'p', 'q', 0x80, 0x40, 0x02, 'r'}, 7,
         {'p', 'q', 'r', 'p', 'q', 'r', 'p', 0}},
        // 0xC0-0xDF: n = c & 3, m = (((c >> 2) & 3) << 8) + b3 + 5, d = ((c >> 4) & 1) << 16 ...
        {"long copy", 10, {0xFD, 'k', 0xC0, 0x00, 0x00, 0x02}, 8,
         {'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k', 0, 0}},
        // 0xE0-0xFB: ((c & 0x1F) * 4) + 4 literals.
        {"literal run of eight", 8, {0xE1, 1, 2, 3, 4, 5, 6, 7, 8}, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"output limited by the frame", 3, {0xE0, 1, 2, 3, 4}, 4, {1, 2, 3}},
        {"copy limited by the frame", 4, {0xFD, 9, 0x1C, 0x00}, 11, {9, 9, 9, 9}},
        {"copy reaching before the frame start stops", 6, {0xFD, 5, 0x00, 0x05, 0xFD, 6}, 20,
         {5, 0, 0, 0, 0, 0}},
        {"literal run past the stream's end stops", 6, {0xFD, 5, 0xE0, 1, 2}, 20,
         {5, 0, 0, 0, 0, 0}},
        {"the size counts down to the end", 6, {0xFD, 5, 0xFD, 6}, 1, {5, 0, 0, 0, 0, 0}},
        {"size 0 decodes nothing", 4, {0xFD, 5}, 0, {0, 0, 0, 0}},
        // 0x04 is a two-byte command cut by the end: b1 reads as 0, so d = 1 and m = 4.
        {"command bytes past the end read as 0", 6, {0xFE, 1, 2, 0x04}, 20, {1, 2, 2, 2, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TgvDecoder d;
        game::decode_tgv_frame(d, true, key_frame(c.width, 1, {}, 0, c.commands, c.unpacked));
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.frame, c.expected);
    }

    // Flag bit 0: three extra bytes, the size at bytes 5-7 and the first command at byte 8.
    Bytes p = key_frame(4, 1, {}, 0, {}, 0);
    p.resize(12);
    p.insert(p.end(), {0x01, 0x00, 0xEE, 0xEE, 0xEE, 0x00, 0x00, 0x03, 0xFF, 4, 5, 6});
    TgvDecoder d;
    game::decode_tgv_frame(d, true, p);
    EXPECT_EQ(d.frame, (Bytes{4, 5, 6, 0}));
}

TEST(TgvKeyFrame, SizesAndTheCap)
{
    TgvDecoder d = keyed(4, 1, {1, 2, 3, 4});
    // Same size: an empty image keeps the pixels; another size starts from zero bytes.
    game::decode_tgv_frame(d, true, key_frame(4, 1, {}, 0, {}, 0));
    EXPECT_EQ(d.frame, (Bytes{1, 2, 3, 4}));
    game::decode_tgv_frame(d, true, key_frame(2, 1, {}, 0, {}, 0));
    EXPECT_EQ(d.frame, (Bytes{0, 0}));
    EXPECT_EQ(d.width, 2u);
    // Over the side cap: refused, nothing changes.
    game::decode_tgv_frame(d, true, key_frame(game::TGV_MAX_SIDE + 1, 1, {0xFFFFFF}, 1, {}, 0));
    EXPECT_EQ(d.width, 2u);
    EXPECT_EQ(d.palette[0], 0u);
    game::decode_tgv_frame(d, true, key_frame(65535, 65535, {}, 0, {}, 0));
    EXPECT_EQ(d.width, 2u);
    EXPECT_EQ(d.frame.size(), 2u);
    // A payload shorter than its fields changes nothing.
    game::decode_tgv_frame(d, true, Bytes{8, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(d.width, 2u);
}

Bytes ramp(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t(i * 7 + 1);
    return b;
}

TEST(TgvDeltaFrame, CellKinds)
{
    const Bytes start = ramp(8 * 8);
    const Bytes raw(16, 0xAA);
    Bytes raw_ramp(16);
    for (int i = 0; i < 16; ++i)
        raw_ramp[i] = uint8_t(0xB0 + i);
    // Selectors: pixel p takes (w >> 2(15 - p)) & 3; w = 0x1B1B1B1B gives 0,1,2,3 per row.
    const PackedBlock packed{{0x10, 0x11, 0x12, 0x13}, 0x1B1B1B1B};

    TgvDecoder d = keyed(8, 8, start);
    // Cells: (0,0) vector 0 = (+4,+4) from the previous frame, (1,0) raw 1, (0,1) packed 0,
    // (1,1) vector 1 one pixel outside -> unchanged.
    const Bytes p = delta_frame({{4, 4}, {1, 0}}, {raw, raw_ramp}, {packed}, 3, {0, 3, 4, 1});
    game::decode_tgv_frame(d, false, p);
    Bytes want = start;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            want[y * 8 + x] = start[(y + 4) * 8 + x + 4];
            want[y * 8 + 4 + x] = raw_ramp[y * 4 + x];
            want[(y + 4) * 8 + x] = uint8_t(0x10 + x);
        }
    EXPECT_EQ(d.frame, want);
    ASSERT_EQ(d.vectors.size(), 2u);
    EXPECT_EQ(d.vectors[0], (std::pair<int32_t, int32_t>(4, 4)));

    // Codes at or above N + R + P leave their cells unchanged; negative vectors read as signed.
    TgvDecoder e = keyed(8, 8, start);
    game::decode_tgv_frame(e, false, delta_frame({{-4, -4}}, {}, {}, 4, {15, 15, 15, 0}));
    want = start;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            want[(y + 4) * 8 + 4 + x] = start[y * 8 + x];
    EXPECT_EQ(e.frame, want);
    EXPECT_EQ(e.vectors[0], (std::pair<int32_t, int32_t>(-4, -4)));
}

TEST(TgvDeltaFrame, NothingWithoutAKeyFrameOrWithABadCodeWidth)
{
    TgvDecoder none;
    game::decode_tgv_frame(none, false, delta_frame({}, {Bytes(16, 1)}, {}, 1, {0}));
    EXPECT_TRUE(none.frame.empty());

    for (uint32_t bits : {0u, 26u}) {
        SCOPED_TRACE(bits);
        TgvDecoder d = keyed(4, 4, ramp(16));
        Bytes p = delta_frame({}, {Bytes(16, 1)}, {}, 1, {0});
        p[6] = uint8_t(bits);
        game::decode_tgv_frame(d, false, p);
        EXPECT_EQ(d.frame, ramp(16));
    }

    // Raw blocks running past the payload: the vectors are taken, nothing else.
    TgvDecoder t = keyed(4, 4, ramp(16));
    Bytes cut = delta_frame({{1, 2}}, {Bytes(16, 9)}, {}, 1, {1});
    cut.resize(cut.size() - 2);
    game::decode_tgv_frame(t, false, cut);
    EXPECT_EQ(t.frame, ramp(16));
    ASSERT_EQ(t.vectors.size(), 1u);
    EXPECT_EQ(t.vectors[0], (std::pair<int32_t, int32_t>(1, 2)));

    // Codes past the payload's end read as 0: every cell takes raw block 0.
    TgvDecoder z = keyed(8, 4, ramp(32));
    game::decode_tgv_frame(z, false, delta_frame({}, {Bytes(16, 3)}, {}, 8, {}));
    EXPECT_EQ(z.frame, Bytes(32, 3));
}

TEST(TgvDeltaFrame, EdgesOfFramesNotMultiplesOfFour)
{
    // 318 x 8: 79 cell columns; columns 316 and 317 keep their key-frame pixels.
    const Bytes start = ramp(318 * 8);
    TgvDecoder d = keyed(318, 8, start);
    std::vector<uint32_t> codes(79 * 2, 0);
    game::decode_tgv_frame(d, false, delta_frame({}, {Bytes(16, 0xEE)}, {}, 1, codes));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 318; ++x) {
            SCOPED_TRACE(testing::Message() << "x=" << x << " y=" << y);
            EXPECT_EQ(d.frame[y * 318 + x], x < 316 ? 0xEE : start[y * 318 + x]);
        }

    // Frames narrower than a cell are not touched.
    TgvDecoder n = keyed(3, 8, ramp(24));
    game::decode_tgv_frame(n, false, delta_frame({}, {Bytes(16, 1)}, {}, 1, {0, 0}));
    EXPECT_EQ(n.frame, ramp(24));
}

// Straight from the format: one bit at a time, one pixel at a time.
struct NaiveDelta {
    const Bytes& p;
    uint32_t bit(uint64_t base, uint64_t pos) const
    {
        const uint64_t at = base + (pos >> 3);
        return at < p.size() ? (p[at] >> (pos & 7)) & 1 : 0;
    }
    uint32_t bits(uint64_t base, uint64_t pos, uint32_t n) const
    {
        uint32_t v = 0;
        for (uint32_t k = 0; k < n; ++k)
            v |= bit(base, pos + k) << k;
        return v;
    }
    uint32_t u16(uint64_t at) const { return p[at] | uint32_t(p[at + 1]) << 8; }
    void run(Bytes& frame, int w, int h) const
    {
        const uint32_t n = u16(0), r = u16(2), pk = u16(4), b = u16(6);
        std::vector<std::pair<int, int>> vec;
        for (uint32_t i = 0; i < n; ++i) {
            auto s10 = [](uint32_t v) { return v & 0x200 ? int(v) - 1024 : int(v); };
            vec.push_back({s10(bits(12, 20 * i, 10)), s10(bits(12, 20 * i + 10, 10))});
        }
        const uint64_t raw_at = 12 + 4 * ((20 * n + 31) / 32);
        if (raw_at + 16 * r > p.size())
            return;
        const uint64_t pk_at = raw_at + 16 * r;
        const Bytes prev = frame;
        for (int cy = 0; cy < h / 4; ++cy)
            for (int cx = 0; cx < w / 4; ++cx) {
                const uint32_t c = bits(pk_at, 64 * pk + uint64_t(cy * (w / 4) + cx) * b, b);
                for (int py = 0; py < 4; ++py)
                    for (int px = 0; px < 4; ++px) {
                        uint8_t& out = frame[(4 * cy + py) * w + 4 * cx + px];
                        if (c < n) {
                            const int sx = 4 * cx + vec[c].first, sy = 4 * cy + vec[c].second;
                            if (sx >= 0 && sy >= 0 && sx + 4 <= w && sy + 4 <= h)
                                out = prev[(sy + py) * w + sx + px];
                        } else if (c < n + r) {
                            out = p[raw_at + 16 * (c - n) + py * 4 + px];
                        } else if (c < n + r + pk) {
                            const uint64_t blk = 64 * (c - n - r);
                            const uint32_t sel = bits(pk_at, blk + 32, 32) >> (2 * (15 - (py * 4 + px))) & 3;
                            out = uint8_t(bits(pk_at, blk + 8 * sel, 8));
                        }
                    }
            }
    }
};

TEST(TgvDeltaFrame, AgreesWithANaiveDecoderOnRandomPayloads)
{
    std::mt19937 rng(20261219);
    for (int round = 0; round < 300; ++round) {
        const int w = 4 + int(rng() % 40), h = 4 + int(rng() % 30);
        Bytes start(size_t(w) * h);
        for (auto& b : start)
            b = uint8_t(rng());
        TgvDecoder d = keyed(uint32_t(w), uint32_t(h), start);
        ASSERT_EQ(d.frame, start);
        Bytes p(12);
        const uint32_t n = rng() % 20, r = rng() % 6, pk = rng() % 6;
        const uint32_t b = 1 + rng() % (round % 10 == 0 ? 25 : 6);
        p[0] = uint8_t(n), p[2] = uint8_t(r), p[4] = uint8_t(pk), p[6] = uint8_t(b);
        const size_t body = 4 * ((20 * n + 31) / 32) + 16 * r + 8 * pk +
                            (size_t(w / 4) * (h / 4) * b + 7) / 8;
        // Sometimes cut short, so that the bit streams run past the end.
        const size_t len = round % 4 == 0 ? body * (rng() % 100) / 100 : body;
        for (size_t i = 0; i < len; ++i) {
            // Small vectors so that many land inside the frame.
            const uint8_t v = uint8_t(rng());
            p.push_back(i < 4 * ((20 * n + 31) / 32) ? uint8_t(v & 0x87) : v);
        }
        Bytes want = start;
        NaiveDelta{p}.run(want, w, h);
        game::decode_tgv_frame(d, false, p);
        ASSERT_EQ(d.frame, want) << "round " << round << " " << w << "x" << h;
    }
}

TEST(TgvPixels, ThroughThePalette)
{
    TgvDecoder d;
    game::decode_tgv_frame(d, true,
                           key_frame(2, 1, {0x102030, 0x405060}, 2, literals({1, 0}), 2));
    std::vector<uint32_t> px(5, 0xDEAD);
    game::tgv_frame_pixels(d, px);
    EXPECT_EQ(px.size(), 5u) << "the buffer grows, never shrinks";
    EXPECT_EQ(px[0], 0x405060u);
    EXPECT_EQ(px[1], 0x102030u);
}

} // namespace
