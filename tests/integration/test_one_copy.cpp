// One copy of the real `tandril` program, whatever happens to its runtime
// folder: the copy that runs is decided by its lock in the user's own state
// folder, and the runtime folder holds only the door later launches knock at.
// Each case ends the same way: one copy runs, a later launch hands over and
// exits, one dictation is pasted once, and the running copy logged a handful
// of error lines at most. See end_to_end_fixture.h for what runs.
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include <atomic>
#include <csignal>
#include <memory>
#include <thread>
#include <vector>

#include <QJsonArray>
#include <QScopeGuard>

#include "core/data_folder.h"
#include "integration/end_to_end_fixture.h"
#include "support/file_state.h"
#include "support/process_cost.h"
#include "support/strangers_socket.h"
#include "support/temp_home.h"

using namespace pralo;
using namespace pralo::test;

namespace {

const QString kHandedOver =
    QStringLiteral("[Pralo] Another instance is already running. Exiting.\n");
const QString kLaunchedAgain =
    QStringLiteral("[Pralo] Launched again \u2014 showing the running instance\n");
const QString kDoorPutBack =
    QStringLiteral("[Pralo] The socket for later launches was removed; it is back in place\n");
const QString kStarted = QStringLiteral("[Pralo] Dictation started\n");
const QString kStopped = QStringLiteral("[Pralo] Dictation stopped\n");

void makeFolder(const QString& path, mode_t mode, uid_t owner = ::getuid()) {
    const QByteArray encoded = QFile::encodeName(path);
    ASSERT_EQ(::mkdir(encoded.constData(), 0700), 0) << path.toStdString();
    ASSERT_EQ(::chmod(encoded.constData(), mode), 0);
    ASSERT_EQ(::chown(encoded.constData(), owner, owner), 0);
}

// Removes a folder whatever is made in it meanwhile.
bool removeFolder(const QString& path) {
    for (int attempt = 0; attempt < 100 && QFileInfo::exists(path); ++attempt) {
        QDir(path).removeRecursively();
        if (QFileInfo::exists(path)) spin(20);
    }
    return !QFileInfo::exists(path);
}

class OneCopy : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The dictation is pasted as transcribed: only the copies' own error
        // lines are counted.
        ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
    }

    // Copies of the program with this test's home folder, running or launched.
    int copiesRunning() {
        const QString program = QFileInfo(QStringLiteral(PRALO_TANDRIL)).canonicalFilePath();
        const QByteArray ownHome = "HOME=" + QFile::encodeName(home.path());
        int copies = 0;
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs)) {
            if (pid.toInt() <= 0) continue;
            if (QFileInfo("/proc/" + pid + "/exe").canonicalFilePath() != program) continue;
            QFile environ("/proc/" + pid + "/environ");
            if (environ.open(QIODevice::ReadOnly) &&
                environ.readAll().split('\0').contains(ownHome)) {
                ++copies;
            }
        }
        return copies;
    }

    QString recordedDoor() const { return pralo::test::recordedDoor(home.path()); }
    // Stops or continues the running copy (never pid 0: this test's own group).
    void signalApp(int number) {
        if (const qint64 pid = app.processId(); pid > 0) ::kill(pid_t(pid), number);
    }
    bool doorIsAt(const QString& path) const {
        struct stat status {};
        return recordedDoor() == path &&
               ::lstat(QFile::encodeName(path).constData(), &status) == 0 &&
               S_ISSOCK(status.st_mode);
    }

    // A launch of the program, started now.
    std::unique_ptr<QProcess> launch(const QStringList& arguments = {}) {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(PRALO_TANDRIL), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        return process;
    }
    struct Ended {
        int code = -1;  // -1: still running, or it crashed
        QString said;
    };
    // Waits for a launch to end, taking the running copy's log meanwhile.
    Ended finish(QProcess& process, int timeoutMs = 15000) {
        spinUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
        Ended ended;
        if (process.state() == QProcess::NotRunning &&
            process.exitStatus() == QProcess::NormalExit) {
            ended.code = process.exitCode();
        }
        ended.said = QString::fromUtf8(process.readAllStandardError());
        return ended;
    }

    // A launch that hands over: it exits at once with its line, and the
    // running copy shows itself.
    void expectHandsOver(const Ended& ended) {
        EXPECT_EQ(ended.code, 0) << ended.said.toStdString();
        EXPECT_TRUE(ended.said.endsWith(kHandedOver)) << ended.said.toStdString();
        EXPECT_FALSE(ended.said.contains("ERROR")) << ended.said.toStdString();
        EXPECT_FALSE(ended.said.contains("Ready.")) << "it never ran";
    }

    static QStringList errorLines(const QString& log) {
        return log.split(u'\n').filter(QStringLiteral("ERROR"));
    }

    // How every case ends: one copy runs; a later launch hands over; one
    // dictation is uploaded, pasted and recorded once; at most
    // `errorsAllowed` error lines in the running copy's log.
    void expectOneCopyThatDictatesOnce(int errorsAllowed) {
        expectOneCopyThatDictatesOnce(errorsAllowed, appLog);
    }
    // The same, where the copy that runs is one whose log is `running`.
    void expectOneCopyThatDictatesOnce(int errorsAllowed, const QString& running) {
        EXPECT_EQ(copiesRunning(), 1);
        const qsizetype shown = running.count(kLaunchedAgain);
        auto later = launch();
        expectHandsOver(finish(*later));
        EXPECT_TRUE(spinUntil([&] { return running.count(kLaunchedAgain) == shown + 1; }, 5000))
            << running.toStdString();
        EXPECT_EQ(running.count("[Pralo] Ready.\n"), 1);

        // The home window it showed has the focus; the user goes back to the editor.
        spin(500);
        focusEditor();
        dictate(QStringLiteral("Hello, this is a test."));
        const QString expected = QStringLiteral("Hello, this is a test.");
        EXPECT_TRUE(editor.waitForText(expected, 15000)) << editor.text().toStdString() << "\n"
                                                         << appLog.toStdString();
        spin(2000);  // a second copy's paste would have come by now
        EXPECT_EQ(editor.text(), expected) << "pasted once";
        EXPECT_EQ(transcriptionRequests().size(), 1u) << "uploaded once";
        EXPECT_EQ(stats().value("history").toArray().size(), 1)
            << "recorded once: " << QJsonDocument(stats()).toJson().toStdString();
        EXPECT_EQ(copiesRunning(), 1);
        EXPECT_LE(errorLines(running).size(), errorsAllowed)
            << errorLines(running).join(u'\n').toStdString();
    }
};

}  // namespace

// The running copy is stopped (a debugger, or a main thread busy for long)
// while a cleaner removes its door. A launch meanwhile waits for the door and
// hands over once the copy goes on; one that would have to wait longer says
// that it could not reach the running copy and exits. Neither runs beside it,
// and the request given up on is not acted on later.
TEST_F(OneCopy, AStoppedCopyWhoseDoorIsRemovedStaysTheOnlyOne) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString runtime = home.filePath("runtime");
    const QString door = recordedDoor();
    ASSERT_TRUE(door.startsWith(runtime + '/')) << door.toStdString();

    signalApp(SIGSTOP);
    for (const QString& name : QDir(runtime).entryList(QDir::Files | QDir::System)) {
        ASSERT_TRUE(QFile::remove(runtime + '/' + name)) << name.toStdString();
    }
    ASSERT_FALSE(QFileInfo::exists(door));
    auto waiting = launch();
    spin(1500);
    EXPECT_EQ(waiting->state(), QProcess::Running) << "it waits for the door";
    signalApp(SIGCONT);
    expectHandsOver(finish(*waiting));
    EXPECT_TRUE(waitForLog(kLaunchedAgain, 5000)) << appLog.toStdString();
    EXPECT_TRUE(doorIsAt(door));

    signalApp(SIGSTOP);
    auto impatient = launch();
    const Ended gaveUp = finish(*impatient, 20000);
    signalApp(SIGCONT);
    EXPECT_EQ(gaveUp.code, 1) << gaveUp.said.toStdString();
    EXPECT_TRUE(
        gaveUp.said.contains("[Pralo] ERROR: Could not reach the running copy of Tandril\n"))
        << gaveUp.said.toStdString();
    EXPECT_FALSE(gaveUp.said.contains("Ready."));
    spin(1000);
    EXPECT_EQ(appLog.count(kLaunchedAgain), 1) << "the request given up on is dropped";

    expectOneCopyThatDictatesOnce(0);
    EXPECT_EQ(appLog.count(kDoorPutBack), 1) << appLog.toStdString();
}

// A cleaner that removes whatever it finds in the runtime folder every half
// millisecond, while launches keep coming: every launch hands over, and the
// log says it once, not thousands of times.
TEST_F(OneCopy, ARemovalStormWithLaunchesComingLeavesOneCopy) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString runtime = home.filePath("runtime");
    const QString door = recordedDoor();
    ASSERT_TRUE(door.startsWith(runtime + '/')) << door.toStdString();
    std::atomic<bool> storming{true};
    std::atomic<int> removed{0};
    std::thread cleaner([&] {
        const QByteArray folder = QFile::encodeName(runtime);
        while (storming) {
            for (const QString& name : QDir(runtime).entryList(QDir::Files | QDir::System)) {
                if (::unlink((folder + '/' + QFile::encodeName(name)).constData()) == 0) ++removed;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    std::vector<std::unique_ptr<QProcess>> launches;
    for (int i = 0; i < 10; ++i) {
        launches.push_back(launch());
        spin(300 + (i * 173) % 400);  // 0.3 to 0.7 s apart
    }
    std::vector<Ended> ended;
    for (auto& later : launches) ended.push_back(finish(*later, 20000));
    storming = false;
    cleaner.join();
    for (size_t i = 0; i < ended.size(); ++i) {
        SCOPED_TRACE(i);
        expectHandsOver(ended[i]);
    }
    EXPECT_GT(removed.load(), 1000) << "the storm went on throughout";
    EXPECT_TRUE(spinUntil([&] { return appLog.count(kLaunchedAgain) == 10; }, 5000))
        << appLog.toStdString();
    EXPECT_TRUE(spinUntil([&] { return doorIsAt(door); }, 5000));

    expectOneCopyThatDictatesOnce(0);
    EXPECT_EQ(appLog.count(kDoorPutBack), 1) << "one line for the whole storm";
}

// The runtime folder goes while the copy runs, under a parent the program
// cannot write to (as /run/user is): removed, replaced by a file, made
// read-only, or reached through a link that is pointed elsewhere. The door
// stays where it is while that still works, else goes to the next private
// runtime folder; later launches find it through the lock file either way.
enum class RuntimeChange { Removed, ReplacedByAFile, MadeReadOnly, LinkPointedElsewhere };

struct RuntimeCase {
    const char* name;
    RuntimeChange change;
    bool doorMoves;
};

void PrintTo(const RuntimeCase& c, std::ostream* out) {
    *out << c.name;
}

class RuntimeFolderGoes : public OneCopy, public ::testing::WithParamInterface<RuntimeCase> {};

TEST_P(RuntimeFolderGoes, LaterLaunchesStillFindTheOneCopy) {
    if (::getuid() != 0) GTEST_SKIP() << "a parent of another account's takes the superuser";
    const RuntimeCase& c = GetParam();
    // The parent belongs to another account and is closed to writing; the
    // program runs without the superuser's right to write anywhere, as a
    // user's program does, so it cannot make the folder again there.
    const QString parent = home.filePath("run-user");
    const QString runtime = parent + "/me";
    const QString tmp = home.filePath("tmp");
    ASSERT_NO_FATAL_FAILURE(makeFolder(parent, 0755, 65534));
    ASSERT_NO_FATAL_FAILURE(makeFolder(runtime, 0700));
    ASSERT_NO_FATAL_FAILURE(makeFolder(tmp, 01777));
    const QString link = home.filePath("runtime-link");
    if (c.change == RuntimeChange::LinkPointedElsewhere) {
        ASSERT_TRUE(QFile::link(runtime, link));
        environment.insert("XDG_RUNTIME_DIR", link);
    } else {
        environment.insert("XDG_RUNTIME_DIR", runtime);
    }
    environment.insert("TMPDIR", tmp);
    app.setChildProcessModifier(withoutFileOverrides);
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString door = recordedDoor();
    ASSERT_TRUE(door.startsWith(runtime + '/')) << door.toStdString();
    const QString fallback =
        tmp + "/tandril-" + QString::number(::getuid()) + '/' + QFileInfo(door).fileName();

    switch (c.change) {
        case RuntimeChange::Removed:
            ASSERT_TRUE(removeFolder(runtime));
            break;
        case RuntimeChange::ReplacedByAFile: {
            ASSERT_TRUE(removeFolder(runtime));
            QFile file(runtime);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("a file now\n");
            break;
        }
        case RuntimeChange::MadeReadOnly:
            ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), 0500), 0);
            break;
        case RuntimeChange::LinkPointedElsewhere: {
            const QString elsewhere = home.filePath("elsewhere");
            ASSERT_NO_FATAL_FAILURE(makeFolder(elsewhere, 0700));
            ASSERT_TRUE(QFile::remove(link));
            ASSERT_TRUE(QFile::link(elsewhere, link));
            break;
        }
    }
    const QString expected = c.doorMoves ? fallback : door;
    EXPECT_TRUE(spinUntil([&] { return doorIsAt(expected); }, 5000))
        << recordedDoor().toStdString() << "\n"
        << appLog.toStdString();
    if (c.doorMoves) {
        EXPECT_TRUE(waitForLog("[Pralo] The runtime folder " + runtime +
                                   " can no longer be used; later launches now find this copy "
                                   "at " +
                                   fallback + "\n",
                               5000))
            << appLog.toStdString();
    }

    expectOneCopyThatDictatesOnce(0);
    EXPECT_FALSE(appLog.contains("Permission denied")) << appLog.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    UnderAParentOfAnotherAccount, RuntimeFolderGoes,
    ::testing::Values(RuntimeCase{"Removed", RuntimeChange::Removed, true},
                      RuntimeCase{"ReplacedByAFile", RuntimeChange::ReplacedByAFile, true},
                      RuntimeCase{"MadeReadOnly", RuntimeChange::MadeReadOnly, false},
                      RuntimeCase{"LinkPointedElsewhere", RuntimeChange::LinkPointedElsewhere,
                                  false}),
    [](const ::testing::TestParamInfo<RuntimeCase>& info) { return info.param.name; });

// Without a session runtime folder, another account has made the shared
// "tandril-<uid>" folder first: the program leaves it alone and keeps its
// door in the user's state folder. The other account then removes it; a
// later launch still finds the running copy (and makes nothing there).
TEST_F(OneCopy, AnotherAccountsTemporaryFolderMadeAndRemovedLeavesOneCopy) {
    if (::getuid() != 0) GTEST_SKIP() << "making a folder as another account takes the superuser";
    const QString tmp = home.filePath("tmp");
    ASSERT_NO_FATAL_FAILURE(makeFolder(tmp, 01777));
    const QString theirs = tmp + "/tandril-" + QString::number(::getuid());
    ASSERT_NO_FATAL_FAILURE(makeFolder(theirs, 0700, 65534));
    const FileState before(theirs);
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("TMPDIR", tmp);

    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString state = home.filePath(".local/state/Tandril/runtime");
    EXPECT_TRUE(appLog.contains("[Pralo] ERROR: " + theirs +
                                " is not a private folder of this user; using " + state + "\n"))
        << appLog.toStdString();
    EXPECT_TRUE(recordedDoor().startsWith(state + '/')) << recordedDoor().toStdString();
    EXPECT_TRUE(FileState(theirs) == before) << "their folder is left as it is";
    EXPECT_EQ(QDir(theirs).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                     QDir::NoDotAndDotDot),
              QStringList());

    ASSERT_TRUE(QDir().rmdir(theirs));  // the other account removes it
    expectOneCopyThatDictatesOnce(1);
    EXPECT_FALSE(QFileInfo::exists(theirs)) << "no launch made it again";
}

// `tandril --toggle-dictation`, the command a desktop shortcut runs: it never
// runs a copy of its own. With a copy running, one command starts a
// dictation and the next one stops it, each saying so, and the text is
// pasted; with none, it says so and fails.
TEST_F(OneCopy, TheToggleCommandStartsAndStopsADictationInTheRunningCopy) {
    auto early = launch({QStringLiteral("--toggle-dictation")});
    const Ended none = finish(*early);
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.said, "[Pralo] ERROR: Tandril is not running; start it to use this command\n");

    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString wav = speech(QStringLiteral("Hello, this is a test."));
    auto on = launch({QStringLiteral("--toggle-dictation")});
    const Ended started = finish(*on);
    EXPECT_EQ(started.code, 0) << started.said.toStdString();
    EXPECT_EQ(started.said, kStarted);
    spin(400);  // the recorder's start
    ASSERT_EQ(run("paplay", {"-d", "mic", wav}), 0);
    spin(300);
    auto off = launch({QStringLiteral("--toggle-dictation")});
    const Ended stopped = finish(*off);
    EXPECT_EQ(stopped.code, 0) << stopped.said.toStdString();
    EXPECT_EQ(stopped.said, kStopped);

    const QString expected = QStringLiteral("Hello, this is a test.");
    EXPECT_TRUE(editor.waitForText(expected, 15000)) << editor.text().toStdString() << "\n"
                                                     << appLog.toStdString();
    spin(1000);
    EXPECT_EQ(editor.text(), expected) << "pasted once";
    EXPECT_EQ(transcriptionRequests().size(), 1u);
    EXPECT_EQ(appLog.count("[Pralo] Dictation toggled by command\n"), 2);
    EXPECT_EQ(appLog.count(kLaunchedAgain), 0) << "no window comes up";
    EXPECT_EQ(copiesRunning(), 1);
}

// The lock file goes while the copy runs: removed, or replaced as a sync or
// restore tool replaces it (a copy renamed over it, same owner and mode),
// even while the copy is stopped and cannot take it back yet. A launch then
// does not run beside it: it waits for the copy and hands over. The copy
// holds the lock at its place again, at once when it runs, and every later
// launch hands over.
enum class LockChange { Removed, Replaced };

class LockFileGoes : public OneCopy, public ::testing::WithParamInterface<LockChange> {
protected:
    void change(const QString& lock) {
        if (GetParam() == LockChange::Removed) {
            ASSERT_TRUE(QFile::remove(lock));
        } else {
            ASSERT_EQ(run("cp", {lock, lock + ".new"}), 0);
            ASSERT_EQ(run("mv", {lock + ".new", lock}), 0);
        }
    }
};

TEST_P(LockFileGoes, OneCopyStaysAndLaterLaunchesHandOver) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString lock = home.filePath(".local/state/Tandril/tandril.lock");
    const QString door = recordedDoor();
    ASSERT_FALSE(door.isEmpty());
    const QString heldAgain = "[Pralo] The instance lock " + lock +
                              " was removed or replaced; this copy holds it at its place again\n";

    signalApp(SIGSTOP);
    ASSERT_NO_FATAL_FAILURE(change(lock));
    auto waiting = launch();
    spin(1500);
    EXPECT_EQ(waiting->state(), QProcess::Running) << "it waits for the copy";
    signalApp(SIGCONT);
    expectHandsOver(finish(*waiting));
    EXPECT_TRUE(waitForLog(heldAgain, 5000)) << appLog.toStdString();
    EXPECT_TRUE(spinUntil([&] { return doorIsAt(door); }, 5000));

    // While it runs, the copy takes its lock back as soon as it goes.
    ASSERT_NO_FATAL_FAILURE(change(lock));
    spin(500);
    EXPECT_TRUE(doorIsAt(door));
    expectOneCopyThatDictatesOnce(0);
    EXPECT_EQ(appLog.count(heldAgain), 1) << appLog.toStdString();
}

INSTANTIATE_TEST_SUITE_P(RemovedOrReplaced, LockFileGoes,
                         ::testing::Values(LockChange::Removed, LockChange::Replaced),
                         [](const ::testing::TestParamInfo<LockChange>& info) {
                             return info.param == LockChange::Removed ? "Removed" : "Replaced";
                         });

// Without a session runtime folder the door is in "tandril-<uid>" in the
// temporary folder. While the copy is stopped (busy), a cleaner removes that
// folder and another account makes it again and listens at the door's name;
// then the lock file's line is changed to lead to another socket of that
// account. The user's launch and command send that account nothing: they say
// who listens there, exit with 1 and never run. Once the copy goes on, it
// moves its door out of that account's reach, and later launches hand over.
TEST_F(OneCopy, AnotherAccountListeningAtTheDoorIsToldNothing) {
    if (::getuid() != 0) GTEST_SKIP() << "listening as another account takes the superuser";
    const QString tmp = home.filePath("tmp");
    ASSERT_NO_FATAL_FAILURE(makeFolder(tmp, 01777));
    environment.remove("XDG_RUNTIME_DIR");
    environment.insert("TMPDIR", tmp);
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString folder = tmp + "/tandril-" + QString::number(::getuid());
    const QString door = recordedDoor();
    ASSERT_TRUE(door.startsWith(folder + '/')) << door.toStdString();

    signalApp(SIGSTOP);
    ASSERT_TRUE(removeFolder(folder));
    test::StrangersSocket stranger(door, 65534, folder);
    ASSERT_TRUE(stranger.isListening());
    const QString elsewhere = home.filePath("elsewhere");
    const QString otherDoor = elsewhere + '/' + QFileInfo(door).fileName();
    test::StrangersSocket other(otherDoor, 65534, elsewhere);
    ASSERT_TRUE(other.isListening());
    const auto toldNothing = [](const QString& at) {
        return "[Pralo] ERROR: Another account (" + accountName(65534) + ") listens at " + at +
               ", where the running copy of Tandril is to be found; nothing was sent to it\n";
    };
    const auto expectToldNothing = [&](const QStringList& arguments, const QString& at) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        auto launched = launch(arguments);
        const Ended ended = finish(*launched, 20000);
        EXPECT_EQ(ended.code, 1) << ended.said.toStdString();
        EXPECT_TRUE(ended.said.contains(toldNothing(at))) << ended.said.toStdString();
        EXPECT_FALSE(ended.said.contains("Ready.")) << "it never ran";
    };
    expectToldNothing({}, door);
    expectToldNothing({"--toggle-dictation"}, door);
    test::writeAll(home.filePath(".local/state/Tandril/tandril.lock"),
                   QFile::encodeName(otherDoor) + '\n');
    expectToldNothing({"--toggle-dictation"}, otherDoor);
    EXPECT_GT(stranger.connections(), 0) << "it was there to be asked";
    EXPECT_GT(other.connections(), 0);
    EXPECT_EQ(stranger.received(), QByteArray()) << "and was told nothing";
    EXPECT_EQ(other.received(), QByteArray());

    signalApp(SIGCONT);
    const QString moved =
        home.filePath(".local/state/Tandril/runtime/") + QFileInfo(door).fileName();
    EXPECT_TRUE(spinUntil([&] { return doorIsAt(moved); }, 5000)) << recordedDoor().toStdString();
    // The one error line: that folder is not the user's any more.
    expectOneCopyThatDictatesOnce(1);
    EXPECT_EQ(stranger.received(), QByteArray());
    EXPECT_EQ(other.received(), QByteArray());
    EXPECT_EQ(appLog.count(kLaunchedAgain), 1) << "the requests told nothing were never made";
}

// The state folder's disk is full when the copy starts (a small memory file
// system, filled): it runs, says once that it cannot write where later
// launches find it and tries again while that lasts, with no part of a line
// in the lock file; a launch meanwhile says it could not reach the copy and
// does not run. Once there is room, the copy writes its door into the lock
// file and later launches hand over.
TEST_F(OneCopy, AFullDiskAtStartIsWaitedOutAndThenLaunchesHandOver) {
    if (::getuid() != 0) GTEST_SKIP() << "mounting a small disk takes the superuser";
    const QString disk = home.filePath("state-disk");
    ASSERT_TRUE(QDir().mkpath(disk));
    ASSERT_EQ(run("mount", {"-t", "tmpfs", "-o", "size=256k,mode=0700", "tmpfs", disk}), 0);
    const auto unmount = qScopeGuard([&] {
        stopApp();
        run("umount", {"-l", disk});
    });
    environment.insert("XDG_STATE_HOME", disk);
    ASSERT_NO_FATAL_FAILURE(makeFolder(disk + "/Tandril", 0700));
    {
        QFile filler(disk + "/filler");
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    const QString lock = disk + "/Tandril/tandril.lock";
    const auto lockLine = [&] { return test::readAll(lock); };

    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString outage = "[Pralo] ERROR: Cannot write where later launches find this copy into " +
                           lock + ": No space left on device; trying again every 3 s\n";
    EXPECT_TRUE(waitForLog(outage, 5000)) << appLog.toStdString();
    EXPECT_EQ(lockLine(), QByteArray()) << "no part of a line";
    auto early = launch();
    const Ended unreached = finish(*early, 20000);
    EXPECT_EQ(unreached.code, 1) << unreached.said.toStdString();
    EXPECT_TRUE(
        unreached.said.contains("[Pralo] ERROR: Could not reach the running copy of "
                                "Tandril\n"))
        << unreached.said.toStdString();
    EXPECT_FALSE(unreached.said.contains("Ready.")) << "it never ran";
    EXPECT_EQ(copiesRunning(), 1);

    ASSERT_TRUE(QFile::remove(disk + "/filler"));
    EXPECT_TRUE(spinUntil([&] { return lockLine().endsWith(".sock\n"); }, 10000))
        << lockLine().constData();
    EXPECT_TRUE(waitForLog(
        "[Pralo] The instance lock says again where later launches find this copy\n", 5000))
        << appLog.toStdString();
    expectOneCopyThatDictatesOnce(1);
    EXPECT_EQ(appLog.count(outage), 1) << appLog.toStdString();
}

// Fifty `tandril --toggle-dictation` at once, with every processor kept
// busy: each command says what the copy did with it (started, stopped, left
// it alone and why, or could not be reached and so did nothing) and exits
// 0 exactly when it was done; and the copy did just that: it took as many
// requests as the commands say it did, started as many dictations as they
// say, and is left recording exactly when they leave it so.
TEST_F(OneCopy, FiftyCommandsAtOnceAreEachToldWhatTheCopyDid) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        load.emplace_back([&busy] {
            while (busy) {
            }
        });
    }
    std::vector<std::unique_ptr<QProcess>> commands;
    for (int i = 0; i < 50; ++i) commands.push_back(launch({QStringLiteral("--toggle-dictation")}));
    std::vector<Ended> ended;
    for (auto& command : commands) ended.push_back(finish(*command, 60000));
    busy = false;
    for (std::thread& thread : load) thread.join();

    const QString processing =
        "[Pralo] ERROR: The dictation was not toggled: the last dictation is still being "
        "processed\n";
    const QString unreached =
        "[Pralo] ERROR: The running copy of Tandril could not be reached in time; it has done "
        "nothing with this command\n";
    int started = 0;
    int stopped = 0;
    int unreachedCount = 0;
    for (size_t i = 0; i < ended.size(); ++i) {
        const Ended& e = ended[i];
        if (e.said == kStarted && e.code == 0) {
            ++started;
        } else if (e.said == kStopped && e.code == 0) {
            ++stopped;
        } else if (e.said == unreached && e.code == 1) {
            ++unreachedCount;
        } else if (e.said != processing || e.code != 1) {
            ADD_FAILURE() << "command " << i << " ended " << e.code << ": " << e.said.toStdString();
        }
    }
    // What the copy did: a line for each request it took, one for each start.
    EXPECT_TRUE(spinUntil(
        [&] {
            return appLog.count("[Pralo] Dictation toggled by command\n") == 50 - unreachedCount;
        },
        5000))
        << appLog.count("[Pralo] Dictation toggled by command\n") << " taken, " << unreachedCount
        << " said not reached";
    // Each start logs its context once the read beside the recording ends,
    // which may be after the command was answered.
    EXPECT_TRUE(spinUntil([&] { return appLog.count("[Pralo] Context: app=") >= started; }, 5000));
    EXPECT_EQ(appLog.count("[Pralo] Context: app="), started);
    EXPECT_TRUE(started == stopped || started == stopped + 1) << started << " " << stopped;

    // One more command, once the last dictation is processed, tells what
    // state the copy was left in.
    Ended next;
    EXPECT_TRUE(spinUntil(
        [&] {
            auto command = launch({QStringLiteral("--toggle-dictation")});
            next = finish(*command);
            return next.said != processing;
        },
        30000));
    EXPECT_EQ(next.said, started == stopped + 1 ? kStopped : kStarted) << started << " " << stopped;
    if (next.said == kStarted) {
        auto command = launch({QStringLiteral("--toggle-dictation")});
        EXPECT_EQ(finish(*command).said, kStopped);
    }
    EXPECT_EQ(copiesRunning(), 1);
}

// The state folder is moved away (`mv ~/.local/state/Tandril ...`) while the
// running copy is stopped (as a main thread busy for long), the program is
// launched meanwhile, and then the copy goes on: exactly one copy keeps
// running, the next launch reaches it, and one hold of the trigger key
// dictates once. Without a session runtime folder, where another account made
// the shared "tandril-<uid>" first (so the doors are in the state folder), the
// launch finds neither a lock nor a door and runs: the first copy, once it
// goes on, finds its lock held by that copy, stands down (no longer listening,
// and leaving the other's door alone), saves what it holds and quits. With a
// session runtime folder the launch finds the stopped copy's door and hands
// over once it goes on.
enum class Runtime { SharedFolderTaken, SessionFolder };

class TwoCopies : public OneCopy, public ::testing::WithParamInterface<Runtime> {};

TEST_P(TwoCopies, AfterTheStateFolderMovedExactlyOneRuns) {
    const bool shared = GetParam() == Runtime::SharedFolderTaken;
    if (shared) {
        if (::getuid() != 0)
            GTEST_SKIP() << "making a folder as another account takes the superuser";
        const QString tmp = home.filePath("tmp");
        ASSERT_NO_FATAL_FAILURE(makeFolder(tmp, 01777));
        ASSERT_NO_FATAL_FAILURE(
            makeFolder(tmp + "/tandril-" + QString::number(::getuid()), 0700, 65534));
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("TMPDIR", tmp);
    }
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString state = home.filePath(".local/state/Tandril");
    const QString door = recordedDoor();
    ASSERT_TRUE(door.startsWith(shared ? state + "/runtime/" : home.filePath("runtime/")))
        << door.toStdString();

    signalApp(SIGSTOP);
    ASSERT_EQ(run("mv", {state, state + ".moved"}), 0);
    auto second = launch();
    QString secondLog;
    QObject::connect(second.get(), &QProcess::readyReadStandardError,
                     [&] { secondLog += QString::fromUtf8(second->readAllStandardError()); });
    const auto endSecond = qScopeGuard([&] {
        second->terminate();
        second->waitForFinished(5000);
    });
    if (shared) {
        ASSERT_TRUE(spinUntil([&] { return secondLog.contains("[Pralo] Ready.\n"); }, 20000))
            << "it runs: " << secondLog.toStdString();
        spin(1000);
        signalApp(SIGCONT);
        EXPECT_TRUE(waitForLog("[Pralo] Another copy of Tandril holds the instance lock " + state +
                                   "/tandril.lock now; this copy stops listening for later "
                                   "launches, saves what it holds and quits\n",
                               10000))
            << appLog.toStdString();
        EXPECT_TRUE(spinUntil([&] { return app.state() == QProcess::NotRunning; }, 10000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
        EXPECT_EQ(recordedDoor(), door) << "the other copy's door, where the first had its own";
        EXPECT_FALSE(secondLog.contains("Address already in use")) << secondLog.toStdString();
        // The first copy's error lines: none but the shared folder's.
        EXPECT_LE(errorLines(appLog).size(), 1) << appLog.toStdString();
        ASSERT_NO_FATAL_FAILURE(waitForNoAppWindow(15000));
        expectOneCopyThatDictatesOnce(1, secondLog);
    } else {
        spin(1500);
        EXPECT_EQ(second->state(), QProcess::Running) << "it waits for the stopped copy";
        signalApp(SIGCONT);
        Ended handed = finish(*second);
        handed.said.prepend(secondLog);  // what it said before it ended
        expectHandsOver(handed);
        EXPECT_TRUE(waitForLog(kLaunchedAgain, 5000)) << appLog.toStdString();
        expectOneCopyThatDictatesOnce(0);
    }
}

INSTANTIATE_TEST_SUITE_P(StateFolderMoved, TwoCopies,
                         ::testing::Values(Runtime::SharedFolderTaken, Runtime::SessionFolder),
                         [](const ::testing::TestParamInfo<Runtime>& info) {
                             return info.param == Runtime::SharedFolderTaken
                                        ? "WithoutASessionRuntimeFolder"
                                        : "WithASessionRuntimeFolder";
                         });

// The lock file's mode is changed under the running copy (`chmod 000`, or
// 0200, as a careless tool does), the copy running as a user's program: it
// makes the file its user's alone again at once, says so once, and uses next
// to no processor time over the next five seconds (a copy that fed on its own
// repairs used a whole processor); a launch then hands over.
class LockModeChanged : public OneCopy, public ::testing::WithParamInterface<mode_t> {};

TEST_P(LockModeChanged, TheCopyNeitherSpinsNorKeepsLaunchesOut) {
    app.setChildProcessModifier(withoutFileOverrides);
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString lock = home.filePath(".local/state/Tandril/tandril.lock");
    spin(1000);
    const double before = processorSeconds(app.processId());
    ASSERT_GE(before, 0);
    ASSERT_EQ(::chmod(QFile::encodeName(lock).constData(), GetParam()), 0);
    spin(5000);
    const double used = processorSeconds(app.processId()) - before;
    std::cout << "[ figure ] processor time in 5 s after chmod " << std::oct << GetParam()
              << std::dec << ": " << used << " s\n";
    RecordProperty("processor_seconds_in_5s", QString::number(used).toStdString());
    EXPECT_LT(used, 0.5) << "a copy that spins uses about 5 s";
    EXPECT_EQ(test::modeOf(lock), 0600);
    const QString line = "[Pralo] The instance lock " + lock +
                         " had its permissions changed; this copy made it readable and writable "
                         "by you alone again\n";
    EXPECT_EQ(appLog.count(line), 1) << appLog.toStdString();
    expectOneCopyThatDictatesOnce(0);
}

INSTANTIATE_TEST_SUITE_P(Chmod, LockModeChanged, ::testing::Values(mode_t(0000), mode_t(0200)),
                         [](const ::testing::TestParamInfo<mode_t>& info) {
                             return info.param == 0 ? "Mode000" : "Mode200";
                         });

// The lock file is replaced by a link or by a named pipe while the copy runs
// (`ln -s t L.tmp && mv -T L.tmp tandril.lock`): a launch and
// `tandril --toggle-dictation` cannot open the lock, yet find the copy
// answering at its door and hand over; the copy says once what happened and
// runs on. Taken away again, the lock is held at its place again.
enum class Blocker { Link, Pipe };

class LockReplaced : public OneCopy, public ::testing::WithParamInterface<Blocker> {};

TEST_P(LockReplaced, LaunchesAndCommandsStillReachTheCopy) {
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    const QString folder = home.filePath(".local/state/Tandril");
    const QString lock = folder + "/tandril.lock";
    const QString make = GetParam() == Blocker::Link ? "ln -s t L.tmp" : "mkfifo L.tmp";
    ASSERT_EQ(
        run("sh", {"-c", "cd \"$1\" && " + make + " && mv -T L.tmp tandril.lock", "sh", folder}),
        0);
    const QString error =
        "[Pralo] ERROR: The instance lock was removed or replaced and cannot be held at its "
        "place again: Cannot open the instance lock " +
        lock + ": " +
        (GetParam() == Blocker::Link ? "it is a symbolic link" : "it is not a regular file") + "\n";
    EXPECT_TRUE(waitForLog(error, 5000)) << appLog.toStdString();

    auto later = launch();
    expectHandsOver(finish(*later));
    EXPECT_TRUE(waitForLog(kLaunchedAgain, 5000)) << appLog.toStdString();
    for (const QString& said : {kStarted, kStopped}) {
        auto command = launch({QStringLiteral("--toggle-dictation")});
        const Ended ended = finish(*command);
        EXPECT_EQ(ended.code, 0) << ended.said.toStdString();
        EXPECT_EQ(ended.said, said);
    }
    EXPECT_EQ(appLog.count(error), 1) << appLog.toStdString();
    EXPECT_EQ(copiesRunning(), 1);

    ASSERT_TRUE(QFile::remove(lock));
    EXPECT_TRUE(waitForLog("[Pralo] The instance lock " + lock +
                               " was removed or replaced; this copy holds it at its place again\n",
                           5000))
        << appLog.toStdString();
    EXPECT_TRUE(spinUntil([&] { return !recordedDoor().isEmpty(); }, 5000));
    expectOneCopyThatDictatesOnce(1);
}

INSTANTIATE_TEST_SUITE_P(ByALinkOrAPipe, LockReplaced,
                         ::testing::Values(Blocker::Link, Blocker::Pipe),
                         [](const ::testing::TestParamInfo<Blocker>& info) {
                             return info.param == Blocker::Link ? "Link" : "Pipe";
                         });

// A launch that truly cannot run (the lock cannot be opened, and no copy
// answers at the door) says why and ends: from a terminal it says so there
// and gives the prompt back at once, with no window to wait on; a command
// says so and ends.
TEST_F(OneCopy, ALaunchThatCannotRunSaysWhyWithoutAWindowToWaitOn) {
    const QString folder = home.filePath(".local/state/Tandril");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link("elsewhere", folder + "/tandril.lock"));
    const QString why = "[Pralo] ERROR: Cannot open the instance lock " + folder +
                        "/tandril.lock: it is a symbolic link.";

    // In a terminal of its own (`script` gives it one).
    auto terminal = std::make_unique<QProcess>();
    terminal->setProcessEnvironment(environment);
    terminal->start("script", {"-qec", QStringLiteral(PRALO_TANDRIL), "/dev/null"});
    ASSERT_TRUE(terminal->waitForStarted(10000));
    const Ended plain = finish(*terminal);
    const QString shown = QString::fromUtf8(terminal->readAllStandardOutput());
    EXPECT_EQ(plain.code, 1) << shown.toStdString();
    EXPECT_TRUE(shown.contains(why)) << shown.toStdString();
    EXPECT_FALSE(shown.contains("Ready.")) << "it never ran";

    for (const char* option : {"--toggle-dictation", "--toggle-command"}) {
        SCOPED_TRACE(option);
        auto command = launch({QString::fromLatin1(option)});
        const Ended ended = finish(*command);
        EXPECT_EQ(ended.code, 1) << ended.said.toStdString();
        EXPECT_EQ(ended.said, why.chopped(1) + "\n");
    }
}
