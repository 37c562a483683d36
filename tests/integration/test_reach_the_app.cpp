// The real `tandril` program on an X desktop without a system tray, signed in
// and past the first run: every road a person takes ends where the
// application can be reached again. The home window stands in for the tray;
// closed, a second launch brings it back, also after connections that never
// send a request and with another account's files where a shared temporary
// folder would hold the lock; the settings' voice-profile re-run
// starts at the microphone mode; a sign-out while that re-run is open leads
// to the sign-in and, after it, to the home window. Controls are pressed
// through the accessibility bus and windows are closed the way a window
// manager asks.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "accessible_tree.h"
#include "desktop_kit.h"
#include "platform/linux/single_instance.h"
#include "platform/x11/x11_desktop_selections.h"
#include "secret_service.h"
#include "sign_in_kit.h"
#include "support/fake_backend.h"
#include "support/fake_browser.h"
#include "support/fake_google.h"
#include "support/fake_http_server.h"
#include "support/file_state.h"
#include "tandril_process.h"
#include "window_close.h"

namespace pralo {
namespace {

using namespace pralo::test;

const QString kNoTrayLine = QStringLiteral("[Pralo] No system tray found");
const QString kSecondLaunchLine =
    QStringLiteral("[Pralo] Another instance is already running. Exiting.\n");

class ReachTheApp : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_DESKTOP();
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            if (!integrationRun()) GTEST_SKIP() << "needs scripts/services";
            FAIL() << "PRALO_INTEGRATION=1 but the desktop services are not reachable";
        }
        PRALO_REQUIRE_SECRET_SERVICE();
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
        ASSERT_TRUE(startAccessibilityClient());
        X11DesktopSelections selections;
        ASSERT_TRUE(selections.isAvailable());
        ASSERT_FALSE(selections.hasXEmbedTray()) << "this desktop is to have no tray";

        ASSERT_TRUE(tools.isValid());
        ASSERT_TRUE(useRecordingBrowser(tools.path(), app.environment(), google,
                                        "0123456789-roads.apps.example", "GOCSPX-roads"));
        app.environment().insert("PRALO_BACKEND_URL", backend.baseUrl());
        ASSERT_TRUE(app.signIn());
    }

    void TearDown() override {
        app.stop();
        for (const QString& account : kSignInItems) keychainDelete(account);
    }

    // Starts the program as from the application menu: without a tray its
    // home window opens at once, with no ready notice over it.
    void startUntilTheHomeWindow() {
        ASSERT_TRUE(app.start({})) << app.log().toStdString();
        ASSERT_TRUE(app.waitForLog(kNoTrayLine, 10000)) << app.log().toStdString();
        ASSERT_TRUE(spinUntil([&] { return !homeWindow().isEmpty(); }, 5000))
            << app.log().toStdString();
        EXPECT_FALSE(showing("Tandril is running")) << "no notice over the window";
    }

    // The program's home window on screen (520 x 560); empty while there is none.
    QString homeWindow() {
        for (const QString& id : app.visibleWindows()) {
            if (windowGeometry(id).size() == QSize(520, 560)) return id;
        }
        return {};
    }
    // Its onboarding window (560 x 720); empty while there is none.
    QString onboardingWindow() {
        for (const QString& id : app.visibleWindows()) {
            if (windowGeometry(id).size() == QSize(560, 720)) return id;
        }
        return {};
    }

    bool showing(const QString& name) {
        const auto node = findAccessible(app.pid(), name);
        return node && node->isShowing();
    }
    bool waitUntilShowing(const QString& name, int timeoutMs = 15000) {
        return spinUntil([&] { return showing(name); }, timeoutMs);
    }
    QString everythingShown() {
        QStringList names;
        for (const AccessibleNode& node : accessibleNodes(app.pid(), true))
            if (!node.name().isEmpty()) names << node.roleName() + ": " + node.name();
        return names.join(u'\n');
    }

    // Presses the button of that name that the program shows (a settings
    // button may be scrolled out of sight, and then reads as not showing).
    void press(const QString& name) {
        std::optional<AccessibleNode> control;
        ASSERT_TRUE(spinUntil(
            [&] {
                const auto application = applicationNode(app.pid());
                if (application) {
                    application->clearCache();
                    control = application->find([&](const AccessibleNode& node) {
                        return node.isButton() && node.name() == name && node.isPlaced();
                    });
                }
                return control.has_value();
            },
            15000))
            << name.toStdString() << " not there\n"
            << everythingShown().toStdString();
        const QStringList actions = control->actions();
        const QString action = actions.contains("Press") ? QStringLiteral("Press")
                               : actions.isEmpty()       ? QString()
                                                         : actions.first();
        ASSERT_TRUE(control->doAction(action))
            << name.toStdString() << ": " << actions.join(", ").toStdString();
        spin(200);
    }

    void openSettingsTab() {
        const std::optional<AccessibleNode> application = applicationNode(app.pid(), 10000);
        ASSERT_TRUE(application);
        const auto tab = waitForNode(
            *application,
            [](const AccessibleNode& n) {
                return n.name() == "Settings" && n.roleName() == "page tab";
            },
            10000);
        ASSERT_TRUE(tab && tab->doAction("Press"));
        spin(300);
    }

    QJsonObject settings() {
        QFile file(app.environment().value("HOME") + "/.pralo/config.json");
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }
    QStringList openedUrls() const { return pralo::test::openedUrls(tools.path()); }

    // Closes the home window the way a window manager asks.
    void closeTheHomeWindow() {
        const QString home = homeWindow();
        ASSERT_FALSE(home.isEmpty());
        ASSERT_TRUE(requestWindowClose(home));
        ASSERT_TRUE(spinUntil([&] { return homeWindow().isEmpty(); }))
            << "the window manager's close closes it";
    }

    // Launches Tandril again, as a person would from the application menu:
    // the running copy shows its home window within `withinMs`, and the new
    // process ends with its line, having set nothing up.
    void launchAgainAndSeeTheHomeWindow(int withinMs) {
        QProcess second;
        second.setProcessEnvironment(app.environment());
        QElapsedTimer clock;
        clock.start();
        second.start(QStringLiteral(PRALO_TANDRIL), {});
        ASSERT_TRUE(second.waitForStarted(5000));
        ASSERT_TRUE(spinUntil([&] { return !homeWindow().isEmpty(); }, withinMs))
            << "the running copy shows its home window within " << withinMs << " ms\n"
            << app.log().toStdString();
        EXPECT_LE(clock.elapsed(), withinMs);
        ASSERT_TRUE(spinUntil([&] { return second.state() == QProcess::NotRunning; }, 5000));
        EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.exitCode(), 0);
        const QString secondLog = QString::fromUtf8(second.readAllStandardError());
        EXPECT_TRUE(secondLog.endsWith(kSecondLaunchLine)) << secondLog.toStdString();
        EXPECT_FALSE(secondLog.contains("Ready.")) << "the second copy set nothing up";
        EXPECT_FALSE(secondLog.contains("device not open")) << secondLog.toStdString();
        EXPECT_TRUE(app.isRunning());
        EXPECT_EQ(app.log().count("[Pralo] Ready.\n"), 1);
    }

    TandrilProcess app;
    QTemporaryDir tools;
    FakeBackend backend;
    FakeGoogle google{"0123456789-roads.apps.example", "GOCSPX-roads"};
    FakeBrowser browser;
};

// (a) The home window closed, launching Tandril again brings it back.
TEST_F(ReachTheApp, AClosedHomeWindowComesBackWhenTandrilIsLaunchedAgain) {
    ASSERT_NO_FATAL_FAILURE(startUntilTheHomeWindow());
    EXPECT_FALSE(showing("Look for the waveform icon in your system tray"))
        << "no pointing at a tray icon that is not there";

    ASSERT_NO_FATAL_FAILURE(closeTheHomeWindow());
    spin(500);
    EXPECT_TRUE(app.isRunning()) << "closing the window does not quit";

    // From the application menu, as a person would.
    ASSERT_NO_FATAL_FAILURE(launchAgainAndSeeTheHomeWindow(3000));
    EXPECT_TRUE(app.log().contains("[Pralo] Launched again \u2014 showing the running instance\n"));
    EXPECT_TRUE(spinUntil([&] {
        const auto application = applicationNode(app.pid());
        return application && application->find([](const AccessibleNode& node) {
            return node.roleName() == "page tab" && node.name() == "History" && node.isShowing();
        });
    })) << "its tabs are on screen again";
}

// (e) Started at login (the autostart entry's option), no window opens: the
// ready notice says how to open the window (start Tandril again from the
// applications), stays its time and goes, and nothing comes after it. Started
// again from the applications, the window opens.
TEST_F(ReachTheApp, AStartAtLoginShowsOnlyTheNoticeThatSaysHowToOpenTheWindow) {
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog(kNoTrayLine, 10000)) << app.log().toStdString();
    ASSERT_TRUE(waitUntilShowing("Tandril is running", 5000)) << everythingShown().toStdString();
    EXPECT_TRUE(
        showing("This desktop shows no tray icon: start Tandril again from your "
                "applications to open its window, with Settings and Quit."))
        << everythingShown().toStdString();
    EXPECT_TRUE(homeWindow().isEmpty());
    ASSERT_TRUE(spinUntil([&] { return !showing("Tandril is running"); }, 20000))
        << "the notice goes in its time";
    EXPECT_TRUE(homeWindow().isEmpty()) << "nothing opens by itself";
    EXPECT_TRUE(app.visibleWindows().isEmpty()) << everythingShown().toStdString();
    ASSERT_NO_FATAL_FAILURE(launchAgainAndSeeTheHomeWindow(5000));
}

// Without a tray the home window carries the tray menu's foot. On every tab
// the Tab key goes through the page first, then the foot, then back to the
// tab bar; the arrows on the foot go round its row and never into the page.
// The program has an update feed, so its foot has both buttons (a build
// without one offers no check); nothing here presses the check.
TEST_F(ReachTheApp, OnEveryTabTheKeyboardGoesThroughThePageBeforeTheFoot) {
    FakeHttpServer feed;
    feed.on("GET", "/feed.json",
            FakeReply::json(200, R"({"version":"0.0.1","url":"https://example.org/"})"));
    app.environment().insert(QStringLiteral("PRALO_UPDATE_FEED_URL"),
                             feed.baseUrl() + QStringLiteral("/feed.json"));
    ASSERT_NO_FATAL_FAILURE(startUntilTheHomeWindow());
    const QString home = homeWindow();
    ASSERT_FALSE(home.isEmpty());
    const auto key = [&](const QString& name) {
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {"key", name});
        EXPECT_TRUE(xdotool.waitForFinished(10000));
        spin(200);
    };
    const auto focused = [&]() -> std::optional<AccessibleNode> {
        std::optional<AccessibleNode> now;
        spinUntil(
            [&] {
                for (const AccessibleNode& node : accessibleNodes(app.pid(), true))
                    if (node.isFocused()) now = node;
                return now.has_value();
            },
            3000);
        return now;
    };
    const auto describe = [](const std::optional<AccessibleNode>& node) {
        return node ? node->roleName() + ": " + node->name() : QStringLiteral("(none)");
    };
    const QStringList foot = {"push button: Check for Updates...", "push button: Quit Tandril"};
    QProcess focusHome;
    focusHome.start(QStringLiteral("xdotool"), {"windowfocus", "--sync", home});
    ASSERT_TRUE(focusHome.waitForFinished(10000));
    // A fresh home: nothing to act on in the Dashboard and the History yet.
    const struct {
        const char* name;
        QStringList parts;  // "page", "foot", "bar" as the focus goes
    } tabs[] = {{"Dashboard", {"foot", "bar"}},
                {"Meeting", {"page", "foot", "bar"}},
                {"History", {"foot", "bar"}},
                {"Settings", {"page", "foot", "bar"}}};
    for (const auto& [name, expected] : tabs) {
        SCOPED_TRACE(name);
        const auto application = applicationNode(app.pid(), 5000);
        ASSERT_TRUE(application.has_value());
        const auto tab = waitForNode(
            *application,
            [&](const AccessibleNode& n) {
                return n.roleName() == "page tab" && n.name() == QString::fromLatin1(name);
            },
            5000);
        ASSERT_TRUE(tab && tab->doAction("Press"));
        ASSERT_TRUE(tab->doAction("SetFocus")) << tab->actions().join(", ").toStdString();
        spin(400);
        ASSERT_EQ(describe(focused()).toStdString(), "page tab: " + std::string(name));
        QStringList parts;
        QStringList stops;
        QStringList footStops;
        for (int press = 0; press < 80; ++press) {
            key("Tab");
            const QString now = describe(focused());
            stops << now;
            const QString part = now.startsWith("page tab: ") ? "bar"
                                 : foot.contains(now)         ? "foot"
                                                              : "page";
            if (part == "foot") footStops << now;
            if (parts.isEmpty() || parts.last() != part) parts << part;
            if (part == "bar") break;
        }
        EXPECT_EQ(parts.join(", ").toStdString(), expected.join(", ").toStdString())
            << stops.join(" > ").toStdString();
        EXPECT_EQ(footStops.join(" > ").toStdString(), foot.join(" > ").toStdString())
            << "each of the foot's buttons once, in its order";
        std::cout << "   " << name << ": " << stops.first().toStdString() << " ... "
                  << stops.mid(stops.size() - 4).join(" > ").toStdString() << "\n";
    }
    // Back from the tab bar to the foot's last button; the arrows go round
    // the foot and stay in it.
    key("shift+Tab");
    ASSERT_EQ(describe(focused()).toStdString(), foot[1].toStdString());
    for (const auto& [arrow, to] : std::vector<std::pair<QString, QString>>{
             {"Left", foot[0]}, {"Left", foot[1]}, {"Up", foot[0]}, {"Down", foot[1]}}) {
        key(arrow);
        EXPECT_EQ(describe(focused()).toStdString(), to.toStdString()) << arrow.toStdString();
    }
    EXPECT_TRUE(feed.requests().empty()) << "no check was made by itself";
}

// (b) The settings' voice-profile re-run starts at the microphone mode,
// stores its choice, and ends after the voice profile.
TEST_F(ReachTheApp, TheSettingsReRunStartsAtTheMicrophoneModeAndStoresIt) {
    ASSERT_NO_FATAL_FAILURE(startUntilTheHomeWindow());
    EXPECT_NE(settings().value("mic_mode").toString(), "airpods");
    ASSERT_NO_FATAL_FAILURE(openSettingsTab());
    ASSERT_NO_FATAL_FAILURE(press("Set Up Voice Profile"));

    ASSERT_TRUE(waitUntilShowing("Your mic setup")) << everythingShown().toStdString();
    ASSERT_FALSE(onboardingWindow().isEmpty());
    EXPECT_FALSE(showing("Two Quick Permissions"));
    ASSERT_NO_FATAL_FAILURE(press("Use my Bluetooth headset / external mic instead"));
    ASSERT_NO_FATAL_FAILURE(press("Continue"));
    ASSERT_TRUE(spinUntil([&] { return settings().value("mic_mode").toString() == "airpods"; }))
        << "mic_mode is written";

    ASSERT_TRUE(waitUntilShowing("Hold and Speak")) << everythingShown().toStdString();
    ASSERT_NO_FATAL_FAILURE(press("Skip"));
    ASSERT_TRUE(waitUntilShowing("Create Your Voice Profile"));
    ASSERT_NO_FATAL_FAILURE(press("Cancel"));
    ASSERT_TRUE(spinUntil([&] { return onboardingWindow().isEmpty(); }))
        << "the re-run ends after the voice profile";
    EXPECT_FALSE(homeWindow().isEmpty()) << "the home window stays";
    EXPECT_FALSE(settings().value("voice_isolation").toBool())
        << "a cancelled profile keeps nothing";
    EXPECT_TRUE(app.isRunning());
}

// (c) Signing out while the re-run is open: the sign-in comes; after it,
// without a tray, the home window.
TEST_F(ReachTheApp, ASignOutDuringTheReRunLeadsToTheSignInAndThenTheHomeWindow) {
    ASSERT_NO_FATAL_FAILURE(startUntilTheHomeWindow());
    ASSERT_NO_FATAL_FAILURE(openSettingsTab());
    ASSERT_NO_FATAL_FAILURE(press("Set Up Voice Profile"));
    ASSERT_TRUE(waitUntilShowing("Your mic setup")) << everythingShown().toStdString();

    ASSERT_NO_FATAL_FAILURE(press("Sign Out"));
    ASSERT_TRUE(waitUntilShowing("Continue with Google")) << everythingShown().toStdString();
    EXPECT_TRUE(showing("Sign in to continue"));
    // The sign-in comes with the focus on its heading, which a screen reader
    // says (there is no window manager to give the window the keyboard).
    const QString signIn = onboardingWindow();
    ASSERT_FALSE(signIn.isEmpty());
    QProcess focus;
    focus.start(QStringLiteral("xdotool"), {"windowfocus", "--sync", signIn});
    ASSERT_TRUE(focus.waitForFinished(10000));
    std::optional<AccessibleNode> focused;
    EXPECT_TRUE(spinUntil([&] {
        focused.reset();
        for (const AccessibleNode& node : accessibleNodes(app.pid(), true))
            if (node.isFocused()) focused = node;
        return focused.has_value();
    }));
    ASSERT_TRUE(focused.has_value());
    EXPECT_EQ(focused->roleName() + ": " + focused->name(), "heading: Talk more. Type less.");
    EXPECT_FALSE(showing("Your mic setup")) << "the re-run gave way";
    EXPECT_TRUE(homeWindow().isEmpty());
    EXPECT_FALSE(keychainLoadBlocking("google_refresh_token").has_value());

    ASSERT_NO_FATAL_FAILURE(press("Continue with Google"));
    ASSERT_TRUE(spinUntil([&] { return !openedUrls().isEmpty(); }, 15000))
        << "the consent page was not handed to the browser\n"
        << app.log().toStdString();
    browser.visit(QUrl(openedUrls().first()));
    ASSERT_TRUE(app.waitForLog("[Pralo] Re-logged in as ada@example.com\n", 15000))
        << app.log().toStdString();

    ASSERT_TRUE(spinUntil([&] { return !homeWindow().isEmpty(); }, 10000))
        << "without a tray the home window opens after the sign-in\n"
        << everythingShown().toStdString();
    EXPECT_TRUE(onboardingWindow().isEmpty());
    EXPECT_TRUE(keychainLoadBlocking("google_refresh_token").has_value());
}

// (d) Hundreds of connections to the hand-over socket that never send a
// request, more than the program may have files open: once they are gone, a
// second launch brings the home window back within 5 s.
TEST_F(ReachTheApp, SilentConnectionsBeyondTheFileLimitLeaveTheHandOverWorking) {
    app.setChildSetup([] {
        const rlimit limit{256, 256};
        ::setrlimit(RLIMIT_NOFILE, &limit);
    });
    ASSERT_NO_FATAL_FAILURE(startUntilTheHomeWindow());
    QFile limits(QStringLiteral("/proc/%1/limits").arg(app.pid()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromLatin1(limits.readAll())
                    .contains(QRegularExpression("Max open files +256 +256 ")));
    ASSERT_NO_FATAL_FAILURE(closeTheHomeWindow());

    const QByteArray socket = QFile::encodeName(recordedDoor(app.home()));
    ASSERT_TRUE(socket.startsWith(QFile::encodeName(app.home() + "/runtime/"))) << socket.data();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(size_t(socket.size()), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socket.constData(), size_t(socket.size()));
    std::vector<int> silent;
    const auto closeAll = qScopeGuard([&] {
        for (int fd : silent) ::close(fd);
        silent.clear();
    });
    QElapsedTimer clock;
    clock.start();
    while (silent.size() < 300 && clock.elapsed() < 20000) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            silent.push_back(fd);
        } else {
            ::close(fd);
            spin(10);  // the program's queue is full for a moment
        }
    }
    ASSERT_EQ(silent.size(), 300u) << app.log().toStdString();
    spin(2000);  // held well past the program's patience
    EXPECT_TRUE(app.isRunning());

    for (int fd : silent) ::close(fd);
    silent.clear();
    ASSERT_NO_FATAL_FAILURE(launchAgainAndSeeTheHomeWindow(5000));
    EXPECT_FALSE(app.log().contains("Cannot listen")) << app.log().toStdString();
}

// (e) No XDG_RUNTIME_DIR, and another account got to the temporary folder
// first with a lock and a live socket by Tandril's names: Tandril runs all
// the same, a second launch reaches it and leaves one process running, and
// the other account's files stay as they were, its socket never asked.
TEST_F(ReachTheApp, AnotherAccountsLockAndSocketInTheTemporaryFolderChangeNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand files to another account";
    constexpr uid_t kNobody = 65534;
    // Stands in for /tmp, so nothing is planted where other runs look.
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    app.environment().remove("XDG_RUNTIME_DIR");
    app.environment().insert("TMPDIR", shared.path());

    const QString lock = shared.path() + "/tandril.lock";
    const QString socket = shared.path() + "/tandril.sock";
    {
        QFile planted(lock);
        ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
        planted.write("theirs\n");
    }
    // Their socket answers every request as ours would.
    QLocalServer theirs;
    ASSERT_TRUE(theirs.listen(socket));
    int asked = 0;
    QObject::connect(&theirs, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* connection = theirs.nextPendingConnection()) {
            ++asked;
            connection->write(SingleInstanceLock::kDoneAnswer);
            connection->disconnectFromServer();
        }
    });
    for (const QString& path : {lock, socket}) {
        ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kNobody, kNobody), 0);
    }
    const FileState lockBefore(lock);
    const FileState socketBefore(socket);

    ASSERT_NO_FATAL_FAILURE(startUntilTheHomeWindow());
    const QString own = shared.path() + "/tandril-0";
    EXPECT_EQ(FileState(own).mode & 07777, 0700u);
    EXPECT_TRUE(recordedDoor(app.home()).startsWith(own + "/"))
        << "its door is in a folder of its own";
    ASSERT_NO_FATAL_FAILURE(closeTheHomeWindow());
    ASSERT_NO_FATAL_FAILURE(launchAgainAndSeeTheHomeWindow(5000));

    EXPECT_EQ(asked, 0) << "their socket was never asked";
    EXPECT_TRUE(FileState(lock) == lockBefore) << "their lock is as it was";
    EXPECT_TRUE(FileState(socket) == socketBefore) << "their socket is as it was";
    EXPECT_EQ(FileState(lock).owner, kNobody);
    EXPECT_FALSE(app.log().contains("belongs to another user")) << app.log().toStdString();
}

}  // namespace
}  // namespace pralo
