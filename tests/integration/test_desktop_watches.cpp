// Following the desktop's compositing manager and system trays as they come
// and go, against the X server and the session bus of scripts/services.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>

#include "desktop_kit.h"
#include "other_x11_client.h"
#include "platform/linux/status_notifier_watch.h"
#include "platform/x11/x11_desktop_selections.h"
#include "platform/x11/x11_launch_feedback.h"
#include "platform/x11/x11_transient_windows.h"
#include "selection_holder.h"

namespace pralo {
namespace {

using namespace pralo::test;

TEST(DesktopSelections, FollowTheCompositorAndTheTrayAsTheirOwnersChange) {
    PRALO_REQUIRE_DESKTOP();
    X11DesktopSelections watch;
    ASSERT_TRUE(watch.isAvailable());
    ASSERT_FALSE(watch.isCompositing()) << "another compositing manager runs on this display";
    ASSERT_FALSE(watch.hasXEmbedTray()) << "another tray runs on this display";
    int changes = 0;
    const auto id = watch.addObserver([&] { ++changes; });

    SelectionHolder holder;
    ASSERT_TRUE(holder.isOpen());
    holder.take("_NET_WM_CM_S");
    ASSERT_TRUE(spinUntil([&] { return watch.isCompositing(); }));
    EXPECT_FALSE(watch.hasXEmbedTray());
    EXPECT_EQ(changes, 1);

    holder.take("_NET_SYSTEM_TRAY_S");
    ASSERT_TRUE(spinUntil([&] { return watch.hasXEmbedTray(); }));
    EXPECT_EQ(changes, 2);

    holder.release("_NET_WM_CM_S");
    ASSERT_TRUE(spinUntil([&] { return !watch.isCompositing(); }));
    EXPECT_TRUE(watch.hasXEmbedTray());

    // A tray that ends without giving its selection up.
    holder.close();
    ASSERT_TRUE(spinUntil([&] { return !watch.hasXEmbedTray(); }));
    EXPECT_EQ(changes, 4);

    watch.removeObserver(id);
    SelectionHolder another;
    another.take("_NET_WM_CM_S");
    ASSERT_TRUE(spinUntil([&] { return watch.isCompositing(); }));
    EXPECT_EQ(changes, 4) << "a removed observer hears nothing";
}

// A window another program makes transient for one of ours (the desktop's
// question over our card) is reported as the server shows, moves and hides
// it, and nothing else is; asked to, the watch passes the keyboard to it
// through the window manager, with the server's time of the request.
TEST(TransientWindows, AChildOfOursIsFollowedAsItShowsMovesAndGoes) {
    PRALO_REQUIRE_DESKTOP();
    X11TransientWindows windows;
    ASSERT_TRUE(windows.isAvailable());
    OtherX11Client other;
    ASSERT_TRUE(other.isOpen());
    const unsigned long ours = other.createWindow(QRect(0, 0, 520, 100), 0);
    std::vector<std::optional<QRect>> reports;
    auto watch = windows.watch(ours, [&](std::optional<QRect> frame) { reports.push_back(frame); });
    EXPECT_TRUE(reports.empty()) << "nothing shows yet";

    const unsigned long question = other.createWindow(QRect(100, 120, 500, 300), ours);
    const unsigned long unrelated = other.createWindow(QRect(10, 10, 50, 50), 0);
    other.map(question);
    ASSERT_TRUE(spinUntil([&] { return reports.size() == 1; })) << reports.size();
    EXPECT_EQ(reports.back(), QRect(100, 120, 500, 300));
    other.move(question, QPoint(150, 160));
    ASSERT_TRUE(spinUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports.back(), QRect(150, 160, 500, 300));
    other.map(unrelated);
    other.move(unrelated, QPoint(40, 40));
    spin(300);
    EXPECT_EQ(reports.size(), 2u) << "other windows are not reported";

    // A watch made while the child shows hears of it at once.
    std::optional<QRect> late;
    auto second = windows.watch(ours, [&](std::optional<QRect> frame) { late = frame; });
    EXPECT_EQ(late, QRect(150, 160, 500, 300));
    second.reset();

    ASSERT_TRUE(other.standInForWindowManager()) << "a window manager runs on this display";
    windows.focusChild(ours);
    const auto asked = other.nextActivation(3000);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->window, question);
    EXPECT_EQ(asked->source, 1);
    EXPECT_NE(asked->time, 0u) << "a real time, weighed against the user's last input";

    other.unmap(question);
    ASSERT_TRUE(spinUntil([&] { return reports.size() == 3; }));
    EXPECT_EQ(reports.back(), std::nullopt);
    watch.reset();
    other.map(question);
    spin(300);
    EXPECT_EQ(reports.size(), 3u) << "a watch that went hears nothing";
}

// A window a launch brings up carries the launch's startup id and is asked
// for as of the moment the person launched (the window manager weighs that
// against the last input in other windows); a window not mapped yet gets the
// id only, for the window manager to read as it maps it. The launch's
// feedback ends with the message launchers listen for.
TEST(LaunchFeedback, TheWindowIsAskedForAsOfTheLaunchAndTheFeedbackEnds) {
    PRALO_REQUIRE_DESKTOP();
    OtherX11Client other;
    ASSERT_TRUE(other.isOpen());
    ASSERT_TRUE(other.standInForWindowManager()) << "a window manager runs on this display";
    other.listenForStartupMessages();
    const unsigned long ours = other.createWindow(QRect(0, 0, 200, 100), 0);
    X11LaunchFeedback feedback;

    const QByteArray launch = "gnome-shell-4711-host-tandril-3_TIME4242";
    ASSERT_TRUE(feedback.activate(ours, launch));
    EXPECT_EQ(other.textProperty(ours, "_NET_STARTUP_ID"), launch);
    EXPECT_FALSE(other.nextActivation(300)) << "nothing is asked for a window not mapped yet";

    other.map(ours);
    ASSERT_TRUE(feedback.activate(ours, "launcher-2_TIME4300"));
    auto asked = other.nextActivation(3000);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->window, ours);
    EXPECT_EQ(asked->source, 1);
    EXPECT_EQ(asked->time, 4300u) << "the launch's own time";
    EXPECT_EQ(other.textProperty(ours, "_NET_STARTUP_ID"), "launcher-2_TIME4300");

    // An id that names no time: the server's time of the request.
    ASSERT_TRUE(feedback.activate(ours, "c1a5b2d0-6c1f-4b44-8a8e-1f2f0b7e1d11"));
    asked = other.nextActivation(3000);
    ASSERT_TRUE(asked.has_value());
    EXPECT_NE(asked->time, 0u);

    feedback.end(launch);
    EXPECT_EQ(other.nextStartupMessage(3000), "remove: ID=" + launch);
}

// A StatusNotifier watcher service as panels run it, on a bus connection of
// its own.
class FakeStatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
public:
    FakeStatusNotifierWatcher()
        : bus_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                             QStringLiteral("fake-status-notifier-watcher"))) {}
    ~FakeStatusNotifierWatcher() override {
        stop();
        QDBusConnection::disconnectFromBus(bus_.name());
    }

    bool start() {
        return bus_.registerObject(
                   QStringLiteral("/StatusNotifierWatcher"), this,
                   QDBusConnection::ExportAllProperties | QDBusConnection::ExportAllSignals) &&
               bus_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    void stop() {
        bus_.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        bus_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }
    void setHost(bool registered) {
        host_ = registered;
        if (registered)
            emit StatusNotifierHostRegistered();
        else
            emit StatusNotifierHostUnregistered();
    }
    bool hostRegistered() const { return host_; }

signals:
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();

private:
    QDBusConnection bus_;
    bool host_ = false;
};

TEST(StatusNotifiers, AHostCountsWhileTheWatcherRunsAndHasOne) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        if (!integrationRun()) GTEST_SKIP() << "needs scripts/services (session bus)";
        FAIL() << "PRALO_INTEGRATION=1 but no session bus";
    }
    ASSERT_FALSE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QStringLiteral("org.kde.StatusNotifierWatcher")))
        << "another watcher runs on this bus";
    StatusNotifierWatch watch;
    int changes = 0;
    QObject::connect(&watch, &StatusNotifierWatch::changed, [&] { ++changes; });
    // The first answer (no watcher, so no host) is told once, as a change.
    ASSERT_TRUE(spinUntil([&] { return watch.answered(); }));
    EXPECT_FALSE(watch.hasHost());
    EXPECT_EQ(changes, 1);
    changes = 0;

    FakeStatusNotifierWatcher watcher;
    ASSERT_TRUE(watcher.start());
    spin(300);
    EXPECT_FALSE(watch.hasHost()) << "a watcher without a host shows nothing";

    watcher.setHost(true);
    ASSERT_TRUE(spinUntil([&] { return watch.hasHost(); }));
    watcher.setHost(false);
    ASSERT_TRUE(spinUntil([&] { return !watch.hasHost(); }));

    watcher.setHost(true);
    ASSERT_TRUE(spinUntil([&] { return watch.hasHost(); }));
    watcher.stop();  // the panel ends
    ASSERT_TRUE(spinUntil([&] { return !watch.hasHost(); }));
    EXPECT_EQ(changes, 4);

    // A watcher that starts with its host already there.
    ASSERT_TRUE(watcher.start());
    ASSERT_TRUE(spinUntil([&] { return watch.hasHost(); }));
}

}  // namespace
}  // namespace pralo

#include "test_desktop_watches.moc"
