// The scrolling middle of the meeting review and of a saved meeting ends at
// its last block: no blank pane below the transcript, whatever the window's
// size, the notes' length and whether the transcript is open.

#include "review_test_kit.h"

#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "ui/meeting_tab/meeting_review_view.h"
#include "ui/meeting_tab/past_meeting_detail_view.h"
#include "ui/meeting_tab/past_meeting_transcript.h"

namespace pralo::test {
namespace {

class ReviewScrollTest : public MeetingScreensTest {
protected:
    // A paragraph that wraps over several lines at any of the sizes below.
    static QString longText(const QString& words, int times) {
        QStringList parts;
        for (int i = 0; i < times; ++i) parts << words;
        return parts.join(u' ');
    }

    static EnhancedMeetingNotes longNotes() {
        EnhancedMeetingNotes notes = sampleNotes();
        notes.summary = longText(
            QStringLiteral("The team went through the release plan item by item and agreed."), 12);
        notes.actionItems << longText(QStringLiteral("Ann follows up with the vendor on pricing."),
                                      6);
        notes.additionalSections = {
            {QStringLiteral("Risks"),
             {longText(QStringLiteral("QA may slip if the build breaks again."), 5)}}};
        return notes;
    }

    // Enough segments that an open transcript is taller than any window.
    static QList<TranscriptSegment> manySegments(int count) {
        QList<TranscriptSegment> segments;
        for (int i = 0; i < count; ++i) {
            TranscriptSegment segment;
            segment.id = QUuid::createUuid();
            segment.index = i;
            segment.timestamp = 5.0 * i;
            segment.text =
                longText(QStringLiteral("We talked about part %1 of the plan.").arg(i), 1 + i % 4);
            segment.speaker = Speaker::numbered(i % 3);
            segments << segment;
        }
        return segments;
    }

    void seedLongMeeting(bool withNotes) {
        MeetingModeController& c = controller();
        c.setSubject(QStringLiteral("Quarterly Planning"));
        c.setUserNotes(longText(QStringLiteral("Remember the changelog and the budget."), 15));
        c.setSegments(manySegments(24));
        if (withNotes) c.setEnhancedNotes(longNotes());
        runTask(c.saveMeeting());
        runTask(c.resaveWithEnhancedNotes());
    }

    void openInFrame(QWidget* view, QSize size) {
        frame = pageFrame();
        auto* layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view->setParent(frame.get());
        layout->addWidget(view);
        frame->resize(size);
        frame->show();
        settle();
    }

    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
        settleReveals(frame.get());
    }

    // Where the content ends: the bottom of the last block shown in the
    // scrolling column plus the column's bottom inset.
    static int contentEnd(QScrollArea* scroll) {
        QWidget* content = scroll->widget();
        QLayout* column = content->layout();
        int end = 0;
        for (int i = 0; i < column->count(); ++i) {
            QWidget* block = column->itemAt(i)->widget();
            if (block && block->isVisibleTo(content))
                end = std::max(end, block->geometry().bottom() + 1);
        }
        return end + column->contentsMargins().bottom();
    }

    // The scroll range ends where the content does.
    static void expectEndsAtContent(QScrollArea* scroll) {
        QScrollBar* bar = scroll->verticalScrollBar();
        const int viewport = scroll->viewport()->height();
        EXPECT_EQ(bar->maximum(), std::max(0, contentEnd(scroll) - viewport));
        EXPECT_EQ(scroll->widget()->height(), std::max(viewport, contentEnd(scroll)));
    }

    // Scrolled to the end, the last thing drawn (the heading, or the last
    // transcript row when open) stands at the bottom of the pane, unless the
    // whole content fits: below it only the insets of the list and the column.
    void expectLastRowAtTheBottom(QScrollArea* scroll, QWidget* rows, QRect lastRow) {
        QScrollBar* bar = scroll->verticalScrollBar();
        bar->setValue(bar->maximum());
        settle();
        const QPoint bottom = rows->mapTo(scroll->viewport(), lastRow.bottomLeft());
        const int below = scroll->viewport()->height() - (bottom.y() + 1);
        EXPECT_GE(below, 0) << "the last row is cut off";
        if (bar->maximum() > 0) {
            EXPECT_LE(below, kMostBelowTheLastRow) << "blank space below";
        }
    }

    // The checks for a view at every size: the transcript closed, then open,
    // then closed again, the view resized as a person would. `lastRow` gives
    // the open transcript's last row, in the coordinates of its widget.
    void checkEveryLayout(QWidget* view, const char* scrollName,
                          const std::function<std::pair<QWidget*, QRect>()>& lastRow,
                          const QString& shotPrefix) {
        auto* scroll = child<QScrollArea>(view, scrollName);
        auto* transcript = child<DisclosureGroup>(view, "transcriptSection");
        ASSERT_TRUE(scroll && transcript);
        for (const bool expanded : {false, true, false}) {
            if (transcript->isExpanded() != expanded) transcript->toggle()->click();
            for (const QSize size : kSizes) {
                SCOPED_TRACE((expanded ? "expanded " : "collapsed ") +
                             std::to_string(size.width()) + "x" + std::to_string(size.height()));
                frame->resize(size);
                settle();
                expectEndsAtContent(scroll);
                if (expanded) {
                    const auto [rows, rect] = lastRow();
                    expectLastRowAtTheBottom(scroll, rows, rect);
                } else {
                    expectLastRowAtTheBottom(scroll, transcript->toggle(),
                                             transcript->toggle()->rect());
                }
                if (size == kSizes[0] && !shotPrefix.isEmpty()) {
                    screenshot(frame.get(), shotPrefix + (expanded ? QStringLiteral("expanded")
                                                                   : QStringLiteral("collapsed")));
                }
            }
        }
    }

    // The last size is the first again: back from the others.
    static constexpr QSize kSizes[] = {{520, 560}, {760, 420}, {400, 820}, {1100, 700}, {520, 560}};
    // The column's bottom inset (12) and the review list's spacing below its
    // last row (4).
    static constexpr int kMostBelowTheLastRow = 16;

    std::unique_ptr<QWidget> frame;
    MeetingTabState state;
};

TEST_F(ReviewScrollTest, TheMeetingReviewEndsAtItsLastBlock) {
    seedLongMeeting(true);
    auto* review = new MeetingReviewView(controller(), state);
    openInFrame(review, kSizes[0]);
    checkEveryLayout(
        review, "reviewScroll",
        [review]() -> std::pair<QWidget*, QRect> {
            auto* list = review->findChild<QListView*>(QStringLiteral("reviewTranscriptList"));
            const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
            return {list->viewport(), list->visualRect(last)};
        },
        QStringLiteral("review_scrolled_to_end_"));
}

TEST_F(ReviewScrollTest, TheSavedMeetingEndsAtItsLastBlock) {
    for (const bool withNotes : {true, false}) {
        SCOPED_TRACE(withNotes ? "with notes" : "without notes");
        resetController();
        QDir(Paths::meetingsDir()).removeRecursively();
        seedLongMeeting(withNotes);
        runTask(controller().loadPastMeetings());
        ASSERT_EQ(controller().pastMeetings().size(), 1);
        auto* detail = new PastMeetingDetailView(controller().pastMeetings().first(), {}, {});
        openInFrame(detail, kSizes[0]);
        checkEveryLayout(
            detail, "detailScroll",
            [detail]() -> std::pair<QWidget*, QRect> {
                auto* list = detail->findChild<PastTranscriptList*>();
                return {list, list->cardRect(list->count() - 1)};
            },
            withNotes ? QStringLiteral("detail_scrolled_to_end_") : QString());
    }
}

}  // namespace
}  // namespace pralo::test
