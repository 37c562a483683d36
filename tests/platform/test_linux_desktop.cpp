#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QTimer>

#include "core/paths.h"
#include "platform/linux/autostart.h"
#include "platform/linux/single_instance.h"
#include "support/environment_guard.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

using namespace pralo;
using namespace std::chrono_literals;

// The runtime folder is per test too (private, as a session makes it), so the
// lock is never a shared one.
class LinuxDesktopTest : public pralo::test::TempHomeTest {
protected:
    LinuxDesktopTest() {
        QDir().mkpath(home.file("runtime"));
        QFile::setPermissions(home.file("runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.setPath("XDG_RUNTIME_DIR", home.file("runtime"));
    }

    QString logText() const { return QString::fromUtf8(pralo::test::readAll(Paths::logFile())); }

    pralo::test::EnvironmentGuard environment;
};

namespace {

// A raw client of the hand-over socket, as any program of the user could be.
class RawClient {
public:
    // Connects without blocking; a full queue is waited out on the event loop.
    explicit RawClient(const QString& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) return;
        pralo::test::waitUntil(
            [&] {
                if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) ==
                    0) {
                    connected_ = true;
                    return true;
                }
                return errno != EAGAIN;
            },
            5s);
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool isConnected() const { return connected_; }
    void send(const QByteArray& bytes) const {
        EXPECT_EQ(::send(fd_, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
    }
    // Whether the server closed its end (after what it sent, kept in `received`).
    bool hungUp() {
        char buffer[64];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    QByteArray received;

private:
    int fd_ = -1;
    bool connected_ = false;
};

// Lets the event loop take what is pending on the sockets.
void settle() {
    pralo::test::waitUntil([] { return false; }, 100ms);
}

}  // namespace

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

// Connections that never send a request hold nothing for long, and never
// more than a few at once: a launch gets through as soon as they are gone.
TEST_F(LinuxDesktopTest, SilentConnectionsAreClosedAfterASecondAndFewAreHeld) {
    using Launch = SingleInstanceLock::Launch;
    pralo::test::ManualTimeService time;
    SingleInstanceLock running;
    ASSERT_TRUE(running.acquire());
    int shown = 0;
    ASSERT_TRUE(running.listen([&] { ++shown; }));

    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<RawClient>(running.socketPath()));
        ASSERT_TRUE(silent.back()->isConnected()) << i;
        if (i == 0) silent.back()->send("sho");  // half a request
    }
    const auto open = [&] {
        int count = 0;
        for (auto& client : silent) count += client->hungUp() ? 0 : 1;
        return count;
    };
    ASSERT_TRUE(pralo::test::waitUntil([&] { return open() == 16; }, 5s))
        << open() << " held; those beyond 16 are hung up on at once";
    // Meanwhile a launch finds no room and is hung up on too.
    SingleInstanceLock crowdedOut;
    EXPECT_EQ(crowdedOut.acquireOrHandOver(300ms), Launch::Unanswered);

    time.advance(SingleInstanceLock::kRequestTime - 1ms);
    settle();
    EXPECT_EQ(open(), 16);
    time.advance(1ms);
    EXPECT_TRUE(pralo::test::waitUntil([&] { return open() == 0; }, 5s)) << open();
    for (auto& client : silent) EXPECT_TRUE(client->received.isEmpty());
    EXPECT_EQ(shown, 0);

    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(running.isListening());
}

// Listening that fails or stops is logged once and tried again until it
// works, so later launches reach the running copy as soon as the cause is gone.
TEST_F(LinuxDesktopTest, TheRunningCopyListensAgainOnceTheSocketPathIsFree) {
    using Launch = SingleInstanceLock::Launch;
    struct Case {
        const char* name;
        bool folderInTheWay;  // else the socket file is removed while listening
        const char* error;
    };
    const std::vector<Case> cases = {
        {"a folder in the way", true,
         "[Pralo] ERROR: Cannot listen for later launches: a folder is in the way at "},
        {"socket file removed", false, "[Pralo] ERROR: The socket for later launches is gone"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Paths::logFile());
        pralo::test::ManualTimeService time;
        SingleInstanceLock running;
        ASSERT_TRUE(running.acquire());
        const QString socket = running.socketPath();
        if (c.folderInTheWay) {
            ASSERT_TRUE(QDir().mkdir(socket));
        }
        int shown = 0;
        EXPECT_EQ(running.listen([&] { ++shown; }), !c.folderInTheWay);
        if (!c.folderInTheWay) {
            ASSERT_TRUE(QFile::remove(socket));
        }
        SingleInstanceLock unanswered;
        EXPECT_EQ(unanswered.acquireOrHandOver(300ms), Launch::Unanswered);

        time.advance(SingleInstanceLock::kRetryPause * 2);
        if (c.folderInTheWay) {
            EXPECT_FALSE(running.isListening()) << "the folder is still there";
            EXPECT_TRUE(QFileInfo(socket).isDir()) << "and it stays";
            ASSERT_TRUE(QDir().rmdir(socket));
            time.advance(SingleInstanceLock::kRetryPause);
        }
        EXPECT_TRUE(running.isListening());
        SingleInstanceLock later;
        EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_EQ(shown, 1);
        const QString log = logText();
        EXPECT_EQ(log.count(QString::fromUtf8(c.error)), 1) << "logged once, not at every try\n"
                                                            << log.toStdString();
        EXPECT_TRUE(log.contains(" trying again every 3 s\n")) << log.toStdString();
        EXPECT_TRUE(log.endsWith("[Pralo] Listening for later launches again\n"))
            << log.toStdString();
    }
}

// A process out of file descriptors cannot take a connection: the launch
// waits in the queue instead of finding the socket gone, and is answered once
// descriptors are free again.
TEST_F(LinuxDesktopTest, TheHandOverOutlastsRunningOutOfDescriptors) {
    pralo::test::ManualTimeService time;
    SingleInstanceLock running;
    ASSERT_TRUE(running.acquire());
    int shown = 0;
    ASSERT_TRUE(running.listen([&] { ++shown; }));

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> taken;
    const auto giveBack = [&] {
        for (int fd : taken) ::close(fd);
        taken.clear();
        ::setrlimit(RLIMIT_NOFILE, &saved);
    };
    const auto onFailure = qScopeGuard(giveBack);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
    ASSERT_EQ(errno, EMFILE);
    ASSERT_FALSE(taken.empty());
    ::close(taken.back());  // room for the launch's end of the connection only
    taken.pop_back();
    RawClient launch(running.socketPath());
    ASSERT_TRUE(launch.isConnected());
    launch.send(SingleInstanceLock::kShowRequest);
    settle();
    EXPECT_EQ(shown, 0) << "nothing could be taken";
    EXPECT_FALSE(launch.hungUp()) << "the launch waits in the queue";
    EXPECT_TRUE(QFileInfo::exists(running.socketPath())) << "and the socket stays";
    EXPECT_TRUE(running.isListening());

    giveBack();
    time.advance(SingleInstanceLock::kRetryPause);
    EXPECT_TRUE(pralo::test::waitUntil([&] { return launch.hungUp(); }, 5s));
    EXPECT_EQ(launch.received, QByteArray(SingleInstanceLock::kShownAnswer));
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(logText().endsWith("[Pralo] Listening for later launches again\n"))
        << logText().toStdString();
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
