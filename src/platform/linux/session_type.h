#pragma once

#include <QByteArray>
#include <QProcessEnvironment>

namespace pralo {

// Whether the desktop session is a Wayland one, from the variables the login
// manager and the compositor set: XDG_SESSION_TYPE where it names the kind
// ("wayland" or "x11"), else a WAYLAND_DISPLAY. On a Wayland session the
// trigger, the paste keys and the clipboard go through the desktop's portals
// and the compositor, not through X11.
bool isWaylandSession(const QProcessEnvironment& environment);

// The Qt platform plug-in the program's windows should use: "xcb" on a
// Wayland session with an X server beside it (Xwayland), so that the pill
// can place itself; empty where Qt's own choice is right, or where the user
// chose one with QT_QPA_PLATFORM.
QByteArray windowPlatformFor(const QProcessEnvironment& environment);

}  // namespace pralo
