// The Vulkan swapchain behind VulkanOutput. Every entry point is fetched through the loader
// opened at run time; every result is checked. Optional device features (present fences, present
// ids and waits) are used only where the device offers them: Mesa's software device lacks them.
#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include "platform/vulkan_output.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/vulkan_choice.h"
#include "platform/vulkan_loader.h"

namespace platform {

// Shows 32-bit pixel frames in a host window: pixels go into mapped staging memory, then a source
// image, then by a scaling blit into a swapchain image that is queued for presentation. State is
// built in a fixed order, loader, instance, surface, device, recording objects, since later steps
// use what earlier ones set. One frame is in flight at a time, which is why a single command
// buffer, staging buffer and source image suffice. The swapchain is made by present when needed
// and dropped by wait_idle, so resizes, V-Sync changes and stale surfaces all end in making a new
// one.
std::atomic<uint64_t> vulkan_validation_errors{0};

namespace {

using Clock = std::chrono::steady_clock;
// The limit for waits during a frame, in nanoseconds as Vulkan takes them. A stuck driver then
// turns into an error text instead of a hang.
constexpr uint64_t ONE_SECOND_NS = 1'000'000'000ull;

// The newline is joined to the text first so that one fwrite carries the whole line, and lines
// printed from different threads do not get mixed in the middle.
void print_line(const std::string& text)
{
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// Returns null for a code not in the list, which tells vk_error to print the number instead.
const char* result_name(VkResult r)
{
    switch (r) {
    case VK_SUCCESS: return "VK_SUCCESS";
    case VK_NOT_READY: return "VK_NOT_READY (not ready)";
    case VK_TIMEOUT: return "VK_TIMEOUT (timed out)";
    case VK_INCOMPLETE: return "VK_INCOMPLETE (incomplete)";
    case VK_SUBOPTIMAL_KHR: return "VK_SUBOPTIMAL_KHR (swapchain suboptimal)";
    case VK_ERROR_OUT_OF_HOST_MEMORY: return "VK_ERROR_OUT_OF_HOST_MEMORY (out of host memory)";
    case VK_ERROR_OUT_OF_DEVICE_MEMORY:
        return "VK_ERROR_OUT_OF_DEVICE_MEMORY (out of device memory)";
    case VK_ERROR_INITIALIZATION_FAILED:
        return "VK_ERROR_INITIALIZATION_FAILED (initialization failed)";
    case VK_ERROR_DEVICE_LOST: return "VK_ERROR_DEVICE_LOST (device lost)";
    case VK_ERROR_MEMORY_MAP_FAILED: return "VK_ERROR_MEMORY_MAP_FAILED (memory map failed)";
    case VK_ERROR_LAYER_NOT_PRESENT: return "VK_ERROR_LAYER_NOT_PRESENT (layer not present)";
    case VK_ERROR_EXTENSION_NOT_PRESENT:
        return "VK_ERROR_EXTENSION_NOT_PRESENT (extension not present)";
    case VK_ERROR_FEATURE_NOT_PRESENT: return "VK_ERROR_FEATURE_NOT_PRESENT (feature not present)";
    case VK_ERROR_INCOMPATIBLE_DRIVER:
        return "VK_ERROR_INCOMPATIBLE_DRIVER (no compatible Vulkan driver)";
    case VK_ERROR_TOO_MANY_OBJECTS: return "VK_ERROR_TOO_MANY_OBJECTS (too many objects)";
    case VK_ERROR_FORMAT_NOT_SUPPORTED:
        return "VK_ERROR_FORMAT_NOT_SUPPORTED (format not supported)";
    case VK_ERROR_SURFACE_LOST_KHR: return "VK_ERROR_SURFACE_LOST_KHR (surface lost)";
    case VK_ERROR_NATIVE_WINDOW_IN_USE_KHR:
        return "VK_ERROR_NATIVE_WINDOW_IN_USE_KHR (window in use)";
    case VK_ERROR_OUT_OF_DATE_KHR: return "VK_ERROR_OUT_OF_DATE_KHR (swapchain out of date)";
    default: return nullptr;
    }
}

// Builds the texts handed back through `error`. A known code gives "vkCreateFence:
// VK_ERROR_DEVICE_LOST (device lost)"; an unlisted one ends in "VkResult" and its integer value,
// so no result is lost from the message.
std::string vk_error(const char* what, VkResult r)
{
    const char* name = result_name(r);
    return name ? fmt::format("{}: {}", what, name)
                : fmt::format("{}: VkResult {}", what, static_cast<int>(r));
}

// Joins the names of the set bits with '|': host visible plus host coherent gives
// "HOST_VISIBLE|HOST_COHERENT". Bits other than these three are left out, so a new kind of request
// in find_memory needs its name added here to show up in the error.
std::string memory_flags_text(VkMemoryPropertyFlags flags)
{
    std::string s;
    const auto add = [&](VkMemoryPropertyFlags bit, const char* name) {
        if (!(flags & bit))
            return;
        if (!s.empty())
            s += '|';
        s += name;
    };
    add(VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, "DEVICE_LOCAL");
    add(VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, "HOST_VISIBLE");
    add(VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, "HOST_COHERENT");
    return s;
}

bool has_name(const std::vector<std::string>& list, const char* name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

// Receives messages from the validation layer, possibly on whichever thread made the Vulkan call,
// so the counter it raises is atomic. Only errors are counted; warnings are printed but leave the
// count alone.
VKAPI_ATTR VkBool32 VKAPI_CALL vulkan_debug_callback(
    VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
    const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    // Relaxed order is enough because the counter guards no other data.
    if (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)
        vulkan_validation_errors.fetch_add(1, std::memory_order_relaxed);
    if (data && data->pMessage)
        print_line(fmt::format("Vulkan validation: {}", data->pMessage));
    // VK_FALSE lets the Vulkan call that caused the message carry on; VK_TRUE would ask the layer
    // to abort it.
    return VK_FALSE;
}

// The entry points, fetched by name.
#define QV_VK_INSTANCE_FUNCTIONS(X)                                                               \
    X(vkDestroyInstance)                                                                          \
    X(vkEnumeratePhysicalDevices)                                                                 \
    X(vkGetPhysicalDeviceProperties)                                                              \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                                   \
    X(vkGetPhysicalDeviceMemoryProperties)                                                        \
    X(vkGetPhysicalDeviceFormatProperties)                                                        \
    X(vkGetPhysicalDeviceFeatures2)                                                               \
    X(vkEnumerateDeviceExtensionProperties)                                                       \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)                                                       \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                                                  \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)                                                       \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)                                                  \
    X(vkDestroySurfaceKHR)                                                                        \
    X(vkCreateDevice)                                                                             \
    X(vkGetDeviceProcAddr)

// One list serves two uses: it declares the members of State and later loads them in
// create_device. An entry added here is therefore both declared and required, and a device without
// it is refused. Optional functions such as vkWaitForPresentKHR must stay outside the list.
#define QV_VK_DEVICE_FUNCTIONS(X)                                                                 \
    X(vkDestroyDevice)                                                                            \
    X(vkGetDeviceQueue)                                                                           \
    X(vkDeviceWaitIdle)                                                                           \
    X(vkCreateCommandPool)                                                                        \
    X(vkDestroyCommandPool)                                                                       \
    X(vkAllocateCommandBuffers)                                                                   \
    X(vkResetCommandBuffer)                                                                       \
    X(vkBeginCommandBuffer)                                                                       \
    X(vkEndCommandBuffer)                                                                         \
    X(vkCreateSemaphore)                                                                          \
    X(vkDestroySemaphore)                                                                         \
    X(vkCreateFence)                                                                              \
    X(vkDestroyFence)                                                                             \
    X(vkWaitForFences)                                                                            \
    X(vkResetFences)                                                                              \
    X(vkCreateQueryPool)                                                                          \
    X(vkDestroyQueryPool)                                                                         \
    X(vkGetQueryPoolResults)                                                                      \
    X(vkCreateBuffer)                                                                             \
    X(vkDestroyBuffer)                                                                            \
    X(vkGetBufferMemoryRequirements)                                                              \
    X(vkBindBufferMemory)                                                                         \
    X(vkCreateImage)                                                                              \
    X(vkDestroyImage)                                                                             \
    X(vkGetImageMemoryRequirements)                                                               \
    X(vkBindImageMemory)                                                                          \
    X(vkAllocateMemory)                                                                           \
    X(vkFreeMemory)                                                                               \
    X(vkMapMemory)                                                                                \
    X(vkUnmapMemory)                                                                              \
    X(vkCreateSwapchainKHR)                                                                       \
    X(vkDestroySwapchainKHR)                                                                      \
    X(vkGetSwapchainImagesKHR)                                                                    \
    X(vkAcquireNextImageKHR)                                                                      \
    X(vkQueuePresentKHR)                                                                          \
    X(vkQueueSubmit)                                                                              \
    X(vkCmdResetQueryPool)                                                                        \
    X(vkCmdWriteTimestamp)                                                                        \
    X(vkCmdPipelineBarrier)                                                                       \
    X(vkCmdCopyBufferToImage)                                                                     \
    X(vkCmdClearColorImage)                                                                       \
    X(vkCmdBlitImage)

// The member gets the same name as the Vulkan function, so code inside State reads like plain API
// calls. VK_NO_PROTOTYPES keeps the header from declaring functions of those names.
#define QV_VK_MEMBER(name) PFN_##name name = nullptr;

// What belongs to one swapchain image. The semaphore is kept per image rather than per frame
// because the presentation engine may still be waiting on it after in_flight has signalled;
// getting the same image back from an acquire is what shows that its last present has moved on.
struct SwapchainImage {
    VkImage image = VK_NULL_HANDLE;
    VkSemaphore done = VK_NULL_HANDLE;   // the copy and blit finished; the present waits on it
    VkFence presented = VK_NULL_HANDLE;  // present fence, with swapchain maintenance only
    // Set after a present that was given the fence and cleared once that fence has been waited
    // for. A fence may only be reset or destroyed when no queued present still uses it, so present
    // and wait_idle look here first.
    bool present_pending = false;
};

} // namespace

// Owns every Vulkan object of the output. Null handles mean "not made", and the release functions
// depend on that: they can run on a half-built state, which is how a failure in the middle of
// creation is cleaned up.
struct VulkanOutput::State {
    // loader
    std::unique_ptr<VulkanLoader> loader;
    // The root of the loading chain. It points into the library held by `loader`, as do the
    // functions fetched through it, so the library has to outlive all calls.
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
    PFN_vkCreateInstance vkCreateInstance = nullptr;
    PFN_vkEnumerateInstanceExtensionProperties vkEnumerateInstanceExtensionProperties = nullptr;
    PFN_vkEnumerateInstanceLayerProperties vkEnumerateInstanceLayerProperties = nullptr;
    PFN_vkEnumerateInstanceVersion vkEnumerateInstanceVersion = nullptr; // absent on 1.0 loaders

    // instance
    VkInstance instance = VK_NULL_HANDLE;
    // Expands to one null function pointer per listed name, filled in by create_instance once the
    // instance exists.
    QV_VK_INSTANCE_FUNCTIONS(QV_VK_MEMBER)
    PFN_vkCreateDebugUtilsMessengerEXT vkCreateDebugUtilsMessengerEXT = nullptr;
    PFN_vkDestroyDebugUtilsMessengerEXT vkDestroyDebugUtilsMessengerEXT = nullptr;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    bool surface_maintenance = false; // VK_EXT_surface_maintenance1 enabled

    // surface
    VkSurfaceKHR surface = VK_NULL_HANDLE;

    // physical device
    VkPhysicalDevice physical = VK_NULL_HANDLE;
    uint32_t family = 0;
    // Number of meaningful bits in a timestamp written on the chosen queue family. Zero means that
    // the family has no timestamps; then no query pool is made and GPU times stay invalid.
    uint32_t timestamp_bits = 0;
    // Nanoseconds per timestamp tick, used to turn a tick difference into milliseconds.
    float timestamp_period = 1.0f;
    uint32_t max_image_dimension = 0;
    // Kept from device selection so that find_memory can search the memory types without asking
    // the driver again.
    VkPhysicalDeviceMemoryProperties memory{};

    // device
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    QV_VK_DEVICE_FUNCTIONS(QV_VK_MEMBER)
    PFN_vkWaitForPresentKHR vkWaitForPresentKHR = nullptr;
    bool present_fences = false; // VK_EXT_swapchain_maintenance1
    bool present_ids = false;    // VK_KHR_present_id
    // True only together with present_ids, since a wait names the present by its id.
    bool present_wait = false;   // VK_KHR_present_wait

    // swapchain
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    // Both are zero while there is no swapchain. They record the size the swapchain was really
    // made with, which can differ from the client size when the surface dictates its own extent.
    uint32_t extent_width = 0, extent_height = 0;
    std::vector<SwapchainImage> images;
    bool fifo = false;
    // The V-Sync request the swapchain was made for, kept apart from `fifo`: with V-Sync off and
    // neither IMMEDIATE nor MAILBOX offered, the mode is FIFO although made_for_vsync is false.
    // Comparing the request with `fifo` instead would rebuild the swapchain on each frame.
    bool made_for_vsync = false;

    // command recording
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    // Signalled by the image acquire and consumed by the submit. One is enough because the next
    // acquire comes after the wait on in_flight, when the submit that waited on it is finished.
    VkSemaphore acquired = VK_NULL_HANDLE;
    // Signalled when the submitted commands are done. It is created signalled so that the very
    // first present, with nothing submitted before it, does not wait for a second and fail.
    VkFence in_flight = VK_NULL_HANDLE;
    VkQueryPool queries = VK_NULL_HANDLE;
    // False until a submit has written the two timestamps; before that the query pool holds
    // nothing that may be read.
    bool timestamps_written = false;

    // staging buffer
    VkBuffer staging = VK_NULL_HANDLE;
    VkDeviceMemory staging_memory = VK_NULL_HANDLE;
    void* mapped = nullptr;
    // The size that was asked for, not the possibly larger size of the memory behind it. It only
    // grows, until the buffer is released.
    VkDeviceSize staging_size = 0;

    // blit source
    VkImage source = VK_NULL_HANDLE;
    VkDeviceMemory source_memory = VK_NULL_HANDLE;
    uint32_t source_width = 0, source_height = 0;

    // Id of the latest queued present, 0 when there was none. It keeps counting across swapchains
    // and is never reset, so ids stay strictly increasing as the extension demands.
    uint64_t present_id = 0;

    // Runs the full teardown, also for a state whose create failed half way.
    ~State() { teardown(); }

    bool create(HostWindow& window, const char* loader_file, std::string& error);
    bool create_instance(HostWindow& window, std::string& error);
    bool choose_device(std::string& error);
    bool create_device(std::string& error);
    bool create_recording(std::string& error);

    bool present(const uint32_t* pixels, uint32_t width, uint32_t height, ClientSize client,
                 bool vsync, VulkanFrameTiming& timing, std::string& error);
    // 1: a swapchain serves the frame; 0: nothing to present into (zero extent); -1: error.
    int ensure_swapchain(ClientSize client, bool vsync, std::string& error);
    bool make_swapchain(uint32_t width, uint32_t height, bool vsync,
                        const VkSurfaceCapabilitiesKHR& caps, std::string& error);
    bool ensure_source(uint32_t width, uint32_t height, std::string& error);
    bool ensure_staging(VkDeviceSize size, std::string& error);
    bool find_memory(uint32_t allowed, VkMemoryPropertyFlags wanted, uint32_t& index,
                     std::string& error) const;
    void record(uint32_t image, uint32_t width, uint32_t height);
    bool wait_idle(std::string& error);
    void release_swapchain();
    void release_staging();
    void release_source();
    void teardown();
};

namespace {

// Stores the pointer and fails with the function's name when the loader has none. While `instance`
// is still null this fetches the global functions, those callable before an instance exists;
// afterwards it fetches functions for that instance.
template <typename F> bool load_instance_fn(VulkanOutput::State& s, F& fn, const char* name,
                                            std::string& error)
{
    fn = reinterpret_cast<F>(s.vkGetInstanceProcAddr(s.instance, name));
    if (!fn)
        error = fmt::format("Vulkan entry point {} missing", name);
    return fn != nullptr;
}

// The device counterpart, usable only after vkCreateDevice and after vkGetDeviceProcAddr itself
// was loaded with the instance functions. The pointers belong to this one device.
template <typename F> bool load_device_fn(VulkanOutput::State& s, F& fn, const char* name,
                                          std::string& error)
{
    fn = reinterpret_cast<F>(s.vkGetDeviceProcAddr(s.device, name));
    if (!fn)
        error = fmt::format("Vulkan entry point {} missing", name);
    return fn != nullptr;
}

// Records a layout change for a colour image with one mip level and one layer into the shared
// command buffer, which must be in the recording state. Work in `src_stage` with `src_access`
// finishes and becomes visible before `dst_stage` with `dst_access` starts; too narrow a pair lets
// the GPU reorder the copy and the blit.
void image_barrier(VulkanOutput::State& s, VkImage image, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags src_access, VkAccessFlags dst_access,
                   VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage)
{
    VkImageMemoryBarrier b{};
    b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    b.srcAccessMask = src_access;
    b.dstAccessMask = dst_access;
    b.oldLayout = from;
    b.newLayout = to;
    // No ownership transfer: one queue family does all the work.
    b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = image;
    b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    s.vkCmdPipelineBarrier(s.commands, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
}

} // namespace

// Builds the whole chain and stops at the first failure with `error` set. It releases nothing
// itself; the caller destroys the State, whose teardown copes with the parts that were made.
bool VulkanOutput::State::create(HostWindow& window, const char* loader_file, std::string& error)
{
    loader = VulkanLoader::open(loader_file, error);
    if (!loader)
        return false;
    vkGetInstanceProcAddr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(loader->get_instance_proc_addr());
    // `instance` is still null here, which is what makes these lookups return global functions.
    if (!load_instance_fn(*this, vkCreateInstance, "vkCreateInstance", error) ||
        !load_instance_fn(*this, vkEnumerateInstanceExtensionProperties,
                          "vkEnumerateInstanceExtensionProperties", error) ||
        !load_instance_fn(*this, vkEnumerateInstanceLayerProperties,
                          "vkEnumerateInstanceLayerProperties", error))
        return false;
    // Fetched without the error check because a missing pointer has a meaning: create_instance
    // then assumes version 1.0 and refuses it with a clearer text than a missing entry point would
    // give.
    vkEnumerateInstanceVersion = reinterpret_cast<PFN_vkEnumerateInstanceVersion>(
        vkGetInstanceProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceVersion"));
    if (!create_instance(window, error))
        return false;
    // The surface has to exist before a device is chosen, because whether a queue family can
    // present is asked per surface.
    uint64_t handle = 0;
    if (!window.create_vulkan_surface(instance, handle, error))
        return false;
    surface = reinterpret_cast<VkSurfaceKHR>(handle);
    return choose_device(error) && create_device(error) && create_recording(error);
}

// Collects the extensions the window needs and the optional ones, creates the instance, then loads
// its functions. Extensions from the window are mandatory, so an unavailable one is an error;
// surface maintenance is only taken when offered.
bool VulkanOutput::State::create_instance(HostWindow& window, std::string& error)
{
    std::vector<std::string> wanted;
    if (!window.vulkan_instance_extensions(wanted, error))
        return false;
    // Stays at 1.0 when the version query is absent, so such a loader fails the check below.
    uint32_t api = VK_API_VERSION_1_0;
    if (vkEnumerateInstanceVersion) {
        const VkResult r = vkEnumerateInstanceVersion(&api);
        if (r != VK_SUCCESS) {
            error = vk_error("vkEnumerateInstanceVersion", r);
            return false;
        }
    }
    if (api < VK_API_VERSION_1_1) {
        error = "the Vulkan loader does not offer Vulkan 1.1";
        return false;
    }
    uint32_t count = 0;
    // The usual two calls: the first gives the count, the second fills the array. VK_INCOMPLETE
    // means that the list grew in between; the entries received are still valid, and the resize
    // below trims the vector to the number really written.
    VkResult r = vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> offered(count);
    if (r == VK_SUCCESS)
        r = vkEnumerateInstanceExtensionProperties(nullptr, &count, offered.data());
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
        error = vk_error("vkEnumerateInstanceExtensionProperties", r);
        return false;
    }
    offered.resize(count);
    const auto offers = [&](const char* name) {
        return std::any_of(offered.begin(), offered.end(), [&](const VkExtensionProperties& e) {
            return std::strcmp(e.extensionName, name) == 0;
        });
    };
    for (const std::string& name : wanted)
        if (!offers(name.c_str())) {
            error = fmt::format("Vulkan instance extension {} unavailable", name);
            return false;
        }
    // Nested because VK_EXT_surface_maintenance1 depends on VK_KHR_get_surface_capabilities2;
    // enabling it alone would break the extension's requirements. The flag is remembered since the
    // device's swapchain maintenance depends on it in turn.
    if (offers(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME)) {
        wanted.push_back(VK_KHR_GET_SURFACE_CAPABILITIES_2_EXTENSION_NAME);
        if (offers(VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME)) {
            wanted.push_back(VK_EXT_SURFACE_MAINTENANCE_1_EXTENSION_NAME);
            surface_maintenance = true;
        }
    }

    // The variable only has to be set; its value is not looked at, so even "0" turns validation
    // on.
    const bool validation = std::getenv("QV_VK_VALIDATION") != nullptr;
    const char* layer = "VK_LAYER_KHRONOS_validation";
    if (validation) {
        uint32_t n = 0;
        r = vkEnumerateInstanceLayerProperties(&n, nullptr);
        std::vector<VkLayerProperties> layers(n);
        if (r == VK_SUCCESS)
            r = vkEnumerateInstanceLayerProperties(&n, layers.data());
        if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
            error = vk_error("vkEnumerateInstanceLayerProperties", r);
            return false;
        }
        layers.resize(n);
        // A requested but missing layer is an error rather than a silent run without checks, so a
        // zero error count cannot come from validation that never ran.
        if (std::none_of(layers.begin(), layers.end(), [&](const VkLayerProperties& l) {
                return std::strcmp(l.layerName, layer) == 0;
            })) {
            error = "QV_VK_VALIDATION requires the Khronos validation layer";
            return false;
        }
        // These two are not looked up with `offers`: that list was asked for without a layer name,
        // and the validation layer may supply them itself.
        wanted.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
        wanted.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
    }
    // The pointers refer to the strings in `wanted`, so `wanted` must be complete before this
    // loop; a later push_back could move the strings and leave the pointers dangling.
    std::vector<const char*> names;
    for (const std::string& n : wanted)
        names.push_back(n.c_str());

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "Quorvane";
    // Version 1.1 makes vkGetPhysicalDeviceFeatures2 a core function, which choose_device relies
    // on for the optional features.
    app.apiVersion = VK_API_VERSION_1_1;

    VkDebugUtilsMessengerCreateInfoEXT messenger_info{};
    messenger_info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT;
    messenger_info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT |
                                     VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                 VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger_info.pfnUserCallback = vulkan_debug_callback;
    const VkValidationFeatureEnableEXT sync = VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
    VkValidationFeaturesEXT features{};
    features.sType = VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT;
    // Chaining the messenger description into the instance creation covers vkCreateInstance and
    // vkDestroyInstance, during which the separate messenger object below does not exist.
    features.pNext = &messenger_info;
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = &sync;

    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    // Without validation neither the feature structure nor the messenger description is passed, so
    // the structures filled above have no effect.
    info.pNext = validation ? &features : nullptr;
    info.pApplicationInfo = &app;
    info.enabledLayerCount = validation ? 1 : 0;
    info.ppEnabledLayerNames = validation ? &layer : nullptr;
    info.enabledExtensionCount = static_cast<uint32_t>(names.size());
    info.ppEnabledExtensionNames = names.data();
    r = vkCreateInstance(&info, nullptr, &instance);
    if (r != VK_SUCCESS) {
        // The output handle cannot be relied on after a failure. Setting it to null keeps teardown
        // from destroying something that was never made; the other creation steps do the same.
        instance = VK_NULL_HANDLE;
        error = vk_error("vkCreateInstance", r);
        return false;
    }
#define QV_VK_LOAD_INSTANCE(name)                                                                 \
    if (!load_instance_fn(*this, name, #name, error))                                             \
        return false;
    // Expands to one load per listed function, and the first missing one ends create_instance. The
    // instance already exists then, and State's teardown destroys it if vkDestroyInstance, the
    // first entry, was loaded.
    QV_VK_INSTANCE_FUNCTIONS(QV_VK_LOAD_INSTANCE)
#undef QV_VK_LOAD_INSTANCE
    if (validation) {
        if (!load_instance_fn(*this, vkCreateDebugUtilsMessengerEXT,
                              "vkCreateDebugUtilsMessengerEXT", error) ||
            !load_instance_fn(*this, vkDestroyDebugUtilsMessengerEXT,
                              "vkDestroyDebugUtilsMessengerEXT", error))
            return false;
        r = vkCreateDebugUtilsMessengerEXT(instance, &messenger_info, nullptr, &messenger);
        if (r != VK_SUCCESS) {
            messenger = VK_NULL_HANDLE;
            error = vk_error("vkCreateDebugUtilsMessengerEXT", r);
            return false;
        }
    }
    return true;
}

// Turns what Vulkan reports into VulkanDeviceInfo values, lets choose_vulkan_device pick, then
// gathers the properties of the chosen device that later steps use. A query failing on one device
// fails the whole choice, even if another device would have served.
bool VulkanOutput::State::choose_device(std::string& error)
{
    uint32_t count = 0;
    VkResult r = vkEnumeratePhysicalDevices(instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    if (r == VK_SUCCESS)
        r = vkEnumeratePhysicalDevices(instance, &count, devices.data());
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
        error = vk_error("vkEnumeratePhysicalDevices", r);
        return false;
    }
    devices.resize(count);
    std::vector<VulkanDeviceInfo> infos;
    // One info is appended per device in the same order, so an index into `infos` is also an index
    // into `devices`. Skipping a device here would break the lookup by choice->device below.
    for (VkPhysicalDevice d : devices) {
        VulkanDeviceInfo info;
        VkPhysicalDeviceProperties props{};
        vkGetPhysicalDeviceProperties(d, &props);
        info.name = props.deviceName;
        info.api_version = props.apiVersion;
        info.discrete = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
        uint32_t n = 0;
        r = vkEnumerateDeviceExtensionProperties(d, nullptr, &n, nullptr);
        std::vector<VkExtensionProperties> ext(n);
        if (r == VK_SUCCESS)
            r = vkEnumerateDeviceExtensionProperties(d, nullptr, &n, ext.data());
        if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
            error = vk_error("vkEnumerateDeviceExtensionProperties", r);
            return false;
        }
        ext.resize(n);
        for (const VkExtensionProperties& e : ext)
            info.extensions.emplace_back(e.extensionName);
        uint32_t nf = 0;
        vkGetPhysicalDeviceQueueFamilyProperties(d, &nf, nullptr);
        std::vector<VkQueueFamilyProperties> families(nf);
        vkGetPhysicalDeviceQueueFamilyProperties(d, &nf, families.data());
        families.resize(nf);
        for (uint32_t f = 0; f < nf; ++f) {
            VkBool32 present = VK_FALSE;
            // Presentation support is not part of the family's flags and must be asked for each
            // family together with the surface.
            r = vkGetPhysicalDeviceSurfaceSupportKHR(d, f, surface, &present);
            if (r != VK_SUCCESS) {
                error = vk_error("vkGetPhysicalDeviceSurfaceSupportKHR", r);
                return false;
            }
            info.families.push_back(VulkanQueueFamilyInfo{
                families[f].queueCount, (families[f].queueFlags & VK_QUEUE_GRAPHICS_BIT) != 0,
                present == VK_TRUE});
        }
        infos.push_back(std::move(info));
    }
    const auto choice = choose_vulkan_device(infos);
    if (!choice) {
        error = "no graphics/present device supporting Vulkan 1.1 and swapchain";
        return false;
    }
    physical = devices[choice->device];
    family = choice->family;
    const VulkanDeviceInfo& chosen = infos[choice->device];
    print_line(fmt::format("Vulkan device: {}", chosen.name));

    uint32_t nf = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &nf, nullptr);
    std::vector<VkQueueFamilyProperties> families(nf);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &nf, families.data());
    // The count can be zero or change between calls, hence the bounds check; without a matching
    // entry timing is simply switched off.
    timestamp_bits = family < nf ? families[family].timestampValidBits : 0;
    VkPhysicalDeviceProperties props{};
    vkGetPhysicalDeviceProperties(physical, &props);
    timestamp_period = props.limits.timestampPeriod;
    max_image_dimension = props.limits.maxImageDimension2D;
    vkGetPhysicalDeviceMemoryProperties(physical, &memory);

    // The optional features, each only when both the extension and its feature bit are there.
    VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT maintenance{};
    maintenance.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT;
    VkPhysicalDevicePresentIdFeaturesKHR ids{};
    ids.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR;
    VkPhysicalDevicePresentWaitFeaturesKHR waits{};
    waits.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR;
    VkPhysicalDeviceFeatures2 features{};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    void* chain = nullptr;
    // The device extension builds on surface maintenance, so it counts only if that was enabled on
    // the instance.
    const bool ext_maintenance =
        surface_maintenance && has_name(chosen.extensions, VK_EXT_SWAPCHAIN_MAINTENANCE_1_EXTENSION_NAME);
    const bool ext_ids = has_name(chosen.extensions, VK_KHR_PRESENT_ID_EXTENSION_NAME);
    const bool ext_waits = ext_ids && has_name(chosen.extensions, VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
    // Each supported extension puts its structure at the head of a linked list. With all three
    // present the chain reads waits, ids, maintenance. A structure of an extension the device
    // lacks is left out, because the driver may only be given structures it knows.
    if (ext_maintenance) {
        maintenance.pNext = chain;
        chain = &maintenance;
    }
    if (ext_ids) {
        ids.pNext = chain;
        chain = &ids;
    }
    if (ext_waits) {
        waits.pNext = chain;
        chain = &waits;
    }
    features.pNext = chain;
    // Fills the chained structures. Those left out keep their zeroed fields, and the tests below
    // also ask for the extension, so an absent feature ends up false.
    vkGetPhysicalDeviceFeatures2(physical, &features);
    present_fences = ext_maintenance && maintenance.swapchainMaintenance1 == VK_TRUE;
    present_ids = ext_ids && ids.presentId == VK_TRUE;
    // Built on present_ids and not just on the extension names: a device may list both extensions
    // and still report the id feature as off.
    present_wait = present_ids && ext_waits && waits.presentWait == VK_TRUE;
    return true;
}

// Enables exactly what choose_device found usable, creates the device with one queue for both
// drawing and presenting, and loads the device functions. The three flags must be settled before
// this call, since later code trusts them to mean "enabled", not merely "supported".
bool VulkanOutput::State::create_device(std::string& error)
{
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{};
    queue_info.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    queue_info.queueFamilyIndex = family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;

    std::vector<const char*> ext = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    VkPhysicalDeviceSwapchainMaintenance1FeaturesEXT maintenance{};
    maintenance.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SWAPCHAIN_MAINTENANCE_1_FEATURES_EXT;
    maintenance.swapchainMaintenance1 = VK_TRUE;
    VkPhysicalDevicePresentIdFeaturesKHR ids{};
    ids.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR;
    ids.presentId = VK_TRUE;
    VkPhysicalDevicePresentWaitFeaturesKHR waits{};
    waits.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR;
    waits.presentWait = VK_TRUE;
    void* chain = nullptr;
    // Extension name and feature structure go in together. The name alone would leave the feature
    // off, and the structure alone would be invalid without its extension.
    if (present_fences) {
        ext.push_back(VK_EXT_SWAPCHAIN_MAINTENANCE_1_EXTENSION_NAME);
        maintenance.pNext = chain;
        chain = &maintenance;
    }
    if (present_ids) {
        ext.push_back(VK_KHR_PRESENT_ID_EXTENSION_NAME);
        ids.pNext = chain;
        chain = &ids;
    }
    if (present_wait) {
        ext.push_back(VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
        waits.pNext = chain;
        chain = &waits;
    }
    VkDeviceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    info.pNext = chain;
    info.queueCreateInfoCount = 1;
    info.pQueueCreateInfos = &queue_info;
    info.enabledExtensionCount = static_cast<uint32_t>(ext.size());
    info.ppEnabledExtensionNames = ext.data();
    const VkResult r = vkCreateDevice(physical, &info, nullptr, &device);
    if (r != VK_SUCCESS) {
        device = VK_NULL_HANDLE;
        error = vk_error("vkCreateDevice", r);
        return false;
    }
#define QV_VK_LOAD_DEVICE(name)                                                                   \
    if (!load_device_fn(*this, name, #name, error))                                               \
        return false;
    // After this point the device exists, so a missing function returns false with the device
    // still held by State.
    QV_VK_DEVICE_FUNCTIONS(QV_VK_LOAD_DEVICE)
#undef QV_VK_LOAD_DEVICE
    if (present_wait && !load_device_fn(*this, vkWaitForPresentKHR, "vkWaitForPresentKHR", error))
        return false;
    vkGetDeviceQueue(device, family, 0, &queue);
    // Called once the device exists, because by then the driver libraries are loaded and can be
    // found by name.
    VulkanLoader::keep_drivers_resident();
    return true;
}

// Makes the objects that do not depend on the window size and so survive each new swapchain:
// command pool and buffer, acquire semaphore, frame fence and, where supported, the timestamp
// queries.
bool VulkanOutput::State::create_recording(std::string& error)
{
    VkCommandPoolCreateInfo pool_info{};
    pool_info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Without this flag a single command buffer could not be reset on its own, which present does
    // for each frame.
    pool_info.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pool_info.queueFamilyIndex = family;
    VkResult r = vkCreateCommandPool(device, &pool_info, nullptr, &pool);
    if (r != VK_SUCCESS) {
        pool = VK_NULL_HANDLE;
        error = vk_error("vkCreateCommandPool", r);
        return false;
    }
    VkCommandBufferAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    alloc.commandPool = pool;
    alloc.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    alloc.commandBufferCount = 1;
    r = vkAllocateCommandBuffers(device, &alloc, &commands);
    if (r != VK_SUCCESS) {
        error = vk_error("vkAllocateCommandBuffers", r);
        return false;
    }
    VkSemaphoreCreateInfo sem{};
    sem.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    r = vkCreateSemaphore(device, &sem, nullptr, &acquired);
    if (r != VK_SUCCESS) {
        acquired = VK_NULL_HANDLE;
        error = vk_error("vkCreateSemaphore", r);
        return false;
    }
    VkFenceCreateInfo fence{};
    fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    r = vkCreateFence(device, &fence, nullptr, &in_flight);
    if (r != VK_SUCCESS) {
        in_flight = VK_NULL_HANDLE;
        error = vk_error("vkCreateFence", r);
        return false;
    }
    // `queries` stays null on a family without timestamps, and record and present use that null as
    // the sign to skip timing.
    if (timestamp_bits != 0) {
        VkQueryPoolCreateInfo q{};
        q.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
        q.queryType = VK_QUERY_TYPE_TIMESTAMP;
        // Query 0 is written at the start of the commands and query 1 at their end.
        q.queryCount = 2;
        r = vkCreateQueryPool(device, &q, nullptr, &queries);
        if (r != VK_SUCCESS) {
            queries = VK_NULL_HANDLE;
            error = vk_error("vkCreateQueryPool", r);
            return false;
        }
    }
    return true;
}

// Checks the cheap case first, then asks the surface, and rebuilds only if size or V-Sync request
// really differ. The old swapchain is kept when the extent is zero, as with a minimised window, so
// restoring it at the same size needs no new one.
int VulkanOutput::State::ensure_swapchain(ClientSize client, bool vsync, std::string& error)
{
    // Saves a surface query per frame while nothing changed. A zero client size cannot match,
    // because a swapchain with a zero side is never made.
    if (swapchain != VK_NULL_HANDLE && client.width == extent_width &&
        client.height == extent_height && vsync == made_for_vsync)
        return 1;
    VkSurfaceCapabilitiesKHR caps{};
    const VkResult r = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(physical, surface, &caps);
    if (r != VK_SUCCESS) {
        error = vk_error("vkGetPhysicalDeviceSurfaceCapabilitiesKHR", r);
        return -1;
    }
    const VulkanExtent e = choose_extent(
        VulkanExtentLimits{caps.currentExtent.width, caps.currentExtent.height,
                           caps.minImageExtent.width, caps.minImageExtent.height,
                           caps.maxImageExtent.width, caps.maxImageExtent.height},
        client.width, client.height);
    if (e.width == 0 || e.height == 0)
        return 0;
    // Needed where the surface fixes an extent other than the client size. With a client of
    // 800x600 and a surface at 1600x1200 the first test fails on each frame, and this one keeps
    // the 1600x1200 swapchain from being rebuilt every time.
    if (swapchain != VK_NULL_HANDLE && e.width == extent_width && e.height == extent_height &&
        vsync == made_for_vsync)
        return 1;
    // Also destroys the old swapchain. That has to come first, since the new one is created
    // without naming an old one and a surface can serve only one live swapchain.
    if (!wait_idle(error))
        return -1;
    return make_swapchain(e.width, e.height, vsync, caps, error) ? 1 : -1;
}

// Expects that no swapchain exists and a non-zero size. It checks format, usage and present modes
// before creating anything; after creation a failure goes through release_swapchain, so the caller
// finds either a complete swapchain or none.
bool VulkanOutput::State::make_swapchain(uint32_t width, uint32_t height, bool vsync,
                                         const VkSurfaceCapabilitiesKHR& caps, std::string& error)
{
    uint32_t n = 0;
    VkResult r = vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &n, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(n);
    if (r == VK_SUCCESS)
        r = vkGetPhysicalDeviceSurfaceFormatsKHR(physical, surface, &n, formats.data());
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
        error = vk_error("vkGetPhysicalDeviceSurfaceFormatsKHR", r);
        return false;
    }
    formats.resize(n);
    // VK_FORMAT_UNDEFINED as a listed format means that the surface accepts whichever is chosen. A
    // UNORM format is required because an sRGB one would apply a gamma conversion during the blit
    // and change the colours.
    if (std::none_of(formats.begin(), formats.end(), [](const VkSurfaceFormatKHR& f) {
            return (f.format == VK_FORMAT_B8G8R8A8_UNORM || f.format == VK_FORMAT_UNDEFINED) &&
                   f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
        })) {
        error = "surface lacks non-gamma-converting BGRA8 UNORM";
        return false;
    }
    VkFormatProperties fp{};
    vkGetPhysicalDeviceFormatProperties(physical, VK_FORMAT_B8G8R8A8_UNORM, &fp);
    // The image is only ever cleared and blitted to, so transfer destination usage and blit
    // support are what matters; rendering to it is never needed.
    if (!(caps.supportedUsageFlags & VK_IMAGE_USAGE_TRANSFER_DST_BIT) ||
        !(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) ||
        !(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_DST_BIT)) {
        error = "Vulkan surface lacks opaque transfer/blit presentation";
        return false;
    }
    n = 0;
    r = vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &n, nullptr);
    std::vector<VkPresentModeKHR> modes(n);
    if (r == VK_SUCCESS)
        r = vkGetPhysicalDeviceSurfacePresentModesKHR(physical, surface, &n, modes.data());
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
        error = vk_error("vkGetPhysicalDeviceSurfacePresentModesKHR", r);
        return false;
    }
    modes.resize(n);
    const auto offered = [&](VkPresentModeKHR m) {
        return std::find(modes.begin(), modes.end(), m) != modes.end();
    };
    // FIFO is not looked up in the list, because Vulkan requires each surface to support it; it
    // can always be the fallback.
    const VulkanPresentMode mode = choose_present_mode(
        vsync, offered(VK_PRESENT_MODE_IMMEDIATE_KHR), offered(VK_PRESENT_MODE_MAILBOX_KHR));
    const VkPresentModeKHR vk_mode = mode == VulkanPresentMode::Immediate ? VK_PRESENT_MODE_IMMEDIATE_KHR
                                     : mode == VulkanPresentMode::Mailbox ? VK_PRESENT_MODE_MAILBOX_KHR
                                                                          : VK_PRESENT_MODE_FIFO_KHR;
    VkSwapchainCreateInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    info.surface = surface;
    // This is a minimum, and the driver may create more, so the real number is read back below and
    // sizes `images`.
    info.minImageCount = choose_image_count(caps.minImageCount, caps.maxImageCount);
    info.imageFormat = VK_FORMAT_B8G8R8A8_UNORM;
    info.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    info.imageExtent = {width, height};
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Taking over the current transform means that no extra rotation is asked of the presentation
    // engine.
    info.preTransform = caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = vk_mode;
    info.clipped = VK_TRUE;
    r = vkCreateSwapchainKHR(device, &info, nullptr, &swapchain);
    if (r != VK_SUCCESS) {
        swapchain = VK_NULL_HANDLE;
        error = vk_error("vkCreateSwapchainKHR", r);
        return false;
    }
    extent_width = width;
    extent_height = height;
    fifo = mode == VulkanPresentMode::Fifo;
    made_for_vsync = vsync;
    n = 0;
    r = vkGetSwapchainImagesKHR(device, swapchain, &n, nullptr);
    std::vector<VkImage> list(n);
    if (r == VK_SUCCESS)
        r = vkGetSwapchainImagesKHR(device, swapchain, &n, list.data());
    if (r != VK_SUCCESS) {
        error = vk_error("vkGetSwapchainImagesKHR", r);
        release_swapchain();
        return false;
    }
    // New entries start with null handles, so if creation stops at image 1 of 3, release_swapchain
    // destroys what image 0 has and skips the untouched image 2.
    images.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        images[i].image = list[i];
        VkSemaphoreCreateInfo sem{};
        sem.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
        r = vkCreateSemaphore(device, &sem, nullptr, &images[i].done);
        // Unlike in_flight these fences start unsignalled; present_pending, not the fence state,
        // says whether one may be waited for.
        if (r == VK_SUCCESS && present_fences) {
            VkFenceCreateInfo fence{};
            fence.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
            r = vkCreateFence(device, &fence, nullptr, &images[i].presented);
        }
        if (r != VK_SUCCESS) {
            error = vk_error("swapchain image synchronization", r);
            release_swapchain();
            return false;
        }
    }
    print_line(fmt::format("Vulkan swapchain: {}x{}, {}, {} images", width, height,
                           present_mode_name(mode), n));
    return true;
}

// Takes the first memory type that is both allowed by the resource's bit mask and has all wanted
// properties. With `allowed` 0b110, type 1 only host visible and type 2 device local, a device
// local request gives 2. Vulkan lists better suited types first, so the first match is the right
// one. `index` is untouched on failure.
bool VulkanOutput::State::find_memory(uint32_t allowed, VkMemoryPropertyFlags wanted,
                                      uint32_t& index, std::string& error) const
{
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted) {
            index = i;
            return true;
        }
    error = fmt::format("Vulkan memory type unavailable: {}", memory_flags_text(wanted));
    return false;
}

// Makes the image that the frame is uploaded to and blitted from, at exactly the frame's size. The
// old one is destroyed without a wait of its own, so the GPU must be done with it; present ensures
// this by waiting on in_flight before calling.
bool VulkanOutput::State::ensure_source(uint32_t width, uint32_t height, std::string& error)
{
    if (source != VK_NULL_HANDLE && width == source_width && height == source_height)
        return true;
    release_source();
    // Checked after the release, so a refused size leaves no source image behind.
    if (width > max_image_dimension || height > max_image_dimension) {
        error = "framebuffer exceeds Vulkan image limits";
        return false;
    }
    VkFormatProperties fp{};
    vkGetPhysicalDeviceFormatProperties(physical, VK_FORMAT_B8G8R8A8_UNORM, &fp);
    // The source needs blit-source support, a different feature bit from the blit-destination one
    // checked for the swapchain.
    if (!(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT)) {
        error = "BGRA8 Vulkan blit source unavailable";
        return false;
    }
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_B8G8R8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkResult r = vkCreateImage(device, &info, nullptr, &source);
    if (r != VK_SUCCESS) {
        source = VK_NULL_HANDLE;
        error = vk_error("vkCreateImage", r);
        return false;
    }
    VkMemoryRequirements req{};
    vkGetImageMemoryRequirements(device, source, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    // Device local memory suits it because the CPU never touches this image; the pixels arrive
    // through the staging buffer.
    if (!find_memory(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                     alloc.memoryTypeIndex, error)) {
        release_source();
        return false;
    }
    r = vkAllocateMemory(device, &alloc, nullptr, &source_memory);
    if (r == VK_SUCCESS)
        r = vkBindImageMemory(device, source, source_memory, 0);
    if (r != VK_SUCCESS) {
        error = vk_error("blit source memory", r);
        release_source();
        return false;
    }
    // Set only at the very end, so a size is remembered only for an image with its memory bound.
    source_width = width;
    source_height = height;
    return true;
}

// Keeps a permanently mapped upload buffer of at least `size` bytes. A 640x480 frame needs 1228800
// bytes; a following 320x240 frame needs 307200 and reuses the buffer, while a larger frame
// replaces it. Like ensure_source it relies on the frame fence having been waited for.
bool VulkanOutput::State::ensure_staging(VkDeviceSize size, std::string& error)
{
    if (staging != VK_NULL_HANDLE && staging_size >= size)
        return true;
    release_staging();
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkResult r = vkCreateBuffer(device, &info, nullptr, &staging);
    if (r != VK_SUCCESS) {
        staging = VK_NULL_HANDLE;
        error = vk_error("vkCreateBuffer", r);
        return false;
    }
    VkMemoryRequirements req{};
    vkGetBufferMemoryRequirements(device, staging, &req);
    VkMemoryAllocateInfo alloc{};
    alloc.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    alloc.allocationSize = req.size;
    // Host coherent memory makes the CPU's writes visible to the GPU without an explicit flush;
    // present does none, so dropping that property would need one.
    if (!find_memory(req.memoryTypeBits,
                     VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                     alloc.memoryTypeIndex, error)) {
        release_staging();
        return false;
    }
    r = vkAllocateMemory(device, &alloc, nullptr, &staging_memory);
    if (r == VK_SUCCESS)
        r = vkBindBufferMemory(device, staging, staging_memory, 0);
    if (r == VK_SUCCESS)
        r = vkMapMemory(device, staging_memory, 0, VK_WHOLE_SIZE, 0, &mapped);
    if (r != VK_SUCCESS) {
        // Cleared so that release_staging does not unmap memory whose mapping failed.
        mapped = nullptr;
        error = vk_error("staging buffer memory", r);
        release_staging();
        return false;
    }
    staging_size = size;
    return true;
}

// Records one frame: upload to `source`, letterbox fit, blit to the swapchain image, handover to
// presentation. The command buffer must have been begun, and source, staging and swapchain must be
// in place. The timestamps enclose all of it.
void VulkanOutput::State::record(uint32_t image, uint32_t width, uint32_t height)
{
    const VkImage target = images[image].image;
    if (queries != VK_NULL_HANDLE) {
        // Queries must be reset before they are written again, and present has already read the
        // previous frame's values by now.
        vkCmdResetQueryPool(commands, queries, 0, 2);
        vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, queries, 0);
    }
    // Starting from UNDEFINED discards the old contents, which is fine because the copy overwrites
    // the whole image.
    image_barrier(*this, source, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                  VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT);
    // Row length and image height stay zero, which means tightly packed rows. `pixels` therefore
    // has to come without padding at the end of a row.
    VkBufferImageCopy copy{};
    copy.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    copy.imageExtent = {width, height, 1};
    vkCmdCopyBufferToImage(commands, staging, source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1,
                           &copy);
    // Makes the copy's writes visible to the blit and moves the image to the layout that the blit
    // reads from.
    image_barrier(*this, source, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                  VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT);
    // The old picture in the swapchain image is dropped as well, so each pixel must be written
    // below, either by the clear or by a blit covering the full extent.
    image_barrier(*this, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                  VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                  VK_PIPELINE_STAGE_TRANSFER_BIT);
    const BlitRect rect = fit_blit_rect(width, height, extent_width, extent_height);
    // The clear is needed only when bars remain. A 320x200 frame in 1280x960 covers 1280x800 and
    // leaves 80 black rows above and below; a 320x240 frame fills the extent and skips it.
    if (rect.width != extent_width || rect.height != extent_height) {
        const VkClearColorValue black{{0.0f, 0.0f, 0.0f, 1.0f}};
        const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCmdClearColorImage(commands, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1,
                             &range);
        // Same layout on both sides: this barrier is purely for order. Clear and blit both write
        // the image, and without it the black could land on top of the frame.
        image_barrier(*this, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                      VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                      VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
                      VK_PIPELINE_STAGE_TRANSFER_BIT);
    }
    // A frame far narrower or flatter than the window can round to nothing: only the bars show.
    if (rect.width != 0 && rect.height != 0) {
        VkImageBlit blit{};
        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        // The first source corner stays at the zero it was initialised with, so the whole frame is
        // read.
        blit.srcOffsets[1] = {static_cast<int32_t>(width), static_cast<int32_t>(height), 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        blit.dstOffsets[0] = {static_cast<int32_t>(rect.x), static_cast<int32_t>(rect.y), 0};
        blit.dstOffsets[1] = {static_cast<int32_t>(rect.x + rect.width),
                              static_cast<int32_t>(rect.y + rect.height), 1};
        // Nearest filtering copies pixels unblended, so enlarged frames keep hard edges.
        vkCmdBlitImage(commands, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
    }
    // An image must be in this layout when it is presented. No destination access is named because
    // the semaphore between submit and present orders what follows.
    image_barrier(*this, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT, 0,
                  VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    if (queries != VK_NULL_HANDLE)
        vkCmdWriteTimestamp(commands, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, queries, 1);
}

// Shows one frame. It waits for the previous one, reads that frame's GPU time, makes sure of
// swapchain, source and staging, then copies, acquires, records, submits and presents. True does
// not promise a visible frame: with a zero extent or an out-of-date swapchain the frame is dropped
// and true still comes back. `pixels` must hold width times height values and is not used after
// the copy.
bool VulkanOutput::State::present(const uint32_t* pixels, uint32_t width, uint32_t height,
                                  ClientSize client, bool vsync, VulkanFrameTiming& timing,
                                  std::string& error)
{
    timing = VulkanFrameTiming{};
    auto blocked_from = Clock::now();
    // Adds the time since `blocked_from`, which is set again before each call that may wait.
    // Copying pixels and recording commands are thus kept out of blocked_time.
    const auto stop_blocked = [&] { timing.blocked_time += Clock::now() - blocked_from; };

    // From here on the GPU no longer uses the command buffer, staging buffer, source image or
    // queries, which allows all the reuse below. The fence is not reset yet: an early return
    // before the submit leaves it signalled, so the next call does not wait in vain.
    VkResult r = vkWaitForFences(device, 1, &in_flight, VK_TRUE, ONE_SECOND_NS);
    if (r != VK_SUCCESS) {
        error = vk_error("vkWaitForFences (frame in flight)", r);
        return false;
    }
    stop_blocked();

    // The result belongs to the previous submitted frame, not to the one being presented.
    if (timestamps_written && queries != VK_NULL_HANDLE) {
        uint64_t t[2] = {0, 0};
        r = vkGetQueryPoolResults(device, queries, 0, 2, sizeof t, t, sizeof t[0],
                                  VK_QUERY_RESULT_64_BIT);
        if (r == VK_SUCCESS) {
            // A shift by 64 is undefined, hence the separate case. The mask makes the difference
            // right across a counter wrap: with 36 bits, a start of 2^36-10 and an end of 20 give
            // 30 ticks, and at a period of 1.0 that is 30 ns or 0.00003 ms.
            const uint64_t mask =
                timestamp_bits >= 64 ? ~uint64_t{0} : (uint64_t{1} << timestamp_bits) - 1;
            timing.gpu_time_ms =
                static_cast<double>((t[1] - t[0]) & mask) * timestamp_period / 1'000'000.0;
            timing.gpu_time_valid = true;
        } else if (r != VK_NOT_READY) {
            error = vk_error("vkGetQueryPoolResults", r);
            return false;
        }
    }

    blocked_from = Clock::now();
    const int have = ensure_swapchain(client, vsync, error);
    stop_blocked();
    // Turns the three-way answer into the return value: 0 is a success without a picture, -1 a
    // failure.
    if (have <= 0)
        return have == 0;

    if (!ensure_source(width, height, error))
        return false;
    // The width is widened first, so the product is computed in 64 bits and cannot wrap at 32.
    const VkDeviceSize bytes = VkDeviceSize{width} * height * 4;
    if (!ensure_staging(bytes, error))
        return false;
    // 0x00RRGGBB in memory order is B, G, R, 0: BGRA8 as it is (alpha ignored, opaque).
    std::memcpy(mapped, pixels, static_cast<size_t>(bytes));

    blocked_from = Clock::now();
    uint32_t index = 0;
    r = vkAcquireNextImageKHR(device, swapchain, ONE_SECOND_NS, acquired, VK_NULL_HANDLE, &index);
    stop_blocked();
    // No image was acquired, so there is nothing to present or give back. Dropping the swapchain
    // makes the next call build one that fits the surface.
    if (r == VK_ERROR_OUT_OF_DATE_KHR)
        return wait_idle(error); // the next frame makes a new swapchain
    if (r != VK_SUCCESS && r != VK_SUBOPTIMAL_KHR) {
        error = vk_error("vkAcquireNextImageKHR", r);
        return false;
    }
    // A suboptimal image has been acquired and its semaphore will signal, so the frame is finished
    // normally and the swapchain is replaced only afterwards.
    bool replace = r == VK_SUBOPTIMAL_KHR;
    if (index >= images.size()) {
        error = "Vulkan swapchain image index out of range";
        return false;
    }
    SwapchainImage& img = images[index];
    // The image's semaphore and fence are about to be used again, so its earlier present must be
    // over. Only devices with present fences ever have this flag set.
    if (img.present_pending) {
        blocked_from = Clock::now();
        r = vkWaitForFences(device, 1, &img.presented, VK_TRUE, ONE_SECOND_NS);
        stop_blocked();
        if (r != VK_SUCCESS) {
            error = vk_error("vkWaitForFences (present)", r);
            return false;
        }
        img.present_pending = false;
    }

    // Allowed because the wait on in_flight showed that the GPU has finished the earlier
    // recording.
    r = vkResetCommandBuffer(commands, 0);
    VkCommandBufferBeginInfo begin{};
    begin.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (r == VK_SUCCESS)
        r = vkBeginCommandBuffer(commands, &begin);
    if (r != VK_SUCCESS) {
        error = vk_error("command recording", r);
        return false;
    }
    record(index, width, height);
    r = vkEndCommandBuffer(commands);
    if (r != VK_SUCCESS) {
        error = vk_error("vkEndCommandBuffer", r);
        return false;
    }
    // Placed right before the submit that signals the fence again; an unsignalled fence with no
    // submit behind it would make the next frame's wait time out.
    r = vkResetFences(device, 1, &in_flight);
    if (r != VK_SUCCESS) {
        error = vk_error("vkResetFences", r);
        return false;
    }
    // Waiting from the top of the pipeline holds back the upload as well as the blit until the
    // acquired image is free.
    const VkPipelineStageFlags wait_stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    VkSubmitInfo submit{};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &acquired;
    submit.pWaitDstStageMask = &wait_stage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    submit.signalSemaphoreCount = 1;
    // Taken from the acquired image rather than from the frame, so the present below waits for
    // exactly these commands.
    submit.pSignalSemaphores = &img.done;
    r = vkQueueSubmit(queue, 1, &submit, in_flight);
    if (r != VK_SUCCESS) {
        error = vk_error("vkQueueSubmit", r);
        return false;
    }
    timestamps_written = queries != VK_NULL_HANDLE;

    VkPresentInfoKHR info{};
    info.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    info.waitSemaphoreCount = 1;
    info.pWaitSemaphores = &img.done;
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain;
    info.pImageIndices = &index;
    const void* chain = nullptr;
    VkSwapchainPresentFenceInfoEXT fence_info{};
    if (present_fences) {
        // The fence is unused at this point: either it was never handed over or the wait above has
        // seen it signal.
        r = vkResetFences(device, 1, &img.presented);
        if (r != VK_SUCCESS) {
            error = vk_error("vkResetFences (present)", r);
            return false;
        }
        fence_info.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_FENCE_INFO_EXT;
        fence_info.swapchainCount = 1;
        fence_info.pFences = &img.presented;
        chain = &fence_info;
    }
    uint64_t id = 0;
    VkPresentIdKHR id_info{};
    // The new id goes to a local first and is checked for overflow, since ids must rise and 0
    // stands for "no id". `id` and both info structures have to live until vkQueuePresentKHR
    // returns, because the chain points at them.
    if (present_ids) {
        if (present_id == UINT64_MAX) {
            error = "Vulkan present ID overflow";
            return false;
        }
        id = present_id + 1;
        id_info.sType = VK_STRUCTURE_TYPE_PRESENT_ID_KHR;
        id_info.pNext = chain;
        id_info.swapchainCount = 1;
        id_info.pPresentIds = &id;
        chain = &id_info;
    }
    info.pNext = chain;
    blocked_from = Clock::now();
    r = vkQueuePresentKHR(queue, &info);
    stop_blocked();
    if (present_ids)
        present_id = id;
    // Every result but success and suboptimal still leaves a present fence that may signal.
    img.present_pending = present_fences;
    // Suboptimal still shows this frame but marks the swapchain for replacement; out of date loses
    // the frame and replaces it at once. In both cases wait_idle does the dropping, and the next
    // call makes the new swapchain.
    if (r == VK_SUBOPTIMAL_KHR)
        replace = true;
    else if (r == VK_ERROR_OUT_OF_DATE_KHR)
        return wait_idle(error);
    else if (r != VK_SUCCESS) {
        error = vk_error("vkQueuePresentKHR", r);
        return false;
    }
    if (replace) {
        blocked_from = Clock::now();
        const bool ok = wait_idle(error);
        stop_blocked();
        return ok;
    }
    return true;
}

// Does more than its name says: after the device is idle and pending present fences have
// signalled, it destroys the swapchain. Callers use it before making a new one, after a stale
// result and at shutdown. Without a device it succeeds at once; on failure the swapchain stays.
bool VulkanOutput::State::wait_idle(std::string& error)
{
    if (device == VK_NULL_HANDLE)
        return true;
    VkResult r = vkDeviceWaitIdle(device);
    if (r != VK_SUCCESS) {
        error = vk_error("vkDeviceWaitIdle", r);
        return false;
    }
    for (SwapchainImage& img : images) {
        if (!img.present_pending)
            continue;
        // An idle device covers submitted commands but not necessarily presents, which may still
        // use an image's semaphore; the fences close that gap. This wait has no time limit, unlike
        // those made for a frame.
        r = vkWaitForFences(device, 1, &img.presented, VK_TRUE, UINT64_MAX);
        if (r != VK_SUCCESS) {
            error = vk_error("vkWaitForFences (present)", r);
            return false;
        }
        img.present_pending = false;
    }
    release_swapchain();
    return true;
}

// Destroys the per-image objects, then the swapchain; the images themselves belong to the
// swapchain and go with it. Nothing may still be using them. Calling it again does no harm, as
// handles, list and extent are cleared. `fifo` and `made_for_vsync` keep their last values.
void VulkanOutput::State::release_swapchain()
{
    for (SwapchainImage& img : images) {
        if (img.done != VK_NULL_HANDLE)
            vkDestroySemaphore(device, img.done, nullptr);
        if (img.presented != VK_NULL_HANDLE)
            vkDestroyFence(device, img.presented, nullptr);
    }
    images.clear();
    if (swapchain != VK_NULL_HANDLE)
        vkDestroySwapchainKHR(device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
    extent_width = extent_height = 0;
}

// Works on a partly made buffer too, which lets ensure_staging call it from each of its failure
// paths. The buffer goes before the memory bound to it, and all fields return to "not made".
void VulkanOutput::State::release_staging()
{
    if (mapped)
        vkUnmapMemory(device, staging_memory);
    mapped = nullptr;
    if (staging != VK_NULL_HANDLE)
        vkDestroyBuffer(device, staging, nullptr);
    if (staging_memory != VK_NULL_HANDLE)
        vkFreeMemory(device, staging_memory, nullptr);
    staging = VK_NULL_HANDLE;
    staging_memory = VK_NULL_HANDLE;
    staging_size = 0;
}

// Same scheme for the source image; zeroed sizes and the null handle make the next ensure_source
// build a new one.
void VulkanOutput::State::release_source()
{
    if (source != VK_NULL_HANDLE)
        vkDestroyImage(device, source, nullptr);
    if (source_memory != VK_NULL_HANDLE)
        vkFreeMemory(device, source_memory, nullptr);
    source = VK_NULL_HANDLE;
    source_memory = VK_NULL_HANDLE;
    source_width = source_height = 0;
}

// Releases in the reverse order of creation: device objects, device, surface and messenger,
// instance, and the library last, because the function pointers used throughout lead into it.
void VulkanOutput::State::teardown()
{
    if (device != VK_NULL_HANDLE) {
        std::string error;
        // A failed wait is only printed; shutdown has nobody to report it to and carries on with
        // the release.
        if (!wait_idle(error))
            print_line(fmt::format("Vulkan shutdown synchronization: {}", error));
        // Does nothing after a successful wait, which has already dropped the swapchain; it
        // matters when the wait failed.
        release_swapchain();
        release_staging();
        release_source();
        if (queries != VK_NULL_HANDLE)
            vkDestroyQueryPool(device, queries, nullptr);
        if (in_flight != VK_NULL_HANDLE)
            vkDestroyFence(device, in_flight, nullptr);
        if (acquired != VK_NULL_HANDLE)
            vkDestroySemaphore(device, acquired, nullptr);
        // Destroying the pool also frees the command buffer allocated from it.
        if (pool != VK_NULL_HANDLE)
            vkDestroyCommandPool(device, pool, nullptr);
        vkDestroyDevice(device, nullptr);
        device = VK_NULL_HANDLE;
    }
    if (instance != VK_NULL_HANDLE) {
        // The function pointers are tested because loading may have stopped part way, leaving an
        // instance with some of its functions missing. Surface and messenger are children of the
        // instance and must go before it.
        if (surface != VK_NULL_HANDLE && vkDestroySurfaceKHR)
            vkDestroySurfaceKHR(instance, surface, nullptr);
        if (messenger != VK_NULL_HANDLE && vkDestroyDebugUtilsMessengerEXT)
            vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
        if (vkDestroyInstance)
            vkDestroyInstance(instance, nullptr);
        instance = VK_NULL_HANDLE;
    }
    surface = VK_NULL_HANDLE;
    loader.reset();
}

VulkanOutput::VulkanOutput(std::unique_ptr<State> s) : s_(std::move(s)) {}
// Defined here, where State is a complete type, because destroying the owned State needs its
// destructor.
VulkanOutput::~VulkanOutput() = default;

// A VulkanOutput exists only around a fully created State, so its other methods need not check for
// half-built handles. Null comes back with `error` set.
std::unique_ptr<VulkanOutput> VulkanOutput::create(HostWindow& window, const char* loader_file,
                                                   std::string& error)
{
    auto s = std::make_unique<State>();
    if (!s->create(window, loader_file, error))
        return nullptr; // the state's destructor releases what was made
    return std::unique_ptr<VulkanOutput>(new VulkanOutput(std::move(s)));
}

bool VulkanOutput::present(const uint32_t* pixels, uint32_t width, uint32_t height,
                           ClientSize client, bool vsync, VulkanFrameTiming& timing,
                           std::string& error)
{
    return s_->present(pixels, width, height, client, vsync, timing, error);
}

// Waits up to a second until the latest present has reached the screen. There is nothing to wait
// for without the feature, before the first present, or after the swapchain was dropped, since an
// id can only be waited for on a live swapchain. Results other than VK_SUCCESS, a timeout
// included, count as Failed.
PresentWaitResult VulkanOutput::wait_for_last_present(std::string& error)
{
    if (!s_->present_wait || s_->present_id == 0 || s_->swapchain == VK_NULL_HANDLE)
        return PresentWaitResult::NothingToWait;
    const VkResult r =
        s_->vkWaitForPresentKHR(s_->device, s_->swapchain, s_->present_id, ONE_SECOND_NS);
    if (r == VK_SUCCESS)
        return PresentWaitResult::Waited;
    error = vk_error("vkWaitForPresentKHR", r);
    return PresentWaitResult::Failed;
}

bool VulkanOutput::has_swapchain() const { return s_->swapchain != VK_NULL_HANDLE; }
// Describes the swapchain made last and keeps that answer after it was dropped, so pair it with
// has_swapchain.
bool VulkanOutput::swapchain_is_fifo() const { return s_->fifo; }
bool VulkanOutput::can_wait_for_present() const { return s_->present_wait; }
uint64_t VulkanOutput::last_present_id() const { return s_->present_id; }
// Drops the swapchain as well, so has_swapchain is false after success and the next present makes
// a new one.
bool VulkanOutput::wait_idle(std::string& error) { return s_->wait_idle(error); }

} // namespace platform
