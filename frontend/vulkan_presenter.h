// VulkanPresenter: presentation of the composed frame through a Vulkan swapchain. This build has
// no Vulkan backend yet: creation fails with its reason and the presenter stays on software.
#pragma once

#include <cstdint>
#include <span>

#include "frontend/present_timing.h"
#include "machine/result.h"
#include "platform/host_window.h"

namespace game {

class VulkanPresenter {
  public:
    // --- vulkan_presenter.cpp ---
    Result<PresentTiming> present(std::span<const uint32_t> pixels, uint64_t width,
                                  uint64_t height, platform::ClientSize client, bool vsync);
    // True when it waited for the display.
    bool wait(bool vsync);
};

Result<VulkanPresenter> create_vulkan_presenter(platform::HostWindow& window, uint64_t width,
                                                uint64_t height, bool vsync);

} // namespace game
