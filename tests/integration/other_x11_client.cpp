/*
 * Drives a second X client on its own connection, opened from the environment's display when
 * constructed. It creates, maps, moves and unmaps plain windows, optionally transient for another
 * client's window. By selecting SubstructureRedirect on the root it hears the _NET_ACTIVE_WINDOW
 * requests a window manager would get, and by selecting PropertyChange it rebuilds
 * startup-notification messages from their 20-byte pieces. Both root selections accumulate in
 * rootMask_, so the two can be on together. The reading methods poll XPending and spin between
 * checks until their timeout.
 */
#include "other_x11_client.h"

#include <QElapsedTimer>

// Qt before Xlib, whose macros (Bool, Status) clash with Qt's names.
#include "support/spin.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pralo::test {

namespace {

// File-level because Xlib error handlers take no user data; it is set only while
// standInForWindowManager syncs.
bool refused = false;

int noteRefusal(Display*, XErrorEvent* error) {
    // BadAccess is the server's answer when another client already holds SubstructureRedirect on
    // the root; other errors are ignored.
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
    // Mapped for every client from now on.
    XSync(display_, False);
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
    // The handler stays installed through XSync, so the error from XSelectInput arrives before the
    // previous handler is restored.
    XErrorHandler previous = XSetErrorHandler(noteRefusal);
    // XSelectInput replaces this client's whole mask on the root, so OR-ing keeps
    // PropertyChangeMask if listenForStartupMessages ran first.
    rootMask_ |= SubstructureRedirectMask;
    XSelectInput(display_, DefaultRootWindow(display_), rootMask_);
    XSync(display_, False);
    XSetErrorHandler(previous);
    return !refused;
}

std::optional<OtherX11Client::Activation> OtherX11Client::nextActivation(int timeoutMs) {
    const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    QElapsedTimer clock;
    clock.start();
    // A timeout of zero or less returns nothing without reading any event.
    while (clock.elapsed() < timeoutMs) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.message_type == active) {
                // data.l[0] is the requester's source indication and data.l[1] its timestamp.
                return Activation{event.xclient.window, event.xclient.data.l[0],
                                  static_cast<unsigned long>(event.xclient.data.l[1])};
            }
        }
        spin(20);
    }
    return std::nullopt;
}

void OtherX11Client::listenForStartupMessages() {
    rootMask_ |= PropertyChangeMask;
    XSelectInput(display_, DefaultRootWindow(display_), rootMask_);
    XSync(display_, False);
}

std::optional<QByteArray> OtherX11Client::nextStartupMessage(int timeoutMs) {
    const Atom begin = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display_, "_NET_STARTUP_INFO", False);
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            // Startup-notification pieces are 8-bit ClientMessages carrying 20 bytes each.
            if (event.type != ClientMessage || event.xclient.format != 8) continue;
            if (event.xclient.message_type == begin) {
                // A begin piece drops any unfinished message. A continuation piece with no begin
                // before it is appended to whatever is left.
                startupPieces_.clear();
            } else if (event.xclient.message_type != more) {
                continue;
            }
            startupPieces_.append(event.xclient.data.b, 20);
            // For example, a 45-byte message spans three pieces (60 bytes); the NUL at index 45
            // gives left(45).
            if (const qsizetype end = startupPieces_.indexOf('\0'); end >= 0) {
                const QByteArray message = startupPieces_.left(end);
                startupPieces_.clear();
                return message;
            }
        }
        spin(20);
    }
    return std::nullopt;
}

unsigned long OtherX11Client::serverTime() {
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const Window clock =
        XCreateWindow(display_, DefaultRootWindow(display_), -1, -1, 1, 1, 0, CopyFromParent,
                      InputOnly, CopyFromParent, CWEventMask, &attributes);
    const Atom stamp = XInternAtom(display_, "_PRALO_TEST_TIME", False);
    // Appending zero bytes still makes the server send a PropertyNotify, which carries its current
    // time.
    XChangeProperty(display_, clock, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    // Blocks until that event arrives, flushing the requests first.
    XWindowEvent(display_, clock, PropertyChangeMask, &event);
    XDestroyWindow(display_, clock);
    XFlush(display_);
    return event.xproperty.time;
}

std::optional<QByteArray> OtherX11Client::textProperty(unsigned long window, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<QByteArray> value;
    // At most 1024 32-bit units (4096 bytes) are read. Only 8-bit formats yield a value, and the
    // type itself is not checked.
    if (XGetWindowProperty(display_, Window(window), XInternAtom(display_, name, False), 0, 1024,
                           False, AnyPropertyType, &type, &format, &count, &after,
                           &data) == Success &&
        data && format == 8) {
        value = QByteArray(reinterpret_cast<const char*>(data), qsizetype(count));
    }
    // Freed even when the format check rejects the data.
    if (data) XFree(data);
    return value;
}

}  // namespace pralo::test
