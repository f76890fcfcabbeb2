// VulkanPresenter: presentation of the composed frame through a Vulkan swapchain on the host
// window (the swapchain work itself is platform::VulkanOutput). Every failure is returned as an
// error text; the Presenter then drops it and presents in software.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "frontend/present_timing.h"
#include "machine/result.h"
#include "platform/host_window.h"
#include "platform/vulkan_loader.h"
#include "platform/vulkan_output.h"

namespace game {

class VulkanPresenter {
  public:
    explicit VulkanPresenter(std::unique_ptr<platform::VulkanOutput> output);

    // --- vulkan_presenter.cpp ---
    // One frame into the window's client area; a client size of 0 (minimised) presents nothing.
    Result<PresentTiming> present(std::span<const uint32_t> pixels, uint64_t width,
                                  uint64_t height, platform::ClientSize client, bool vsync);
    // The pacing wait after a present: true when it waited for the display.
    bool wait(bool vsync);
    // Waits for the last present to reach the display, where the device can tell (the first
    // frame's check); nothing to wait for is success.
    Result<void> wait_for_last_present();

  private:
    std::unique_ptr<platform::VulkanOutput> output_;
};

// Instance, surface on `window`, device and queue; the loader is `loader_file` (the system's
// one unless a test names another).
Result<VulkanPresenter> create_vulkan_presenter(
    platform::HostWindow& window, const char* loader_file = platform::VULKAN_LOADER_FILE);

} // namespace game
