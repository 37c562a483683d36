#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTimer>

#include "core/paths.h"
#include "platform/linux/autostart.h"
#include "platform/linux/single_instance.h"
#include "support/environment_guard.h"
#include "support/file_state.h"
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

// The running copy: holds the lock and listens, counting the launches it
// showed itself for.
struct RunningCopy {
    explicit RunningCopy(const QString& path = SingleInstanceLock::lockPath()) : lock(path) {
        listening = lock.acquire() && lock.listen([this] { ++shown; });
    }
    SingleInstanceLock lock;
    bool listening = false;
    int shown = 0;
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
    EXPECT_EQ(pralo::test::modeOf(SingleInstanceLock::lockPath()), 01600) << "kept by cleaners";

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
    EXPECT_EQ(pralo::test::modeOf(running.socketPath()), 01600)
        << "the user's own, kept by cleaners";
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
    for (const bool leftASocket : {false, true}) {
        SCOPED_TRACE(leftASocket ? "a socket nobody listens on" : "a file");
        auto ended = std::make_unique<SingleInstanceLock>();
        ASSERT_TRUE(ended->acquire());
        ASSERT_TRUE(ended->listen([] {}));
        const QString socket = ended->socketPath();
        ended.reset();  // its process is gone; its lock file stays
        ASSERT_TRUE(QFile::exists(SingleInstanceLock::lockPath()));
        // And something where the socket was.
        if (leftASocket) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(socket);
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
            ::close(fd);
        } else {
            pralo::test::writeAll(socket, "stale");
        }

        SingleInstanceLock next;
        EXPECT_EQ(next.acquireOrHandOver(), Launch::Run);
        EXPECT_TRUE(next.isHeld());
        int shown = 0;
        EXPECT_TRUE(next.listen([&] { ++shown; })) << "the stale socket is replaced";
        SingleInstanceLock later;
        EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_EQ(shown, 1);
    }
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
    RunningCopy running;
    ASSERT_TRUE(running.listening);

    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<RawClient>(running.lock.socketPath()));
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
    EXPECT_EQ(running.shown, 0);

    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_EQ(running.shown, 1);
    EXPECT_TRUE(running.lock.isListening());
}

// While all is well nothing waits on a timer: the program sleeps until a
// launch or a change in the runtime folder wakes it.
TEST_F(LinuxDesktopTest, NothingIsTimedWhileAllIsWell) {
    pralo::test::ManualTimeService time;
    RunningCopy running;
    ASSERT_TRUE(running.listening);
    EXPECT_EQ(time.pendingTimers(), 0u) << "listening";

    RawClient launch(running.lock.socketPath());
    ASSERT_TRUE(launch.isConnected());
    launch.send(SingleInstanceLock::kShowRequest);
    ASSERT_TRUE(pralo::test::waitUntil([&] { return launch.hungUp(); }, 5s));
    EXPECT_EQ(launch.received, QByteArray(SingleInstanceLock::kShownAnswer));
    EXPECT_TRUE(pralo::test::waitUntil([&] { return time.pendingTimers() == 0; }, 5s))
        << "the connection's deadline goes with it";
    EXPECT_EQ(running.shown, 1);
}

namespace {

// The running copy's runtime folder, with files of other programs beside
// ours (a cleaner removing ours leaves theirs alone, and so do we).
struct RuntimeFolder {
    explicit RuntimeFolder(const QString& path) : path(path) {
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        pralo::test::writeAll(file("other.txt"), "someone else's");
        pralo::test::writeAll(file("tandril.lock~"), "a name like ours");
        pralo::test::writeAll(file("pulse/native"), "a program's folder");
    }
    QString file(const QString& name) const { return path + '/' + name; }
    QString lock() const { return file("tandril.lock"); }
    QString socket() const { return file("tandril.sock"); }
    QStringList others() const {
        return {file("other.txt"), file("tandril.lock~"), file("pulse"), file("pulse/native")};
    }

    const QString path;
};

// Whether the file at the lock path is held: a launch cannot take it.
bool lockIsHeld(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

// A cleaner of old files removes the lock file, the socket or both (or the
// whole folder) while the copy runs: the watch notices at once, without any
// time passing, and puts them back, so a later launch still hands over. The
// folder's other files stay as they were, and the next removal is noticed
// as well.
TEST_F(LinuxDesktopTest, RemovedRuntimeFilesArePutBackAtOnce) {
    using Launch = SingleInstanceLock::Launch;
    const QString lockLine = "[Pralo] The instance lock file was removed; it is back in place\n";
    const QString socketLine =
        "[Pralo] The socket for later launches was removed; it is back in place\n";
    enum Removal { Lock = 1, Socket = 2, Both = Lock | Socket, ReplacedLock = 4, Folder = 8 };
    struct Case {
        const char* name;
        int removal;
        QStringList lines;  // what the log says, each once
    };
    const std::vector<Case> cases = {
        {"the lock file", Lock, {lockLine}},
        {"the socket", Socket, {socketLine}},
        {"both", Both, {lockLine, socketLine}},
        {"another file moved over the lock file", ReplacedLock, {lockLine}},
        {"the whole folder", Folder, {lockLine, socketLine}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Paths::logFile());
        pralo::test::ManualTimeService time;  // never advanced: no timer is needed
        const RuntimeFolder folder(home.file(QStringLiteral("runtime-%1").arg(++index)));
        RunningCopy running(folder.lock());
        ASSERT_TRUE(running.listening);
        std::vector<pralo::test::FileState> others;
        for (const QString& other : folder.others()) others.emplace_back(other);

        if (c.removal & Lock) {
            ASSERT_TRUE(QFile::remove(folder.lock()));
        }
        if (c.removal & Socket) {
            ASSERT_TRUE(QFile::remove(folder.socket()));
        }
        if (c.removal & ReplacedLock) {
            pralo::test::writeAll(folder.file("moved"), "moved over it");
            ASSERT_EQ(::rename(QFile::encodeName(folder.file("moved")).constData(),
                               QFile::encodeName(folder.lock()).constData()),
                      0);
        }
        if (c.removal & Folder) {
            ASSERT_TRUE(QDir(folder.path).removeRecursively());
        }

        ASSERT_TRUE(pralo::test::waitUntil(
            [&] {
                const QString log = logText();
                return std::all_of(c.lines.begin(), c.lines.end(),
                                   [&](const QString& line) { return log.contains(line); });
            },
            5s))
            << logText().toStdString();
        EXPECT_TRUE(lockIsHeld(folder.lock()));
        EXPECT_EQ(pralo::test::modeOf(folder.lock()), 01600);
        EXPECT_EQ(pralo::test::modeOf(folder.socket()), 01600);
        EXPECT_EQ(pralo::test::modeOf(folder.path), 0700);
        EXPECT_EQ(time.pendingTimers(), 0u);
        SingleInstanceLock later(folder.lock());
        EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_FALSE(later.isHeld());
        EXPECT_EQ(running.shown, 1);
        EXPECT_TRUE(running.lock.isHeld());
        if (!(c.removal & Folder)) {
            for (size_t i = 0; i < others.size(); ++i) {
                EXPECT_TRUE(pralo::test::FileState(folder.others()[i]) == others[i])
                    << folder.others()[i].toStdString() << " is as it was";
            }
        }
        EXPECT_EQ(QDir(folder.path).entryList({"tandril.lock.*"}, QDir::AllEntries | QDir::Hidden),
                  QStringList())
            << "nothing left of the put-back";

        // The watch goes on, on the folder made anew too.
        const qsizetype putBack = logText().count(lockLine);
        ASSERT_TRUE(QFile::remove(folder.lock()));
        EXPECT_TRUE(
            pralo::test::waitUntil([&] { return logText().count(lockLine) == putBack + 1; }, 5s))
            << logText().toStdString();
        EXPECT_TRUE(lockIsHeld(folder.lock()));

        const QString log = logText();
        for (const QString& line : c.lines) {
            EXPECT_GE(log.count(line), 1) << line.toStdString();
        }
        EXPECT_FALSE(log.contains("ERROR")) << log.toStdString();
        EXPECT_EQ(time.pendingTimers(), 0u);
    }
}

// A launch that opens the new lock file before the running copy put it back
// finds the running copy answering on its socket, leaves the file to it and
// hands over.
TEST_F(LinuxDesktopTest, ALaunchDuringThePutBackHandsOver) {
    using Launch = SingleInstanceLock::Launch;
    pralo::test::ManualTimeService time;
    RunningCopy running;
    ASSERT_TRUE(running.listening);

    ASSERT_TRUE(QFile::remove(SingleInstanceLock::lockPath()));
    // No event is taken before the launch makes a lock file of its own.
    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_FALSE(later.isHeld());
    EXPECT_EQ(running.shown, 1);
    EXPECT_TRUE(pralo::test::waitUntil([&] { return time.pendingTimers() == 0; }, 5s))
        << "the running copy holds the lock again at once";
    EXPECT_TRUE(running.lock.isHeld());
    EXPECT_TRUE(lockIsHeld(SingleInstanceLock::lockPath()));
    SingleInstanceLock next;
    EXPECT_EQ(next.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_EQ(running.shown, 2);
}

// A copy that started while both files were away keeps them: the first copy
// takes neither from it, and it takes nothing from the first, however long
// they run side by side. Once it ends, the first holds the lock and listens
// again at once.
TEST_F(LinuxDesktopTest, ACopyThatStartedMeanwhileKeepsTheLockAndNeitherTakesTurns) {
    using Launch = SingleInstanceLock::Launch;
    pralo::test::ManualTimeService time;
    RunningCopy first;
    ASSERT_TRUE(first.listening);
    const QString lock = SingleInstanceLock::lockPath();
    const QString socket = first.lock.socketPath();

    ASSERT_TRUE(QFile::remove(lock));
    ASSERT_TRUE(QFile::remove(socket));
    // Before the first copy sees anything, a launch finds no trace of it.
    auto other = std::make_unique<SingleInstanceLock>();
    ASSERT_EQ(other->acquireOrHandOver(), Launch::Run);
    int otherShown = 0;
    ASSERT_TRUE(other->listen([&] { ++otherShown; }));
    const pralo::test::FileState otherLock(lock);
    const pralo::test::FileState otherSocket(socket);

    const QString lockError = "[Pralo] ERROR: Another copy of Tandril holds the instance lock";
    const QString socketError = "[Pralo] ERROR: The socket for later launches is gone";
    ASSERT_TRUE(pralo::test::waitUntil(
        [&] { return logText().contains(lockError) && logText().contains(socketError); }, 5s))
        << logText().toStdString();
    EXPECT_FALSE(first.lock.isListening());
    for (int retry = 0; retry < 5; ++retry) {
        time.advance(SingleInstanceLock::kRetryPause);
        settle();
    }
    EXPECT_EQ(time.pendingTimers(), 1u) << "one retry waits while the other copy holds the lock";
    EXPECT_TRUE(pralo::test::FileState(lock) == otherLock) << "its lock file stays";
    EXPECT_TRUE(pralo::test::FileState(socket) == otherSocket) << "its socket stays";
    EXPECT_TRUE(other->isHeld());
    EXPECT_TRUE(other->isListening());
    EXPECT_EQ(logText().count(lockError), 1) << logText().toStdString();
    EXPECT_EQ(logText().count(socketError), 1) << logText().toStdString();
    {
        SingleInstanceLock later;
        EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_EQ(otherShown, 1);
        EXPECT_EQ(first.shown, 0);
    }

    other.reset();
    ASSERT_TRUE(pralo::test::waitUntil(
        [&] { return logText().endsWith("[Pralo] Listening for later launches again\n"); }, 5s))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains("[Pralo] Holding the instance lock again\n"));
    EXPECT_EQ(time.pendingTimers(), 0u);
    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_EQ(first.shown, 1);
}

// Something in the way of a file that must be put back is an outage: logged
// once, tried again on a timer while it lasts (and only then), and over as
// soon as the way is free. A later launch reaches the running copy
// throughout when its socket stays.
TEST_F(LinuxDesktopTest, AnOutageIsRetriedUntilItEndsAndThenNothingWaits) {
    using Launch = SingleInstanceLock::Launch;
    struct Case {
        const char* name;
        bool lockBlocked;  // else the socket path
        const char* error;
        const char* recovery;
    };
    const std::vector<Case> cases = {
        {"a folder at the socket path", false,
         "[Pralo] ERROR: Cannot listen for later launches: a folder is in the way at ",
         "[Pralo] Listening for later launches again\n"},
        {"a folder at the lock path", true,
         "[Pralo] ERROR: Cannot put back the instance lock file: Is a directory; trying again "
         "every 3 s\n",
         "[Pralo] Holding the instance lock again\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Paths::logFile());
        pralo::test::ManualTimeService time;
        SingleInstanceLock running;
        ASSERT_TRUE(running.acquire());
        const QString blocked =
            c.lockBlocked ? SingleInstanceLock::lockPath() : running.socketPath();
        int shown = 0;
        if (c.lockBlocked) {
            ASSERT_TRUE(running.listen([&] { ++shown; }));
            ASSERT_TRUE(QFile::remove(blocked));
            ASSERT_TRUE(QDir().mkdir(blocked));
            ASSERT_TRUE(pralo::test::waitUntil(
                [&] { return logText().contains(QString::fromUtf8(c.error)); }, 5s))
                << logText().toStdString();
        } else {
            ASSERT_TRUE(QDir().mkdir(blocked));
            EXPECT_FALSE(running.listen([&] { ++shown; }));
        }
        EXPECT_EQ(time.pendingTimers(), 1u) << "a retry waits";
        SingleInstanceLock meanwhile;
        EXPECT_EQ(meanwhile.acquireOrHandOver(300ms),
                  c.lockBlocked ? Launch::HandedOver : Launch::Unanswered);

        time.advance(SingleInstanceLock::kRetryPause * 3);
        EXPECT_TRUE(QFileInfo(blocked).isDir()) << "the folder is left alone";
        EXPECT_EQ(time.pendingTimers(), 1u);
        ASSERT_TRUE(QDir().rmdir(blocked));
        time.advance(SingleInstanceLock::kRetryPause);
        EXPECT_EQ(time.pendingTimers(), 0u) << "nothing waits once all is well";
        EXPECT_TRUE(running.isListening());
        EXPECT_TRUE(lockIsHeld(SingleInstanceLock::lockPath()));
        SingleInstanceLock later;
        EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_EQ(shown, c.lockBlocked ? 2 : 1);
        const QString log = logText();
        EXPECT_EQ(log.count(QString::fromUtf8(c.error)), 1) << "logged once, not at every try\n"
                                                            << log.toStdString();
        EXPECT_TRUE(log.contains(" trying again every 3 s\n")) << log.toStdString();
        EXPECT_TRUE(log.endsWith(QString::fromUtf8(c.recovery))) << log.toStdString();
    }
}

namespace {

// A program of its own that holds the lock, listens and runs out of file
// descriptors when told (tests/platform/instance_holder).
class InstanceHolder {
public:
    InstanceHolder() {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral(PRALO_INSTANCE_HOLDER), {});
    }
    ~InstanceHolder() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }

    void tell(const QByteArray& command) { process_.write(command + '\n'); }
    // Waits for a line it says on standard output.
    bool says(const QByteArray& word) {
        return pralo::test::waitUntil(
                   [&] {
                       output_ += process_.readAllStandardOutput();
                       return output_.split('\n').contains(word) ||
                              process_.state() == QProcess::NotRunning;
                   },
                   10s) &&
               output_.split('\n').contains(word);
    }
    // Its log on standard error, as far as it came.
    QString log() {
        log_ += QString::fromUtf8(process_.readAllStandardError());
        return log_;
    }
    std::optional<int> exitCode() {
        if (!pralo::test::waitUntil([&] { return process_.state() == QProcess::NotRunning; }, 10s))
            return std::nullopt;
        if (process_.exitStatus() != QProcess::NormalExit) return std::nullopt;
        return process_.exitCode();
    }
    QByteArray output() const { return output_; }

private:
    QProcess process_;
    QByteArray output_;
    QString log_;
};

}  // namespace

// A process out of file descriptors cannot take a connection: the launch
// waits in the queue instead of finding the socket gone, and is answered once
// descriptors are free again.
TEST_F(LinuxDesktopTest, TheHandOverOutlastsRunningOutOfDescriptors) {
    InstanceHolder running;
    ASSERT_TRUE(running.says("listening")) << running.log().toStdString();
    running.tell("exhaust");
    ASSERT_TRUE(running.says("exhausted")) << running.output().toStdString();

    RawClient launch(home.file("runtime/tandril.sock"));
    ASSERT_TRUE(launch.isConnected());
    launch.send(SingleInstanceLock::kShowRequest);
    const QString outage =
        "[Pralo] ERROR: Cannot take the requests of later launches: Too many open files; trying "
        "again every 3 s\n";
    ASSERT_TRUE(pralo::test::waitUntil([&] { return running.log().contains(outage); }, 5s))
        << running.log().toStdString();
    settle();
    EXPECT_FALSE(launch.hungUp()) << "the launch waits in the queue";
    EXPECT_TRUE(launch.received.isEmpty());
    EXPECT_FALSE(running.output().contains("shown")) << "nothing could be taken";
    EXPECT_TRUE(QFileInfo::exists(home.file("runtime/tandril.sock"))) << "and the socket stays";

    running.tell("free");
    EXPECT_TRUE(running.says("shown")) << running.log().toStdString();
    EXPECT_TRUE(pralo::test::waitUntil([&] { return launch.hungUp(); }, 5s));
    EXPECT_EQ(launch.received, QByteArray(SingleInstanceLock::kShownAnswer));
    running.tell("quit");
    EXPECT_EQ(running.exitCode(), 0) << running.log().toStdString();
    EXPECT_EQ(running.log().count(outage), 1) << running.log().toStdString();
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
