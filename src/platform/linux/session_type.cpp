#include "platform/linux/session_type.h"

namespace pralo {

bool isWaylandSession(const QProcessEnvironment& environment) {
    const QString type = environment.value(QStringLiteral("XDG_SESSION_TYPE")).trimmed().toLower();
    // A login manager's word outweighs a stray WAYLAND_DISPLAY, such as that
    // of a compositor nested in an X11 session.
    if (type == u"wayland") return true;
    if (type == u"x11") return false;
    return !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
}

QByteArray windowPlatformFor(const QProcessEnvironment& environment) {
    if (!environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty()) return {};
    if (!isWaylandSession(environment)) return {};
    // Without an X server xcb could not start at all.
    if (environment.value(QStringLiteral("DISPLAY")).isEmpty()) return {};
    return QByteArrayLiteral("xcb");
}

}  // namespace pralo
