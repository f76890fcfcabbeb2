// The presenter: window creation with the program's title and icon, the Vulkan attempt with its
// fall-back to software, the software present through the window surface and the pacing wait.
#include "frontend/presenter.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <fmt/format.h>

#include "frontend/program_icon.h"
#include "frontend/scale.h"
#include "shell/resolutions.h"

namespace game {

namespace {

void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// The software path's checks on the buffer, then the painting.
Result<void> present_software(Presenter& p, std::span<const uint32_t> pixels, uint64_t width,
                              uint64_t height)
{
    // The division tests the size without forming the product: height exceeds UINT64_MAX / width
    // just when width * height would wrap. A width of 0 skips the division and is refused by the
    // next check.
    if (width != 0 && height > UINT64_MAX / width)
        return Error{"frame size overflows"};
    if (pixels.empty() || width == 0 || height == 0)
        return Error{"frame buffer is empty"};
    if (pixels.size() < width * height)
        return Error{"frame buffer is smaller than its size"};
    // Pumping can close the window, so is_open is asked afterwards. A closed window counts as
    // success: nothing is painted and the caller sees no error.
    p.window->pump();
    if (!p.window->is_open())
        return success();
    std::string error;
    const auto target = p.window->begin_paint(error);
    if (!target)
        return Error{error};
    paint_fitted(pixels, width, height, *target, p.source_columns);
    if (!p.window->end_paint(error))
        return Error{error};
    return success();
}

} // namespace

Presenter& Presenter::operator=(Presenter&& other) noexcept
{
    // Without this test a self-move would destroy the presenter's own Vulkan backend in the next
    // statement.
    if (this != &other) {
        vulkan.reset();
        window = std::move(other.window);
        vulkan = std::move(other.vulkan);
        // A moved-from optional still holds a value, so it is emptied by hand; otherwise tests of
        // other.vulkan would go on taking the Vulkan path with a moved-from presenter.
        other.vulkan.reset();
        last_timing = other.last_timing;
        vulkan_failed = other.vulkan_failed;
        source_columns = std::move(other.source_columns);
    }
    return *this;
}

DisplaySettings display_settings(const Machine& m)
{
    // The initialisers are positional and must follow the field order of DisplaySettings; two
    // swapped flags would still compile.
    return DisplaySettings{m.resolution_index, m.fullscreen, m.vsync, m.renderer_vulkan};
}

Result<Presenter> create_presenter(const DisplaySettings& settings,
                                   std::optional<platform::WindowPoint> position)
{
    const Resolution size = resolution_or_default(settings.resolution_index);
    platform::WindowSpec spec;
    spec.title = WINDOW_TITLE;
    spec.width = size.width;
    spec.height = size.height;
    spec.fullscreen = settings.fullscreen;
    spec.position = position;
    spec.icon = program_icon();
    spec.icon_size = PROGRAM_ICON_SIZE;
    spec.vulkan = settings.renderer_vulkan;
    std::string error;
    Presenter p;
    p.window = platform::create_host_window(spec, error);
    // A missing window is the one failure returned from here. Vulkan trouble further down sets
    // vulkan_failed, and the same window then serves the software path.
    if (!p.window)
        return Error{error};

    if (settings.renderer_vulkan) {
        auto vulkan = create_vulkan_presenter(*p.window);
        if (!vulkan) {
            print(fmt::format("Vulkan unavailable; using software: {}\n", vulkan.error()));
            p.vulkan_failed = true;
        } else {
            // A first black frame, shown on the display, proves the swapchain before the game
            // relies on it.
            const std::vector<uint32_t> black(size.width * size.height, 0);
            auto first = vulkan.value().present(black, size.width, size.height,
                                                p.window->client_size(), settings.vsync);
            // Both steps report into one result: the present call must succeed and so must the
            // wait for that frame. On failure the local Vulkan presenter is destroyed at the end
            // of this block, while its window still exists.
            Result<void> shown = success();
            if (!first)
                shown = Error{first.error()};
            else
                shown = vulkan.value().wait_for_last_present();
            if (!shown) {
                print(fmt::format("Vulkan initialization failed; using software: {}\n",
                                  shown.error()));
                p.vulkan_failed = true;
            } else {
                // The backend is stored after its first frame has passed, so a filled p.vulkan
                // selects the Vulkan path in present_frame and wait_for_vsync.
                p.vulkan.emplace(std::move(vulkan.value()));
            }
        }
    }
    print(fmt::format("presentation backend: {}\n", p.vulkan ? "Vulkan" : "Software"));
    return p;
}

// Once a Vulkan present fails, the backend is dropped, this same frame goes through the software
// path, and later calls start there because p.vulkan stays empty.
Result<void> present_frame(Presenter& p, std::span<const uint32_t> pixels, uint64_t width,
                           uint64_t height, bool vsync)
{
    // Cleared first, so a software frame or a failed present leaves no measurements of an earlier
    // frame behind.
    p.last_timing = PresentTiming{};
    if (p.vulkan) {
        p.window->pump();
        if (!p.window->is_open())
            return success();
        auto timing = p.vulkan->present(pixels, width, height, p.window->client_size(), vsync);
        if (timing) {
            p.last_timing = timing.value();
            return success();
        }
        print(fmt::format("Vulkan presentation failed; using software: {}\n", timing.error()));
        p.vulkan.reset();
        p.vulkan_failed = true;
    }
    return present_software(p, pixels, width, height);
}

bool wait_for_vsync(Presenter& p, bool vsync)
{
    if (!p.window->is_open())
        return false;
    // With vsync off, or when the backend's wait returns false, the result is false and pacing is
    // left to the caller.
    if (p.vulkan)
        return vsync && p.vulkan->wait(vsync);
    // Linux has no compositor flush to wait on: the software path always paces by sleeping.
    return false;
}

// The frame must hold width * height pixels; present_software checks this before calling.
void paint_fitted(std::span<const uint32_t> pixels, uint64_t width, uint64_t height,
                  const platform::PaintTarget& target, std::vector<uint32_t>& source_columns)
{
    const uint64_t tw = target.width, th = target.height;
    if (tw == 0 || th == 0 || target.pixels == nullptr)
        return;
    const ScaledPlacement pl = scaled_placement(width, height, tw, th);
    // Destination column d of the picture shows source column floor(d x width / picture width),
    // the same column bounds as the output scaling.
    source_columns.resize(pl.width);
    // For a 640-wide frame shown 1440 wide, columns 0 to 2 read source column 0, column 3 reads 3
    // * 640 / 1440 = 1, and the last, 1439, reads 639. An empty picture width skips the loop and
    // its division.
    for (uint64_t d = 0; d < pl.width; ++d)
        source_columns[d] = static_cast<uint32_t>(d * width / pl.width);
    for (uint64_t y = 0; y < th; ++y) {
        // The pitch counts 32-bit pixels, not bytes, and may differ from the target width.
        uint32_t* row = target.pixels + y * target.pitch;
        if (y < pl.top || y >= pl.top + pl.height) {
            std::fill(row, row + tw, 0u);
            continue;
        }
        // The division comes before the multiplication by width, so the pointer lands on the start
        // of a source row. The bar test above guarantees that pl.height is not zero here.
        const uint32_t* src = pixels.data() + ((y - pl.top) * height / pl.height) * width;
        std::fill(row, row + pl.left, 0u);
        uint32_t* out = row + pl.left;
        for (uint64_t d = 0; d < pl.width; ++d)
            out[d] = src[source_columns[d]];
        std::fill(row + pl.left + pl.width, row + tw, 0u);
    }
}

} // namespace game
