// presentbench: milliseconds per frame of presenting a composed frame at the output size, through
// Vulkan and through the software path, each in its own window of that size (needs a display).
//   presentbench [--frames N] [--resolution INDEX]
// Prints the median and mean milliseconds per present_frame call for each backend (V-Sync off,
// nothing else paced), and for Vulkan the median GPU time the timestamp queries measured.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "frontend/presenter.h"
#include "shell/resolutions.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    bool ok = false;
    double median_ms = 0, mean_ms = 0, gpu_median_ms = 0;
    bool gpu = false;
};

Figures run(bool vulkan, uint64_t index, uint64_t frames)
{
    Figures f;
    auto created = game::create_presenter(game::DisplaySettings{index, false, false, vulkan},
                                          std::nullopt);
    if (!created) {
        std::fprintf(stderr, "presentbench: %s\n", created.error().c_str());
        return f;
    }
    game::Presenter p = std::move(created.value());
    if (vulkan && !p.vulkan)
        return f;
    const game::Resolution size = game::RESOLUTIONS[index];
    std::vector<uint32_t> frame(size.width * size.height);
    for (uint64_t i = 0; i < frame.size(); ++i)
        frame[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
    std::vector<double> ms, gpu;
    for (uint64_t n = 0; n < frames + 5; ++n) {
        frame[n % frame.size()] ^= 0xFFFFFF; // a different frame each time
        const auto t0 = Clock::now();
        const auto r = game::present_frame(p, frame, size.width, size.height, false);
        const auto t1 = Clock::now();
        if (!r) {
            std::fprintf(stderr, "presentbench: %s\n", r.error().c_str());
            return f;
        }
        if (n < 5)
            continue; // first frames make the swapchain and buffers
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        if (p.last_timing.gpu_time_valid)
            gpu.push_back(p.last_timing.gpu_time_ms);
    }
    if (vulkan && !p.vulkan)
        return f; // fell back on the way
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    f.ok = true;
    f.median_ms = median(ms);
    double sum = 0;
    for (double v : ms)
        sum += v;
    f.mean_ms = ms.empty() ? 0.0 : sum / double(ms.size());
    f.gpu = !gpu.empty();
    f.gpu_median_ms = median(gpu);
    return f;
}

} // namespace

int main(int argc, char** argv)
{
    uint64_t frames = 120;
    uint64_t index = 14; // 3840x2160
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--frames") == 0)
            frames = std::max<uint64_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
        else if (std::strcmp(argv[i], "--resolution") == 0)
            index = std::strtoull(argv[i + 1], nullptr, 10);
        else {
            std::fprintf(stderr, "usage: presentbench [--frames N] [--resolution INDEX]\n");
            return 2;
        }
    }
    if (index >= game::RESOLUTIONS.size()) {
        std::fprintf(stderr, "presentbench: resolution index out of range\n");
        return 2;
    }
    const game::Resolution size = game::RESOLUTIONS[index];
    for (bool vulkan : {true, false}) {
        const Figures f = run(vulkan, index, frames);
        const char* name = vulkan ? "Vulkan" : "software";
        if (!f.ok) {
            std::printf("%-8s %llux%llu: unavailable\n", name, (unsigned long long)size.width,
                        (unsigned long long)size.height);
            continue;
        }
        std::string gpu = f.gpu ? fmt::format(", GPU {:.2f} ms", f.gpu_median_ms) : "";
        std::printf("%-8s %llux%llu: %.2f ms per frame (median), %.2f mean%s\n", name,
                    (unsigned long long)size.width, (unsigned long long)size.height, f.median_ms,
                    f.mean_ms, gpu.c_str());
    }
    return 0;
}
