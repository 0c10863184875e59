/*
 * Opens a display connection for each public call and keeps Xlib's errors from ending the process
 * while it works. It collects candidate windows from _NET_CLIENT_LIST on the root, or else from
 * the root's children. Each candidate's title is read from _NET_WM_NAME as UTF8_STRING, or else
 * from WM_NAME, and compared exactly with the requested title. To restore a window it maps and
 * raises it, then sends a _NET_ACTIVE_WINDOW client message to the root. unique_ptr deleters close
 * the display and XFree every reply on every return path.
 */
#include "platform/x11/TopLevelWindows.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::platform::x11 {
namespace {

// Lets a unique_ptr close the display connection.
struct CloseDisplay {
    void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayRef = std::unique_ptr<Display, CloseDisplay>;

// Lets a unique_ptr free memory that Xlib returned.
struct FreeX {
    void operator()(void* data) const noexcept { XFree(data); }
};
template <typename T>
using XRef = std::unique_ptr<T, FreeX>;

/// Keeps Xlib's default handler, which ends the process, away while it lives.
class IgnoreXErrors {
public:
    // The unary plus turns the capture-less lambda into the plain function pointer that
    // XSetErrorHandler needs. Returning 0 lets the request that failed be skipped.
    IgnoreXErrors() : previous_(XSetErrorHandler(+[](Display*, XErrorEvent*) noexcept { return 0; })) {}
    // Puts back whichever handler was in place before, so nesting restores in order.
    ~IgnoreXErrors() { XSetErrorHandler(previous_); }
    IgnoreXErrors(const IgnoreXErrors&) = delete;
    IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

private:
    XErrorHandler previous_;
};

/// The property as raw items of `type`, or nothing when absent.
template <typename Item>
std::optional<std::vector<Item>> readProperty(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so this asks for up to 1 << 20 units from offset 0
    // without deleting the property.
    const int status = XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actualType,
                                          &actualFormat, &count, &remaining, &data);
    // Ownership is taken before the checks, so the reply is freed on every return below.
    XRef<unsigned char> owned{data};
    // A property of another type counts as absent, which lets the callers fall back to their
    // second source.
    if (status != Success || actualType != type || data == nullptr) return std::nullopt;
    // Xlib hands 32-bit items as longs, whatever the machine's word size.
    using Unit = std::conditional_t<sizeof(Item) == 1, unsigned char, long>;
    // For char items the reply is bytes; for anything else each 32-bit item sits in a long, and
    // the vector converts each one to Item.
    const Unit* units = reinterpret_cast<const Unit*>(data);
    return std::vector<Item>(units, units + count);
}

std::vector<Window> topLevelWindows(Display* display) {
    const Window root = DefaultRootWindow(display);
    const Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", False);
    // A window manager's client list is used as soon as it can be read; otherwise the code walks
    // the tree.
    if (auto clients = readProperty<Window>(display, root, clientList, XA_WINDOW)) return *clients;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree returns 0 on failure, and then there are no candidates.
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) return {};
    XRef<Window> owned{children};
    return std::vector<Window>(children, children + count);
}

std::optional<std::string> titleOf(Display* display, Window window) {
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    // The UTF-8 name wins over the older WM_NAME.
    if (auto name = readProperty<char>(display, window, netWmName, utf8)) return std::string(name->begin(), name->end());
    char* name = nullptr;
    // Without either name the window has no title and never matches.
    if (XFetchName(display, window, &name) == 0 || name == nullptr) return std::nullopt;
    XRef<char> owned{name};
    return std::string(name);
}

void restore(Display* display, Window window) {
    // Maps and raises directly, which works even when no window manager answers the message below.
    XMapRaised(display, window);
    XEvent activate{};
    activate.xclient.type = ClientMessage;
    activate.xclient.window = window;
    activate.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    activate.xclient.format = 32;
    activate.xclient.data.l[0] = 2;  // asked for by the user, as from a task bar
    activate.xclient.data.l[1] = CurrentTime;
    // Sent to the root with both substructure masks, which is how a window manager receives such
    // requests.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &activate);
    // Pushes the requests out and collects their errors while the ignoring handler is still
    // installed.
    XSync(display, False);
}

std::optional<Window> findIn(Display* display, std::string_view title) {
    for (Window window : topLevelWindows(display)) {
        // An untitled window yields nullopt, which never equals a title. Matching is exact, so a
        // trailing space does not match, and the first hit in list order wins.
        if (titleOf(display, window) == title) return window;
    }
    return std::nullopt;
}

}  // namespace

bool restoreWindowTitled(std::string_view title) {
    // A null name makes Xlib use $DISPLAY.
    DisplayRef display{XOpenDisplay(nullptr)};
    if (!display) return false;
    // Declared after display, so the previous handler comes back before the connection closes.
    IgnoreXErrors ignore;
    const std::optional<Window> window = findIn(display.get(), title);
    if (window) restore(display.get(), *window);
    // True whenever a window was found; the effect of restore is not checked.
    return window.has_value();
}

std::optional<unsigned long> findWindowTitled(std::string_view title) {
    DisplayRef display{XOpenDisplay(nullptr)};
    if (!display) return std::nullopt;
    IgnoreXErrors ignore;
    return findIn(display.get(), title);
}

}  // namespace kestrova::platform::x11
