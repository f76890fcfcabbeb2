// Xlib calls behind X11Probe; every request is synchronised so a test sees its effect at once.
#include "tests/support/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <cstring>

namespace qvtest {

namespace {

// The header keeps the connection as void* and so needs no Xlib include; this casts it back.
Display* dpy(void* d) { return static_cast<Display*>(d); }

// Xlib's default handler ends the process on a protocol error, such as a window vanishing between
// two calls. With this one the failed call reports through its own result instead.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// Searches depth first, a window before its children. A window with the right title that is not
// viewable is passed over, but its children are still searched.
std::optional<Window> search(Display* d, Window w, const std::string& title)
{
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        const bool same = title == name;
        XFree(name);
        XWindowAttributes a;
        if (same && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
            return w;
    }
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &n))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned int i = 0; i < n && !found; ++i)
        found = search(d, children[i], title);
    // Xlib allocates the child list, and it must outlive the loop because the recursion reads its
    // entries.
    if (children)
        XFree(children);
    return found;
}

} // namespace

X11Probe::X11Probe()
{
    display_ = XOpenDisplay(nullptr);
    // The handler is process-wide, not tied to this connection.
    if (display_)
        XSetErrorHandler(ignore_errors);
}

X11Probe::~X11Probe()
{
    if (display_)
        XCloseDisplay(dpy(display_));
}

std::optional<unsigned long> X11Probe::find_window(const std::string& title,
                                                   std::chrono::milliseconds timeout)
{
    std::optional<Window> found;
    // Each try walks the whole tree again from the root, since windows may appear meanwhile. The
    // predicate runs before the clock is checked, so a zero timeout still searches once. The
    // result of wait_for is not needed, as found says the same.
    wait_for(
        [&] {
            found = search(dpy(display_), DefaultRootWindow(dpy(display_)), title);
            return found.has_value();
        },
        timeout);
    return found;
}

void X11Probe::focus(unsigned long window)
{
    // The server refuses focus to a window that is not viewable, and ignore_errors swallows the
    // refusal, so wait for the window with find_window first.
    XSetInputFocus(dpy(display_), window, RevertToParent, CurrentTime);
    XSync(dpy(display_), False);
}

void X11Probe::key(unsigned long keysym, bool down)
{
    // XTest takes key codes, so the keysym goes through the keyboard map. Only that one key is
    // sent: a keysym that needs Shift requires a separate Shift press before it.
    const KeyCode code = XKeysymToKeycode(dpy(display_), keysym);
    XTestFakeKeyEvent(dpy(display_), code, down ? True : False, CurrentTime);
    XSync(dpy(display_), False);
}

void X11Probe::resize(unsigned long window, uint32_t width, uint32_t height)
{
    // At the top-left corner, so that a grown window stays on the screen (grabs need that).
    XMoveResizeWindow(dpy(display_), window, 0, 0, width, height);
    XSync(dpy(display_), False);
}

void X11Probe::request_close(unsigned long window)
{
    Display* d = dpy(display_);
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window. This only asks for the close; the program decides when the window goes away.
    XSendEvent(d, window, False, NoEventMask, &e);
    XSync(d, False);
}

std::optional<WindowImage> X11Probe::grab(unsigned long window)
{
    Display* d = dpy(display_);
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, window, &a))
        return std::nullopt;
    // XGetImage fails for a window that is unmapped or partly off the screen; the error is
    // swallowed and the null image becomes nullopt.
    XImage* img = XGetImage(d, window, 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!img)
        return std::nullopt;
    WindowImage out;
    out.width = static_cast<uint64_t>(a.width);
    out.height = static_cast<uint64_t>(a.height);
    out.pixels.resize(out.width * out.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            // Moves mask and value down together until the mask's lowest bit is set, then scales
            // to 0..255. With a red mask of 0xF800, the field value 16 becomes 16 * 255 / 31 =
            // 131. A zero mask has no lowest bit and would never leave the loop, hence the early
            // return.
            const auto channel = [p](unsigned long mask) {
                if (mask == 0)
                    return 0u;
                unsigned long v = p & mask;
                while (!(mask & 1)) {
                    mask >>= 1;
                    v >>= 1;
                }
                return static_cast<uint32_t>(v * 255 / mask);
            };
            out.pixels[size_t(y) * out.width + size_t(x)] =
                channel(img->red_mask) << 16 | channel(img->green_mask) << 8 |
                channel(img->blue_mask);
        }
    XDestroyImage(img);
    return out;
}

std::optional<WindowImage> X11Probe::icon(unsigned long window)
{
    Display* d = dpy(display_);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in 32-bit units, so up to 4 MiB are read. A window without the property still
    // gives Success, with data null.
    if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 20, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
        !data)
        return std::nullopt;
    // Format-32 properties arrive as longs, whatever their width.
    const long* v = reinterpret_cast<const long*>(data);
    std::optional<WindowImage> out;
    // Width and height come first and the pixels follow, so a 16x16 icon takes 258 values. Further
    // pictures after the first are ignored.
    if (count >= 2 && format == 32) {
        const uint64_t w = static_cast<uint64_t>(v[0]), h = static_cast<uint64_t>(v[1]);
        if (w * h <= count - 2) {
            out = WindowImage{w, h, {}};
            // The mask drops the alpha byte, and with it the upper half of a 64-bit long.
            for (uint64_t i = 0; i < w * h; ++i)
                out->pixels.push_back(static_cast<uint32_t>(v[2 + i]) & 0xFFFFFF);
        }
    }
    XFree(data);
    return out;
}

} // namespace qvtest
