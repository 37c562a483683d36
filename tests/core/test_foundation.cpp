#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>
#include <QTemporaryFile>
#include <QThread>

#include "core/atomic_file.h"
#include "core/config.h"
#include "core/data_folder.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "core/recording_files.h"
#include "core/snippets.h"
#include "core/stats_store.h"
#include "core/write_failure.h"
#include "support/environment_guard.h"
#include "support/file_state.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"
#include "support/save_failures.h"
#include "support/temp_home.h"

using namespace pralo;
using namespace std::chrono_literals;
using pralo::test::readAll;

namespace {

// What ran wrote to standard error.
QByteArray standardErrorOf(const std::function<void()>& run) {
    QTemporaryFile capture;
    if (!capture.open()) return {};
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    capture.seek(0);
    return capture.readAll();
}

void makeFolder(const QString& path, mode_t mode, uid_t owner = ::geteuid()) {
    const QByteArray encoded = QFile::encodeName(path);
    ASSERT_EQ(::mkdir(encoded.constData(), 0700), 0) << path.toStdString();
    ASSERT_EQ(::chmod(encoded.constData(), mode), 0);
    ASSERT_EQ(::lchown(encoded.constData(), owner, owner), 0);
}

void makeLink(const QString& target, const QString& path, uid_t owner = ::geteuid()) {
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
              0)
        << path.toStdString();
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), owner, owner), 0);
}

constexpr uid_t kAnotherAccount = 65534;

}  // namespace

class PathsTest : public pralo::test::TempHomeTest {};

TEST_F(PathsTest, DataFolderFollowsHomeAndIsPrivate) {
    EXPECT_EQ(Paths::configFile(), home.path() + "/.pralo/config.json");
    EXPECT_EQ(Paths::logFile(), home.path() + "/.local/state/Tandril/Tandril.log");
    ASSERT_TRUE(Paths::ensureDataDir());
    EXPECT_EQ(pralo::test::modeOf(Paths::dataDir()), 0700);
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.file("state")));
    EXPECT_EQ(Paths::logFile(), home.path() + "/state/Tandril/Tandril.log");
}

// What start-up finds at ~/.pralo: a folder of the user's (or a link to one)
// is narrowed to 0700; another account's folder, a link to one and anything
// that is not a folder or cannot be examined are left exactly as they are.
TEST_F(PathsTest, TheDataFolderIsMadePrivateOnlyWhenItIsTheUsersOwnFolder) {
    const unsigned me = ::getuid();
    const unsigned someoneElse = me + 1;
    const QByteArray path = QFile::encodeName(Paths::dataDir());
    const QByteArray synced = QFile::encodeName(home.file("synced"));
    const QByteArray locked = QFile::encodeName(home.file("locked"));
    struct Case {
        const char* name;
        std::function<void()> make;
        unsigned owner;
        Paths::FolderState state;
        int previousMode;
        int modeAfter;       // -1: not a folder
        QString linkTarget;  // where a link leads
        int error = 0;
        bool withoutOverride = false;  // examined without the superuser's right to pass any folder
    };
    const Case cases[] = {
        {"nothing there", [] {}, me, Paths::FolderState::Missing, 0, -1, {}},
        {"private folder",
         [&] { ::mkdir(path.constData(), 0700); },
         me,
         Paths::FolderState::Private,
         0700,
         0700,
         {}},
        {"folder open to all",
         [&] { ::mkdir(path.constData(), 0755); },
         me,
         Paths::FolderState::Tightened,
         0755,
         0700,
         {}},
        {"folder with odd bits",
         [&] {
             ::mkdir(path.constData(), 0711);
             ::chmod(path.constData(), 01777);
         },
         me,
         Paths::FolderState::Tightened,
         01777,
         0700,
         {}},
        {"another account's folder",
         [&] { ::mkdir(path.constData(), 0755); },
         someoneElse,
         Paths::FolderState::OtherOwner,
         0755,
         0755,
         {}},
        // A synced or moved data folder of the user's own is used, and made
        // private like the folder itself.
        {"link to a folder of the user's",
         [&] {
             ::mkdir(synced.constData(), 0750);
             ::symlink(synced.constData(), path.constData());
         },
         me, Paths::FolderState::Tightened, 0750, 0700, home.file("synced")},
        {"link to another account's folder",
         [&] {
             ::mkdir(synced.constData(), 0755);
             ::symlink(synced.constData(), path.constData());
         },
         someoneElse, Paths::FolderState::OtherOwner, 0755, 0755, home.file("synced")},
        {"regular file",
         [&] { pralo::test::writeAll(Paths::dataDir(), "keep me"); },
         me,
         Paths::FolderState::NotAFolder,
         0,
         -1,
         {}},
        {"link to a file",
         [&] {
             pralo::test::writeAll(home.file("synced"), "keep me");
             ::symlink(synced.constData(), path.constData());
         },
         me, Paths::FolderState::NotAFolder, 0, -1, home.file("synced")},
        {"link to nothing",
         [&] { ::symlink(QFile::encodeName(home.file("gone")).constData(), path.constData()); }, me,
         Paths::FolderState::LinkToNothing, 0, -1, home.file("gone")},
        {"loop of links",
         [&] {
             ::symlink(synced.constData(), path.constData());
             ::symlink(path.constData(), synced.constData());
         },
         me, Paths::FolderState::CannotExamine, 0, -1, home.file("synced"), ELOOP},
        {"link to a name too long",
         [&] { ::symlink(QByteArray(300, 'x').constData(), path.constData()); }, me,
         Paths::FolderState::CannotExamine, 0, -1, home.file(QString(300, u'x')), ENAMETOOLONG},
        {"folder behind a closed one",
         [&] {
             ::mkdir(locked.constData(), 0700);
             ::mkdir((locked + "/data").constData(), 0700);
             ::chmod(locked.constData(), 0);
             ::symlink((locked + "/data").constData(), path.constData());
         },
         me, Paths::FolderState::CannotExamine, 0, 0700, home.file("locked/data"), EACCES, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(locked.constData(), 0700);
        for (const QString& entry : {Paths::dataDir(), home.file("synced"), home.file("locked")}) {
            const QFileInfo old(entry);
            if (old.isDir() && !old.isSymLink())
                QDir(entry).removeRecursively();
            else
                ::unlink(QFile::encodeName(entry).constData());
        }
        c.make();
        const QByteArray before = QFileInfo(Paths::dataDir()).isFile()
                                      ? pralo::test::readAll(Paths::dataDir())
                                      : QByteArray();
        struct stat entryBefore {};
        const bool existed = ::lstat(path.constData(), &entryBefore) == 0;
        // Where the tests run as root, a closed folder is closed only to a
        // thread that has given up the right to pass any folder
        // (capabilities belong to the calling thread); it stays the owner of
        // every other folder on the way, wherever the temporary folder is.
        Paths::FolderCheck check;
        std::thread([&] {
            if (c.withoutOverride) pralo::test::dropFolderOverrides();
            check = Paths::checkDataDir(c.owner);
        }).join();
        EXPECT_EQ(int(check.state), int(c.state));
        EXPECT_EQ(check.previousMode, c.previousMode);
        EXPECT_EQ(check.linkTarget, c.linkTarget);
        EXPECT_EQ(check.error, c.error);
        if (c.state == Paths::FolderState::OtherOwner) {
            EXPECT_EQ(check.folderOwner, me);
        }
        ::chmod(locked.constData(), 0700);
        struct stat st {};
        const bool folder = ::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
        EXPECT_EQ(folder ? int(st.st_mode & 07777) : -1, c.modeAfter);
        // Whatever was there is still there: not moved, not replaced, not written.
        struct stat entryAfter {};
        EXPECT_EQ(::lstat(path.constData(), &entryAfter) == 0, existed);
        if (existed) {
            EXPECT_EQ(entryAfter.st_ino, entryBefore.st_ino);
            EXPECT_EQ(entryAfter.st_mode & S_IFMT, entryBefore.st_mode & S_IFMT);
            EXPECT_EQ(pralo::test::readAll(Paths::dataDir()), before);
            EXPECT_EQ(QDir(home.path())
                          .entryList({".pralo*"}, QDir::AllEntries | QDir::Hidden | QDir::System),
                      QStringList{".pralo"});
        }
    }
    ::chmod(locked.constData(), 0700);
}

// A folder of the program's own is the user's only when no other account can
// move it away or put another in its place: every folder on the way to it
// (those of links on the way too) is the user's or the superuser's and open
// to others' writing only with the sticky bit, and no link on the way is
// another account's. Otherwise nothing is made there, and the check names
// the first such folder and its owner.
TEST_F(PathsTest, AFolderIsTheUsersOnlyWhereNoOtherAccountCanChangeTheWayToIt) {
    const unsigned me = ::geteuid();
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void(const QString& root)> make;
        QString folder;      // relative to the case's root
        QString openFolder;  // relative to the case's root; empty: the folder is made and used
        unsigned openOwner;
    };
    const std::vector<Case> cases = {
        {"in another account's world-writable folder", true,
         [](const QString& root) { makeFolder(root + "/shared", 01777, kAnotherAccount); },
         "shared/Tandril", "shared", kAnotherAccount},
        {"in another account's closed folder", true,
         [](const QString& root) { makeFolder(root + "/theirs", 0755, kAnotherAccount); },
         "theirs/Tandril", "theirs", kAnotherAccount},
        {"below a folder of the user's in another account's open folder", true,
         [](const QString& root) {
             makeFolder(root + "/shared", 0777, kAnotherAccount);
             makeFolder(root + "/shared/mine", 0700);
         },
         "shared/mine/Tandril", "shared", kAnotherAccount},
        {"in another account's group's writable folder", true,
         [](const QString& root) {
             makeFolder(root + "/group", 0770);
             ASSERT_EQ(::chown(QFile::encodeName(root + "/group").constData(), ::geteuid(),
                               kAnotherAccount),
                       0);
         },
         "group/Tandril", "group", me},
        {"in a folder of the user's open to all", false,
         [](const QString& root) { makeFolder(root + "/open", 0777); }, "open/Tandril", "open", me},
        {"through a link lying in an open folder", false,
         [](const QString& root) {
             makeFolder(root + "/open", 0777);
             makeFolder(root + "/real", 0700);
             makeLink(root + "/real", root + "/open/link");
         },
         "open/link/Tandril", "open", me},
        {"through a link that leads through an open folder", false,
         [](const QString& root) {
             makeFolder(root + "/open", 0777);
             makeFolder(root + "/open/real", 0700);
             makeLink(root + "/open/real", root + "/link");
         },
         "link/Tandril", "open", me},
        {"through another account's link in a sticky folder", true,
         [](const QString& root) {
             makeFolder(root + "/sticky", 01777);
             makeFolder(root + "/real", 0700);
             makeLink(root + "/real", root + "/sticky/link", kAnotherAccount);
         },
         "sticky/link/Tandril", "sticky/link", kAnotherAccount},
        {"in a sticky folder open to all",
         false,
         [](const QString& root) { makeFolder(root + "/sticky", 01777); },
         "sticky/Tandril",
         {},
         0},
        {"through the user's links, relative and absolute",
         false,
         [](const QString& root) {
             makeFolder(root + "/real", 0700);
             makeFolder(root + "/real/x", 0700);
             makeLink("../real/./x/..", root + "/real/relative");
             makeLink(root + "/real/relative", root + "/absolute");
         },
         "absolute/state/Tandril",
         {},
         0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && me != 0) continue;
        const QString root = home.file(QStringLiteral("case-%1").arg(++index));
        makeFolder(root, 0700);
        c.make(root);
        if (HasFatalFailure()) return;
        const QString folder = root + '/' + c.folder;
        const pralo::test::FileState parentBefore(QFileInfo(folder).absolutePath());

        const Paths::FolderCheck check = Paths::makeOwnFolder(folder, me);
        if (c.openFolder.isEmpty()) {
            EXPECT_EQ(int(check.state), int(Paths::FolderState::Private));
            EXPECT_EQ(pralo::test::modeOf(folder), 0700);
            EXPECT_EQ(int(Paths::checkFolder(folder, me).state), int(Paths::FolderState::Private));
        } else {
            EXPECT_EQ(int(check.state), int(Paths::FolderState::InOpenFolder));
            EXPECT_EQ(check.openFolder, root + '/' + c.openFolder);
            EXPECT_EQ(check.openFolderOwner, c.openOwner);
            EXPECT_FALSE(QFileInfo::exists(folder)) << "nothing is made there";
            EXPECT_TRUE(pralo::test::FileState(QFileInfo(folder).absolutePath()) == parentBefore);
            // Found there already, it is left as it is too.
            ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0755), 0);
            EXPECT_EQ(int(Paths::checkFolder(folder, me).state),
                      int(Paths::FolderState::InOpenFolder));
            EXPECT_EQ(pralo::test::modeOf(folder), 0755) << "not made private either";
        }
    }
}

// The data folder follows the same rule: a home inside a folder others can
// change keeps the start from going on, says why (the log too), and nothing
// is made there; a data folder already there is left as it is.
TEST_F(PathsTest, ADataFolderOthersCouldMoveAwayIsRefusedAndLeftAsItIs) {
    const QString open = home.file("open");
    makeFolder(open, 0777);
    makeFolder(open + "/home", 0700);
    pralo::test::EnvironmentGuard environment;
    environment.setPath("HOME", open + "/home");
    // The log where it may be written.
    environment.setPath("XDG_STATE_HOME", home.file("state"));
    const QString data = open + "/home/.pralo";
    const QString message =
        "The way to " + data + " passes through " + open + ", which other accounts can change.";
    for (const bool present : {false, true}) {
        SCOPED_TRACE(present ? "a data folder there" : "none yet");
        if (present) makeFolder(data, 0755);
        const pralo::test::FileState before(present ? data : open + "/home");
        const qsizetype logged = pralo::test::readAll(Paths::logFile()).size();

        const std::optional<DataFolderRefusal> refusal = checkDataFolderAtStart(::geteuid());
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->message, message);
        EXPECT_TRUE(
            refusal->advice.startsWith("Tandril keeps its settings and meetings in that "
                                       "folder only where no other account can move it "
                                       "away"))
            << refusal->advice.toStdString();
        EXPECT_TRUE(pralo::test::FileState(present ? data : open + "/home") == before);
        EXPECT_EQ(QFileInfo::exists(data), present);
        EXPECT_TRUE(pralo::test::readAll(Paths::logFile())
                        .mid(logged)
                        .startsWith("[Pralo] ERROR: " + message.toUtf8()));
    }
}

TEST_F(PathsTest, TempAudioFolderIsPrivateStableAndOnTheDisk) {
    const QString dir = Paths::tempAudioDir();
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(pralo::test::modeOf(dir), 0700);
    EXPECT_EQ(QFileInfo(dir).absolutePath(), Paths::dataDir() + "/audio");
    EXPECT_EQ(Paths::tempAudioDir(), dir);
}

// A private runtime folder and system temporary folder for each test; both
// variables are restored afterwards.
class AudioFolderTest : public pralo::test::TempHomeTest {
protected:
    AudioFolderTest() {
        runtime = makeFolder("runtime", 0700);
        tmp = makeFolder("tmp", 01777);
        use("XDG_RUNTIME_DIR", runtime);
        use("TMPDIR", tmp);
    }
    ~AudioFolderTest() override {
        for (int fd : heldLocks_) ::close(fd);
        // Whatever a test gave away is taken back, so the folder can go.
        QDirIterator all(home.path(),
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
        while (all.hasNext()) {
            const QByteArray path = QFile::encodeName(all.next());
            if (::lchown(path.constData(), ::getuid(), ::getgid()) == 0 &&
                !all.fileInfo().isSymLink())
                ::chmod(path.constData(), 0700);
        }
    }

    void use(const char* name, const QString& value) { environment.setPath(name, value); }

    QString makeFolder(const QString& relative, int mode) {
        const QString path = home.file(relative);
        EXPECT_TRUE(QDir().mkpath(path));
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        return path;
    }

    // A folder that belongs to someone else.
    QString foreignFolder() {
        if (::getuid() != 0) return QStringLiteral("/");
        const QString path = makeFolder("foreign", 0777);
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        return path;
    }

    // A folder of our own in which nothing can be made (root may write
    // anywhere except in a kernel file system).
    QString unwritableFolder() {
        if (::getuid() == 0) return QStringLiteral("/sys");
        return makeFolder("locked", 0500);
    }

    // A folder laid out like a run's audio folder, with a recording in it.
    // `marker`: the run's lock file is there; `held`: the lock is taken, as a
    // running program holds it.
    QString runFolder(const QString& parent, const QString& name, bool marker, bool held) {
        const QString path = parent + '/' + name;
        EXPECT_TRUE(QDir().mkpath(path));
        pralo::test::writeAll(path + "/recording.wav", "RIFF");
        if (marker) {
            const int fd = ::open(QFile::encodeName(path + "/.lock").constData(),
                                  O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            EXPECT_GE(fd, 0);
            if (held) {
                EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
                heldLocks_.push_back(fd);
            } else {
                ::close(fd);
            }
        }
        return path;
    }

    void releaseHeldLocks() {
        for (int fd : heldLocks_) ::close(fd);
        heldLocks_.clear();
    }

    static uid_t ownerOf(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
    }

    QString runtime;
    QString tmp;

private:
    pralo::test::EnvironmentGuard environment;
    std::vector<int> heldLocks_;
};

// A run's audio folder is one it made itself on the disk, in the data
// folder's audio folder, private; what stands at that folder's place and is
// not a folder of the user's own goes out of the way first, unread. Only
// where the disk cannot take it is the folder in the runtime folder, said
// once. At the end, the folder it made goes, and only that.
TEST_F(AudioFolderTest, RunFolderIsOnTheDiskAndInTheRuntimeFolderOnlyWhereTheDiskCannotTakeIt) {
    const QString audio = home.file(".pralo/audio");
    const QString elsewhere = makeFolder("elsewhere", 0700);
    pralo::test::writeAll(elsewhere + "/theirs.wav", "keep");
    struct Case {
        const char* name;
        std::function<void()> before;
        bool onTheDisk;
        QString logged;
    };
    const std::vector<Case> cases = {
        {"the data folder takes it", [] {}, true, QString()},
        {"a link at the audio folder's place", [&] { ASSERT_TRUE(QFile::link(elsewhere, audio)); },
         true, "[Pralo] ERROR: " + audio + " is a link"},
        {"a file at the audio folder's place", [&] { pralo::test::writeAll(audio, "x"); }, true,
         "[Pralo] ERROR: " + audio + " is not a folder"},
        {"no data folder can be made (a file stands there)",
         [&] {
             QDir(home.file(".pralo")).removeRecursively();
             pralo::test::writeAll(home.file(".pralo"), "x");
         },
         false,
         "[Pralo] ERROR: The disk does not take this run's recordings in " + audio +
             " (the folder cannot be used); they are written to " + runtime +
             "/tandril-audio/run-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(home.file(".pralo"));
        QDir(home.file(".pralo")).removeRecursively();
        QFile::remove(Paths::logFile());
        ASSERT_TRUE(QDir().mkpath(home.file(".pralo")));
        ASSERT_NO_FATAL_FAILURE(c.before());
        QString made;
        {
            RunAudioFolder folder;
            made = folder.path();
            ASSERT_FALSE(made.isEmpty());
            EXPECT_EQ(QFileInfo(made).absolutePath(),
                      c.onTheDisk ? audio : runtime + "/tandril-audio");
            EXPECT_TRUE(QFileInfo(made).fileName().startsWith("run-")) << made.toStdString();
            EXPECT_EQ(pralo::test::modeOf(made), 0700);
            EXPECT_EQ(pralo::test::modeOf(QFileInfo(made).absolutePath()), 0700);
            EXPECT_FALSE(QFileInfo(QFileInfo(made).absolutePath()).isSymLink());
            EXPECT_EQ(ownerOf(made), ::getuid());
            EXPECT_EQ(folder.path(), made);
            pralo::test::writeAll(made + "/chunk.wav", "RIFF");
            // Made again after it went: said once all the same.
            ASSERT_TRUE(QDir(made).removeRecursively());
            made = folder.path();
            ASSERT_FALSE(made.isEmpty());
        }
        EXPECT_FALSE(QFileInfo::exists(made)) << "the folder it made goes at the end";
        const QString logged = QString::fromUtf8(readAll(Paths::logFile()));
        if (c.logged.isEmpty()) {
            EXPECT_TRUE(logged.isEmpty()) << logged.toStdString();
        } else {
            EXPECT_EQ(logged.count(c.logged), 1) << logged.toStdString();
        }
        EXPECT_EQ(pralo::test::readAll(elsewhere + "/theirs.wav"), "keep");
        EXPECT_EQ(QDir(elsewhere).entryList(QDir::Files), QStringList{"theirs.wav"});
    }
}

// Audio the disk did not take goes to a folder the run made in the runtime
// folder, which is always one of the user's own closed to others: the
// session's, else one in the temporary folder. It goes at the end.
TEST_F(AudioFolderTest, TheRuntimeFolderForAudioIsPrivateAndItsRunFolderGoesAtTheEnd) {
    struct Case {
        const char* name;
        std::function<QString()> runtimeFolder;  // a null string: not set
        bool underRuntime;
    };
    const std::vector<Case> cases = {
        {"own runtime folder", [&] { return runtime; }, true},
        {"runtime folder not set", [] { return QString(); }, false},
        {"missing runtime folder", [&] { return home.file("missing"); }, false},
        {"runtime path is a file",
         [&] {
             pralo::test::writeAll(home.file("plain-file"), "x");
             return home.file("plain-file");
         },
         false},
        {"foreign runtime folder", [&] { return foreignFolder(); }, false},
        {"unwritable runtime folder", [&] { return unwritableFolder(); }, false},
    };
    const QString perUser = tmp + "/tandril-" + QString::number(::getuid());
    pralo::test::writeAll(tmp + "/someone-elses.txt", "keep");
    pralo::test::writeAll(runtime + "/pulse-socket", "keep");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString runtimeFolder = c.runtimeFolder();
        const bool runtimeExisted = QFileInfo::exists(runtimeFolder);
        use("XDG_RUNTIME_DIR", runtimeFolder);
        QString made;
        {
            RunAudioFolder folder(RunAudioFolder::Place::Runtime);
            made = folder.path();
            ASSERT_FALSE(made.isEmpty());
            EXPECT_EQ(QFileInfo(made).absolutePath(),
                      (c.underRuntime ? runtime : perUser) + "/tandril-audio");
            EXPECT_EQ(pralo::test::modeOf(made), 0700);
            EXPECT_EQ(pralo::test::modeOf(QFileInfo(made).absolutePath()), 0700);
            EXPECT_EQ(ownerOf(made), ::getuid());
            pralo::test::writeAll(made + "/chunk.wav", "RIFF");
        }
        EXPECT_FALSE(QFileInfo::exists(made)) << "the folder it made goes at the end";
        EXPECT_EQ(pralo::test::readAll(tmp + "/someone-elses.txt"), "keep");
        EXPECT_EQ(pralo::test::readAll(runtime + "/pulse-socket"), "keep");
        EXPECT_EQ(QFileInfo::exists(runtimeFolder), runtimeExisted);
    }
}

TEST_F(AudioFolderTest, NoFolderAtAllIsAnEmptyPathAndNothingIsRemoved) {
    // Neither the disk nor any runtime folder: the data folder's place is
    // taken, and the runtime folder's fallbacks cannot be made.
    pralo::test::writeAll(home.file(".pralo"), "x");
    use("XDG_RUNTIME_DIR", unwritableFolder());
    const QString locked = ::getuid() == 0 ? QStringLiteral("/sys") : home.file("locked");
    use("TMPDIR", locked);
    use("XDG_STATE_HOME", locked + "/state");
    {
        RunAudioFolder folder;
        EXPECT_TRUE(folder.path().isEmpty());
    }
    EXPECT_TRUE(QFileInfo(locked).isDir());
    EXPECT_EQ(pralo::test::readAll(home.file(".pralo")), "x");
}

TEST_F(AudioFolderTest, FolderRemovedMeanwhileIsMadeAnew) {
    RunAudioFolder folder;
    const QString first = folder.path();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_TRUE(QDir(first).removeRecursively());
    const QString second = folder.path();
    EXPECT_NE(second, first);
    EXPECT_TRUE(QFileInfo(second).isDir());
    EXPECT_EQ(pralo::test::modeOf(second), 0700);
}

TEST_F(AudioFolderTest, FoldersOfEndedRunsAreListedAndNothingElse) {
    RunAudioFolder current;
    const QString ours = current.path();
    const QString audio = Paths::audioDir();
    ASSERT_EQ(QFileInfo(ours).absolutePath(), audio);
    const QString runtimeAudio = makeFolder("runtime/tandril-audio", 0700);

    // This version's, on the disk and in the runtime folder, then those an
    // older version left in the runtime and temporary folders.
    const QString ended = runFolder(audio, "run-Ended1", true, false);
    const QString endedInRuntime = runFolder(runtimeAudio, "run-Ended2", true, false);
    const QString older = runFolder(runtime, "tandril-audio-Ended1", true, false);
    const QString olderInTmp = runFolder(tmp, "tandril-audio-Ended2", true, false);
    const QString running = runFolder(audio, "run-Held01", true, true);
    QStringList kept = {
        ours,
        running,
        runFolder(audio, "run-NoLck1", false, false),  // still being made
        runFolder(audio, "run-Ended", true, false),    // not a name we make
        runFolder(audio, "run-Ended123", true, false),
        runFolder(audio, "tandril-audio-Ended3", true, false),
        runFolder(runtime, "run-Ended4", true, false),  // not where we make them
        runFolder(runtime, "tandril-audio-NoLck1", false, false),
        runFolder(runtime, "tandril-audio-End.d1", true, false),
        runFolder(runtime, "other-Ended1", true, false),
        runFolder(tmp, "Tandril-audio-Ended3", true, false),
    };
    // A link by our name leads to someone else's folder: neither goes.
    const QString target = runFolder(home.path(), "target", true, false);
    ASSERT_TRUE(QFile::link(target, runtime + "/tandril-audio-Link01"));
    ASSERT_TRUE(QFile::link(target, audio + "/run-Link01"));
    kept << runtime + "/tandril-audio-Link01" << audio + "/run-Link01" << target;
    pralo::test::writeAll(runtime + "/tandril-audio-File01", "not a folder");
    kept << runtime + "/tandril-audio-File01";
    if (::getuid() == 0) {
        const QString foreign = runFolder(audio, "run-Frgn01", true, false);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        kept << foreign;
    }

    EXPECT_EQ(Paths::endedAudioFolders(), (QStringList{ended, endedInRuntime, older, olderInTmp}));
    for (const QString& path : kept) {
        EXPECT_TRUE(QFileInfo(path).isSymLink() || QFileInfo::exists(path)) << path.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(target + "/recording.wav"));
    EXPECT_TRUE(QFileInfo::exists(running + "/recording.wav"));
    EXPECT_FALSE(Paths::isOlderAudioFolder(ended));
    EXPECT_FALSE(Paths::isOlderAudioFolder(endedInRuntime));
    EXPECT_TRUE(Paths::isOlderAudioFolder(older));

    // Once its run ends, the running one counts too; ours never while we live.
    releaseHeldLocks();
    EXPECT_EQ(Paths::endedAudioFolders(),
              (QStringList{ended, running, endedInRuntime, older, olderInTmp}));

    // The audio folder a link: nothing through it.
    ASSERT_TRUE(QDir().rename(audio, home.file("moved-audio")));
    ASSERT_TRUE(QFile::link(home.file("moved-audio"), audio));
    EXPECT_EQ(Paths::endedAudioFolders(), (QStringList{endedInRuntime, older, olderInTmp}));
}

// The names of a recording's files are read back as written; no other name
// in an audio folder passes for one.
TEST(RecordingFiles, NamesAreReadBackAndNoOtherNamePassesForOne) {
    const QString id = RecordingFiles::newId();
    EXPECT_NE(id, RecordingFiles::newId());
    struct Case {
        QString name;
        std::optional<int> number;  // none: not a recording's file
        bool live = false;
    };
    const Case cases[] = {
        {RecordingFiles::chunkName(id, 1), 1},
        {RecordingFiles::chunkName(id, 12), 12},
        {RecordingFiles::liveName(id, 3), 3, true},
        {id + ".wav", std::nullopt},                 // a chunk as older versions named it
        {"pralo_pre_" + id + ".wav", std::nullopt},  // a copy made for sending
        {"." + RecordingFiles::liveName(id, 2) + ".part", std::nullopt},
        {id + ".0.wav", std::nullopt},
        {id + ".01.wav", std::nullopt},
        {id + ".-1.wav", std::nullopt},
        {id + ".1.live.wav.bad-20260101-000000", std::nullopt},
        {id.toLower() + ".1.wav", std::nullopt},
        {"../" + id + ".1.wav", std::nullopt},
        {"recording.1.wav", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        const auto parsed = RecordingFiles::parse(c.name);
        ASSERT_EQ(parsed.has_value(), c.number.has_value());
        if (!parsed) continue;
        EXPECT_EQ(parsed->id, id);
        EXPECT_EQ(parsed->number, *c.number);
        EXPECT_EQ(parsed->live, c.live);
    }
}

// A run that ends while a dictation's text is not in History yet leaves its
// recording, and only that, in its folder for the next start; the folder
// then counts as an ended run's.
TEST_F(AudioFolderTest, AFolderHoldingARecordingStaysForTheNextStart) {
    const QString recording = RecordingFiles::chunkName(RecordingFiles::newId(), 1);
    QString made;
    {
        RunAudioFolder folder;
        made = folder.path();
        ASSERT_FALSE(made.isEmpty());
        pralo::test::writeAll(made + "/" + recording, "RIFF");
        pralo::test::writeAll(made + "/" + Paths::newAudioFileName(), "RIFF");
        EXPECT_TRUE(Paths::endedAudioFolders().isEmpty()) << "not while its run lives";
    }
    EXPECT_EQ(QDir(made).entryList(QDir::Files | QDir::Hidden), (QStringList{".lock", recording}));
    EXPECT_EQ(Paths::endedAudioFolders(), QStringList{made});
}

// The lock and the socket of the running copy live in the runtime folder: it
// is always a folder of the user's own that nobody else can enter, never the
// shared temporary folder itself, and a name someone else took is left alone.
TEST_F(AudioFolderTest, RuntimeFolderIsAlwaysPrivateToTheUser) {
    const QString perUser = tmp + "/tandril-" + QString::number(::getuid());
    const QString inState = home.path() + "/.local/state/Tandril/runtime";
    const auto perUserFolder = [&](mode_t mode) {
        ASSERT_EQ(::mkdir(QFile::encodeName(perUser).constData(), 0700), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(perUser).constData(), mode), 0);
    };
    struct Case {
        const char* name;
        std::function<QString()> runtimeFolder;  // a null string: not set
        std::function<void()> before;            // what is in the temporary folder
        bool perUserUsed;                        // else the state folder's, and an error says why
    };
    const auto notSet = [] { return QString(); };
    const auto nothing = [] {};
    const std::vector<Case> cases = {
        {"runtime folder not set", notSet, nothing, true},
        {"runtime folder open to others", [&] { return makeFolder("open", 0755); }, nothing, true},
        {"foreign runtime folder", [&] { return foreignFolder(); }, nothing, true},
        {"per-user folder of an earlier run", notSet, [&] { perUserFolder(0700); }, true},
        {"per-user folder open to others", notSet, [&] { perUserFolder(0755); }, false},
        {"per-user name links to a private folder", notSet,
         [&] { ASSERT_TRUE(QFile::link(makeFolder("elsewhere", 0700), perUser)); }, false},
        {"per-user name is a file", notSet, [&] { pralo::test::writeAll(perUser, "x"); }, false},
    };
    EXPECT_EQ(Paths::runtimeDir(), runtime) << "the session's own runtime folder";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use("XDG_RUNTIME_DIR", c.runtimeFolder());
        ASSERT_NO_FATAL_FAILURE(c.before());
        QFile::remove(Paths::logFile());
        const int modeBefore = pralo::test::modeOf(perUser);

        const QString folder = Paths::runtimeDir();
        EXPECT_EQ(folder, c.perUserUsed ? perUser : inState);
        EXPECT_TRUE(QFileInfo(folder).isDir());
        EXPECT_FALSE(QFileInfo(folder).isSymLink());
        EXPECT_EQ(pralo::test::modeOf(folder), 0700);
        EXPECT_EQ(ownerOf(folder), ::getuid());
        EXPECT_EQ(Paths::runtimeDir(), folder) << "every launch finds the same one";
        const QByteArray error = "[Pralo] ERROR: " + QFile::encodeName(perUser) +
                                 " is not a private folder of this user; using " +
                                 QFile::encodeName(inState) + "\n";
        EXPECT_EQ(readAll(Paths::logFile()).contains(error), !c.perUserUsed);
        if (!c.perUserUsed) {
            EXPECT_EQ(pralo::test::modeOf(perUser), modeBefore) << "what was there stays as it was";
        }
        QFile::remove(perUser);
        QDir(perUser).removeRecursively();
        QDir(inState).removeRecursively();
    }
}

TEST_F(AudioFolderTest, RuntimeFolderNameTakenBySomeoneElseIsLeftAlone) {
    if (::getuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
    use("XDG_RUNTIME_DIR", QString());
    const QString perUser = tmp + "/tandril-" + QString::number(::getuid());
    ASSERT_EQ(::mkdir(QFile::encodeName(perUser).constData(), 0700), 0);
    ASSERT_EQ(::chown(QFile::encodeName(perUser).constData(), 65534, 65534), 0);

    const QString folder = Paths::runtimeDir();
    EXPECT_EQ(folder, home.path() + "/.local/state/Tandril/runtime");
    EXPECT_EQ(pralo::test::modeOf(folder), 0700);
    EXPECT_EQ(ownerOf(perUser), uid_t(65534));
    EXPECT_TRUE(QDir(perUser).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System |
                                      QDir::NoDotAndDotDot));

    // Nowhere private at all: no folder, and the log says so.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    pralo::test::writeAll(folder, "not a folder");
    EXPECT_TRUE(Paths::runtimeDir().isEmpty());
    EXPECT_TRUE(readAll(Paths::logFile()).contains("[Pralo] ERROR: No private runtime folder: "));
}

class AtomicFileTest : public pralo::test::TempHomeTest {};

TEST_F(AtomicFileTest, UnfinishedSavesAreRemovedAndNothingElse) {
    const QString folder = home.file(".pralo");
    QDir().mkpath(folder);
    // What a save killed half-way leaves: its temporary file, made as a save makes it.
    QByteArray interrupted = QFile::encodeName(folder + "/.stats.json.tmp-XXXXXX");
    const int fd = ::mkstemp(interrupted.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "{\"half\":", 8), 8);
    ::close(fd);
    const QStringList gone = {QFile::decodeName(interrupted), folder + "/.config.json.tmp-AbC123",
                              folder + "/.a.tmp-000000"};
    QStringList kept;
    for (const char* name :
         {"config.json", "stats.json.bad-20240101-120000", "config.json.tmp-AbC123",
          ".config.json.tmp-AbC12", ".config.json.tmp-AbC1234", ".config.json.tmp-AbC12!",
          ".tmp-AbC123", ".config.json.tmp_AbC123"}) {
        kept << folder + '/' + name;
    }
    for (const QString& path : gone + kept) pralo::test::writeAll(path, "data");
    QDir().mkpath(folder + "/.meetings.tmp-AbC123");
    kept << folder + "/.meetings.tmp-AbC123";
    pralo::test::writeAll(home.file("elsewhere.json"), "theirs");
    ASSERT_TRUE(QFile::link(home.file("elsewhere.json"), folder + "/.link.json.tmp-AbC123"));
    kept << folder + "/.link.json.tmp-AbC123";

    EXPECT_EQ(removeUnfinishedWrites(folder), gone.size());
    for (const QString& path : gone) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString& path : kept) {
        EXPECT_TRUE(QFileInfo(path).isSymLink() || QFileInfo::exists(path)) << path.toStdString();
    }
    EXPECT_EQ(readAll(home.file("elsewhere.json")), "theirs");
    EXPECT_EQ(removeUnfinishedWrites(home.file("no-such-folder")), 0);
}

TEST_F(AtomicFileTest, ReplacesContentWithPrivateModeAndLeavesNoTemporaries) {
    const QString path = home.file("data.json");
    pralo::test::writeAll(path, "old");
    ASSERT_TRUE(writeFileAtomically(path, "new content"));
    EXPECT_EQ(readAll(path), "new content");
    EXPECT_EQ(pralo::test::modeOf(path), 0600);
    EXPECT_EQ(QDir(home.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"data.json"});
}

TEST_F(AtomicFileTest, FailureKeepsOldFile) {
    const QString path = home.file("missing-folder/data.json");
    EXPECT_FALSE(writeFileAtomically(path, "x"));
    EXPECT_FALSE(QFileInfo::exists(path));
}

// A failed write gives the error number behind its description, so that
// what a person is told can fit the cause.
TEST_F(AtomicFileTest, AFailedWriteTellsItsCause) {
    pralo::test::writeAll(home.file("a-file"), "not a folder");
    const struct {
        const char* name;
        QString path;
        int number;
        WriteFailureCause cause;
    } cases[] = {
        {"missing folder", home.file("missing-folder/data.json"), ENOENT,
         WriteFailureCause::missingFolder},
        {"a file in the folder's place", home.file("a-file/data.json"), ENOTDIR,
         WriteFailureCause::missingFolder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        int number = 0;
        EXPECT_FALSE(writeFileAtomically(c.path, "x", 0600, &error, &number));
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(c.number)));
        EXPECT_EQ(writeFailureCause(number), c.cause);
    }
    // A file-size limit, as a full disk refuses the write itself.
    QString error;
    int number = 0;
    {
        pralo::test::FileSizeLimit full(4);
        EXPECT_FALSE(writeFileAtomically(home.file("big.json"), "more than four bytes", 0600,
                                         &error, &number));
    }
    EXPECT_EQ(number, EFBIG);
    EXPECT_EQ(writeFailureCause(number), WriteFailureCause::other);
}

// The advice for each cause, naming the folder where the folder is what to
// see to; none where nothing useful can be said.
TEST(WriteFailureAdvice, FitsTheCause) {
    const QString folder = QStringLiteral("/home/ann/.pralo/meetings");
    const struct {
        int number;
        QString advice;
    } cases[] = {
        {EACCES, "make the folder /home/ann/.pralo/meetings writable for your account"},
        {EPERM, "make the folder /home/ann/.pralo/meetings writable for your account"},
        {EROFS, "make the folder /home/ann/.pralo/meetings writable for your account"},
        {ENOSPC, "make room on the disk"},
        {EDQUOT, "make room on the disk"},
        {ENOENT, "make sure the folder /home/ann/.pralo/meetings exists"},
        {ENOTDIR, "make sure the folder /home/ann/.pralo/meetings exists"},
        {EIO, ""},
        {EFBIG, ""},
        {0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.number));
        EXPECT_EQ(writeFailureAdvice(c.number, folder), c.advice);
    }
    // As a sentence of its own, after another one.
    EXPECT_EQ(writeFailureAdviceSentence(ENOSPC, folder), " Make room on the disk.");
    EXPECT_EQ(writeFailureAdviceSentence(EIO, folder), "");
}

TEST_F(AtomicFileTest, MoveAsideKeepsEveryBadFile) {
    const QString path = home.file("config.json");
    pralo::test::writeAll(path, "first");
    const QString a = moveAside(path);
    pralo::test::writeAll(path, "second");
    const QString b = moveAside(path);
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    EXPECT_NE(a, b);
    EXPECT_TRUE(a.startsWith(path + ".bad-"));
    EXPECT_EQ(readAll(a), "first");
    EXPECT_EQ(readAll(b), "second");
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(moveAside(path).isEmpty());
}

TEST_F(AtomicFileTest, ReadFileLimitedRefusesLargeFiles) {
    const QString path = home.file("big");
    pralo::test::writeAll(path, QByteArray(1000, 'a'));
    EXPECT_FALSE(readFileLimited(path, 999).has_value());
    EXPECT_EQ(readFileLimited(path, 1000)->size(), 1000);
    EXPECT_FALSE(readFileLimited(home.file("nothing"), 1000).has_value());
}

TEST_F(AtomicFileTest, OnlyRegularFilesAreRead) {
    const QString folder = home.file("folder");
    QDir().mkpath(folder);
    const QString pipe = home.file("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    pralo::test::writeAll(home.file("file"), "content");
    ASSERT_TRUE(QFile::link(home.file("file"), home.file("link")));
    struct Case {
        QString path;
        DataFileReader::Status status;
        std::optional<QByteArray> content;
    };
    const std::vector<Case> cases = {
        {home.file("file"), DataFileReader::Status::Regular, QByteArray("content")},
        {home.file("link"), DataFileReader::Status::Regular, QByteArray("content")},
        {home.file("missing"), DataFileReader::Status::Missing, std::nullopt},
        {home.file("missing-folder/file"), DataFileReader::Status::Missing, std::nullopt},
        {home.file("file/below-a-file"), DataFileReader::Status::Missing, std::nullopt},
        {folder, DataFileReader::Status::Unusable, std::nullopt},
        {pipe, DataFileReader::Status::Unusable, std::nullopt},
        {"/dev/zero", DataFileReader::Status::Unusable, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        DataFileReader reader(c.path);
        EXPECT_EQ(reader.status(), c.status);
        EXPECT_EQ(reader.readAll(1000), c.content);
        EXPECT_EQ(readFileLimited(c.path, 1000), c.content);
    }
}

TEST_F(AtomicFileTest, CopyAsideKeepsAPrivateCopyBesideTheOriginal) {
    const QString path = home.file("stats.json");
    pralo::test::writeAll(path, "hand edits");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    const QString first = copyAside(path);
    const QString second = copyAside(path);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    EXPECT_TRUE(first.startsWith(path + ".bad-"));
    EXPECT_EQ(readAll(first), "hand edits");
    EXPECT_EQ(pralo::test::modeOf(first), 0600);
    EXPECT_EQ(readAll(path), "hand edits") << "the original stays";
    EXPECT_TRUE(copyAside(home.file("missing")).isEmpty());

    const QString pipe = home.file("pipe.json");
    EXPECT_TRUE(pralo::test::finishesWithPipeInPlace(
        pipe, [&] { EXPECT_TRUE(copyAside(pipe).isEmpty()); }));
}

// A named pipe where a data file belongs must not hang the program: every
// reader takes it for an unreadable file.
TEST_F(AtomicFileTest, APipeInPlaceOfADataFileCountsAsUnreadable) {
    struct Case {
        const char* name;
        QString (*path)();
        std::function<void()> use;
    };
    const std::vector<Case> cases = {
        {"settings", &Paths::configFile,
         [] {
             Config config;
             config.load();
             EXPECT_EQ(config.hotkey, "ctrl_l");
             EXPECT_FALSE(config.deviceId.isEmpty());
         }},
        {"snippets", &Paths::snippetsFile,
         [] { EXPECT_EQ(matchSnippet(QStringLiteral("my address")), std::nullopt); }},
        {"statistics", &Paths::statsFile,
         [] {
             EXPECT_EQ(allTimeStats().totalWords, 0);
             EXPECT_TRUE(historyEntries().isEmpty());
         }},
        {"log", &Paths::logFile, [] { log(QStringLiteral("[Pralo] into a pipe")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pralo::test::TempHome fresh;
        ASSERT_TRUE(Paths::ensureDataDir());
        EXPECT_TRUE(pralo::test::finishesWithPipeInPlace(c.path(), c.use));
    }
}

class LoggerTest : public pralo::test::TempHomeTest {};

TEST_F(LoggerTest, PeerTextBecomesAShortSingleLine) {
    const QString emoji = QStringLiteral("\U0001F600");  // two UTF-16 units
    struct Case {
        const char* name;
        QString text;
        QString excerpt;
    };
    const std::vector<Case> cases = {
        {"short text stays", QStringLiteral("plain words"), QStringLiteral("plain words")},
        {"line breaks, tabs and controls become spaces",
         QStringLiteral("a\nb\r\nc\td") + QChar(0x2028) + QStringLiteral("e\x1b[31mf\x7f"),
         QStringLiteral("a b  c d e [31mf ")},
        {"exactly the length stays whole", QString(200, 'x'), QString(200, 'x')},
        {"longer text is cut and marked", QString(5000, 'x'), QString(199, 'x') + QChar(0x2026)},
        {"a cut never splits a character", QString(198, 'x') + emoji + QString(10, 'y'),
         QString(198, 'x') + QChar(0x2026)},
        {"a cut keeps a whole character before it", QString(197, 'x') + emoji + QString(10, 'y'),
         QString(197, 'x') + emoji + QChar(0x2026)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logExcerpt(c.text), c.excerpt) << c.name;
        EXPECT_LE(logExcerpt(c.text).size(), kLogExcerptChars) << c.name;
    }
}

TEST_F(LoggerTest, RotatesIntoOnePreviousPrivateFile) {
    // Megabytes of lines would flood the test's own output.
    const int savedStderr = ::dup(2);
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, 2);
    ::close(devNull);
    const auto restoreStderr = qScopeGuard([savedStderr] {
        ::dup2(savedStderr, 2);
        ::close(savedStderr);
    });

    const QString line = QStringLiteral("[Pralo] ") + QString(1000, 'r');
    const QString current = Paths::logFile();
    const QString previous = current + ".1";
    // Logs `line` until the current file starts afresh.
    auto rotate = [&] {
        for (int i = 0; i < 10000; ++i) {
            const qint64 before = QFileInfo(current).size();
            log(line);
            if (QFileInfo(current).size() < before) return true;
        }
        return false;
    };

    // A file left by something else, readable by others.
    pralo::test::writeAll(current, "[Pralo] first line\n");
    QFile::setPermissions(current, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    ASSERT_TRUE(rotate());
    EXPECT_TRUE(readAll(previous).startsWith("[Pralo] first line\n"));
    EXPECT_GE(QFileInfo(previous).size(), kLogRotateBytes - 2 * (line.size() + 1));
    EXPECT_LE(QFileInfo(previous).size(), kLogRotateBytes);
    EXPECT_EQ(readAll(current), line.toUtf8() + '\n') << "the new file starts with the line";
    EXPECT_EQ(pralo::test::modeOf(previous), 0600);
    EXPECT_EQ(pralo::test::modeOf(current), 0600);

    // The next rotation replaces the previous file: never more than two.
    log(QStringLiteral("[Pralo] second file"));
    ASSERT_TRUE(rotate());
    EXPECT_FALSE(readAll(previous).contains("[Pralo] first line"));
    EXPECT_TRUE(readAll(previous).contains("[Pralo] second file\n"));
    EXPECT_EQ(QDir(Paths::logDir()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"Tandril.log", "Tandril.log.1"}));
}

TEST_F(LoggerTest, AppendsLinesAsGivenAndRecreatesDeletedFile) {
    log(QStringLiteral("[Pralo] first"));
    EXPECT_EQ(pralo::test::modeOf(Paths::logFile()), 0600);
    EXPECT_EQ(pralo::test::modeOf(Paths::logDir()), 0700);
    log(QStringLiteral("[Pralo] second — ünïcode"));
    EXPECT_EQ(readAll(Paths::logFile()),
              QString("[Pralo] first\n[Pralo] second — ünïcode\n").toUtf8());
    QFile::remove(Paths::logFile());
    log(QStringLiteral("[Pralo] again"));
    EXPECT_EQ(readAll(Paths::logFile()), "[Pralo] again\n");
}

// A value in a message (a planted setting, a name a peer sent) never forges
// or hides a line, moves a terminal's cursor, cuts a reader short or shows
// text in another order: every control character is written as an escape,
// the backslash too (so an escape in the log always means the character it
// names), and a message is one line that reads as it was written.
TEST_F(LoggerTest, ControlCharactersAreEscapedSoAMessageIsOneLine) {
    struct Case {
        const char* name;
        QString message;
        QByteArray line;
    };
    const Case cases[] = {
        {"a NUL from a planted hotkey",
         QStringLiteral("[Pralo] Hold [ctrl_l") + QChar(0) + "x] to dictate",
         "[Pralo] Hold [ctrl_l\\x00x] to dictate\n"},
        {"a forged second line", "[Pralo] Logged in as a@b.c\n[Pralo] Ready.",
         "[Pralo] Logged in as a@b.c\\n[Pralo] Ready.\n"},
        {"a line ending", "[Pralo] ends\n", "[Pralo] ends\\n\n"},
        {"return and tab", "[Pralo] a\rb\tc", "[Pralo] a\\rb\\tc\n"},
        {"a terminal escape and delete", "[Pralo] \x1b[2J\x7f", "[Pralo] \\x1b[2J\\x7f\n"},
        {"a C1 control and a line separator", QStringLiteral("[Pralo] \u0085 \u2028 \u2029"),
         "[Pralo] \\x85 \\u2028 \\u2029\n"},
        // A path with a backslash and an "n" in it is not a line break, and
        // a written "\x00" is not a NUL.
        {"a backslash told from the escapes", QStringLiteral("[Pralo] C:\\new\nC:\\x00"),
         "[Pralo] C:\\\\new\\nC:\\\\x00\n"},
        {"a lone backslash at the end", QStringLiteral("[Pralo] ends in \\"),
         "[Pralo] ends in \\\\\n"},
        // "report\u202Efdp.exe" reads as "reportexe.pdf" where the override works.
        {"a right-to-left override in a name", QStringLiteral("[Pralo] report\u202Efdp.exe"),
         "[Pralo] report\\u202efdp.exe\n"},
        {"every embedding, override and isolate",
         QStringLiteral("[Pralo] \u202A\u202B\u202C\u202D\u202E \u2066\u2067\u2068\u2069"),
         "[Pralo] \\u202a\\u202b\\u202c\\u202d\\u202e \\u2066\\u2067\\u2068\\u2069\n"},
        {"their neighbours and other text as they are",
         QStringLiteral("[Pralo] x\u202Fy\u2065\u206A \u2014 \u00FCn\u00EF \U0001F44D"),
         QStringLiteral("[Pralo] x\u202Fy\u2065\u206A \u2014 \u00FCn\u00EF \U0001F44D\n").toUtf8()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(Paths::logFile());
        log(c.message);
        EXPECT_EQ(readAll(Paths::logFile()), c.line);
    }
}

// The log goes only into the state folder, and only once no other account can
// move that folder away or put another in its place; never through a link.
// Where the folder fails that, the line goes to standard error alone, and
// nothing is made, written or changed outside the private folder: not the
// file a planted link leads to, not another account's folder.
TEST_F(LoggerTest, TheLogIsWrittenOnlyInThePrivateStateFolderNeverThroughALink) {
    const QString victim = home.file("bashrc");
    struct Case {
        const char* name;
        bool needsRoot;
        // Makes the case under `root` and says where the state home is.
        std::function<QString(const QString& root)> make;
        QString written;    // the log file written, relative to `root`; empty: none
        QString untouched;  // a folder that must stay as it is, relative to `root`
    };
    const std::vector<Case> cases = {
        {"the log file a link to a file of the user's",
         false,
         [&](const QString& root) {
             makeFolder(root + "/state", 0700);
             makeFolder(root + "/state/Tandril", 0700);
             makeLink(victim, root + "/state/Tandril/Tandril.log");
             return root + "/state";
         },
         {},
         "state/Tandril"},
        {"the state folder a link to another account's shared folder",
         true,
         [&](const QString& root) {
             makeFolder(root + "/state", 0700);
             makeFolder(root + "/shared", 01777, kAnotherAccount);
             makeLink(victim, root + "/shared/Tandril.log", kAnotherAccount);
             makeLink(root + "/shared", root + "/state/Tandril");
             return root + "/state";
         },
         {},
         "shared"},
        {"the state home in another account's world-writable folder",
         true,
         [&](const QString& root) {
             makeFolder(root + "/shared", 01777, kAnotherAccount);
             return root + "/shared/state";
         },
         {},
         "shared"},
        {"the state home in another account's folder open to all",
         true,
         [&](const QString& root) {
             makeFolder(root + "/shared", 0777, kAnotherAccount);
             makeFolder(root + "/shared/state", 0700);
             return root + "/shared/state";
         },
         {},
         "shared/state"},
        {"the state home in a folder of the user's open to all",
         false,
         [&](const QString& root) {
             makeFolder(root + "/open", 0777);
             makeFolder(root + "/open/state", 0700);
             return root + "/open/state";
         },
         {},
         "open/state"},
        {"the state home reached through a link of another account's",
         true,
         [&](const QString& root) {
             makeFolder(root + "/sticky", 01777);
             makeFolder(root + "/mine", 0700);
             makeLink(root + "/mine", root + "/sticky/state", kAnotherAccount);
             return root + "/sticky/state";
         },
         {},
         "mine"},
        {"the state folder of the user's, open to others",
         false,
         [&](const QString& root) {
             makeFolder(root + "/state", 0700);
             makeFolder(root + "/state/Tandril", 0755);
             return root + "/state";
         },
         "state/Tandril/Tandril.log",
         {}},
        {"the state home a link to a private folder of the user's",
         false,
         [&](const QString& root) {
             makeFolder(root + "/real", 0700);
             makeLink(root + "/real", root + "/state");
             return root + "/state";
         },
         "real/Tandril/Tandril.log",
         {}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        const QString root = home.file(QStringLiteral("case-%1").arg(++index));
        makeFolder(root, 0700);
        pralo::test::writeAll(victim, "export PATH=/usr/bin\n");
        ::chmod(QFile::encodeName(victim).constData(), 0644);
        pralo::test::EnvironmentGuard environment;
        environment.setPath("XDG_STATE_HOME", c.make(root));
        if (HasFatalFailure()) return;
        const pralo::test::FileState victimBefore(victim);
        const pralo::test::FileState untouchedBefore(root + '/' + c.untouched);

        const QString line = QStringLiteral("[Pralo] ERROR: a line about %1").arg(index);
        const QByteArray said = standardErrorOf([&] { log(line); });
        EXPECT_EQ(said, line.toUtf8() + '\n') << "standard error has it whatever the folder";
        EXPECT_TRUE(pralo::test::FileState(victim) == victimBefore) << "the link's file as it was";
        EXPECT_EQ(pralo::test::readAll(victim), "export PATH=/usr/bin\n");
        if (c.written.isEmpty()) {
            EXPECT_TRUE(pralo::test::FileState(root + '/' + c.untouched) == untouchedBefore)
                << "nothing made or changed in " << c.untouched.toStdString();
        } else {
            EXPECT_EQ(pralo::test::readAll(root + '/' + c.written), line.toUtf8() + '\n');
            EXPECT_EQ(pralo::test::modeOf(QFileInfo(root + '/' + c.written).absolutePath()), 0700);
        }
    }
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const QString line =
                QStringLiteral("[Pralo] thread %1 ").arg(t) + QString(300, QChar('a' + t));
            for (int i = 0; i < kLines; ++i) log(line);
        });
    }
    for (auto& th : threads) th.join();
    const QList<QByteArray> lines = readAll(Paths::logFile()).split('\n');
    ASSERT_EQ(lines.size(), kThreads * kLines + 1);
    EXPECT_TRUE(lines.last().isEmpty());
    for (int i = 0; i < lines.size() - 1; ++i) {
        const QByteArray& l = lines[i];
        ASSERT_TRUE(l.startsWith("[Pralo] thread ")) << l.constData();
        const char c = l.back();
        EXPECT_EQ(l.size(), 17 + 300) << "line " << i << " is mixed";
        EXPECT_TRUE(l.endsWith(QByteArray(300, c))) << "line " << i << " is mixed";
    }
}

TEST(ManualTimeServiceTest, FiresTimersInDueOrderWithVirtualNow) {
    pralo::test::ManualTimeService time;
    auto& shared = TimeService::shared();
    ASSERT_EQ(&shared, &time);
    QStringList fired;
    const auto start = time.monotonic();
    time.singleShot(300ms,
                    [&] { fired << QStringLiteral("b@%1").arg((time.monotonic() - start) / 1ms); });
    time.singleShot(100ms, [&] {
        fired << QStringLiteral("a@%1").arg((time.monotonic() - start) / 1ms);
        // Started from a callback, due within the same advance.
        time.singleShot(
            50ms, [&] { fired << QStringLiteral("c@%1").arg((time.monotonic() - start) / 1ms); });
    });
    time.singleShot(300ms, [&] { fired << QStringLiteral("d@300"); });
    const auto cancelled = time.singleShot(200ms, [&] { fired << QStringLiteral("never"); });
    time.cancel(cancelled);
    time.advance(299ms);
    EXPECT_EQ(fired, (QStringList{"a@100", "c@150"}));
    time.advance(1ms);
    EXPECT_EQ(fired, (QStringList{"a@100", "c@150", "b@300", "d@300"}));
    EXPECT_EQ(time.pendingTimers(), 0u);
}

TEST(ManualTimeServiceTest, RepeatingTimerCanCancelItself) {
    pralo::test::ManualTimeService time;
    int count = 0;
    TimeService::TimerId id = 0;
    id = time.repeating(1000ms, [&] {
        if (++count == 3) time.cancel(id);
    });
    time.advance(10s);
    EXPECT_EQ(count, 3);
    const QDateTime before = time.now();
    time.advance(1500ms);
    EXPECT_EQ(before.msecsTo(time.now()), 1500);
}

namespace {
QCoro::Task<int> sleepThenReturn(TimeService& time, int value) {
    co_await time.sleep(1800s);
    co_return value;
}
}  // namespace

TEST(ManualTimeServiceTest, AwaitableSleepElapsesOnVirtualTime) {
    pralo::test::ManualTimeService time;
    const auto before = time.monotonic();
    EXPECT_EQ(pralo::test::runTaskAdvancing(sleepThenReturn(time, 42), time, 60s), 42);
    EXPECT_GE(time.monotonic() - before, 1800s);
}

TEST(NotificationCenterTest, DeliversByNameAndFromOtherThreadsOnMainThread) {
    QObject context;
    QStringList seen;
    NotificationCenter::shared().observe(Notifications::HotkeyChanged, &context,
                                         [&](const QVariant& v) {
                                             EXPECT_EQ(QThread::currentThread(), qApp->thread());
                                             seen << v.toString();
                                         });
    NotificationCenter::shared().post(Notifications::HotkeyChanged, QStringLiteral("shift_l"));
    NotificationCenter::shared().post(Notifications::HotkeyPause);
    std::thread([] {
        NotificationCenter::shared().post(Notifications::HotkeyChanged, QStringLiteral("fn"));
    }).join();
    EXPECT_EQ(seen, QStringList{"shift_l"});
    QCoreApplication::processEvents();
    EXPECT_EQ(seen, (QStringList{"shift_l", "fn"}));
}
