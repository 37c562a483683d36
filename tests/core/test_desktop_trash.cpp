// The desktop's trash as file managers keep it: items under names of their
// own beside info files that say where they came from and when; all of a
// group or none; never through a link or into another account's folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/desktop_trash.h"
#include "support/manual_time_service.h"
#include "support/temp_home.h"

namespace pralo::test {
namespace {

using namespace Qt::StringLiterals;

class DesktopTrashTest : public TempHomeTest {
protected:
    QString trash() const { return DesktopTrash::homeFolder(); }
    QStringList items() const {
        return QDir(trash() + u"/files"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
    QStringList infos() const {
        return QDir(trash() + u"/info"_s).entryList(QDir::Files | QDir::Hidden);
    }
    QString make(const QString& name, const QByteArray& content = "words") const {
        const QString path = home.file(u"work/"_s + name);
        writeAll(path, content);
        return path;
    }

    ManualTimeService time{QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9))};
};

TEST_F(DesktopTrashTest, TheHomeTrashFollowsTheDataFolderOfTheDesktop) {
    EXPECT_EQ(trash(), home.file(u".local/share/Trash"_s));
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(DesktopTrash::homeFolder(), home.file(u".local/share/Trash"_s));
    qputenv("XDG_DATA_HOME", "relative/share");  // not a place: the default
    EXPECT_EQ(DesktopTrash::homeFolder(), home.file(u".local/share/Trash"_s));
}

// The info file names the item's old place escaped as in a URI (its slashes
// kept) and the moment in local time, to the second.
TEST_F(DesktopTrashTest, TheInfoFileSaysWhereFromAndWhen) {
    const QDateTime when(QDate(2025, 3, 7), QTime(14, 5, 9, 700));
    EXPECT_EQ(DesktopTrash::infoText(u"/home/ana/Meeting notes/ü 100%#?.md"_s, when),
              QByteArray("[Trash Info]\n"
                         "Path=/home/ana/Meeting%20notes/%C3%BC%20100%25%23%3F.md\n"
                         "DeletionDate=2025-03-07T14:05:09\n"));

    const QString path = make(u"meeting_2025-03-07_14-05-09.md"_s);
    QString why;
    ASSERT_TRUE(DesktopTrash().moveToTrash({path}, &why)) << why.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(items(), QStringList{u"meeting_2025-03-07_14-05-09.md"_s});
    EXPECT_EQ(readAll(trash() + u"/files/meeting_2025-03-07_14-05-09.md"_s), "words");
    EXPECT_EQ(readAll(trash() + u"/info/meeting_2025-03-07_14-05-09.md.trashinfo"_s),
              DesktopTrash::infoText(path, time.now()));
    // Made where missing, private.
    for (const QString& folder : {trash(), trash() + u"/files"_s, trash() + u"/info"_s})
        EXPECT_EQ(modeOf(folder), 0700) << folder.toStdString();
}

// A name taken in the trash (by an item, or by an info file another program
// has just made) gives way to the next number before the suffix.
TEST_F(DesktopTrashTest, TakenNamesGiveWayToTheNextNumber) {
    const struct {
        const char* name;
        QString item;
        QString second;
    } cases[] = {
        {"a file", u"notes.md"_s, u"notes.2.md"_s},
        {"a folder", u"meeting.parts"_s, u"meeting.2.parts"_s},
        {"no suffix", u"notes"_s, u"notes.2"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 2; ++round) {
            const QString path = home.file(u"work/"_s + c.item);
            if (c.item.endsWith(u".parts"_s)) {
                QDir().mkpath(path);
                writeAll(path + u"/inside.wav"_s, "RIFF");
            } else {
                writeAll(path, "round " + QByteArray::number(round));
            }
            ASSERT_TRUE(DesktopTrash().moveToTrash({path}));
        }
        EXPECT_TRUE(items().contains(c.item));
        EXPECT_TRUE(items().contains(c.second));
        EXPECT_TRUE(infos().contains(c.second + u".trashinfo"_s));
    }
    // An info file with no item yet (a program in the middle of trashing)
    // keeps its name too.
    writeAll(trash() + u"/info/log.txt.trashinfo"_s, "[Trash Info]\n");
    ASSERT_TRUE(DesktopTrash().moveToTrash({make(u"log.txt"_s)}));
    EXPECT_TRUE(items().contains(u"log.2.txt"_s));
    EXPECT_FALSE(items().contains(u"log.txt"_s));
    EXPECT_EQ(readAll(trash() + u"/info/log.txt.trashinfo"_s), "[Trash Info]\n");
}

// A group goes whole or not at all: when one item cannot be moved, the ones
// already moved come back and no info file is left behind.
TEST_F(DesktopTrashTest, AGroupGoesWholeOrNotAtAll) {
    const QString first = make(u"one.md"_s);
    const QString missing = home.file(u"work/two.md"_s);
    QString why;
    EXPECT_FALSE(DesktopTrash().moveToTrash({first, missing}, &why));
    EXPECT_TRUE(why.contains(missing)) << why.toStdString();
    EXPECT_EQ(readAll(first), "words");
    EXPECT_TRUE(items().isEmpty());
    EXPECT_TRUE(infos().isEmpty());
}

// No trash takes anything when it (or one of its folders) is a link, not a
// folder, or another account's: nothing is moved, and the reason is given.
TEST_F(DesktopTrashTest, ATrashThatIsNotTheUsersOwnTakesNothing) {
    const QString elsewhere = home.file(u"elsewhere"_s);
    QDir().mkpath(elsewhere);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString reason;
        bool needsRoot = false;
    };
    const Case cases[] = {
        {"the trash is a link",
         [&] {
             QDir().mkpath(QFileInfo(trash()).absolutePath());
             ::symlink(QFile::encodeName(elsewhere).constData(),
                       QFile::encodeName(trash()).constData());
         },
         trash() + u" is a link"_s},
        {"its files folder is a file", [&] { writeAll(trash() + u"/files"_s, "not a folder"); },
         trash() + u"/files is not a folder"_s},
        {"its info folder is another account's",
         [&] {
             QDir().mkpath(trash() + u"/info"_s);
             ::chown(QFile::encodeName(trash() + u"/info"_s).constData(), 4242, 4242);
         },
         trash() + u"/info belongs to another account (user id 4242)"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) continue;
        QFileInfo(trash()).isSymLink() ? (void)QFile::remove(trash())
                                       : (void)QDir(trash()).removeRecursively();
        c.arrange();
        const QString path = make(u"kept.md"_s);
        QString why;
        EXPECT_FALSE(DesktopTrash().moveToTrash({path}, &why));
        EXPECT_EQ(why, c.reason);
        EXPECT_EQ(readAll(path), "words");
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
    }
}

}  // namespace
}  // namespace pralo::test
