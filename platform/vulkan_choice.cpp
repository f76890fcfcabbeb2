// The Vulkan presenter's decisions over plain descriptions of devices and surfaces.
#include "platform/vulkan_choice.h"

#include <algorithm>
#include <numeric>

namespace platform {

// Decides, from plain values and without Vulkan calls, which device and queue family to use, how
// to present, and where a frame lands. Device choice orders indices rather than devices, so the
// result still refers to the caller's list. The functions share no state and can be called in any
// order.
std::optional<VulkanDeviceChoice> choose_vulkan_device(const std::vector<VulkanDeviceInfo>& devices)
{
    std::vector<size_t> order(devices.size());
    std::iota(order.begin(), order.end(), size_t{0});
    // Stability keeps enumeration order inside each group: with integrated, discrete A, discrete B
    // the order becomes 1, 2, 0.
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return devices[a].discrete && !devices[b].discrete;
    });
    for (size_t i : order) {
        const VulkanDeviceInfo& d = devices[i];
        if (d.api_version < VULKAN_API_1_1)
            continue;
        if (std::find(d.extensions.begin(), d.extensions.end(), "VK_KHR_swapchain") ==
            d.extensions.end())
            continue;
        for (size_t f = 0; f < d.families.size(); ++f) {
            const VulkanQueueFamilyInfo& q = d.families[f];
            if (q.queue_count > 0 && q.graphics && q.present)
                return VulkanDeviceChoice{i, static_cast<uint32_t>(f)};
        }
    }
    return std::nullopt;
}

const char* present_mode_name(VulkanPresentMode mode)
{
    switch (mode) {
    case VulkanPresentMode::Immediate: return "IMMEDIATE";
    case VulkanPresentMode::Mailbox: return "MAILBOX";
    case VulkanPresentMode::Fifo: return "FIFO";
    }
    return "FIFO";
}

VulkanPresentMode choose_present_mode(bool vsync, bool immediate_offered, bool mailbox_offered)
{
    if (vsync)
        return VulkanPresentMode::Fifo;
    if (immediate_offered)
        return VulkanPresentMode::Immediate;
    if (mailbox_offered)
        return VulkanPresentMode::Mailbox;
    return VulkanPresentMode::Fifo;
}

uint32_t choose_image_count(uint32_t min_count, uint32_t max_count)
{
    // A maximum of 0 means no limit: (1, 0) gives 2, (3, 8) gives 3, and (1, 1) gives 1.
    const uint32_t n = std::max(min_count, 2u);
    return max_count != 0 && max_count < n ? max_count : n;
}

VulkanExtent choose_extent(const VulkanExtentLimits& l, uint64_t client_width,
                           uint64_t client_height)
{
    if (l.current_width != 0xFFFFFFFFu)
        return VulkanExtent{l.current_width, l.current_height};
    const auto clamp = [](uint64_t v, uint32_t lo, uint32_t hi) {
        // Raising `hi` to at least `lo` keeps std::clamp's precondition when the limits are
        // inverted.
        return static_cast<uint32_t>(std::clamp<uint64_t>(v, lo, std::max(lo, hi)));
    };
    return VulkanExtent{clamp(client_width, l.min_width, l.max_width),
                        clamp(client_height, l.min_height, l.max_height)};
}

// Cross products in 64 bits compare the aspect ratios without division or overflow. 320x200 in
// 1280x960: 307200 is not below 256000, so the width is filled, the height is 200*1280/320 = 800,
// and y is 80. A zero frame side gives an empty rectangle.
BlitRect fit_blit_rect(uint32_t w, uint32_t h, uint32_t sw, uint32_t sh)
{
    if (w == 0 || h == 0)
        return BlitRect{};
    uint64_t rw = 0, rh = 0;
    if (uint64_t{w} * sh < uint64_t{h} * sw) {
        rw = uint64_t{w} * sh / h;
        rh = sh;
    } else {
        rw = sw;
        rh = uint64_t{h} * sw / w;
    }
    return BlitRect{static_cast<uint32_t>((sw - rw) / 2), static_cast<uint32_t>((sh - rh) / 2),
                    static_cast<uint32_t>(rw), static_cast<uint32_t>(rh)};
}

} // namespace platform
