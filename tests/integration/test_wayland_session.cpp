// The real `tandril` program on a Wayland session: a headless Weston with
// Xwayland beside it, as most distributions log in. The trigger key and the
// paste go through X11, so there they reach only X11 applications: the log
// says so once at start and the ready notice says it too, while the
// program's windows run on Xwayland. On the X server of scripts/services, an
// X11 session, neither says anything of Wayland.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "accessible_tree.h"
#include "desktop_kit.h"
#include "secret_service.h"
#include "tandril_process.h"

namespace pralo {
namespace {

using namespace pralo::test;

const QString kWaylandLine = QStringLiteral(
    "[Pralo] Wayland session: the trigger key is heard and text is pasted only while an X11 "
    "(Xwayland) application has the focus. To dictate into every application, log in to an X11 "
    "(Xorg) session.\n");
const QString kWaylandNote = QStringLiteral(
    "On Wayland your hotkey and pasting work only in X11 apps. To dictate everywhere, log in to "
    "an \u201CX11\u201D or \u201CXorg\u201D session.");

// Runs a program against the X server `display`; its exit code, -1 when it
// could not run.
int runOn(const QString& display, const QString& program, const QStringList& arguments,
          QString* output = nullptr) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(10000)) return -1;
    if (!spinUntil([&] { return process.state() == QProcess::NotRunning; }, 15000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output) *output = QString::fromUtf8(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// A Weston compositor without a screen, with Xwayland, private to one test.
class HeadlessWeston {
public:
    ~HeadlessWeston() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();  // takes Xwayland with it
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

    // Starts it and waits until Xwayland answers.
    bool start() {
        if (!runtime_.isValid()) return false;
        QFile::setPermissions(runtime_.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        process_.setProcessEnvironment(environment);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(QStringLiteral("weston"),
                       {QStringLiteral("--backend=headless-backend.so"),
                        QStringLiteral("--xwayland"), QStringLiteral("--socket=") + kSocket,
                        QStringLiteral("--idle-time=0"), QStringLiteral("--log=") + logPath()});
        if (!process_.waitForStarted(10000)) return false;
        // Weston picks a free X display and says which.
        static const QRegularExpression listening(
            QStringLiteral("xserver listening on display (:\\d+)"));
        if (!spinUntil(
                [&] {
                    const QRegularExpressionMatch match = listening.match(log());
                    if (match.hasMatch()) xDisplay_ = match.captured(1);
                    return match.hasMatch() || process_.state() == QProcess::NotRunning;
                },
                20000) ||
            xDisplay_.isEmpty()) {
            return false;
        }
        // Xwayland starts with its first client.
        return spinUntil([&] { return runOn(xDisplay_, QStringLiteral("xdpyinfo"), {}) == 0; },
                         20000);
    }

    QString waylandDisplay() const { return runtime_.filePath(kSocket); }
    QString xDisplay() const { return xDisplay_; }
    QString log() const {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    static constexpr const char* kSocket = "tandril-test";
    QString logPath() const { return runtime_.filePath(QStringLiteral("weston.log")); }

    QTemporaryDir runtime_;
    QProcess process_;
    QString xDisplay_;
};

class WaylandSession : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_DESKTOP();
        PRALO_REQUIRE_SECRET_SERVICE();  // where the sign-in is kept
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("weston")).isEmpty())
            << "scripts/install-deps installs weston and xwayland";
        ASSERT_TRUE(startAccessibilityClient());
    }

    static bool showing(qint64 pid, const QString& name) {
        const auto node = findAccessible(pid, name);
        return node && node->isShowing();
    }
};

TEST_F(WaylandSession, TheLogAndTheReadyNoticeSayWhatWorksThere) {
    HeadlessWeston weston;
    ASSERT_TRUE(weston.start()) << weston.log().toStdString();

    for (const bool wayland : {true, false}) {
        SCOPED_TRACE(wayland ? "wayland session" : "x11 session");
        TandrilProcess app;
        ASSERT_TRUE(app.signIn());
        QProcessEnvironment& environment = app.environment();
        const QString display =
            wayland ? weston.xDisplay() : environment.value(QStringLiteral("DISPLAY"));
        if (wayland) {
            // As the session sets it up; the platform is left to the program.
            environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
            environment.insert(QStringLiteral("WAYLAND_DISPLAY"), weston.waylandDisplay());
            environment.insert(QStringLiteral("DISPLAY"), display);
            environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        } else {
            environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
            environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        }
        ASSERT_TRUE(app.start()) << app.log().toStdString();
        EXPECT_EQ(app.log().count(kWaylandLine), wayland ? 1 : 0) << app.log().toStdString();
        // Xwayland has XInput2 and XTest: the keys work there, for X11 applications.
        EXPECT_TRUE(app.log().contains(
            QStringLiteral("[Pralo] Accessibility granted. Hotkey listener active.\n")));

        // The ready notice is on screen, an X11 window of the session's X server.
        ASSERT_TRUE(spinUntil([&] { return showing(app.pid(), QStringLiteral("Got it")); }, 15000))
            << app.log().toStdString();
        QString windows;
        EXPECT_EQ(runOn(display, QStringLiteral("xdotool"),
                        {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                         QStringLiteral("--pid"), QString::number(app.pid())},
                        &windows),
                  0);
        EXPECT_FALSE(windows.trimmed().isEmpty()) << "a window on " << display.toStdString();
        EXPECT_EQ(showing(app.pid(), kWaylandNote), wayland);
        app.stop();
    }
}

}  // namespace
}  // namespace pralo
