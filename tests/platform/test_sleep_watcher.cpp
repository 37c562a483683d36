// The sleep watcher against a stand-in for logind on a private bus that takes
// the place of the system bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include "platform/linux/sleep_watcher.h"
#include "support/private_bus.h"

namespace {

// Exported on the bus as org.freedesktop.login1, it answers Inhibit by handing out the write end
// of a fresh pipe and keeping the read end, so the test learns whether the caller still holds the
// inhibitor from whether every copy of that write end has been closed.
class FakeLogind : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    // Counts Inhibit calls; the test expects one per sleep cycle, taken anew after each wake.
    int inhibitors = 0;
    int readEnd = -1;  // our end of the last inhibitor handed out
    QString lastMode;

    ~FakeLogind() override {
        if (readEnd >= 0) ::close(readEnd);
    }

    // Whether the application still holds the last inhibitor.
    bool held() const {
        // A zero timeout makes this a peek that never waits; nothing is ever written to the pipe,
        // so "nothing ready" means some copy of the write end is still open.
        pollfd p{readEnd, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return true;
        char byte;
        // Readiness with read giving 0 is end of file: every copy of the write end, the caller's
        // included, has been closed.
        return ::read(readEnd, &byte, 1) != 0;
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString&, const QString&, const QString&,
                                    const QString& mode) {
        ++inhibitors;
        lastMode = mode;
        int fds[2];
        // O_CLOEXEC keeps any child process started later from inheriting the write end and making
        // a released inhibitor look held.
        if (::pipe2(fds, O_CLOEXEC) != 0) return {};
        // Only the newest inhibitor is watched; closing the older read end stops following it.
        if (readEnd >= 0) ::close(readEnd);
        readEnd = fds[0];
        QDBusUnixFileDescriptor handed(fds[1]);  // a copy travels to the caller
        ::close(fds[1]);
        return handed;
    }
};

// Runs the event loop in slices of at most 10 ms until done() holds or ms milliseconds pass; it
// returns nothing, so each caller checks the condition again afterwards.
void spinUntil(const std::function<bool()>& done, int ms = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace

TEST(SleepWatcher, HoldsADelayInhibitorUntilTheMeetingIsSaved) {
    pralo::test::PrivateBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon is needed";
    QDBusConnection logindBus = bus.connection(QStringLiteral("logind"));
    ASSERT_TRUE(logindBus.isConnected());
    FakeLogind logind;
    ASSERT_TRUE(logindBus.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(logindBus.registerObject("/org/freedesktop/login1", &logind,
                                         QDBusConnection::ExportAllSlots));

    bool saving = false;
    bool saved = false;
    bool release = false;
    // The save the watcher waits on: it flags that it began, then sleeps in 10 ms steps until the
    // test sets release, so the test decides how long the save lasts.
    auto willSleep = [&]() -> QCoro::Task<> {
        saving = true;
        while (!release) co_await QCoro::sleepFor(std::chrono::milliseconds(10));
        saved = true;
    };
    // The watcher gets a connection of its own, so its Inhibit call and the logind side's signal
    // really cross the private bus.
    pralo::SleepWatcher watcher(willSleep, bus.connection(QStringLiteral("app")));
    ASSERT_TRUE(watcher.isConnected());
    // The inhibitor is taken over the bus after construction, so the test waits for it before
    // checking.
    spinUntil([&] { return watcher.holdsInhibitor(); });
    EXPECT_EQ(logind.inhibitors, 1);
    EXPECT_EQ(logind.lastMode, "delay");
    EXPECT_TRUE(logind.held());

    const auto prepare = [&](bool start) {
        QDBusMessage signal = QDBusMessage::createSignal(
            "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep");
        signal << start;
        logindBus.send(signal);
    };
    prepare(true);
    spinUntil([&] { return saving; });
    ASSERT_TRUE(saving);
    // A condition that never holds runs the loop for the full 100 ms, leaving an early release
    // time to show up before held() is checked.
    spinUntil([] { return false; }, 100);
    EXPECT_TRUE(logind.held()) << "the system waits while the meeting is saved";

    release = true;
    // Waits for both: the save finishing and the inhibitor's pipe reaching end of file.
    spinUntil([&] { return saved && !logind.held(); });
    EXPECT_TRUE(saved);
    EXPECT_FALSE(logind.held()) << "released once saved";
    EXPECT_FALSE(watcher.holdsInhibitor());

    prepare(false);  // awake again: a new inhibitor for the next sleep
    spinUntil([&] { return watcher.holdsInhibitor(); });
    EXPECT_EQ(logind.inhibitors, 2);
    EXPECT_TRUE(watcher.holdsInhibitor());

    // Unregistering before logind is destroyed (it was declared after logindBus, so it goes first)
    // keeps the bus from calling into a dead object.
    logindBus.unregisterObject("/org/freedesktop/login1");
}

#include "test_sleep_watcher.moc"
