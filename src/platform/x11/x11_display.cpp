#include "platform/x11/x11_display.h"

#include <poll.h>

#include <cerrno>

#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace pralo {

_XDisplay* openX11Display(const QByteArray& displayName) {
    const char* name = displayName.isEmpty() ? nullptr : displayName.constData();
    const bool displayNamed = name || qEnvironmentVariableIsSet("DISPLAY");
    Display* display = XOpenDisplay(name);
    for (int attempt = 0; !display && displayNamed && attempt < 5; ++attempt) {
        QThread::msleep(20);
        display = XOpenDisplay(name);
    }
    return display;
}

unsigned long x11ServerTime(_XDisplay* display, unsigned long window,
                            std::chrono::milliseconds limit) {
    const Atom clock = XInternAtom(display, "_PRALO_SERVER_TIME", False);
    XChangeProperty(display, window, clock, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(display);
    const auto until = std::chrono::steady_clock::now() + limit;
    XEvent event;
    while (!XCheckWindowEvent(display, window, PropertyChangeMask, &event)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return CurrentTime;
        pollfd readable{ConnectionNumber(display), POLLIN, 0};
        const int polled = ::poll(&readable, 1, int(left.count()));
        if (polled < 0 && errno != EINTR) return CurrentTime;
        if (polled > 0 && (readable.revents & (POLLERR | POLLHUP | POLLNVAL))) return CurrentTime;
        // Takes what has arrived into Xlib's queue, without waiting.
        if (polled > 0) XEventsQueued(display, QueuedAfterReading);
    }
    return event.xproperty.time;
}

}  // namespace pralo
