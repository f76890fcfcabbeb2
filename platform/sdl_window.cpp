// The SDL2 window behind HostWindow: creation with title, icon, size and frame style, message
// pumping, the software surface painted by the caller, and the key, mouse and focus state.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <SDL2/SDL_vulkan.h>

#include <array>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "platform/host_window.h"

namespace platform {

namespace {

// Host key number to the SDL scan code of the key that produces it.
constexpr std::array<SDL_Scancode, HOST_KEY_COUNT> host_key_scancodes()
{
    // Zero is SDL_SCANCODE_UNKNOWN, so an entry left unfilled reads as a key that does not exist.
    std::array<SDL_Scancode, HOST_KEY_COUNT> t{};
    // SDL numbers the digit row 1 to 9 and then 0, so 0 cannot be part of the run below.
    t[0] = SDL_SCANCODE_0;
    for (int i = 1; i <= 9; ++i)
        t[i] = static_cast<SDL_Scancode>(SDL_SCANCODE_1 + i - 1);
    for (int i = 0; i < 26; ++i)
        t[10 + i] = static_cast<SDL_Scancode>(SDL_SCANCODE_A + i);
    // F1 to F12 are consecutive scan codes, but F13 starts a separate range, so the last three are
    // set one by one.
    for (int i = 0; i < 12; ++i)
        t[36 + i] = static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i);
    t[48] = SDL_SCANCODE_F13;
    t[49] = SDL_SCANCODE_F14;
    t[50] = SDL_SCANCODE_F15;
    // The position in this list is the host key number minus 51: Down is 51, Space at index 26 is
    // 77. Inserting or removing an entry renumbers all that follow.
    const SDL_Scancode named[] = {
        SDL_SCANCODE_DOWN,      SDL_SCANCODE_LEFT,       SDL_SCANCODE_RIGHT,
        SDL_SCANCODE_UP,        SDL_SCANCODE_APOSTROPHE, SDL_SCANCODE_GRAVE,
        SDL_SCANCODE_BACKSLASH, SDL_SCANCODE_COMMA,      SDL_SCANCODE_EQUALS,
        SDL_SCANCODE_LEFTBRACKET, SDL_SCANCODE_MINUS,    SDL_SCANCODE_PERIOD,
        SDL_SCANCODE_RIGHTBRACKET, SDL_SCANCODE_SEMICOLON, SDL_SCANCODE_SLASH,
        SDL_SCANCODE_BACKSPACE, SDL_SCANCODE_DELETE,     SDL_SCANCODE_END,
        SDL_SCANCODE_RETURN,    SDL_SCANCODE_ESCAPE,     SDL_SCANCODE_HOME,
        SDL_SCANCODE_INSERT,    SDL_SCANCODE_APPLICATION, SDL_SCANCODE_PAGEDOWN,
        SDL_SCANCODE_PAGEUP,    SDL_SCANCODE_PAUSE,      SDL_SCANCODE_SPACE,
        SDL_SCANCODE_TAB,       SDL_SCANCODE_NUMLOCKCLEAR, SDL_SCANCODE_CAPSLOCK,
        SDL_SCANCODE_SCROLLLOCK, SDL_SCANCODE_LSHIFT,    SDL_SCANCODE_RSHIFT,
        SDL_SCANCODE_LCTRL,     SDL_SCANCODE_RCTRL,      SDL_SCANCODE_KP_0,
        SDL_SCANCODE_KP_1,      SDL_SCANCODE_KP_2,       SDL_SCANCODE_KP_3,
        SDL_SCANCODE_KP_4,      SDL_SCANCODE_KP_5,       SDL_SCANCODE_KP_6,
        SDL_SCANCODE_KP_7,      SDL_SCANCODE_KP_8,       SDL_SCANCODE_KP_9,
        SDL_SCANCODE_KP_PERIOD, SDL_SCANCODE_KP_DIVIDE,  SDL_SCANCODE_KP_MULTIPLY,
        SDL_SCANCODE_KP_MINUS,  SDL_SCANCODE_KP_PLUS,    SDL_SCANCODE_KP_ENTER,
        SDL_SCANCODE_LALT,      SDL_SCANCODE_RALT,       SDL_SCANCODE_LGUI,
        SDL_SCANCODE_RGUI,      SDL_SCANCODE_UNKNOWN,
    };
    for (size_t i = 0; i < std::size(named); ++i)
        t[51 + i] = named[i];
    return t;
}

constexpr std::array<SDL_Scancode, HOST_KEY_COUNT> HOST_KEY_SCANCODES = host_key_scancodes();
// These two pin the end of the named list, so an entry added or lost before keypad Enter fails the
// build. A list too long for the table fails as well, since writing past it is not a constant
// expression.
static_assert(HOST_KEY_SCANCODES[101] == SDL_SCANCODE_KP_ENTER);
static_assert(HOST_KEY_SCANCODES[106] == SDL_SCANCODE_UNKNOWN);

// Must be called straight after the failing SDL call, because a later one may replace the message
// SDL_GetError returns.
std::string sdl_error(const char* what) { return fmt::format("{}: {}", what, SDL_GetError()); }

// One SDL window together with its reference on the video subsystem. open must succeed before the
// other methods are used, as they pass window_ to SDL unchecked. pump feeds the close flag, the
// wheel sum and SDL's own key and mouse state, which the getters then read; painting runs as
// begin_paint, caller's writes, end_paint.
class SdlWindow final : public HostWindow {
  public:
    ~SdlWindow() override
    {
        // The window goes before the subsystem that carries it. Both tests are needed because open
        // can fail between the two steps.
        if (window_)
            SDL_DestroyWindow(window_);
        if (video_)
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    // Returns at the first failure without cleaning up; what was acquired by then is released by
    // the destructor.
    bool open(const WindowSpec& spec, std::string& error)
    {
        // A software surface on a window that a later graphics surface could share.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = sdl_error("SDL video");
            return false;
        }
        // Recorded at once, so that the failures below still give the subsystem reference back.
        video_ = true;
        // Bounding the size here keeps the casts to int below from losing anything.
        if (spec.width == 0 || spec.height == 0 || spec.width > 16384 || spec.height > 16384) {
            error = fmt::format("window size {}x{} out of range", spec.width, spec.height);
            return false;
        }
        // Created hidden so that the icon and position are in place before the window first
        // appears. Full screen takes the desktop's current mode instead of switching it.
        const uint32_t flags = SDL_WINDOW_HIDDEN | (spec.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP
                                                                    : SDL_WINDOW_RESIZABLE);
        // Shared by the Vulkan attempt and the plain one, so the two windows differ in their flags
        // alone.
        const auto create = [&](uint32_t f) {
            return SDL_CreateWindow(spec.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                    SDL_WINDOWPOS_CENTERED, static_cast<int>(spec.width),
                                    static_cast<int>(spec.height), f);
        };
        if (spec.vulkan) {
            // SDL opens the Vulkan loader for such a window; without one the same window is made
            // without Vulkan and the reason kept for the presenter's fall-back note.
            window_ = create(flags | SDL_WINDOW_VULKAN);
            if (window_)
                vulkan_ = true;
            else
                vulkan_error_ = sdl_error("SDL Vulkan window");
        } else {
            // Kept as the answer for a caller that asks for Vulkan on this window later.
            vulkan_error_ = "the window was made without Vulkan";
        }
        // Serves both as the normal path without Vulkan and as the second try after a failed
        // Vulkan window. A window made here leaves vulkan_ false.
        if (!window_)
            window_ = create(flags);
        if (!window_) {
            error = sdl_error("SDL_CreateWindow");
            return false;
        }
        if (!set_icon(spec, error))
            return false;
        if (spec.position)
            SDL_SetWindowPosition(window_, spec.position->x, spec.position->y);
        SDL_ShowWindow(window_);
        SDL_RaiseWindow(window_);
        return true;
    }

    // Drains the whole SDL queue, dropping event types it does not handle, so other code cannot
    // poll for them afterwards. Polling also updates the keyboard and mouse state behind key_down,
    // mouse_position and mouse_buttons, which would go stale without regular calls.
    void pump() override
    {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            switch (e.type) {
            // Closing merely clears the flag. The SDL window lives until this object is destroyed,
            // so the other methods keep a valid handle.
            case SDL_QUIT: open_ = false; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_CLOSE)
                    open_ = false;
                break;
            case SDL_MOUSEWHEEL: {
                // The precise value keeps fractions of a notch, so events of 0.25 and 0.5 add up
                // to 0.75 rather than being lost.
                const float y = e.wheel.preciseY;
                // A flipped event carries the opposite sign; negating it keeps up positive.
                wheel_ += e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -y : y;
                break;
            }
            default: break;
            }
        }
    }

    bool is_open() const override { return open_; }

    bool is_active() const override
    {
        // A closed window counts as inactive even while the system still gives it the focus.
        return open_ && (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
    }

    ClientSize client_size() const override
    {
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        return ClientSize{static_cast<uint64_t>(w < 0 ? 0 : w),
                          static_cast<uint64_t>(h < 0 ? 0 : h)};
    }

    bool key_down(uint32_t host_key) const override
    {
        // The range test comes first because it guards the table lookup. The spare key 106 has no
        // scan code and always reads as up.
        if (host_key >= HOST_KEY_COUNT || HOST_KEY_SCANCODES[host_key] == SDL_SCANCODE_UNKNOWN)
            return false;
        int count = 0;
        // The array belongs to SDL and is indexed by scan code, meaning the key's place on the
        // keyboard and not the letter the layout prints. The count bounds the read below.
        const Uint8* state = SDL_GetKeyboardState(&count);
        const int code = HOST_KEY_SCANCODES[host_key];
        return code < count && state[code] != 0;
    }

    WindowPoint mouse_position() const override
    {
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        return WindowPoint{x, y};
    }

    uint8_t mouse_buttons() const override
    {
        const uint32_t b = SDL_GetMouseState(nullptr, nullptr);
        // Left alone gives 1, right alone 2, both 3; other buttons are left out.
        return static_cast<uint8_t>(((b & SDL_BUTTON_LMASK) ? 1 : 0) |
                                    ((b & SDL_BUTTON_RMASK) ? 2 : 0));
    }

    float take_wheel() override
    {
        const float w = wheel_;
        // Clearing the sum makes each motion count once, and also stops a NaN from spoiling later
        // sums.
        wheel_ = 0.0f;
        return w == w ? w : 0.0f; // NaN counts as no motion
    }

    std::optional<WindowPoint> position() const override
    {
        int x = 0, y = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        return WindowPoint{x, y};
    }

    void* native_handle() const override
    {
        SDL_SysWMinfo info;
        // SDL checks the version in the struct before filling it, so it must be set ahead of the
        // call.
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window_, &info))
            return nullptr;
        // The result is the X11 window id stored in a pointer, not an address to dereference. Any
        // other display system gives null.
        if (info.subsystem == SDL_SYSWM_X11)
            return reinterpret_cast<void*>(static_cast<uintptr_t>(info.info.x11.window));
        return nullptr;
    }

    // In the same desktop coordinates as cursor_on_screen, so subtracting gives the pointer's
    // place in the client area: cursor (340, 250) with origin (100, 50) is (240, 200).
    std::optional<WindowPoint> client_origin() const override
    {
        int x = 0, y = 0;
        SDL_GetWindowPosition(window_, &x, &y);
        return WindowPoint{x, y};
    }

    // Asked of the display server directly: the event-driven position lags a warp by a frame.
    std::optional<WindowPoint> cursor_on_screen() const override
    {
        int x = 0, y = 0;
        SDL_GetGlobalMouseState(&x, &y);
        return WindowPoint{x, y};
    }

    bool clip_cursor(bool inside_client) override
    {
        SDL_SetWindowGrab(window_, inside_client ? SDL_TRUE : SDL_FALSE);
        // The grab call returns nothing, so success is read back from the window. Releasing always
        // reports true.
        return !inside_client || SDL_GetWindowGrab(window_) == SDL_TRUE;
    }

    bool move_cursor(WindowPoint on_screen) override
    {
        return SDL_WarpMouseGlobal(on_screen.x, on_screen.y) == 0;
    }

    void show_cursor(bool shown) override { SDL_ShowCursor(shown ? SDL_ENABLE : SDL_DISABLE); }

    // Hands out the window's own pixels when their layout already matches, else a staging buffer
    // that end_paint converts. The pointer must not be kept past end_paint.
    std::optional<PaintTarget> begin_paint(std::string& error) override
    {
        // Fetched anew for each frame, because a resize makes the earlier surface invalid.
        surface_ = SDL_GetWindowSurface(window_);
        if (!surface_) {
            error = sdl_error("SDL_GetWindowSurface");
            return std::nullopt;
        }
        const uint64_t w = static_cast<uint64_t>(surface_->w);
        const uint64_t h = static_cast<uint64_t>(surface_->h);
        // SDL's RGB888 is a 32-bit pixel laid out 0x00RRGGBB, despite the name. The result is
        // stored so that end_paint takes the same path.
        direct_ = surface_->format->format == SDL_PIXELFORMAT_RGB888;
        if (direct_) {
            if (SDL_MUSTLOCK(surface_) && SDL_LockSurface(surface_) != 0) {
                error = sdl_error("SDL_LockSurface");
                return std::nullopt;
            }
            // SDL gives the pitch in bytes and rows may be padded: 5504 bytes are 1376 pixels per
            // row, even for a width of 1366. Painters must step by pitch, not width.
            return PaintTarget{static_cast<uint32_t*>(surface_->pixels), w, h,
                               static_cast<uint64_t>(surface_->pitch) / 4};
        }
        // Packed without padding, so the pitch equals the width. Old pixels are not cleared, so
        // the caller has to paint the full area.
        staging_.resize(w * h);
        return PaintTarget{staging_.data(), w, h, w};
    }

    // Finishes the frame begun by begin_paint: unlocks or converts the pixels, then shows the
    // surface.
    bool end_paint(std::string& error) override
    {
        if (!surface_) {
            error = "end_paint without begin_paint";
            return false;
        }
        if (direct_) {
            // A locked surface must be unlocked before SDL may copy it to the window.
            if (SDL_MUSTLOCK(surface_))
                SDL_UnlockSurface(surface_);
        } else if (SDL_ConvertPixels(surface_->w, surface_->h, SDL_PIXELFORMAT_RGB888,
                                     staging_.data(), surface_->w * 4, surface_->format->format,
                                     surface_->pixels, surface_->pitch) != 0) {
            error = sdl_error("SDL_ConvertPixels");
            surface_ = nullptr;
            return false;
        }
        // Dropped before the update, so a second end_paint without a new begin_paint is refused
        // whether or not the update succeeds.
        surface_ = nullptr;
        if (SDL_UpdateWindowSurface(window_) != 0) {
            error = sdl_error("SDL_UpdateWindowSurface");
            return false;
        }
        return true;
    }

    bool vulkan_instance_extensions(std::vector<std::string>& names, std::string& error) override
    {
        // Answers with the reason stored by open, so the caller learns why this window has no
        // Vulkan.
        if (!vulkan_) {
            error = vulkan_error_;
            return false;
        }
        // The first call asks for the number of names, the second fills a list of that size.
        unsigned count = 0;
        if (!SDL_Vulkan_GetInstanceExtensions(window_, &count, nullptr)) {
            error = sdl_error("SDL_Vulkan_GetInstanceExtensions");
            return false;
        }
        std::vector<const char*> list(count);
        if (!SDL_Vulkan_GetInstanceExtensions(window_, &count, list.data())) {
            error = sdl_error("SDL_Vulkan_GetInstanceExtensions");
            return false;
        }
        // Copies the text into strings, so the caller does not depend on SDL's pointers.
        names.assign(list.begin(), list.begin() + count);
        return true;
    }

    // The instance must have been created with the extensions named by vulkan_instance_extensions.
    // On success the surface belongs to the caller, as this class does not destroy it; on failure
    // the output is left unchanged.
    bool create_vulkan_surface(void* instance, uint64_t& surface, std::string& error) override
    {
        if (!vulkan_) {
            error = vulkan_error_;
            return false;
        }
        VkSurfaceKHR s{};
        if (!SDL_Vulkan_CreateSurface(window_, static_cast<VkInstance>(instance), &s)) {
            error = sdl_error("SDL_Vulkan_CreateSurface");
            return false;
        }
        surface = reinterpret_cast<uint64_t>(s);
        return true;
    }

  private:
    bool set_icon(const WindowSpec& spec, std::string& error)
    {
        // Widened before multiplying: a size of 65536 squared would wrap to 0 in 32 bits. A 32
        // pixel icon needs 1024 entries.
        const uint64_t n = uint64_t{spec.icon_size} * spec.icon_size;
        // An icon is required: an empty or short span makes open fail instead of letting SDL read
        // past its end.
        if (n == 0 || spec.icon.size() < n) {
            error = "window icon: no picture";
            return false;
        }
        // SDL copies the picture; the surface only borrows the caller's pixels meanwhile.
        SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<uint32_t*>(spec.icon.data()), static_cast<int>(spec.icon_size),
            static_cast<int>(spec.icon_size), 32, static_cast<int>(spec.icon_size * 4),
            SDL_PIXELFORMAT_RGB888);
        if (!icon) {
            error = sdl_error("window icon");
            return false;
        }
        SDL_SetWindowIcon(window_, icon);
        SDL_FreeSurface(icon);
        return true;
    }

    SDL_Window* window_ = nullptr;
    SDL_Surface* surface_ = nullptr; // between begin_paint and end_paint
    std::vector<uint32_t> staging_;  // used when the surface is not 0x00RRGGBB
    // Notches gathered by pump since the last take_wheel.
    float wheel_ = 0.0f;
    // True while this object holds a reference on SDL's video subsystem.
    bool video_ = false;
    bool vulkan_ = false;      // made with SDL_WINDOW_VULKAN
    std::string vulkan_error_; // why not
    bool open_ = true;
    // Set by begin_paint when the caller paints straight into surface_; means nothing outside a
    // paint.
    bool direct_ = false;
};

} // namespace

std::unique_ptr<HostWindow> create_host_window(const WindowSpec& spec, std::string& error)
{
    auto window = std::make_unique<SdlWindow>();
    // On failure the half-opened window is destroyed here, while error keeps its text.
    if (!window->open(spec, error))
        return nullptr;
    return window;
}

} // namespace platform
