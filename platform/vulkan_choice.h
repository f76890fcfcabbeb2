// The Vulkan presenter's pure decisions, apart from the API so that tests can give them any
// device or surface: which device and queue family, which present mode, how many images, and
// where the frame lands in the swapchain image.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr uint32_t VULKAN_API_1_1 = (1u << 22) | (1u << 12); // VK_API_VERSION_1_1

struct VulkanQueueFamilyInfo {
    uint32_t queue_count = 0;
    bool graphics = false;
    bool present = false; // can present to the window's surface
};

struct VulkanDeviceInfo {
    std::string name;
    uint32_t api_version = 0;
    bool discrete = false;
    std::vector<std::string> extensions;
    std::vector<VulkanQueueFamilyInfo> families;
};

struct VulkanDeviceChoice {
    size_t device = 0; // index into the enumeration
    uint32_t family = 0;
};

// Discrete GPUs first, the rest in enumeration order; the first with Vulkan 1.1, the swapchain
// extension and a graphics queue family that presents to the surface (its first such family).
std::optional<VulkanDeviceChoice> choose_vulkan_device(const std::vector<VulkanDeviceInfo>& devices);

enum class VulkanPresentMode { Immediate, Mailbox, Fifo };
const char* present_mode_name(VulkanPresentMode mode);

// V-Sync: FIFO; without: IMMEDIATE when offered, else MAILBOX when offered, else FIFO.
VulkanPresentMode choose_present_mode(bool vsync, bool immediate_offered, bool mailbox_offered);

// max(minimum, 2), lowered to the maximum when that is non-zero and smaller.
uint32_t choose_image_count(uint32_t min_count, uint32_t max_count);

struct VulkanExtentLimits {
    uint32_t current_width = 0, current_height = 0; // 0xFFFFFFFF: the swapchain decides
    uint32_t min_width = 0, min_height = 0, max_width = 0, max_height = 0;
};
struct VulkanExtent {
    uint32_t width = 0;
    uint32_t height = 0;
};
// The surface's current extent, or the client size clamped to the surface's limits.
VulkanExtent choose_extent(const VulkanExtentLimits& limits, uint64_t client_width,
                           uint64_t client_height);

struct BlitRect {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};
// The frame fitted into the extent with its aspect ratio kept, centred.
BlitRect fit_blit_rect(uint32_t frame_width, uint32_t frame_height, uint32_t extent_width,
                       uint32_t extent_height);

} // namespace platform
