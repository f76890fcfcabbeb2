// tgvbench: the cost of decoding one 640x480 TGV delta frame (motion vectors, raw and packed
// blocks mixed at random over every cell), as the median of several timed runs.
//     tgvbench [--frames N]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "frontend/tgv.h"

namespace {

void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

// A delta payload of 64 vectors, 64 raw and 64 packed blocks and 8-bit codes for 160 x 120 cells.
std::vector<uint8_t> delta_payload(std::mt19937& rng)
{
    std::vector<uint8_t> p;
    put16(p, 64);
    put16(p, 64);
    put16(p, 64);
    put16(p, 8);
    p.resize(12, 0);
    for (int i = 0; i < 64 * 20 / 8; ++i) // vectors: small signed steps
        p.push_back(uint8_t(rng() & 0x87));
    for (int i = 0; i < 64 * 16 + 64 * 8; ++i)
        p.push_back(uint8_t(rng()));
    for (int i = 0; i < 160 * 120; ++i)
        p.push_back(uint8_t(rng() % 200));
    return p;
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t frames = 2000;
    if (argc == 3 && std::strcmp(argv[1], "--frames") == 0)
        frames = std::max<uint64_t>(1, std::strtoull(argv[2], nullptr, 10));
    else if (argc != 1) {
        std::fprintf(stderr, "usage: tgvbench [--frames N]\n");
        return 2;
    }
    std::mt19937 rng(5);
    game::TgvDecoder dec;
    dec.width = 640;
    dec.height = 480;
    dec.frame.resize(640 * 480);
    for (auto& b : dec.frame)
        b = uint8_t(rng());
    std::vector<std::vector<uint8_t>> payloads;
    for (int i = 0; i < 16; ++i)
        payloads.push_back(delta_payload(rng));

    std::vector<double> runs;
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        for (uint64_t f = 0; f < frames; ++f)
            game::decode_tgv_frame(dec, false, payloads[f % payloads.size()]);
        const auto t1 = std::chrono::steady_clock::now();
        runs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / double(frames));
    }
    std::sort(runs.begin(), runs.end());
    std::printf("tgv delta frame 640x480: %.1f us per frame (median of 5 runs of %llu frames)\n",
                runs[2], static_cast<unsigned long long>(frames));
    return 0;
}
