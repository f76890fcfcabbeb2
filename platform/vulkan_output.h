// VulkanOutput: a window's Vulkan swapchain fed with 0x00RRGGBB frames: the frame goes into a
// host-visible staging buffer, from there into a BGRA8 image, and that image is blitted (nearest
// filtering, centred, aspect ratio kept, black bars) into the swapchain image. No render pass,
// pipeline or shader. Optional timestamp queries measure each frame's GPU time; present ids and
// present fences are used where the device offers them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/host_window.h"

namespace platform {

// Validation messages of error severity, counted process-wide (the benchmark reads it).
extern std::atomic<uint64_t> vulkan_validation_errors;

struct VulkanFrameTiming {
    bool gpu_time_valid = false;
    double gpu_time_ms = 0.0;                 // the previous submitted frame's GPU time
    std::chrono::nanoseconds blocked_time{0}; // fence waits, swapchain work, acquire, present
};

enum class PresentWaitResult { Waited, NothingToWait, Failed };

class VulkanOutput {
  public:
    // Instance, surface, device, command recording; no swapchain yet (the first present makes it).
    // `loader_file` is the loader library's file name. Null with `error` set on any failure.
    static std::unique_ptr<VulkanOutput> create(HostWindow& window, const char* loader_file,
                                                std::string& error);
    ~VulkanOutput();
    VulkanOutput(const VulkanOutput&) = delete;
    VulkanOutput& operator=(const VulkanOutput&) = delete;

    // One frame of width x height pixels (checked by the caller: non-zero, pixels.size() ==
    // width x height) into a window whose client area is `client` (non-zero). A swapchain that
    // turned out of date presents nothing and is re-made next frame; that is not an error.
    bool present(const uint32_t* pixels, uint32_t width, uint32_t height, ClientSize client,
                 bool vsync, VulkanFrameTiming& timing, std::string& error);

    // Waits for the display to show the last present (1 s at most). NothingToWait when no
    // present was made yet or the device has no present wait.
    PresentWaitResult wait_for_last_present(std::string& error);

    // What the pacing wait needs to know.
    bool has_swapchain() const;
    bool swapchain_is_fifo() const;
    bool can_wait_for_present() const;
    uint64_t last_present_id() const;

    // Waits for the device and every pending present, then releases the swapchain.
    bool wait_idle(std::string& error);

    struct State;

  private:
    explicit VulkanOutput(std::unique_ptr<State> s);
    std::unique_ptr<State> s_;
};

} // namespace platform
