// The Wayland clipboard as the program holds it, through the compositor's
// data-control protocol on the headless KWin session, read and set by another
// client (wl-paste / wl-copy) as an application would: what it saves and puts
// back, what it sets, and when it stops owning the content.
#include <signal.h>

#include <QElapsedTimer>

#include "core/paths.h"
#include "integration/wayland_kit.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/wayland_connection.h"
#include "support/run_task.h"
#include "support/temp_home.h"

namespace pralo::test {
namespace {

class WaylandClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_WAYLAND();
        ASSERT_TRUE(connection.isConnected());
        ASSERT_TRUE(clipboard.isAvailable()) << "KWin offers data control";
    }

    std::optional<QString> clipboardText() {
        return runTask(clipboard.readText(std::chrono::milliseconds(1000))).text;
    }
    Clipboard::Snapshot clipboardContent() {
        return runTask(clipboard.readAll(std::chrono::milliseconds(1000)))
            .value_or(Clipboard::Snapshot{});
    }

    WaylandConnection connection{qgetenv("PRALO_WAYLAND_DISPLAY").constData()};
    DataControlClipboard clipboard{connection};
};

TEST_F(WaylandClipboardTest, AnotherApplicationsContentIsSavedSetOverAndPutBackWhole) {
    // Not text: a picture (any bytes, with a zero among them).
    const QByteArray picture =
        QByteArray("\x89PNG\r\n\x1a\n\0\x01\x02", 11) + QByteArray(70000, 'p');
    WaylandClipboardOwner other;
    ASSERT_TRUE(other.set(picture, QStringLiteral("image/png")));
    EXPECT_EQ(clipboardText(), std::nullopt) << "no text on it";
    EXPECT_FALSE(clipboard.ownsContent());
    const Clipboard::Snapshot saved = clipboardContent();
    ASSERT_EQ(saved.formats.size(), 1u);
    EXPECT_EQ(saved.formats.front().first, QStringLiteral("image/png"));
    EXPECT_EQ(saved.formats.front().second, picture);

    // Characters off the keyboard travel whole.
    const QString text = QStringLiteral("Déjà vu à 9 € \U0001F600");
    clipboard.setText(text);
    EXPECT_TRUE(clipboard.ownsContent());
    EXPECT_EQ(clipboardText(), std::optional(text));
    EXPECT_EQ(waylandClipboard(QStringLiteral("text/plain;charset=utf-8")), text.toUtf8());
    EXPECT_TRUE(waylandClipboardTypes().contains(QStringLiteral("UTF8_STRING")))
        << "X11 applications read it too";

    clipboard.restore(saved);
    EXPECT_TRUE(clipboard.ownsContent());
    EXPECT_EQ(waylandClipboard(QStringLiteral("image/png")), picture);
    EXPECT_EQ(waylandClipboardTypes(), QStringList{QStringLiteral("image/png")});
}

TEST_F(WaylandClipboardTest, ACopyElsewhereEndsOwnershipAndAnEmptyRestoreClears) {
    clipboard.setText(QStringLiteral("ours"));
    ASSERT_TRUE(clipboard.ownsContent());
    WaylandClipboardOwner other;
    ASSERT_TRUE(other.set("theirs"));
    EXPECT_FALSE(clipboard.ownsContent()) << "someone copied since";
    EXPECT_EQ(clipboardText(), std::optional(QStringLiteral("theirs")));

    clipboard.restore({});
    EXPECT_FALSE(clipboard.ownsContent());
    EXPECT_EQ(clipboardText(), std::nullopt);
    EXPECT_TRUE(waylandClipboardTypes().isEmpty());
}

// An application that holds the clipboard and stops answering (a frozen or
// stopped program) holds nothing up: each read ends by its deadline as
// unanswered, the program says so once for that owner and does not ask it
// again while it holds the clipboard; the next owner is read as usual.
TEST_F(WaylandClipboardTest, AStoppedOwnerIsUnreadableByTheDeadlineAndToldOnce) {
    TempHome home;
    WaylandClipboardOwner stopped;
    ASSERT_TRUE(stopped.set("frozen words"));
    ASSERT_EQ(::kill(pid_t(stopped.pid()), SIGSTOP), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QElapsedTimer clock;
        clock.start();
        const Clipboard::TextRead read =
            runTask(clipboard.readText(std::chrono::milliseconds(250)));
        EXPECT_FALSE(read.answered);
        EXPECT_EQ(read.text, std::nullopt);
        EXPECT_FALSE(runTask(clipboard.readAll(std::chrono::milliseconds(250))).has_value());
        // Bounds only a hang: the deadlines are a quarter of a second each.
        EXPECT_LT(clock.elapsed(), 3000);
    }
    const QString log = QString::fromUtf8(readAll(Paths::logFile()));
    EXPECT_EQ(log.count(QStringLiteral("did not answer in time")), 1) << log.toStdString();

    // Not asked again while it holds the clipboard; the next owner is.
    ASSERT_EQ(::kill(pid_t(stopped.pid()), SIGCONT), 0);
    EXPECT_FALSE(runTask(clipboard.readText(std::chrono::milliseconds(250))).answered);
    WaylandClipboardOwner next;
    ASSERT_TRUE(next.set("fresh words"));
    EXPECT_EQ(clipboardText(), std::optional(QStringLiteral("fresh words")));
}

}  // namespace
}  // namespace pralo::test
