// Parts of a meeting that are not transcribed yet, as the review shows them:
// how many, with Try Again (by mouse, keyboard and screen reader) that brings
// their text into its place.
#include "meeting_tab_kit.h"

#include <QAccessible>
#include <QTest>

#include "keyboard_kit.h"

#include "surfaces/keyboard_focus.h"
#include "ui/meeting_tab/live_view.h"
#include "ui/meeting_tab/missing_parts_row.h"
#include "ui/meeting_tab/review_frame.h"
#include "ui/meeting_tab/start_panel.h"

namespace pralo::test {
namespace {

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------
// The review of the meeting just stopped

// A meeting whose second chunk the speech service keeps failing until it
// recovers, while it answers every other one.
class MissingPartReviewTest : public MeetingTabTest {
protected:
    void SetUp() override {
        MeetingTabTest::SetUp();
        speech.answer = [this](int n) {
            if (!recovered && speech.uploads.size() > 1 &&
                speech.uploads[size_t(n)].samples == speech.uploads[1].samples) {
                return TranscriptionResult{std::nullopt, u"Groq API error 503"_s};
            }
            return TranscriptionResult{u"Upload number %1"_s.arg(n + 1), {}};
        };
        controller->setArchive(&archive);
    }

    bool recovered = false;
};

TEST_F(MissingPartReviewTest, TheReviewSaysWhatIsMissingAndTryAgainPutsItInPlace) {
    for (const MeetingMode mode : {MeetingMode::meeting, MeetingMode::transcription}) {
        const QString name = rawValue(mode);
        SCOPED_TRACE(name.toStdString());
        recovered = false;
        speech.uploads.clear();
        controller->setMeetingMode(mode);
        makeTab(MeetingTabScreens::standard());
        tab->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
        screenAs<StartPanel>()->startButton()->click();
        ASSERT_NO_FATAL_FAILURE(speak(2.5));  // chunk 0
        feed(2.5, 0.05f);                     // chunk 1: fails, and fails again
        feed(1.2, 0.0f);
        ASSERT_NO_FATAL_FAILURE(speak(2.5));  // chunk 2
        stopFromTab(screenAs<LiveView>()->stopButton());
        ASSERT_EQ(controller->missingParts(), 1) << "sent again at the success and the stop";
        ASSERT_GE(speech.uploads.size(), 4u);

        ASSERT_EQ(tab->screen(), MeetingScreen::review);
        tab->state().setShowTranscript(true);  // the lines on show in the pictures
        QCoreApplication::processEvents();
        auto* frame = screenAs<ReviewFrame>();
        MissingPartsRow* row = frame->missingParts();
        ASSERT_TRUE(row->isVisibleTo(frame));
        EXPECT_EQ(row->message()->text(),
                  u"1 part of this meeting is not transcribed yet: the speech service did not "
                  "answer. Its audio is kept, and it is sent again when the service answers."_s);
        EXPECT_EQ(row->accessibleName(), row->message()->text());
        screenshot(tab.get(), u"review_part_missing_"_s + name);

        // A screen reader finds the button by its name and can press it.
        FlatButton* retry = row->retryButton();
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(retry);
        ASSERT_TRUE(button && button->actionInterface());
        EXPECT_EQ(button->role(), QAccessible::Button);
        EXPECT_EQ(button->text(QAccessible::Name), u"Try Again"_s);
        EXPECT_TRUE(button->actionInterface()->actionNames().contains(
            QAccessibleActionInterface::pressAction()));

        // The keyboard reaches it; while it sends, it says so and waits.
        speech.delay = [](int) { return 2000ms; };
        recovered = true;
        const size_t sent = speech.uploads.size();
        ASSERT_TRUE(tabTo(tab.get(), retry));
        EXPECT_TRUE(showsFocusRing(retry));
        pressKey(tab.get(), Qt::Key_Space);
        ASSERT_TRUE(drive([&] { return controller->isRetryingParts(); }, 10ms));
        EXPECT_EQ(retry->text(), u"Trying Again..."_s);
        EXPECT_FALSE(retry->isEnabled());
        EXPECT_EQ(row->message()->text(),
                  u"1 part of this meeting is not transcribed yet: it is being sent to the speech "
                  "service again."_s);
        EXPECT_EQ(row->accessibleName(), row->message()->text());
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        ASSERT_TRUE(drive([&] { return controller->missingParts() == 0; }));
        EXPECT_EQ(speech.uploads.size(), sent + 1) << "sent once, pressed twice";
        speech.delay = [](int) { return 0ms; };

        // Its text stands in its place by time, and the file is written again.
        EXPECT_FALSE(row->isVisibleTo(frame));
        const QString late = u"Upload number %1"_s.arg(sent + 1);
        QList<TranscriptSegment> sorted = controller->segments();
        sortSegmentsByIndex(sorted);
        ASSERT_GE(sorted.size(), 3);
        EXPECT_EQ(sorted[1].index, 1);
        EXPECT_EQ(sorted[1].text, late);
        ASSERT_TRUE(drive([&] { return archive.saved.back().segments.size() == sorted.size(); }));
        EXPECT_TRUE(archive.saved.back().missingParts.isEmpty());
        if (mode == MeetingMode::transcription) {
            auto* review = qobject_cast<TranscriptionReview*>(frame->body());
            ASSERT_TRUE(review);
            EXPECT_TRUE(review->transcriptText()->toPlainText().startsWith(
                u"Upload number 1 "_s + late + u" Upload number"_s))
                << review->transcriptText()->toPlainText().toStdString();
        }
        screenshot(tab.get(), u"review_part_came_"_s + name);
        controller->clearMeeting();
        tab.reset();
    }
}

}  // namespace
}  // namespace pralo::test
