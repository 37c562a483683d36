// The question asked before a meeting whose file could not be written is let
// go: one question for every button that asks, in either review, drawn in
// the Meeting tab's own colours and face, answered from the keyboard, with
// the auto-send countdown waiting behind it.
#include "review_test_kit.h"

#include <QAccessible>
#include <QMessageBox>
#include <QTextEdit>
#include <QVBoxLayout>

#include "meeting/gated_folder.h"
#include "ui/meeting_tab/discard_question.h"
#include "ui/meeting_tab/meeting_tab_screens.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/review_frame.h"

namespace pralo::test {
namespace {

using namespace std::chrono_literals;

const QString kFull = QStringLiteral("No space left on device");

class DiscardQuestionTest : public MeetingScreensTest {
protected:
    DiscardQuestionTest() {
        controller().setArchive(&disk);
        // Nothing of an earlier test's meeting (its file name, saved part or
        // error) carries over to this one's.
        controller().discardMeeting();
    }
    ~DiscardQuestionTest() override {
        frame.reset();
        controller().discardMeeting();
        controller().setArchive(folder.get());
    }

    // A finished run in `mode` whose file could not be written. With
    // `partSaved`, a write of its first two segments succeeded at 09:30,
    // twelve minutes before the disk filled.
    void seedUnsavedMeeting(MeetingMode mode, bool partSaved) {
        MeetingModeController& c = controller();
        c.setMeetingMode(mode);
        c.setSubject(QStringLiteral("Weekly Sync"));
        const QList<TranscriptSegment> all = sampleSegments();
        if (partSaved) {
            c.setSegments(all.mid(0, 2));
            runTask(c.saveMeeting());
            ASSERT_TRUE(c.saveError().isEmpty());
            partSavedAt = time.now();
            time.advance(12min);
        }
        disk.failure = kFull;
        c.setSegments(all);
        runTask(c.saveMeeting());
        ASSERT_TRUE(c.hasUnsavedMeeting());
    }

    // The review frame as the tab shows it, in an active window.
    ReviewFrame* openReview() {
        frame = pageFrame();
        auto* layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        review = new ReviewFrame(controller(), state, MeetingTabScreens::standard().meetingReview,
                                 frame.get());
        layout->addWidget(review);
        frame->show();
        frame->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame.get()));
        return review;
    }

    // Clear, New Session or New Meeting, and the save-error line's Discard.
    QList<FlatButton*> askingButtons() const {
        QList<FlatButton*> buttons;
        if (auto* transcription = qobject_cast<TranscriptionReview*>(review->body())) {
            buttons = {transcription->clearButton(), transcription->newSessionButton()};
        } else {
            buttons = {child<FlatButton>(review, "clearButton"),
                       child<FlatButton>(review, "newMeetingButton")};
        }
        buttons << review->saveProblem()->discardButton();
        return buttons;
    }

    // The question open over the review, once closed ones are gone.
    DiscardQuestion* question() const {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DiscardQuestion* open = DiscardQuestion::openOver(review);
        return open && open->isVisible() ? open : nullptr;
    }
    static int questionsOver(QWidget* host) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return int(host->findChildren<DiscardQuestion*>().size());
    }

    int emailsSent() const { return int(backend.meetingEmails().size()); }

    static void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus) << "nothing has the keyboard";
        QTest::keyClick(focus, Qt::Key(key), modifiers);
        QCoreApplication::processEvents();
    }

    GatedFolder disk{Paths::meetingsDir()};
    MeetingTabState state;
    std::unique_ptr<QWidget> frame;
    ReviewFrame* review = nullptr;
    QDateTime partSavedAt;
};

struct ReviewCase {
    const char* name;
    MeetingMode mode;
};
const ReviewCase kReviews[] = {
    {"meeting", MeetingMode::meeting},
    {"transcription", MeetingMode::transcription},
};

// The label's face, size and colour as the tab's own labels have them.
void expectLook(QLabel* label, FontWeight weight, double size, const QColor& color) {
    ASSERT_TRUE(label);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), color) << label->text().toStdString();
    EXPECT_EQ(label->font(), MeetingLook::font(weight, size)) << label->text().toStdString();
    EXPECT_EQ(QFontInfo(label->font()).family(), "Lato");
}

// Every button that empties an unsaved meeting asks the same question, drawn
// over the review in the tab's palette and Lato, never a stock message box;
// Keep, the filled default, has the keyboard, and keeping changes nothing.
TEST_F(DiscardQuestionTest, EveryAskingButtonOfEitherReviewAsksTheOneQuestionInTheTabsLook) {
    for (const ReviewCase& c : kReviews) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(seedUnsavedMeeting(c.mode, false));
        openReview();
        const QList<FlatButton*> buttons = askingButtons();
        ASSERT_EQ(buttons.size(), 3);
        for (FlatButton* asking : buttons) {
            SCOPED_TRACE(asking->text().toStdString());
            ASSERT_TRUE(asking->isEnabled());
            asking->click();
            DiscardQuestion* open = question();
            ASSERT_TRUE(open) << "no question";
            EXPECT_EQ(questionsOver(review), 1);
            for (QWidget* w : QApplication::topLevelWidgets())
                EXPECT_FALSE(qobject_cast<QMessageBox*>(w)) << "a stock message box";

            // Over the whole review, which takes no clicks meanwhile.
            EXPECT_EQ(open->geometry(), review->rect());
            const QPoint behind = asking->mapTo(review, asking->rect().center());
            QWidget* hit = review->childAt(behind);
            EXPECT_TRUE(hit == open || open->isAncestorOf(hit));

            // Its words, colours and face.
            EXPECT_EQ(open->questionLabel()->text(), "This meeting is not saved. Discard it?");
            expectLook(open->questionLabel(), FontWeight::DemiBold, 14, HomePalette::textPrimary());
            EXPECT_FALSE(open->savedPartLabel()->isVisibleTo(open)) << "nothing of it was saved";
            EXPECT_EQ(open->keepButton()->text(), "Keep");
            EXPECT_EQ(open->discardButton()->text(), "Discard");
            for (FlatButton* answer : {open->keepButton(), open->discardButton()}) {
                EXPECT_EQ(QFontInfo(answer->textFont()).family(), "Lato");
                QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(answer);
                ASSERT_TRUE(accessible);
                EXPECT_EQ(accessible->text(QAccessible::Name), answer->text());
            }
            EXPECT_EQ(open->keepButton()->textFont(), MeetingLook::font(FontWeight::DemiBold, 12));
            EXPECT_EQ(open->keepButton()->color(), HomePalette::accentText());
            EXPECT_EQ(open->discardButton()->textFont(), MeetingLook::font(FontWeight::Medium, 12));
            EXPECT_EQ(open->discardButton()->color(), withAlpha(MeetingLook::red(), 0.7));
            QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(open);
            ASSERT_TRUE(alert);
            EXPECT_EQ(alert->role(), QAccessible::AlertMessage);
            EXPECT_EQ(alert->text(QAccessible::Name), DiscardQuestion::question());

            // Painted as the tab's cards: the card colour on the dimmed review,
            // Keep filled with the accent.
            const QImage picture = saveScreenshot(
                frame.get(), QStringLiteral("meeting_tab"),
                QStringLiteral("discard_question_%1_%2")
                    .arg(QString::fromLatin1(c.name), asking->text().toLower().replace(' ', '_')));
            const QPoint cardTop =
                open->card()->mapTo(frame.get(), QPoint(open->card()->width() / 2, 6));
            EXPECT_EQ(picture.pixel(cardTop), HomePalette::bgCard().rgb());
            const QPoint keepFill =
                open->keepButton()->mapTo(frame.get(), QPoint(4, open->keepButton()->height() / 2));
            EXPECT_EQ(picture.pixel(keepFill), HomePalette::accent().rgb());
            EXPECT_NE(picture.pixel(QPoint(3, frame->height() - 3)), HomePalette::bg().rgb())
                << "the review behind is dimmed";

            // Keep is the default and has the keyboard.
            EXPECT_EQ(QApplication::focusWidget(), open->keepButton());
            open->keepButton()->click();
            EXPECT_FALSE(question());
            EXPECT_EQ(questionsOver(review), 0);
            EXPECT_EQ(controller().segments().size(), 4);
            EXPECT_EQ(controller().subject(), "Weekly Sync");
            EXPECT_EQ(controller().saveError(), kFull);
        }
        controller().discardMeeting();
        frame.reset();
        disk.failure.reset();
    }
}

// Return presses the button with the focus (Keep when it opens, its ring
// shown at once), Escape keeps, Tab and Shift+Tab go between the two answers
// only (with a ring on the one reached), and the review behind cannot take
// the keyboard.
TEST_F(DiscardQuestionTest, TheKeyboardKeepsByDefaultAndReachesDiscardByTab) {
    ASSERT_NO_FATAL_FAILURE(seedUnsavedMeeting(MeetingMode::meeting, false));
    openReview();
    FlatButton* clear = askingButtons().first();
    struct KeepingKey {
        const char* name;
        int key;
    };
    for (const KeepingKey& k :
         {KeepingKey{"Return", Qt::Key_Return}, KeepingKey{"Enter", Qt::Key_Enter},
          KeepingKey{"Escape", Qt::Key_Escape}, KeepingKey{"Space", Qt::Key_Space}}) {
        SCOPED_TRACE(k.name);
        clear->setFocus();
        clear->click();
        ASSERT_TRUE(question());
        ASSERT_NO_FATAL_FAILURE(key(k.key));
        EXPECT_FALSE(question());
        EXPECT_EQ(controller().segments().size(), 4);
        EXPECT_EQ(QApplication::focusWidget(), clear) << "back where it was";
    }

    clear->click();
    DiscardQuestion* open = question();
    ASSERT_TRUE(open);
    FlatButton* keep = open->keepButton();
    FlatButton* discard = open->discardButton();
    EXPECT_TRUE(keep->showsFocusRing()) << "opened with the focus, it shows it at once";
    screenshot(frame.get(), QStringLiteral("discard_question_opened_keep_focused"));
    // The review behind does not keep the keyboard.
    review->saveProblem()->retryButton()->setFocus();
    EXPECT_EQ(QApplication::focusWidget(), keep);
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Tab));
    EXPECT_EQ(QApplication::focusWidget(), discard);
    EXPECT_TRUE(discard->showsFocusRing());
    screenshot(frame.get(), QStringLiteral("discard_question_tabbed_to_discard"));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Tab));
    EXPECT_EQ(QApplication::focusWidget(), keep) << "Tab stays within the question";
    EXPECT_TRUE(keep->showsFocusRing());
    screenshot(frame.get(), QStringLiteral("discard_question_tabbed_to_keep"));
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Tab, Qt::ShiftModifier));
    EXPECT_EQ(QApplication::focusWidget(), discard);
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Left));
    EXPECT_EQ(QApplication::focusWidget(), keep);
    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Right));
    EXPECT_EQ(QApplication::focusWidget(), discard);
    EXPECT_EQ(controller().segments().size(), 4) << "moving the focus answers nothing";

    ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Return));
    EXPECT_FALSE(question());
    EXPECT_TRUE(controller().segments().isEmpty()) << "discarded";
    EXPECT_TRUE(controller().saveError().isEmpty());
}

// Where a write of the meeting succeeded before the disk filled, the question
// says when, and that this part stays in History.
TEST_F(DiscardQuestionTest, WithAPartSavedTheQuestionSaysThatPartStaysInHistory) {
    for (const ReviewCase& c : kReviews) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(seedUnsavedMeeting(c.mode, true));
        ASSERT_EQ(controller().savedPartTime(), partSavedAt);
        openReview();
        review->saveProblem()->discardButton()->click();
        DiscardQuestion* open = question();
        ASSERT_TRUE(open);
        EXPECT_EQ(open->questionLabel()->text(), DiscardQuestion::question());
        ASSERT_TRUE(open->savedPartLabel()->isVisibleTo(open));
        const QString said = open->savedPartLabel()->text();
        EXPECT_EQ(said, "The part saved at " + meetingTimeText(partSavedAt) +
                            " stays in History; the rest is lost.");
        EXPECT_TRUE(said.contains(partSavedAt.toLocalTime().toString("mm")))
            << "to the minute: " << said.toStdString();
        expectLook(open->savedPartLabel(), FontWeight::Regular, 12, HomePalette::textSecondary());
        QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(open);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(QAccessible::Description), said);
        screenshot(
            frame.get(),
            QStringLiteral("discard_question_%1_part_saved").arg(QString::fromLatin1(c.name)));

        // Discarded: the part stays in its file, the rest is gone.
        const QStringList files = disk.entries();
        ASSERT_EQ(files.size(), 1);
        const QByteArray part = readAll(Paths::meetingsDir() + u'/' + files.first());
        open->discardButton()->click();
        EXPECT_TRUE(controller().segments().isEmpty());
        EXPECT_EQ(disk.entries(), files);
        EXPECT_EQ(readAll(Paths::meetingsDir() + u'/' + files.first()), part);
        EXPECT_FALSE(controller().savedPartTime());
        frame.reset();
        disk.failure.reset();
        QDir(Paths::meetingsDir()).removeRecursively();
    }
}

// The auto-send countdown waits while the question is open, however it was
// asked, and goes on after Keep (or Escape); Discard stops it for good.
TEST_F(DiscardQuestionTest, TheCountdownWaitsWhileTheQuestionIsOpenAndGoesOnAfterKeep) {
    ASSERT_NO_FATAL_FAILURE(seedUnsavedMeeting(MeetingMode::meeting, false));
    controller().setEnhancedNotes(sampleNotes());
    openReview();
    controller().startAutoSend();
    time.advance(10s);
    auto countdownText = [this] { return child<QLabel>(review, "autoSendText")->text(); };
    ASSERT_EQ(countdownText(), "Auto-sending in 50s...");

    const QList<FlatButton*> buttons = askingButtons();
    int expected = 50;
    for (FlatButton* asking : buttons) {
        SCOPED_TRACE(asking->text().toStdString());
        asking->click();
        DiscardQuestion* open = question();
        ASSERT_TRUE(open);
        time.advance(25s);
        EXPECT_EQ(controller().autoSendCountdown(), expected);
        EXPECT_EQ(countdownText(), QStringLiteral("Auto-sending in %1s...").arg(expected));
        EXPECT_EQ(emailsSent(), 0);
        if (asking == buttons.first()) {
            screenshot(frame.get(), QStringLiteral("discard_question_countdown_waits"));
        }
        if (asking == buttons.last()) {
            ASSERT_NO_FATAL_FAILURE(key(Qt::Key_Escape));
        } else {
            open->keepButton()->click();
        }
        ASSERT_FALSE(question());
        time.advance(1s);
        EXPECT_EQ(controller().autoSendCountdown(), --expected) << "it goes on after Keep";
    }

    // Discard lets the meeting and its countdown go: nothing is sent.
    buttons.first()->click();
    ASSERT_TRUE(question());
    question()->discardButton()->click();
    EXPECT_TRUE(controller().autoSendCancelled());
    time.advance(120s);
    QCoreApplication::processEvents();
    EXPECT_EQ(emailsSent(), 0);
}

// A "Try Again" still writing when the question opens and then saving the
// meeting: nothing is lost any more, so the question goes and the meeting
// stays; one still writing when Discard is chosen leaves no file.
TEST_F(DiscardQuestionTest, ATryAgainThatFinishesWhileTheQuestionIsOpenDecidesWhatHappens) {
    ASSERT_NO_FATAL_FAILURE(seedUnsavedMeeting(MeetingMode::transcription, false));
    openReview();
    disk.failure.reset();
    disk.holding = true;
    review->saveProblem()->retryButton()->click();
    ASSERT_EQ(disk.waiting(), 1);
    review->saveProblem()->discardButton()->click();
    ASSERT_TRUE(question());
    disk.release();
    ASSERT_TRUE(waitUntil([] { return controller().saveError().isEmpty(); }));
    EXPECT_FALSE(question()) << "the meeting is saved now";
    EXPECT_EQ(controller().segments().size(), 4);
    EXPECT_EQ(disk.entries().size(), 1);
    EXPECT_FALSE(review->saveProblem()->isVisibleTo(review));

    // Again with the disk full, and this time Discard is the answer.
    controller().discardMeeting();
    QDir(Paths::meetingsDir()).removeRecursively();
    frame.reset();
    ASSERT_NO_FATAL_FAILURE(seedUnsavedMeeting(MeetingMode::transcription, false));
    openReview();
    disk.failure.reset();
    disk.keepAnswers.clear();
    disk.holding = true;
    review->saveProblem()->retryButton()->click();
    review->saveProblem()->discardButton()->click();
    ASSERT_TRUE(question());
    question()->discardButton()->click();
    disk.release();
    ASSERT_TRUE(waitUntil([this] { return !disk.keepAnswers.empty(); }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(disk.keepAnswers.back().kept);
    EXPECT_TRUE(disk.entries().isEmpty()) << disk.entries().join(' ').toStdString();
    runTask(controller().loadPastMeetings());
    EXPECT_TRUE(controller().pastMeetings().isEmpty());
}

}  // namespace
}  // namespace pralo::test
