/*
 * Tests the page that shows one saved past meeting: its header figures, the copy, export, back and
 * delete actions, the transcript cards with their selectable text, export file names, summarizing
 * through a faked Gemini reply that splices notes into the meeting file, the email card with its
 * recipients and timed status, and the sliding panels. `savedMeeting` writes a finished meeting to
 * disk, reloads the list and resets the controller, so each view gets the meeting as read back
 * from its file. `open` then hosts a `PastMeetingDetailView` in a fresh page frame whose back and
 * delete callbacks only count calls. Tests that loop over cases reset the frame and empty the
 * meetings directory after each pass, so the next `savedMeeting` finds exactly one file.
 */
#include "review_test_kit.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>
#include <QVBoxLayout>

#include "meeting/meeting_file.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/past_meeting_detail_view.h"
#include "ui/meeting_tab/past_meeting_transcript.h"

namespace pralo::test {
namespace {

using namespace std::chrono_literals;
using EmailStatus = PastMeetingDetailView::EmailStatus;

// The fixture owns the page frame, and the view lives inside it as a child widget. So resetting or
// reassigning `frame` also destroys `view`, and `view` must not be used after that.
class PastMeetingDetailTest : public MeetingScreensTest {
protected:
    // A saved meeting as the list loads it; with notes when asked.
    PastMeeting savedMeeting(bool withNotes) {
        // Template, bookmark and speaker name are set before saving so they reach the file. A test
        // later sees them as "Sprint Planning", a bookmarked second card, and the name Ann on that
        // card.
        seedFinishedMeeting();
        controller().setMeetingTemplate(MeetingTemplate::sprintPlanning);
        controller().setBookmarks({1});
        controller().setSpeakerNames({{1, QStringLiteral("Ann")}});
        if (withNotes) {
            EnhancedMeetingNotes notes = sampleNotes();
            notes.additionalSections = {{QStringLiteral("Risks"), {QStringLiteral("Late QA")}}};
            controller().setEnhancedNotes(notes);
        }
        // The resave writes the file and the reload reads it back. Resetting the controller drops
        // everything held in memory, so the returned meeting carries only what the file kept.
        runTask(controller().resaveWithEnhancedNotes());
        runTask(controller().loadPastMeetings());
        resetController();
        // This is an EXPECT, so a failure does not stop the test. In that case `value(0)` hands
        // back a default, empty `PastMeeting` and the test goes on with it.
        EXPECT_EQ(controller().pastMeetings().size(), 1);
        return controller().pastMeetings().value(0);
    }

    PastMeetingDetailView* open(const PastMeeting& meeting) {
        // Assigning a new frame destroys the previous frame and the view it held, so calling
        // `open` a second time replaces the page rather than stacking one.
        frame = pageFrame();
        auto* layout = new QVBoxLayout(frame.get());
        // With zero margins the view fills the frame exactly. The rects and grabs that tests take
        // from it then match what the frame shows.
        layout->setContentsMargins(0, 0, 0, 0);
        view = new PastMeetingDetailView(
            meeting, [this] { ++backs; }, [this] { ++deletes; }, frame.get());
        layout->addWidget(view);
        frame->show();
        // Processing events lets show and layout finish before the caller reads any geometry or
        // visibility.
        QCoreApplication::processEvents();
        return view;
    }

    // These helpers look up a child of the view by object name, through the kit's `child`
    // template.
    FlatButton* button(const char* name) { return child<FlatButton>(view, name); }
    QWidget* widget(const char* name) { return child<QWidget>(view, name); }

    std::unique_ptr<QWidget> frame;
    PastMeetingDetailView* view = nullptr;
    // These count the callback calls, which the action test compares with the number of clicks on
    // back and delete.
    int backs = 0;
    int deletes = 0;
};

TEST_F(PastMeetingDetailTest, FrameMetadataAndActions) {
    const PastMeeting meeting = savedMeeting(false);
    open(meeting);
    EXPECT_EQ(child<QLabel>(view, "detailTitle")->text(), QStringLiteral("Weekly Sync"));
    QStringList items;
    // The items come back in their order in the view, so the list below also checks the order:
    // date, duration, speakers, template.
    for (QWidget* item : view->findChildren<QWidget*>(QStringLiteral("metadataItem")))
        items << item->accessibleName();
    // Each figure says what it counts.
    EXPECT_EQ(items,
              (QStringList{meeting.displayDate, QStringLiteral("Duration 0:00"),
                           QStringLiteral("2 speakers"), QStringLiteral("Sprint Planning")}));
    // A meeting without notes offers the summarize card and hides the email card. Once notes
    // exist, the email card appears, as the summarize and email tests show.
    EXPECT_TRUE(shown(widget("summarizeCard")));
    EXPECT_FALSE(shown(widget("emailCard")));
    // "My Notes" shows the saved notes as they stand.
    EXPECT_TRUE(child<QLabel>(view, "myNotesText")->text().contains(u"Remember the changelog"));
    screenshot(frame.get(), QStringLiteral("detail_without_notes"));

    // Copy puts the whole file content on the clipboard, including its metadata block marked by
    // "PRALO_META".
    button("copyButton")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), meeting.content());
    EXPECT_TRUE(meeting.content().contains(QStringLiteral("PRALO_META")));
    button("exportButton")->click();
    // Export opens a save dialog already set to the title plus ".md". Writing through that dialog
    // produces the same bytes that copy gave.
    QFileDialog* dialog = openSaveDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().value(0)).fileName(),
              QStringLiteral("Weekly Sync.md"));
    EXPECT_EQ(exportThrough(dialog, QStringLiteral("saved.md")), meeting.content());
    // Back and delete only run the callbacks once each; the view stays open for the transcript
    // checks that follow.
    button("backButton")->click();
    button("deleteButton")->click();
    EXPECT_EQ(backs, 1);
    EXPECT_EQ(deletes, 1);

    // The transcript opens with one card per line, the bookmark and the
    // custom name carried over from the file.
    auto* section = child<DisclosureGroup>(view, "transcriptSection");
    // The transcript section builds its content on the first toggle only; until then `content()`
    // is null.
    EXPECT_EQ(section->content(), nullptr);
    section->toggle()->click();
    auto* list = child<PastTranscriptList>(view, "pastTranscriptList");
    ASSERT_EQ(list->count(), 4);
    // Segment 1 carries the bookmark {1} set in `savedMeeting`, and its speaker 1 shows the custom
    // name Ann. Segment 2 has no bookmark.
    const PastTranscriptCard second = pastTranscriptCard(meeting, meeting.segments()[1]);
    EXPECT_TRUE(second.bookmarked);
    EXPECT_EQ(second.displayName, QStringLiteral("Ann"));
    EXPECT_FALSE(pastTranscriptCard(meeting, meeting.segments()[2]).bookmarked);
    screenshot(frame.get(), QStringLiteral("detail_transcript"));
}

TEST_F(PastMeetingDetailTest, ACardsTextIsSelectedAndCopiedLineByLine) {
    const PastMeeting meeting = savedMeeting(false);
    open(meeting);
    frame->activateWindow();
    // The window must be active, or the pressed label would not get keyboard focus and Ctrl+C
    // would not reach it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    child<DisclosureGroup>(view, "transcriptSection")->toggle()->click();
    // Settling the reveal ends the disclosure animation, so the card rects read below are final.
    settleReveals(view);
    auto* list = child<PastTranscriptList>(view, "pastTranscriptList");
    ASSERT_EQ(list->count(), 4);
    // The cards as drawn once the page's layout has settled.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    // This picture of the painted cards is the reference that a click which selects nothing must
    // reproduce exactly.
    const QImage painted = list->grab().toImage();
    EXPECT_EQ(list->selectableText(), nullptr) << "nothing is built before it is needed";

    // A drag over the second line's first words selects them.
    const QRect second = list->textRect(1);
    const QString text = meeting.segments()[1].text;
    ASSERT_TRUE(text.startsWith("The build is green"));
    // The press lands 1 px inside the second card's text, 5 px down, and the drag runs 70 px along
    // the same row. That covers at least the first four characters, and the checks below need the
    // selection to be a prefix of the line.
    QTest::mousePress(list, Qt::LeftButton, {}, second.topLeft() + QPoint(1, 5));
    QTest::mouseMove(list, second.topLeft() + QPoint(70, 5));
    QTest::mouseRelease(list, Qt::LeftButton, {}, second.topLeft() + QPoint(70, 5));
    QLabel* selectable = list->selectableText();
    ASSERT_TRUE(selectable);
    EXPECT_EQ(list->selectableRow(), 1);
    EXPECT_EQ(selectable->text(), text);
    const QString selected = selectable->selectedText();
    EXPECT_GE(selected.size(), 4);
    EXPECT_TRUE(text.startsWith(selected)) << selected.toStdString();
    screenshot(frame.get(), QStringLiteral("detail_transcript_selecting"));
    // Copied with the keys, as any text.
    ASSERT_TRUE(selectable->hasFocus());
    QTest::keyClick(selectable, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);

    // A press on another line moves the selectable text there. It reads as the
    // painted text did: a click that selects nothing leaves the cards as drawn.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->textRect(3).center());
    EXPECT_EQ(list->selectableRow(), 3);
    EXPECT_EQ(selectable->text(), meeting.segments()[3].text);
    EXPECT_TRUE(selectable->selectedText().isEmpty());
    EXPECT_EQ(list->grab().toImage(), painted);
    // A double click picks a word of the line.
    QTest::mouseDClick(selectable, Qt::LeftButton, {}, QPoint(selectable->width() / 2, 5));
    EXPECT_FALSE(selectable->selectedText().isEmpty());
    EXPECT_FALSE(selectable->selectedText().contains(u' '));
    EXPECT_TRUE(meeting.segments()[3].text.contains(selectable->selectedText()));
    // Outside the texts (an avatar, the gap between cards) nothing changes.
    QTest::mouseClick(list, Qt::LeftButton, {}, list->cardRect(0).topLeft() + QPoint(20, 20));
    EXPECT_EQ(list->selectableRow(), 3);
}

TEST(PastTranscriptCardText, AFailedLineIsSelectedInItsRed) {
    // The record goes through `meetingFileContent` and `readPastMeeting`, so the list sees the
    // failed marker exactly as it comes back from a file.
    MeetingRecord record;
    record.date = QDateTime(QDate(2026, 3, 14), QTime(9, 30));
    for (const char* text : {"Opening words.", "[Transcription failed]"}) {
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.index = int(record.segments.size());
        segment.text = QString::fromLatin1(text);
        record.segments << segment;
    }
    const std::optional<PastMeeting> meeting =
        readPastMeeting(meetingFileName(record.date), meetingFileContent(record).toUtf8());
    ASSERT_TRUE(meeting);
    PastTranscriptList list(*meeting);
    // Sizing the list to its height for 480 px keeps both text rects on screen for the clicks
    // below.
    list.resize(480, list.heightForWidth(480));
    list.show();
    struct Case {
        int row;
        QColor color;
    };
    // Row 1, the failed line, is tried first and row 0 second. This checks that the label's red at
    // 70 % alpha is replaced by the primary text color when it moves back to a normal line.
    for (const Case c :
         {Case{1, withAlpha(MeetingLook::red(), 0.7)}, Case{0, HomePalette::textPrimary()}}) {
        QTest::mouseClick(&list, Qt::LeftButton, {}, list.textRect(c.row).center());
        ASSERT_EQ(list.selectableRow(), c.row);
        EXPECT_EQ(list.selectableText()->palette().color(QPalette::WindowText), c.color);
    }
}

TEST_F(PastMeetingDetailTest, ExportNamesAreTheTitleAsOnePlainFileName) {
    struct Case {
        const char* subject;
        std::optional<MeetingMode> mode;
        const char* expected;
    };
    // An empty subject falls back to the mode's name, and no mode at all to "Meeting". Path
    // separators become underscores. "../../etc/x" keeps its dots and gives ".._.._etc_x.md". A
    // subject of only ".." gives "__.md", so the name is never just dots.
    const Case cases[] = {{"Weekly Sync", MeetingMode::meeting, "Weekly Sync.md"},
                          {"", MeetingMode::transcription, "Transcription.md"},
                          {"", std::nullopt, "Meeting.md"},
                          {"../../etc/x", MeetingMode::meeting, ".._.._etc_x.md"},
                          {"..", MeetingMode::meeting, "__.md"}};
    for (const Case& c : cases) {
        PastMeeting meeting;
        meeting.subject = QString::fromLatin1(c.subject);
        meeting.mode = c.mode;
        PastMeetingDetailView detail(meeting, {}, {});
        EXPECT_EQ(detail.exportFileName(), QString::fromLatin1(c.expected)) << c.subject;
    }
}

TEST_F(PastMeetingDetailTest, SummarizeSplicesTheNotesIntoTheFileAndNothingElse) {
    struct Case {
        const char* name;
        const char* focus;
        const char* inRequest;  // what the model is asked with
    };
    // The plain case types only spaces and expects the request to name the meeting title. The
    // focus case expects the trimmed words, without their spaces.
    const Case cases[] = {{"plain", "  ", "Weekly Sync"},
                          {"focus", " client feedback ", "client feedback"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PastMeeting meeting = savedMeeting(false);
        const QString path = meetingFilePath();
        const QString before = meetingFileText();
        open(meeting);
        // Clearing the journal makes `requestCount` and `lastRequest` see only this pass's call.
        gemini.clearJournal();
        gemini.on("POST", kGeminiPath,
                  FakeReply::json(
                      200, geminiAnswer(notesAnswer(QStringLiteral("Sync Notes"),
                                                    QStringLiteral("A short weekly sync."),
                                                    {QStringLiteral("Ann sends the plan")}))));

        button("summarizeMeetingButton")->click();
        EXPECT_TRUE(shown(widget("summarizePrompt")));
        auto* focus = child<QLineEdit>(view, "focusField");
        focus->setFocus();
        QTest::keyClicks(focus, QString::fromLatin1(c.focus));
        // The label switches to "Summarize with focus" as soon as anything is typed, even the
        // plain case's spaces.
        EXPECT_EQ(button("summarizeButton")->text(), QStringLiteral("Summarize with focus"));
        if (QByteArray(c.name) == "focus")
            screenshot(frame.get(), QStringLiteral("detail_summarize_prompt"));
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_TRUE(shown(widget("generatingCard")));
        // Starting a summary clears the focus field's instruction.
        EXPECT_TRUE(view->focusInstruction().isEmpty());

        ASSERT_TRUE(waitUntil([this] { return view->effectiveNotes().has_value(); }));
        // The notes arrive before the file is rewritten, so the test waits for both, one after the
        // other.
        ASSERT_TRUE(waitUntil([&] { return meetingFileText() != before; }));
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown(widget("emailCard")));
        EXPECT_FALSE(shown(widget("generatingCard")));
        EXPECT_EQ(view->effectiveNotes()->title, QStringLiteral("Sync Notes"));
        ASSERT_EQ(gemini.requestCount(), 1u);
        EXPECT_TRUE(
            QString::fromUtf8(gemini.lastRequest().body).contains(QLatin1String(c.inRequest)));

        // The notes went in before "## My Notes"; everything else is as it was.
        const QString after = meetingFileText();
        EXPECT_EQ(meetingFilePath(), path);
        // The split is where "## My Notes" starts. The new file must equal the text before the
        // split, then the added notes, then the rest unchanged. For example, with 1000 characters
        // before, a split at 600 and 1300 after, the added part is `after.mid(600, 300)`.
        const qsizetype split = before.indexOf(QStringLiteral("## My Notes"));
        ASSERT_GT(split, 0);
        EXPECT_TRUE(after.startsWith(before.left(split)));
        EXPECT_TRUE(after.endsWith(before.mid(split)));
        const QString added = after.mid(split, after.size() - before.size());
        EXPECT_TRUE(added.contains(QStringLiteral("A short weekly sync."))) << added.toStdString();
        EXPECT_TRUE(added.contains(QStringLiteral("Ann sends the plan")));
        // The list was reloaded with the new notes.
        EXPECT_TRUE(waitUntil([] {
            const QList<PastMeeting>& list = MeetingModeController::shared().pastMeetings();
            return list.size() == 1 && list.first().enhancedNotes &&
                   list.first().enhancedNotes->summary == QStringLiteral("A short weekly sync.");
        }));
        if (QByteArray(c.name) == "plain")
            screenshot(frame.get(), QStringLiteral("detail_with_notes"));

        // The frame and files are removed so the next pass's `savedMeeting` again finds exactly
        // one meeting.
        frame.reset();
        QDir(Paths::meetingsDir()).removeRecursively();
    }
}

TEST_F(PastMeetingDetailTest, FailedSummaryReturnsToTheSummarizeCard) {
    const PastMeeting meeting = savedMeeting(false);
    const QString before = meetingFileText();
    open(meeting);
    // The 500 reply is a failure that may pass, so it is retried. `spin` advances the test clock
    // in steps of 500 ms, up to 20 s, until generation ends.
    gemini.on("POST", kGeminiPath, FakeReply::json(500, R"({"error": {}})"));
    button("summarizeMeetingButton")->click();
    QTest::keyClicks(child<QLineEdit>(view, "focusField"), QStringLiteral("decisions"));
    button("cancelSummarizeButton")->click();
    EXPECT_TRUE(shown(widget("summarizeCard")));
    // Cancel keeps the typed focus; a failed run later clears it.
    EXPECT_EQ(view->focusInstruction(), QStringLiteral("decisions"));  // kept by Cancel
    button("summarizeMeetingButton")->click();
    button("summarizeButton")->click();
    // A failure that may pass is asked three times, a second and three apart.
    ASSERT_TRUE(detail::spin([this] { return !view->isGenerating(); }, &time, 500ms, 20s));
    EXPECT_EQ(gemini.requestCount(), 3u);
    QCoreApplication::processEvents();
    EXPECT_TRUE(shown(widget("summarizeCard")));
    EXPECT_EQ(view->effectiveNotes(), std::nullopt);
    EXPECT_EQ(view->focusInstruction(), QString());
    // After the three failed asks the file is unchanged and no notes are shown.
    EXPECT_EQ(meetingFileText(), before);
}

TEST_F(PastMeetingDetailTest, EmailCardSendsOnceToTheRightRecipients) {
    // The doubled default address checks that one Remove takes out both copies.
    Config::shared().meetingEmailRecipients = {QStringLiteral("bob@example.com"),
                                               QStringLiteral("bob@example.com")};
    const PastMeeting meeting = savedMeeting(true);
    open(meeting);
    EXPECT_TRUE(shown(widget("emailCard")));
    QStringList sections;
    for (QWidget* section : view->findChildren<QWidget*>(QStringLiteral("notesSection")))
        sections << section->accessibleName();
    // The last notes section is the extra "Risks" section added in `savedMeeting`, so extra
    // sections come after the standard ones.
    EXPECT_EQ(sections.last(), QStringLiteral("Risks"));
    screenshot(frame.get(), QStringLiteral("detail_email_idle"));

    FlatButton* email = button("emailButton");
    // It opens and closes the recipients: expandable, collapsed or expanded.
    QAccessibleInterface* opener = QAccessible::queryAccessibleInterface(email);
    // Closed, the button reads as expandable and collapsed; opened, as expanded.
    EXPECT_TRUE(opener->state().expandable);
    EXPECT_TRUE(opener->state().collapsed);
    email->click();
    ASSERT_TRUE(shown(widget("recipientsPanel")));
    EXPECT_TRUE(opener->state().expanded);
    EXPECT_FALSE(opener->state().collapsed);
    // The card shows a row for the user's own address apart from the extra recipients.
    EXPECT_NE(view->findChild<QWidget*>(QStringLiteral("ownAddressRow")), nullptr);
    // One remove takes both copies of a doubled default.
    auto rows = view->findChildren<QWidget*>(QStringLiteral("recipientRow"));
    ASSERT_EQ(rows.size(), 2);
    rows.first()->findChild<FlatButton*>(QStringLiteral("removeRecipientButton"))->click();
    EXPECT_TRUE(view->extraRecipients().isEmpty());

    auto* field = child<QLineEdit>(view, "recipientField");
    QTest::keyClicks(field, QStringLiteral("carol@example.com"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(view->extraRecipients(), QStringList{QStringLiteral("carol@example.com")});
    // "Add" shows with an "@"; an address still in the field goes out with "Send".
    QTest::keyClicks(field, QStringLiteral("dan@"));
    EXPECT_TRUE(shown(widget("addRecipientButton")));
    QTest::keyClicks(field, QStringLiteral("example.com"));
    screenshot(frame.get(), QStringLiteral("detail_email_recipients"));

    // Long enough for the panel to close and the picture to be taken meanwhile.
    backend.setSlowDelay(1500ms);
    backend.failNext(QStringLiteral("/meeting/email"), FakeBackend::Failure::Slow);
    button("sendButton")->click();
    EXPECT_EQ(view->emailStatus(), EmailStatus::sending);
    EXPECT_FALSE(email->isEnabled());
    settleReveals(view);
    EXPECT_FALSE(shown(widget("recipientsPanel")));
    EXPECT_EQ(email->text(), QStringLiteral("Sending..."));
    screenshot(frame.get(), QStringLiteral("detail_email_sending"));
    // Neither a click on the disabled button nor a direct `sendEmail` while sending may start a
    // second request; the backend checks below count one.
    email->click();  // disabled: nothing
    view->sendEmail();
    ASSERT_TRUE(waitUntil([this] { return view->emailStatus() != EmailStatus::sending; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(view->emailStatus(), EmailStatus::sent);
    EXPECT_EQ(email->text(), QStringLiteral("Sent!"));
    screenshot(frame.get(), QStringLiteral("detail_email_sent"));

    ASSERT_EQ(backend.meetingEmails().size(), 1);
    EXPECT_EQ(backend.requestCount(QStringLiteral("/meeting/email")), 1u);
    const QJsonObject sent = backend.meetingEmails().first();
    EXPECT_EQ(sent.value(QStringLiteral("email")).toString(), QStringLiteral("me@example.com"));
    // Carol was added with Return, while Dan's address was still in the field and went out with
    // Send.
    EXPECT_EQ(sent.value(QStringLiteral("additional_recipients")).toArray(),
              (QJsonArray{QStringLiteral("carol@example.com"), QStringLiteral("dan@example.com")}));
    EXPECT_EQ(sent.value(QStringLiteral("meeting_date")).toString(), meeting.displayDate);
    EXPECT_EQ(sent.value(QStringLiteral("subject")).toString(),
              QStringLiteral("Meeting Notes: Weekly Sync"));

    // A sent status turns back to idle after three seconds.
    time.advance(3s);
    EXPECT_EQ(view->emailStatus(), EmailStatus::idle);
    EXPECT_EQ(email->text(), QStringLiteral("Send Email"));

    // A failure looks idle and is idle again after three seconds.
    backend.failNext(QStringLiteral("/meeting/email"), FakeBackend::Failure::ServerError);
    email->click();
    button("sendButton")->click();
    ASSERT_TRUE(waitUntil([this] { return view->emailStatus() != EmailStatus::sending; }));
    QCoreApplication::processEvents();
    // A failure shows the same "Send Email" label as idle, and only the status tells them apart.
    EXPECT_EQ(view->emailStatus(), EmailStatus::failed);
    EXPECT_EQ(email->text(), QStringLiteral("Send Email"));
    screenshot(frame.get(), QStringLiteral("detail_email_failed"));
    time.advance(3s);
    EXPECT_EQ(view->emailStatus(), EmailStatus::idle);
    EXPECT_EQ(backend.meetingEmails().size(), 1);

    // "Save as defaults" stores the card's own list.
    email->click();
    button("saveDefaultsButton")->click();
    Config reloaded;
    reloaded.load();
    EXPECT_EQ(reloaded.meetingEmailRecipients,
              (QStringList{"carol@example.com", "dan@example.com"}));
}

TEST_F(PastMeetingDetailTest, PanelsSlideOpenAndShutInAFifthOfASecond) {
    struct Case {
        const char* name;
        bool withNotes;
        const char* open;
        const char* close;
        const char* panel;
        const char* replaced;  // what the panel takes the place of, if anything
    };
    // The recipients panel opens and closes with one button. The summarize prompt replaces its
    // card and gives the card back on cancel.
    const Case cases[] = {
        {"recipients", true, "emailButton", "emailButton", "recipientsPanel", nullptr},
        {"summarize prompt", false, "summarizeMeetingButton", "cancelSummarizeButton",
         "summarizePrompt", "summarizeCard"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(savedMeeting(c.withNotes));
        QWidget* panel = widget(c.panel);
        auto* box = qobject_cast<RevealBox*>(panel->parentWidget());
        ASSERT_NE(box, nullptr);
        // Each reveal box uses an InOutQuad curve, and a 200 ms run once it animates.
        EXPECT_EQ(box->animation()->easingCurve().type(), QEasingCurve::InOutQuad);

        button(c.open)->click();
        EXPECT_TRUE(box->isAnimating());
        EXPECT_EQ(box->animation()->duration(), 200);
        settleReveals(view);
        ASSERT_TRUE(shown(panel));
        // The box's height must end equal to the panel's, and no smaller than its minimum hint.
        EXPECT_TRUE(waitUntil([&] { return box->height() == panel->height(); }))
            << box->height() << " for " << panel->height();
        EXPECT_GE(panel->height(), panel->minimumSizeHint().height()) << "nothing cut off";
        if (c.replaced) {
            EXPECT_FALSE(shown(widget(c.replaced)));
        }

        // Closed again before it is fully open: it ends closed.
        button(c.close)->click();
        settleReveals(view);
        button(c.open)->click();
        ASSERT_TRUE(box->isAnimating());
        button(c.close)->click();
        settleReveals(view);
        EXPECT_FALSE(shown(panel));
        if (c.replaced) {
            EXPECT_TRUE(shown(widget(c.replaced)));
        }

        // Off screen the change is immediate.
        frame->hide();
        button(c.open)->click();
        EXPECT_FALSE(box->isAnimating());
        EXPECT_TRUE(panel->isVisibleTo(frame.get()));

        frame.reset();
        QDir(Paths::meetingsDir()).removeRecursively();
    }
}

TEST_F(PastMeetingDetailTest, SentButtonOnlyReturnsToIdle) {
    const PastMeeting meeting = savedMeeting(true);
    open(meeting);
    FlatButton* email = button("emailButton");
    // The result is handled directly, with no send, to put the button into its sent state.
    view->handleEmailResult(true);
    EXPECT_EQ(email->text(), QStringLiteral("Sent!"));
    // Sent, it opens nothing: a click only makes it Send Email again.
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(email)->state().expandable);
    email->click();
    EXPECT_EQ(view->emailStatus(), EmailStatus::idle);
    EXPECT_FALSE(view->showRecipients());
    // The reset of the earlier result changes nothing while a send runs.
    view->handleEmailResult(false);
    // The failed status lasts its full three seconds: after one second it is still failed, and
    // after three it is idle.
    time.advance(1s);
    EXPECT_EQ(view->emailStatus(), EmailStatus::failed);
    time.advance(2s);
    EXPECT_EQ(view->emailStatus(), EmailStatus::idle);
}

}  // namespace
}  // namespace pralo::test
