#include "platform/x11/x11_active_window.h"

#include "platform/x11/x11_errors.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pralo {

namespace {

// Reads a property of 32-bit items (returned as longs by Xlib); empty on failure.
std::vector<unsigned long> cardinals(Display* display, ::Window window, const char* name,
                                     Atom type) {
    std::vector<unsigned long> values;
    Atom property = XInternAtom(display, name, True);
    if (property == None) return values;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 64, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data) XFree(data);
    return values;
}

QString utf8Property(Display* display, ::Window window, const char* name) {
    Atom property = XInternAtom(display, name, True);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (property == None) return QString();
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString value;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &actualType, &format,
                           &count, &after, &data) == Success &&
        data && format == 8) {
        value = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(count));
    }
    if (data) XFree(data);
    return value;
}

bool readClass(Display* display, ::Window window, QString* instance, QString* className) {
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint)) return false;
    *instance = QString::fromLocal8Bit(hint.res_name ? hint.res_name : "");
    *className = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return true;
}

}  // namespace

X11ActiveWindowReader::X11ActiveWindowReader(const char* displayName)
    : display_(XOpenDisplay(displayName)) {
    ignoreX11Errors(display_);
}

X11ActiveWindowReader::~X11ActiveWindowReader() {
    if (display_) {
        forgetX11Display(display_);
        XCloseDisplay(display_);
    }
}

std::optional<X11ActiveWindowReader::Window> X11ActiveWindowReader::activeWindow() {
    if (!display_) return std::nullopt;
    const ::Window root = DefaultRootWindow(display_);
    ::Window window = 0;
    const auto active = cardinals(display_, root, "_NET_ACTIVE_WINDOW", AnyPropertyType);
    if (!active.empty() && active[0] != 0) {
        window = active[0];
    } else {
        // No window manager publishes the active window: use the input focus.
        int revert = 0;
        XGetInputFocus(display_, &window, &revert);
        if (window == None || window == PointerRoot || window == root) return std::nullopt;
    }

    // The class lives on the client's top-level window; climb from a child
    // (focus) or look into the frame's first child (some managers report it).
    Window found;
    for (::Window current = window; current && current != root;) {
        if (readClass(display_, current, &found.instance, &found.className)) {
            found.id = current;
            break;
        }
        ::Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display_, current, &rootReturn, &parent, &children, &count)) break;
        if (children) XFree(children);
        current = parent;
    }
    if (!found.id) return std::nullopt;
    const auto pid = cardinals(display_, found.id, "_NET_WM_PID", AnyPropertyType);
    if (!pid.empty()) found.pid = static_cast<qint64>(pid[0]);
    return found;
}

std::optional<ActiveApplication> X11ActiveWindowReader::activeApplication() {
    const auto window = activeWindow();
    if (!window) return std::nullopt;
    return applicationOf(*window);
}

ActiveApplication X11ActiveWindowReader::applicationOf(const Window& window) {
    return applications_.applicationOf(window.instance, window.className, window.pid,
                                       utf8Property(display_, window.id, "_GTK_APPLICATION_ID"));
}

}  // namespace pralo
