// Following the desktop's compositing manager and system trays as they come
// and go, against the X server and the session bus of scripts/services.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QObject>

#include "desktop_kit.h"
#include "platform/linux/status_notifier_watch.h"
#include "platform/x11/x11_desktop_selections.h"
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
    spin(200);
    EXPECT_FALSE(watch.hasHost());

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
