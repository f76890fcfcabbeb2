// The Vulkan loader through the dynamic linker: never linked, so its absence is an error text.
#include "platform/vulkan_loader.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>

namespace platform {

// Opens the Vulkan loader library and finds the one symbol from which the other entry points are
// fetched. The object owns the library handle, so the function pointer it hands out is valid only
// while the object lives. On a missing symbol the early return destroys the object, which closes
// the library again.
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

void VulkanLoader::keep_drivers_resident()
{
#if defined(__SANITIZE_ADDRESS__)
    std::vector<std::string> names;
    // Names are collected first and pinned afterwards, so dlopen does not run inside the
    // iteration. The main program's empty name is skipped.
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name);
            return 0;
        },
        &names);
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE); // pinned for good
#endif
}

VulkanLoader::~VulkanLoader()
{
    if (library_)
        dlclose(library_);
}

} // namespace platform
