#include "platform/x11/x11_pointer_watcher.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include "platform/x11/x11_display.h"

namespace pralo {

X11PointerWatcher::X11PointerWatcher(const QByteArray& displayName) {
    Display* display = openX11Display(displayName);
    if (!display) return;
    int event = 0;
    int error = 0;
    int major = 2;
    int minor = 2;
    if (!XQueryExtension(display, "XInputExtension", &xiOpcode_, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return;
    }
    display_ = display;
    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { readEvents(); });
}

X11PointerWatcher::~X11PointerWatcher() {
    delete notifier_;
    if (display_) XCloseDisplay(display_);
}

void X11PointerWatcher::selectRawPresses(bool on) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
    XFlush(display_);
}

PointerWatcher::MonitorId X11PointerWatcher::addButtonPressMonitor(PressHandler handler) {
    if (!display_ || !handler) return 0;
    if (handlers_.empty()) selectRawPresses(true);
    const MonitorId id = nextId_++;
    handlers_.emplace(id, std::move(handler));
    return id;
}

void X11PointerWatcher::removeMonitor(MonitorId id) {
    if (handlers_.erase(id) == 0) return;
    if (handlers_.empty() && display_) selectRawPresses(false);
}

void X11PointerWatcher::readEvents() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != xiOpcode_) continue;
        if (!XGetEventData(display_, cookie)) continue;
        int button = 0;
        if (cookie->evtype == XI_RawButtonPress) {
            button = static_cast<XIRawEvent*>(cookie->data)->detail;
        }
        XFreeEventData(display_, cookie);
        if (button != Button1 && button != Button3) continue;

        // Raw events carry no position; the pointer is where the press happened.
        Window root = 0;
        Window child = 0;
        int rootX = 0;
        int rootY = 0;
        int winX = 0;
        int winY = 0;
        unsigned int state = 0;
        if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY,
                           &winX, &winY, &state)) {
            continue;
        }
        // X speaks device pixels; windows are placed in logical ones.
        double ratio = 1.0;
        if (QScreen* screen = QGuiApplication::primaryScreen()) ratio = screen->devicePixelRatio();
        const QPoint position(qRound(rootX / ratio), qRound(rootY / ratio));

        // A handler may remove monitors (closing the panel does).
        const auto handlers = handlers_;
        for (const auto& [id, handler] : handlers) {
            if (handlers_.count(id)) handler(position);
        }
    }
}

}  // namespace pralo
