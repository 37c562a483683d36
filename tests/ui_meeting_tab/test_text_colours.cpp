// Colours of texts the meeting review and a saved meeting draw, checked in
// the pictures: labels inside buttons and translucent colours made more so.

#include "review_test_kit.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "support/ink_colour.h"
#include "ui/meeting_tab/meeting_review_view.h"
#include "ui/meeting_tab/meeting_tab_state.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/past_meeting_detail_view.h"

namespace pralo::test {
namespace {

class TextColoursTest : public MeetingScreensTest {
public:
    // The review after a stop, notes arrived, with one extra recipient.
    QWidget* openReview() {
        // The finished meeting, its notes and the extra recipient are set on the controller before
        // the view is built from it.
        seedFinishedMeeting();
        controller().setEnhancedNotes(sampleNotes());
        controller().setAdditionalRecipients({QStringLiteral("bob@example.com")});
        makeFrame();
        return host(new MeetingReviewView(controller(), state, frame.get()));
    }

    // A saved meeting with notes, its recipients panel open.
    QWidget* openSavedMeeting() {
        Config::shared().meetingEmailRecipients = {QStringLiteral("bob@example.com")};
        seedFinishedMeeting();
        controller().setEnhancedNotes(sampleNotes());
        // Saves the meeting again with its notes and reloads the list, so the view below gets a
        // meeting read back from disk.
        runTask(controller().resaveWithEnhancedNotes());
        runTask(controller().loadPastMeetings());
        const PastMeeting meeting = controller().pastMeetings().value(0);
        // The controller is reset, leaving the view to work from the PastMeeting copy alone.
        resetController();
        makeFrame();
        auto* view = new PastMeetingDetailView(
            meeting, [] {}, [] {}, frame.get());
        host(view);
        // Opens the recipients panel; settleReveals then lets its reveal finish before anything is
        // drawn.
        child<QAbstractButton>(view, "emailButton")->click();
        settleReveals(frame.get());
        return view;
    }

    void makeFrame() {
        frame = pageFrame();
        frame->resize(520, 1400);  // tall enough for every part to be drawn
        auto* layout = new QVBoxLayout(frame.get());
        // No margins, so the view sits at the frame's own edge.
        layout->setContentsMargins(0, 0, 0, 0);
    }

protected:
    QWidget* host(QWidget* view) {
        frame->layout()->addWidget(view);
        frame->show();
        // Lets layout and showing finish before any grab.
        QCoreApplication::processEvents();
        return view;
    }

    // The colour `label` is drawn in, over what lies behind it (the pixel in
    // its top-left corner, above the glyphs).
    struct Drawn {
        QColor ink;
        QColor background;
    };
    Drawn drawn(QLabel* label) {
        QCoreApplication::processEvents();
        // The whole frame is grabbed and made opaque RGB32, so each pixel is the colour as
        // composited on screen.
        const QImage picture = frame->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect area(label->mapTo(frame.get(), QPoint()), label->size());
        const QColor background = picture.pixelColor(area.topLeft());
        return {inkColour(picture, background, area), background};
    }

    static QLabel* labelIn(QWidget* row, const QString& text) {
        for (QLabel* label : row->findChildren<QLabel*>()) {
            if (label->text() == text) return label;
        }
        // Records the failure and returns null; callers assert on the result.
        ADD_FAILURE() << "no label " << text.toStdString();
        return nullptr;
    }

    MeetingTabState state;
    std::unique_ptr<QWidget> frame;
};

TEST_F(TextColoursTest, TheTranscriptHeadingIsAccentInTheReviewAndTheSavedMeeting) {
    // Each case opens one screen through a member function pointer, so both run the same checks.
    const struct {
        const char* name;
        QWidget* (TextColoursTest::*open)();
    } cases[] = {{"review", &TextColoursTest::openReview},
                 {"saved_meeting", &TextColoursTest::openSavedMeeting}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* view = (this->*c.open)();
        QLabel* heading = child<QLabel>(view, "transcriptHeading");
        ASSERT_NE(heading, nullptr);
        // The heading carries a count after "Full Transcript (".
        ASSERT_TRUE(heading->text().startsWith(QStringLiteral("Full Transcript (")));
        bool inButton = false;
        // Walks up the parents until a button is met or the top is reached.
        for (QWidget* w = heading->parentWidget(); w && !inButton; w = w->parentWidget())
            inButton = qobject_cast<QAbstractButton*>(w) != nullptr;
        ASSERT_TRUE(inButton) << "the heading is the label of the section's button";
        const Drawn d = drawn(heading);
        // The accent may be translucent, so the expected ink is the accent composited over the
        // sampled background.
        EXPECT_TRUE(sameColour(d.ink, composited(HomePalette::accent(), d.background)))
            << "drawn in " << d.ink.name().toStdString();
        // Each case tears down its frame, controller and meeting file, so the next case starts
        // fresh.
        frame.reset();
        resetController();
        QFile::remove(meetingFilePath());
    }
}

TEST_F(TextColoursTest, TheOwnAddressIsLighterThanTheOtherRecipients) {
    const struct {
        const char* name;
        QWidget* (TextColoursTest::*open)();
        // The review draws the own address at 0.6, the saved meeting at 0.7.
        double ownOpacity;  // of `textSecondary`
    } cases[] = {{"review", &TextColoursTest::openReview, 0.6},
                 {"saved_meeting", &TextColoursTest::openSavedMeeting, 0.7}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* view = (this->*c.open)();
        // The summary button is clicked only if the screen has one, to open the recipient list.
        if (auto* summary = view->findChild<QAbstractButton*>(QStringLiteral("recipientsSummary")))
            summary->click();
        settleReveals(frame.get());
        QWidget* ownRow = child<QWidget>(view, "ownAddressRow");
        QWidget* otherRow = child<QWidget>(view, "recipientRow");
        ASSERT_TRUE(ownRow && otherRow);
        ASSERT_TRUE(ownRow->isVisible() && otherRow->isVisible());
        QLabel* ownLabel = labelIn(ownRow, QString::fromLatin1(kOwnAddress));
        QLabel* otherLabel = labelIn(otherRow, QStringLiteral("bob@example.com"));
        ASSERT_TRUE(ownLabel && otherLabel);
        // The colours the labels draw with (small text covers no pixel whole).
        const auto textColour = [](QLabel* label) {
            return label->palette().color(label->foregroundRole());
        };
        EXPECT_EQ(textColour(ownLabel).rgb(), HomePalette::textSecondary().rgb());
        // Expected alpha is half of the opacity: 0.3 in the review and 0.35 in the saved meeting,
        // within 0.01.
        EXPECT_NEAR(textColour(ownLabel).alphaF(), 0.5 * c.ownOpacity, 0.01)
            << "`textSecondary` (itself at half) at " << c.ownOpacity;
        // The other recipient uses textSecondary unchanged, alpha included.
        EXPECT_EQ(textColour(otherLabel), HomePalette::textSecondary());
        const Drawn own = drawn(ownLabel);
        const Drawn other = drawn(otherLabel);
        // Lighter: nearer to the background than the other address is.
        EXPECT_GT(own.ink.lightness(), other.ink.lightness() + 20)
            << own.ink.name().toStdString() << " against " << other.ink.name().toStdString();
        // Kept per case for people to compare the two screens.
        screenshot(frame.get(), QStringLiteral("recipients_colours_") + c.name);
        frame.reset();
        resetController();
        QFile::remove(meetingFilePath());
    }
}

}  // namespace
}  // namespace pralo::test
