#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

using namespace pralo;
using namespace std::chrono_literals;
using pralo::test::readAll;

class PathsTest : public pralo::test::TempHomeTest {};

TEST_F(PathsTest, DataFolderFollowsHomeAndIsPrivate) {
    EXPECT_EQ(Paths::configFile(), home.path() + "/.pralo/config.json");
    EXPECT_EQ(Paths::logFile(), home.path() + "/.local/state/Tandril/Tandril.log");
    ASSERT_TRUE(Paths::ensureDataDir());
    EXPECT_EQ(pralo::test::modeOf(Paths::dataDir()), 0700);
    qputenv("XDG_STATE_HOME", QFile::encodeName(home.file("state")));
    EXPECT_EQ(Paths::logFile(), home.path() + "/state/Tandril/Tandril.log");
}

TEST_F(PathsTest, TempAudioFolderIsPrivateAndStable) {
    const QString dir = Paths::tempAudioDir();
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_EQ(pralo::test::modeOf(dir), 0700);
    EXPECT_EQ(Paths::tempAudioDir(), dir);
}

class AtomicFileTest : public pralo::test::TempHomeTest {};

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

class LoggerTest : public pralo::test::TempHomeTest {};

TEST_F(LoggerTest, AppendsLinesAsGivenAndRecreatesDeletedFile) {
    log(QStringLiteral("[Pralo] first"));
    EXPECT_EQ(pralo::test::modeOf(Paths::logFile()), 0600);
    EXPECT_EQ(pralo::test::modeOf(Paths::logDir()), 0700);
    log(QStringLiteral("[Pralo] second — ünïcode\n"));
    EXPECT_EQ(readAll(Paths::logFile()),
              QString("[Pralo] first\n[Pralo] second — ünïcode\n\n").toUtf8());
    QFile::remove(Paths::logFile());
    log(QStringLiteral("[Pralo] again"));
    EXPECT_EQ(readAll(Paths::logFile()), "[Pralo] again\n");
}

TEST_F(LoggerTest, ConcurrentLinesNeverInterleave) {
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const QString line = QStringLiteral("[Pralo] thread %1 ").arg(t) + QString(300, QChar('a' + t));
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
    time.singleShot(300ms, [&] { fired << QStringLiteral("b@%1").arg((time.monotonic() - start) / 1ms); });
    time.singleShot(100ms, [&] {
        fired << QStringLiteral("a@%1").arg((time.monotonic() - start) / 1ms);
        // Started from a callback, due within the same advance.
        time.singleShot(50ms, [&] { fired << QStringLiteral("c@%1").arg((time.monotonic() - start) / 1ms); });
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
