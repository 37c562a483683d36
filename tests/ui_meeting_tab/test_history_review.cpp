// The meeting history with its search, and the review after a transcription.
#include "meeting_tab_kit.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QFileDialog>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QTextEdit>
#include <QTextLayout>
#include <QtMath>

#include "meeting/meeting_folder.h"
#include "ui/meeting_tab/meeting_history.h"
#include "ui/meeting_tab/painted_list_view.h"
#include "ui/meeting_tab/review_frame.h"
#include "ui/meeting_tab/start_panel.h"

namespace pralo::test {
namespace {

// A fixture with helpers to open the history, leave a meeting's detail and read the list's rows
// back, plus a library of three saved meetings.
class HistoryTest : public MeetingTabTest {
protected:
    // Sets the tab state's history flag, then processes events so the screen switch has happened
    // before screenAs looks for it.
    MeetingHistory* openHistory() {
        makeTab();
        tab->state().setShowMeetingHistory(true);
        QCoreApplication::processEvents();
        return screenAs<MeetingHistory>();
    }
    // The saved meeting the tab shows now, if its detail is open.
    QString openedMeeting() {
        // Events are processed first, so a press or a Return has already carried the tab to the
        // detail. An empty string means no detail is open.
        QCoreApplication::processEvents();
        if (tab->screen() != MeetingScreen::detail) return {};
        return tab->state().selectedPastMeeting()->id;
    }
    // Back from a meeting's detail to the history.
    MeetingHistory* backToHistory() {
        // Same pattern as opening: detailBack, then events, then the history as the current
        // screen.
        tab->detailBack();
        QCoreApplication::processEvents();
        return screenAs<MeetingHistory>();
    }
    // Reads the display text of each row in order, so a comparison checks both which meetings are
    // listed and their order.
    QStringList titles(MeetingHistory* history) {
        QStringList out;
        for (int i = 0; i < history->model()->rowCount(); ++i) {
            out << history->model()->index(i).data().toString();
        }
        return out;
    }
    // Only the first and third meetings mention budget: the first in both title and body, the
    // third only in its body. The search steps depend on that.
    static QList<PastMeeting> library() {
        return {
            saved("meeting_c.md", "Budget review",
                  "# Budget review\n**Date:** budget day\n\nWe cut the travel budget by ten "
                  "percent.\n"),
            saved("meeting_b.md", "Weekly Sync", "Talked about hiring.\n", "", 1, 1),
            saved("meeting_a.md", "Design crit", "Colours and budget for icons.\n", "3:00", 12, 3)};
    }
};

// Typing still updates the controller's query, but with nothing saved the content stays empty
// rather than turning to no matches.
TEST_F(HistoryTest, WithoutSavedMeetingsTheEmptyStateShowsWhateverTheQuery) {
    MeetingHistory* history = openHistory();
    ASSERT_TRUE(history);
    EXPECT_EQ(history->content(), MeetingHistory::Content::empty);
    QTest::keyClicks(history->searchField(), "budget");
    EXPECT_EQ(controller->searchQuery(), "budget");
    EXPECT_EQ(history->content(), MeetingHistory::Content::empty);
}

TEST_F(HistoryTest, TypingFiltersWithSnippetsAndClearBringsEveryMeetingBack) {
    setSavedMeetings(library());
    MeetingHistory* history = openHistory();
    EXPECT_EQ(titles(history), (QStringList{"Budget review", "Weekly Sync", "Design crit"}));
    // The clear button is hidden while the field is empty.
    EXPECT_TRUE(history->clearButton()->isHidden());

    // One typed query and what must follow it: the titles listed, the kind of content, and whether
    // rows carry snippets.
    struct Step {
        QString query;
        QStringList titles;
        MeetingHistory::Content content;
        bool snippets;
    };
    // A blank query lists every meeting without snippets, as an empty one does, yet the loop still
    // expects the clear button to show for it.
    const Step steps[] = {
        {"budget", {"Budget review", "Design crit"}, MeetingHistory::Content::list, true},
        {"   ",
         {"Budget review", "Weekly Sync", "Design crit"},
         MeetingHistory::Content::list,
         false},
        {"nothing like this", {}, MeetingHistory::Content::noMatches, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.query.toStdString());
        // The field and the controller are both emptied first, so each query is typed from scratch
        // instead of appended to the last one.
        history->searchField()->clear();
        controller->setSearchQuery(QString());
        QTest::keyClicks(history->searchField(), step.query);
        EXPECT_EQ(controller->searchQuery(), step.query);
        EXPECT_EQ(titles(history), step.titles);
        EXPECT_EQ(history->content(), step.content);
        EXPECT_FALSE(history->clearButton()->isHidden()) << "any character shows the clear button";
        // Each row's SnippetRole is valid exactly when the step expects snippets. It then matches
        // the controller's searchSnippet for that meeting, or is empty when searchSnippet gives
        // none.
        for (int i = 0; i < history->model()->rowCount(); ++i) {
            const QVariant snippet =
                history->model()->index(i).data(MeetingHistoryModel::SnippetRole);
            EXPECT_EQ(snippet.isValid(), step.snippets);
            if (step.snippets) {
                EXPECT_EQ(snippet.toString(),
                          controller->searchSnippet(history->model()->meeting(i)).value_or(""));
            }
        }
        if (step.query == "budget") screenshot(tab.get(), "history_search");
    }
    // Clearing empties both the query and the field, brings all three meetings back, and hides the
    // button again.
    history->clearButton()->click();
    EXPECT_TRUE(controller->searchQuery().isEmpty());
    EXPECT_TRUE(history->searchField()->text().isEmpty());
    EXPECT_EQ(titles(history).size(), 3);
    EXPECT_TRUE(history->clearButton()->isHidden());
}

// The divider under each row runs exactly as wide as the search field above
// the list: set in 20 from the left and from the right.
TEST_F(HistoryTest, TheRowDividersLineUpWithTheSearchField) {
    setSavedMeetings(library());
    MeetingHistory* history = openHistory();
    ASSERT_TRUE(history);
    // The field's outline is its frame, two levels up from the text field.
    QWidget* frame = history->searchField()->parentWidget()->parentWidget();
    // The frame's rectangle in tab coordinates. right() is the last column inside it, so the right
    // inset is width minus one minus right; a tab 520 wide needs right at 499.
    const QRect field(frame->mapTo(tab.get(), QPoint()), frame->size());
    ASSERT_EQ(field.left(), 20);
    ASSERT_EQ(tab->width() - 1 - field.right(), 20);
    auto* list = history->findChild<QListView*>("meetingHistoryList");
    ASSERT_TRUE(list);
    // Converted to RGB32 so pixelColor gives exact colours to compare with the page colour.
    const QImage picture = saveScreenshot(tab.get(), QStringLiteral("meeting_tab"),
                                          QStringLiteral("history_dividers"))
                               .convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < history->model()->rowCount(); ++row) {
        SCOPED_TRACE(row);
        const QRect rect = list->visualRect(history->model()->index(row));
        // The row's bottom line, mapped from the viewport into tab coordinates so it indexes the
        // screenshot.
        const int y = list->viewport()->mapTo(tab.get(), QPoint(0, rect.bottom())).y();
        // Left of the divider, the page as it is on that line.
        const QColor page = picture.pixelColor(2, y);
        // left becomes the first and right the last pixel on the line that differs from the page
        // colour. Anything else drawn on that line would therefore widen the span past the field's
        // edges.
        int left = -1;
        int right = -1;
        for (int x = 0; x < picture.width(); ++x) {
            if (picture.pixelColor(x, y) == page) continue;
            if (left < 0) left = x;
            right = x;
        }
        ASSERT_GE(left, 0) << "a divider is drawn";
        EXPECT_EQ(left, field.left());
        EXPECT_EQ(right, field.right());
    }
}

// The query is kept through Back to the start panel and View All, and through a detail opened from
// the filtered list.
TEST_F(HistoryTest, TheQueryOutlivesBackAndAnOpenedMeeting) {
    setSavedMeetings(library());
    MeetingHistory* history = openHistory();
    QTest::keyClicks(history->searchField(), "budget");
    history->backButton()->click();
    QCoreApplication::processEvents();
    ASSERT_EQ(tab->screen(), MeetingScreen::startPanel);
    screenAs<StartPanel>()->viewAllButton()->click();
    QCoreApplication::processEvents();
    history = screenAs<MeetingHistory>();
    ASSERT_TRUE(history);
    EXPECT_EQ(history->searchField()->text(), "budget");
    EXPECT_EQ(titles(history), (QStringList{"Budget review", "Design crit"}));

    // Row 1 of the filtered list is Design crit, saved as meeting_a.md; openRow counts the rows
    // shown, not the library's.
    history->openRow(1);
    QCoreApplication::processEvents();
    ASSERT_EQ(tab->screen(), MeetingScreen::detail);
    EXPECT_EQ(tab->state().selectedPastMeeting()->id, "meeting_a.md");
    tab->detailBack();
    QCoreApplication::processEvents();
    history = screenAs<MeetingHistory>();
    ASSERT_TRUE(history);
    EXPECT_EQ(titles(history), (QStringList{"Budget review", "Design crit"}));
}

TEST_F(HistoryTest, ARowOpensByItsAccessibilityActionAndByReturn) {
    setSavedMeetings(library());
    MeetingHistory* history = openHistory();
    // The window must be active for the key clicks and focus changes below to reach its widgets.
    tab->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));

    // An assistive technology's press.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(history->list());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    // There is one accessible child per meeting; child 1 is the second row, Weekly Sync.
    ASSERT_EQ(list->childCount(), 3);
    QAccessibleInterface* row = list->child(1);
    EXPECT_EQ(row->role(), QAccessible::ListItem);
    EXPECT_EQ(row->text(QAccessible::Name), "Weekly Sync");
    EXPECT_TRUE(row->text(QAccessible::Description).startsWith("Mar 14, 2026 at 9:30 AM"));
    ASSERT_TRUE(row->actionInterface());
    // Press comes first, then setFocus; both the names and their order are checked.
    EXPECT_EQ(row->actionInterface()->actionNames(),
              (QStringList{QAccessibleActionInterface::pressAction(),
                           QAccessibleActionInterface::setFocusAction()}));
    row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(openedMeeting(), "meeting_b.md");

    // The keyboard: back on the row of the meeting it left; Tab from the
    // search field onto the list comes in at that row; Down, Return.
    history = backToHistory();
    ASSERT_TRUE(history);
    // Back from a detail, the list's current row is the meeting just left, row 1.
    EXPECT_EQ(history->list()->currentIndex().row(), 1);
    history->searchField()->setFocus(Qt::MouseFocusReason);
    // At most five Tabs, each sent to whichever widget holds focus at that moment. The bound ends
    // the loop if focus never reaches the list, and the assertion after it then fails.
    for (int i = 0; i < 5 && !history->list()->hasFocus(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    ASSERT_TRUE(history->list()->hasFocus());
    EXPECT_EQ(history->list()->currentIndex().row(), 1) << "the row the keyboard was on";
    // From row 1, the first Down moves to row 2, the last row, and the second Down stays there, so
    // Return opens meeting_a.md.
    QTest::keyClick(history->list(), Qt::Key_Down);
    QTest::keyClick(history->list(), Qt::Key_Down);
    screenshot(tab.get(), "history_keyboard");
    QTest::keyClick(history->list(), Qt::Key_Return);
    EXPECT_EQ(openedMeeting(), "meeting_a.md");

    // Focus given by an assistive technology, then the Enter key.
    history = backToHistory();
    ASSERT_TRUE(history);
    list = QAccessible::queryAccessibleInterface(history->list());
    // The setFocus action on row 0 must give the list keyboard focus and make row 0 current, so
    // the Enter key opens meeting_c.md.
    list->child(0)->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
    ASSERT_TRUE(history->list()->hasFocus());
    EXPECT_TRUE(list->child(0)->state().focused);
    QTest::keyClick(history->list(), Qt::Key_Enter);
    EXPECT_EQ(openedMeeting(), "meeting_c.md");
}

TEST_F(HistoryTest, ASnippetTakesTheLinesItIsLaidOutIn) {
    // The snippet's font, used to measure how wide each snippet draws.
    const QFontMetrics metrics(MeetingLook::font(FontWeight::Regular, 10));
    const int listWidth = 520;  // the tab's width: the row's text room is less
    // Ideographs, as wide as this desktop's fonts draw them: a snippet of as
    // many characters as one of narrow letters, but more than a line of them.
    const QChar ideograph(0x4F1A);
    const int ideographs = 97;  // the line stays whole: snippets cut from 100 on
    struct Case {
        QString file;
        QString line;  // starts with the query, so it is the meeting's snippet
        int lines;
    };
    // Four snippets: a short one and one of 90 narrow letters fit on one line, while the 18 groups
    // of wide letters and the 97 ideographs each overrun it.
    const Case cases[] = {
        {"short.md", "zq budget", 1},
        {"narrow.md", "zq " + QString(90, u'i'), 1},
        {"wide.md", "zq" + QStringLiteral(" WWW").repeated(18), 2},
        {"ideographs.md", "zq " + QString(ideographs, ideograph), 2},
    };
    QList<PastMeeting> meetings;
    // Each meeting is titled with its file name and holds just its case's line, so that line,
    // which contains the query, is its snippet.
    for (const Case& c : cases) meetings << saved(c.file, c.file, c.line + "\n");
    setSavedMeetings(meetings);
    MeetingHistory* history = openHistory();
    QTest::keyClicks(history->searchField(), "zq");
    ASSERT_EQ(history->model()->rowCount(), 4);
    // The width bounds below assume a viewport 520 wide; a failure here points at the layout, not
    // the snippets.
    ASSERT_EQ(history->list()->viewport()->width(), listWidth);

    auto height = [&](int row) {
        return history->list()->visualRect(history->model()->index(row)).height();
    };
    // Row 0 is the short case, so its height is the height of a one-line row.
    const int oneLine = height(0);
    // One line of the case's own script: fallback fonts (ideographs) draw
    // taller lines than the row's own font.
    auto lineHeight = [&](const QString& text) {
        QTextLayout layout(text, MeetingLook::font(FontWeight::Regular, 10));
        layout.beginLayout();
        QTextLine line = layout.createLine();
        // One line is laid out at the list's width; its height, rounded up, is the height of a
        // line in that script.
        line.setLineWidth(listWidth);
        layout.endLayout();
        return qCeil(line.height());
    };
    for (int row = 0; row < 4; ++row) {
        const Case& c = cases[row];
        SCOPED_TRACE(c.file.toStdString());
        const QString snippet = history->model()->snippet(row).value_or(QString());
        ASSERT_TRUE(snippet.contains("zq"));
        // Sure of the line count whatever the exact insets.
        if (c.lines == 1) {
            // Under half the width, the snippet cannot wrap, whatever the row's insets.
            ASSERT_LT(metrics.horizontalAdvance(snippet), listWidth / 2);
            EXPECT_EQ(height(row), oneLine);
        } else {
            // Wider than the whole viewport, the snippet cannot fit on one line, whatever the
            // insets.
            ASSERT_GT(metrics.horizontalAdvance(snippet), listWidth);
            // A second line, and no third: the snippet is cut after two.
            const int line = lineHeight(c.line.right(8));
            // The bounds leave slack: with a one-line row of 40 and a line of 16, the height must
            // be at least 48 and under 72.
            EXPECT_GE(height(row), oneLine + line / 2) << "a second line";
            EXPECT_LT(height(row), oneLine + 2 * line) << "cut after two lines";
        }
    }
    screenshot(tab.get(), "history_snippets");
}

// historyDetails builds a row's detail pieces: the date, then the duration only when it is not
// empty, then a segment count ("1 seg" for one, "N segs" for more, nothing for none). speakers
// stays empty for one speaker and is 2 in the two-speaker case.
TEST_F(HistoryTest, RowDetailsCountSegmentsAndSpeakers) {
    struct Case {
        QString duration;
        int segments;
        int speakers;
        QStringList pieces;
        std::optional<int> speakerPiece;
    };
    const QString date = "Mar 14, 2026 at 9:30 AM";
    const Case cases[] = {
        {"12:30", 0, 1, {date, "12:30"}, std::nullopt},
        {"", 1, 1, {date, "1 seg"}, std::nullopt},
        {"0:42", 12, 2, {date, "0:42", "12 segs"}, 2},
    };
    for (const Case& c : cases) {
        const HistoryDetails details =
            historyDetails(saved("m.md", "X", {}, c.duration, c.segments, c.speakers));
        EXPECT_EQ(details.pieces, c.pieces);
        EXPECT_EQ(details.speakers, c.speakerPiece);
    }
}

TEST_F(HistoryTest, DeletingFromTheDetailRemovesTheFileAndShowsTheStartPanel) {
    // Real meeting files in the meetings folder.
    const QString folder = home.file("meetings");
    QDir().mkpath(folder);
    const QString name = "meeting_2026-03-10_10-00-00.md";
    writeAll(folder + "/" + name,
             "# Kept for deletion\n\n## Transcript\n\n**[0:01] Speaker 1:** Hi\n");
    writeAll(folder + "/meeting_2026-03-09_10-00-00.md", "# Other\n");
    // MeetingFolder reads the real folder, and drive keeps going until the controller has listed
    // both files.
    MeetingFolder files(folder);
    controller->setArchive(&files);
    ASSERT_TRUE(drive([&] { return controller->pastMeetings().size() == 2; }));
    MeetingTabScreens screens;
    // The detail screen is replaced with a bare widget, so deletion is started with detailDelete
    // on the tab rather than through the detail's buttons.
    screens.pastMeetingDetail = [](const PastMeeting&, std::function<void()>, std::function<void()>,
                                   QWidget* parent) { return new QWidget(parent); };
    makeTab(screens);
    tab->state().setShowMeetingHistory(true);
    QCoreApplication::processEvents();
    screenAs<MeetingHistory>()->openRow(0);
    QCoreApplication::processEvents();
    // Row 0 must be the file named name before it is deleted.
    ASSERT_EQ(tab->state().selectedPastMeeting()->id, name);
    tab->detailDelete(*tab->state().selectedPastMeeting());
    // The delete is awaited: drive runs until one meeting is left, then the test checks that the
    // file is gone and the start panel is shown.
    ASSERT_TRUE(drive([&] { return controller->pastMeetings().size() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(folder + "/" + name));
    EXPECT_EQ(tab->screen(), MeetingScreen::startPanel);
    // The archive is detached before files, a local, is destroyed at the end of the test, so the
    // controller keeps no pointer to it.
    controller->setArchive(nullptr);
}

// ---------------------------------------------------------------------------

class ReviewTest : public MeetingTabTest {
protected:
    // A finished transcription of `segments` with `subject`, shown in its review.
    TranscriptionReview* review(const QString& subject, const QList<TranscriptSegment>& segments) {
        // Mode, subject and segments are set before makeTab so the tab opens on the review.
        // Returns null when the screen is not a ReviewFrame or its body is not a
        // TranscriptionReview.
        controller->setMeetingMode(MeetingMode::transcription);
        controller->setSubject(subject);
        controller->setSegments(segments);
        makeTab();
        auto* frame = screenAs<ReviewFrame>();
        return frame ? qobject_cast<TranscriptionReview*>(frame->body()) : nullptr;
    }
    // The export's save dialog once it is open.
    QFileDialog* exportDialog() {
        QFileDialog* found = nullptr;
        // Polls the top-level widgets for a visible QFileDialog for up to ten seconds; returns
        // null if none shows.
        waitUntil(
            [&] {
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) found = d;
                }
                return found != nullptr;
            },
            std::chrono::seconds(10));
        return found;
    }
};

TEST_F(ReviewTest, HeaderTextAndStatusLineOfAFinishedTranscription) {
    struct Case {
        QString subject;
        QList<TranscriptSegment> segments;
        QString status;
        QString text;
    };
    // First an empty subject, then segments given out of order that must come out as "first second
    // third", with each segment counted in the status line.
    const Case cases[] = {
        {"",
         {segment(0, 0, "Only words.", 1)},
         "Transcription complete \u2014 0:00 \u2014 1 segment \u2014 1 speaker",
         "Only words."},
        {"Weekly Sync",
         {segment(2, 0, "third", 9), segment(0, 0, "first", 1), segment(1, 0, "second", 5)},
         "Transcription complete \u2014 0:00 \u2014 3 segments \u2014 1 speaker",
         "first second third"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject.toStdString());
        TranscriptionReview* view = review(c.subject, c.segments);
        ASSERT_TRUE(view);
        // The subject label is shown exactly when the subject is not empty.
        EXPECT_EQ(!view->subjectLabel()->isHidden(), !c.subject.isEmpty());
        EXPECT_EQ(view->subjectLabel()->text(), c.subject);
        EXPECT_EQ(view->statusLine()->text(), c.status);
        EXPECT_EQ(view->transcriptText()->toPlainText(), c.text);
        if (!c.subject.isEmpty()) screenshot(tab.get(), "review_transcription");
        // Dropping the tab lets the next case build a new one from its own subject and segments.
        tab.reset();
    }
}

TEST_F(ReviewTest, ClearAndNewSessionEmptyTheRunAndLeaveTheReview) {
    // Both buttons must empty the segments, subject, user notes and enhanced notes, keep the
    // speaker names and the transcription mode, and return to the start panel.
    for (const QString button : {"Clear", "New Session"}) {
        SCOPED_TRACE(button.toStdString());
        TranscriptionReview* view = review("Topic", {segment(0, 0, "words")});
        ASSERT_TRUE(view);
        controller->setUserNotes("mine");
        EnhancedMeetingNotes notes;
        notes.title = "T";
        controller->setEnhancedNotes(notes);
        // Speaker names, user notes and enhanced notes are all set first, so both what is emptied
        // and what is kept can be checked.
        controller->setSpeakerNames({{0, "Ann"}});
        (button == "Clear" ? view->clearButton() : view->newSessionButton())->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(controller->segments().isEmpty());
        EXPECT_TRUE(controller->subject().isEmpty());
        EXPECT_TRUE(controller->userNotes().isEmpty());
        EXPECT_FALSE(controller->enhancedNotes().has_value());
        EXPECT_EQ(controller->speakerNames().value(0), "Ann") << "names are kept";
        EXPECT_EQ(controller->meetingMode(), MeetingMode::transcription);
        EXPECT_EQ(tab->screen(), MeetingScreen::startPanel);
        tab.reset();
    }
}

TEST_F(ReviewTest, CopyAllCopiesThePlainTranscriptWithItsSubject) {
    TranscriptionReview* view = review("Standup", {segment(0, 0, "Done with tests", 3)});
    view->copyAllButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), controller->plainTranscript());
    // The literal pins the shape: the subject line, blank lines, then the segment as time, speaker
    // and text.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              "Subject: Standup\n\n\n\n[0:03] Speaker 1: Done with tests");
}

TEST_F(ReviewTest, ExportWritesTheMarkdownBodyWhereTheUserChose) {
    TranscriptionReview* view = review("Weekly Sync", {segment(0, 0, "Export me", 2)});
    view->exportButton()->click();
    QFileDialog* dialog = exportDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // Being modal and having a parent together is what is refused; either one alone passes.
    EXPECT_FALSE(dialog->isModal() && dialog->parentWidget()) << "not a sheet of the window";
    const QStringList suggested = dialog->selectedFiles();
    ASSERT_FALSE(suggested.isEmpty());
    EXPECT_EQ(QFileInfo(suggested.first()).fileName(), "weekly_sync.md");
    const QString target = home.file("exports/weekly_sync.md");
    // The target's folder is made first. Then the path is chosen, accept is invoked through the
    // meta-object, and the file is waited for up to five seconds.
    QDir().mkpath(QFileInfo(target).path());
    dialog->selectFile(target);
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(target); }, std::chrono::seconds(5)));
    // The file holds exactly the controller's formatted markdown, with its Transcript heading and
    // without the marker the last check looks for.
    EXPECT_EQ(QString::fromUtf8(readAll(target)), controller->formattedMarkdown());
    EXPECT_TRUE(QString::fromUtf8(readAll(target)).contains("## Transcript"));
    EXPECT_FALSE(QString::fromUtf8(readAll(target)).contains("PRALO_META"));
}

TEST_F(ReviewTest, ACancelledExportWritesNothingAndAFailedOneIsReported) {
    TranscriptionReview* view = review("", {segment(0, 0, "x")});
    view->exportButton()->click();
    QFileDialog* dialog = exportDialog();
    ASSERT_TRUE(dialog);
    // An empty subject suggests transcription.md.
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName(), "transcription.md");
    dialog->reject();
    QCoreApplication::processEvents();
    // After the rejection the exports folder holds no file.
    EXPECT_TRUE(QDir(home.file("exports")).entryList(QDir::Files).isEmpty());

    view->exportButton()->click();
    dialog = exportDialog();
    ASSERT_TRUE(dialog);
    // A folder that does not exist cannot take the file.
    QString reported;
    // As the dialog confirms a path (its own checks would refuse this one).
    emit dialog->fileSelected(home.file("no/such/folder/t.md"));
    // The write to the missing folder fails, and a visible message box must report it within ten
    // seconds.
    dialog->close();
    ASSERT_TRUE(waitUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                // The first visible message box's text is kept and the box is closed, so it does
                // not stay open after the test.
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    reported = box->text();
                    box->close();
                    return true;
                }
            }
            return false;
        },
        std::chrono::seconds(10)));
    EXPECT_TRUE(reported.contains("could not be written")) << reported.toStdString();
}

TEST_F(ReviewTest, EmailWithoutASignedInUserFailsAndComesBackAfterThreeSeconds) {
    TranscriptionReview* view = review("", {segment(0, 0, "x")});
    EXPECT_EQ(view->emailButton()->text(), "Email");
    EXPECT_EQ(view->emailButton()->symbol(), "envelope");
    view->emailButton()->click();
    // Without a signed-in user the status becomes failed, and exactly one log line says there is
    // no user email.
    ASSERT_TRUE(
        drive([&] { return tab->state().reviewEmailStatus() == ReviewEmailStatus::failed; }));
    EXPECT_EQ(view->emailButton()->text(), "Email") << "a failure looks idle";
    EXPECT_TRUE(view->emailButton()->isEnabled());
    EXPECT_EQ(logLines().filter("Transcription email: no user email").size(), 1);
    // Advancing the test clock by three seconds is enough to bring the status back to idle.
    time.advance(std::chrono::seconds(3));
    EXPECT_EQ(tab->state().reviewEmailStatus(), ReviewEmailStatus::idle);
}

TEST_F(ReviewTest, TheEmailButtonFollowsEveryStatus) {
    TranscriptionReview* view = review("", {segment(0, 0, "x")});
    struct Case {
        ReviewEmailStatus status;
        QString text;
        QString symbol;
        bool spinning;
        bool enabled;
    };
    // Each status is set directly: only sending spins and disables the button, only sent uses the
    // success colour, and failed looks the same as idle.
    const Case cases[] = {
        {ReviewEmailStatus::sending, "Sending...", "", true, false},
        {ReviewEmailStatus::sent, "Sent!", "checkmark", false, true},
        {ReviewEmailStatus::failed, "Email", "envelope", false, true},
        {ReviewEmailStatus::idle, "Email", "envelope", false, true},
    };
    for (const Case& c : cases) {
        tab->state().setReviewEmailStatus(c.status);
        FlatButton* button = view->emailButton();
        EXPECT_EQ(button->text(), c.text);
        EXPECT_EQ(button->symbol(), c.symbol);
        EXPECT_EQ(button->isSpinning(), c.spinning);
        EXPECT_EQ(button->isEnabled(), c.enabled);
        EXPECT_EQ(button->color(), c.status == ReviewEmailStatus::sent ? HomePalette::success()
                                                                       : HomePalette::accent());
    }
}

}  // namespace
}  // namespace pralo::test
