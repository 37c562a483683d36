// Which kind of desktop session this is, and the window platform that follows.
#include <gtest/gtest.h>

#include "platform/linux/session_type.h"

using namespace pralo;

namespace {

struct SessionCase {
    const char* name;
    std::initializer_list<std::pair<const char*, const char*>> variables;
    bool wayland;
    const char* windowPlatform;  // what QT_QPA_PLATFORM becomes; "" leaves it to Qt
};

QProcessEnvironment environmentOf(const SessionCase& c) {
    QProcessEnvironment environment;
    for (const auto& [name, value] : c.variables) {
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
    }
    return environment;
}

}  // namespace

TEST(SessionType, WaylandSessionsAreToldFromTheirVariables) {
    const SessionCase cases[] = {
        {"x11 login", {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, false, ""},
        {"wayland login with Xwayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}},
         true,
         "xcb"},
        {"session type alone", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, true, "xcb"},
        {"session type in capitals and spaces",
         {{"XDG_SESSION_TYPE", " Wayland "}, {"DISPLAY", ":1"}},
         true,
         "xcb"},
        // Started from a terminal of a compositor that was itself started
        // from a console, or over a session without a login manager's word.
        {"tty with a wayland display",
         {{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}},
         true,
         "xcb"},
        {"no session type, wayland display",
         {{"WAYLAND_DISPLAY", "/run/user/1000/wayland-0"}, {"DISPLAY", ":0"}},
         true,
         "xcb"},
        {"empty wayland display", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, false, ""},
        // A compositor nested in an X11 session: the session is still X11.
        {"x11 login with a nested compositor",
         {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}},
         false,
         ""},
        {"nothing at all", {}, false, ""},
        // The user's own choice of platform is kept.
        {"wayland, platform chosen",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}},
         true,
         ""},
        {"wayland, offscreen chosen",
         {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "offscreen"}},
         true,
         ""},
        // Without an X server beside the compositor xcb could not start.
        {"wayland without Xwayland",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}},
         true,
         ""},
    };
    for (const SessionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QProcessEnvironment environment = environmentOf(c);
        EXPECT_EQ(isWaylandSession(environment), c.wayland);
        EXPECT_EQ(windowPlatformFor(environment), QByteArray(c.windowPlatform));
    }
}
