// The X server's own view of a window, for tests of the program's window under Xvfb: finding it
// by title, giving it the focus, reading its pixels and icon, resizing and closing it the way a
// window manager would.
#pragma once

#include <chrono>
#include <ctime>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

struct WindowImage {
    uint64_t width = 0;
    uint64_t height = 0;
    std::vector<uint32_t> pixels; // 0x00RRGGBB
};

class X11Probe {
  public:
    X11Probe(); // connects to $DISPLAY; connected() tells whether that worked
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool connected() const { return display_ != nullptr; }
    // The first mapped window with this exact title, waiting up to `timeout` for it.
    std::optional<unsigned long> find_window(const std::string& title,
                                             std::chrono::milliseconds timeout);
    void focus(unsigned long window);
    // Moves the window to the top-left corner and resizes its client area.
    void resize(unsigned long window, uint32_t width, uint32_t height);
    // A key of the keyboard (an X keysym such as XK_Escape) pressed or released, as the user's
    // keyboard would: the event goes to the window with the focus.
    void key(unsigned long keysym, bool down);
    // WM_DELETE_WINDOW, as a window manager's close button sends it.
    void request_close(unsigned long window);
    std::optional<WindowImage> grab(unsigned long window);
    // The _NET_WM_ICON picture (first size), 0x00RRGGBB.
    std::optional<WindowImage> icon(unsigned long window);

  private:
    void* display_ = nullptr;
};

// Waits until `predicate` holds or `timeout` passes; true when it held.
template <typename F> bool wait_for(F predicate, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        struct timespec ts = {0, 20'000'000};
        nanosleep(&ts, nullptr);
    }
    return true;
}

} // namespace qvtest
