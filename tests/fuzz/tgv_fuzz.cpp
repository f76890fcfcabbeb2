// Fuzz entry of the TGV reader and decoder: any bytes as a movie, every video chunk decoded, every
// frame turned into pixels. Built with clang as a libFuzzer target (QV_LIBFUZZER); otherwise a
// standalone driver that mutates a few built seed movies:
//     tgv_fuzz [--runs N] [--seed S]
// The sanitizers catch what goes wrong; the driver checks the decoder's own size invariants.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "frontend/tgv.h"

namespace {

// Aborts instead of returning, so a broken invariant ends the run at the input that caused it,
// under libFuzzer and in the standalone driver alike.
[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "tgv_fuzz: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const game::TgvMovie movie = game::parse_tgv(std::vector<uint8_t>(data, data + size));
    if (movie.audio_channels == 0)
        fail("no audio channels");
    // One decoder serves the whole movie, because a delta frame builds on the picture left by
    // earlier chunks; a fresh decoder per chunk would leave that path untested.
    game::TgvDecoder decoder;
    std::vector<uint32_t> pixels;
    for (const game::TgvChunk& c : movie.chunks) {
        if (c.offset + c.size > movie.bytes.size())
            fail("chunk outside the file");
        if (c.tag != game::TGV_KEY_FRAME && c.tag != game::TGV_DELTA_FRAME)
            continue;
        game::decode_tgv_frame(decoder, c.tag == game::TGV_KEY_FRAME, movie.payload(c));
        // The checks run after a decode without asking whether it succeeded, so a refused chunk
        // must also leave width, height and frame in agreement before pixels are made from them.
        if (decoder.frame.size() != decoder.width * decoder.height)
            fail("frame size differs from width x height");
        if (decoder.width > game::TGV_MAX_SIDE || decoder.height > game::TGV_MAX_SIDE)
            fail("frame over the size cap");
        game::tgv_frame_pixels(decoder, pixels);
    }
    return 0;
}

#ifndef QV_LIBFUZZER

#include <random>
#include <string>

#include "tests/support/tgv_builder.h"

namespace {

// Four starting movies: audio with a key frame and two deltas, another key frame with one delta, a
// key frame alone, and a delta with no key frame before it.
std::vector<qvtest::Bytes> seeds()
{
    using namespace qvtest;
    // 64 bytes fill the 8 x 8 key frame below. The values wrap modulo 256: index 20 gives 260 -
    // 256 = 4.
    Bytes pixels(64);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 13);
    const Bytes key = chunk(game::TGV_KEY_FRAME,
                            key_frame(8, 8, {0x102030, 0x405060, 0x708090}, 3, literals(pixels), 64));
    const Bytes copy_key = chunk(game::TGV_KEY_FRAME,
                                 key_frame(12, 6, {}, 0, {0xFE, 1, 2, 0x1C, 0x00, 0x80, 0x40, 0x02, 7,
                                                          0xC0, 0x00, 0x00, 0x10},
                                           72));
    const Bytes delta = chunk(game::TGV_DELTA_FRAME,
                              delta_frame({{4, 4}, {-4, 0}, {1, -1}}, {Bytes(16, 2)},
                                          {{{1, 2, 3, 4}, 0x1B1B1B1B}}, 3, {0, 1, 2, 3}));
    const Bytes audio = cat({chunk(game::TGV_AUDIO_HEADER, audio_header(22050, 2)),
                             chunk(game::TGV_AUDIO_DATA, Bytes(32, 0x40))});
    return {cat({audio, key, delta, delta}), cat({copy_key, delta}), key, delta};
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t runs = 10000;
    uint64_t seed = 1;
    // Options are read in pairs: an unknown name is skipped with its value, and a last name
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--seed") == 0)
            seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    const std::vector<qvtest::Bytes> base = seeds();
    std::mt19937_64 rng(seed);
    for (uint64_t run = 0; run < runs; ++run) {
        // A fresh copy, so damage does not carry over between runs; with four seeds, run 5 starts
        // from seed 1.
        qvtest::Bytes b = base[run % base.size()];
        const uint64_t edits = 1 + rng() % 8;
        // Edits build on one another. The empty check has to precede the draw of a position: a
        // truncation at 0 leaves no bytes, and rng() % 0 is undefined.
        for (uint64_t e = 0; e < edits && !b.empty(); ++e) {
            const size_t at = rng() % b.size();
            switch (rng() % 5) {
            case 0: b[at] = uint8_t(rng()); break;
            case 1: b[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 2: b.resize(at); break;
            case 3: b.insert(b.begin() + long(at), uint8_t(rng())); break;
            default: b[at] = (rng() & 1) ? 0xFF : 0x00; break;
            }
        }
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    std::printf("tgv_fuzz: %llu inputs\n", static_cast<unsigned long long>(runs));
    return 0;
}

#endif
