// The real `tandril` program and its data folder ~/.pralo at start: a file in
// the folder's place stops the start with a message that says what to do, and
// the file is left exactly as it is; a folder of the user's that others could
// open is made private.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "accessible_tree.h"
#include "desktop_kit.h"
#include "secret_service.h"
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
    QStringList windows;
    ASSERT_TRUE(spinUntil(
        [&] {
            windows = visibleWindows(app.pid(), QStringLiteral("^Tandril Cannot Start$"));
            return !windows.isEmpty();
        },
        10000))
        << app.log().toStdString();
    EXPECT_EQ(app.visibleWindows(), windows);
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

// Another account's folder keeps its mode: changing it is that account's
// business. Giving a folder away takes the superuser, as these tests run here.
TEST_F(DataFolderAtStart, AnotherAccountsFolderIsLeftAsItIs) {
    if (::getuid() != 0) GTEST_SKIP() << "giving the folder to another account needs root";
    const QByteArray encoded = QFile::encodeName(app.dataFolder());
    ASSERT_EQ(::chmod(encoded.constData(), 0755), 0);
    ASSERT_EQ(::chown(encoded.constData(), 65534, 65534), 0);
    ASSERT_TRUE(app.start()) << app.log().toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(encoded.constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_TRUE(app.log().contains(QStringLiteral("[Pralo] Data folder ") + app.dataFolder() +
                                   QStringLiteral(" belongs to another account; its permissions "
                                                  "are left as they are\n")))
        << app.log().toStdString();
}

}  // namespace
}  // namespace pralo
