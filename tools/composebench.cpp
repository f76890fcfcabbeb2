// composebench: speed of the output scaler on the game's 640x480 picture with the side panels, at
// the large outputs, against a plain fill of the same output as the memory-bandwidth floor.
//   composebench [--frames N] [--size WxH]
// For each output size it prints the median milliseconds per frame of the fill, of the plain path
// (picture and panels) and of the merged path (native layer at the output size under the game's
// masked pixels, panels over it), on one thread and with the worker pool, with the ratio to the
// fill. The timings of one frame of every kind are taken back to back, so load on the machine
// falls on all of them alike, and each starts with the output out of the caches (as in a running
// game, whose own work pushes the large frame out), not holding the dirty lines of the one before.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "frontend/composed_frame.h"
#include "frontend/embedded_art.h"
#include "frontend/scale.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Size {
    uint64_t w, h;
};
constexpr Size SIZES[] = {
    {1920, 1080},
    {3840, 2160},
    {5120, 2160},
};

// A small linear congruential generator: the same scene on every run.
struct Lcg {
    uint32_t s = 12345;
    uint32_t next()
    {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
};

// The mask of a game screen over the native view: a status bar, a few sprites and single pixels.
std::vector<uint8_t> game_mask(Lcg& rng)
{
    std::vector<uint8_t> m(640 * 480, 0);
    for (uint64_t y = 420; y < 480; ++y)
        std::fill_n(m.begin() + int64_t(y * 640), 640, uint8_t(1));
    for (int k = 0; k < 12; ++k) {
        uint64_t x0 = rng.next() % 600, y0 = rng.next() % 400, bw = 8 + rng.next() % 32,
                 bh = 8 + rng.next() % 32;
        for (uint64_t y = y0; y < std::min<uint64_t>(420, y0 + bh); ++y)
            for (uint64_t x = x0; x < std::min<uint64_t>(640, x0 + bw); ++x)
                m[y * 640 + x] = 1;
    }
    for (int k = 0; k < 200; ++k)
        m[rng.next() % (640 * 420)] = 1;
    return m;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// Reads a buffer twice the size of a large last-level cache, one word a line.
struct Evictor {
    std::vector<uint64_t> buffer = std::vector<uint64_t>(64u << 20 >> 3, 1);
    uint64_t sum = 0;
    void run()
    {
        for (size_t k = 0; k < buffer.size(); k += 8)
            sum += buffer[k];
    }
};

template <typename F> double time_ms(F&& f)
{
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t frames = 60;
    std::string only; // one output size, for a profile
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc) {
            frames = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--size" && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: composebench [--frames N] [--size WxH]\n");
            return 2;
        }
    }
    if (frames == 0)
        frames = 1;

    Lcg rng;
    std::vector<uint32_t> picture(640 * 480);
    for (auto& p : picture)
        p = rng.next() & 0xFFFFFF;
    std::vector<uint8_t> mask = game_mask(rng);
    std::array<uint32_t, 256> palette{};
    for (auto& p : palette)
        p = rng.next() & 0xFFFFFF;
    const game::SidePanels* panels = game::side_panel_art(2);
    Evictor evictor;

    for (const Size& size : SIZES) {
        if (!only.empty() && only != fmt::format("{}x{}", size.w, size.h))
            continue;
        std::vector<uint8_t> native(size.w * size.h);
        for (auto& p : native)
            p = uint8_t(rng.next());

        game::ScaleRequest plain;
        plain.source = picture;
        plain.source_width = 640;
        plain.source_height = 480;
        plain.out_width = size.w;
        plain.out_height = size.h;
        plain.panels = panels;
        game::ScaleRequest merged = plain;
        merged.merge = true;
        merged.native = game::NativeLayerView{.pixels = native,
                                              .width = size.w,
                                              .height = size.h,
                                              .rect_x = 0,
                                              .rect_y = 0,
                                              .rect_width = size.w,
                                              .rect_height = size.h,
                                              .mask = mask,
                                              .palette = &palette};

        game::ComposedFrame frame;
        game::scale_to_output(merged, frame); // the frame reaches its size before timing
        std::vector<double> fill, plain1, merged1, plain_n, merged_n;
        uint32_t value = 0x203040;
        auto timed = [&](std::vector<double>& into, auto&& f) {
            evictor.run();
            into.push_back(time_ms(f));
        };
        for (uint64_t k = 0; k < frames; ++k) {
            timed(fill, [&] { std::fill_n(frame.pixels.data(), frame.pixels.size(), value); });
            value ^= 0x010101; // keeps the compiler from folding repeated fills
            plain.threads = 1;
            merged.threads = 1;
            timed(plain1, [&] { game::scale_to_output(plain, frame); });
            timed(merged1, [&] { game::scale_to_output(merged, frame); });
            plain.threads = 0;
            merged.threads = 0;
            timed(plain_n, [&] { game::scale_to_output(plain, frame); });
            timed(merged_n, [&] { game::scale_to_output(merged, frame); });
        }
        const double f = median(fill);
        auto line = [&](const char* how, const std::vector<double>& p,
                        const std::vector<double>& m) {
            double pm = median(p), mm = median(m);
            fmt::print("composebench {}x{} {}: fill {:.2f} ms, plain {:.2f} ms ({:.2f}x), "
                       "merged {:.2f} ms ({:.2f}x)\n",
                       size.w, size.h, how, f, pm, pm / f, mm, mm / f);
        };
        line("one thread", plain1, merged1);
        line(fmt::format("automatic, {} threads", game::scale_threads_for(size.w, size.h)).c_str(),
             plain_n, merged_n);
        std::fflush(stdout);
    }
    // The sum is used, so the reads stay.
    return evictor.sum == 0 ? 1 : 0;
}
