/*
 * Parses the decimal window id, opens the default X display and sends that window a WM_PROTOCOLS
 * client message carrying WM_DELETE_WINDOW, returning false when the id does not parse, no display
 * opens or XSendEvent reports failure.
 */
#include "window_close.h"

#include <X11/Xlib.h>

namespace pralo::test {

bool requestWindowClose(const QString& windowId) {
    bool parsed = false;
    const Window window = windowId.toULong(&parsed);
    if (!parsed) return false;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    // XSync waits until the server has taken the request, so the message has gone before the
    // connection closes.
    XSync(display, False);
    XCloseDisplay(display);
    return sent != 0;
}

}  // namespace pralo::test
