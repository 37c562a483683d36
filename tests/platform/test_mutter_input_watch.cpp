// When the person last typed, as GNOME's idle monitor tells it, against a
// stand-in for the monitor on a private bus: the watch for a pause, the
// one-shot watch for the next input asked for each time a pause began, and
// a desktop without the monitor.
#include <gtest/gtest.h>

#include <QDBusMessage>
#include <QDBusVirtualObject>

#include "platform/linux/mutter_idle_monitor.h"
#include "platform/linux/mutter_input_watch.h"
#include "support/manual_time_service.h"
#include "support/private_bus.h"
#include "support/spin.h"

using namespace std::chrono_literals;

namespace pralo {
namespace {

using test::spinUntil;

// org.gnome.Mutter.IdleMonitor as mutter serves it: numbered watches, one
// for an idle time (it fires each time the person has been idle that long)
// and one-shot ones for the next input; the test fires them.
class FakeMutterIdleMonitor : public QDBusVirtualObject {
public:
    quint64 idleTime = 0;  // what GetIdletime answers, ms
    struct Watch {
        uint id;
        quint64 idle;  // 0: a watch for the next input
    };
    std::vector<Watch> watches;
    std::vector<uint> removed;

    bool serve(QDBusConnection bus) {
        bus_ = bus;
        return bus.registerVirtualObject(QString::fromLatin1(MutterIdleMonitor::kPath), this) &&
               bus.registerService(QString::fromLatin1(MutterIdleMonitor::kService));
    }
    // The watch asked for last with this idle time (0: for input).
    std::optional<uint> watchFor(quint64 idle) const {
        for (auto it = watches.rbegin(); it != watches.rend(); ++it) {
            if (it->idle == idle) return it->id;
        }
        return std::nullopt;
    }
    void fire(uint id) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(MutterIdleMonitor::kPath),
            QString::fromLatin1(MutterIdleMonitor::kInterface), QStringLiteral("WatchFired"));
        signal << id;
        bus_.send(signal);
    }

    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        const QString member = message.member();
        if (member == u"AddIdleWatch") {
            watches.push_back({++next_, message.arguments().value(0).toULongLong()});
            bus_.send(message.createReply(QVariant::fromValue(next_)));
        } else if (member == u"AddUserActiveWatch") {
            watches.push_back({++next_, 0});
            bus_.send(message.createReply(QVariant::fromValue(next_)));
        } else if (member == u"GetIdletime") {
            bus_.send(message.createReply(QVariant::fromValue(idleTime)));
        } else if (member == u"RemoveWatch") {
            removed.push_back(message.arguments().value(0).toUInt());
            bus_.send(message.createReply());
        } else {
            bus_.send(message.createErrorReply(QDBusError::UnknownMethod, member));
        }
        return true;
    }

private:
    QDBusConnection bus_ = QDBusConnection(QString());
    uint next_ = 0;
};

class MutterInputWatchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.started()) << "dbus-daemon is needed"; }

    test::PrivateBus bus{/*startsServices=*/false};
    test::ManualTimeService time;
    FakeMutterIdleMonitor monitor;
};

// While the person types, the last input is now; once the monitor says a
// pause has begun, it is that pause ago and stays put; input again (the
// watch asked for when the pause began) makes it now again. Each pause asks
// for a new watch for input, which fires once.
TEST_F(MutterInputWatchTest, TheLastInputFollowsThePausesTheMonitorTells) {
    ASSERT_TRUE(monitor.serve(bus.connection(QStringLiteral("mutter"))));
    MutterInputWatch watch(100ms, bus.connection(QStringLiteral("app")));
    EXPECT_FALSE(watch.lastInputAt()) << "nothing before the monitor answers";
    watch.start();
    ASSERT_TRUE(spinUntil([&] { return watch.isAvailable(); }));
    ASSERT_TRUE(monitor.watchFor(100));
    time.advance(5s);
    EXPECT_EQ(watch.lastInputAt(), time.monotonic()) << "typing: now";

    for (int pause = 1; pause <= 2; ++pause) {
        SCOPED_TRACE(pause);
        const size_t watches = monitor.watches.size();
        monitor.fire(*monitor.watchFor(100));
        ASSERT_TRUE(spinUntil([&] { return monitor.watches.size() == watches + 1; }));
        const auto pausedAt = time.monotonic();
        EXPECT_EQ(watch.lastInputAt(), pausedAt - 100ms);
        time.advance(2s);
        EXPECT_EQ(watch.lastInputAt(), pausedAt - 100ms) << "no input since";
        monitor.fire(*monitor.watchFor(0));
        ASSERT_TRUE(spinUntil([&] { return watch.lastInputAt() == time.monotonic(); }));
        time.advance(1s);
        EXPECT_EQ(watch.lastInputAt(), time.monotonic()) << "typing again";
    }
}

// Started while the person has been idle for a while already: the last
// input is as long ago as the monitor says, and the next input is watched
// for; it comes, and counts as now. The watch for a pause goes with the
// watcher (the one for input fired once and is gone already).
TEST_F(MutterInputWatchTest, AnIdleTimeAtTheStartCountsAndThePauseWatchIsRemovedAtTheEnd) {
    monitor.idleTime = 4000;
    ASSERT_TRUE(monitor.serve(bus.connection(QStringLiteral("mutter"))));
    uint pauseWatch = 0;
    {
        MutterInputWatch watch(100ms, bus.connection(QStringLiteral("app")));
        watch.start();
        ASSERT_TRUE(spinUntil([&] { return watch.lastInputAt() == time.monotonic() - 4000ms; }));
        ASSERT_TRUE(spinUntil([&] { return monitor.watchFor(0).has_value(); }));
        pauseWatch = *monitor.watchFor(100);
        monitor.fire(*monitor.watchFor(0));
        ASSERT_TRUE(spinUntil([&] { return watch.lastInputAt() == time.monotonic(); }));
    }
    ASSERT_TRUE(spinUntil([&] { return !monitor.removed.empty(); }));
    test::spin(100);
    EXPECT_EQ(monitor.removed, std::vector<uint>{pauseWatch});
}

// A desktop without GNOME's idle monitor tells nothing: the paste does
// without a pause.
TEST_F(MutterInputWatchTest, WithoutTheMonitorNothingIsTold) {
    MutterInputWatch watch(100ms, bus.connection(QStringLiteral("app")));
    watch.start();
    test::spin(300);
    EXPECT_FALSE(watch.isAvailable());
    EXPECT_FALSE(watch.lastInputAt());
}

}  // namespace
}  // namespace pralo
