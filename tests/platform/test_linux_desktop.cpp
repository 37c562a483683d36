#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include "core/data_folder.h"
#include "core/paths.h"
#include "platform/linux/autostart.h"
#include "platform/linux/instance_door.h"
#include "platform/linux/single_instance.h"
#include "support/environment_guard.h"
#include "support/file_state.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"
#include "support/strangers_socket.h"
#include "support/temp_home.h"

using namespace pralo;
using namespace std::chrono_literals;
using Request = SingleInstanceLock::Request;
using Launch = SingleInstanceLock::Launch;
using Take = SingleInstanceLock::Take;
using Delivery = SingleInstanceLock::Delivery;

namespace {

void makePrivateFolder(const QString& path) {
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

// The runtime folder is per test too (private, as a session makes it), and so
// is the temporary folder a runtime folder falls back to.
class LinuxDesktopTest : public pralo::test::TempHomeTest {
protected:
    LinuxDesktopTest() {
        makePrivateFolder(home.file("runtime"));
        makePrivateFolder(home.file("tmp"));
        environment.setPath("XDG_RUNTIME_DIR", home.file("runtime"));
        environment.setPath("TMPDIR", home.file("tmp"));
    }

    QString logText() const { return QString::fromUtf8(pralo::test::readAll(Paths::logFile())); }

    // Where the running copy of the default lock has its door in `folder`.
    static QString doorIn(const QString& folder) {
        return folder + '/' + SingleInstanceLock::doorName(SingleInstanceLock::defaultLockPath());
    }
    // The fallback of a runtime folder that went: "tandril-<uid>" in TMPDIR.
    QString fallbackFolder() const {
        return home.file("tmp/tandril-") + QString::number(::getuid());
    }

    pralo::test::EnvironmentGuard environment;
};

namespace {

// A raw client of the door, as any program of the user could be.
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

// The running copy: holds the lock and listens, keeping the requests of the
// launches it answered, and counting the times it stood down.
struct RunningCopy {
    explicit RunningCopy(const QString& path = SingleInstanceLock::defaultLockPath()) : lock(path) {
        listening =
            lock.acquire() == Take::Taken &&
            lock.listen([this](Request request,
                               const SingleInstanceLock::Reply&) { requests.push_back(request); },
                        [this] { ++stoodDown; });
    }
    int shown() const { return int(std::count(requests.begin(), requests.end(), Request::Show)); }
    SingleInstanceLock lock;
    bool listening = false;
    std::vector<Request> requests;
    int stoodDown = 0;
};

// The tests run as the superuser, who may open any file whatever its mode:
// while this lives, this thread has no such right, so a file's mode counts as
// it does for a user's program.
class AsAUser {
public:
    AsAUser() {
        if (::geteuid() != 0) return;
        header_ = {_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct dropped[2] = {saved_[0], saved_[1]};
        for (const unsigned capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            dropped[capability / 32].effective &= ~(1u << (capability % 32));
        }
        dropped_ = ::syscall(SYS_capset, &header_, dropped) == 0;
    }
    ~AsAUser() {
        if (dropped_) ::syscall(SYS_capset, &header_, saved_);
    }
    AsAUser(const AsAUser&) = delete;
    AsAUser& operator=(const AsAUser&) = delete;

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

// Lets the event loop take what is pending on the sockets.
void settle() {
    pralo::test::waitUntil([] { return false; }, 100ms);
}

bool isSocket(const QString& path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// Whether a watch of this process has an event waiting (it would wake the
// program); the event loop is not run meanwhile, so nothing takes it.
bool watchEventWaiting() {
    bool waiting = false;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return false;
    while (const dirent* entry = ::readdir(fds)) {
        const QByteArray link = "/proc/self/fd/" + QByteArray(entry->d_name);
        char target[64] = {};
        if (::readlink(link.constData(), target, sizeof(target) - 1) <= 0) continue;
        if (QByteArray(target) != "anon_inode:inotify") continue;
        pollfd watch{std::atoi(entry->d_name), POLLIN, 0};
        if (::poll(&watch, 1, 0) > 0) waiting = true;
    }
    ::closedir(fds);
    return waiting;
}

// Collects what Qt warns of while it lives.
class QtWarnings {
public:
    QtWarnings() { previous_ = qInstallMessageHandler(&QtWarnings::keep); }
    ~QtWarnings() { qInstallMessageHandler(previous_); }
    static QStringList& seen() {
        static QStringList messages;
        return messages;
    }

private:
    static void keep(QtMsgType, const QMessageLogContext&, const QString& message) {
        seen() << message;
    }
    QtMessageHandler previous_ = nullptr;
};

}  // namespace

// The lock is in the user's own state folder, where no cleaner of the runtime
// or temporary folders reaches it, and only one process holds it.
TEST_F(LinuxDesktopTest, OnlyOneHolderOfTheInstanceLock) {
    const QString lock = SingleInstanceLock::defaultLockPath();
    EXPECT_EQ(lock, home.path() + "/.local/state/Tandril/tandril.lock");
    auto first = std::make_unique<SingleInstanceLock>();
    EXPECT_EQ(first->acquire(), Take::Taken);
    EXPECT_EQ(first->acquire(), Take::Taken) << "holding it already";
    SingleInstanceLock second;
    EXPECT_EQ(second.acquire(), Take::HeldElsewhere);
    EXPECT_FALSE(second.isHeld());
    EXPECT_EQ(pralo::test::modeOf(lock), 0600);
    EXPECT_EQ(pralo::test::modeOf(QFileInfo(lock).absolutePath()), 0700);
    EXPECT_TRUE(QDir(home.file("runtime")).isEmpty()) << "nothing of it in the runtime folder";

    first.reset();  // the process holding it ends
    EXPECT_EQ(second.acquire(), Take::Taken);
}

// A lock file that is not a file of the user's own, or a folder for it that is
// not the user's (or that another account could move away), tells nothing
// about a running copy: the launch does not run (and does not take or change
// what is there), and says why; about the folder as about the data folder.
TEST_F(LinuxDesktopTest, ALockThatIsNotTheUsersOwnKeepsTheLaunchFromRunning) {
    const QString victim = home.file("victim");
    const QString shared = home.file("shared");
    const QString nobody = accountName(65534);
    struct Case {
        const char* name;
        bool needsRoot;
        // Makes the case, given the lock file and its folder.
        std::function<void(const QString& lock, const QString& folder)> make;
        // Why, given the lock file and its folder.
        std::function<QString(const QString& lock, const QString& folder)> failure;
        bool aboutTheFolder;  // the refusal is the one for a folder of the program's own
        QString stateHome;    // another state home than the default
    };
    const auto fileIs = [](const QString& what) {
        return [what](const QString& lock, const QString&) { return lock + ": " + what; };
    };
    const std::vector<Case> cases = {
        {"a link to a file",
         false,
         [&](const QString& lock, const QString& folder) {
             pralo::test::writeAll(victim, "keep");
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_TRUE(QFile::link(victim, lock));
         },
         fileIs("it is a symbolic link"),
         false,
         {}},
        {"a folder in its place",
         false,
         [](const QString& lock, const QString&) { ASSERT_TRUE(QDir().mkpath(lock)); },
         fileIs("it is not a regular file"),
         false,
         {}},
        {"a named pipe in its place",
         false,
         [](const QString& lock, const QString& folder) {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);
         },
         fileIs("it is not a regular file"),
         false,
         {}},
        {"another account's lock file",
         true,
         [](const QString& lock, const QString&) {
             pralo::test::writeAll(lock, "");
             ASSERT_EQ(::chown(QFile::encodeName(lock).constData(), 65534, 65534), 0);
         },
         fileIs("it belongs to another account"),
         false,
         {}},
        {"a file in place of its folder",
         false,
         [](const QString&, const QString& folder) { pralo::test::writeAll(folder, "in the way"); },
         [](const QString& lock, const QString& folder) {
             return lock + ": " + folder + " is not a folder";
         },
         true,
         {}},
        {"another account's folder",
         true,
         [](const QString&, const QString& folder) {
             ASSERT_TRUE(QDir().mkpath(folder));
             ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
         },
         [&](const QString& lock, const QString& folder) {
             return lock + ": " + folder + " belongs to another account (" + nobody + ")";
         },
         true,
         {}},
        {"a state home inside another account's world-writable folder", true,
         [&](const QString&, const QString&) {
             ASSERT_EQ(::mkdir(QFile::encodeName(shared).constData(), 0700), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
             ASSERT_EQ(::chown(QFile::encodeName(shared).constData(), 65534, 65534), 0);
         },
         [&](const QString& lock, const QString& folder) {
             return lock + ": The way to " + folder + " passes through " + shared +
                    ", which another account (" + nobody + ") can change";
         },
         true, shared + "/state"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::getuid() != 0) continue;
        environment.setPath("XDG_STATE_HOME", c.stateHome);
        const QString lock = SingleInstanceLock::defaultLockPath();
        const QString folder = QFileInfo(lock).absolutePath();
        for (const QString& made : {folder, victim, shared}) {
            ::unlink(QFile::encodeName(made).constData());
            QDir(made).removeRecursively();
        }
        c.make(lock, folder);
        if (HasFatalFailure()) return;
        const QString untouched = c.stateHome.isEmpty() ? (c.aboutTheFolder ? folder : lock)
                                                        : QFileInfo(c.stateHome).absolutePath();
        const pralo::test::FileState before(untouched);
        const QByteArray bytes = pralo::test::readAll(victim);

        SingleInstanceLock launch;
        EXPECT_EQ(launch.acquire(), Take::Refused);
        EXPECT_EQ(launch.failure(), "Cannot open the instance lock " + c.failure(lock, folder));
        if (c.aboutTheFolder) {
            EXPECT_EQ("Cannot open the instance lock " + lock + ": " + launch.refusal().message,
                      launch.failure() + ".");
            EXPECT_TRUE(launch.refusal().advice.startsWith(
                "Tandril keeps its log and the lock that lets only one copy run"))
                << launch.refusal().advice.toStdString();
        } else {
            EXPECT_EQ(launch.refusal().message, launch.failure() + ".");
            EXPECT_TRUE(launch.refusal().advice.contains("make sure that " + folder +
                                                         " is a folder of your own"));
        }
        EXPECT_EQ(launch.acquireOrHandOver(Request::Show, 300ms), Launch::Refused);
        EXPECT_FALSE(launch.isHeld());
        SingleInstanceLock command;
        EXPECT_EQ(command.send(Request::ToggleDictation, 300ms), Delivery::Refused);
        EXPECT_TRUE(pralo::test::FileState(untouched) == before) << untouched.toStdString();
        EXPECT_EQ(pralo::test::readAll(victim), bytes);
    }

    // A folder of the user's own that others could open is made private and used.
    environment.setPath("XDG_STATE_HOME", QString());
    const QString folder = QFileInfo(SingleInstanceLock::defaultLockPath()).absolutePath();
    ::unlink(QFile::encodeName(folder).constData());
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    SingleInstanceLock launch;
    EXPECT_EQ(launch.acquire(), Take::Taken);
    EXPECT_EQ(pralo::test::modeOf(folder), 0700);
}

// A later launch hands its request over to the running copy and steps aside;
// the running copy learns which request it is. Anything else on the door does
// nothing.
TEST_F(LinuxDesktopTest, ALaterLaunchHandsItsRequestOverToTheRunningCopy) {
    SingleInstanceLock running;
    ASSERT_EQ(running.acquireOrHandOver(), Launch::Run);
    std::vector<Request> received;
    ASSERT_TRUE(running.listen(
        [&](Request request, const SingleInstanceLock::Reply&) { received.push_back(request); }));
    const QString door = doorIn(home.file("runtime"));
    EXPECT_EQ(running.doorPath(), door);
    EXPECT_TRUE(isSocket(door));
    EXPECT_EQ(pralo::test::modeOf(door), 01600) << "the user's own, kept by cleaners";
    EXPECT_EQ(SingleInstanceLock().recordedDoor(), door) << "every launch finds it in the lock";

    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(Request::Show), Launch::HandedOver);
    EXPECT_FALSE(later.isHeld());
    SingleInstanceLock toggling;
    EXPECT_EQ(toggling.acquireOrHandOver(Request::ToggleDictation), Launch::HandedOver);
    SingleInstanceLock command;
    EXPECT_EQ(command.send(Request::ToggleDictation), Delivery::Delivered);
    EXPECT_FALSE(command.isHeld()) << "a command never takes the lock";
    EXPECT_EQ(received, (std::vector<Request>{Request::Show, Request::ToggleDictation,
                                              Request::ToggleDictation}));

    for (const QByteArray& junk :
         {QByteArray("open /etc/passwd\n"), QByteArray("toggle-dictation now\n"),
          QByteArray("show\0\n", 6), QByteArray(100, 'x')}) {
        SCOPED_TRACE(junk.toStdString());
        RawClient stranger(door);
        ASSERT_TRUE(stranger.isConnected());
        stranger.send(junk);
        EXPECT_TRUE(pralo::test::waitUntil([&] { return stranger.hungUp(); }, 5s)) << "hung up on";
        EXPECT_TRUE(stranger.received.isEmpty());
    }
    EXPECT_EQ(received.size(), 3u);
}

// What the desktop gave a launch to show that the person asked for it goes
// with its request, so that the running copy's window may take the keyboard
// with it; a launch without one, or of an earlier version (a request line
// alone), is answered as ever. A token part that a launcher could not have
// made, or any line not of ours, is hung up on and acted on in no way.
TEST_F(LinuxDesktopTest, ALaunchHandsTheDesktopsProofOverWithItsRequest) {
    SingleInstanceLock running;
    ASSERT_EQ(running.acquire(), Take::Taken);
    std::vector<SingleInstanceLock::Knock> received;
    ASSERT_TRUE(running.listen(
        [&](Request request, const LaunchToken& token, const SingleInstanceLock::Reply&) {
            received.push_back({request, token});
        }));

    const LaunchToken both{"gnome-shell-1234-host-tandril-7_TIME123456", "8c1d-4a2f-99e0"};
    SingleInstanceLock launch;
    EXPECT_EQ(launch.acquireOrHandOver(Request::Show, 5s, both), Launch::HandedOver);
    SingleInstanceLock x11Only;
    EXPECT_EQ(x11Only.acquireOrHandOver(Request::Show, 5s, {"launcher-1_TIME9", {}}),
              Launch::HandedOver);
    SingleInstanceLock shell;
    EXPECT_EQ(shell.acquireOrHandOver(Request::Show), Launch::HandedOver);
    // What the launch's environment held that no launcher makes is not passed on.
    SingleInstanceLock odd;
    EXPECT_EQ(odd.acquireOrHandOver(Request::Show, 5s, {"has blank", "quote\"d"}),
              Launch::HandedOver);
    {
        // As a launch of an earlier version writes it.
        RawClient earlier(running.doorPath());
        ASSERT_TRUE(earlier.isConnected());
        earlier.send(SingleInstanceLock::kShowRequest);
        EXPECT_TRUE(pralo::test::waitUntil([&] { return earlier.hungUp(); }, 5s));
        EXPECT_EQ(earlier.received, QByteArray(SingleInstanceLock::kDoneAnswer));
    }
    EXPECT_EQ(received,
              (std::vector<SingleInstanceLock::Knock>{{Request::Show, both},
                                                      {Request::Show, {"launcher-1_TIME9", {}}},
                                                      {Request::Show, {}},
                                                      {Request::Show, {}},
                                                      {Request::Show, {}}}));

    const QByteArray tooLong(LaunchToken::kMaxLength + 1, 'x');
    for (const QByteArray& junk :
         {QByteArray("show\nstartup-id \n"), QByteArray("show\nstartup-id a b\n"),
          QByteArray("show\nstartup-id a\nstartup-id b\n"), QByteArray("show\nwindow-id 5\n"),
          QByteArray("show\nactivation-token ab\"c\n"), QByteArray("show\n\n"),
          QByteArray("show\nstartup-id " + tooLong + "\n"),
          QByteArray("show\nstartup-id a\0b\n", 20), QByteArray("startup-id a\nshow\n")}) {
        SCOPED_TRACE(junk.toStdString());
        RawClient stranger(running.doorPath());
        ASSERT_TRUE(stranger.isConnected());
        stranger.send(junk);
        EXPECT_TRUE(pralo::test::waitUntil([&] { return stranger.hungUp(); }, 5s)) << "hung up on";
        EXPECT_TRUE(stranger.received.isEmpty());
    }
    EXPECT_EQ(received.size(), 5u) << "nothing was acted on";
}

// A copy of an earlier version reads the request's first line alone: a launch
// that carries the desktop's proof is still answered by it.
TEST_F(LinuxDesktopTest, ACopyOfAnEarlierVersionAnswersALaunchWithAProof) {
    SingleInstanceLock holder;
    ASSERT_EQ(holder.acquire(), Take::Taken);
    const QString door = doorIn(home.file("runtime"));
    pralo::test::writeAll(SingleInstanceLock::defaultLockPath(), QFile::encodeName(door) + '\n');
    QLocalServer earlier;
    ASSERT_TRUE(earlier.listen(door));
    QByteArray firstLine;
    QObject::connect(&earlier, &QLocalServer::newConnection, [&] {
        QLocalSocket* socket = earlier.nextPendingConnection();
        QObject::connect(socket, &QLocalSocket::readyRead, socket, [&firstLine, socket] {
            if (!socket->canReadLine() || !firstLine.isEmpty()) return;
            firstLine = socket->readLine();
            socket->write(SingleInstanceLock::kDoneAnswer);
            socket->flush();
            socket->disconnectFromServer();
        });
    });
    SingleInstanceLock launch;
    EXPECT_EQ(launch.acquireOrHandOver(Request::Show, 5s, {"id-1_TIME5", "token-1"}),
              Launch::HandedOver);
    EXPECT_EQ(firstLine, QByteArray(SingleInstanceLock::kShowRequest));
}

// The proof a launch takes from its environment: only what a launcher could
// have made.
TEST(LaunchTokenTest, ALaunchTakesOnlyWhatALauncherCouldHaveMadeFromItsEnvironment) {
    struct Case {
        const char* startupId;
        const char* activationToken;
        LaunchToken expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, {}},
        {"gnome-shell-99-host-tandril-2_TIME8812",
         nullptr,
         {"gnome-shell-99-host-tandril-2_TIME8812", {}}},
        {nullptr,
         "c1a5b2d0-6c1f-4b44-8a8e-1f2f0b7e1d11",
         {{}, "c1a5b2d0-6c1f-4b44-8a8e-1f2f0b7e1d11"}},
        {"kde-1", "kwin-7", {"kde-1", "kwin-7"}},
        {"", "", {}},
        {"two words", "tab\there", {}},
        {"quote\"", "back\\slash", {}},
        {"\xc3\xa9t\xc3\xa9", "caf\xe2\x82\xac", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.startupId ? c.startupId : "-") + " / " +
                     (c.activationToken ? c.activationToken : "-"));
        QProcessEnvironment environment;
        if (c.startupId) environment.insert("DESKTOP_STARTUP_ID", QString::fromUtf8(c.startupId));
        if (c.activationToken) {
            environment.insert("XDG_ACTIVATION_TOKEN", QString::fromUtf8(c.activationToken));
        }
        EXPECT_EQ(LaunchToken::fromEnvironment(environment), c.expected);
    }
    QProcessEnvironment longOne;
    longOne.insert("DESKTOP_STARTUP_ID", QString(LaunchToken::kMaxLength + 1, u'x'));
    EXPECT_TRUE(LaunchToken::fromEnvironment(longOne).isEmpty());
}

// A command for a desktop shortcut reaches a running copy only: with none it
// says so, takes no lock and makes no lock file.
TEST_F(LinuxDesktopTest, ACommandWithoutARunningCopyReachesNobodyAndTakesNothing) {
    const QString lock = SingleInstanceLock::defaultLockPath();
    SingleInstanceLock command;
    EXPECT_EQ(command.send(Request::ToggleDictation, 300ms), Delivery::NotRunning);
    EXPECT_FALSE(QFileInfo::exists(lock));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(lock).absolutePath()));

    {
        RunningCopy ended;
        ASSERT_TRUE(ended.listening);
    }
    EXPECT_EQ(command.send(Request::ToggleDictation, 300ms), Delivery::NotRunning);
    EXPECT_FALSE(command.isHeld());
    SingleInstanceLock next;
    EXPECT_EQ(next.acquire(), Take::Taken) << "the command left the lock free";

    // Held by a copy that is not listening yet: the command waits, then says so.
    EXPECT_EQ(command.send(Request::ToggleDictation, 300ms), Delivery::Unanswered);
}

// What a copy that has ended leaves behind (a lock file that names its door,
// a socket or a file there) never keeps the next one out.
TEST_F(LinuxDesktopTest, ALaunchAfterTheRunningCopyEndedRunsItself) {
    const QString door = doorIn(home.file("runtime"));
    for (const bool leftASocket : {false, true}) {
        SCOPED_TRACE(leftASocket ? "a socket nobody listens on" : "a file");
        {
            RunningCopy ended;
            ASSERT_TRUE(ended.listening);
        }
        // As a copy that was killed leaves them.
        pralo::test::writeAll(SingleInstanceLock::defaultLockPath(),
                              QFile::encodeName(door) + '\n');
        QFile::remove(door);
        if (leftASocket) {
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray path = QFile::encodeName(door);
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
            ::close(fd);
        } else {
            pralo::test::writeAll(door, "stale");
        }

        SingleInstanceLock next;
        EXPECT_EQ(next.acquireOrHandOver(), Launch::Run);
        EXPECT_TRUE(next.isHeld());
        EXPECT_TRUE(SingleInstanceLock().recordedDoor().isEmpty()) << "the old door is forgotten";
        int shown = 0;
        EXPECT_TRUE(next.listen([&](Request, const SingleInstanceLock::Reply&) { ++shown; }))
            << "the stale door is replaced";
        SingleInstanceLock later;
        EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_EQ(shown, 1);
    }
}

TEST_F(LinuxDesktopTest, AHolderThatEndsWhileALaunchWaitsLeavesItTheLock) {
    // Holding the lock but not answering yet, as a copy that is still starting.
    auto starting = std::make_unique<SingleInstanceLock>();
    ASSERT_EQ(starting->acquire(), Take::Taken);
    QTimer::singleShot(300, [&] { starting.reset(); });
    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(Request::Show, 5s), Launch::Run);
    EXPECT_TRUE(later.isHeld());

    // A holder that never answers: the launch gives up after its patience
    // and does not run.
    SingleInstanceLock silent;
    EXPECT_EQ(silent.acquireOrHandOver(Request::Show, 300ms), Launch::Unanswered);
    EXPECT_FALSE(silent.isHeld());
}

// Connections that never send a request hold nothing for long, and never
// more than a few at once: a launch gets through as soon as they are gone.
// A launch that is hung up on says nothing but that it was not answered.
TEST_F(LinuxDesktopTest, SilentConnectionsAreClosedAfterASecondAndFewAreHeld) {
    pralo::test::ManualTimeService time;
    RunningCopy running;
    ASSERT_TRUE(running.listening);
    QtWarnings warnings;

    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(std::make_unique<RawClient>(running.lock.doorPath()));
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
    // Meanwhile launches find no room and are hung up on too.
    for (int launch = 0; launch < 2; ++launch) {
        SingleInstanceLock crowdedOut;
        EXPECT_EQ(crowdedOut.acquireOrHandOver(Request::Show, 300ms), Launch::Unanswered);
    }

    time.advance(SingleInstanceLock::kRequestTime - 1ms);
    settle();
    EXPECT_EQ(open(), 16);
    time.advance(1ms);
    EXPECT_TRUE(pralo::test::waitUntil([&] { return open() == 0; }, 5s)) << open();
    for (auto& client : silent) EXPECT_TRUE(client->received.isEmpty());
    EXPECT_TRUE(running.requests.empty());

    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_EQ(running.shown(), 1);
    EXPECT_TRUE(running.lock.isListening());
    EXPECT_EQ(QtWarnings::seen().filter("device not open"), QStringList());
}

// While all is well nothing waits on a timer: the program sleeps until a
// launch or a change to its door wakes it.
TEST_F(LinuxDesktopTest, NothingIsTimedWhileAllIsWell) {
    pralo::test::ManualTimeService time;
    RunningCopy running;
    ASSERT_TRUE(running.listening);
    EXPECT_EQ(time.pendingTimers(), 0u) << "listening";

    RawClient launch(running.lock.doorPath());
    ASSERT_TRUE(launch.isConnected());
    launch.send(SingleInstanceLock::kShowRequest);
    ASSERT_TRUE(pralo::test::waitUntil([&] { return launch.hungUp(); }, 5s));
    EXPECT_EQ(launch.received, QByteArray(SingleInstanceLock::kDoneAnswer));
    EXPECT_TRUE(pralo::test::waitUntil([&] { return time.pendingTimers() == 0; }, 5s))
        << "the connection's deadline goes with it";
    EXPECT_EQ(running.shown(), 1);
}

// Other programs' files in the runtime folder come and go without waking the
// running copy: its watch is on its door and on the folder itself only.
TEST_F(LinuxDesktopTest, OtherFilesInTheRuntimeFolderWakeNothing) {
    RunningCopy running;
    ASSERT_TRUE(running.listening);
    settle();
    ASSERT_FALSE(watchEventWaiting());
    const QString folder = home.file("runtime");
    const QByteArray other = QFile::encodeName(folder + "/other");
    pralo::test::writeAll(folder + "/other", "someone else's");
    ::chmod(other.constData(), 0644);
    ::utimensat(AT_FDCWD, other.constData(), nullptr, 0);
    ::rename(other.constData(), QFile::encodeName(folder + "/renamed").constData());
    ::unlink(QFile::encodeName(folder + "/renamed").constData());
    QDir().mkpath(folder + "/pulse");
    QDir().rmdir(folder + "/pulse");
    EXPECT_FALSE(watchEventWaiting());

    ASSERT_TRUE(QFile::remove(running.lock.doorPath()));
    EXPECT_TRUE(watchEventWaiting()) << "its own door is watched";
    EXPECT_TRUE(pralo::test::waitUntil([&] { return isSocket(running.lock.doorPath()); }, 5s));
}

namespace {

// The running copy's runtime folder, with files of other programs beside
// its door (a cleaner removing the door leaves theirs alone, and so does the
// running copy).
struct RuntimeFolder {
    explicit RuntimeFolder(const QString& path) : path(path) {
        makePrivateFolder(path);
        pralo::test::writeAll(file("other.txt"), "someone else's");
        pralo::test::writeAll(file("tandril.sock~"), "a name like ours");
        pralo::test::writeAll(file("pulse/native"), "a program's folder");
    }
    QString file(const QString& name) const { return path + '/' + name; }
    QStringList others() const {
        return {file("other.txt"), file("tandril.sock~"), file("pulse"), file("pulse/native")};
    }

    const QString path;
};

}  // namespace

// A cleaner removes or replaces the door, or the runtime folder goes, while
// the copy runs: the watch notices at once, without any time passing, and
// the door is made again, in the same folder while it may still hold it, else
// in the next private runtime folder; the lock file says where. A later
// launch hands over throughout, the next removal is noticed as well, and the
// log says it once.
TEST_F(LinuxDesktopTest, TheDoorIsMadeAgainAtOnceWhereverItsFolderGoes) {
    const QString removedLine =
        "[Pralo] The socket for later launches was removed; it is back in place\n";
    enum class Change { Door, FileOverDoor, Folder, FolderIsAFile, FolderMoved, ReadOnly, Relink };
    struct Case {
        const char* name;
        Change change;
        bool moves;  // the door goes to the fallback folder
    };
    const std::vector<Case> cases = {
        {"the door removed", Change::Door, false},
        {"a file moved over the door", Change::FileOverDoor, false},
        {"the runtime folder removed", Change::Folder, true},
        {"the runtime folder replaced by a file", Change::FolderIsAFile, true},
        {"the runtime folder moved away", Change::FolderMoved, true},
        {"the runtime folder made read-only", Change::ReadOnly, false},
        {"the runtime folder's link pointed elsewhere", Change::Relink, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Paths::logFile());
        QDir(fallbackFolder()).removeRecursively();
        pralo::test::ManualTimeService time;  // never advanced: no timer is needed
        const RuntimeFolder folder(home.file(QStringLiteral("runtime-%1").arg(++index)));
        const QString link = home.file(QStringLiteral("link-%1").arg(index));
        if (c.change == Change::Relink) {
            ASSERT_TRUE(QFile::link(folder.path, link));
            environment.setPath("XDG_RUNTIME_DIR", link);
        } else {
            environment.setPath("XDG_RUNTIME_DIR", folder.path);
        }
        RunningCopy running;
        ASSERT_TRUE(running.listening);
        ASSERT_EQ(running.lock.doorPath(), doorIn(folder.path)) << "the resolved folder";
        std::vector<pralo::test::FileState> others;
        for (const QString& other : folder.others()) others.emplace_back(other);
        const QByteArray door = QFile::encodeName(doorIn(folder.path));
        const QByteArray encoded = QFile::encodeName(folder.path);

        switch (c.change) {
            case Change::Door:
                ASSERT_EQ(::unlink(door.constData()), 0);
                break;
            case Change::FileOverDoor:
                pralo::test::writeAll(folder.file("moved"), "moved over it");
                ASSERT_EQ(
                    ::rename(QFile::encodeName(folder.file("moved")).constData(), door.constData()),
                    0);
                break;
            case Change::Folder:
                ASSERT_TRUE(QDir(folder.path).removeRecursively());
                break;
            case Change::FolderIsAFile:
                ASSERT_TRUE(QDir(folder.path).removeRecursively());
                pralo::test::writeAll(folder.path, "a file now");
                break;
            case Change::FolderMoved:
                ASSERT_EQ(::rename(encoded.constData(), (encoded + ".old").constData()), 0);
                break;
            case Change::ReadOnly:
                ASSERT_EQ(::chmod(encoded.constData(), 0500), 0);
                break;
            case Change::Relink: {
                const QString elsewhere = home.file(QStringLiteral("elsewhere-%1").arg(index));
                makePrivateFolder(elsewhere);
                ASSERT_TRUE(QFile::remove(link));
                ASSERT_TRUE(QFile::link(elsewhere, link));
                break;
            }
        }

        const QString expectedDoor = c.moves ? doorIn(fallbackFolder()) : doorIn(folder.path);
        const QString line =
            c.moves ? "[Pralo] The runtime folder " + folder.path +
                          " can no longer be used; later launches now find this copy at " +
                          expectedDoor + "\n"
            : c.change == Change::Door || c.change == Change::FileOverDoor ? removedLine
                                                                           : QString();
        if (!line.isEmpty()) {
            ASSERT_TRUE(pralo::test::waitUntil([&] { return logText().contains(line); }, 5s))
                << logText().toStdString();
        } else {
            settle();
        }
        EXPECT_EQ(running.lock.doorPath(), expectedDoor);
        EXPECT_TRUE(isSocket(expectedDoor));
        EXPECT_EQ(pralo::test::modeOf(expectedDoor), 01600);
        EXPECT_EQ(SingleInstanceLock().recordedDoor(), expectedDoor);
        EXPECT_EQ(time.pendingTimers(), 0u);
        SingleInstanceLock later;
        EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_FALSE(later.isHeld());
        EXPECT_EQ(running.shown(), 1);
        // A folder the user can use again (the door goes elsewhere from one
        // the user could not make it again in).
        ::chmod(encoded.constData(), 0700);
        if (!c.moves) {
            for (size_t i = 0; i < others.size(); ++i) {
                EXPECT_TRUE(pralo::test::FileState(folder.others()[i]) == others[i])
                    << folder.others()[i].toStdString() << " is as it was";
            }
        }

        // The watch goes on, on the door made anew; the log said it once.
        ASSERT_EQ(::unlink(QFile::encodeName(expectedDoor).constData()), 0);
        EXPECT_TRUE(pralo::test::waitUntil([&] { return isSocket(expectedDoor); }, 5s));
        EXPECT_TRUE(pralo::test::waitUntil([&] { return logText().contains(removedLine); }, 5s));
        SingleInstanceLock next;
        EXPECT_EQ(next.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_EQ(running.shown(), 2);
        ASSERT_EQ(::unlink(QFile::encodeName(expectedDoor).constData()), 0);
        EXPECT_TRUE(pralo::test::waitUntil([&] { return isSocket(expectedDoor); }, 5s));
        const QString log = logText();
        EXPECT_EQ(log.count(removedLine), 1) << log.toStdString();
        if (!line.isEmpty()) {
            EXPECT_EQ(log.count(line), 1) << log.toStdString();
        }
        EXPECT_FALSE(log.contains("ERROR")) << log.toStdString();
        EXPECT_EQ(time.pendingTimers(), 0u);
    }
}

// Copies of different state folders (another HOME) that share a runtime
// folder keep a door each and never take each other's.
TEST_F(LinuxDesktopTest, CopiesOfDifferentStateFoldersKeepTheirOwnDoors) {
    RunningCopy first(home.file("one/tandril.lock"));
    RunningCopy second(home.file("two/tandril.lock"));
    ASSERT_TRUE(first.listening);
    ASSERT_TRUE(second.listening);
    EXPECT_NE(first.lock.doorPath(), second.lock.doorPath());
    settle();
    EXPECT_TRUE(isSocket(first.lock.doorPath()));
    EXPECT_TRUE(isSocket(second.lock.doorPath()));
    EXPECT_EQ(SingleInstanceLock(home.file("one/tandril.lock")).acquireOrHandOver(),
              Launch::HandedOver);
    EXPECT_EQ(SingleInstanceLock(home.file("two/tandril.lock")).acquireOrHandOver(),
              Launch::HandedOver);
    EXPECT_EQ(first.shown(), 1);
    EXPECT_EQ(second.shown(), 1);
    EXPECT_FALSE(logText().contains("removed")) << logText().toStdString();
}

// Something in the way of the door is an outage: logged once, tried again on
// a timer while it lasts (and only then), and over as soon as the way is free.
TEST_F(LinuxDesktopTest, AnOutageIsRetriedUntilItEndsAndThenNothingWaits) {
    pralo::test::ManualTimeService time;
    SingleInstanceLock running;
    ASSERT_EQ(running.acquire(), Take::Taken);
    const QString blocked = doorIn(home.file("runtime"));
    ASSERT_TRUE(QDir().mkdir(blocked));
    std::vector<Request> received;
    EXPECT_FALSE(running.listen(
        [&](Request request, const SingleInstanceLock::Reply&) { received.push_back(request); }));
    const QString error =
        "[Pralo] ERROR: Cannot listen for later launches: a folder is in the "
        "way at " +
        blocked + "; trying again every 3 s\n";
    EXPECT_TRUE(logText().contains(error)) << logText().toStdString();
    EXPECT_EQ(time.pendingTimers(), 1u) << "a retry waits";
    SingleInstanceLock meanwhile;
    EXPECT_EQ(meanwhile.acquireOrHandOver(Request::Show, 300ms), Launch::Unanswered);

    time.advance(SingleInstanceLock::kRetryPause * 3);
    EXPECT_TRUE(QFileInfo(blocked).isDir()) << "the folder is left alone";
    EXPECT_EQ(time.pendingTimers(), 1u);
    ASSERT_TRUE(QDir().rmdir(blocked));
    time.advance(SingleInstanceLock::kRetryPause);
    EXPECT_EQ(time.pendingTimers(), 0u) << "nothing waits once all is well";
    EXPECT_TRUE(running.isListening());
    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_EQ(received, std::vector<Request>{Request::Show});
    const QString log = logText();
    EXPECT_EQ(log.count(error), 1) << "logged once, not at every try\n" << log.toStdString();
    EXPECT_TRUE(log.endsWith("[Pralo] Listening for later launches again\n")) << log.toStdString();
}

namespace {

// A running copy in a program of its own (tests/platform/instance_holder),
// which can be stopped, or run out of file descriptors when told.
class InstanceHolder {
public:
    explicit InstanceHolder(const QStringList& arguments = {}) {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral(PRALO_INSTANCE_HOLDER), arguments);
    }
    ~InstanceHolder() {
        if (process_.state() == QProcess::NotRunning) return;
        signal(SIGCONT);
        process_.kill();
        process_.waitForFinished(5000);
    }

    void tell(const QByteArray& command) { process_.write(command + '\n'); }
    // Never to pid 0, which would be this test's own process group.
    void signal(int number) {
        if (const qint64 pid = process_.processId(); pid > 0) ::kill(pid_t(pid), number);
    }
    // Waits until it has said `word` on standard output `times` times in all.
    bool says(const QByteArray& word, int times = 1) {
        return pralo::test::waitUntil(
                   [&] {
                       output_ += process_.readAllStandardOutput();
                       return output_.split('\n').count(word) >= times ||
                              process_.state() == QProcess::NotRunning;
                   },
                   10s) &&
               output_.split('\n').count(word) >= times;
    }
    // How often it said `word` so far.
    int count(const QByteArray& word) {
        output_ += process_.readAllStandardOutput();
        return int(output_.split('\n').count(word));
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

// A running copy that is stopped (or busy) for a while keeps its lock, even
// when a cleaner removes its door meanwhile: a launch waits for the door to
// come back and hands over, or, when the copy stays away longer than it
// waits, says it could not reach it; it never runs beside it. The request
// of a launch that gave up is not acted on later.
TEST_F(LinuxDesktopTest, AStoppedCopyKeepsTheLockAndALaunchWaitsForItsDoor) {
    InstanceHolder running;
    ASSERT_TRUE(running.says("listening")) << running.log().toStdString();
    const QString door = SingleInstanceLock().recordedDoor();
    ASSERT_TRUE(isSocket(door));

    running.signal(SIGSTOP);
    ASSERT_TRUE(QFile::remove(door));
    QTimer::singleShot(1000, [&] { running.signal(SIGCONT); });
    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(Request::Show, 5s), Launch::HandedOver);
    EXPECT_FALSE(later.isHeld());
    EXPECT_TRUE(running.says("shown"));

    running.signal(SIGSTOP);
    SingleInstanceLock impatient;
    EXPECT_EQ(impatient.acquireOrHandOver(Request::ToggleDictation, 500ms), Launch::Unanswered);
    EXPECT_FALSE(impatient.isHeld());
    SingleInstanceLock command;
    EXPECT_EQ(command.send(Request::ToggleDictation, 500ms), Delivery::Unanswered);
    running.signal(SIGCONT);
    SingleInstanceLock next;
    EXPECT_EQ(next.acquireOrHandOver(Request::Show), Launch::HandedOver);
    // The line of the second hand-over itself: the copy writes it after it
    // has answered the launch.
    EXPECT_TRUE(running.says("shown", 2)) << running.output().toStdString();
    EXPECT_EQ(running.count("shown"), 2);
    EXPECT_EQ(running.count("toggled"), 0) << "the requests given up on were dropped";
    running.tell("quit");
    EXPECT_EQ(running.exitCode(), 0) << running.log().toStdString();
    EXPECT_EQ(running.log().count("[Pralo] The socket for later launches was removed; it is back "
                                  "in place\n"),
              1)
        << running.log().toStdString();
}

// A cleaner that removes the door every half millisecond while launches keep
// coming: each launch hands over, and the log says it once.
TEST_F(LinuxDesktopTest, ARemovalStormLetsEveryLaunchHandOver) {
    InstanceHolder running;
    ASSERT_TRUE(running.says("listening")) << running.log().toStdString();
    const QByteArray door = QFile::encodeName(SingleInstanceLock().recordedDoor());
    std::atomic<bool> storming{true};
    std::atomic<int> removed{0};
    std::thread cleaner([&] {
        while (storming) {
            if (::unlink(door.constData()) == 0) ++removed;
            std::this_thread::sleep_for(500us);
        }
    });
    int handedOver = 0;
    for (int launch = 0; launch < 10; ++launch) {
        SingleInstanceLock later;
        if (later.acquireOrHandOver(launch % 2 ? Request::ToggleDictation : Request::Show) ==
            Launch::HandedOver) {
            ++handedOver;
        }
        EXPECT_FALSE(later.isHeld());
        pralo::test::waitUntil([] { return false; }, 100ms);
    }
    storming = false;
    cleaner.join();
    EXPECT_EQ(handedOver, 10);
    EXPECT_GT(removed.load(), 100) << "the storm went on throughout";
    EXPECT_TRUE(pralo::test::waitUntil([&] { return isSocket(QFile::decodeName(door)); }, 5s));
    SingleInstanceLock after;
    EXPECT_EQ(after.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_TRUE(running.says("shown"));
    running.tell("quit");
    EXPECT_EQ(running.exitCode(), 0) << running.log().toStdString();
    EXPECT_EQ(running.count("shown") + running.count("toggled"), 11);
    EXPECT_EQ(running.log().count("\n"), 1) << "one line for the whole storm\n"
                                            << running.log().toStdString();
}

// A process out of file descriptors cannot take a connection: the launch
// waits in the queue instead of finding the door gone, and is answered once
// descriptors are free again.
TEST_F(LinuxDesktopTest, TheHandOverOutlastsRunningOutOfDescriptors) {
    InstanceHolder running;
    ASSERT_TRUE(running.says("listening")) << running.log().toStdString();
    running.tell("exhaust");
    ASSERT_TRUE(running.says("exhausted")) << running.output().toStdString();

    const QString door = SingleInstanceLock().recordedDoor();
    RawClient launch(door);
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
    EXPECT_TRUE(isSocket(door)) << "and the door stays";

    running.tell("free");
    EXPECT_TRUE(running.says("shown")) << running.log().toStdString();
    EXPECT_TRUE(pralo::test::waitUntil([&] { return launch.hungUp(); }, 5s));
    EXPECT_EQ(launch.received, QByteArray(SingleInstanceLock::kDoneAnswer));
    running.tell("quit");
    EXPECT_EQ(running.exitCode(), 0) << running.log().toStdString();
    EXPECT_EQ(running.log().count(outage), 1) << running.log().toStdString();
    EXPECT_TRUE(logText().endsWith("[Pralo] Listening for later launches again\n"))
        << logText().toStdString();
}

namespace {

// Whether a process holds the lock on the file at `path` now, as a launch of
// an earlier version (which looks at the file only) finds out.
bool fileLockHeld(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

}  // namespace

// The lock file removed, replaced as a sync or restore tool does (a copy
// renamed over it), or moved away, or the whole state folder removed, moved
// or replaced, while the copy runs: a launch at that very moment, before the
// copy has seen anything, still does not run; the copy takes its lock back at
// its place at once (no time passes) and writes its door into it, so later
// launches, of this version or an earlier one, find it held and hand over.
// The log says it once, however often it happens.
TEST_F(LinuxDesktopTest, TheLockIsHeldAtItsPlaceWhateverBecomesOfItsFileOrFolder) {
    const QString lock = SingleInstanceLock::defaultLockPath();
    const QString folder = QFileInfo(lock).absolutePath();
    const QByteArray encodedLock = QFile::encodeName(lock);
    const QByteArray encodedFolder = QFile::encodeName(folder);
    const QString line = "[Pralo] The instance lock " + lock +
                         " was removed or replaced; this copy holds it at its place again\n";
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"the lock file removed", [&] { ASSERT_EQ(::unlink(encodedLock.constData()), 0); }},
        {"the lock file replaced by a copy of it",
         [&] {
             pralo::test::writeAll(lock + ".new", pralo::test::readAll(lock));
             ::chmod(QFile::encodeName(lock + ".new").constData(), 0600);
             ASSERT_EQ(
                 ::rename(QFile::encodeName(lock + ".new").constData(), encodedLock.constData()),
                 0);
         }},
        {"the lock file moved away",
         [&] {
             ASSERT_EQ(::rename(encodedLock.constData(), (encodedLock + ".old").constData()), 0);
         }},
        {"the state folder removed", [&] { ASSERT_TRUE(QDir(folder).removeRecursively()); }},
        {"the state folder replaced by a copy of it",
         [&] {
             ASSERT_EQ(::rename(encodedFolder.constData(), (encodedFolder + ".old").constData()),
                       0);
             makePrivateFolder(folder);
             pralo::test::writeAll(lock, pralo::test::readAll(lock + ".old"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pralo::test::ManualTimeService time;
        QDir(folder + ".old").removeRecursively();
        ::unlink((encodedLock + ".old").constData());
        RunningCopy running;
        ASSERT_TRUE(running.listening);
        const QString door = running.lock.doorPath();
        settle();

        c.change();
        if (HasFatalFailure()) return;
        // A launch before the copy has seen the change.
        {
            SingleInstanceLock meanwhile;
            EXPECT_EQ(meanwhile.acquire(), Take::HeldElsewhere);
            EXPECT_FALSE(meanwhile.isHeld());
        }
        settle();
        EXPECT_TRUE(fileLockHeld(lock)) << "held at its place again";
        EXPECT_EQ(SingleInstanceLock().recordedDoor(), door);
        EXPECT_EQ(pralo::test::modeOf(lock), 0600);
        EXPECT_EQ(time.pendingTimers(), 0u) << "nothing waits\n" << logText().toStdString();
        SingleInstanceLock later;
        EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_EQ(running.shown(), 1);

        // The watch goes on, on what is held now.
        ASSERT_EQ(::unlink(encodedLock.constData()), 0);
        settle();
        EXPECT_TRUE(fileLockHeld(lock));
        EXPECT_EQ(SingleInstanceLock().recordedDoor(), door);
        SingleInstanceLock next;
        EXPECT_EQ(next.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_EQ(running.shown(), 2);
        EXPECT_EQ(logText().count(line), 1) << logText().toStdString();
        EXPECT_FALSE(logText().contains("ERROR")) << logText().toStdString();
        QFile::remove(Paths::logFile());
    }
}

// A line of the lock file changed to lead elsewhere (another socket of the
// user's) leads nowhere: launches read only a door of the lock's own name.
// The running copy sees the change and writes its line back.
TEST_F(LinuxDesktopTest, AChangedLineIsWrittenBackAndLeadsNowhereMeanwhile) {
    RunningCopy running;
    ASSERT_TRUE(running.listening);
    const QString door = running.lock.doorPath();
    settle();
    QLocalServer other;
    ASSERT_TRUE(other.listen(home.file("runtime/other.sock")));
    int asked = 0;
    QObject::connect(&other, &QLocalServer::newConnection, [&] { ++asked; });

    pralo::test::writeAll(SingleInstanceLock::defaultLockPath(),
                          QFile::encodeName(other.fullServerName()) + '\n');
    EXPECT_TRUE(SingleInstanceLock().recordedDoor().isEmpty()) << "before the copy looked";
    settle();
    EXPECT_EQ(SingleInstanceLock().recordedDoor(), door);
    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_EQ(running.shown(), 1);
    EXPECT_EQ(asked, 0);
}

// Another account listening at the door (where a cleaner removed the copy's
// runtime folder and that account made it again, or where a changed line
// leads) is told nothing: the launch and the command wait for the copy's own
// door, say who listens there if it does not come, and never run. Once the
// copy's door is back, the launch hands over.
TEST_F(LinuxDesktopTest, ALaunchHandsNothingToAnotherAccount) {
    if (::getuid() != 0) GTEST_SKIP() << "another account's socket takes the superuser";
    // Held by a copy that is stopped (here: one that does not listen yet).
    SingleInstanceLock holding;
    ASSERT_EQ(holding.acquire(), Take::Taken);
    const QString folder = home.file("elsewhere");
    const QString door =
        folder + '/' + SingleInstanceLock::doorName(SingleInstanceLock::defaultLockPath());
    pralo::test::StrangersSocket stranger(door, 65534, folder);
    ASSERT_TRUE(stranger.isListening());
    pralo::test::writeAll(SingleInstanceLock::defaultLockPath(), QFile::encodeName(door) + '\n');
    const QString failure = "Another account (" + accountName(65534) + ") listens at " + door +
                            ", where the running copy of Tandril is to be found; nothing was "
                            "sent to it";

    SingleInstanceLock command;
    EXPECT_EQ(command.send(Request::ToggleDictation, 500ms), Delivery::Stranger);
    EXPECT_EQ(command.failure(), failure);
    SingleInstanceLock launch;
    EXPECT_EQ(launch.acquireOrHandOver(Request::Show, 500ms), Launch::Stranger);
    EXPECT_EQ(launch.failure(), failure);
    EXPECT_FALSE(launch.isHeld());
    EXPECT_GT(stranger.connections(), 1) << "it was there to be asked";
    EXPECT_EQ(stranger.received(), QByteArray()) << "and was told nothing";

    std::vector<Request> received;
    QTimer::singleShot(300, [&] {
        holding.listen([&](Request request, const SingleInstanceLock::Reply&) {
            received.push_back(request);
        });
    });
    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(Request::Show, 5s), Launch::HandedOver);
    EXPECT_EQ(received, std::vector<Request>{Request::Show});
    EXPECT_EQ(stranger.received(), QByteArray());
}

// A launch is told what the running copy did with its request, in one line
// whatever the text; a request left without a reply (and the plain answer of
// earlier versions) is done, with nothing more to say.
TEST_F(LinuxDesktopTest, TheLaunchIsToldWhatTheRunningCopyDidWithItsRequest) {
    struct Case {
        const char* name;
        std::optional<CommandAnswer> reply;
        QByteArray line;
        CommandAnswer told;
    };
    const std::vector<Case> cases = {
        {"done, and what",
         CommandAnswer{true, "Dictation started"},
         "done: Dictation started\n",
         {true, "Dictation started"}},
        {"left alone, and why",
         CommandAnswer{false, "a meeting is being recorded"},
         "ignored: a meeting is being recorded\n",
         {false, "a meeting is being recorded"}},
        {"a text of several lines",
         CommandAnswer{true, "one\ntwo\r\nthree"},
         "done: one two  three\n",
         {true, "one two  three"}},
        {"no reply", std::nullopt, "done\n", {true, ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SingleInstanceLock running;
        ASSERT_EQ(running.acquire(), Take::Taken);
        ASSERT_TRUE(running.listen([&](Request, const SingleInstanceLock::Reply& reply) {
            if (c.reply) {
                reply(*c.reply);
                reply(CommandAnswer{false, "a second reply counts for nothing"});
            }
        }));
        RawClient raw(running.doorPath());
        ASSERT_TRUE(raw.isConnected());
        raw.send(SingleInstanceLock::kToggleDictationRequest);
        EXPECT_TRUE(pralo::test::waitUntil([&] { return raw.hungUp(); }, 5s));
        EXPECT_EQ(raw.received, c.line);

        SingleInstanceLock command;
        EXPECT_EQ(command.send(Request::ToggleDictation), Delivery::Delivered);
        EXPECT_EQ(command.answer().done, c.told.done);
        EXPECT_EQ(command.answer().text, c.told.text);
    }
}

// A copy that says what it does before the slow part of doing it is heard
// within the launch's patience, however long the doing takes.
TEST_F(LinuxDesktopTest, AnAnswerGivenBeforeTheSlowPartReachesTheLaunchInTime) {
    InstanceHolder running;
    ASSERT_TRUE(running.says("listening")) << running.log().toStdString();
    running.tell("slow");
    settle();
    QElapsedTimer clock;
    clock.start();
    SingleInstanceLock command;
    EXPECT_EQ(command.send(Request::ToggleDictation, 1s), Delivery::Delivered);
    EXPECT_LT(clock.elapsed(), 2500) << "heard before the copy was done";
    EXPECT_EQ(command.answer().text, "Dictation started");
    EXPECT_TRUE(running.says("toggled"));
    running.tell("quit");
    EXPECT_EQ(running.exitCode(), 0) << running.log().toStdString();
}

// With no room to write the door's place into the lock file at start (a full
// disk), the copy says so once and tries again while the trouble lasts; no
// part of a line is left for a launch to follow. Once there is room, the
// place is written and launches hand over.
TEST_F(LinuxDesktopTest, WithoutRoomTheDoorsPlaceIsWrittenOnceThereIs) {
    InstanceHolder running({"--no-room"});
    ASSERT_TRUE(running.says("listening")) << running.log().toStdString();
    const QString lock = SingleInstanceLock::defaultLockPath();
    const QString outage = "[Pralo] ERROR: Cannot write where later launches find this copy into " +
                           lock + ": File too large; trying again every 3 s\n";
    ASSERT_TRUE(pralo::test::waitUntil([&] { return running.log().contains(outage); }, 5s))
        << running.log().toStdString();
    EXPECT_EQ(pralo::test::readAll(lock), QByteArray()) << "no half line";
    SingleInstanceLock early;
    EXPECT_EQ(early.acquireOrHandOver(Request::Show, 300ms), Launch::Unanswered);
    EXPECT_FALSE(early.isHeld()) << "it never runs beside the copy";

    running.tell("room");
    ASSERT_TRUE(running.says("roomy"));
    ASSERT_TRUE(
        pralo::test::waitUntil([] { return !SingleInstanceLock().recordedDoor().isEmpty(); }, 5s));
    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_TRUE(running.says("shown"));
    running.tell("quit");
    EXPECT_EQ(running.exitCode(), 0) << running.log().toStdString();
    const QString log = running.log();
    EXPECT_EQ(log.count(outage), 1) << log.toStdString();
    EXPECT_TRUE(
        log.endsWith("[Pralo] The instance lock says again where later launches find this copy\n"))
        << log.toStdString();
}

// The state folder is moved away while the copy cannot look (stopped, or
// busy), and a launch meanwhile finds no lock and no door (there is no session
// runtime folder: the doors are in the state folder) and runs. Once the first
// copy looks, another process holds the lock at its place. Where that is
// another copy, the first one stands down, at once when the other's door
// answers, else once the other has held the lock for a whole retry pause: it
// stops listening and leaves the other's door alone, and later launches reach
// the other. A launch that holds the new lock only for a moment to look at it
// is no copy: the first copy takes the lock back and runs on.
TEST_F(LinuxDesktopTest, ACopyWhoseLockAnotherCopyTookStandsDown) {
    environment.setPath("XDG_RUNTIME_DIR", QString());
    // The shared fallback folder is in the way: the doors go into the state folder.
    pralo::test::writeAll(fallbackFolder(), "not a folder");
    const QString lock = SingleInstanceLock::defaultLockPath();
    const QString folder = QFileInfo(lock).absolutePath();
    const QByteArray encodedFolder = QFile::encodeName(folder);
    const QString line = "[Pralo] Another copy of Tandril holds the instance lock " + lock +
                         " now; this copy stops listening for later launches, saves what it "
                         "holds and quits\n";
    enum class Other { ListeningCopy, StartingCopy, LookingLaunch };
    struct Case {
        const char* name;
        Other other;
    };
    const std::vector<Case> cases = {
        {"another copy that listens", Other::ListeningCopy},
        {"another copy that does not listen yet", Other::StartingCopy},
        {"a launch that looks at the lock for a moment", Other::LookingLaunch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pralo::test::ManualTimeService time;
        QDir(folder).removeRecursively();
        QDir(folder + ".old").removeRecursively();
        auto first = std::make_unique<RunningCopy>();
        ASSERT_TRUE(first->listening);
        const QString door = first->lock.doorPath();
        ASSERT_EQ(door, doorIn(folder + "/runtime"));
        settle();

        ASSERT_EQ(::rename(encodedFolder.constData(), (encodedFolder + ".old").constData()), 0);
        std::unique_ptr<RunningCopy> listening;
        std::unique_ptr<SingleInstanceLock> starting;
        int looking = -1;
        switch (c.other) {
            case Other::ListeningCopy:
                listening = std::make_unique<RunningCopy>();
                ASSERT_TRUE(listening->listening) << "the launch runs";
                ASSERT_EQ(listening->lock.doorPath(), door) << "its door where the first had its";
                break;
            case Other::StartingCopy:
                starting = std::make_unique<SingleInstanceLock>();
                ASSERT_EQ(starting->acquire(), Take::Taken);
                break;
            case Other::LookingLaunch:
                makePrivateFolder(folder);
                looking = ::open(encodedFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                ASSERT_EQ(::flock(looking, LOCK_SH | LOCK_NB), 0);
                break;
        }
        settle();  // the first copy looks

        switch (c.other) {
            case Other::ListeningCopy:
                EXPECT_EQ(first->stoodDown, 1) << "at once: the other's door answers";
                break;
            case Other::StartingCopy:
            case Other::LookingLaunch:
                EXPECT_EQ(first->stoodDown, 0) << "not yet";
                EXPECT_FALSE(isSocket(door)) << "no door where the other may make its own";
                EXPECT_EQ(time.pendingTimers(), 1u) << "it looks again after the pause";
                if (looking >= 0) ::close(std::exchange(looking, -1));
                time.advance(SingleInstanceLock::kRetryPause);
                break;
        }
        const bool standsDown = c.other != Other::LookingLaunch;
        EXPECT_EQ(first->stoodDown, standsDown ? 1 : 0);
        EXPECT_EQ(first->lock.isListening(), !standsDown);
        if (starting) {
            ASSERT_TRUE(starting->listen([](Request, const SingleInstanceLock::Reply&) {}));
        }
        if (standsDown) {
            EXPECT_EQ(time.pendingTimers(), 0u) << "nothing more of it runs";
            EXPECT_TRUE(isSocket(door)) << "the other copy's door stays";
            EXPECT_EQ(SingleInstanceLock().recordedDoor(), door);
            EXPECT_EQ(logText().count(line), 1) << logText().toStdString();
        } else {
            EXPECT_TRUE(fileLockHeld(lock)) << "the first copy holds it again";
            EXPECT_FALSE(logText().contains(line)) << logText().toStdString();
        }
        SingleInstanceLock later;
        EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_FALSE(later.isHeld());
        EXPECT_EQ(first->shown(), standsDown ? 0 : 1) << "the copy that runs is reached";
        if (listening) {
            EXPECT_EQ(listening->shown(), 1);
        }
        first.reset();
        EXPECT_EQ(isSocket(door), c.other != Other::LookingLaunch)
            << "the first copy's end leaves the other's door";
        QFile::remove(Paths::logFile());
    }
}

// Whoever listens at the door's place when the copy makes its door again (a
// program of the user's, a copy that has not stood down yet) keeps its
// socket: the copy says so and tries again, and takes the place once nobody
// listens there any more.
TEST_F(LinuxDesktopTest, ASocketSomebodyListensOnIsNeverRemoved) {
    pralo::test::ManualTimeService time;
    RunningCopy running;
    ASSERT_TRUE(running.listening);
    settle();
    const QString door = running.lock.doorPath();
    const QByteArray encoded = QFile::encodeName(door);
    ASSERT_EQ(::unlink(encoded.constData()), 0);
    // Someone else listens there before the copy has looked.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    const int other = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(other, 4), 0);
    const auto otherIsThere = [&] {
        RawClient client(door);
        if (!client.isConnected()) return false;
        const int taken = ::accept4(other, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (taken >= 0) ::close(taken);
        return taken >= 0;
    };
    settle();
    const QString error =
        "[Pralo] ERROR: Cannot listen for later launches: another process "
        "listens at " +
        door + "; trying again every 3 s\n";
    EXPECT_TRUE(logText().contains(error)) << logText().toStdString();
    EXPECT_TRUE(otherIsThere()) << "its socket is left alone";
    EXPECT_EQ(time.pendingTimers(), 1u);
    time.advance(SingleInstanceLock::kRetryPause * 2);
    EXPECT_TRUE(otherIsThere());
    EXPECT_EQ(logText().count(error), 1);

    ::close(other);  // its socket file stays, with nobody listening
    ASSERT_TRUE(isSocket(door));
    time.advance(SingleInstanceLock::kRetryPause);
    EXPECT_TRUE(running.lock.isListening());
    EXPECT_EQ(time.pendingTimers(), 0u);
    SingleInstanceLock later;
    EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
    EXPECT_EQ(running.shown(), 1);
    EXPECT_TRUE(logText().endsWith("[Pralo] Listening for later launches again\n"))
        << logText().toStdString();
}

// The lock file's mode changed under the running copy (a careless tool, or a
// person): the copy makes it readable and writable by the user alone again,
// so launches can read it, and says so once; its own change wakes it once
// and nothing more, so nothing spins and nothing waits on a timer. Told
// again when it comes back later.
TEST_F(LinuxDesktopTest, ALockWhoseModeIsChangedIsMadePrivateAgainWithoutSpinning) {
    pralo::test::ManualTimeService time;
    const AsAUser user;
    RunningCopy running;
    ASSERT_TRUE(running.listening);
    settle();
    const QString lock = SingleInstanceLock::defaultLockPath();
    const QString line = "[Pralo] The instance lock " + lock +
                         " had its permissions changed; this copy made it readable and writable "
                         "by you alone again\n";
    const std::vector<mode_t> modes = {0000, 0200, 0400, 0644};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), mode), 0);
        settle();
        EXPECT_EQ(pralo::test::modeOf(lock), 0600);
        EXPECT_FALSE(watchEventWaiting()) << "its own change does not feed it";
        EXPECT_EQ(time.pendingTimers(), 0u);
        EXPECT_EQ(SingleInstanceLock().recordedDoor(), running.lock.doorPath());
        SingleInstanceLock later;
        EXPECT_EQ(later.acquireOrHandOver(), Launch::HandedOver);
    }
    EXPECT_EQ(running.shown(), int(modes.size()));
    EXPECT_EQ(logText().count(line), 1) << logText().toStdString();
    EXPECT_FALSE(logText().contains("ERROR")) << logText().toStdString();

    time.advance(InstanceDoor::kRelogAfter);
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), 0000), 0);
    settle();
    EXPECT_EQ(pralo::test::modeOf(lock), 0600);
    EXPECT_EQ(logText().count(line), 2) << "told again later";
}

// Something that cannot be opened is put in the lock's place while the copy
// runs (a link, a pipe, a file closed to the user, a folder): the copy says so
// and runs on, with nothing spinning and nothing waiting on a timer, and later
// launches and commands reach it at its door meanwhile. Once that thing goes,
// the copy holds the lock at its place again; when it comes back later, the
// copy says so again.
TEST_F(LinuxDesktopTest, SomethingThatCannotBeOpenedInTheLocksPlaceKeepsNoLaunchOut) {
    const AsAUser user;
    const QString lock = SingleInstanceLock::defaultLockPath();
    const QByteArray encoded = QFile::encodeName(lock);
    const QByteArray made = encoded + ".new";
    // Each thing is made beside the lock and moved over it, as `mv` does.
    struct Case {
        const char* name;
        std::function<void()> make;
        QString reason;
    };
    const std::vector<Case> cases = {
        {"a link", [&] { ASSERT_EQ(::symlink("elsewhere", made.constData()), 0); },
         "it is a symbolic link"},
        {"a named pipe", [&] { ASSERT_EQ(::mkfifo(made.constData(), 0600), 0); },
         "it is not a regular file"},
        {"a file closed to the user",
         [&] {
             pralo::test::writeAll(QFile::decodeName(made), "");
             ASSERT_EQ(::chmod(made.constData(), 0000), 0);
         },
         "Permission denied"},
        {"a folder", [&] { ASSERT_EQ(::mkdir(made.constData(), 0700), 0); },
         "it is not a regular file"},
    };
    const auto putInPlace = [&](const Case& c) {
        c.make();
        if (QFileInfo(QFile::decodeName(made)).isDir()) {
            ASSERT_EQ(::unlink(encoded.constData()), 0);
        }
        ASSERT_EQ(::rename(made.constData(), encoded.constData()), 0);
    };
    const auto takeAway = [&] {
        if (::unlink(encoded.constData()) != 0) {
            ASSERT_EQ(::rmdir(encoded.constData()), 0);
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pralo::test::ManualTimeService time;
        QFile::remove(Paths::logFile());
        RunningCopy running;
        ASSERT_TRUE(running.listening);
        const QString door = running.lock.doorPath();
        settle();
        const QString error =
            "[Pralo] ERROR: The instance lock was removed or replaced and cannot be held at its "
            "place again: Cannot open the instance lock " +
            lock + ": " + c.reason + "\n";

        putInPlace(c);
        if (HasFatalFailure()) return;
        settle();
        EXPECT_EQ(logText().count(error), 1) << logText().toStdString();
        EXPECT_TRUE(running.lock.isListening());
        EXPECT_EQ(time.pendingTimers(), 0u) << "it waits for a change, not for a timer";
        EXPECT_FALSE(watchEventWaiting()) << "nothing spins";
        {
            SingleInstanceLock later;
            EXPECT_EQ(later.acquireOrHandOver(Request::Show, 2s), Launch::HandedOver);
            EXPECT_FALSE(later.isHeld());
            SingleInstanceLock command;
            EXPECT_EQ(command.send(Request::ToggleDictation, 2s), Delivery::Delivered);
        }
        EXPECT_EQ(running.requests,
                  (std::vector<Request>{Request::Show, Request::ToggleDictation}));

        takeAway();
        settle();
        EXPECT_TRUE(fileLockHeld(lock)) << "held at its place again";
        EXPECT_EQ(SingleInstanceLock().recordedDoor(), door);
        EXPECT_EQ(pralo::test::modeOf(lock), 0600);
        EXPECT_EQ(time.pendingTimers(), 0u);

        // Again, later: told again.
        time.advance(InstanceDoor::kRelogAfter);
        putInPlace(c);
        settle();
        EXPECT_EQ(logText().count(error), 2) << logText().toStdString();
        takeAway();
        settle();
        EXPECT_TRUE(fileLockHeld(lock));
        SingleInstanceLock after;
        EXPECT_EQ(after.acquireOrHandOver(), Launch::HandedOver);
        EXPECT_EQ(running.shown(), 2);
    }
}

TEST_F(LinuxDesktopTest, AutostartEntryIsWrittenOnceAndQuoted) {
    EXPECT_FALSE(Autostart::isEnabled());
    EXPECT_EQ(Autostart::enable(QStringLiteral("/opt/my apps/tandril")), std::nullopt);
    EXPECT_TRUE(Autostart::isEnabled());
    EXPECT_TRUE(Autostart::entryPath().startsWith(home.path()));
    const QString text = QString::fromUtf8(pralo::test::readAll(Autostart::entryPath()));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/my apps/tandril\" --at-login\n"))
        << "a login starts it as a login, not as the person's launch";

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

// An entry an older version wrote starts the program as the person's launch
// would; at start the one that names this program gets the option of a start
// at login, right after the program, with everything else in it kept. An
// entry of another program or of another copy, one without a command, and
// one up to date already are left as they are.
TEST_F(LinuxDesktopTest, AnOlderAutostartEntryOfThisProgramGetsTheLoginOption) {
    using Outcome = Autostart::Update::Outcome;
    // This program, and a link to it that an entry may name instead.
    const QString program = home.file("opt/tandril");
    QDir().mkpath(home.file("opt"));
    pralo::test::writeAll(program, "#!/bin/sh\n");
    const QString link = home.file("opt/tandril-link");
    ASSERT_TRUE(QFile::link(program, link));
    const QString odd = QStringLiteral("/opt/a\"b$c`d\\e%f/tandril");
    struct Case {
        const char* name;
        QString executable;
        QString exec;  // the entry's Exec line
        Outcome outcome;
        QString after;  // the Exec line afterwards
    };
    const QString quoted = Autostart::quoteExec(program);
    const std::vector<Case> cases = {
        {"an older version's", program, "Exec=" + quoted, Outcome::Updated,
         "Exec=" + quoted + " --at-login"},
        {"unquoted", program, "Exec=" + program, Outcome::Updated,
         "Exec=" + program + " --at-login"},
        {"with Qt's options of the user's", program, "Exec=" + quoted + " -platform xcb",
         Outcome::Updated, "Exec=" + quoted + " --at-login -platform xcb"},
        {"spaces around the key's equals sign", program, "Exec = " + quoted, Outcome::Updated,
         "Exec=" + quoted + " --at-login"},
        {"through a link", program, "Exec=" + Autostart::quoteExec(link), Outcome::Updated,
         "Exec=" + Autostart::quoteExec(link) + " --at-login"},
        {"quoted characters", odd, "Exec=" + Autostart::quoteExec(odd), Outcome::Updated,
         "Exec=" + Autostart::quoteExec(odd) + " --at-login"},
        {"run through env", program, "Exec=env QT_QPA_PLATFORM=xcb " + quoted, Outcome::Updated,
         "Exec=env QT_QPA_PLATFORM=xcb " + quoted + " --at-login"},
        {"up to date", program, "Exec=" + quoted + " --at-login", Outcome::Current,
         "Exec=" + quoted + " --at-login"},
        {"another program", program, "Exec=/usr/bin/other-app --at-login", Outcome::Foreign,
         "Exec=/usr/bin/other-app --at-login"},
        {"another copy", program, "Exec=\"/home/dev/build/tandril\"", Outcome::Foreign,
         "Exec=\"/home/dev/build/tandril\""},
        {"the option as the program", program, "Exec=--at-login", Outcome::Foreign,
         "Exec=--at-login"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray entry = ("[Desktop Entry]\nType=Application\nName=Tandril\n" + c.exec +
                                  "\nX-GNOME-Autostart-Delay=3\n[Desktop Action quit]\n"
                                  "Exec=" +
                                  quoted + " --quit\n")
                                     .toUtf8();
        pralo::test::writeAll(Autostart::entryPath(), entry);
        const Autostart::Update update = Autostart::bringUpToDate(c.executable);
        EXPECT_EQ(update.outcome, c.outcome);
        const QByteArray expected = QByteArray(entry).replace('\n' + c.exec.toUtf8() + '\n',
                                                              '\n' + c.after.toUtf8() + '\n');
        EXPECT_EQ(pralo::test::readAll(Autostart::entryPath()), expected);
        EXPECT_TRUE(Autostart::isEnabled());
    }

    // An entry with no command of its own, and none at all.
    const QByteArray actionsOnly =
        "[Desktop Entry]\nName=Tandril\n[Desktop Action quit]\nExec=" + quoted.toUtf8() + "\n";
    pralo::test::writeAll(Autostart::entryPath(), actionsOnly);
    EXPECT_EQ(Autostart::bringUpToDate(program).outcome, Outcome::Foreign);
    EXPECT_EQ(pralo::test::readAll(Autostart::entryPath()), actionsOnly);
    QFile::remove(Autostart::entryPath());
    EXPECT_EQ(Autostart::bringUpToDate(program).outcome, Outcome::Current);
    EXPECT_FALSE(QFile::exists(Autostart::entryPath())) << "nothing is written where none was";

    // What was written reads back as the program with the option.
    ASSERT_EQ(Autostart::enable(odd), std::nullopt);
    EXPECT_EQ(Autostart::bringUpToDate(odd).outcome, Outcome::Current);
    const auto exec = Autostart::readExec(Autostart::quoteExec(odd) + " --at-login", "--at-login");
    ASSERT_TRUE(exec.has_value());
    EXPECT_EQ(exec->program, odd);
    EXPECT_TRUE(exec->hasOption);
}
