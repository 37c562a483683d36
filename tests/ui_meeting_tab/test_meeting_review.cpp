/*
 * Tests for the review screen shown after a meeting ends, for the recipients list it shares with a
 * saved meeting's detail, and for the tab that hosts both. MeetingReviewTest builds a
 * MeetingReviewView inside a page frame. The view runs over the shared controller and a
 * MeetingTabState owned by the fixture. Tests first seed a finished meeting, then open the review,
 * and find its parts by object name. Advancing the fixture's clock drives the auto-send countdown
 * and the reset of the e-mail status. The fake backend and the fake model endpoint record every
 * request, so sends and refinements can be counted. RecipientListTest opens either screen through
 * one RecipientsHost, so the same checks run against both.
 */
#include "review_test_kit.h"

#include <atomic>

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QListView>
#include <QVBoxLayout>

#include "ui/meeting_tab/live_view.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/meeting_review_view.h"
#include "ui/meeting_tab/meeting_tab.h"
#include "ui/meeting_tab/meeting_tab_screens.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/past_meeting_detail_view.h"
#include "ui/meeting_tab/recipient_list.h"

namespace pralo::test {
namespace {

using namespace std::chrono_literals;

// The members are destroyed in reverse order: frame, and the view inside it, goes before state.
// The view holds the state by reference, so it never outlives it.
class MeetingReviewTest : public MeetingScreensTest {
protected:
    // Each call assigns a new frame. That deletes the previous frame and the review in it, so a
    // review pointer taken earlier is left dangling. Call it after the controller is seeded: the
    // tests below expect the first build to show what was seeded.
    MeetingReviewView* openReview() {
        frame = pageFrame();
        auto* layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The view gets the fixture's state, so tests can read and set state values
        // (showRecipients, refinePrompt, reviewEmailStatus) and watch the view follow them.
        review = new MeetingReviewView(controller(), state, frame.get());
        layout->addWidget(review);
        frame->show();
        QCoreApplication::processEvents();
        return review;
    }

    QString text(const char* name) { return child<QLabel>(review, name)->text(); }
    FlatButton* button(const char* name) { return child<FlatButton>(review, name); }
    QWidget* widget(const char* name) { return child<QWidget>(review, name); }

    void typeAndReturn(const char* field, const QString& text) {
        auto* edit = child<QLineEdit>(review, field);
        edit->setFocus();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    // This counts the mails the fake backend stored, not the requests it received. A failed send
    // adds a request but no mail: the Email Now test ends with two requests and one mail.
    int emailsSent() const { return int(backend.meetingEmails().size()); }

    MeetingTabState state;
    std::unique_ptr<QWidget> frame;
    MeetingReviewView* review = nullptr;
};

TEST_F(MeetingReviewTest, NotesArriveAndTheReviewFollowsTheEngine) {
    seedFinishedMeeting();
    // Enhancing is set before the view is built, so the review opens on the generating card rather
    // than switching to it.
    controller().setIsEnhancing(true);
    openReview();

    // Notes on their way: the generating card, the user's notes trimmed, the
    // transcript count; no refine card, recipients or e-mail button.
    EXPECT_TRUE(shown(widget("generatingNotesCard")));
    EXPECT_FALSE(shown(widget("refineCard")));
    EXPECT_FALSE(shown(widget("recipientsEditor")));
    EXPECT_FALSE(shown(widget("emailNowButton")));
    EXPECT_EQ(text("reviewTitle"), QStringLiteral("Weekly Sync"));
    EXPECT_EQ(text("reviewStatus"),
              QStringLiteral("Meeting ended \u2014 0:00 \u2014 4 segments \u2014 2 speakers"));
    EXPECT_EQ(text("myNotesText"), QStringLiteral("Remember the changelog"));
    EXPECT_EQ(text("transcriptHeading"), QStringLiteral("Full Transcript (4 segments)"));
    screenshot(frame.get(), QStringLiteral("review_generating"));

    // The notes are set first and enhancing is cleared after. The tests then expect the refine
    // card, recipients and e-mail button in place of the generating card.
    controller().setEnhancedNotes(sampleNotes());
    controller().setIsEnhancing(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown(widget("generatingNotesCard")));
    EXPECT_TRUE(shown(widget("refineCard")));
    EXPECT_TRUE(shown(widget("recipientsEditor")));
    EXPECT_TRUE(shown(widget("emailNowButton")));
    // Once enhanced notes exist, the title comes from the notes rather than from the meeting's
    // subject.
    EXPECT_EQ(text("reviewTitle"), QStringLiteral("Release Planning"));
    QStringList sections;
    // findChildren returns the sections in creation order, so this checks their order as well as
    // their names, through each section's accessible name.
    for (QWidget* section : review->findChildren<QWidget*>(QStringLiteral("notesSection")))
        sections << section->accessibleName();
    EXPECT_EQ(sections, (QStringList{"Summary", "Key Decisions", "Action Items",
                                     "Discussion Points", "Follow-ups"}));
    EXPECT_EQ(button("recipientsSummary")->text(), QStringLiteral("Email to: me@example.com"));
    screenshot(frame.get(), QStringLiteral("review_notes"));

    // The transcript is built when opened, in chunk order, and remembered in
    // the tab's state.
    QList<TranscriptSegment> shuffled = sampleSegments();
    std::swap(shuffled[0], shuffled[3]);
    controller().setSegments(shuffled);
    auto* section = child<DisclosureGroup>(review, "transcriptSection");
    // The section has no content widget until it is first opened. Checking this shows that the
    // transcript rows are built on demand.
    EXPECT_EQ(section->content(), nullptr);
    section->toggle()->click();
    EXPECT_TRUE(state.showTranscript());
    auto* list = child<QListView>(review, "reviewTranscriptList");
    ASSERT_EQ(list->model()->rowCount(), 4);
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(list->model()->index(row, 0).data(Qt::DisplayRole).toString(),
                  sampleSegments()[row].text);
    }
    screenshot(frame.get(), QStringLiteral("review_transcript"));

    // A row's star toggles its segment's bookmark, as during the meeting.
    const QRect third = list->visualRect(list->model()->index(2, 0));
    auto* rows = qobject_cast<TranscriptDelegate*>(list->itemDelegate());
    ASSERT_NE(rows, nullptr);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rows->starRect(third).center());
    EXPECT_EQ(controller().bookmarks(), Bookmarks{2});
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rows->starRect(third).center());
    EXPECT_TRUE(controller().bookmarks().isEmpty());
}

TEST_F(MeetingReviewTest, RefineReplacesTheNotesAndResavesTheFile) {
    seedFinishedMeeting();
    controller().setEnhancedNotes(sampleNotes());
    // The notes are saved to the file before the refinement, so the file text later shows that the
    // old notes were replaced, not appended to.
    runTask(controller().resaveWithEnhancedNotes());
    const QString before = meetingFileText();
    ASSERT_TRUE(before.contains(QStringLiteral("Bob checks the build")));
    controller().startAutoSend();
    // The countdown starts at 60 seconds. After the refinement it must read 0 and stay cancelled.
    ASSERT_EQ(controller().autoSendCountdown(), 60);
    openReview();

    // The fake reply is registered before Return is pressed, so the one request the refinement
    // makes gets this answer.
    gemini.on("POST", kGeminiPath,
              FakeReply::json(
                  200, geminiAnswer(notesAnswer(QStringLiteral("Release Actions"),
                                                QStringLiteral("Only the action items were kept."),
                                                {QStringLiteral("Ann writes the notes")}))));
    auto* field = child<QLineEdit>(review, "refineField");
    field->setFocus();
    // The spaces around the instruction are typed on purpose. The request checked below must still
    // hold it with those spaces, as typed.
    QTest::keyClicks(field, QStringLiteral(" focus on action items "));
    screenshot(frame.get(), QStringLiteral("review_refine_typed"));
    QTest::keyClick(field, Qt::Key_Return);

    // At once: the field is empty and the countdown gone for good.
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(state.refinePrompt(), QString());
    EXPECT_TRUE(controller().autoSendCancelled());
    EXPECT_EQ(controller().autoSendCountdown(), 0);
    EXPECT_FALSE(shown(widget("autoSendRow")));

    // The notes on the controller and the text in the file are updated at different times, so each
    // one gets its own wait.
    ASSERT_TRUE(waitUntil([] {
        return controller().enhancedNotes() &&
               controller().enhancedNotes()->title == QStringLiteral("Release Actions");
    }));
    ASSERT_TRUE(waitUntil([] {
        return meetingFileText().contains(QStringLiteral("Only the action items were kept."));
    }));
    QCoreApplication::processEvents();

    // The instruction went out as typed, with the notes it was drawn with.
    ASSERT_EQ(gemini.requestCount(), 1u);
    const QString request = QString::fromUtf8(gemini.lastRequest().body);
    EXPECT_TRUE(request.contains(QStringLiteral(" focus on action items ")))
        << request.toStdString();
    // The request also carries the notes it refines, so their old action item must be in the body.
    EXPECT_TRUE(request.contains(QStringLiteral("Bob checks the build")));

    const QString after = meetingFileText();
    EXPECT_FALSE(after.contains(QStringLiteral("Bob checks the build")));
    EXPECT_TRUE(after.contains(QStringLiteral("Only the action items were kept.")));
    EXPECT_EQ(text("reviewTitle"), QStringLiteral("Release Actions"));
    EXPECT_TRUE(shown(widget("refineCard")));
    // Nothing was e-mailed: the countdown stayed cancelled.
    time.advance(120s);
    EXPECT_EQ(emailsSent(), 0);
}

TEST_F(MeetingReviewTest, FailedOrBlankRefinementsKeepTheNotes) {
    seedFinishedMeeting();
    controller().setEnhancedNotes(sampleNotes());
    openReview();
    auto* field = child<QLineEdit>(review, "refineField");

    // Blank: nothing happens and the text stays.
    field->setFocus();
    // A whitespace-only instruction is ignored. The text stays in the field, no request goes out,
    // and the countdown is not cancelled.
    QTest::keyClicks(field, QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("   "));
    EXPECT_EQ(gemini.requestCount(), 0u);
    EXPECT_FALSE(controller().autoSendCancelled());

    // A failing model: the old notes stay, the instruction is gone.
    field->clear();
    state.setRefinePrompt(QString());
    gemini.on("POST", kGeminiPath, FakeReply::json(500, R"({"error": {}})"));
    QTest::keyClicks(field, QStringLiteral("shorter"));
    QTest::keyClick(field, Qt::Key_Return);
    // A failure that may pass is asked three times, a second and three apart.
    ASSERT_TRUE(detail::spin([] { return !MeetingModeController::shared().isEnhancing(); }, &time,
                             500ms, 20s));
    // Three requests for one instruction show that a server error (500) is retried. The fake clock
    // is stepped every 500 ms so the waits between tries pass.
    EXPECT_EQ(gemini.requestCount(), 3u);
    QCoreApplication::processEvents();
    // After the last failure the notes are the ones from before, yet the instruction is cleared
    // and the countdown stays cancelled.
    EXPECT_EQ(controller().enhancedNotes(), sampleNotes());
    EXPECT_EQ(field->text(), QString());
    EXPECT_TRUE(controller().autoSendCancelled());
}

TEST_F(MeetingReviewTest, RecipientsAreEditedOnTheControllerAndSavedAsDefaults) {
    seedFinishedMeeting();
    controller().setEnhancedNotes(sampleNotes());
    controller().setAdditionalRecipients({QStringLiteral("bob@example.com")});
    openReview();
    // The summary counts the addresses added besides the user's own: here one, shown as "+ 1
    // more".
    EXPECT_EQ(button("recipientsSummary")->text(),
              QStringLiteral("Email to: me@example.com + 1 more"));
    EXPECT_FALSE(shown(widget("recipientsList")));
    EXPECT_EQ(button("recipientsSummary")->trailingSymbol(), QStringLiteral("chevron.down"));
    // It opens and closes the list: to a screen reader expandable, and
    // collapsed or expanded.
    QAccessibleInterface* summary =
        QAccessible::queryAccessibleInterface(button("recipientsSummary"));
    // The summary button reports expandable together with exactly one of collapsed or expanded.
    // The pair flips with each press, along with the chevron symbol.
    EXPECT_TRUE(summary->state().expandable);
    EXPECT_TRUE(summary->state().collapsed);
    EXPECT_FALSE(summary->state().expanded);
    button("recipientsSummary")->click();
    EXPECT_TRUE(state.showRecipients());
    EXPECT_EQ(button("recipientsSummary")->trailingSymbol(), QStringLiteral("chevron.up"));
    EXPECT_TRUE(summary->state().expanded);
    EXPECT_FALSE(summary->state().collapsed);
    ASSERT_TRUE(shown(widget("recipientsList")));
    EXPECT_NE(review->findChild<QWidget*>(QStringLiteral("ownAddressRow")), nullptr);

    // The add button waits for an at sign in the raw text.
    auto* field = child<QLineEdit>(review, "recipientField");
    field->setFocus();
    // The raw text has no at sign yet, so the add button stays disabled. Once it has one, the
    // button is enabled. The stored address (checked below) has no surrounding spaces.
    QTest::keyClicks(field, QStringLiteral(" ann"));
    EXPECT_FALSE(button("addRecipientButton")->isEnabled());
    QTest::keyClicks(field, QStringLiteral("@example.com "));
    EXPECT_TRUE(button("addRecipientButton")->isEnabled());
    screenshot(frame.get(), QStringLiteral("review_recipients_open"));
    button("addRecipientButton")->click();
    EXPECT_EQ(controller().additionalRecipients(),
              (QStringList{"bob@example.com", "ann@example.com"}));
    EXPECT_EQ(field->text(), QString());

    // Refused: the own address, a duplicate, two addresses in one.
    for (const char* refused : {"me@example.com", "bob@example.com", "a@x.org,b@y.org"}) {
        field->clear();
        // The state holds the field's text as well, so both are emptied before each refused
        // address is typed.
        state.setNewRecipient(QString());
        QTest::keyClicks(field, QString::fromLatin1(refused));
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(field->text(), QString::fromLatin1(refused));
        EXPECT_EQ(controller().additionalRecipients().size(), 2) << refused;
    }

    // "Save as defaults" writes the settings file; remove takes the row away.
    button("saveDefaultsButton")->click();
    // A fresh Config reads the settings file, so this checks what was written to disk, not what is
    // held in memory.
    Config reloaded;
    reloaded.load();
    EXPECT_EQ(reloaded.meetingEmailRecipients, (QStringList{"bob@example.com", "ann@example.com"}));
    auto rows = review->findChildren<QWidget*>(QStringLiteral("recipientRow"));
    ASSERT_EQ(rows.size(), 2);
    // The first row is the first recipient. Removing it leaves only the address added above, and
    // removes one row.
    rows.first()->findChild<FlatButton*>(QStringLiteral("removeRecipientButton"))->click();
    EXPECT_EQ(controller().additionalRecipients(), QStringList{QStringLiteral("ann@example.com")});
    EXPECT_EQ(review->findChildren<QWidget*>(QStringLiteral("recipientRow")).size(), 1);
}

TEST_F(MeetingReviewTest, TheRecipientsListSlidesOpenAndShut) {
    seedFinishedMeeting();
    controller().setEnhancedNotes(sampleNotes());
    controller().setAdditionalRecipients({QStringLiteral("bob@example.com")});
    openReview();
    auto* box = child<RevealBox>(review, "recipientsReveal");
    QWidget* list = widget("recipientsList");
    // The reveal eases in and out, and the duration check below holds it to 150 ms.
    EXPECT_EQ(box->animation()->easingCurve().type(), QEasingCurve::InOutQuad);

    button("recipientsSummary")->click();
    EXPECT_TRUE(box->isAnimating());
    EXPECT_EQ(box->animation()->duration(), 150);
    settleReveals(review);
    ASSERT_TRUE(shown(list));
    // When open, the box ends at exactly the list's height, so no row is clipped or padded.
    EXPECT_TRUE(waitUntil([&] { return box->height() == list->height(); }))
        << box->height() << " for " << list->height();
    EXPECT_GE(list->height(), list->minimumSizeHint().height()) << "nothing cut off";

    // Pressed again while closing: it ends open, as the state says.
    button("recipientsSummary")->click();
    ASSERT_TRUE(box->isAnimating());
    button("recipientsSummary")->click();
    settleReveals(review);
    EXPECT_TRUE(state.showRecipients());
    EXPECT_TRUE(shown(list));

    button("recipientsSummary")->click();
    settleReveals(review);
    EXPECT_FALSE(state.showRecipients());
    EXPECT_FALSE(shown(list));

    // A review off screen changes at once.
    frame->hide();
    button("recipientsSummary")->click();
    EXPECT_FALSE(box->isAnimating());
    EXPECT_TRUE(list->isVisibleTo(frame.get()));
}

TEST_F(MeetingReviewTest, AutoSendFiresAfterTheCountdown) {
    seedFinishedMeeting();
    controller().setEnhancedNotes(sampleNotes());
    controller().setAdditionalRecipients({QStringLiteral("ann@example.com")});
    openReview();
    controller().startAutoSend();
    QCoreApplication::processEvents();
    ASSERT_TRUE(shown(widget("autoSendRow")));
    EXPECT_EQ(text("autoSendText"), QStringLiteral("Auto-sending in 60s..."));
    // After 18 of the 60 seconds, the text reads 42. The next 42 seconds bring the count to zero,
    // and that sends.
    time.advance(18s);
    EXPECT_EQ(text("autoSendText"), QStringLiteral("Auto-sending in 42s..."));
    screenshot(frame.get(), QStringLiteral("review_countdown"));
    EXPECT_EQ(emailsSent(), 0);

    time.advance(42s);
    ASSERT_TRUE(waitUntil([this] { return emailsSent() == 1; }));
    ASSERT_TRUE(waitUntil([] { return MeetingModeController::shared().autoSendCompleted(); }));
    QCoreApplication::processEvents();
    // The sent mail goes to the user's own address, with the added recipient in its own list.
    const QJsonObject email = backend.meetingEmails().first();
    EXPECT_EQ(email.value(QStringLiteral("email")).toString(), QStringLiteral("me@example.com"));
    EXPECT_EQ(email.value(QStringLiteral("additional_recipients")).toArray(),
              QJsonArray{QStringLiteral("ann@example.com")});
    EXPECT_FALSE(shown(widget("autoSendRow")));
    EXPECT_TRUE(shown(widget("notesSentRow")));
    screenshot(frame.get(), QStringLiteral("review_notes_sent"));
    // 120 more seconds bring no second mail, so a countdown sends once.
    time.advance(120s);
    EXPECT_EQ(emailsSent(), 1);
}

TEST_F(MeetingReviewTest, CancelledCountdownSendsNothing) {
    seedFinishedMeeting();
    controller().setEnhancedNotes(sampleNotes());
    openReview();
    controller().startAutoSend();
    time.advance(30s);
    // Cancelled at 30 seconds, half-way through. The extra 120 seconds would have passed the end
    // of the countdown.
    button("cancelAutoSendButton")->click();
    EXPECT_FALSE(shown(widget("autoSendRow")));
    EXPECT_TRUE(controller().autoSendCancelled());
    time.advance(120s);
    QCoreApplication::processEvents();
    EXPECT_EQ(emailsSent(), 0);
    EXPECT_FALSE(shown(widget("notesSentRow")));
}

TEST_F(MeetingReviewTest, EmailNowSendsOnceAndShowsItsResult) {
    struct Case {
        const char* name;
        bool fail;
        const char* label;  // right after the result
        const char* screenshot;
    };
    // Both cases run on one review. The failing case relies on the fake backend failing the next
    // request to the mail path once.
    const Case cases[] = {{"sent", false, "Sent!", "review_email_sent"},
                          {"failed", true, "Email Now", "review_email_failed"}};
    seedFinishedMeeting();
    controller().setEnhancedNotes(sampleNotes());
    controller().setAdditionalRecipients({QStringLiteral("ann@example.com")});
    openReview();
    // Without a real run the meeting's date is "now": the time of the send.
    const QString meetingDate = controller().meetingDateText();
    int expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fail)
            backend.failNext(QStringLiteral("/meeting/email"), FakeBackend::Failure::ServerError);
        // The countdown starts again in each case, so each case shows that Email Now hides it.
        controller().startAutoSend();
        QCoreApplication::processEvents();
        FlatButton* email = button("emailNowButton");
        email->click();
        // In flight: disabled, "Sending...", the countdown gone; a second
        // press does nothing.
        EXPECT_EQ(state.reviewEmailStatus(), ReviewEmailStatus::sending);
        EXPECT_FALSE(email->isEnabled());
        EXPECT_EQ(email->text(), QStringLiteral("Sending..."));
        EXPECT_FALSE(shown(widget("autoSendRow")));
        if (!c.fail) screenshot(frame.get(), QStringLiteral("review_email_sending"));
        // A second press and a direct call while the send is in flight are both ignored. The
        // request count below rises by exactly one per case.
        email->click();
        review->sendReviewNotesEmail();
        ++expected;
        ASSERT_TRUE(
            waitUntil([&] { return state.reviewEmailStatus() != ReviewEmailStatus::sending; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(email->text(), QString::fromLatin1(c.label));
        EXPECT_EQ(int(backend.requestCount(QStringLiteral("/meeting/email"))), expected);
        screenshot(frame.get(), QString::fromLatin1(c.screenshot));
        // Three seconds after the result, the status goes back to idle and the button label to
        // "Email Now", whether the send worked or failed.
        time.advance(3s);
        EXPECT_EQ(state.reviewEmailStatus(), ReviewEmailStatus::idle);
        EXPECT_EQ(email->text(), QStringLiteral("Email Now"));
    }
    // Only the successful send reached the backend's mailbox; the countdown
    // never added one.
    time.advance(120s);
    EXPECT_EQ(emailsSent(), 1);
    const QJsonObject sent = backend.meetingEmails().first();
    EXPECT_EQ(sent.value(QStringLiteral("additional_recipients")).toArray(),
              QJsonArray{QStringLiteral("ann@example.com")});
    EXPECT_EQ(sent.value(QStringLiteral("subject")).toString(),
              QStringLiteral("Meeting Notes: Weekly Sync"));
    // The meeting's date and its length, not the length twice.
    EXPECT_EQ(sent.value(QStringLiteral("meeting_date")).toString(), meetingDate);
    // The duration field carries the meeting's length, 0:00 for this seeded meeting. The date is
    // checked on its own field just above.
    EXPECT_EQ(sent.value(QStringLiteral("duration")).toString(), QStringLiteral("0:00"));
}

TEST_F(MeetingReviewTest, CopyAndExportGiveTheMarkdownBody) {
    seedFinishedMeeting();
    controller().setEnhancedNotes(sampleNotes());
    openReview();
    button("copyFormattedButton")->click();
    // Copy puts the controller's formatted Markdown on the clipboard. The check on its content
    // shows that the enhanced notes are part of it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), controller().formattedMarkdown());
    EXPECT_TRUE(controller().formattedMarkdown().contains(QStringLiteral("Bob checks the build")));

    button("exportButton")->click();
    QFileDialog* dialog = openSaveDialog();
    ASSERT_NE(dialog, nullptr);
    // The suggested file name is the subject in lower case with an underscore for the space:
    // "Weekly Sync" becomes weekly_sync.md.
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
              QStringLiteral("weekly_sync.md"));
    const QString written = exportThrough(dialog, QStringLiteral("weekly_sync.md"));
    EXPECT_EQ(written, controller().formattedMarkdown());
    EXPECT_FALSE(written.contains(QStringLiteral("PRALO_META")));
}

TEST_F(MeetingReviewTest, ClearAndNewMeetingResetTheSameWay) {
    // Clear and New Meeting are run through the same checks. The meeting is seeded again for each
    // one, with auto-send running.
    for (const char* action : {"clearButton", "newMeetingButton"}) {
        SCOPED_TRACE(action);
        seedFinishedMeeting();
        controller().setEnhancedNotes(sampleNotes());
        controller().setAdditionalRecipients({QStringLiteral("ann@example.com")});
        state.setShowRecipients(true);
        openReview();
        controller().startAutoSend();
        button(action)->click();
        EXPECT_TRUE(controller().segments().isEmpty());
        EXPECT_EQ(controller().subject(), QString());
        EXPECT_EQ(controller().userNotes(), QString());
        EXPECT_EQ(controller().enhancedNotes(), std::nullopt);
        EXPECT_TRUE(controller().autoSendCancelled());
        // The reset keeps the added recipients and the open recipients list. It clears the
        // segments, subject, notes and enhanced notes, and cancels auto-send.
        EXPECT_EQ(controller().additionalRecipients(),
                  QStringList{QStringLiteral("ann@example.com")});
        EXPECT_TRUE(state.showRecipients());
        // The frame and the saved meetings folder are removed, so the second action starts from a
        // fresh seed.
        frame.reset();
        QDir(Paths::meetingsDir()).removeRecursively();
    }
    // Both countdowns were cancelled by the reset, so 120 seconds later nothing has been sent.
    time.advance(120s);
    EXPECT_EQ(emailsSent(), 0);
}

}  // namespace
}  // namespace pralo::test

namespace pralo::test {
namespace {

TEST_F(MeetingReviewTest, TranscriptRowsOpenTheirTextForSelectingAndCopying) {
    seedFinishedMeeting();
    openReview();
    frame->activateWindow();
    // The window must be active for the keys below to reach the opened text.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    child<DisclosureGroup>(review, "transcriptSection")->toggle()->click();
    QCoreApplication::processEvents();
    auto* list = child<QListView>(review, "reviewTranscriptList");
    ASSERT_TRUE(list);
    // The list gets its height only after its section opens, so the test waits for real rows
    // before taking any rects.
    ASSERT_TRUE(waitUntil([&] { return list->height() > 100; }));
    auto* delegate = qobject_cast<TranscriptDelegate*>(list->itemDelegate());
    ASSERT_TRUE(delegate);
    const QModelIndex second = list->model()->index(1, 0);
    const QRect rowRect = list->visualRect(second);
    const QImage painted = list->viewport()->grab(rowRect).toImage();

    // A click on the text opens it for selecting, in the row's own look.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delegate->textRect(rowRect).center());
    auto* text = list->viewport()->findChild<QLabel*>("segmentText");
    ASSERT_TRUE(text) << "the row's text is selectable";
    EXPECT_EQ(text->text(), sampleSegments()[1].text);
    EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The opened label uses the same regular 13-point font as the painted row, so the grab below
    // can match pixel for pixel.
    EXPECT_EQ(text->font(), MeetingLook::font(FontWeight::Regular, 13));
    EXPECT_EQ(list->viewport()->grab(rowRect).toImage(), painted)
        << "the open text looks as the painted one";

    // Selected by dragging across it, copied with the keys.
    const int y = text->fontMetrics().height() / 2;
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(1, y));
    QTest::mouseMove(text, QPoint(text->fontMetrics().horizontalAdvance("The build") + 1, y));
    QTest::mouseRelease(text, Qt::LeftButton, {},
                        QPoint(text->fontMetrics().horizontalAdvance("The build") + 1, y));
    EXPECT_EQ(text->selectedText(), "The build");
    screenshot(frame.get(), QStringLiteral("review_transcript_selecting"));
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "The build");

    // The star stays a star while the text is open.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, delegate->starRect(rowRect).center());
    EXPECT_EQ(controller().bookmarks(), Bookmarks{1});
}

// Counts the reads of the signed-in user's address, passing everything to the
// test's own store.
class CountingSecretStore : public SecretStore {
public:
    // Only a reference to the inner store is kept, so the inner store must outlive this one.
    explicit CountingSecretStore(SecretStore& inner) : inner_(inner) {}
    SecretStatus save(const QString& service, const QString& account,
                      const QByteArray& value) override {
        return inner_.save(service, account, value);
    }
    SecretLookup load(const QString& service, const QString& account) override {
        // Reads of other accounts pass through without being counted.
        if (account == QLatin1String("google_user_email")) ++addressReads;
        return inner_.load(service, account);
    }
    SecretStatus remove(const QString& service, const QString& account) override {
        return inner_.remove(service, account);
    }
    std::atomic<int> addressReads{0};

private:
    SecretStore& inner_;
};

// The two screens that send meeting notes, each with its recipients shown.
struct RecipientsHost {
    const char* name = "";
    // This is the screen the list, rows and fields are searched in. It lives in the fixture's
    // frame and is gone once frame is reset.
    QWidget* root = nullptr;
    QLineEdit* addField = nullptr;
    std::function<QStringList()> recipients;  // what the screen sends to
    std::function<void()> tick;               // what changes while it is open
    std::function<QString()> summary;         // where the own address shows besides its row
};

class RecipientListTest : public MeetingReviewTest {
protected:
    static constexpr const char* kAnn = "ann@example.com";
    static constexpr const char* kBob = "bob@example.com";

    // Both paths start with two addresses. In the review they are added recipients. In the saved
    // meeting they are the configured defaults.
    RecipientsHost openHost(bool inReview) {
        const QStringList start{QString::fromLatin1(kAnn), QString::fromLatin1(kBob)};
        if (inReview) {
            seedFinishedMeeting();
            controller().setEnhancedNotes(sampleNotes());
            controller().setAdditionalRecipients(start);
            openReview();
            // The countdown runs so that each tick redraws the review, the change the tests check
            // the rows against.
            controller().startAutoSend();
            button("recipientsSummary")->click();
            settleReveals(review);
            RecipientsHost host;
            host.name = "review";
            host.root = review;
            host.addField = child<QLineEdit>(review, "recipientField");
            host.recipients = [] { return MeetingModeController::shared().additionalRecipients(); };
            // One second is one countdown step, and so one redraw of the review.
            host.tick = [this] {
                time.advance(std::chrono::seconds(1));
                QCoreApplication::processEvents();
            };
            host.summary = [this] { return button("recipientsSummary")->text(); };
            return host;
        }
        Config::shared().meetingEmailRecipients = start;
        PastMeeting meeting;
        meeting.id = QStringLiteral("meeting.md");
        meeting.subject = QStringLiteral("Weekly Sync");
        meeting.displayDate = QStringLiteral("Mar 14, 2026 at 9:30 AM");
        meeting.enhancedNotes = sampleNotes();
        // The controller is reset so the saved-meeting detail is tested without state left from an
        // earlier review.
        resetController();
        frame = pageFrame();
        auto* layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto* detail = new PastMeetingDetailView(meeting, {}, {}, frame.get());
        layout->addWidget(detail);
        frame->show();
        QCoreApplication::processEvents();
        // The e-mail button opens the detail's recipients list, and settleReveals finishes its
        // animation.
        detail->findChild<FlatButton*>(QStringLiteral("emailButton"))->click();
        settleReveals(detail);
        RecipientsHost host;
        host.name = "saved meeting";
        host.root = detail;
        host.addField = child<QLineEdit>(detail, "recipientField");
        host.recipients = [detail] { return detail->extraRecipients(); };
        host.tick = [detail] {
            // What redraws the card: its e-mail state coming back.
            detail->handleEmailResult(false);
            QCoreApplication::processEvents();
        };
        // The detail has no summary button, so this is empty. The tests only compare it on the
        // review path.
        host.summary = [] { return QString(); };
        return host;
    }

    static RecipientList* listOf(const RecipientsHost& host) {
        auto* list = host.root->findChild<RecipientList*>();
        // EXPECT rather than ASSERT, since a static helper returning a pointer cannot use ASSERT.
        // Callers ASSERT on the result.
        EXPECT_NE(list, nullptr) << host.name;
        return list;
    }
    static QStringList shownAddresses(RecipientList* list) {
        QStringList shown;
        for (QWidget* row : list->recipientRows()) {
            // Only rows shown within the list count, each read through the address in its
            // accessible name. A row that is still present but hidden is left out.
            if (row->isVisibleTo(list)) shown << row->accessibleName();
        }
        return shown;
    }
    static FlatButton* removeMark(QWidget* row) {
        return row->findChild<FlatButton*>(QStringLiteral("removeRecipientButton"));
    }
};

TEST_F(RecipientListTest, RowsStayPutWhileRecipientsComeAndGoInBothScreens) {
    for (const bool inReview : {true, false}) {
        RecipientsHost host = openHost(inReview);
        SCOPED_TRACE(host.name);
        RecipientList* list = listOf(host);
        ASSERT_TRUE(list);
        ASSERT_EQ(shownAddresses(list), (QStringList{kAnn, kBob}));
        ASSERT_NE(host.root->findChild<QWidget*>(QStringLiteral("ownAddressRow")), nullptr);
        // QPointer becomes null if a row is deleted. Comparing the pointers later shows that the
        // same widgets stayed, rather than being rebuilt.
        QPointer<QWidget> ann = list->recipientRows()[0];
        QPointer<QWidget> bob = list->recipientRows()[1];

        // Typing and redrawing leave the rows as they are.
        host.addField->setFocus();
        QTest::keyClicks(host.addField, QStringLiteral("carl@example.com"));
        host.tick();
        EXPECT_EQ(list->recipientRows(), (QList<QWidget*>{ann, bob}));

        // An added address adds its row and only that.
        QTest::keyClick(host.addField, Qt::Key_Return);
        QCoreApplication::processEvents();
        ASSERT_EQ(host.recipients(), (QStringList{kAnn, kBob, "carl@example.com"}));
        ASSERT_EQ(shownAddresses(list), host.recipients());
        EXPECT_EQ(list->recipientRows().mid(0, 2), (QList<QWidget*>{ann, bob}));
        screenshot(frame.get(), QStringLiteral("recipients_rows_") +
                                    QString::fromLatin1(inReview ? "review" : "saved_meeting"));

        // A press on Bob's remove mark, a keystroke and a redraw, then the
        // release: Bob goes, and only his row.
        QPointer<FlatButton> remove = removeMark(bob);
        ASSERT_TRUE(remove);
        const QPoint at = remove->rect().center();
        QTest::mousePress(remove, Qt::LeftButton, {}, at);
        QTest::keyClicks(host.addField, QStringLiteral("x"));
        host.tick();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(remove) << "the pressed mark is still there";
        QTest::mouseRelease(remove, Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
        EXPECT_EQ(host.recipients(), (QStringList{kAnn, "carl@example.com"}));
        EXPECT_EQ(shownAddresses(list), host.recipients());
        EXPECT_EQ(list->recipientRows().first(), ann.data());
        // The frame is destroyed and its deletes flushed, so the saved-meeting pass starts with no
        // widgets left from the review.
        frame.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        resetController();
    }
}

// The same press-and-release as above, but across one countdown tick alone. The label moving from
// 60 to 59 shows that a tick came in between.
TEST_F(RecipientListTest, ARemoveMarkPressedAcrossACountdownTickStillRemoves) {
    RecipientsHost host = openHost(true);
    RecipientList* list = listOf(host);
    ASSERT_TRUE(list);
    ASSERT_EQ(text("autoSendText"), QStringLiteral("Auto-sending in 60s..."));
    QPointer<FlatButton> remove = removeMark(list->recipientRows()[0]);
    ASSERT_TRUE(remove);
    const QPoint at = remove->rect().center();
    QTest::mousePress(remove, Qt::LeftButton, {}, at);
    time.advance(std::chrono::seconds(1));
    QCoreApplication::processEvents();
    ASSERT_EQ(text("autoSendText"), QStringLiteral("Auto-sending in 59s...")) << "a tick came";
    // What the event loop would have deleted by the time the button is let go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(remove) << "the pressed mark is still there";
    QTest::mouseRelease(remove, Qt::LeftButton, {}, at);
    // The first row was the first recipient, so only the second one is left, and the summary
    // counts one more.
    EXPECT_EQ(controller().additionalRecipients(), QStringList{kBob});
    EXPECT_EQ(button("recipientsSummary")->text(),
              QStringLiteral("Email to: me@example.com + 1 more"));
}

TEST_F(RecipientListTest, TheSignedInAddressIsReadWhenTheListIsFilledNotOnEveryRedraw) {
    for (const bool inReview : {true, false}) {
        // A counting store per pass, made active by the scope guard for as long as the pass runs.
        CountingSecretStore counting(secrets);
        ScopedSecretStore scope(&counting);
        RecipientsHost host = openHost(inReview);
        SCOPED_TRACE(host.name);
        RecipientList* list = listOf(host);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->ownAddress(), std::optional<QString>(kOwnAddress));
        // The read made when the list was filled is the baseline. Nothing after it may add a read.
        const int opened = counting.addressReads;

        // Keystrokes in every field, redraws (the countdown's seconds) and an
        // add: no read.
        QList<QLineEdit*> fields = host.root->findChildren<QLineEdit*>();
        // Five rounds of a keystroke in each visible field, each round followed by a tick. Hidden
        // fields are skipped because keys typed into them would not count as the user's typing.
        for (int i = 0; i < 5; ++i) {
            for (QLineEdit* field : fields) {
                if (!field->isVisible()) continue;
                field->setFocus();
                QTest::keyClicks(field, QStringLiteral("a"));
            }
            host.tick();
        }
        host.addField->clear();
        host.addField->setFocus();
        QTest::keyClicks(host.addField, QStringLiteral("dan@example.com"));
        QTest::keyClick(host.addField, Qt::Key_Return);
        QCoreApplication::processEvents();
        ASSERT_TRUE(host.recipients().contains("dan@example.com"));
        EXPECT_EQ(counting.addressReads, opened);

        // Another account: the list follows the keychain by itself, taking
        // the address from the change without reading it back, shown
        // everywhere.
        keychainSave(QStringLiteral("google_user_email"), QStringLiteral("new@example.com"));
        QCoreApplication::processEvents();
        EXPECT_EQ(counting.addressReads, opened);
        auto* own = host.root->findChild<QWidget*>(QStringLiteral("ownAddressRow"));
        ASSERT_TRUE(own);
        EXPECT_EQ(own->accessibleName(), "new@example.com");
        if (inReview) {
            // The plus-count is three: the two starting addresses and the one added above.
            EXPECT_EQ(host.summary(), "Email to: new@example.com + 3 more");
        }
        // The own address is refused as a recipient as it now reads.
        QTest::keyClicks(host.addField, QStringLiteral("new@example.com"));
        QTest::keyClick(host.addField, Qt::Key_Return);
        EXPECT_FALSE(host.recipients().contains("new@example.com"));

        // Signed out: no own row.
        keychainDelete(QStringLiteral("google_user_email"));
        QCoreApplication::processEvents();
        EXPECT_EQ(host.root->findChild<QWidget*>(QStringLiteral("ownAddressRow")), nullptr);
        if (inReview) {
            // With no signed-in address, the summary says "you" in place of it.
            EXPECT_EQ(host.summary(), "Email to: you + 3 more");
        }

        // The original address is stored again, so the next pass starts signed in as before.
        keychainSave(QStringLiteral("google_user_email"), QString::fromLatin1(kOwnAddress));
        frame.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        resetController();
    }
}

TEST_F(MeetingReviewTest, AReviewLeftBehindByItsTabFollowsNothing) {
    // The tab hands a replaced screen to deferred deletion; the tab and its
    // state may go first.
    seedFinishedMeeting();
    auto tabState = std::make_unique<MeetingTabState>();
    // The view is built with no parent. Only the unique_ptr owns it, so it survives the state it
    // was given.
    auto orphan = std::make_unique<MeetingReviewView>(controller(), *tabState);
    auto* title = orphan->findChild<QLabel*>(QStringLiteral("reviewTitle"));
    // The state is destroyed first. The controller changes below must not reach the view, and the
    // title keeps the text it had when built.
    tabState.reset();
    controller().setSubject(QStringLiteral("Changed later"));
    controller().setEnhancedNotes(sampleNotes());
    EXPECT_EQ(title->text(), QStringLiteral("Weekly Sync"));
}

TEST_F(MeetingReviewTest, TheTabHostsTheReviewAndTheSavedMeeting) {
    seedFinishedMeeting();
    // The past meetings are loaded first, so the seeded file is listed for the detail part below.
    runTask(controller().loadPastMeetings());
    auto page = pageFrame();
    auto* layout = new QVBoxLayout(page.get());
    auto* tab = new MeetingTab(controller(), {}, {}, MeetingTabScreens::standard(), page.get());
    layout->addWidget(tab);
    page->show();
    QCoreApplication::processEvents();
    auto* hosted = tab->findChild<MeetingReviewView*>();
    ASSERT_NE(hosted, nullptr);

    // "New Meeting" empties the segments: the start panel comes back.
    hosted->findChild<FlatButton*>(QStringLiteral("newMeetingButton"))->click();
    QCoreApplication::processEvents();
    // Emptied segments make the tab replace the review, so no review is left under the tab.
    EXPECT_EQ(tab->findChild<MeetingReviewView*>(), nullptr);

    // A saved meeting opens in its detail; its trash deletes the file.
    ASSERT_EQ(controller().pastMeetings().size(), 1);
    tab->state().setSelectedPastMeeting(controller().pastMeetings().first());
    QCoreApplication::processEvents();
    auto* detail = tab->findChild<PastMeetingDetailView*>();
    ASSERT_NE(detail, nullptr);
    // The detail shows the meeting that was selected, matched by id.
    EXPECT_EQ(detail->meeting().id, controller().pastMeetings().first().id);
    detail->findChild<FlatButton*>(QStringLiteral("deleteButton"))->click();
    // Deleting happens asynchronously, so the test waits for the controller's list to empty before
    // checking the tab and the file.
    ASSERT_TRUE(waitUntil([] { return MeetingModeController::shared().pastMeetings().isEmpty(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->findChild<PastMeetingDetailView*>(), nullptr);
    EXPECT_TRUE(meetingFilePath().isEmpty());
    page.reset();
    // The page is destroyed and deferred deletes are flushed, so screens the tab handed to
    // deferred deletion are gone before the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace pralo::test
