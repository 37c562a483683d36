// The Meeting tab from the keyboard alone: after Start and Stop the focus goes
// on in the screen that comes, with its ring; the live view goes round in the
// order it reads, its transcript is one stop whose rows the arrows walk (the
// list keeps the keyboard, the row it is on reads as focused, Right reaches
// the star), Enter and Ctrl+C copy a row, the Notes field lets Tab through,
// a speaker's rename starts and ends on the keyboard; the review's transcript
// opens from its disclosure and its rows come into view a page at a time.
#include "meeting_tab_kit.h"

#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVariantAnimation>

#include "surfaces/keyboard_focus.h"
#include "ui/meeting_tab/live_view.h"
#include "ui/meeting_tab/meeting_history.h"
#include "ui/meeting_tab/meeting_notes_sections.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/meeting_review_view.h"
#include "ui/meeting_tab/painted_list_view.h"
#include "ui/meeting_tab/start_panel.h"

namespace pralo::test {
namespace {

class MeetingKeysTest : public MeetingTabTest {
protected:
    // The tab with the application's screens in an active window, so that
    // it takes the keyboard.
    void openActive() {
        makeTab(MeetingTabScreens::standard());
        tab->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    }
    static QWidget* focus() { return QApplication::focusWidget(); }
    // A key pressed where the keyboard is.
    void key(Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(focus() ? focus() : tab.get(), pressed, modifiers);
        QCoreApplication::processEvents();
    }
    // Presses Tab (or Shift+Tab) until `target` has the focus.
    bool tabTo(const QWidget* target, bool back = false) {
        for (int i = 0; i < 40 && focus() != target; ++i) {
            key(back ? Qt::Key_Backtab : Qt::Key_Tab, back ? Qt::ShiftModifier : Qt::NoModifier);
        }
        return focus() == target;
    }
    // The stops Tab goes through from where the focus is, until it is back.
    QList<QWidget*> round() {
        QList<QWidget*> stops;
        QWidget* start = focus();
        for (int i = 0; i < 40; ++i) {
            key(Qt::Key_Tab);
            if (focus() == start) break;
            stops << focus();
        }
        return stops;
    }
    // Whether the keyboard's place shows: a ring round the control, or round
    // the frame of a text field.
    static bool ringed(QWidget* widget) {
        return widget && (showsFocusRing(widget) || focusIsWithin(widget->parentWidget()));
    }
    // The rows (or stars) of a list that read as focused.
    static QList<int> focusedRows(PaintedListView* list, bool stars = false) {
        QList<int> rows;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
        for (int i = 0; i < iface->childCount(); ++i) {
            QAccessibleInterface* row = iface->child(i);
            QAccessibleInterface* read = stars ? row->child(0) : row;
            if (read && read->state().focused) rows << i;
        }
        return rows;
    }
    // Whether row `row` of `list` shows whole in what `page` shows of itself.
    static bool rowInView(const PaintedListView* list, const QScrollArea* page, int row) {
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        const QRect onPage(list->viewport()->mapTo(page->viewport(), rect.topLeft()), rect.size());
        return page->viewport()->rect().contains(onPage);
    }
    static QList<TranscriptSegment> longSegments(int count) {
        QList<TranscriptSegment> segments;
        for (int i = 0; i < count; ++i) {
            segments << segment(i, i % 2,
                                QStringLiteral("Part %1: we went through the launch plan, the "
                                               "budget for the quarter and who writes the notes.")
                                    .arg(i),
                                3.0 * i);
        }
        return segments;
    }
};

TEST_F(MeetingKeysTest, ALiveMeetingIsWalkedInReadingOrderAndItsRowsByTheArrows) {
    controller->setMeetingMode(MeetingMode::meeting);
    ASSERT_NO_FATAL_FAILURE(openActive());
    auto* panel = screenAs<StartPanel>();
    ASSERT_TRUE(panel);
    ASSERT_TRUE(tabTo(panel->startButton()));
    key(Qt::Key_Return);
    ASSERT_TRUE(engine.isActive());
    LiveView* live = screenAs<LiveView>();
    ASSERT_TRUE(live);
    // The focus went on to the view's heading, which says where the user is.
    ASSERT_EQ(focus(), live->statusLabel());
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(focus());
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_EQ(heading->text(QAccessible::Name), QStringLiteral("Recording"));
    EXPECT_TRUE(heading->state().focused);
    ASSERT_TRUE(tabTo(live->stopButton()));
    EXPECT_TRUE(ringed(focus()));

    controller->setSegments({segment(0, 0, "Opening words", 1),
                             segment(1, 1, "A point worth keeping", 3),
                             segment(2, 0, "Closing words", 9)});
    QCoreApplication::processEvents();
    QListView* transcript = live->transcriptList();
    auto* list = qobject_cast<PaintedListView*>(transcript);
    ASSERT_TRUE(list);
    // Tab goes as the view reads: the speakers, the transcript, the notes,
    // then the bottom bar.
    ASSERT_TRUE(tabTo(live->chipName(0)));
    const QList<QWidget*> stops = round();
    const qsizetype at = stops.indexOf(live->chipName(1));
    ASSERT_GE(at, 0);
    const QList<QWidget*> expected = {live->chipName(1), transcript, live->notesEditor(),
                                      live->stopButton(), live->copyAllButton()};
    EXPECT_EQ(stops.mid(at, expected.size()), expected);
    for (QWidget* stop : stops) EXPECT_TRUE(ringed(stop) || !stop->isAncestorOf(live));

    // The transcript keeps the keyboard as the arrows walk it.
    ASSERT_TRUE(tabTo(transcript));
    EXPECT_EQ(transcript->currentIndex().row(), 0);
    EXPECT_TRUE(showsFocusRing(transcript));
    EXPECT_EQ(focusedRows(list), QList<int>{0});
    key(Qt::Key_Down);
    EXPECT_EQ(focus(), transcript) << "a row's text took the keyboard";
    EXPECT_EQ(transcript->currentIndex().row(), 1);
    EXPECT_EQ(focusedRows(list), QList<int>{1});
    for (QLabel* text : transcript->viewport()->findChildren<QLabel*>())
        EXPECT_FALSE(text->isVisible()) << "a row's text opened for the keyboard";
    // Enter and Ctrl+C copy the row's text.
    key(Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "A point worth keeping");
    QGuiApplication::clipboard()->clear();
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "A point worth keeping");
    // Right reaches the row's star; Space sets the bookmark; Left goes back.
    key(Qt::Key_Right);
    EXPECT_EQ(list->currentPart(), 0);
    EXPECT_EQ(focusedRows(list), QList<int>{});
    EXPECT_EQ(focusedRows(list, true), QList<int>{1});
    key(Qt::Key_Space);
    EXPECT_EQ(controller->bookmarks(), Bookmarks{1});
    key(Qt::Key_Left);
    EXPECT_EQ(list->currentPart(), -1);
    EXPECT_EQ(focusedRows(list), QList<int>{1});
    screenshot(tab.get(), QStringLiteral("keys_live_transcript_row"));

    // The Notes field takes words and lets Tab through.
    key(Qt::Key_Tab);
    EXPECT_EQ(focus(), live->notesEditor());
    QTest::keyClicks(focus(), QStringLiteral("Ask Dana"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focus(), live->stopButton());
    EXPECT_EQ(live->notesEditor()->toPlainText(), "Ask Dana");
    EXPECT_EQ(controller->userNotes(), "Ask Dana");
}

// A transcription's running text is one stop, ringed, that the keys scroll.
TEST_F(MeetingKeysTest, ATranscriptionsTextIsAStopTheKeysScroll) {
    controller->setMeetingMode(MeetingMode::transcription);
    ASSERT_NO_FATAL_FAILURE(openActive());
    delegate->startMeeting();
    QCoreApplication::processEvents();
    controller->setSegments(longSegments(30));
    QCoreApplication::processEvents();
    LiveView* live = screenAs<LiveView>();
    ASSERT_TRUE(live && live->transcriptionText());
    QTextEdit* text = live->transcriptionText();
    QScrollBar* bar = text->verticalScrollBar();
    // The text has run on to its end before the keyboard comes.
    ASSERT_TRUE(waitUntil([&] {
        const auto moves = text->findChildren<QVariantAnimation*>();
        return bar->maximum() > 0 && bar->value() == bar->maximum() &&
               std::none_of(moves.begin(), moves.end(), [](QVariantAnimation* move) {
                   return move->state() == QAbstractAnimation::Running;
               });
    }));
    ASSERT_TRUE(tabTo(text));
    EXPECT_TRUE(showsFocusRing(text));
    key(Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    // A new part does not take the reader away from where the keys put it.
    QList<TranscriptSegment> more = longSegments(31);
    controller->setSegments(more);
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitUntil([&] { return text->toPlainText().contains("Part 30:"); }));
    EXPECT_EQ(bar->value(), 0);
    key(Qt::Key_PageDown);
    EXPECT_GT(bar->value(), bar->singleStep());
    key(Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    key(Qt::Key_Up);
    EXPECT_EQ(bar->value(), bar->maximum() - bar->singleStep());
    screenshot(tab.get(), QStringLiteral("keys_transcription_text"));
    key(Qt::Key_Tab);
    EXPECT_EQ(focus(), live->stopButton());
}

// A new segment does not take the row the keyboard is reading out of view.
TEST_F(MeetingKeysTest, TheRowBeingReadStaysInViewAsSegmentsArrive) {
    ASSERT_NO_FATAL_FAILURE(openActive());
    delegate->startMeeting();
    QCoreApplication::processEvents();
    QList<TranscriptSegment> segments = longSegments(12);
    controller->setSegments(segments);
    QCoreApplication::processEvents();
    LiveView* live = screenAs<LiveView>();
    ASSERT_TRUE(live && live->transcriptList());
    QListView* list = live->transcriptList();
    ASSERT_GT(list->verticalScrollBar()->maximum(), 0);
    ASSERT_TRUE(tabTo(list));
    key(Qt::Key_Home);
    ASSERT_EQ(list->currentIndex().row(), 0);
    const int value = list->verticalScrollBar()->value();
    segments << segment(12, 0, QStringLiteral("One more point at the end"), 40);
    controller->setSegments(segments);
    QCoreApplication::processEvents();
    ASSERT_EQ(list->model()->rowCount(), 13);
    for (int i = 0; i < 20; ++i) QTest::qWait(20);  // longer than the scroll to the end
    EXPECT_EQ(list->verticalScrollBar()->value(), value);
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_EQ(focus(), list);
}

TEST_F(MeetingKeysTest, ASpeakersRenameStartsAndEndsOnTheKeyboard) {
    ASSERT_NO_FATAL_FAILURE(openActive());
    delegate->startMeeting();
    QCoreApplication::processEvents();
    controller->setSegments({segment(0, 0, "Opening words", 1), segment(1, 1, "Reply", 3)});
    QCoreApplication::processEvents();
    LiveView* live = screenAs<LiveView>();
    ASSERT_TRUE(live);
    ASSERT_TRUE(tabTo(live->chipName(1)));
    key(Qt::Key_Return);
    ASSERT_TRUE(live->renameField());
    EXPECT_EQ(focus(), live->renameField());
    EXPECT_TRUE(ringed(live->renameField())) << "the field's frame wears the ring";
    screenshot(tab.get(), QStringLiteral("keys_live_rename"));
    QTest::keyClicks(focus(), QStringLiteral("Bo"));
    key(Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(controller->speakerNames().value(1), "Bo");
    EXPECT_EQ(focus(), live->chipName(1)) << "the keyboard is back on the speaker's name";
    EXPECT_TRUE(showsFocusRing(focus()));
}

TEST_F(MeetingKeysTest, AfterAStopTheFocusGoesOnInTheReview) {
    ASSERT_NO_FATAL_FAILURE(openActive());
    auto* panel = screenAs<StartPanel>();
    ASSERT_TRUE(tabTo(panel->startButton()));
    key(Qt::Key_Return);
    ASSERT_NO_FATAL_FAILURE(speak(2.0));
    LiveView* live = screenAs<LiveView>();
    ASSERT_TRUE(live);
    ASSERT_TRUE(tabTo(live->stopButton()));
    key(Qt::Key_Return);
    ASSERT_TRUE(drive([&] { return !engine.isActive(); })) << "the stop did not finish";
    QCoreApplication::processEvents();
    ASSERT_EQ(tab->screen(), MeetingScreen::review);
    ASSERT_TRUE(focus());
    EXPECT_TRUE(tab->screenWidget()->isAncestorOf(focus()))
        << "the focus left the tab for " << focus()->metaObject()->className();
    // On the review's heading, which says how the meeting ended; Tab goes on
    // to its first control, ringed.
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(focus());
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    EXPECT_TRUE(heading->text(QAccessible::Name).startsWith(u"Meeting ended \u2014 "))
        << heading->text(QAccessible::Name).toStdString();
    EXPECT_EQ(heading->childCount(), 0) << "read as one";
    key(Qt::Key_Tab);
    EXPECT_TRUE(tab->screenWidget()->isAncestorOf(focus()));
    EXPECT_TRUE(ringed(focus()));

    // A click on a button that changes the screen moves the focus without a
    // ring: the ring is for the keyboard.
    auto* clear = tab->screenWidget()->findChild<QAbstractButton*>(QStringLiteral("clearButton"));
    ASSERT_TRUE(clear);
    clear->setFocus(Qt::MouseFocusReason);
    clear->click();
    QCoreApplication::processEvents();
    if (tab->screen() == MeetingScreen::startPanel) {
        ASSERT_TRUE(focus());
        EXPECT_TRUE(tab->screenWidget()->isAncestorOf(focus()));
        EXPECT_FALSE(showsFocusRing(focus()));
    }
}

TEST_F(MeetingKeysTest, TheReviewsTranscriptOpensByKeysAndItsRowsComeIntoViewAPageAtATime) {
    ASSERT_NO_FATAL_FAILURE(openActive());
    controller->setSegments(longSegments(14));
    QCoreApplication::processEvents();
    ASSERT_EQ(tab->screen(), MeetingScreen::review);
    auto* section = tab->screenWidget()->findChild<TranscriptSection*>();
    ASSERT_TRUE(section);
    QAbstractButton* disclosure = section->toggle();

    // A disclosure, read as such: expanded or collapsed, no check box.
    QAccessibleInterface* heading = QAccessible::queryAccessibleInterface(disclosure);
    EXPECT_EQ(heading->role(), QAccessible::Button);
    EXPECT_TRUE(heading->state().expandable);
    EXPECT_FALSE(heading->state().expanded);
    EXPECT_TRUE(heading->state().collapsed);
    EXPECT_FALSE(heading->state().checkable);
    EXPECT_TRUE(heading->text(QAccessible::Name).startsWith("Full Transcript (14 segments)"));

    ASSERT_TRUE(tabTo(disclosure));
    key(Qt::Key_Space);
    EXPECT_TRUE(section->isExpanded());
    EXPECT_TRUE(heading->state().expanded);
    EXPECT_FALSE(heading->state().collapsed);
    EXPECT_FALSE(heading->state().checked);
    EXPECT_EQ(heading->text(QAccessible::Description), QString());
    // Page Down scrolls the page; the keyboard stays on the disclosure.
    auto* page = tab->screenWidget()->findChild<QScrollArea*>(QStringLiteral("reviewScroll"));
    ASSERT_TRUE(page);
    const int before = page->verticalScrollBar()->value();
    key(Qt::Key_PageDown);
    EXPECT_EQ(focus(), disclosure);
    EXPECT_GT(page->verticalScrollBar()->value(), before);

    // The rows are the next stop: the keyboard comes to the first row the
    // page shows (it scrolled past the first ones).
    key(Qt::Key_Tab);
    auto* list = qobject_cast<PaintedListView*>(focus());
    ASSERT_TRUE(list) << "the open transcript is not the next stop after its heading";
    // Each row the keyboard reaches shows whole in the page, with its ring.
    const auto inView = [&](int row) { return rowInView(list, page, row); };
    const int first = list->currentIndex().row();
    EXPECT_TRUE(inView(first));
    EXPECT_TRUE(first == 0 || !inView(first - 1)) << "a row above it shows too";
    // Page Down goes a page at a time, to the last row.
    for (int row = first, press = 0; row < 13 && press < 10; ++press) {
        key(Qt::Key_PageDown);
        const int reached = list->currentIndex().row();
        EXPECT_TRUE(reached == 13 || reached > row + 1) << "from " << row << " to " << reached;
        EXPECT_TRUE(inView(reached)) << "row " << reached;
        row = reached;
    }
    EXPECT_EQ(list->currentIndex().row(), 13);
    key(Qt::Key_End);
    EXPECT_EQ(list->currentIndex().row(), 13);
    EXPECT_TRUE(inView(13));
    EXPECT_TRUE(showsFocusRing(list));
    screenshot(tab.get(), QStringLiteral("keys_review_transcript_end"));
    key(Qt::Key_Up);
    EXPECT_EQ(list->currentIndex().row(), 12);
    EXPECT_TRUE(inView(12));
    key(Qt::Key_Home);
    EXPECT_EQ(list->currentIndex().row(), 0);
    EXPECT_TRUE(inView(0));
    // Its star, and Shift+Tab back to the heading.
    key(Qt::Key_Right);
    EXPECT_EQ(list->currentPart(), 0);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focus(), disclosure);
    key(Qt::Key_Space);
    EXPECT_FALSE(section->isExpanded());
    EXPECT_TRUE(heading->state().collapsed);
    EXPECT_FALSE(heading->state().expanded);
}

// The card that says the notes are being written goes from above the open
// transcript while the keyboard reads a row further down, and notes come
// there later: each time the row stays in view, with its ring.
TEST_F(MeetingKeysTest, TheRowBeingReadStaysInViewWhenThePageAboveItChanges) {
    ASSERT_NO_FATAL_FAILURE(openActive());
    controller->setIsEnhancing(true);
    controller->setSegments(longSegments(14));
    QCoreApplication::processEvents();
    ASSERT_EQ(tab->screen(), MeetingScreen::review);
    auto* card = tab->screenWidget()->findChild<QWidget*>(QStringLiteral("generatingNotesCard"));
    ASSERT_TRUE(card && card->isVisible());
    auto* section = tab->screenWidget()->findChild<TranscriptSection*>();
    ASSERT_TRUE(section);
    ASSERT_TRUE(tabTo(section->toggle()));
    key(Qt::Key_Space);
    ASSERT_TRUE(section->isExpanded());
    auto* page = tab->screenWidget()->findChild<QScrollArea*>(QStringLiteral("reviewScroll"));
    ASSERT_TRUE(page);
    // A page down, past the card; the keyboard comes to the first row the
    // page shows, at its top.
    key(Qt::Key_PageDown);
    key(Qt::Key_Tab);
    auto* list = qobject_cast<PaintedListView*>(focus());
    ASSERT_TRUE(list);
    const int row = list->currentIndex().row();
    ASSERT_GT(row, 0);
    ASSERT_TRUE(rowInView(list, page, row));
    ASSERT_GT(page->verticalScrollBar()->value(), card->geometry().bottom())
        << "the card is out of sight above";

    struct Change {
        const char* title;
        std::function<void()> make;
    };
    EnhancedMeetingNotes notes;
    notes.title = QStringLiteral("Launch plan");
    notes.summary = QStringLiteral("The team went through the launch plan and the budget.");
    notes.actionItems = {QStringLiteral("Ann writes the notes"), QStringLiteral("Bob books rooms")};
    notes.keyDecisions = {QStringLiteral("Launch in the second quarter")};
    const Change changes[] = {
        // The notes failed: the page shrinks above the row.
        {"the card goes", [&] { controller->setIsEnhancing(false); }},
        // Notes written again: the page grows above the row.
        {"the notes come", [&] { controller->setEnhancedNotes(notes); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.title);
        change.make();
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(focus(), list);
        EXPECT_EQ(list->currentIndex().row(), row);
        EXPECT_TRUE(rowInView(list, page, row));
        EXPECT_TRUE(showsFocusRing(list));
    }
    screenshot(tab.get(), QStringLiteral("keys_review_row_after_the_card"));
}

// Back from a saved meeting opened from the history, from the keyboard: the
// history comes in one change, with the keyboard on that meeting's row (its
// ring on), and the focus goes nowhere else on the way.
TEST_F(MeetingKeysTest, BackFromAMeetingPutsTheKeyboardOnItsRow) {
    setSavedMeetings({saved("meeting_2026-03-14_09-30-00.md", "Weekly Sync"),
                      saved("meeting_2026-03-13_09-30-00.md", "Planning"),
                      saved("meeting_2026-03-12_09-30-00.md", "Budget review")});
    ASSERT_NO_FATAL_FAILURE(openActive());
    tab->state().setShowMeetingHistory(true);
    QCoreApplication::processEvents();
    auto* history = qobject_cast<MeetingHistory*>(tab->screenWidget());
    ASSERT_NE(history, nullptr);
    history->list()->focusRow(1);
    key(Qt::Key_Return);
    ASSERT_EQ(tab->screen(), MeetingScreen::detail);
    auto* back = tab->screenWidget()->findChild<QWidget*>(QStringLiteral("backButton"));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(tabTo(back));

    QList<QPointer<QWidget>> focused;
    const QMetaObject::Connection watch = QObject::connect(
        qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) { focused << now; });
    key(Qt::Key_Space);
    QObject::disconnect(watch);
    ASSERT_EQ(tab->screen(), MeetingScreen::history);
    history = qobject_cast<MeetingHistory*>(tab->screenWidget());
    ASSERT_NE(history, nullptr);
    EXPECT_EQ(focus(), history->list());
    EXPECT_EQ(history->list()->currentIndex().row(), 1);
    EXPECT_EQ(history->model()->meeting(1).subject, QStringLiteral("Planning"));
    EXPECT_TRUE(ringed(history->list()));
    EXPECT_EQ(focusedRows(history->list()), QList<int>{1});
    ASSERT_EQ(focused.size(), 1) << "the keyboard went nowhere else first";
    EXPECT_EQ(focused.first(), history->list());
    screenshot(tab.get(), QStringLiteral("history_back_from_meeting"));
}

}  // namespace
}  // namespace pralo::test
