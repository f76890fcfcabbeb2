// HostWindow: the desktop window the interactive loop shows its frames in and reads the user's
// keyboard and mouse from, and create_host_window, which opens one through SDL.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform {

// Host keys 0..106: 0..9 digits, 10..35 letters, 36..50 F1..F15, then the named keys in the
// order the input translation numbers them (51 Down ... 101 keypad Enter, 102..106 Alt, the
// system keys and one spare).
inline constexpr uint32_t HOST_KEY_COUNT = 107;

struct WindowPoint {
    int32_t x = 0;
    int32_t y = 0;
};

struct ClientSize {
    uint64_t width = 0;
    uint64_t height = 0;
};

struct WindowSpec {
    std::string title;
    uint64_t width = 0; // client size
    uint64_t height = 0;
    bool fullscreen = false;                // borderless over the nearest display
    std::optional<WindowPoint> position;    // outer top-left corner; none lets the system place it
    std::span<const uint32_t> icon;         // 0x00RRGGBB, icon_size x icon_size
    uint32_t icon_size = 0;
    bool vulkan = false; // the window will carry a Vulkan surface
};

// The client area as 0x00RRGGBB pixels to paint into, valid until end_paint.
struct PaintTarget {
    uint32_t* pixels = nullptr;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t pitch = 0; // pixels per row
};

class HostWindow {
  public:
    virtual ~HostWindow() = default;

    // Handles the pending window messages: close, focus, keys, wheel, size.
    virtual void pump() = 0;
    // False once the user closed the window.
    virtual bool is_open() const = 0;
    // The window has the keyboard focus.
    virtual bool is_active() const = 0;
    virtual ClientSize client_size() const = 0;
    virtual bool key_down(uint32_t host_key) const = 0;
    // Pointer position in client pixels.
    virtual WindowPoint mouse_position() const = 0;
    // Mouse buttons held: bit 0 left, bit 1 right.
    virtual uint8_t mouse_buttons() const = 0;
    // Wheel motion since the last call, in notches (up positive).
    virtual float take_wheel() = 0;
    // The outer top-left corner on the desktop; none when the system cannot tell.
    virtual std::optional<WindowPoint> position() const = 0;
    // The system's handle of the window (for a later graphics surface).
    virtual void* native_handle() const = 0;

    // The pointer for captured mouse look: the client area's top-left corner and the cursor on
    // the desktop, the cursor kept inside the client area, moved, shown or hidden over it. A
    // window that cannot tell or do these answers none or false.
    virtual std::optional<WindowPoint> client_origin() const { return std::nullopt; }
    virtual std::optional<WindowPoint> cursor_on_screen() const { return std::nullopt; }
    virtual bool clip_cursor(bool /*inside_client*/) { return false; }
    virtual bool move_cursor(WindowPoint /*on_screen*/) { return false; }
    virtual void show_cursor(bool /*shown*/) {}

    // Software painting: the client area to write, then shown as a whole. An error is the window
    // library's text.
    virtual std::optional<PaintTarget> begin_paint(std::string& error) = 0;
    virtual bool end_paint(std::string& error) = 0;

    // Vulkan: the instance extensions a surface on this window needs, and the surface itself
    // (`instance` is a VkInstance, `surface` receives a VkSurfaceKHR). False with `error` set when
    // the window cannot carry one.
    virtual bool vulkan_instance_extensions(std::vector<std::string>& names, std::string& error)
    {
        (void)names;
        error = "this window has no Vulkan surface";
        return false;
    }
    virtual bool create_vulkan_surface(void* instance, uint64_t& surface, std::string& error)
    {
        (void)instance;
        (void)surface;
        error = "this window has no Vulkan surface";
        return false;
    }
};

// Opens and shows a window; null with `error` set when the system refuses. The window library's
// own frame-rate limit is off: the caller paces itself.
std::unique_ptr<HostWindow> create_host_window(const WindowSpec& spec, std::string& error);

} // namespace platform
