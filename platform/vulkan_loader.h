// VulkanLoader: the system's Vulkan loader library, opened at run time so that a machine without
// Vulkan still starts (and presents in software). Every entry point comes through
// vkGetInstanceProcAddr.
#pragma once

#include <memory>
#include <string>

namespace platform {

inline constexpr const char* VULKAN_LOADER_FILE = "libvulkan.so.1";

class VulkanLoader {
  public:
    // Null with `error` set (the dynamic linker's text) when the library or its entry is missing.
    static std::unique_ptr<VulkanLoader> open(const char* file, std::string& error);
    ~VulkanLoader();
    VulkanLoader(const VulkanLoader&) = delete;
    VulkanLoader& operator=(const VulkanLoader&) = delete;

    // In sanitizer builds: keeps every library loaded now (the drivers an instance brought in)
    // resident for the rest of the process. Drivers keep allocations in their own globals; once
    // unloaded, the leak check at exit would count those as leaks of the program.
    static void keep_drivers_resident();

    // vkGetInstanceProcAddr, as an untyped function pointer.
    void (*get_instance_proc_addr() const)() { return gipa_; }

  private:
    VulkanLoader() = default;
    void* library_ = nullptr;
    void (*gipa_)() = nullptr;
};

} // namespace platform
