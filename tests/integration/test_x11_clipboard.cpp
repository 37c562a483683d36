// The X clipboard as the program reads and serves it beside Qt, on the real X
// server of scripts/services: what another client holds is read on the
// reader's own connection without waiting (large contents in pieces), an
// owner that never answers is unreadable by the read's deadline, and of the
// reads of what the program holds only those of the focused window's client
// count as the paste.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include "core/paths.h"
#include "integration/desktop_kit.h"
#include "integration/selection_holder.h"
#include "platform/linux/qt_clipboard.h"
#include "platform/x11/x11_clipboard.h"
#include "support/editor_process.h"
#include "support/run_task.h"
#include "support/spin.h"
#include "support/temp_home.h"

namespace pralo::test {
namespace {

using namespace std::chrono_literals;

class X11ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        PRALO_REQUIRE_DESKTOP();
        ASSERT_TRUE(reader.isAvailable());
    }

    TempHome home;
    X11ClipboardReader reader;
};

TEST_F(X11ClipboardTest, WhatAnotherClientHoldsIsReadInEveryFormatLargeOnesInPieces) {
    // Another client: the program's own Qt clipboard on a connection the
    // reader does not share, serving it through its event loop.
    QtClipboard holder;
    const QByteArray picture = QByteArray("\x89PNG\r\n\x1a\n\0\x01", 10) +
                               QByteArray(20 * 1024 * 1024, 'p');  // past the largest request
    const QString text = QStringLiteral("Déjà vu à 9 € \U0001F600");
    holder.restore({{{QStringLiteral("text/plain"), text.toUtf8()},
                     {QStringLiteral("text/html"), QByteArray("<b>words</b>")},
                     {QStringLiteral("image/png"), picture}}});

    const Clipboard::TextRead read = runTask(reader.readText(5s));
    EXPECT_TRUE(read.answered);
    EXPECT_EQ(read.text, std::optional(text));

    const std::optional<Clipboard::Snapshot> all = runTask(reader.readAll(5s));
    ASSERT_TRUE(all.has_value());
    QStringList formats;
    for (const auto& [format, bytes] : all->formats) formats << format;
    EXPECT_TRUE(formats.contains(QStringLiteral("text/plain"))) << formats.join(',').toStdString();
    EXPECT_TRUE(formats.contains(QStringLiteral("text/html")));
    EXPECT_EQ(formats.count(QStringLiteral("text/plain")), 1) << "the text forms are one";
    for (const auto& [format, bytes] : all->formats) {
        if (format == u"text/plain") {
            EXPECT_EQ(QString::fromUtf8(bytes), text);
        } else if (format == u"text/html") {
            EXPECT_EQ(bytes, QByteArray("<b>words</b>"));
        } else if (format == u"image/png") {
            EXPECT_EQ(bytes, picture) << "arrived whole, in pieces";
        }
    }
    EXPECT_TRUE(formats.contains(QStringLiteral("image/png")));

    // An empty clipboard answers at once, with no text.
    holder.restore({});
    const Clipboard::TextRead empty = runTask(reader.readText(5s));
    EXPECT_TRUE(empty.answered);
    EXPECT_EQ(empty.text, std::nullopt);
}

// An application that holds the clipboard and does not answer (frozen,
// stopped) holds nothing up: every read ends by its deadline as unanswered
// (and is not asked again while it holds the clipboard), the program's event
// loop runs meanwhile, and the log says so once for that owner.
TEST_F(X11ClipboardTest, AnOwnerThatNeverAnswersIsUnreadableByTheDeadlineAndToldOnce) {
    SelectionHolder frozen;
    ASSERT_TRUE(frozen.isOpen());
    frozen.holdClipboard();
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&turns] { ++turns; });
    ticker.start(20);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        QElapsedTimer clock;
        clock.start();
        const Clipboard::TextRead read = runTask(reader.readText(250ms));
        EXPECT_FALSE(read.answered);
        EXPECT_EQ(read.text, std::nullopt);
        EXPECT_FALSE(runTask(reader.readAll(250ms)).has_value());
        // Bounds only a hang (Qt's own reads wait 5 s a format).
        EXPECT_LT(clock.elapsed(), 3000);
    }
    EXPECT_GE(turns, 10) << "the event loop ran while the reads waited";
    // Told once it has had a moment more to answer anything, and not asked
    // again: a read then ends at once.
    const QString silent = QStringLiteral(
        "[Pralo] ERROR: The application that holds the clipboard did not answer in time; what it "
        "holds is left unread\n");
    ASSERT_TRUE(spinUntil(
        [&] { return QString::fromUtf8(readAll(Paths::logFile())).contains(silent); }, 5000));
    QElapsedTimer unasked;
    unasked.start();
    EXPECT_FALSE(runTask(reader.readText(5s)).answered);
    EXPECT_LT(unasked.elapsed(), 2500) << "not asked again";
    const QString log = QString::fromUtf8(readAll(Paths::logFile()));
    EXPECT_EQ(log.count(silent), 1) << log.toStdString();

    // A new owner is asked as usual; once it has gone, the clipboard is
    // empty, and says so at once.
    QtClipboard next;
    next.setText(QStringLiteral("fresh words"));
    EXPECT_EQ(runTask(reader.readText(5s)).text, std::optional(QStringLiteral("fresh words")));
    next.restore({});
    frozen.close();
    const Clipboard::TextRead after = runTask(reader.readText(250ms));
    EXPECT_TRUE(after.answered);
    EXPECT_EQ(after.text, std::nullopt);
}

// The X server names the client behind every request for what the program
// holds, and the process behind each client: a read by the focused window's
// process counts as its paste, over whatever connection it comes (the
// editor's clipboard reads go over one apart from its window's, as
// Alacritty's do); a read by any other process (a clipboard manager copying,
// a reader of our own) does not. The verdict comes from a connection and
// thread of its own: the event loop never waits for it.
TEST_F(X11ClipboardTest, AReadByTheFocusedApplicationsProcessCountsOverAnyConnection) {
    X11ClipboardRequests requests;
    ASSERT_TRUE(requests.isAvailable());
    QtClipboard clipboard;
    X11ClipboardReader own;
    connectX11Clipboard(clipboard, own, requests);
    EditorProcess editor;
    ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), {}));

    clipboard.setText(QStringLiteral("dictated"));
    ASSERT_EQ(clipboard.textReads(), std::optional<quint64>(0));
    // Readers of other processes: one on a connection of our own, a
    // clipboard manager of the test's process, and another program.
    EXPECT_EQ(runTask(reader.readText(5s)).text, std::optional(QStringLiteral("dictated")));
    SelectionHolder manager;
    manager.requestClipboard();
    QString copied;
    ASSERT_EQ(
        runTool(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")},
                &copied),
        0);
    EXPECT_EQ(copied, QStringLiteral("dictated"));
    spin(500);  // every verdict is in
    EXPECT_EQ(clipboard.textReads(), std::optional<quint64>(0)) << "none of them is the paste";

    // The editor's process, on a connection of its own apart from its window.
    EXPECT_EQ(editor.clipboard(QStringLiteral("text/plain")), QByteArray("dictated"));
    EXPECT_TRUE(spinUntil([&] { return clipboard.textReads() == std::optional<quint64>(1); }))
        << "the focused application read it";

    // The focused editor pastes it over its window's connection.
    ASSERT_EQ(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+v")}),
              0);
    EXPECT_TRUE(editor.waitForText(QStringLiteral("dictated")));
    EXPECT_TRUE(spinUntil([&] { return clipboard.textReads() == std::optional<quint64>(2); }));

    // Once another window has the focus, the editor's reads are no paste.
    EditorProcess other;
    ASSERT_TRUE(other.start(QStringLiteral(PRALO_TEST_EDITOR), {}));
    clipboard.setText(QStringLiteral("next"));
    EXPECT_EQ(editor.clipboard(QStringLiteral("text/plain")), QByteArray("next"));
    spin(500);
    EXPECT_EQ(clipboard.textReads(), std::optional<quint64>(0));
}

// The primary selection is served and read as the clipboard is: what another
// client selected is read in every format, and what the program puts there
// is judged by its readers like the clipboard's text.
TEST_F(X11ClipboardTest, ThePrimarySelectionIsReadAndJudgedLikeTheClipboard) {
    X11ClipboardRequests requests;
    QtClipboard clipboard;
    X11ClipboardReader own;
    X11ClipboardReader primaryReader({}, "PRIMARY");
    ASSERT_TRUE(primaryReader.isAvailable());
    connectX11Clipboard(clipboard, own, requests, &primaryReader);
    QtClipboard* primary = clipboard.primary();
    ASSERT_NE(primary, nullptr) << "X11 has a primary selection";

    // Another program selects text (and holds it while it runs).
    QProcess selector;
    selector.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                             QStringLiteral("primary")});
    ASSERT_TRUE(selector.waitForStarted());
    selector.write("selected words");
    selector.closeWriteChannel();
    ASSERT_TRUE(spinUntil([&] {
        const auto all = runTask(primary->readAll(1s));
        return all && !all->isEmpty() && all->formats.front().second == "selected words";
    }));
    EXPECT_NE(runTask(clipboard.readText(1s)).text, std::optional(QStringLiteral("selected words")))
        << "the clipboard is another selection";

    // The program's own text there, read by the focused editor's process.
    EditorProcess editor;
    ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), {}));
    primary->setText(QStringLiteral("dictated"));
    QString pasted;
    ASSERT_EQ(
        runTool(QStringLiteral("xclip"),
                {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")},
                &pasted),
        0);
    EXPECT_EQ(pasted, QStringLiteral("dictated"));
    spin(500);
    EXPECT_EQ(primary->textReads(), std::optional<quint64>(0)) << "another process read it";
    selector.kill();
    selector.waitForFinished(3000);
}

// An owner that hands over each format slowly, but does: a read with time
// enough gets them all; one that is cut short keeps the formats that came,
// the text first; one that changes hands midway keeps what the first owner
// gave.
TEST_F(X11ClipboardTest, ASlowOwnerKeepsTheFormatsThatCame) {
    // A second a format: the cut read's deadline falls between the first
    // format and the third with room on either side for a loaded machine.
    EditorProcess slow;
    ASSERT_TRUE(slow.start(QStringLiteral(PRALO_TEST_EDITOR),
                           {QStringLiteral("--slow-formats"), QStringLiteral("1000")}));
    ASSERT_TRUE(slow.copyRich(QStringLiteral("words"), QByteArray("<b>words</b>"),
                              QByteArray("\x89PNG picture")));
    QElapsedTimer clock;
    clock.start();
    const auto all = runTask(reader.readAll(15s));
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->formats.size(), 3u);
    EXPECT_GE(clock.elapsed(), 3000) << "each format took its time";

    auto arrived = std::make_shared<Clipboard::Snapshot>();
    const auto part = runTask(reader.readAll(2500ms, arrived));
    ASSERT_TRUE(part.has_value()) << "the owner answered";
    ASSERT_FALSE(part->isEmpty());
    EXPECT_LT(part->formats.size(), 3u);
    EXPECT_EQ(part->formats.front(),
              (std::pair<QString, QByteArray>(QStringLiteral("text/plain"), "words")))
        << "the text comes first";
    EXPECT_EQ(arrived->formats, part->formats);
}

// A read cut short by its deadline while the owner answers another read (it
// is busy handing a format over, not silent): the owner is not called
// silent, and the next read asks it again and gets its text.
TEST_F(X11ClipboardTest, AReadThatMissesASlowOwnerThatAnswersDoesNotCallItSilent) {
    EditorProcess slow;
    ASSERT_TRUE(slow.start(QStringLiteral(PRALO_TEST_EDITOR),
                           {QStringLiteral("--slow-formats"), QStringLiteral("300")}));
    ASSERT_TRUE(slow.copyRich(QStringLiteral("words"), QByteArray("<b>words</b>"),
                              QByteArray("\x89PNG picture")));
    // Every format, with time enough (as the read from a press has), and
    // beside it a read of the text that gives up before the owner's answer.
    bool allDone = false;
    std::optional<Clipboard::Snapshot> all;
    [](X11ClipboardReader& reader, bool& done,
       std::optional<Clipboard::Snapshot>& all) -> QCoro::Task<> {
        all = co_await reader.readAll(5s);
        done = true;
    }(reader, allDone, all);
    const Clipboard::TextRead missed = runTask(reader.readText(100ms));
    EXPECT_FALSE(missed.answered);
    ASSERT_TRUE(spinUntil([&] { return allDone; }, 5000));
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->formats.size(), 3u);

    const Clipboard::TextRead again = runTask(reader.readText(5s));
    EXPECT_TRUE(again.answered) << "asked again";
    EXPECT_EQ(again.text, std::optional(QStringLiteral("words")));
    // Past the moment it had to answer anything.
    spin(int(X11ClipboardReader::kSilenceGrace.count()) + 200);
    const QString log = QString::fromUtf8(readAll(Paths::logFile()));
    EXPECT_FALSE(log.contains(Clipboard::ownerSilentLine())) << log.toStdString();
}

}  // namespace
}  // namespace pralo::test
