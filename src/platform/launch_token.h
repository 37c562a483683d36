#pragma once

#include <algorithm>

#include <QByteArray>
#include <QProcessEnvironment>

namespace pralo {

// What the desktop gave a launch to show that the person asked for it (a
// click in the applications, a key): the window that the launch brings up may
// take the keyboard from the window in use with it, where a window that comes
// by itself may not. The X11 startup-notification id (DESKTOP_STARTUP_ID, the
// launcher's startup feedback that the launch also ends) and the Wayland
// activation token (XDG_ACTIVATION_TOKEN). A launcher gives one or both.
struct LaunchToken {
    QByteArray startupId;
    QByteArray activationToken;

    static constexpr qsizetype kMaxLength = 255;

    bool isEmpty() const { return startupId.isEmpty() && activationToken.isEmpty(); }
    bool operator==(const LaunchToken&) const = default;

    // A value fit to pass on: printable ASCII without blanks, quotes or
    // backslashes (what launchers make), not too long to be one of theirs.
    static bool isWellFormed(const QByteArray& value) {
        return !value.isEmpty() && value.size() <= kMaxLength &&
               std::all_of(value.begin(), value.end(),
                           [](char c) { return c > ' ' && c < 0x7f && c != '"' && c != '\\'; });
    }

    // The launch's own, from its environment; a value that is not well
    // formed counts as none.
    static LaunchToken fromEnvironment(const QProcessEnvironment& environment) {
        const auto take = [&](const char* name) {
            const QByteArray value = environment.value(QLatin1String(name)).toUtf8();
            return isWellFormed(value) ? value : QByteArray();
        };
        return {take("DESKTOP_STARTUP_ID"), take("XDG_ACTIVATION_TOKEN")};
    }
};

}  // namespace pralo
