// Presenter: the host window and its presentation backend (Vulkan when asked for and working,
// else the window's software surface), with create_presenter, present_frame and wait_for_vsync.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "frontend/present_timing.h"
#include "frontend/vulkan_presenter.h"
#include "frontend/window_title.h"
#include "machine/machine.h"
#include "machine/result.h"
#include "platform/host_window.h"

namespace game {

struct DisplaySettings {
    uint64_t resolution_index = DEFAULT_RESOLUTION_INDEX;
    bool fullscreen = false;
    bool vsync = false;
    bool renderer_vulkan = false;
};

DisplaySettings display_settings(const Machine& m);

struct Presenter {
    Presenter() = default;
    Presenter(Presenter&&) = default;
    // Releases this presenter's Vulkan surface before its window, also when another presenter
    // takes its place (a member-wise move would drop the old window first).
    Presenter& operator=(Presenter&& other) noexcept;

    PresentTiming last_timing;
    // Declared before `vulkan` so that the Vulkan presenter is released first, then the window.
    std::unique_ptr<platform::HostWindow> window;
    std::optional<VulkanPresenter> vulkan;
    bool vulkan_failed = false;
    std::vector<uint32_t> source_columns; // software painting table, reused from frame to frame
};

// Opens the window at the selected output size (at `position` when given) and picks the
// backend, printing "presentation backend: ..." on standard error.
Result<Presenter> create_presenter(const DisplaySettings& settings,
                                   std::optional<platform::WindowPoint> position);

// Shows one frame; an error is the window library's update error.
Result<void> present_frame(Presenter& p, std::span<const uint32_t> pixels, uint64_t width,
                           uint64_t height, bool vsync);

// True when it waited for the display, so the caller does not sleep.
bool wait_for_vsync(Presenter& p, bool vsync);

// The software painting: the frame scaled to the target with its aspect ratio kept (nearest
// source pixel, the one scaling rule's placement) and black bars around it.
void paint_fitted(std::span<const uint32_t> pixels, uint64_t width, uint64_t height,
                  const platform::PaintTarget& target, std::vector<uint32_t>& source_columns);

} // namespace game
