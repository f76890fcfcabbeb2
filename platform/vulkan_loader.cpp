// The Vulkan loader through the dynamic linker: never linked, so its absence is an error text.
#include "platform/vulkan_loader.h"

#include <dlfcn.h>

namespace platform {

std::unique_ptr<VulkanLoader> VulkanLoader::open(const char* file, std::string& error)
{
    std::unique_ptr<VulkanLoader> loader(new VulkanLoader);
    loader->library_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (!loader->library_) {
        const char* why = dlerror();
        error = why ? why : "cannot open the Vulkan loader";
        return nullptr;
    }
    void* entry = dlsym(loader->library_, "vkGetInstanceProcAddr");
    if (!entry) {
        const char* why = dlerror();
        error = why ? why : "the Vulkan loader has no vkGetInstanceProcAddr";
        return nullptr;
    }
    loader->gipa_ = reinterpret_cast<void (*)()>(entry);
    return loader;
}

VulkanLoader::~VulkanLoader()
{
    if (library_)
        dlclose(library_);
}

} // namespace platform
