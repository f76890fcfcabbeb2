// The Vulkan presenter: the frame's checks, the pacing wait's rules and the error texts around
// the platform's swapchain.
#include "frontend/vulkan_presenter.h"

#include <cstdio>
#include <string>

#include <fmt/format.h>

namespace game {

// Takes sole ownership of the output, which must not be null: the methods use it without checking.
VulkanPresenter::VulkanPresenter(std::unique_ptr<platform::VulkanOutput> output)
    : output_(std::move(output))
{
}

Result<PresentTiming> VulkanPresenter::present(std::span<const uint32_t> pixels, uint64_t width,
                                               uint64_t height, platform::ClientSize client,
                                               bool vsync)
{
    // Tested by division before the product is formed below, since a wrapped product could match
    // the length of a much smaller buffer.
    if (width != 0 && height > UINT64_MAX / width)
        return Error{"Vulkan framebuffer size overflow"};
    // The INT32_MAX limit also makes the narrowing casts in the call below lossless.
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX ||
        pixels.size() != width * height)
        return Error{"invalid Vulkan framebuffer dimensions/length"};
    // The frame is checked first, so a malformed one is an error even while the window is
    // minimised.
    if (client.width == 0 || client.height == 0)
        return PresentTiming{};
    platform::VulkanFrameTiming t;
    std::string error;
    if (!output_->present(pixels.data(), static_cast<uint32_t>(width),
                          static_cast<uint32_t>(height), client, vsync, t, error))
        return Error{error};
    return PresentTiming{t.gpu_time_valid, t.gpu_time_ms, t.blocked_time};
}

bool VulkanPresenter::wait(bool vsync)
{
    // False tells the caller that no display wait paced this frame.
    if (!vsync || !output_->has_swapchain() || !output_->swapchain_is_fifo())
        return false;
    // Without present waits the loop paces by sleeping; FIFO still holds the rate at the display.
    if (!output_->can_wait_for_present())
        return false;
    if (output_->last_present_id() == 0)
        return true;
    std::string error;
    // Any result other than Failed counts as waited. A failure is only logged here and becomes
    // false, while wait_for_last_present hands the text to its caller.
    if (output_->wait_for_last_present(error) == platform::PresentWaitResult::Failed) {
        const std::string line = fmt::format("Vulkan present wait failed: {}\n", error);
        std::fwrite(line.data(), 1, line.size(), stderr);
        return false;
    }
    return true;
}

Result<void> VulkanPresenter::wait_for_last_present()
{
    std::string error;
    if (output_->wait_for_last_present(error) == platform::PresentWaitResult::Failed)
        return Error{error};
    return success();
}

Result<VulkanPresenter> create_vulkan_presenter(platform::HostWindow& window,
                                                const char* loader_file)
{
    std::string error;
    auto output = platform::VulkanOutput::create(window, loader_file, error);
    // A null output is the sign of failure, with the reason in `error`; past this point the
    // presenter's non-null requirement holds.
    if (!output)
        return Error{error};
    return VulkanPresenter(std::move(output));
}

} // namespace game
