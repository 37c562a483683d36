// The X clipboard as the program reads and serves it beside Qt, on the real X
// server of scripts/services: what another client holds is read on the
// reader's own connection without waiting (large contents in pieces), an
// owner that never answers is unreadable by the read's deadline, and of the
// reads of what the program holds only those of the focused window's client
// count as the paste.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include "core/paths.h"
#include "integration/desktop_kit.h"
#include "integration/selection_holder.h"
#include "platform/linux/qt_clipboard.h"
#include "platform/x11/x11_clipboard.h"
#include "support/editor_process.h"
#include "support/run_task.h"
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
    const QString log = QString::fromUtf8(readAll(Paths::logFile()));
    EXPECT_EQ(log.count(QStringLiteral("[Pralo] ERROR: The application that holds the clipboard "
                                       "did not answer in time; what it holds is left unread\n")),
              1)
        << log.toStdString();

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
// holds: a read by the focused window's client (its paste) counts, a read by
// any other client (a clipboard manager copying, a reader on a connection of
// its own) does not.
TEST_F(X11ClipboardTest, OnlyAReadByTheFocusedWindowsClientCountsAsThePaste) {
    X11ClipboardRequests requests;
    ASSERT_TRUE(requests.isAvailable());
    QtClipboard clipboard;
    X11ClipboardReader own;
    connectX11Clipboard(clipboard, own, requests);
    EditorProcess editor;
    ASSERT_TRUE(editor.start(QStringLiteral(PRALO_TEST_EDITOR), {}));

    clipboard.setText(QStringLiteral("dictated"));
    ASSERT_EQ(clipboard.textReads(), std::optional<quint64>(0));
    // Another client reads it (the reader's connection is one of its own).
    EXPECT_EQ(runTask(reader.readText(5s)).text, std::optional(QStringLiteral("dictated")));
    SelectionHolder manager;
    manager.requestClipboard();
    EXPECT_EQ(runTask(reader.readText(5s)).text, std::optional(QStringLiteral("dictated")))
        << "served in order: the manager's request has been served before this one";
    // The editor's process, on a connection of its own apart from its window.
    EXPECT_EQ(editor.clipboard(QStringLiteral("text/plain")), QByteArray("dictated"));
    EXPECT_EQ(clipboard.textReads(), std::optional<quint64>(0));

    // The focused editor pastes it.
    ASSERT_EQ(runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+v")}),
              0);
    EXPECT_TRUE(editor.waitForText(QStringLiteral("dictated")));
    EXPECT_EQ(clipboard.textReads(), std::optional<quint64>(1));
}

}  // namespace
}  // namespace pralo::test
