// The real `tandril` program on Wayland desktops that offer it less than KDE
// Plasma does, on a session bus without the desktop portals (the one of
// scripts/services has KDE's): no global shortcuts and no way to press keys.
// On the KWin session (which offers data control) the command the user binds
// starts and stops a dictation, and the text waits on the clipboard for
// Ctrl+V; on a headless Weston with Xwayland (no data control either) the log
// says what works and what to do. On the X server of scripts/services, an X11
// session, nothing is said of Wayland and the trigger key is heard.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "desktop_kit.h"
#include "integration/secret_service.h"
#include "integration/wayland_kit.h"
#include "support/editor_process.h"
#include "support/fake_http_server.h"
#include "tandril_process.h"

namespace pralo {
namespace {

using namespace pralo::test;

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

// A session bus of a desktop without portals: a dbus-daemon and an unlocked
// Secret Service (gnome-keyring) on it, where the sign-in is kept.
class BareSessionBus {
public:
    ~BareSessionBus() {
        QDBusConnection::disconnectFromBus(kConnection);
        for (QProcess* process : {&keyring_, &daemon_}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
    }

    bool start() {
        if (!home_.isValid()) return false;
        // What the bus starts on demand (the accessibility bus) gets a runtime
        // folder of its own, not the one of scripts/services.
        QDir(home_.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(home_.filePath(QStringLiteral("runtime")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment daemonEnvironment = QProcessEnvironment::systemEnvironment();
        daemonEnvironment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                                 home_.filePath(QStringLiteral("runtime")));
        daemonEnvironment.remove(QStringLiteral("DISPLAY"));
        daemon_.setProcessEnvironment(daemonEnvironment);
        // A session bus that starts no service by itself: no desktop portal
        // (or anything else) comes up on demand.
        QFile config(home_.filePath(QStringLiteral("session.conf")));
        if (!config.open(QIODevice::WriteOnly)) return false;
        config.write(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
        config.close();
        daemon_.start(
            QStringLiteral("dbus-daemon"),
            {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
             QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted(5000)) return false;
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine().trimmed());
        if (address_.isEmpty()) return false;
        keyring_.setProcessEnvironment(environment());
        keyring_.setStandardOutputFile(QProcess::nullDevice());
        keyring_.setStandardErrorFile(QProcess::nullDevice());
        keyring_.start(QStringLiteral("gnome-keyring-daemon"),
                       {QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                        QStringLiteral("--components=secrets")});
        if (!keyring_.waitForStarted(5000)) return false;
        // A non-empty password, so that it never asks.
        keyring_.write("tandril-bare-keyring");
        keyring_.closeWriteChannel();
        QDBusConnection bus = QDBusConnection::connectToBus(address_, kConnection);
        return spinUntil(
            [&] {
                return bus.interface() && bus.interface()->isServiceRegistered(
                                              QStringLiteral("org.freedesktop.secrets"));
            },
            10000);
    }

    // The sign-in the program looks for, kept as it keeps it.
    bool storeSignIn() { return test::storeSignIn(environment(), "bare-desktop-refresh"); }

    const QString& address() const { return address_; }

private:
    static inline const QString kConnection = QStringLiteral("bare-session-bus");

    QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        environment.insert(QStringLiteral("HOME"), home_.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home_.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"),
                           home_.filePath(QStringLiteral("runtime")));
        return environment;
    }

    QTemporaryDir home_;
    QProcess daemon_;
    QProcess keyring_;
    QString address_;
};

class WaylandSession : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_DESKTOP();
        PRALO_REQUIRE_SECRET_SERVICE();  // where the X11 case's sign-in is kept
        for (const char* tool : {"weston", "gnome-keyring-daemon", "secret-tool", "dbus-daemon"}) {
            ASSERT_FALSE(QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                << tool << ": scripts/install-deps installs it";
        }
    }
};

// What the program says at start where the desktop offers neither
// shortcuts nor key presses.
// The program runs from the build folder, where the PATH does not find it:
// the commands name it by its full path.
const QString kNoPortalsLine =
    QStringLiteral(
        "[Pralo] Wayland session: the desktop offers no global shortcuts to applications. Bind "
        "the command \"%1 --toggle-dictation\" to a key in your desktop's keyboard settings (on "
        "sway or Hyprland: a bind line in its configuration file): each press starts or stops a "
        "dictation. For AI commands, bind \"%1 --toggle-command\". Tandril cannot press keys "
        "here: dictated text is left on the clipboard for you to paste with Ctrl+V.\n")
        .arg(QFileInfo(QStringLiteral(PRALO_TANDRIL)).canonicalFilePath());

// A program on a session bus without portals, signed in there.
struct PortallessDesktop {
    BareSessionBus bus;
    FakeHttpServer groq;
    TandrilProcess app;

    // Sets the program's environment up for a Wayland session of the
    // compositor at `waylandDisplay` (with `xDisplay` its Xwayland).
    bool prepare(const QString& waylandDisplay, const QString& xDisplay,
                 const QString& currentDesktop) {
        if (!bus.start() || !bus.storeSignIn()) return false;
        groq.on("POST", "/openai/v1/audio/transcriptions",
                FakeReply::json(200, R"({"text":"Hello from a bare desktop"})"));
        QProcessEnvironment& environment = app.environment();
        environment.insert(QStringLiteral("PRALO_GROQ_URL"), groq.baseUrl());
        environment.insert(QStringLiteral("GROQ_API_KEY"), QStringLiteral("bare-desktop-key"));
        // As the session sets it up; the platform is left to the program.
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
        environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), currentDesktop);
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
        environment.insert(QStringLiteral("DISPLAY"), xDisplay);
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        return true;
    }

    // `tandril --toggle-dictation`, as the key the user bound runs it.
    bool toggle() {
        QProcess command;
        command.setProcessEnvironment(app.environment());
        command.start(QStringLiteral(PRALO_TANDRIL), {QStringLiteral("--toggle-dictation")});
        return spinUntil([&] { return command.state() == QProcess::NotRunning; }, 15000) &&
               command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0;
    }

    // What the log says of the trigger whatever the clipboard.
    void expectNoShortcuts() {
        // The line after "Ready.": waited for, not merely looked for.
        EXPECT_TRUE(app.waitForLog(
            QStringLiteral("[Pralo] Press [your shortcut] to start dictating, and again to stop\n"),
            5000));
        const QString log = app.log();
        EXPECT_TRUE(log.contains(QStringLiteral(
            "[Pralo] Hotkey monitors registered: global=false, local=false, eventTap=false\n")));
        EXPECT_FALSE(log.contains(QStringLiteral("Hotkey listener active"))) << "it is not";
        EXPECT_FALSE(log.contains(QStringLiteral("Accessibility")))
            << "the desktop's consent, not a permission of another platform";
    }
};

TEST_F(WaylandSession, WithoutPortalsTheBoundCommandDictatesAndTheTextWaitsForCtrlV) {
    PRALO_REQUIRE_WAYLAND();
    PortallessDesktop desktop;
    const QProcessEnvironment session = waylandSessionEnvironment();
    ASSERT_TRUE(desktop.prepare(session.value(QStringLiteral("WAYLAND_DISPLAY")),
                                session.value(QStringLiteral("DISPLAY")), QStringLiteral("sway")));
    EditorProcess editor;
    editor.setPlatform(QStringLiteral("wayland"));
    ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), {}, session));
    TandrilProcess& app = desktop.app;
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    EXPECT_TRUE(app.log().contains(kNoPortalsLine)) << app.log().toStdString();
    desktop.expectNoShortcuts();
    // The ready notice came up; the user goes back to the editor.
    ASSERT_TRUE(spinUntil([&] { return !kwinWindowsOf(app.pid()).isEmpty(); }, 15000));
    ASSERT_TRUE(activateWindowOf(editor.pid()));

    QTemporaryDir scratch;
    const QString wav = scratch.filePath(QStringLiteral("speech.wav"));
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("espeak-ng"),
                          {QStringLiteral("-w"), wav, QStringLiteral("Hello from a bare desktop")}),
        0);
    ASSERT_TRUE(desktop.toggle()) << app.log().toStdString();
    spin(400);  // the recorder's start
    ASSERT_EQ(QProcess::execute(QStringLiteral("paplay"),
                                {QStringLiteral("-d"), QStringLiteral("mic"), wav}),
              0);
    spin(300);
    ASSERT_TRUE(desktop.toggle()) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog(
        QStringLiteral("[Pralo] ERROR: Paste skipped: the desktop offers no way to press keys; "
                       "the text is on the clipboard\n"),
        15000))
        << app.log().toStdString();
    EXPECT_EQ(app.log().count(QStringLiteral("[Pralo] Dictation toggled by command\n")), 2);
    EXPECT_TRUE(editor.text().isEmpty()) << "nothing was pasted";
    EXPECT_EQ(waylandClipboard(), QByteArray("Hello from a bare desktop"));

    // The user presses Ctrl+V.
    RemoteKeyboard keyboard;
    ASSERT_TRUE(keyboard.open()) << keyboard.error().toStdString();
    ASSERT_TRUE(keyboard.chord({KEY_LEFTCTRL, KEY_V}));
    EXPECT_TRUE(editor.waitForText(QStringLiteral("Hello from a bare desktop"), 10000))
        << editor.text().toStdString();
    spin(1500);
    EXPECT_EQ(waylandClipboard(), QByteArray("Hello from a bare desktop"))
        << "no restore takes it away";
    app.stop();
}

TEST_F(WaylandSession, WithoutPortalsOrDataControlTheLogSaysWhatToDo) {
    HeadlessWeston weston;
    ASSERT_TRUE(weston.start()) << weston.log().toStdString();
    PortallessDesktop desktop;
    ASSERT_TRUE(
        desktop.prepare(weston.waylandDisplay(), weston.xDisplay(), QStringLiteral("weston")));
    TandrilProcess& app = desktop.app;
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    // Nor does the clipboard reach the Wayland applications here.
    QString line = kNoPortalsLine;
    line.insert(line.size() - 1,
                QStringLiteral(" Your compositor does not let Tandril set the clipboard of Wayland "
                               "apps directly, so text reaches them only where the desktop passes "
                               "Xwayland's clipboard on."));
    EXPECT_TRUE(app.log().contains(line)) << app.log().toStdString();
    desktop.expectNoShortcuts();
    // (Setting the clipboard from Xwayland takes this headless Weston down,
    // so no dictation runs here.)
    QString windows;
    EXPECT_TRUE(spinUntil(
        [&] {
            return runOn(weston.xDisplay(), QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                          QStringLiteral("--pid"), QString::number(app.pid())},
                         &windows) == 0 &&
                   !windows.trimmed().isEmpty();
        },
        15000))
        << "the ready notice is an X11 window of the session's Xwayland\n"
        << app.log().toStdString();
    app.stop();
}

TEST_F(WaylandSession, AnX11SessionSaysNothingOfWaylandAndHearsTheKey) {
    TandrilProcess app;
    ASSERT_TRUE(app.signIn());
    QProcessEnvironment& environment = app.environment();
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("Wayland"))) << app.log().toStdString();
    EXPECT_TRUE(app.log().contains(
        QStringLiteral("[Pralo] Accessibility granted. Hotkey listener active.\n")));
    // (The line after "Ready.": waited for, not merely looked for.)
    EXPECT_TRUE(app.waitForLog(QStringLiteral("[Pralo] Hold [Left Control] to dictate\n"), 5000));
    app.stop();
}

}  // namespace
}  // namespace pralo
