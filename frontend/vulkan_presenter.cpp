// The Vulkan backend's entry points; until it is built every creation reports that it is absent.
#include "frontend/vulkan_presenter.h"

namespace game {

Result<PresentTiming> VulkanPresenter::present(std::span<const uint32_t>, uint64_t, uint64_t,
                                               platform::ClientSize, bool)
{
    return Error{"Vulkan presentation is not built"};
}

bool VulkanPresenter::wait(bool) { return false; }

Result<VulkanPresenter> create_vulkan_presenter(platform::HostWindow&, uint64_t, uint64_t, bool)
{
    return Error{"Vulkan presentation is not built"};
}

} // namespace game
