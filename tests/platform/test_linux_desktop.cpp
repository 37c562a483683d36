#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QTimer>

#include "core/paths.h"
#include "platform/linux/autostart.h"
#include "platform/linux/single_instance.h"
#include "support/temp_home.h"

using namespace pralo;

#include <QDir>

// The runtime folder is per test too (private, as a session makes it), so the
// lock is never a shared one.
class LinuxDesktopTest : public pralo::test::TempHomeTest {
protected:
    LinuxDesktopTest() : saved_(qgetenv("XDG_RUNTIME_DIR")) {
        QDir().mkpath(home.file("runtime"));
        QFile::setPermissions(home.file("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home.file("runtime")));
    }
    ~LinuxDesktopTest() override { qputenv("XDG_RUNTIME_DIR", saved_); }

private:
    QByteArray saved_;
};

TEST_F(LinuxDesktopTest, OnlyOneHolderOfTheInstanceLock) {
    auto first = std::make_unique<SingleInstanceLock>();
    EXPECT_TRUE(first->acquire());
    EXPECT_TRUE(first->acquire()) << "holding it already";
    SingleInstanceLock second;
    EXPECT_FALSE(second.acquire());
    EXPECT_FALSE(second.isHeld());
    EXPECT_EQ(pralo::test::modeOf(SingleInstanceLock::lockPath()), 0600);

    first.reset();  // the process holding it ends
    EXPECT_TRUE(second.acquire());
}

TEST_F(LinuxDesktopTest, InstanceLockNeverFollowsALink) {
    const QString target = home.file("victim");
    pralo::test::writeAll(target, "keep");
    ASSERT_TRUE(QFile::link(target, SingleInstanceLock::lockPath()));
    SingleInstanceLock lock;
    lock.acquire();
    EXPECT_FALSE(lock.isHeld());
    EXPECT_EQ(pralo::test::readAll(target), QByteArray("keep"));
}

// A later launch asks the running copy to show itself and steps aside.
TEST_F(LinuxDesktopTest, ALaterLaunchHandsOverToTheRunningCopy) {
    using Launch = SingleInstanceLock::Launch;
    SingleInstanceLock running;
    ASSERT_EQ(running.acquireOrHandOver(), Launch::Run);
    int shown = 0;
    ASSERT_TRUE(running.listen([&] { ++shown; }));
    EXPECT_EQ(pralo::test::modeOf(running.socketPath()) & 0077, 0) << "the user's own";
    EXPECT_TRUE(running.socketPath().endsWith("/runtime/tandril.sock"));

    for (int launch = 1; launch <= 2; ++launch) {
        SingleInstanceLock later;
        EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_FALSE(later.isHeld());
        EXPECT_EQ(shown, launch);
    }

    // Anything but the request shows nothing and gets no answer.
    QLocalSocket stranger;
    stranger.connectToServer(running.socketPath());
    ASSERT_TRUE(stranger.waitForConnected(1000));
    stranger.write("open /etc/passwd\n");
    stranger.flush();
    QElapsedTimer clock;
    clock.start();
    while (stranger.state() != QLocalSocket::UnconnectedState && clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(stranger.state(), QLocalSocket::UnconnectedState) << "hung up on";
    EXPECT_TRUE(stranger.readAll().isEmpty());
    EXPECT_EQ(shown, 2);
}

// What a copy that has ended leaves behind never keeps the next one out.
TEST_F(LinuxDesktopTest, ALaunchAfterTheRunningCopyEndedRunsItself) {
    using Launch = SingleInstanceLock::Launch;
    auto ended = std::make_unique<SingleInstanceLock>();
    ASSERT_TRUE(ended->acquire());
    ASSERT_TRUE(ended->listen([] {}));
    const QString socket = ended->socketPath();
    ended.reset();  // its process is gone; its lock file stays
    ASSERT_TRUE(QFile::exists(SingleInstanceLock::lockPath()));
    pralo::test::writeAll(socket, "stale");  // and something where the socket was

    SingleInstanceLock next;
    EXPECT_EQ(next.acquireOrHandOver(), Launch::Run);
    int shown = 0;
    EXPECT_TRUE(next.listen([&] { ++shown; })) << "the stale socket is replaced";
    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_EQ(shown, 1);
}

TEST_F(LinuxDesktopTest, AHolderThatEndsWhileALaunchWaitsLeavesItTheLock) {
    using Launch = SingleInstanceLock::Launch;
    // Holding the lock but not answering yet, as a copy that is still starting.
    auto starting = std::make_unique<SingleInstanceLock>();
    ASSERT_TRUE(starting->acquire());
    QTimer::singleShot(300, [&] { starting.reset(); });
    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(std::chrono::seconds(5)), Launch::Run);
    EXPECT_TRUE(later.isHeld());

    // A holder that never answers: the launch gives up after its patience.
    SingleInstanceLock silent;
    EXPECT_EQ(silent.acquireOrHandOver(std::chrono::milliseconds(300)), Launch::Unanswered);
    EXPECT_FALSE(silent.isHeld());
}

TEST_F(LinuxDesktopTest, AnotherUsersLockFileKeepsNobodyOut) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a file to another user";
    pralo::test::writeAll(SingleInstanceLock::lockPath(), "");
    ASSERT_EQ(::chown(QFile::encodeName(SingleInstanceLock::lockPath()).constData(), 65534, 65534),
              0);
    SingleInstanceLock lock;
    EXPECT_EQ(lock.acquireOrHandOver(std::chrono::milliseconds(300)),
              SingleInstanceLock::Launch::Run);
}

TEST_F(LinuxDesktopTest, AutostartEntryIsWrittenOnceAndQuoted) {
    EXPECT_FALSE(Autostart::isEnabled());
    EXPECT_EQ(Autostart::enable(QStringLiteral("/opt/my apps/tandril")), std::nullopt);
    EXPECT_TRUE(Autostart::isEnabled());
    EXPECT_TRUE(Autostart::entryPath().startsWith(home.path()));
    const QString text = QString::fromUtf8(pralo::test::readAll(Autostart::entryPath()));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/my apps/tandril\"\n"));

    // Characters the desktop entry would otherwise interpret.
    EXPECT_EQ(Autostart::quoteExec(QStringLiteral("/a\"b$c`d\\e%f")),
              QStringLiteral("\"/a\\\\\"b\\\\$c\\\\`d\\\\\\\\e%%f\""));

    pralo::test::writeAll(Autostart::entryPath(), "[Desktop Entry]\nHidden=true\n");
    EXPECT_FALSE(Autostart::isEnabled()) << "the user turned it off";

    // Something that is not a file does not hang the start-up check.
    QFile::remove(Autostart::entryPath());
    EXPECT_TRUE(pralo::test::finishesWithPipeInPlace(Autostart::entryPath(),
                                                     [] { EXPECT_FALSE(Autostart::isEnabled()); }));
}
