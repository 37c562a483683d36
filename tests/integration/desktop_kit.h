#pragma once

// Helpers for tests that show real windows on the X server of scripts/services
// and act on them as a person would (XTest through xdotool).

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScreen>
#include <QThread>

#include "display_lock.h"
#include "support/screenshots.h"
#include "support/spin.h"

namespace pralo::test {

// The evdev key that types a lower-case letter or a space (US layout).
inline int evdevKeyFor(QChar c) {
    static const int letters[] = {KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I,
                                  KEY_J, KEY_K, KEY_L, KEY_M, KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R,
                                  KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z};
    return c == u' ' ? KEY_SPACE : letters[c.toLatin1() - 'a'];
}

// The test program must be an X client, not the offscreen platform of the
// unit tests; decided before the QApplication is made. A program whose tests
// outlive the desktop's services (computer_restart.h) stays off the display.
#ifndef PRALO_TESTS_STAY_OFF_THE_DISPLAY
inline const bool kDesktopTestsUseX11 = [] {
    if (!qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "xcb");
    return true;
}();
#endif

inline bool integrationRun() {
    return qgetenv("PRALO_INTEGRATION") == "1";
}

// The desktop services of scripts/services: X server, sound server and session bus.
inline bool servicesUp() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") &&
           !qEnvironmentVariableIsEmpty("PULSE_SERVER") &&
           !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS");
}

inline bool desktopReachable() {
    return !qEnvironmentVariableIsEmpty("DISPLAY") && QGuiApplication::platformName() == "xcb";
}

inline void lockDisplay() {
    holdDisplayLock();
}

#define PRALO_REQUIRE_DESKTOP()                                           \
    do {                                                                  \
        if (!::pralo::test::desktopReachable()) {                         \
            if (!::pralo::test::integrationRun())                         \
                GTEST_SKIP() << "needs scripts/services (X server)";      \
            FAIL() << "PRALO_INTEGRATION=1 but no X server is reachable"; \
        }                                                                 \
        ::pralo::test::lockDisplay();                                     \
    } while (0)

// Runs a program to its end while the event loop keeps running (our own
// windows must answer the X server meanwhile); its exit code, -1 when it could
// not run. In `environment` when one is given, reading `input`.
inline int runTool(const QString& program, const QStringList& arguments, QString* output = nullptr,
                   int timeoutMs = 15000, const QProcessEnvironment& environment = {},
                   const QByteArray& input = {}) {
    QProcess process;
    if (!environment.isEmpty()) process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs)) return -1;
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output) *output = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The visible windows of process `pid` (X window ids), those whose title
// matches the regular expression `title` when one is given.
inline QStringList visibleWindows(qint64 pid, const QString& title = {}) {
    QStringList arguments = {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                             QStringLiteral("--pid"), QString::number(pid)};
    // Both at once: xdotool's search otherwise takes a window that meets either.
    if (!title.isEmpty()) arguments << QStringLiteral("--all") << QStringLiteral("--name") << title;
    QString output;
    runTool(QStringLiteral("xdotool"), arguments, &output, 5000);
    return output.split('\n', Qt::SkipEmptyParts);
}

// Whether the window `id` is on screen (mapped, its frame too), asked of
// that window alone: a search over every window answers for the windows
// that come and go meanwhile as well.
inline bool isViewable(const QString& id) {
    QString output;
    runTool(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}, &output, 5000);
    return output.contains(QStringLiteral("Map State: IsViewable"));
}

// A click at a point of the screen, in X pixels. (No --sync: xdotool waits
// for ever when the pointer is already there.)
inline void clickAt(QPoint point, int button = 1) {
    ASSERT_EQ(
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(point.x()),
                 QString::number(point.y()), QStringLiteral("click"), QString::number(button)}),
        0);
}

// What the X server shows in `area` (all windows, as composited).
inline QImage grabScreen(const QRect& area) {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
}

// Saves an image for people to look at under <test output>/<folder>/<name>.png.
inline void saveShot(const QImage& image, const QString& folder, const QString& name) {
    saveScreenshot(image, folder, name);
}

}  // namespace pralo::test
