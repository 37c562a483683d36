#include <gtest/gtest.h>

#include <QFile>

#include "core/paths.h"
#include "platform/linux/autostart.h"
#include "platform/linux/single_instance.h"
#include "support/temp_home.h"

using namespace pralo;

#include <QDir>

// The runtime folder is per test too, so the lock is never a shared one.
class LinuxDesktopTest : public pralo::test::TempHomeTest {
protected:
    LinuxDesktopTest() : saved_(qgetenv("XDG_RUNTIME_DIR")) {
        QDir().mkpath(home.file("runtime"));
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
