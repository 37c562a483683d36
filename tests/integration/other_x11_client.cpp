#include "other_x11_client.h"

#include <QElapsedTimer>

// Qt before Xlib, whose macros (Bool, Status) clash with Qt's names.
#include "support/spin.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pralo::test {

namespace {

bool refused = false;

int noteRefusal(Display*, XErrorEvent* error) {
    if (error->error_code == BadAccess) refused = true;
    return 0;
}

}  // namespace

OtherX11Client::OtherX11Client() : display_(XOpenDisplay(nullptr)) {}

OtherX11Client::~OtherX11Client() {
    if (display_) XCloseDisplay(display_);
}

unsigned long OtherX11Client::createWindow(const QRect& frame, unsigned long parent) {
    XSetWindowAttributes attributes{};
    attributes.override_redirect = False;
    const Window window =
        XCreateWindow(display_, DefaultRootWindow(display_), frame.x(), frame.y(),
                      unsigned(frame.width()), unsigned(frame.height()), 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &attributes);
    if (parent != 0) XSetTransientForHint(display_, window, Window(parent));
    XFlush(display_);
    return window;
}

void OtherX11Client::map(unsigned long window) {
    XMapWindow(display_, Window(window));
    XFlush(display_);
}

void OtherX11Client::unmap(unsigned long window) {
    XUnmapWindow(display_, Window(window));
    XFlush(display_);
}

void OtherX11Client::move(unsigned long window, QPoint to) {
    XMoveWindow(display_, Window(window), to.x(), to.y());
    XFlush(display_);
}

bool OtherX11Client::standInForWindowManager() {
    refused = false;
    XErrorHandler previous = XSetErrorHandler(noteRefusal);
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureRedirectMask);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !refused;
}

std::optional<OtherX11Client::Activation> OtherX11Client::nextActivation(int timeoutMs) {
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == active) {
                return Activation{event.xclient.window, event.xclient.data.l[0],
                                  static_cast<unsigned long>(event.xclient.data.l[1])};
            }
        }
        spin(20);
    }
    return std::nullopt;
}

}  // namespace pralo::test
