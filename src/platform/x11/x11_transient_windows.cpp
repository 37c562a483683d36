// Qt before Xlib, whose macros (Bool, Status) clash with Qt's names.
#include <QSocketNotifier>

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

class X11TransientWindows::Handle : public TransientWindows::Watch {
public:
    Handle(X11TransientWindows* owner, int id) : owner_(owner), id_(id) {}
    ~Handle() override { owner_->unwatch(id_); }

private:
    X11TransientWindows* owner_;
    int id_;
};

X11TransientWindows::X11TransientWindows() : display_(openX11Display(QByteArray())) {
    if (!display_) return;
    ignoreX11Errors(display_);
    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read);
    notifier_->setEnabled(false);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                     [this] { dispatchPending(); });
}

X11TransientWindows::~X11TransientWindows() {
    if (!display_) return;
    delete notifier_;
    if (clockWindow_ != 0) XDestroyWindow(display_, clockWindow_);
    forgetX11Display(display_);
    XCloseDisplay(display_);
}

std::unique_ptr<TransientWindows::Watch> X11TransientWindows::watch(quint64 parent,
                                                                    Changed changed) {
    const int id = nextId_++;
    auto handle = std::make_unique<Handle>(this, id);
    if (!display_) return handle;
    if (watches_.empty()) {
        // Every top-level window shown, moved, resized or gone is reported.
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        notifier_->setEnabled(true);
    }
    Entry& entry = watches_[id];
    entry.parent = parent;
    entry.changed = std::move(changed);
    if (const auto child = childOf(parent)) entry.last = child->frame;
    if (entry.last && entry.changed) entry.changed(entry.last);
    // The reads above may have queued events the notifier will not see.
    dispatchPending();
    return handle;
}

void X11TransientWindows::unwatch(int id) {
    if (watches_.erase(id) == 0 || !watches_.empty() || !display_) return;
    XSelectInput(display_, DefaultRootWindow(display_), NoEventMask);
    XFlush(display_);
    notifier_->setEnabled(false);
}

void X11TransientWindows::dispatchPending() {
    if (!display_) return;
    // Reading the windows waits for replies, which can bring further events
    // into the queue where the socket notifier no longer sees them.
    while (XPending(display_) > 0) {
        bool changed = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            switch (event.type) {
                case CreateNotify:
                case DestroyNotify:
                case MapNotify:
                case UnmapNotify:
                case ConfigureNotify:
                case ReparentNotify:
                case GravityNotify:
                    changed = true;
                    break;
                default:
                    break;
            }
        }
        if (changed) report();
    }
}

void X11TransientWindows::report() {
    std::vector<int> ids;
    for (const auto& [id, entry] : watches_) ids.push_back(id);
    for (int id : ids) {
        const auto found = watches_.find(id);
        if (found == watches_.end()) continue;  // a report before ended it
        Entry& entry = found->second;
        const auto child = childOf(entry.parent);
        const std::optional<QRect> now = child ? std::optional<QRect>(child->frame) : std::nullopt;
        if (now == entry.last) continue;
        entry.last = now;
        // It may end watches, this one too.
        const Changed changed = entry.changed;
        if (changed) changed(now);
    }
}

std::optional<X11TransientWindows::Child> X11TransientWindows::childOf(quint64 parent) const {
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
            return Child{window, whole.marginsRemoved(frameExtents(display_, window))};
        }
    }
    return std::nullopt;
}

unsigned long X11TransientWindows::serverTime() {
    if (clockWindow_ == 0) {
        XSetWindowAttributes attributes{};
        attributes.event_mask = PropertyChangeMask;
        clockWindow_ =
            XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, CopyFromParent,
                          InputOnly, CopyFromParent, CWEventMask, &attributes);
    }
    // Other events stay queued for dispatchPending.
    return x11ServerTime(display_, clockWindow_, kServerTimeLimit);
}

void X11TransientWindows::focusChild(quint64 parent) {
    if (!display_) return;
    const auto child = childOf(parent);
    if (!child) return;
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = child->id;
    message.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 1;  // asked by an application, at this moment
    message.xclient.data.l[1] = static_cast<long>(serverTime());
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &message);
    XFlush(display_);
}

}  // namespace pralo
