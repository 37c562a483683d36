/*
 * Tests the History tab: the text helpers that decide a row's preview and its "Show more...", the
 * running index of row heights the list scrolls with, the list model's copy and expand state, the
 * list view under mouse, keyboard and screen reader, and the section of kept recordings that could
 * not be transcribed. Most tests use HistoryTest, which records dictations through the HomeTest
 * kit, moves its clock with `time.advance`, and builds a fresh HistoryTab inside `frame` with
 * showTab before reading it. Mouse input goes straight to the list's viewport through `mouse` and
 * `click`, so the list only knows the pointer is over a row once a MouseMove has come first. The
 * free `HistoryText` and `RowHeights` tests call the `history::` functions directly, with no
 * widget.
 */
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include "core/kept_recordings.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "support/contrast.h"
#include "support/ink_colour.h"
#include "support/run_task.h"
#include "support/spin.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/history_model.h"
#include "ui/home/history_tab.h"
#include "ui/home/history_view.h"
#include "ui/home/home_controls.h"
#include "ui/home/kept_recordings_section.h"
#include "ui/home/settings_controls.h"
#include "ui_home/home_test_kit.h"

using namespace std::chrono_literals;
using namespace pralo;
using namespace pralo::test;

namespace {

// kShort fits in 80 characters, so it never offers "Show more..."; kLong runs far past 80, so it
// always does, and its preview is cut at a word.
const QString kShort = QStringLiteral("Sounds good, see you at five.");
const QString kLong = QStringLiteral(
    "Thanks for the notes from this morning. I went through the launch checklist again and "
    "moved the press briefing to Thursday so the design review can happen first; the rest of "
    "the plan stays as it was. Could you let the venue know that we need the larger room after "
    "all, and ask whether they can set up the stage a day earlier? Everything else is settled.");

// The preview is the first 80 UTF-16 units of the text and the full text is all of it; words, wpm
// and duration are fixed values that only MetadataLine changes.
HistoryEntry entryWith(const QString& text,
                       const QString& ts = QStringLiteral("2026-03-14T09:25:00Z")) {
    HistoryEntry e;
    // A fresh id on each call, so two entries with the same text are still two entries.
    e.id = QUuid::createUuid();
    e.ts = ts;
    e.words = 5;
    e.wpm = 120;
    e.duration = 2.5;
    // left(80) counts code units, so 80 thumbs (160 units) get a preview of only 40; whether a row
    // has more is decided apart from this, as ShowMoreOnlyPastEightyCharacters expects.
    e.textPreview = text.left(80);
    e.fullText = text;
    return e;
}

// Sends a mouse event to the list's viewport.
void mouse(HistoryListView* list, QEvent::Type type, QPointF pos,
           Qt::MouseButtons buttons = Qt::NoButton) {
    // A move carries no button of its own and a press or release carries the left one; the held
    // buttons are none on release and otherwise `buttons` plus that button, so a move called with
    // Qt::LeftButton reads as a drag.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // The global position is mapped from the viewport, so handlers that read either position see
    // the same spot.
    QMouseEvent event(type, pos, list->viewport()->mapToGlobal(pos), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : buttons | button,
                      Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &event);
}

// The move comes first so the list takes the pointer as over the row before the press; a press
// with no hover before it leaves the copy button unpressed, as
// AnInvisibleCopyButtonCannotBePressed shows.
void click(HistoryListView* list, QPointF pos) {
    mouse(list, QEvent::MouseMove, pos);
    mouse(list, QEvent::MouseButtonPress, pos);
    mouse(list, QEvent::MouseButtonRelease, pos);
}

class HistoryTest : public HomeTest {
protected:
    // Dictations recorded 2 h, 40 min and 5 min before now (oldest first).
    void recordThree() {
        // The clock moves 80, then 35, then 5 minutes, so the three end up 120, 40 and 5 minutes
        // old: "2 hr. ago", "40 min. ago", "5 min. ago".
        recordDictation(QStringLiteral("Please send the invoice to accounting."), 3.1);
        time.advance(80min);
        recordDictation(kLong, 14.25);
        time.advance(35min);
        recordDictation(kShort, 2.25);
        time.advance(5min);
    }

    // A dictation that could not be transcribed, kept now: its id.
    QString keepRecording(TranscriptionFailure failure, double seconds) {
        // The counter gives each kept recording its own file, chunk-1.wav, chunk-2.wav and so on,
        // so two recordings kept in one test never share a path.
        const QString audio = home.file(QStringLiteral("chunk-%1.wav").arg(++chunks_));
        writeAll(audio, "RIFF");
        KeptRecording recording;
        recording.duration = seconds;
        recording.failure = failure;
        recording.chunks = {{audio, std::nullopt}};
        // On failure the test records a non-fatal failure and hands back an empty id, so the
        // caller runs on and fails at its own checks.
        const auto kept = KeptRecordings::keep(recording);
        EXPECT_TRUE(kept);
        return kept ? kept->id : QString();
    }

    // The tab on screen at the home window's page size.
    HistoryTab* showTab() {
        // Assigning `frame` deletes the previous page and the tab on it, so each call starts from
        // a tab that has just loaded.
        frame = pageFrame();
        auto* tab = new HistoryTab(frame.get());
        tab->resize(520, 489);
        frame->show();
        // Lets the pending show and layout events run before the caller reads sizes, geometry or
        // rows.
        QCoreApplication::processEvents();
        return tab;
    }

    // Owns the page; the tab and any widget a test parents to it are deleted with it.
    std::unique_ptr<QWidget> frame;

private:
    int chunks_ = 0;
};

// Counted by characters as a reader sees them: 80 thumbs are 160 code units and 80 "e" plus accent
// pairs are 160 too, yet neither has more; 81 of either kind does, and an empty text has nothing
// more.
TEST(HistoryText, ShowMoreOnlyPastEightyCharacters) {
    const QString thumb = QStringLiteral("\U0001F44D");
    const QString accented = QStringLiteral("e\u0301");
    const struct {
        QString text;
        bool more;
    } cases[] = {
        {QString(80, 'a'), false},  {QString(81, 'a'), true},       {thumb.repeated(80), false},
        {thumb.repeated(81), true}, {accented.repeated(80), false}, {QString(), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(history::hasMoreText(entryWith(c.text)), c.more)
            << c.text.size() << " code units";
    }
}

// Collapsed, a long text shows its first words, at most 80 characters with
// the ellipsis, ending at a word: never "cut shor".
TEST(HistoryText, TheCollapsedPreviewEndsAtAWordWithAnEllipsis) {
    const QString thumb = QStringLiteral("\U0001F44D");
    const QString words = QStringLiteral("abcd ").repeated(16);  // 80 characters
    // "abcd " sixteen times is 80 characters; chopping the last space leaves 79 ending in a word,
    // and " efgh" makes 84, so the preview keeps those 79 and the ellipsis. With no space at all,
    // 79 thumbs plus the ellipsis make the 80.
    const struct {
        const char* what;
        QString text;
        QString shown;
    } cases[] = {
        {"the word the preview cuts goes", kLong,
         QStringLiteral("Thanks for the notes from this morning. I went through the launch "
                        "checklist\u2026")},
        {"a word that ends at 79 stays", words.chopped(1) + QStringLiteral(" efgh"),
         words.chopped(1) + QStringLiteral("\u2026")},
        {"no word: 79 characters and the ellipsis", thumb.repeated(81),
         thumb.repeated(79) + QStringLiteral("\u2026")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only texts that have more get a preview, so a case that would show whole stops here
        // instead of comparing a preview.
        ASSERT_TRUE(history::hasMoreText(entryWith(c.text)));
        EXPECT_EQ(history::previewText(c.text).toStdString(), c.shown.toStdString());
    }
}

TEST(RowHeights, FindsRowsAndTopsAfterAnyChange) {
    history::RowHeights heights;
    // Heights 10, 20, 30, 0, 5 give tops 0, 10, 30, 60, 60 and a total of 65; row 3 is 0 tall and
    // holds no y, so 60 to 64 belong to row 4, and -1 or 65 lie outside every row and give -1.
    heights.reset({10, 20, 30, 0, 5});
    EXPECT_EQ(heights.total(), 65);
    const struct {
        qint64 y;
        int row;
    } lookups[] = {{-1, -1}, {0, 0},  {9, 0},  {10, 1}, {29, 1},
                   {30, 2},  {59, 2}, {60, 4}, {64, 4}, {65, -1}};
    for (const auto& l : lookups) EXPECT_EQ(heights.rowAt(l.y), l.row) << l.y;
    EXPECT_EQ(heights.top(3), 60);
    // Row 1 grows by 5, moving every later top by 5: row 2 now starts at 35, y 34 still lies in
    // row 1, and the total is 70.
    heights.setHeight(1, 25);
    EXPECT_EQ(heights.top(2), 35);
    EXPECT_EQ(heights.rowAt(34), 1);
    EXPECT_EQ(heights.total(), 70);

    // Against plain sums over many changes.
    std::vector<int> plain(1000);
    // A thousand rows from 40 to 129 tall, in an uneven pattern.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = 40 + static_cast<int>(i * 37 % 90);
    heights.reset(plain);
    for (int step = 0; step < 2000; ++step) {
        // 7919 shares no factor with 1000, so steps 0 to 999 change each row once in a scattered
        // order and steps 1000 to 1999 change each once more, each to a height from 30 to 229.
        const int row = (step * 7919) % 1000;
        plain[static_cast<size_t>(row)] = 30 + (step * 13) % 200;
        heights.setHeight(row, plain[static_cast<size_t>(row)]);
        // A full check on every 50th step, 40 in all, comparing each row's top with a plain
        // running sum.
        if (step % 50 != 0) continue;
        qint64 top = 0;
        for (int r = 0; r < 1000; ++r) {
            ASSERT_EQ(heights.top(r), top) << r;
            ASSERT_EQ(heights.rowAt(top), r);
            // The last y of a row, its top plus its height less one, still maps to that row; no
            // height here is below 30, so no row is empty.
            ASSERT_EQ(heights.rowAt(top + plain[static_cast<size_t>(r)] - 1), r);
            top += plain[static_cast<size_t>(r)];
        }
        ASSERT_EQ(heights.total(), top);
    }
}

TEST_F(HistoryTest, MetadataLine) {
    HistoryEntry e = entryWith(kShort);
    e.words = 1;
    // 119.6 words a minute shows rounded to "120 WPM" and 2.25 s shows with one decimal as "2.3s".
    e.wpm = 119.6;
    e.duration = 2.25;
    const auto items = history::metadata(e);
    EXPECT_EQ(items[0].text, "5 min. ago");
    EXPECT_EQ(items[1].text, "1 word");
    // `items` was taken before this change, so the checks on items[2] and items[3] below still
    // read the values set above; only the fresh call sees 0 words.
    e.words = 0;
    EXPECT_EQ(history::metadata(e)[1].text, "0 words");
    EXPECT_EQ(items[2].text, "120 WPM");
    EXPECT_EQ(items[3].text, "2.3s");
    EXPECT_EQ(items[0].icon, QStringLiteral("clock"));
    EXPECT_EQ(items[3].icon, QStringLiteral("timer"));

    // A timestamp that cannot be read as a time is shown as it stands.
    e.ts = QStringLiteral("last Tuesday");
    EXPECT_EQ(history::metadata(e)[0].text, "last Tuesday");
}

TEST_F(HistoryTest, CopyPutsTheWholeTextUpAndCopiedLastsFromTheFirstPress) {
    HistoryListModel model;
    model.setEntries({entryWith(kLong), entryWith(kShort)});
    ASSERT_TRUE(model.showsMore(0));
    EXPECT_EQ(model.shownText(0), history::previewText(kLong));

    model.copy(0);
    EXPECT_EQ(clipboardText(), kLong) << "the whole text, not the preview shown";
    EXPECT_TRUE(model.isCopied(0));
    EXPECT_FALSE(model.isCopied(1));
    // The second press at 1000 ms does not restart the time: at 1499 ms after the first press the
    // row is still Copied, at 1500 ms it is not.
    time.advance(1000ms);
    model.copy(0);
    time.advance(499ms);
    EXPECT_TRUE(model.isCopied(0));
    time.advance(1ms);
    EXPECT_FALSE(model.isCopied(0)) << "1.5 s after the first press";
    time.advance(1000ms);
    EXPECT_FALSE(model.isCopied(0));

    // A list replaced before the reset is left alone.
    model.copy(1);
    model.setEntries({entryWith(kShort)});
    // Two seconds takes the clock past the 1.5 s end of the old Copied, and the new row 0, never
    // copied, must not read as copied.
    time.advance(2s);
    EXPECT_FALSE(model.isCopied(0));
}

TEST_F(HistoryTest, EmptyHistoryShowsTheEmptyState) {
    HistoryTab* tab = showTab();
    EXPECT_TRUE(tab->showsEmptyState());
    // The empty note's title and body are found by object name, so renaming either label breaks
    // this lookup.
    EXPECT_EQ(tab->emptyState()->findChild<QLabel*>("emptyTitle")->text(), "No transcriptions yet");
    EXPECT_EQ(tab->emptyState()->findChild<QLabel*>("emptyBody")->text(),
              "Your dictation history will appear here.");
    screenshot(frame.get(), "history_empty");
}

TEST_F(HistoryTest, LocalEntriesNewestFirstThenTheServersListOnTheNextAppearance) {
    recordThree();
    HistoryTab* tab = showTab();
    ASSERT_FALSE(tab->showsEmptyState());
    HistoryListModel* model = tab->model();
    // Newest first: kShort, recorded last, is row 0, and the invoice, recorded first, is row 2.
    ASSERT_EQ(model->rowCount(), 3);
    EXPECT_EQ(model->shownText(0), kShort);
    EXPECT_EQ(model->shownText(2), "Please send the invoice to accounting.");
    EXPECT_EQ(history::metadata(model->entry(0))[0].text, "5 min. ago");
    EXPECT_EQ(history::metadata(model->entry(1))[0].text, "40 min. ago");
    EXPECT_EQ(history::metadata(model->entry(2))[0].text, "2 hr. ago");

    // Not reloaded while it stays on screen.
    recordDictation(QStringLiteral("A fourth one"), 1.0);
    QCoreApplication::processEvents();
    // The tab reads the history only when it appears, hence the hide and show pairs below.
    EXPECT_EQ(model->rowCount(), 3);

    // A synchronisation brought the server's history: shown on the next appearance.
    mergeServerStats(
        QJsonObject{{"history", QJsonArray{QJsonObject{{"ts", "2026-03-14T08:00:00Z"},
                                                       {"text_preview", "From the other computer"},
                                                       {"full_text", "From the other computer"},
                                                       {"words", 4},
                                                       {"wpm", 96.0},
                                                       {"duration", 2.5}}}}});
    // Hiding and showing again is what makes the tab read the history anew.
    tab->hide();
    tab->show();
    // One row, not five: the server's list takes the place of the local entries rather than
    // joining them.
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->shownText(0), "From the other computer");

    // Even an empty server list stands for the history.
    mergeServerStats(QJsonObject{{"history", QJsonArray()}});
    tab->hide();
    tab->show();
    // An empty array still counts as the server's answer, so the empty note shows although local
    // dictations exist.
    EXPECT_TRUE(tab->showsEmptyState());
}

TEST_F(HistoryTest, TheServersListKeepsTheWholeTextsOfThisComputersDictations) {
    recordDictation(kLong, 12.0);
    // The server's entry is matched to this local one by the same timestamp.
    const QString ts = historyEntries().front().ts;
    // What the backend answers: the previews it was sent, nothing more.
    mergeServerStats(QJsonObject{
        {"history",
         QJsonArray{
             QJsonObject{{"ts", ts}, {"text_preview", kLong.left(80)}, {"words", 67}},
             QJsonObject{
                 {"ts", ts}, {"text_preview", "Same second, other computer"}, {"words", 4}}}}});
    HistoryTab* tab = showTab();
    HistoryListModel* model = tab->model();
    ASSERT_EQ(model->rowCount(), 2);
    // The first entry's preview and timestamp match the local dictation, so it takes the local
    // whole text; the second shares only the timestamp and keeps its own text.
    EXPECT_EQ(model->entry(0).fullText, kLong);
    EXPECT_TRUE(model->showsMore(0));
    EXPECT_EQ(model->entry(1).fullText, "Same second, other computer");
    model->copy(0);
    EXPECT_EQ(clipboardText(), kLong);
}

TEST(HistoryText, LocalTextsFillOnlyWhatTheServerLeftOut) {
    const QString whole = QString(120, 'x');
    HistoryEntry local = entryWith(whole);
    HistoryEntry sentWhole = entryWith(QStringLiteral("a different whole text from the server"));
    sentWhole.textPreview = whole.left(80);
    HistoryEntry previewOnly = entryWith(whole.left(80));
    HistoryEntry otherTime = entryWith(whole.left(80), QStringLiteral("2026-03-13T10:00:00Z"));
    // sentWhole has the local preview but a full text of its own, previewOnly has the local time
    // and preview with nothing past the preview, and otherTime has the preview at another time;
    // only previewOnly takes the local text.
    const QList<HistoryEntry> merged =
        history::withLocalTexts({sentWhole, previewOnly, otherTime}, {local});
    EXPECT_EQ(merged[0].fullText, sentWhole.fullText) << "the server's own text stays";
    EXPECT_EQ(merged[1].fullText, whole);
    EXPECT_EQ(merged[2].fullText, whole.left(80)) << "another moment is another dictation";
}

TEST_F(HistoryTest, HoverShowsTheCopyButtonAndCopiedKeepsItAfterLeaving) {
    recordThree();
    HistoryTab* tab = showTab();
    HistoryListView* list = tab->list();
    // Exactly 0.0 until hover, then it fades, so the checks below wait with settlesAt rather than
    // reading at once.
    EXPECT_EQ(list->copyButtonOpacity(0), 0.0) << "hidden until the pointer is over the row";

    const QRectF card = list->rowGeometry(0).card;
    mouse(list, QEvent::MouseMove, card.center());
    EXPECT_EQ(list->hoveredRow(), 0);
    ASSERT_TRUE(test::settlesAt([&] { return list->copyButtonOpacity(0); }, 1.0));
    screenshot(frame.get(), "history_hovered");

    // Between two cards nothing is hovered.
    mouse(list, QEvent::MouseMove, QPointF(card.center().x(), card.bottom() + 4));
    EXPECT_EQ(list->hoveredRow(), -1);
    ASSERT_TRUE(test::settlesAt([&] { return list->copyButtonOpacity(0); }, 0.0));

    mouse(list, QEvent::MouseMove, card.center());
    ASSERT_TRUE(test::settlesAt([&] { return list->copyButtonOpacity(0); }, 1.0));
    click(list, list->copyButtonRect(0).center());
    EXPECT_EQ(clipboardText(), kShort);
    EXPECT_TRUE(tab->model()->isCopied(0));
    // A Leave event stands for the pointer leaving the viewport; the hover goes, but the button
    // stays while the row reads Copied.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(list->viewport(), &leave);
    EXPECT_EQ(list->hoveredRow(), -1);
    EXPECT_EQ(list->copyButtonOpacity(0), 1.0) << "stays while Copied shows";
    screenshot(frame.get(), "history_copied");
    // 1.5 s after the click the Copied state ends, and only then does the button fade out.
    time.advance(1500ms);
    EXPECT_FALSE(tab->model()->isCopied(0));
    ASSERT_TRUE(test::settlesAt([&] { return list->copyButtonOpacity(0); }, 0.0));
}

TEST_F(HistoryTest, AnInvisibleCopyButtonCannotBePressed) {
    recordThree();
    HistoryTab* tab = showTab();
    HistoryListView* list = tab->list();
    const QPointF button = list->copyButtonRect(0).center();
    // A press that arrives without the pointer having been over the row.
    mouse(list, QEvent::MouseButtonPress, button);
    mouse(list, QEvent::MouseButtonRelease, button);
    // Nothing reached the clipboard, so the press was ignored rather than copying.
    EXPECT_TRUE(clipboardText().isEmpty());
}

TEST_F(HistoryTest, ClicksExpandAndCollapseTheText) {
    recordThree();
    HistoryTab* tab = showTab();
    HistoryListView* list = tab->list();
    HistoryListModel* model = tab->model();
    screenshot(frame.get(), "history_collapsed");

    // Row 1 holds the long text: its preview and "Show more...".
    ASSERT_TRUE(model->showsMore(1));
    EXPECT_FALSE(model->showsMore(0));
    // Taken before the click so the heights after expanding and collapsing can be compared to it.
    const int collapsed = list->visualRect(1).height();
    const auto showMore = list->rowGeometry(1).showMore;
    ASSERT_TRUE(showMore.has_value());
    click(list, showMore->center());
    EXPECT_TRUE(model->isExpanded(1));
    EXPECT_EQ(model->shownText(1), kLong);
    EXPECT_FALSE(model->showsMore(1)) << "no link to collapse";
    // The row grows over 0.2 s.
    ASSERT_TRUE(test::spinUntil([&] { return !list->animatedHeight(1).has_value(); }));
    const int expanded = list->visualRect(1).height();
    EXPECT_GT(expanded, collapsed);
    EXPECT_FALSE(list->rowGeometry(1).showMore.has_value());
    screenshot(frame.get(), "history_expanded");

    // A click on the text collapses it again, and expands it once more.
    click(list, list->rowGeometry(1).text.center());
    EXPECT_FALSE(model->isExpanded(1));
    ASSERT_TRUE(test::spinUntil([&] { return !list->animatedHeight(1).has_value(); }));
    // Collapsing brings back exactly the height the row had before.
    EXPECT_EQ(list->visualRect(1).height(), collapsed);
    click(list, list->rowGeometry(1).text.center());
    EXPECT_TRUE(model->isExpanded(1));

    // A short text can be expanded too; it looks the same.
    click(list, list->rowGeometry(0).text.center());
    EXPECT_TRUE(model->isExpanded(0));
    EXPECT_EQ(model->shownText(0), kShort);
}

// The lines a reader sees: the text split at each \r\n, \n or \r.
QStringList linesOf(const QString& text) {
    // "\r\n" comes first among the alternatives, so a CR LF pair makes one break rather than two
    // with an empty line between; a trailing break still leaves one empty last line, "Buy milk\n"
    // giving two lines.
    static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
    return text.split(breaks);
}

TEST_F(HistoryTest, LineBreaksStartNewLinesAndTheRowIsAsTallAsTheLinesDrawn) {
    const QString longLine = QStringLiteral(
        "Remind the whole team that the quarterly planning session moved to Friday "
        "morning and that the budget figures are due the evening before");
    const struct {
        const char* name;
        QString text;
        bool wraps;  // some line is too long for the row
    } cases[] = {
        {"one break", QStringLiteral("Buy milk\nBuy eggs"), false},
        {"CR LF", QStringLiteral("Buy milk\r\nBuy eggs"), false},
        {"lone CR", QStringLiteral("Buy milk\rBuy eggs"), false},
        {"several breaks and a blank line", QStringLiteral("Milk\nEggs\n\nBread\r\nButter"), false},
        {"trailing break", QStringLiteral("Buy milk\n"), false},
        {"a long line wraps, the next starts afresh", longLine + QStringLiteral("\nOK"), true},
        {"no break", QStringLiteral("Buy milk"), false},
    };
    // Newest first: recorded last to first, so row i is case i.
    for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) {
        recordDictation(c->text, 2.0);
        time.advance(1min);
    }
    HistoryTab* tab = showTab();
    HistoryListView* list = tab->list();
    HistoryListModel* model = tab->model();
    ASSERT_EQ(model->rowCount(), static_cast<int>(std::size(cases)));
    const int width = list->viewport()->width();
    // The height one line of text takes at the list's text width; every line band below is a
    // multiple of it.
    const int oneLine = history::textHeight(QStringLiteral("Buy milk"), history::textWidth(width));
    // A lone line laid out with the list's font and width gives the ascent and top that every line
    // of every case must match.
    QTextLayout plain(QStringLiteral("Buy milk"), history::textFont());
    history::layoutLines(plain, history::textWidth(width));
    const QTextLine plainLine = plain.lineAt(0);
    const qreal plainAscent = plainLine.ascent();

    for (int row = 0; row < model->rowCount(); ++row) {
        const auto& c = cases[row];
        SCOPED_TRACE(c.name);
        // The whole text, also where it is longer than the preview.
        if (model->showsMore(row)) {
            list->expand(row);
            ASSERT_TRUE(test::spinUntil([&] { return !list->animatedHeight(row).has_value(); }));
        }
        ASSERT_EQ(model->shownText(row), c.text);
        // Scrolling the row into view and repainting lays it out and draws it before its layout is
        // read and the viewport grabbed.
        list->scrollToRow(row);
        list->viewport()->repaint();

        // Each line of the text starts a line of the layout; a long one takes
        // several, and no layout line runs across a break.
        const std::unique_ptr<QTextLayout> layout = list->textLayout(row);
        const QStringList expected = linesOf(c.text);
        // Every line sits as a line of plain text does: nothing in the text
        // pulls in another face that would move it.
        for (int i = 0; i < layout->lineCount(); ++i) {
            EXPECT_EQ(layout->lineAt(i).ascent(), plainAscent) << "line " << i;
            // Line i sits exactly i line heights below the first, blank lines included, so the
            // spacing never shifts.
            EXPECT_EQ(layout->lineAt(i).y(), plainLine.y() + i * oneLine) << "line " << i;
        }
        int line = 0;
        // Layout lines are taken one by one, with their CR and LF removed, until their joined text
        // matches the wanted line or is as long; a wrapped line takes several, and a blank line
        // takes one whose text is empty.
        for (const QString& wanted : expected) {
            QString shown;
            do {
                ASSERT_LT(line, layout->lineCount()) << "missing: " << wanted.toStdString();
                const QTextLine l = layout->lineAt(line++);
                QString part = c.text.mid(l.textStart(), l.textLength());
                part.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
                shown += part;
            } while (shown.trimmed() != wanted && shown.size() < wanted.size());
            EXPECT_EQ(shown.trimmed(), wanted);
        }
        // Every layout line was used by some text line, so no extra line follows the text.
        EXPECT_EQ(line, layout->lineCount()) << "no line beyond the text's own";
        if (c.wraps) {
            EXPECT_GT(layout->lineCount(), expected.size());
        } else {
            // One layout line per text line, so "Buy milk\n" has two, the second empty.
            EXPECT_EQ(layout->lineCount(), expected.size());
        }

        // The row is as tall as the lines drawn, and each line is drawn in its
        // own band of the text area, blank lines left blank.
        const history::RowGeometry g = list->rowGeometry(row);
        EXPECT_EQ(g.text.height(), layout->lineCount() * oneLine);
        // The view's row height must equal history::rowGeometry's for the same width, text height
        // and "Show more..." flag, with whether the row is first and last.
        EXPECT_EQ(list->visualRect(row).height(),
                  history::rowGeometry(width, layout->lineCount() * oneLine, model->showsMore(row),
                                       row == 0, row == model->rowCount() - 1)
                      .height);
        const QTextLine last = layout->lineAt(layout->lineCount() - 1);
        // Half a pixel of room for fractional line heights.
        EXPECT_LE(last.y() + last.height(), g.text.height() + 0.5);
        const QImage picture = list->viewport()->grab().toImage();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine l = layout->lineAt(i);
            const QString text = c.text.mid(l.textStart(), l.textLength()).trimmed();
            // The band is one line's slot less a pixel at top and bottom, so edges of the lines
            // around it don't count as ink.
            const QRect band(int(g.text.left()), int(g.text.top() + i * oneLine) + 1,
                             int(g.text.width()), oneLine - 2);
            // Ink that differs from the card's colour by more than 40 counts as something drawn; a
            // blank line's band must have none.
            const bool inked = !sameColour(inkColour(picture, HomePalette::bgCard(), band),
                                           HomePalette::bgCard(), 40);
            EXPECT_EQ(inked, !text.isEmpty()) << "line " << i;
        }
    }
    list->scrollToRow(0);
    screenshot(frame.get(), "history_line_breaks");
}

TEST_F(HistoryTest, TextCanBeSelectedAndCopiedWithoutExpanding) {
    recordThree();
    HistoryTab* tab = showTab();
    HistoryListView* list = tab->list();
    const QRectF text = list->rowGeometry(0).text;
    // From a pixel inside the text's left edge to 60 pixels in, along its middle: the start of
    // kShort, not all of it.
    const QPointF from(text.left() + 1, text.center().y());
    const QPointF to(text.left() + 60, text.center().y());
    mouse(list, QEvent::MouseMove, from);
    mouse(list, QEvent::MouseButtonPress, from);
    mouse(list, QEvent::MouseMove, to, Qt::LeftButton);
    mouse(list, QEvent::MouseButtonRelease, to);
    EXPECT_FALSE(tab->model()->isExpanded(0)) << "a drag selects, it does not expand";
    const QString selected = list->selectedText();
    ASSERT_FALSE(selected.isEmpty());
    EXPECT_TRUE(kShort.startsWith(selected)) << selected.toStdString();
    EXPECT_LT(selected.size(), kShort.size());
    screenshot(frame.get(), "history_selection");

    // Ctrl+C copies the selection, not the row's whole text.
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(list, &copy);
    EXPECT_EQ(clipboardText(), selected);

    // Ctrl+A selects all of the row's text, kShort.
    QKeyEvent all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    QApplication::sendEvent(list, &all);
    EXPECT_EQ(list->selectedText(), kShort);
}

TEST_F(HistoryTest, ALongListMeasuresOnlyTheRowsThatComeIntoView) {
    QJsonArray records;
    for (int i = 0; i < 3000; ++i) {
        // Texts of "Entry n " plus 0 to 149 letters, so rows differ in height and many pass 80
        // characters.
        const QString text = QStringLiteral("Entry %1 ").arg(i) + QString(i % 150, 'w');
        records.append(QJsonObject{{"ts", "2026-03-14T09:00:00Z"},
                                   {"text_preview", text.left(80)},
                                   {"full_text", text},
                                   {"words", 2},
                                   {"wpm", 60.0},
                                   {"duration", 2.0}});
    }
    // The server's history is written straight into the stats file the tab reads.
    writeAll(home.file(".pralo/stats.json"),
             QJsonDocument(QJsonObject{{"history", records}}).toJson());
    HistoryTab* tab = showTab();
    HistoryListView* list = tab->list();
    ASSERT_EQ(tab->model()->rowCount(), 3000);
    const auto measured = [&] {
        int n = 0;
        for (int row = 0; row < 3000; ++row) n += list->isMeasured(row) ? 1 : 0;
        return n;
    };
    EXPECT_GT(measured(), 0);
    // Only the rows in view at the top are measured, a handful out of 3000.
    EXPECT_LT(measured(), 20);
    screenshot(frame.get(), "history_long_list");

    // At the end the last row lies exactly at the bottom, measured.
    QScrollBar* bar = list->verticalScrollBar();
    // Jumping to the end passes over nearly all rows without measuring them.
    bar->setValue(bar->maximum());
    list->viewport()->repaint();
    EXPECT_TRUE(list->isMeasured(2999));
    // QRect's bottom is inclusive, so the last row ends on the viewport's last pixel row, height
    // less one.
    EXPECT_EQ(list->visualRect(2999).bottom(), list->viewport()->height() - 1);
    // Still under 60 measured after the jump, so the rows passed over were not measured.
    EXPECT_LT(measured(), 60);
    EXPECT_EQ(list->rowAt(QPoint(100, list->viewport()->height() - 30)), 2999);
}

TEST_F(HistoryTest, AssistiveTechnologiesFindEachEntryAndPressItsButtons) {
    recordThree();
    HistoryTab* tab = showTab();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(tab->list());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);

    QAccessibleInterface* first = list->child(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->role(), QAccessible::ListItem);
    EXPECT_EQ(first->text(QAccessible::Name), kShort);
    // kShort has six words; the description starts with the time and the word count.
    EXPECT_TRUE(first->text(QAccessible::Description).startsWith("5 min. ago, 6 words, "));
    EXPECT_EQ(list->indexOfChild(first), 0);
    EXPECT_EQ(first->parent(), list);
    EXPECT_EQ(list->child(0), first) << "the same object each time";

    ASSERT_EQ(first->childCount(), 1);
    QAccessibleInterface* copy = first->child(0);
    EXPECT_EQ(copy->role(), QAccessible::Button);
    EXPECT_EQ(copy->text(QAccessible::Name), "Copy");
    ASSERT_NE(copy->actionInterface(), nullptr);
    // Pressing the accessible Copy copies the whole text and renames the button "Copied".
    copy->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clipboardText(), kShort);
    EXPECT_EQ(copy->text(QAccessible::Name), "Copied");

    // The long entry offers "Show more..." until it is pressed; it is named
    // by its whole text while it shows only its preview.
    QAccessibleInterface* longRow = list->child(1);
    // The accessible name is the whole text, while the display role, below, gives the preview that
    // is drawn.
    EXPECT_EQ(longRow->text(QAccessible::Name), kLong);
    EXPECT_EQ(tab->model()->data(tab->model()->index(1), Qt::DisplayRole).toString(),
              tab->model()->shownText(1))
        << "what shows is the preview";
    EXPECT_NE(tab->model()->shownText(1), kLong);
    // Collapsed, the long row has two parts, "Show more..." and then Copy; expanded it has only
    // Copy.
    ASSERT_EQ(longRow->childCount(), 2);
    QAccessibleInterface* more = longRow->child(0);
    EXPECT_EQ(more->text(QAccessible::Name), "Show more...");
    EXPECT_FALSE(longRow->state().expanded);
    more->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(tab->model()->isExpanded(1));
    EXPECT_EQ(longRow->text(QAccessible::Name), kLong);
    EXPECT_TRUE(longRow->state().expanded);
    EXPECT_EQ(longRow->childCount(), 1);
    EXPECT_EQ(longRow->child(0)->text(QAccessible::Name), "Copy");
}

// A long entry opens and closes: to assistive technologies it is expandable
// and either expanded or collapsed, never checked, whatever opens or closes
// it (its "Show more...", a click on its text, Space on the row). A short
// entry opens nothing and says nothing of it.
TEST_F(HistoryTest, ALongEntryReadsAsExpandableAndExpandedOrCollapsed) {
    recordThree();
    HistoryTab* tab = showTab();
    HistoryListView* list = tab->list();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
    QAccessibleInterface* shortRow = rows->child(0);
    QAccessibleInterface* longRow = rows->child(1);
    // A row that is checkable or checked fails first, whatever else it says; otherwise it must be
    // expandable with exactly one of expanded or collapsed.
    const auto expansion = [](QAccessibleInterface* row) {
        const QAccessible::State s = row->state();
        if (s.checkable || s.checked) return QStringLiteral("checkable");
        if (!s.expandable) return s.expanded || s.collapsed ? QStringLiteral("stray state")
                                                            : QStringLiteral("not expandable");
        if (s.expanded == s.collapsed) return QStringLiteral("expandable, neither or both");
        return s.expanded ? QStringLiteral("expanded") : QStringLiteral("collapsed");
    };
    EXPECT_EQ(expansion(shortRow), "not expandable");
    ASSERT_EQ(expansion(longRow), "collapsed");

    const struct {
        const char* what;
        std::function<void()> act;
        const char* after;
    } changes[] = {
        {"Show more... pressed",
         [&] {
             longRow->child(0)->actionInterface()->doAction(
                 QAccessibleActionInterface::pressAction());
         },
         "expanded"},
        {"a click on the text", [&] { click(list, list->rowGeometry(1).text.center()); },
         "collapsed"},
        {"Space on the row",
         [&] {
             // Home then Down puts the keyboard on row 1 itself; -1 is the row with none of its
             // parts, as {0, -1} reads "row 0" below.
             list->setFocus(Qt::TabFocusReason);
             QCoreApplication::processEvents();
             QTest::keyClick(list, Qt::Key_Home);
             QTest::keyClick(list, Qt::Key_Down);
             ASSERT_EQ(list->keyboardSpot(), (RowSpot{1, -1}));
             QTest::keyClick(list, Qt::Key_Space);
         },
         "expanded"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        change.act();
        QCoreApplication::processEvents();
        // Each change flips the long row from the state the one before left it in: expanded,
        // collapsed, then expanded.
        EXPECT_EQ(expansion(longRow), change.after);
    }

    // Expanded by a click, a short row still shows the same and says nothing of expanding.
    click(list, list->rowGeometry(0).text.center());
    ASSERT_TRUE(tab->model()->isExpanded(0));
    EXPECT_EQ(expansion(shortRow), "not expandable");
}

// The list from the keyboard: one stop whose rows the arrows walk, the row the
// keyboard is on ringed and heard as focused, its copy button on show as under
// the pointer; Enter copies the row's whole text, and so does Ctrl+C unless
// text is selected; Right reaches "Show more..." and the copy button, which
// Enter presses; Space shows all of a text and the preview again.
TEST_F(HistoryTest, TheKeyboardWalksTheRowsAndCopiesThem) {
    recordThree();
    HistoryTab* tab = showTab();
    HistoryListView* list = tab->list();
    // The control after the list, as the window has its tab bar.
    auto* after = new QPushButton(QStringLiteral("Dashboard"), frame.get());
    // Placed below the list, whose tab is 489 tall, as the next stop after it.
    after->move(0, 500);
    after->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    // Sends the key to whatever has the focus, or to the frame when nothing has, then lets the
    // events it causes run.
    const auto key = [&](Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : frame.get(), pressed, modifiers);
        QCoreApplication::processEvents();
    };
    after->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus()) << "Tab did not come to the list";
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
    // Every row and row part whose accessible state is focused; a list of one means the keyboard
    // is in one place only.
    const auto heard = [&] {
        QStringList focused;
        for (int row = 0; row < rows->childCount(); ++row) {
            QAccessibleInterface* entry = rows->child(row);
            if (entry->state().focused) focused << QStringLiteral("row %1").arg(row);
            for (int part = 0; part < entry->childCount(); ++part) {
                if (entry->child(part)->state().focused)
                    focused << entry->child(part)->text(QAccessible::Name);
            }
        }
        return focused;
    };
    EXPECT_EQ(list->keyboardSpot(), (RowSpot{0, -1}));
    EXPECT_TRUE(showsFocusRing(list));
    EXPECT_EQ(heard(), QStringList{"row 0"});
    // The keyboard's row shows its copy button.
    EXPECT_TRUE(waitUntil([&] { return list->copyButtonOpacity(0) == 1.0; }));
    EXPECT_EQ(list->copyButtonOpacity(1), 0.0);
    screenshot(frame.get(), "history_keyboard_row");

    // Down to the long entry; Enter copies all of it.
    key(Qt::Key_Down);
    EXPECT_EQ(list->keyboardSpot(), (RowSpot{1, -1}));
    EXPECT_EQ(heard(), QStringList{"row 1"});
    // Row 0's button fades out once the keyboard leaves its row.
    EXPECT_TRUE(waitUntil([&] { return list->copyButtonOpacity(0) == 0.0; }));
    key(Qt::Key_Return);
    EXPECT_EQ(clipboardText(), kLong);
    EXPECT_TRUE(tab->model()->isCopied(1));

    // "Show more..." with Right, pressed with Enter; the keyboard lands on
    // the button that stays.
    key(Qt::Key_Right);
    EXPECT_EQ(heard(), QStringList{"Show more..."});
    screenshot(frame.get(), "history_keyboard_show_more");
    key(Qt::Key_Return);
    EXPECT_TRUE(tab->model()->isExpanded(1));
    // "Show more..." is gone once pressed, so the keyboard is on part 0, now the copy button,
    // named "Copied" as the clock has not moved since Return copied this row.
    EXPECT_EQ(list->keyboardSpot(), (RowSpot{1, 0}));
    EXPECT_EQ(heard(), QStringList{"Copied"});
    // Space on the row shows the preview again.
    key(Qt::Key_Left);
    EXPECT_EQ(heard(), QStringList{"row 1"});
    key(Qt::Key_Space);
    EXPECT_FALSE(tab->model()->isExpanded(1));

    // Ctrl+C copies the row's whole text, or the text selected in it.
    key(Qt::Key_End);
    EXPECT_EQ(list->keyboardSpot(), (RowSpot{2, -1}));
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), QStringLiteral("Please send the invoice to accounting."));
    key(Qt::Key_Home);
    // The whole of row 0's text selected, so Ctrl+C copies that selection.
    list->selectAllText(0);
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboardText(), kShort);

    // Tab leaves the list, Shift+Tab comes back to the same row.
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), after);
    // Outside the list no row or part reads as focused.
    EXPECT_TRUE(heard().isEmpty()) << heard().join(", ").toStdString();
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(list->hasFocus());
    EXPECT_EQ(heard(), QStringList{"row 0"});
}

}  // namespace

// What could not be transcribed stands above the list: a card per kept
// recording, newest first, with its time, length and why; Try Again asks for
// it to be run again and Delete removes it, by mouse, keyboard and screen
// reader alike; the list follows as recordings come and go.
TEST_F(HistoryTest, RecordingsNotTranscribedStandAboveTheListWithTryAgainAndDelete) {
    recordThree();
    const QString older = keepRecording(TranscriptionFailure::NoAnswer, 5.2);
    // Twelve minutes apart, so the titles show 11:30 and 11:42; 5.2 s reads as 0:05 and 64 s as
    // 1:04.
    time.advance(12min);
    const QString newer = keepRecording(TranscriptionFailure::NoConnection, 64);
    HistoryTab* tab = showTab();
    KeptRecordingsSection* kept = tab->keptRecordings();
    ASSERT_TRUE(kept->isVisible());
    ASSERT_EQ(kept->rowCount(), 2);
    const QList<QLabel*> titles = kept->findChildren<QLabel*>(QStringLiteral("keptTitle"));
    QStringList shown;
    for (QLabel* label : kept->findChildren<QLabel*>()) {
        if (label->isVisible()) shown << label->text();
    }
    // Visible labels in child order, a title then its reason for each card, the newer card first.
    EXPECT_EQ(shown, (QStringList{"Not transcribed \u2014 11:42, 1:04", "no connection",
                                  "Not transcribed \u2014 11:30, 0:05",
                                  "the speech service did not answer"}));
    // The section's bottom is no lower than the list's top.
    EXPECT_LE(kept->geometry().bottom(), tab->list()->mapTo(tab, QPoint(0, 0)).y())
        << "above the list";
    EXPECT_EQ(tab->model()->rowCount(), 3);
    // One column: the cards' edges and texts line up with the entries'.
    QWidget* firstCard = titles.value(0)->parentWidget();
    const QRectF entry = tab->list()->rowGeometry(0).card.translated(
        tab->list()->viewport()->mapTo(tab, QPoint(0, 0)));
    const QRect cardInTab(firstCard->mapTo(tab, QPoint(0, 0)), firstCard->size());
    EXPECT_EQ(cardInTab.left(), qRound(entry.left()));
    // QRect's right is inclusive, so right() + 1 is the card's right edge, compared with the entry
    // card's.
    EXPECT_EQ(cardInTab.right() + 1, qRound(entry.right()));
    EXPECT_EQ(titles.value(0)->mapTo(tab, QPoint(0, 0)).x(),
              qRound(tab->list()->rowGeometry(0).text.left() +
                     tab->list()->viewport()->mapTo(tab, QPoint(0, 0)).x()));
    screenshot(frame.get(), "history_not_transcribed");

    // Try Again by the keyboard: Tab reaches it, Space presses it.
    QStringList asked;
    // Each Try Again sends a notification with the recording's id, collected here in order.
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::RetryKeptRecording),
                                         frame.get(),
                                         [&](const QVariant& id) { asked << id.toString(); });
    QAbstractButton* again = kept->tryAgainButton(0);
    EXPECT_EQ(again->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    again->setFocus(Qt::TabFocusReason);
    // Row 0 is the newer recording, so its id is the first asked for.
    QTest::keyClick(again, Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_EQ(asked, QStringList{newer});

    // A screen reader names the card and presses the older one's button.
    QAccessibleInterface* card = QAccessible::queryAccessibleInterface(again->parentWidget());
    EXPECT_EQ(card->text(QAccessible::Name), QStringLiteral("Not transcribed \u2014 11:42, 1:04"));
    EXPECT_EQ(card->text(QAccessible::Description), QStringLiteral("no connection"));
    QAccessibleInterface* olderAgain =
        QAccessible::queryAccessibleInterface(kept->tryAgainButton(1));
    EXPECT_EQ(olderAgain->role(), QAccessible::Button);
    EXPECT_EQ(olderAgain->text(QAccessible::Name), QStringLiteral("Try Again"));
    olderAgain->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The accessible press is waited for until the second id has arrived.
    EXPECT_TRUE(spinUntil([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked, (QStringList{newer, older}));

    // Delete with Enter takes the card away; the keyboard stays in the cards.
    QAbstractButton* remove = kept->deleteButton(0);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(remove)->text(QAccessible::Name),
              QStringLiteral("Delete"));
    remove->setFocus(Qt::TabFocusReason);
    QTest::keyClick(remove, Qt::Key_Return);
    QCoreApplication::processEvents();
    ASSERT_EQ(kept->rowCount(), 1);
    EXPECT_FALSE(KeptRecordings::find(newer));
    // After the delete the focus is still inside the section, on what is left of it.
    EXPECT_TRUE(kept->isAncestorOf(QApplication::focusWidget()));

    // Transcribed elsewhere: the card goes and its text is in the list.
    recordDictation(QStringLiteral("The words that came back."), 5.2);
    // Removed outside the section, the last card goes and the section hides; the list shows the
    // new text without the tab being hidden and shown.
    KeptRecordings::remove(older);
    QCoreApplication::processEvents();
    EXPECT_FALSE(kept->isVisible());
    EXPECT_EQ(tab->model()->rowCount(), 4);
}

// Delete from the keyboard: the keyboard goes straight on to the next row
// (the list, the row before, or the note that History is empty when there is
// no next row), never through anything else, and the deletion is told as a
// notification and shown by a toast.
TEST_F(HistoryTest, AfterADeleteTheKeyboardGoesToTheNextRowAndTheDeletionIsTold) {
    enum class To { NextRow, List, RowBefore, EmptyNote };
    const struct {
        const char* name;
        int rows;
        bool history;
        int deleted;
        To to;
    } cases[] = {
        {"the first of two", 2, true, 0, To::NextRow},
        {"the last of two, the list below", 2, true, 1, To::List},
        {"the last of two, nothing below", 2, false, 1, To::RowBefore},
        {"the only one, the list below", 1, true, 0, To::List},
        {"the only one, nothing below", 1, false, 0, To::EmptyNote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old tab goes first, so clearing the recordings and stats below reaches no tab still
        // on screen.
        frame.reset();
        for (const KeptRecording& recording : KeptRecordings::list())
            KeptRecordings::remove(recording.id);
        QFile::remove(Paths::statsFile());
        if (c.history) recordThree();
        QStringList ids;
        for (int row = 0; row < c.rows; ++row) {
            // Each newer recording is prepended, as newer ones are shown first, so ids[i] is the
            // recording in row i.
            ids.prepend(keepRecording(TranscriptionFailure::NoAnswer, 4 + row));
            time.advance(1min);
        }
        HistoryTab* tab = showTab();
        KeptRecordingsSection* kept = tab->keptRecordings();
        ASSERT_EQ(kept->rowCount(), c.rows);
        // The window must be active for the focus set next to take hold.
        QApplication::setActiveWindow(frame.get());
        kept->deleteButton(c.deleted)->setFocus(Qt::TabFocusReason);

        // Guarded pointers, because the deleted row's widgets may be gone by the time this list is
        // read.
        QList<QPointer<QWidget>> focusedOnTheWay;
        // Records every focus change during the key press; exactly one, to the target, means the
        // keyboard stopped nowhere else.
        const QMetaObject::Connection watch =
            QObject::connect(qApp, &QApplication::focusChanged,
                             [&](QWidget*, QWidget* now) { focusedOnTheWay << now; });
        QTest::keyClick(kept->deleteButton(c.deleted), Qt::Key_Space);
        QCoreApplication::processEvents();
        QObject::disconnect(watch);

        EXPECT_FALSE(KeptRecordings::find(ids[c.deleted]));
        ASSERT_EQ(kept->rowCount(), c.rows - 1);
        QWidget* target = nullptr;
        switch (c.to) {
            case To::NextRow:
                // With the first of two deleted, the remaining row moves up to the deleted one's
                // index.
                target = kept->tryAgainButton(c.deleted);
                break;
            case To::List:
                target = tab->list();
                break;
            case To::RowBefore:
                // The last row deleted with no list below, so the row above takes the keyboard.
                target = kept->tryAgainButton(c.deleted - 1);
                break;
            case To::EmptyNote:
                target = tab->emptyState()->findChild<QLabel*>(QStringLiteral("emptyTitle"));
                break;
        }
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), target);
        ASSERT_EQ(focusedOnTheWay.size(), 1) << "the keyboard went nowhere else first";
        EXPECT_EQ(focusedOnTheWay.first(), target);
        if (c.to == To::EmptyNote) {
            QAccessibleInterface* note = QAccessible::queryAccessibleInterface(target);
            EXPECT_EQ(note->role(), QAccessible::Heading);
            EXPECT_EQ(note->text(QAccessible::Name), QStringLiteral("No transcriptions yet"));
        }
        // Told as a notification that shows, wherever the focus is.
        HomeToast* toast = tab->toastView();
        EXPECT_TRUE(toast->isShown());
        EXPECT_TRUE(toast->isVisible());
        QAccessibleInterface* told = QAccessible::queryAccessibleInterface(toast);
        EXPECT_EQ(told->role(), QAccessible::Notification);
        EXPECT_EQ(told->text(QAccessible::Name), QStringLiteral("Recording deleted"));
        if (c.to == To::List) {
            // The toast's presence rises to 1 before the screenshot is taken.
            EXPECT_TRUE(spinUntil([&] { return toast->presence() >= 1.0; }));
            screenshot(frame.get(), "history_row_deleted");
        }
    }
}

// The texts of the rows' own read as body text does (4.5:1 on the card, as
// drawn), and Delete is drawn as a button that works, as strong as Try Again.
TEST_F(HistoryTest, TheReasonAndDeleteOfARowNotTranscribedAreReadable) {
    keepRecording(TranscriptionFailure::NoAnswer, 5.2);
    HistoryTab* tab = showTab();
    KeptRecordingsSection* kept = tab->keptRecordings();
    ASSERT_EQ(kept->rowCount(), 1);
    QWidget* card = kept->tryAgainButton(0)->parentWidget();
    const QImage drawn = card->grab().toImage();
    const QColor ground = HomePalette::bgCard();
    const auto areaOf = [&](QWidget* w) { return QRect(w->mapTo(card, QPoint(0, 0)), w->size()); };
    auto* reason = card->findChild<QLabel*>(QStringLiteral("keptReason"));
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(reason->text(), QStringLiteral("the speech service did not answer"));
    // The ink colour found on the card in the label's area, as drawn, against the card's colour.
    const double reasonContrast = contrastRatio(inkColour(drawn, ground, areaOf(reason)), ground);
    const double deleteContrast =
        contrastRatio(inkColour(drawn, ground, areaOf(kept->deleteButton(0))), ground);
    const double againContrast =
        contrastRatio(inkColour(drawn, ground, areaOf(kept->tryAgainButton(0))), ground);
    // Prints the measured contrasts next to those of the colours alone laid on the card, for
    // reading in the test log.
    std::cout << "   reason " << reasonContrast << " : 1, Delete " << deleteContrast
              << " : 1, Try Again " << againContrast << " : 1 (as drawn; colours "
              << contrastRatio(composited(KeptRecordingsSection::reasonColour(), ground), ground)
              << " and "
              << contrastRatio(composited(KeptRecordingsSection::deleteColour(), ground), ground)
              << ")\n";
    EXPECT_GE(reasonContrast, 4.5);
    EXPECT_GE(deleteContrast, 4.5);
    EXPECT_TRUE(kept->deleteButton(0)->isEnabled());
    // Delete's contrast must be at least 80% of Try Again's.
    EXPECT_GE(deleteContrast, againContrast * 0.8) << "Delete is no paler than Try Again";
    screenshot(frame.get(), "history_not_transcribed_readable");
}
