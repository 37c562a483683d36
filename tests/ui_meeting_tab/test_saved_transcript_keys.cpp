// A saved meeting's transcript from the keyboard: the disclosure opens it,
// the cards are the next Tab stop, the arrows, Page Down and End walk them
// with each card in view in the page and ringed, the card the keyboard is on
// reads as focused, and Enter or Ctrl+C copy its text.
#include "review_test_kit.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include "surfaces/keyboard_focus.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/past_meeting_detail_view.h"
#include "ui/meeting_tab/past_meeting_transcript.h"

namespace pralo::test {
namespace {

// Fixture with nothing added; the saved-meeting helpers used below come from MeetingScreensTest.
class SavedTranscriptKeysTest : public MeetingScreensTest {};

TEST_F(SavedTranscriptKeysTest, TheCardsAreWalkedAndCopiedFromTheKeyboard) {
    // A saved meeting of many lines.
    QList<TranscriptSegment> segments;
    // Sixteen lines, four seconds apart (row 15 at 60 s), alternating between two numbered
    // speakers, so the list runs longer than one page.
    for (int i = 0; i < 16; ++i) {
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.index = i;
        segment.timestamp = 4.0 * i;
        segment.text =
            QStringLiteral("Line %1: the launch plan, the budget and who writes the notes.").arg(i);
        segment.speaker = Speaker::numbered(i % 2);
        segments << segment;
    }
    controller().setSubject(QStringLiteral("Long Sync"));
    controller().setSegments(segments);
    // The meeting is saved and the list reloaded, so the view below is built from the stored copy
    // rather than from the segments held in memory.
    runTask(controller().saveMeeting());
    runTask(controller().loadPastMeetings());
    resetController();
    ASSERT_EQ(controller().pastMeetings().size(), 1);
    const PastMeeting meeting = controller().pastMeetings().first();

    std::unique_ptr<QWidget> frame = pageFrame();
    auto* layout = new QVBoxLayout(frame.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new PastMeetingDetailView(
        meeting, [] {}, [] {}, frame.get());
    layout->addWidget(view);
    frame->show();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    const auto focus = [] { return QApplication::focusWidget(); };
    // Keys go to whichever widget has focus, or to the frame when none does; processEvents lets
    // the scroll and state changes land before the next check.
    const auto key = [&](Qt::Key pressed, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(focus() ? focus() : frame.get(), pressed, modifiers);
        QCoreApplication::processEvents();
    };

    auto* section = child<DisclosureGroup>(view, "transcriptSection");
    // Tab is pressed at most 40 times, so a heading that is never reached fails the ASSERT instead
    // of looping forever.
    for (int i = 0; i < 40 && focus() != section->toggle(); ++i) key(Qt::Key_Tab);
    ASSERT_EQ(focus(), section->toggle());
    key(Qt::Key_Space);
    ASSERT_TRUE(section->isExpanded());
    // Lets the section finish opening before the next Tab, so the list is in place when focus
    // arrives.
    settleReveals(view);
    key(Qt::Key_Tab);
    auto* list = qobject_cast<PastTranscriptList*>(focus());
    ASSERT_TRUE(list) << "the cards are not the next stop after their heading";
    ASSERT_EQ(list->count(), 16);
    EXPECT_TRUE(showsFocusRing(list));

    auto* page = view->findChild<QScrollArea*>();
    ASSERT_TRUE(page);
    // A card counts as in view only when its whole rect, mapped from the list into the page's
    // viewport, lies inside that viewport; a card that is partly cut off fails.
    const auto inView = [&](int row) {
        const QRect card = list->cardRect(row);
        const QRect onPage(list->mapTo(page->viewport(), card.topLeft()), card.size());
        return page->viewport()->rect().contains(onPage);
    };
    QAccessibleInterface* cards = QAccessible::queryAccessibleInterface(list);
    ASSERT_EQ(cards->role(), QAccessible::List);
    ASSERT_EQ(cards->childCount(), 16);
    // Rows whose accessible child reports focused: exactly one while the list holds focus, and
    // none once focus leaves.
    const auto focusedCards = [&] {
        QList<int> focused;
        for (int row = 0; row < cards->childCount(); ++row) {
            if (cards->child(row)->state().focused) focused << row;
        }
        return focused;
    };
    // The test does not fix which card is focused first, only that there is one and that it shows.
    const QList<int> first = focusedCards();
    ASSERT_EQ(first.size(), 1);
    EXPECT_TRUE(inView(first.first()));
    EXPECT_EQ(cards->child(first.first())->text(QAccessible::Name),
              QStringLiteral("Speaker %1: ").arg(first.first() % 2 + 1) +
                  meeting.segments()[first.first()].text);

    key(Qt::Key_Home);
    EXPECT_EQ(focusedCards(), QList<int>{0});
    EXPECT_TRUE(inView(0));
    key(Qt::Key_Down);
    EXPECT_EQ(focusedCards(), QList<int>{1});
    key(Qt::Key_Return);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), meeting.segments()[1].text);
    key(Qt::Key_PageDown);
    // value(0) gives 0 when no card is focused, which then fails the check below; from row 1, Page
    // Down must pass row 2.
    const int paged = focusedCards().value(0);
    EXPECT_GT(paged, 2) << "Page Down went a page";
    EXPECT_TRUE(inView(paged));
    key(Qt::Key_End);
    EXPECT_EQ(focusedCards(), QList<int>{15});
    EXPECT_TRUE(inView(15));
    // Cleared so the check below reads only what Ctrl+C copies.
    QGuiApplication::clipboard()->clear();
    key(Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), meeting.segments()[15].text);
    screenshot(frame.get(), QStringLiteral("keys_saved_transcript_end"));

    // Going back a stop must clear the focused state from every card.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focus(), section->toggle());
    EXPECT_TRUE(focusedCards().isEmpty());
}

}  // namespace
}  // namespace pralo::test
