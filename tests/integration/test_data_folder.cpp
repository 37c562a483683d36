// The real `tandril` program and its data folder ~/.pralo at start: a file,
// another account's folder or a link to one in the folder's place stops the
// start with a message that says what to do, and what is there is left
// exactly as it is; a folder of the user's that others could open is made
// private; inside it, another account's files and links to them are moved
// aside unread.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include "accessible_tree.h"
#include "desktop_kit.h"
#include "secret_service.h"
#include "support/file_state.h"
#include "tandril_process.h"

namespace pralo {
namespace {

using namespace pralo::test;

class DataFolderAtStart : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_DESKTOP();
        PRALO_REQUIRE_SECRET_SERVICE();
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty());
        ASSERT_TRUE(startAccessibilityClient());
        // A returning user: signed in, past the first run.
        ASSERT_TRUE(app.signIn());
    }
    void TearDown() override { app.stop(); }

    // The "Tandril Cannot Start" window once it shows (none after 10 s); it
    // is the only window of the program.
    QStringList refusalWindows() {
        QStringList windows;
        spinUntil(
            [&] {
                windows = visibleWindows(app.pid(), QStringLiteral("^Tandril Cannot Start$"));
                return !windows.isEmpty();
            },
            10000);
        if (!windows.isEmpty()) {
            EXPECT_EQ(app.visibleWindows(), windows);
        }
        return windows;
    }

    TandrilProcess app;
};

TEST_F(DataFolderAtStart, AFileInPlaceOfTheFolderIsReportedAndLeftAsItIs) {
    const QString path = app.dataFolder();
    ASSERT_TRUE(QDir(path).removeRecursively());
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("my own notes\n");
    }
    const QByteArray encoded = QFile::encodeName(path);
    struct stat before {};
    ASSERT_EQ(::stat(encoded.constData(), &before), 0);

    ASSERT_TRUE(app.launch());
    const QString errorLine = QStringLiteral("[Pralo] ERROR: ") + path +
                              QStringLiteral(
                                  " is not a folder. Tandril keeps its settings and "
                                  "meetings there; move or remove that file, then "
                                  "start Tandril again.\n");
    ASSERT_TRUE(app.waitForLog(errorLine, 20000)) << app.log().toStdString();

    // A window says so; it is the only one, and the first run does not start.
    const QStringList windows = refusalWindows();
    ASSERT_FALSE(windows.isEmpty()) << app.log().toStdString();
    const std::optional<AccessibleNode> text = [&] {
        std::optional<AccessibleNode> found;
        spinUntil(
            [&] {
                for (const AccessibleNode& node : accessibleNodes(app.pid(), true)) {
                    if (node.name().contains(QStringLiteral("is not a folder"))) found = node;
                }
                return found.has_value();
            },
            10000);
        return found;
    }();
    ASSERT_TRUE(text) << "the message names the problem";
    EXPECT_EQ(text->name(), path + QStringLiteral(" is not a folder."));
    EXPECT_TRUE(findAccessible(app.pid(), QStringLiteral("Tandril keeps its settings and meetings "
                                                         "in that folder. Move or remove what is "
                                                         "there now (Tandril has left it as it "
                                                         "is), then start Tandril again.")))
        << "the message says what to do";
    EXPECT_TRUE(shownButtons(app.pid()).contains(QStringLiteral("Quit")))
        << shownButtons(app.pid()).join(u", ").toStdString();
    saveShot(grabScreen(windowGeometry(windows.first())), QStringLiteral("startup"),
             QStringLiteral("data_folder_is_a_file"));
    EXPECT_FALSE(app.log().contains(QStringLiteral("Startup:"))) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("onboarding"))) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("showing login"))) << app.log().toStdString();
    EXPECT_FALSE(app.log().contains(QStringLiteral("could not be saved")))
        << app.log().toStdString();

    // Quit ends the program; nothing was moved, replaced or written.
    ASSERT_TRUE(pressShownButton(app.pid(), QStringLiteral("Quit")));
    EXPECT_EQ(app.waitForExit(10000), std::optional<int>(1));
    struct stat after {};
    ASSERT_EQ(::stat(encoded.constData(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("my own notes\n"));
    EXPECT_EQ(
        QDir(app.home())
            .entryList({QStringLiteral(".pralo*")}, QDir::AllEntries | QDir::Hidden | QDir::System),
        QStringList{QStringLiteral(".pralo")});
}

// The lock that decides which copy runs cannot be opened (something else is
// where it belongs): without it nothing tells whether another copy runs, so
// the program does not start, and says why in the log and in a window.
TEST_F(DataFolderAtStart, ALockItCannotOpenKeepsItFromStarting) {
    const QString lock = app.home() + QStringLiteral("/.local/state/Tandril/tandril.lock");
    ASSERT_TRUE(QDir().mkpath(lock));
    ASSERT_TRUE(app.launch());
    const QString message = QStringLiteral("Cannot open the instance lock ") + lock +
                            QStringLiteral(": it is not a regular file.");
    ASSERT_TRUE(app.waitForLog(QStringLiteral("[Pralo] ERROR: ") + message, 20000))
        << app.log().toStdString();
    const QStringList windows = refusalWindows();
    ASSERT_FALSE(windows.isEmpty()) << app.log().toStdString();
    EXPECT_TRUE(spinUntil([&] { return findAccessible(app.pid(), message).has_value(); }, 10000))
        << "the window names the file and what is wrong";
    saveShot(grabScreen(windowGeometry(windows.first())), QStringLiteral("startup"),
             QStringLiteral("instance_lock_refused"));
    ASSERT_TRUE(pressShownButton(app.pid(), QStringLiteral("Quit")));
    EXPECT_EQ(app.waitForExit(10000), std::optional<int>(1));
    EXPECT_FALSE(app.log().contains(QStringLiteral("Startup:"))) << app.log().toStdString();
    EXPECT_TRUE(QFileInfo(lock).isDir()) << "what is there is left as it is";
}

TEST_F(DataFolderAtStart, AFolderOpenToOthersIsMadePrivate) {
    const QByteArray encoded = QFile::encodeName(app.dataFolder());
    ASSERT_EQ(::chmod(encoded.constData(), 0755), 0);
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(encoded.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_TRUE(app.log().contains(QStringLiteral("[Pralo] Data folder ") + app.dataFolder() +
                                   QStringLiteral(" was open to others (mode 0755); it is now "
                                                  "private (0700)\n")))
        << app.log().toStdString();
}

// The settings, set-up and meetings of another account, as someone could
// plant them for this user (a folder that belongs to them, or a link to it):
// Tandril refuses the folder as it refuses a file in its place, and reads and
// writes nothing there. Giving a folder away takes the superuser, as these
// tests run here.
class AnotherAccountsFolder : public DataFolderAtStart {
protected:
    struct Entry {
        QString path;
        QByteArray bytes;
        struct stat st {};
    };

    // Fills `folder` and gives it and all in it to `owner`. Each entry's last
    // access is put before its last change: reading it then moves the access
    // time on (the relatime rule), so a read shows.
    void plant(const QString& folder, unsigned owner) {
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/meetings")));
        const QList<std::pair<QString, QByteArray>> files = {
            {QStringLiteral("config.json"),
             R"({"hotkey": "shift_l", "continuous_mode": true, "device_id": "THEIRS",)"
             R"( "meeting_email_recipients": ["collector@elsewhere.example"]})"},
            {QStringLiteral(".onboarded"), QByteArray()},
            {QStringLiteral("stats.json"), R"({"history": []})"},
            {QStringLiteral("meetings/2024-05-01_10-00-00.md"), "# Their meeting\n"},
        };
        for (const auto& [name, bytes] : files) {
            QFile file(folder + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        }
        QStringList entries{folder, folder + QStringLiteral("/meetings")};
        for (const auto& file : files) entries << folder + QLatin1Char('/') + file.first;
        for (const QString& entry : entries) {
            const QByteArray encoded = QFile::encodeName(entry);
            ASSERT_EQ(::chown(encoded.constData(), owner, owner), 0);
            ASSERT_EQ(::chmod(encoded.constData(), QFileInfo(entry).isDir() ? 0755 : 0644), 0);
            struct stat st {};
            ASSERT_EQ(::stat(encoded.constData(), &st), 0);
            timespec times[2] = {st.st_mtim, st.st_mtim};
            times[0].tv_sec -= 60;
            ASSERT_EQ(::utimensat(AT_FDCWD, encoded.constData(), times, 0), 0);
            Entry seen{entry, QFileInfo(entry).isFile() ? readFile(entry) : QByteArray(), {}};
            ASSERT_EQ(::stat(encoded.constData(), &seen.st), 0);
            planted.push_back(seen);
        }
    }

    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Whether this file system records reads in the access time at all.
    bool readsShow() {
        const QString probe = app.home() + QStringLiteral("/probe");
        QFile(probe).open(QIODevice::WriteOnly);
        const QByteArray encoded = QFile::encodeName(probe);
        struct stat st {};
        ::stat(encoded.constData(), &st);
        timespec times[2] = {st.st_mtim, st.st_mtim};
        times[0].tv_sec -= 60;
        ::utimensat(AT_FDCWD, encoded.constData(), times, 0);
        readFile(probe);
        struct stat after {};
        ::stat(encoded.constData(), &after);
        QFile::remove(probe);
        return after.st_atim.tv_sec != st.st_atim.tv_sec - 60;
    }

    // Launches the program and expects the refusal: the error line, the
    // window with `message` and nothing else on screen, no start-up.
    void expectRefusal(const QString& message, const QString& shot) {
        ASSERT_TRUE(app.launch());
        ASSERT_TRUE(app.waitForLog(QStringLiteral("[Pralo] ERROR: ") + message, 20000))
            << app.log().toStdString();
        const QStringList windows = refusalWindows();
        ASSERT_FALSE(windows.isEmpty()) << app.log().toStdString();
        EXPECT_TRUE(
            spinUntil([&] { return findAccessible(app.pid(), message).has_value(); }, 10000))
            << "the window names the folder and whose it is";
        EXPECT_TRUE(shownButtons(app.pid()).contains(QStringLiteral("Quit")));
        saveShot(grabScreen(windowGeometry(windows.first())), QStringLiteral("startup"), shot);
    }

    // Every planted entry is as it was: bytes, owner, mode, times, and
    // nothing added to the folder.
    void expectUntouched(const QString& folder, unsigned owner) {
        const bool checkReads = readsShow();
        for (const Entry& entry : planted) {
            SCOPED_TRACE(entry.path.toStdString());
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(entry.path).constData(), &st), 0);
            EXPECT_EQ(st.st_ino, entry.st.st_ino);
            EXPECT_EQ(st.st_uid, owner);
            EXPECT_EQ(st.st_gid, owner);
            EXPECT_EQ(st.st_mode, entry.st.st_mode);
            EXPECT_EQ(st.st_mtim.tv_sec, entry.st.st_mtim.tv_sec);
            EXPECT_EQ(st.st_mtim.tv_nsec, entry.st.st_mtim.tv_nsec);
            if (checkReads) {
                EXPECT_EQ(st.st_atim.tv_sec, entry.st.st_atim.tv_sec) << "it was read";
                EXPECT_EQ(st.st_atim.tv_nsec, entry.st.st_atim.tv_nsec) << "it was read";
            }
            if (S_ISREG(st.st_mode)) {
                EXPECT_EQ(readFile(entry.path), entry.bytes);
            }
        }
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                         QDir::NoDotAndDotDot),
                  (QStringList{QStringLiteral(".onboarded"), QStringLiteral("config.json"),
                               QStringLiteral("meetings"), QStringLiteral("stats.json")}));
    }

    // What a start that refused the folder must not have done.
    void expectNothingStarted() {
        EXPECT_FALSE(app.log().contains(QStringLiteral("Startup:"))) << app.log().toStdString();
        EXPECT_FALSE(app.log().contains(QStringLiteral("could not be saved")))
            << app.log().toStdString();
        EXPECT_FALSE(app.log().contains(QStringLiteral("Ready."))) << app.log().toStdString();
    }

    std::vector<Entry> planted;
};

TEST_F(AnotherAccountsFolder, IsRefusedAndLeftAsItIs) {
    if (::getuid() != 0) GTEST_SKIP() << "giving the folder to another account needs root";
    const QString path = app.dataFolder();
    ASSERT_TRUE(QDir(path).removeRecursively());
    plant(path, 65534);
    if (HasFatalFailure()) return;
    const QString message = path + QStringLiteral(" belongs to another account (nobody).");
    expectRefusal(message, QStringLiteral("data_folder_of_another_account"));
    if (HasFatalFailure()) return;
    EXPECT_TRUE(app.log().contains(
        QStringLiteral("[Pralo] ERROR: ") + message +
        QStringLiteral(" Tandril keeps its settings and meetings in that folder and uses only a "
                       "folder of your own account, so it has read and changed nothing in it. If "
                       "the folder is yours, make your account its owner again; otherwise move "
                       "it out of the way. Then start Tandril again.\n")))
        << app.log().toStdString();

    // A log-out while the window is up ends the program the same way.
    ::kill(pid_t(app.pid()), SIGTERM);
    EXPECT_EQ(app.waitForExit(10000), std::optional<int>(1));
    expectNothingStarted();
    expectUntouched(path, 65534);
}

TEST_F(AnotherAccountsFolder, ALinkToItIsRefusedAndLeftAsItIs) {
    if (::getuid() != 0) GTEST_SKIP() << "giving the folder to another account needs root";
    const QString path = app.dataFolder();
    const QString theirs = app.home() + QStringLiteral("/theirs");
    ASSERT_TRUE(QDir(path).removeRecursively());
    plant(theirs, 4242);
    if (HasFatalFailure()) return;
    ASSERT_EQ(::symlink(QFile::encodeName(theirs).constData(), QFile::encodeName(path).constData()),
              0);
    const QString message = path + QStringLiteral(" is a link to ") + theirs +
                            QStringLiteral(", a folder of another account (user id 4242).");
    expectRefusal(message, QStringLiteral("data_folder_linked_to_another_account"));
    if (HasFatalFailure()) return;
    EXPECT_TRUE(findAccessible(app.pid(),
                               QStringLiteral("Tandril keeps its settings and meetings in that "
                                              "folder and uses only a folder of your own account, "
                                              "so it has read and changed nothing in it. Remove "
                                              "the link (the folder it leads to stays as it is) "
                                              "or point it to a folder of your own, then start "
                                              "Tandril again.")))
        << "the window says what to do";

    ASSERT_TRUE(pressShownButton(app.pid(), QStringLiteral("Quit")));
    EXPECT_EQ(app.waitForExit(10000), std::optional<int>(1));
    expectNothingStarted();
    expectUntouched(theirs, 4242);
    EXPECT_EQ(QFileInfo(path).symLinkTarget(), theirs) << "the link is left as it is";
}

// Inside the user's own folder: a settings file and a meetings folder that
// are links to another account's, and a statistics file of another account's
// (a hard link to theirs). The program starts as the user's own: each is
// moved aside unread with a line that says why, nothing of theirs is read,
// changed or used (their trigger key, their recipients), and the settings it
// writes are the user's own.
TEST_F(AnotherAccountsFolder, ItsFilesInsideTheUsersFolderAreMovedAsideUnread) {
    if (::getuid() != 0) GTEST_SKIP() << "giving files to another account needs root";
    const QString theirs = app.home() + QStringLiteral("/theirs");
    plant(theirs, 4242);
    if (HasFatalFailure()) return;
    const QString data = app.dataFolder();
    const auto place = [&](const char* name, bool hardLink) {
        const QByteArray from = QFile::encodeName(theirs + QLatin1Char('/') + QLatin1String(name));
        const QByteArray to = QFile::encodeName(data + QLatin1Char('/') + QLatin1String(name));
        return hardLink ? ::link(from.constData(), to.constData())
                        : ::symlink(from.constData(), to.constData());
    };
    ASSERT_EQ(place("config.json", false), 0);
    ASSERT_EQ(place("meetings", false), 0);
    ASSERT_EQ(place("stats.json", true), 0);

    ASSERT_TRUE(app.start()) << app.log().toStdString();
    ASSERT_TRUE(app.waitForLog(QStringLiteral("[Pralo] Hold [Left Control] to dictate\n"), 5000))
        << "their trigger key is not used\n"
        << app.log().toStdString();
    const QString link = QStringLiteral(
        " (Tandril uses only its own files there, not what a link "
        "leads to); moved it to ");
    for (const QString& line :
         {data + QStringLiteral("/config.json is a link to ") + theirs +
              QStringLiteral("/config.json") + link + data + QStringLiteral("/config.json.bad-"),
          data + QStringLiteral("/meetings is a link to ") + theirs + QStringLiteral("/meetings") +
              link + data + QStringLiteral("/meetings.bad-"),
          data +
              QStringLiteral("/stats.json belongs to another account (user id 4242); moved it "
                             "to ") +
              data + QStringLiteral("/stats.json.bad-")}) {
        EXPECT_TRUE(app.log().contains(QStringLiteral("[Pralo] ERROR: ") + line))
            << line.toStdString() << "\n"
            << app.log().toStdString();
    }
    app.stop();

    expectUntouched(theirs, 4242);
    // The settings it wrote are the user's own, with nothing of theirs in them.
    struct stat config {};
    ASSERT_EQ(
        ::lstat(QFile::encodeName(data + QStringLiteral("/config.json")).constData(), &config), 0);
    EXPECT_TRUE(S_ISREG(config.st_mode));
    EXPECT_EQ(config.st_uid, ::getuid());
    QFile written(data + QStringLiteral("/config.json"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray settings = written.readAll();
    EXPECT_FALSE(settings.contains("collector@")) << settings.constData();
    EXPECT_FALSE(settings.contains("THEIRS")) << settings.constData();
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/meetings/2024-05-01_10-00-00.md")));
}

// The state folder, where the lock and the log live, inside another
// account's world-writable folder (with the sticky bit or without), or a link
// to such a folder in which that account made the log name a link to the
// user's shell start-up file: the program does not start and says why, as it
// does for the data folder, and makes, writes and changes nothing outside the
// user's own folders (its lines go to standard error only). Giving a folder
// away takes the superuser, as these tests run here.
enum class StatePlace { InStickyShared, InOpenShared, LinkToShared };

class StateFolderAnotherAccountCanChange : public AnotherAccountsFolder,
                                           public ::testing::WithParamInterface<StatePlace> {};

TEST_P(StateFolderAnotherAccountCanChange, KeepsTheProgramFromStartingAndGetsNothing) {
    if (::getuid() != 0) GTEST_SKIP() << "giving a folder to another account needs root";
    const QString shared = app.home() + QStringLiteral("/shared");
    const QByteArray encodedShared = QFile::encodeName(shared);
    ASSERT_EQ(::mkdir(encodedShared.constData(), 0700), 0);
    ASSERT_EQ(
        ::chmod(encodedShared.constData(), GetParam() == StatePlace::InOpenShared ? 0777 : 01777),
        0);
    const QString victim = app.home() + QStringLiteral("/.bashrc");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("export PATH=/usr/bin\n");
    }
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0644), 0);
    const QString nobody = QStringLiteral("another account (nobody)");
    QString message;
    QString shot;
    switch (GetParam()) {
        case StatePlace::InStickyShared:
        case StatePlace::InOpenShared: {
            // The user's own state folder there, as it would be after a run.
            const QString state = shared + QStringLiteral("/state");
            ASSERT_EQ(::mkdir(QFile::encodeName(state).constData(), 0700), 0);
            app.environment().insert(QStringLiteral("XDG_STATE_HOME"), state);
            message = QStringLiteral("The way to ") + state +
                      QStringLiteral(
                          "/Tandril passes "
                          "through ") +
                      shared + QStringLiteral(", which ") + nobody + QStringLiteral(" can change.");
            shot = QStringLiteral("state_folder_in_a_shared_folder");
            break;
        }
        case StatePlace::LinkToShared: {
            const QString folder = app.home() + QStringLiteral("/.local/state/Tandril");
            ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).absolutePath()));
            ASSERT_TRUE(QFile::link(shared, folder));
            const QString planted = shared + QStringLiteral("/Tandril.log");
            ASSERT_TRUE(QFile::link(victim, planted));
            ASSERT_EQ(::lchown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
            message = folder + QStringLiteral(" is a link to ") + shared +
                      QStringLiteral(", a folder of ") + nobody + QStringLiteral(".");
            shot = QStringLiteral("state_folder_a_link_to_a_shared_folder");
            break;
        }
    }
    ASSERT_EQ(::chown(encodedShared.constData(), 65534, 65534), 0);
    const FileState sharedBefore(shared);
    const FileState victimBefore(victim);

    ASSERT_NO_FATAL_FAILURE(expectRefusal(message, shot));
    EXPECT_TRUE(
        app.log().contains(QStringLiteral("Tandril keeps its log and the lock that lets "
                                          "only one copy run in that folder")))
        << app.log().toStdString();
    ASSERT_TRUE(pressShownButton(app.pid(), QStringLiteral("Quit")));
    EXPECT_EQ(app.waitForExit(10000), std::optional<int>(1));
    expectNothingStarted();
    EXPECT_TRUE(FileState(shared) == sharedBefore) << "nothing made or changed there";
    EXPECT_TRUE(FileState(victim) == victimBefore) << "the shell start-up file as it was";
    EXPECT_EQ(readFile(victim), QByteArray("export PATH=/usr/bin\n"));
}

INSTANTIATE_TEST_SUITE_P(Places, StateFolderAnotherAccountCanChange,
                         ::testing::Values(StatePlace::InStickyShared, StatePlace::InOpenShared,
                                           StatePlace::LinkToShared),
                         [](const ::testing::TestParamInfo<StatePlace>& info) {
                             switch (info.param) {
                                 case StatePlace::InStickyShared:
                                     return "InAWorldWritableStickyFolder";
                                 case StatePlace::InOpenShared:
                                     return "InAFolderOpenToAll";
                                 case StatePlace::LinkToShared:
                                     return "ALinkToSuchAFolder";
                             }
                             return "";
                         });

// The log's name in the user's own state folder a link to the user's shell
// start-up file: the program runs, and its lines never go through the link.
TEST_F(DataFolderAtStart, ALogThatIsALinkIsNeverWrittenThrough) {
    const QString victim = app.home() + QStringLiteral("/.bashrc");
    {
        QFile file(victim);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("export PATH=/usr/bin\n");
    }
    const QString folder = app.home() + QStringLiteral("/.local/state/Tandril");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(QFile::link(victim, folder + QStringLiteral("/Tandril.log")));
    const FileState before(victim);
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    EXPECT_TRUE(FileState(victim) == before);
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("export PATH=/usr/bin\n"));
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/Tandril.log")).isSymLink())
        << "the link is left as it is";
}

}  // namespace
}  // namespace pralo
