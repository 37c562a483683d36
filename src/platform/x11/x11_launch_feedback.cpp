#include "platform/x11/x11_launch_feedback.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_errors.h"

namespace pralo {

namespace {

constexpr int kPieceSize = 20;

}  // namespace

X11LaunchFeedback::X11LaunchFeedback(QByteArray displayName)
    : displayName_(std::move(displayName)) {}

X11LaunchFeedback::~X11LaunchFeedback() {
    if (!display_) return;
    if (ownWindow_ != 0) XDestroyWindow(display_, ownWindow_);
    forgetX11Display(display_);
    XCloseDisplay(display_);
}

std::optional<quint32> X11LaunchFeedback::launchTime(const QByteArray& startupId) {
    const qsizetype at = startupId.lastIndexOf("_TIME");
    if (at < 0) return std::nullopt;
    const QByteArray digits = startupId.mid(at + 5);
    if (digits.isEmpty() || digits.size() > 10 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const qulonglong time = digits.toULongLong();
    if (time > 0xffffffffULL) return std::nullopt;
    return quint32(time);
}

QList<QByteArray> X11LaunchFeedback::messagePieces(const QByteArray& message) {
    QByteArray whole = message;
    whole.append('\0');
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < whole.size(); at += kPieceSize) {
        QByteArray piece = whole.mid(at, kPieceSize);
        piece.append(QByteArray(kPieceSize - piece.size(), '\0'));
        pieces << piece;
    }
    return pieces;
}

bool X11LaunchFeedback::open() {
    if (display_) return true;
    if (tried_) return false;
    tried_ = true;
    display_ = openX11Display(displayName_);
    if (!display_) return false;
    ignoreX11Errors(display_);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.event_mask = PropertyChangeMask;
    ownWindow_ =
        XCreateWindow(display_, DefaultRootWindow(display_), -100, -100, 1, 1, 0, CopyFromParent,
                      InputOnly, CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
    return true;
}

unsigned long X11LaunchFeedback::serverTime() {
    return x11ServerTime(display_, ownWindow_, kServerTimeLimit);
}

bool X11LaunchFeedback::activate(quint64 window, const QByteArray& startupId) {
    if (window == 0 || startupId.isEmpty() || !open()) return false;
    const auto target = static_cast<Window>(window);
    // A window manager that still follows the launch takes its id on the
    // window as the launch's own window, at its map or at once.
    XChangeProperty(display_, target, XInternAtom(display_, "_NET_STARTUP_ID", False),
                    XInternAtom(display_, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(startupId.constData()),
                    int(startupId.size()));
    XWindowAttributes attributes;
    const bool mapped =
        XGetWindowAttributes(display_, target, &attributes) && attributes.map_state != IsUnmapped;
    if (mapped) {
        // Asked for as of the launch: later than the person's last keys
        // in another window, so the window manager hands over the keyboard.
        const std::optional<quint32> asked = launchTime(startupId);
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = target;
        message.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
        message.xclient.format = 32;
        message.xclient.data.l[0] = 1;  // asked for by an application
        message.xclient.data.l[1] = static_cast<long>(asked ? *asked : serverTime());
        XSendEvent(display_, DefaultRootWindow(display_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &message);
    }
    // Done by the server before the launch hears back and ends its feedback.
    XSync(display_, False);
    return true;
}

void X11LaunchFeedback::end(const QByteArray& startupId) {
    if (startupId.isEmpty() || !open()) return;
    const Atom begin = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(display_, "_NET_STARTUP_INFO", False);
    bool first = true;
    for (const QByteArray& piece : messagePieces("remove: ID=" + startupId)) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = ownWindow_;
        message.xclient.message_type = first ? begin : more;
        message.xclient.format = 8;
        std::memcpy(message.xclient.data.b, piece.constData(), kPieceSize);
        XSendEvent(display_, DefaultRootWindow(display_), False, PropertyChangeMask, &message);
        first = false;
    }
    XSync(display_, False);
}

}  // namespace pralo
