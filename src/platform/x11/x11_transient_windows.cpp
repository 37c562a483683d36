#include "platform/x11/x11_transient_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_errors.h"

namespace pralo {

namespace {

// The child windows of `window` (top-level frames, or the clients in them).
std::vector<Window> childrenOf(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(display, window, &root, &parent, &children, &count) && children) {
        result.assign(children, children + count);
        XFree(children);
    }
    return result;
}

// Left, right, top and bottom of the shadow a client-side decorated window
// draws around its visible frame; zeros when it says none.
QMargins frameExtents(Display* display, Window window) {
    const Atom extents = XInternAtom(display, "_GTK_FRAME_EXTENTS", True);
    if (extents == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QMargins margins;
    if (XGetWindowProperty(display, window, extents, 0, 4, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32 && count == 4) {
        const auto* values = reinterpret_cast<const long*>(data);
        margins = QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
    }
    if (data) XFree(data);
    return margins;
}

}  // namespace

X11TransientWindows::X11TransientWindows() : display_(openX11Display(QByteArray())) {
    if (display_) ignoreX11Errors(display_);
}

X11TransientWindows::~X11TransientWindows() {
    if (!display_) return;
    forgetX11Display(display_);
    XCloseDisplay(display_);
}

std::optional<QRect> X11TransientWindows::childOf(quint64 parent) const {
    if (!display_ || parent == 0) return std::nullopt;
    const Window root = DefaultRootWindow(display_);
    for (Window top : childrenOf(display_, root)) {
        // A client is a top-level window, or the one inside a frame.
        std::vector<Window> candidates{top};
        for (Window inner : childrenOf(display_, top)) candidates.push_back(inner);
        for (Window window : candidates) {
            Window transientFor = 0;
            if (!XGetTransientForHint(display_, window, &transientFor) ||
                transientFor != static_cast<Window>(parent)) {
                continue;
            }
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display_, window, &attributes) ||
                attributes.map_state != IsViewable) {
                continue;
            }
            int x = 0, y = 0;
            Window unused = 0;
            XTranslateCoordinates(display_, window, root, 0, 0, &x, &y, &unused);
            const QRect whole(x, y, attributes.width, attributes.height);
            return whole.marginsRemoved(frameExtents(display_, window));
        }
    }
    return std::nullopt;
}

}  // namespace pralo
