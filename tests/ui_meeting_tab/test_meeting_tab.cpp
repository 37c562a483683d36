// The Meeting tab's screen choice and the moves between screens, on the real
// controller started and stopped through the application delegate.
#include "meeting_tab_kit.h"

#include <cerrno>

#include <QAccessible>
#include <QLabel>
#include <QTextEdit>
#include <QVBoxLayout>

#include "core/stats_store.h"
#include "ui/home/history_model.h"
#include "ui/home/history_tab.h"
#include "ui/home/home_tab_pages.h"
#include "ui/home/home_window_controller.h"
#include "ui/meeting_tab/discard_question.h"
#include "ui/meeting_tab/live_view.h"
#include "ui/meeting_tab/meeting_history.h"
#include "ui/meeting_tab/meeting_review_view.h"
#include "ui/meeting_tab/missing_parts_row.h"
#include "ui/meeting_tab/past_meeting_detail_view.h"
#include "ui/meeting_tab/recipient_list.h"
#include "ui/meeting_tab/review_frame.h"
#include "ui/meeting_tab/start_panel.h"

namespace pralo::test {
namespace {

// A saved-meeting detail that records its callbacks for the test to call.
struct DetailProbe {
    // Counts how many detail screens the factory built.
    int built = 0;
    QString meetingId;
    std::function<void()> back;
    std::function<void()> remove;

    // The detail factory captures this probe by pointer, so the probe must outlive the tab built
    // with these screens. The review factory returns a named placeholder instead of the real
    // meeting review.
    MeetingTabScreens screens() {
        MeetingTabScreens screens;
        screens.pastMeetingDetail = [this](const PastMeeting& meeting, std::function<void()> onBack,
                                           std::function<void()> onDelete, QWidget* parent) {
            ++built;
            meetingId = meeting.id;
            back = std::move(onBack);
            remove = std::move(onDelete);
            auto* detail = new QWidget(parent);
            detail->setObjectName(QStringLiteral("detailProbe"));
            return detail;
        };
        screens.meetingReview = [](MeetingModeController&, MeetingTabState&, QWidget* parent) {
            auto* review = new QWidget(parent);
            review->setObjectName(QStringLiteral("meetingReviewProbe"));
            return review;
        };
        return screens;
    }
};

// Walks all 14 cases in sequence on one tab, moving the controller in or out of a run only when
// the next case needs it. Each check therefore also covers the move from the previous screen.
TEST_F(MeetingTabTest, EveryCombinationOfRunSegmentsDetailAndHistoryShowsTheRightScreen) {
    struct Case {
        bool active;
        bool segments;
        bool selected;
        bool history;
        MeetingScreen screen;
    };
    // A run wins over everything; then the review; then an open detail; then
    // the history; else the start panel.
    const Case cases[] = {
        {false, false, false, false, MeetingScreen::startPanel},
        {false, false, false, true, MeetingScreen::history},
        {false, false, true, false, MeetingScreen::detail},
        {false, false, true, true, MeetingScreen::detail},
        {false, true, false, false, MeetingScreen::review},
        {false, true, false, true, MeetingScreen::review},
        {false, true, true, false, MeetingScreen::review},
        {false, true, true, true, MeetingScreen::review},
        {true, false, false, false, MeetingScreen::live},
        {true, false, true, true, MeetingScreen::live},
        {true, true, false, false, MeetingScreen::live},
        {true, true, false, true, MeetingScreen::live},
        {true, true, true, false, MeetingScreen::live},
        {true, true, true, true, MeetingScreen::live},
    };
    DetailProbe probe;
    makeTab(probe.screens());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "active " << c.active << " segments " << c.segments
                                        << " selected " << c.selected << " history " << c.history);
        if (c.active && !controller->isActive()) {
            delegate->startMeeting();
            ASSERT_TRUE(controller->isActive());
        }
        // Stopping with segments would normally leave the review; setSegments on the next line
        // overrides what the stop left behind.
        if (!c.active && controller->isActive()) stopFromTab(screenAs<LiveView>()->stopButton());
        controller->setSegments(c.segments ? QList<TranscriptSegment>{segment(0, 0, "Hello")}
                                           : QList<TranscriptSegment>{});
        tab->state().setSelectedPastMeeting(
            c.selected ? std::optional<PastMeeting>(saved("meeting_a.md", "A")) : std::nullopt);
        tab->state().setShowMeetingHistory(c.history);
        // The tab applies state changes through queued events, so they must run before the screen
        // is read.
        QCoreApplication::processEvents();
        EXPECT_EQ(tab->screen(), c.screen);
        QWidget* shown = tab->screenWidget();
        ASSERT_TRUE(shown);
        switch (c.screen) {
            case MeetingScreen::live:
                EXPECT_TRUE(qobject_cast<LiveView*>(shown));
                break;
            case MeetingScreen::review:
                EXPECT_TRUE(qobject_cast<ReviewFrame*>(shown));
                break;
            case MeetingScreen::detail:
                EXPECT_EQ(shown->objectName(), "detailProbe");
                break;
            case MeetingScreen::history:
                EXPECT_TRUE(qobject_cast<MeetingHistory*>(shown));
                break;
            case MeetingScreen::startPanel:
                EXPECT_TRUE(qobject_cast<StartPanel*>(shown));
                break;
        }
        // The tab must hold one direct child at a time, so a replaced screen may not linger beside
        // the new one.
        EXPECT_EQ(tab->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), 1)
            << "exactly one screen";
    }
}

TEST_F(MeetingTabTest,
       StartingFromThePanelRunsTheEngineAndTheTrayAndPillFollowUntilStopShowsTheReview) {
    controller->setMeetingMode(MeetingMode::transcription);
    makeTab();
    auto* panel = screenAs<StartPanel>();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->startButton()->text(), "Start Transcription");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(panel->startButton());
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Start Transcription");
    EXPECT_EQ(accessible->role(), QAccessible::Button);

    panel->startButton()->click();
    EXPECT_TRUE(controller->isActive()) << "the start button reaches the engine";
    EXPECT_TRUE(pill->showsMeeting);
    // The tray icon and meeting line are read off the menu probe; the icon value must return to 0
    // after the stop.
    EXPECT_EQ(menu->icon, 3);
    EXPECT_EQ(menu->meetingLine, "Meeting: 0:00 | 0 segments");
    auto* live = screenAs<LiveView>();
    ASSERT_TRUE(live);
    EXPECT_EQ(live->content(), LiveView::Content::listening);
    EXPECT_EQ(live->statusLabel()->text(), "Transcribing");

    ASSERT_NO_FATAL_FAILURE(speak(1.0));
    EXPECT_EQ(live->content(), LiveView::Content::transcriptionText);
    const QString spoken = transcriptSegmentTexts(controller->segments()).join(' ');
    EXPECT_TRUE(spoken.startsWith("Upload number 1"));
    EXPECT_EQ(live->countLabel()->text(), segmentCountText(controller->segments().size()));
    EXPECT_EQ(live->transcriptionText()->toPlainText(), spoken);
    // The pill's time may lag the controller's elapsed time by at most 0.05.
    EXPECT_NEAR(pill->lastTime, controller->elapsedTime(), 0.05) << "the pill follows the time";
    // The meeting line is only rebuilt on demand, so buildMenu must run before the line is
    // compared with the live count and time.
    menu->buildMenu();
    EXPECT_EQ(menu->meetingLine, "Meeting: " + controller->formattedElapsedTime() + " | " +
                                     QString::number(controller->segments().size()) + " segments");

    stopFromTab(live->stopButton());
    EXPECT_FALSE(pill->showsMeeting);
    EXPECT_EQ(menu->icon, 0);
    EXPECT_EQ(tab->screen(), MeetingScreen::review);
    auto* review = qobject_cast<TranscriptionReview*>(screenAs<ReviewFrame>()->body());
    ASSERT_TRUE(review) << "a transcription ends in the transcription review";
    // Everything the run gave, the segments that came in after the stop too.
    QList<TranscriptSegment> all = controller->segments();
    // The review shows segments in index order, so the expected text is built from a sorted copy.
    sortSegmentsByIndex(all);
    EXPECT_EQ(review->transcriptText()->toPlainText(), transcriptSegmentTexts(all).join(' '));
    EXPECT_TRUE(review->transcriptText()->toPlainText().startsWith(spoken));
}

TEST_F(MeetingTabTest, AStopWithoutSegmentsReturnsToTheStartPanel) {
    // Every chunk comes back empty: no segment.
    speech.answer = [](int) { return TranscriptionResult{QString(), {}}; };
    makeTab();
    screenAs<StartPanel>()->startButton()->click();
    ASSERT_EQ(tab->screen(), MeetingScreen::live);
    feed(3.0, 0.05f);
    stopFromTab(screenAs<LiveView>()->stopButton());
    EXPECT_EQ(tab->screen(), MeetingScreen::startPanel);
}

TEST_F(MeetingTabTest, ATabClosedRightAfterAScreenChangeTakesEveryScreenWithIt) {
    // The start panel is replaced by the live view, and the tab goes (the
    // window closes, the page is rebuilt) before the replaced panel's deferred
    // deletion has run: no screen of it may stay behind following the
    // controller with the tab's state gone.
    makeTab();
    // A QPointer becomes null once its widget is deleted, which is how the test sees that both
    // screens went with the tab.
    QPointer<QWidget> panel = screenAs<StartPanel>();
    screenAs<StartPanel>()->startButton()->click();
    ASSERT_EQ(tab->screen(), MeetingScreen::live);
    QPointer<QWidget> live = screenAs<LiveView>();
    // The start panel has been replaced but not yet deleted, so it still exists here.
    ASSERT_TRUE(panel) << "still waiting for its deferred deletion";
    tab.reset();
    EXPECT_FALSE(panel);
    EXPECT_FALSE(live);
    feed(3.0, 0.05f);  // the controller goes on without the tab
    delegate->stopMeeting();
    // Flushes the remaining deferred deletions while the fixture is still alive.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MeetingTabTest, AMeetingModeRunEndsInTheMeetingReviewAndTheMenuEntryClearsIt) {
    DetailProbe probe;
    makeTab(probe.screens());
    screenAs<StartPanel>()->startButton()->click();
    ASSERT_NO_FATAL_FAILURE(speak(2.5));
    stopFromTab(screenAs<LiveView>()->stopButton());
    auto* frame = screenAs<ReviewFrame>();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->body()->objectName(), "meetingReviewProbe");

    // The tray's meeting entry with no meeting running empties the last one.
    controller->setSubject(QStringLiteral("Old"));
    // The stop has already run, so toggling from the tray clears the finished run, including its
    // subject, instead of starting a new one.
    delegate->toggleMeeting();
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->screen(), MeetingScreen::startPanel);
    EXPECT_TRUE(controller->subject().isEmpty());
}

// The default recipients in the settings file may hold anything: the review
// of a new meeting and a saved meeting's e-mail card both show only single
// addresses, and "Save as defaults" writes only those back.
TEST_F(MeetingTabTest, RecipientsFromTheSettingsAreSingleAddressesInBothEditors) {
    // Each entry is stored raw in the settings. Only the entries marked kept may reach either
    // editor or be written back, in their original order and with duplicates kept.
    struct Entry {
        const char* text;
        bool kept;
    };
    const Entry entries[] = {
        {"ann@example.com", true},
        {"a.b+c@mail.example.org", true},
        {"bob@example.com, carl@example.com", false},  // several in one entry
        {"bob@example.com;carl@example.com", false},
        {" dan@example.com", false},  // spaces
        {"dan @example.com", false},
        {"eve@example.com\nBcc: spy@example.com", false},  // control characters
        {"eve@example.com\t", false},
        {"eve@exa\u0007mple.com", false},
        {"Fay <fay@example.com>", false},  // angle brackets
        {"fay@example.com>", false},
        {"gus@localhost", false},  // no dot in the domain
        {"gus@example.", false},
        {"hal@@example.com", false},  // two "@"
        {"hal@example@example.com", false},
        {"", false},
        {"ann@example.com", true},  // the same address twice stays twice
    };
    QStringList stored;
    QStringList kept;
    for (const Entry& e : entries) {
        stored << QString::fromUtf8(e.text);
        if (e.kept) kept << QString::fromUtf8(e.text);
    }
    // Writes the raw list into the shared configuration and saves it. It runs again before the
    // second editor because the first one's "Save as defaults" has overwritten the list.
    auto storeDefaults = [&] {
        Config::shared().meetingEmailRecipients = stored;
        Config::shared().save();
    };
    // Reads each recipient row's accessible name; a missing list gives an empty result rather than
    // a failure.
    auto shownRecipients = [](QWidget* root) {
        QStringList shown;
        auto* list = root->findChild<RecipientList*>();
        if (!list) return shown;
        for (QWidget* row : list->recipientRows()) shown << row->accessibleName();
        return shown;
    };
    // Reads the file back into a fresh Config, so the check covers what was saved to disk and not
    // only the shared copy in memory.
    auto savedDefaults = [] {
        Config reloaded;
        reloaded.load();
        return reloaded.meetingEmailRecipients;
    };

    // The review after a meeting.
    storeDefaults();
    makeTab(MeetingTabScreens::standard());
    screenAs<StartPanel>()->startButton()->click();
    ASSERT_NO_FATAL_FAILURE(speak(2.5));
    stopFromTab(screenAs<LiveView>()->stopButton());
    EnhancedMeetingNotes notes;
    notes.title = QStringLiteral("Plan");
    notes.summary = QStringLiteral("Agreed.");
    controller->setEnhancedNotes(notes);
    QCoreApplication::processEvents();
    auto* review = qobject_cast<MeetingReviewView*>(screenAs<ReviewFrame>()->body());
    ASSERT_TRUE(review);
    // The controller's extra recipients are already filtered before the list is opened.
    EXPECT_EQ(controller->additionalRecipients(), kept);
    // The summary button expands the recipient list so its rows exist to be read.
    review->findChild<FlatButton*>(QStringLiteral("recipientsSummary"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownRecipients(review), kept);
    review->findChild<FlatButton*>(QStringLiteral("saveDefaultsButton"))->click();
    EXPECT_EQ(Config::shared().meetingEmailRecipients, kept);
    EXPECT_EQ(savedDefaults(), kept);
    // Dropping the tab here keeps its review from existing beside the detail view built next.
    tab.reset();

    // A saved meeting's e-mail card.
    storeDefaults();
    PastMeeting meeting = saved(QStringLiteral("meeting.md"), QStringLiteral("Plan"));
    meeting.enhancedNotes = notes;
    // A plain shown host gives the detail view a real size and layout without a tab around it.
    auto frame = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(frame.get());
    auto* detail = new PastMeetingDetailView(meeting, {}, {}, frame.get());
    layout->addWidget(detail);
    frame->resize(520, 560);
    frame->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(detail->extraRecipients(), kept);
    detail->findChild<FlatButton*>(QStringLiteral("emailButton"))->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownRecipients(detail), kept);
    detail->findChild<FlatButton*>(QStringLiteral("saveDefaultsButton"))->click();
    EXPECT_EQ(Config::shared().meetingEmailRecipients, kept);
    EXPECT_EQ(savedDefaults(), kept);
}

TEST_F(MeetingTabTest, ADetailReturnsToTheHistoryByBackAndToTheStartPanelByDelete) {
    setSavedMeetings({saved("meeting_2026-03-14_09-30-00.md", "Weekly Sync"),
                      saved("meeting_2026-03-13_09-30-00.md", "Planning")});
    DetailProbe probe;
    makeTab(probe.screens());

    struct Case {
        bool fromHistory;
        bool remove;
        MeetingScreen after;
    };
    // Each case opens the detail either from the history or from the start panel's recent rows,
    // then leaves by Back or by Delete.
    for (const Case c :
         {Case{false, false, MeetingScreen::history}, Case{true, false, MeetingScreen::history},
          Case{true, true, MeetingScreen::startPanel},
          Case{false, true, MeetingScreen::startPanel}}) {
        SCOPED_TRACE(testing::Message()
                     << "from history " << c.fromHistory << " delete " << c.remove);
        tab->state().setShowMeetingHistory(c.fromHistory);
        QCoreApplication::processEvents();
        if (c.fromHistory) {
            auto* history = screenAs<MeetingHistory>();
            ASSERT_TRUE(history);
            // Row 1 is the second saved meeting, which must be the controller's last past meeting;
            // the recent-rows path below opens the last row for the same one.
            history->openRow(1);
            // Opening a row from the history must turn the history flag off, or the history would
            // win over the detail.
            EXPECT_FALSE(tab->state().showMeetingHistory());
        } else {
            auto* panel = screenAs<StartPanel>();
            ASSERT_TRUE(panel);
            ASSERT_FALSE(panel->recentRows().isEmpty());
            panel->recentRows().last()->click();
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(tab->screen(), MeetingScreen::detail);
        EXPECT_EQ(probe.meetingId, controller->pastMeetings().last().id);
        if (c.remove) {
            // The probe's stored callbacks are the ones the tab handed to the detail factory, so
            // calling them drives the tab's own Back and Delete handling.
            probe.remove();
        } else {
            probe.back();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(tab->screen(), c.after);
        // Both exits clear the selection; Back then shows the history and Delete the start panel.
        EXPECT_FALSE(tab->state().selectedPastMeeting().has_value());
        // Resets the flag so the next case starts from the start panel.
        tab->state().setShowMeetingHistory(false);
    }
}

TEST_F(MeetingTabTest, TheHomeWindowsPageIsTheTabWithFreshStateEachTime) {
    MeetingModeController* shared = controller.get();
    HomeTabPages pages = HomeTabPages::builtIn();
    // The factory is given a lambda returning the one shared controller. Each page it makes uses
    // that controller while holding its own tab state.
    pages.set(HomeTab::Meeting,
              MeetingTab::pageFactory([shared]() -> MeetingModeController& { return *shared; },
                                      MeetingTabScreens{}));
    HomeTabContext context;
    int starts = 0;
    context.onStartMeeting = [&] { ++starts; };
    context.onStopMeeting = [] {};
    QWidget host;
    auto* first = qobject_cast<MeetingTab*>(pages.make(HomeTab::Meeting, context, &host));
    ASSERT_TRUE(first);
    EXPECT_EQ(&first->controller(), shared);
    first->state().setShowMeetingHistory(true);
    // Deleting the first page must not carry its history flag into the next one.
    delete first;
    auto* second = qobject_cast<MeetingTab*>(pages.make(HomeTab::Meeting, context, &host));
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->state().showMeetingHistory()) << "a new page starts afresh";
    EXPECT_EQ(second->screen(), MeetingScreen::startPanel);
    // A page built by the factory starts meetings through the context's callback, which the
    // counter confirms runs once.
    qobject_cast<StartPanel*>(second->screenWidget())->startButton()->click();
    EXPECT_EQ(starts, 1);
}

// In the home window the tab's content lines up with the tab bar above it:
// the start panel's full-width button begins and ends where the bar does,
// and its chip row starts at the first chip.
TEST_F(MeetingTabTest, InTheHomeWindowTheTabsContentLinesUpWithTheTabBar) {
    MeetingModeController* shared = controller.get();
    HomeTabPages pages = HomeTabPages::builtIn();
    pages.set(HomeTab::Meeting,
              MeetingTab::pageFactory([shared]() -> MeetingModeController& { return *shared; },
                                      MeetingTabScreens{}));
    HomeWindowController home(HomeServices{}, pages);
    home.show(HomeTab::Meeting);
    QWidget* window = home.window();
    ASSERT_TRUE(window);
    QCoreApplication::processEvents();
    auto* tab = window->findChild<MeetingTab*>();
    ASSERT_TRUE(tab);
    auto* panel = qobject_cast<StartPanel*>(tab->screenWidget());
    ASSERT_TRUE(panel);
    auto* bar = window->findChild<QWidget*>(QStringLiteral("tabBar"));
    ASSERT_TRUE(bar);
    // Both frames are mapped into window coordinates so that edges inside different parents can be
    // compared.
    const QRect barFrame(bar->mapTo(window, QPoint(0, 0)), bar->size());
    QWidget* start = panel->startButton();
    const QRect startFrame(start->mapTo(window, QPoint(0, 0)), start->size());
    EXPECT_EQ(startFrame.left(), barFrame.left());
    EXPECT_EQ(startFrame.right(), barFrame.right());
    // However the window was laid out on its way in, the chip row rests at
    // its first chip.
    auto* back = panel->findChild<QWidget*>(QStringLiteral("chipRowBack"));
    ASSERT_TRUE(back);
    // A hidden back control means the chip row is scrolled to its first chip.
    EXPECT_FALSE(back->isVisible());
    screenshot(window, QStringLiteral("home_window_meeting_tab_aligned"));
    home.closeWindow();
}

// The discard question open over `frame`, once closed ones are gone.
DiscardQuestion* openQuestion(QWidget* frame) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DiscardQuestion* open = DiscardQuestion::openOver(frame);
    return open && open->isVisible() ? open : nullptr;
}

// Looks for a visible top-level widget with the export dialog's object name.
bool exportDialogOpen() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w->objectName() == "exportMarkdownDialog" && w->isVisible()) return true;
    }
    return false;
}

// How the review's status line ends when `failed` parts could not be transcribed.
// The review's buttons that empty the run (the save-error line's Discard
// last) and those that copy, export or send it, in either review.
struct ReviewButtons {
    QList<FlatButton*> clearing;
    QList<FlatButton*> sharing;
};
// The transcription review exposes its buttons through accessors. The meeting review's buttons are
// looked up by object name, so a missing one comes back null, which the callers assert against.
ReviewButtons reviewButtons(ReviewFrame* frame) {
    ReviewButtons buttons;
    if (auto* review = qobject_cast<TranscriptionReview*>(frame->body())) {
        buttons.clearing = {review->clearButton(), review->newSessionButton()};
        buttons.sharing = {review->copyAllButton(), review->exportButton(), review->emailButton()};
    } else {
        buttons.clearing = {frame->findChild<FlatButton*>("clearButton"),
                            frame->findChild<FlatButton*>("newMeetingButton")};
        buttons.sharing = {frame->findChild<FlatButton*>("copyFormattedButton"),
                           frame->findChild<FlatButton*>("exportButton"),
                           frame->findChild<FlatButton*>("emailNowButton")};
    }
    // The save-error line's Discard is added to the clearing list for both reviews.
    buttons.clearing << frame->saveProblem()->discardButton();
    return buttons;
}

struct ReviewCase {
    MeetingMode mode;
    QString statusPrefix;
    const char* name;
};
// The status line of each review begins with this prefix, followed by the time, the segment count
// and the speaker count.
const ReviewCase kReviewCases[] = {
    {MeetingMode::transcription, "Transcription complete \u2014 ", "transcription"},
    {MeetingMode::meeting, "Meeting ended \u2014 ", "meeting"},
};

// The next run, in `mode` and with the subject "Kept", goes to a full disk.
void onAFullDisk(MeetingModeController& controller, RecordingArchive& archive, MeetingMode mode) {
    archive.failure = QStringLiteral("No space left on device");
    archive.failureNumber = ENOSPC;
    // The controller only keeps a pointer to the archive, so each test sets it back to nullptr
    // before the local archive is destroyed.
    controller.setArchive(&archive);
    controller.setMeetingMode(mode);
    controller.setSubject(QStringLiteral("Kept"));
}

// While the stop waits for the last parts, either review shows at once with a
// line that says so and the full disk's error (not the missing parts: the
// stop is sending them again); emptying, copying, exporting and sending wait
// (a click does nothing) until the stop has finished, and the late segments
// (the missing one's too) join the review.
TEST_F(MeetingTabTest, WhileTheStopFinishesEitherReviewWaitsAndTakesInTheLateSegments) {
    for (const ReviewCase& c : kReviewCases) {
        SCOPED_TRACE(c.name);
        RecordingArchive archive;
        onAFullDisk(*controller, archive, c.mode);
        // The speech service answers, then fails, then answers only 4 s late.
        enum class Phase { answers, fails, late } phase = Phase::answers;
        speech.answer = [&phase](int n) {
            if (phase == Phase::fails)
                return TranscriptionResult{std::nullopt, QStringLiteral("timed out")};
            // Each successful answer is "Upload number" with the chunk's 1-based position, n + 1.
            return TranscriptionResult{QStringLiteral("Upload number %1").arg(n + 1), {}};
        };
        // In the late phase each answer comes 4 s late, so the last chunk is still outstanding
        // when stop is clicked.
        speech.delay = [&phase](int) { return phase == Phase::late ? 4000ms : 0ms; };
        makeTab(MeetingTabScreens::standard());
        screenAs<StartPanel>()->startButton()->click();
        ASSERT_NO_FATAL_FAILURE(speak(2.5));
        phase = Phase::fails;
        feed(2.5, 0.05f);
        feed(1.2, 0.0f);
        // Waits until every failing chunk has come back, so at least one part is recorded as
        // missing before the late phase.
        ASSERT_TRUE(drive([&] { return controller->pendingChunks() == 0; }));
        ASSERT_GE(controller->missingParts(), 1);
        phase = Phase::late;
        feed(1.0, 0.05f);
        // Taken just before the stop, this count is what the status line must show while the stop
        // still runs.
        const qsizetype atStop = controller->segments().size();
        const int missing = controller->missingParts();
        screenAs<LiveView>()->stopButton()->click();
        QCoreApplication::processEvents();

        // The review must already be on screen while the controller is still stopping.
        ASSERT_TRUE(controller->isStopping());
        ASSERT_EQ(tab->screen(), MeetingScreen::review);
        auto* frame = screenAs<ReviewFrame>();
        const ReviewButtons buttons = reviewButtons(frame);
        ASSERT_FALSE(buttons.clearing.contains(nullptr));
        ASSERT_FALSE(buttons.sharing.contains(nullptr));
        EXPECT_TRUE(frame->stoppingRow()->isVisibleTo(frame));
        EXPECT_EQ(frame->stoppingRow()->message()->text(), StoppingRow::text());
        // A known clipboard value shows whether any disabled copy button still copied.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // Each button is clicked despite being disabled; the checks below show that none of them
        // changed the run, the clipboard, the e-mail status or the dialogs.
        for (FlatButton* b : buttons.clearing + buttons.sharing) {
            EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
            b->click();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(controller->segments().size(), atStop) << "a click does nothing";
        EXPECT_EQ(controller->subject(), "Kept");
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
        EXPECT_EQ(tab->state().reviewEmailStatus(), ReviewEmailStatus::idle);
        EXPECT_FALSE(exportDialogOpen());
        EXPECT_FALSE(openQuestion(frame)) << "no question while it finishes";
        screenshot(tab.get(), QStringLiteral("review_stopping_") + c.name);
        // Finds the status label by object name among the frame's labels, or returns empty when
        // there is none.
        auto statusText = [&] {
            for (QLabel* l : frame->findChildren<QLabel*>()) {
                if (l->objectName() == "reviewStatus") return l->text();
            }
            return QString();
        };
        // Matches the singular used for exactly one segment: atStop 1 gives "1 segment", atStop 3
        // gives "3 segments".
        const QString segmentsAtStop =
            atStop == 1 ? QStringLiteral("1 segment") : QStringLiteral("%1 segments").arg(atStop);
        EXPECT_EQ(statusText(), c.statusPrefix + controller->formattedElapsedTime() +
                                    QStringLiteral(" \u2014 ") + segmentsAtStop +
                                    QStringLiteral(" \u2014 1 speaker"));
        EXPECT_FALSE(frame->missingParts()->isVisibleTo(frame)) << "the stop sends them itself";
        // The full disk shows, with the reason and a way to try again.
        EXPECT_TRUE(frame->saveProblem()->isVisibleTo(frame));
        EXPECT_TRUE(frame->saveProblem()->message()->text().startsWith(
            "This meeting could not be saved: No space left on device. It is kept here"));

        // The late segments join the review's counts (and its text).
        ASSERT_TRUE(drive([&] { return !controller->isStopping(); }));
        QCoreApplication::processEvents();
        ASSERT_GE(controller->segments().size(), atStop + missing);
        EXPECT_EQ(controller->missingParts(), 0);
        EXPECT_FALSE(frame->missingParts()->isVisibleTo(frame));
        EXPECT_TRUE(statusText().contains(
            QStringLiteral(" \u2014 %1 segments \u2014 ").arg(controller->segments().size())))
            << statusText().toStdString();
        if (c.mode == MeetingMode::transcription) {
            auto* review = qobject_cast<TranscriptionReview*>(frame->body());
            ASSERT_TRUE(review);
            QList<TranscriptSegment> all = controller->segments();
            sortSegmentsByIndex(all);
            EXPECT_EQ(review->transcriptText()->toPlainText(),
                      transcriptSegmentTexts(all).join(' '));
        }
        EXPECT_FALSE(frame->stoppingRow()->isVisibleTo(frame));
        // Once the stop is done every button comes back enabled, including those of the save-error
        // line, which is still visible.
        for (FlatButton* b : buttons.clearing + buttons.sharing)
            EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
        screenshot(tab.get(), QStringLiteral("review_not_saved_") + c.name);
        // Empties the run and drops the tab before the next mode's iteration reuses the same
        // controller.
        controller->discardMeeting();
        tab.reset();
        controller->setArchive(nullptr);
    }
}

// The save-error line says what to do about why the meeting's file could not
// be written: room for a full disk, the folder's permission for a refused
// write, the folder itself when it is missing, and only to try again later
// for anything else; "make room" only where the disk is full.
TEST_F(MeetingTabTest, TheSaveProblemSaysWhatToDoAboutItsCause) {
    // Each cause pairs an errno value with its error text and the advice that must follow it. Only
    // the full disk asks to make room.
    const struct {
        const char* name;
        QString error;
        int number;
        QString advice;
    } cases[] = {
        {"permission", "Permission denied", EACCES,
         "make the folder /archive writable for your account, then try again"},
        {"full_disk", "No space left on device", ENOSPC, "make room on the disk, then try again"},
        {"missing_folder", "No such file or directory", ENOENT,
         "make sure the folder /archive exists, then try again"},
        {"other", "Input/output error", EIO, "try again later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingArchive archive;
        archive.failure = c.error;
        archive.failureNumber = c.number;
        controller->setArchive(&archive);
        controller->setMeetingMode(MeetingMode::meeting);
        makeTab(MeetingTabScreens::standard());
        screenAs<StartPanel>()->startButton()->click();
        ASSERT_NO_FATAL_FAILURE(speak(2.5));
        stopFromTab(screenAs<LiveView>()->stopButton());
        auto* frame = screenAs<ReviewFrame>();
        ASSERT_TRUE(frame);
        ASSERT_TRUE(frame->saveProblem()->isVisibleTo(frame));
        const QString said = frame->saveProblem()->message()->text();
        // The whole message is fixed: the cause, then a sentence saying it is kept, the advice,
        // and a note that saving is also tried on quit.
        EXPECT_EQ(said, "This meeting could not be saved: " + c.error +
                            ". It is kept here and saved as soon as it can be: " + c.advice +
                            " (Tandril also tries when it quits).");
        EXPECT_EQ(said.contains("make room"), c.number == ENOSPC);
        // Screen readers get the same full message as the label.
        EXPECT_EQ(frame->saveProblem()->accessibleName(), said);
        screenshot(tab.get(), QStringLiteral("review_not_saved_because_") + c.name);
        controller->discardMeeting();
        tab.reset();
        controller->setArchive(nullptr);
    }
}

// A meeting whose file could not be written is emptied by none of the
// review's emptying buttons without the question, and Keep keeps all of it;
// once "Try Again" has saved it, the same buttons empty it without asking.
TEST_F(MeetingTabTest, AnUnsavedMeetingIsEmptiedOnlyAfterAskingAndASavedOneAtOnce) {
    for (const ReviewCase& c : kReviewCases) {
        SCOPED_TRACE(c.name);
        RecordingArchive archive;
        onAFullDisk(*controller, archive, c.mode);
        makeTab(MeetingTabScreens::standard());
        screenAs<StartPanel>()->startButton()->click();
        ASSERT_NO_FATAL_FAILURE(speak(2.5));
        stopFromTab(screenAs<LiveView>()->stopButton());
        auto* frame = screenAs<ReviewFrame>();
        ASSERT_TRUE(frame);
        // Every clearing button, the save-error Discard included, is tried in turn against the
        // same unsaved run.
        const QList<FlatButton*> clearing = reviewButtons(frame).clearing;
        ASSERT_FALSE(clearing.contains(nullptr));
        const qsizetype segments = controller->segments().size();

        for (FlatButton* b : clearing) {
            SCOPED_TRACE(b->text().toStdString());
            ASSERT_TRUE(b->isEnabled());
            b->click();
            DiscardQuestion* question = openQuestion(frame);
            ASSERT_TRUE(question);
            EXPECT_EQ(question->questionLabel()->text(), "This meeting is not saved. Discard it?");
            // Keep must close the question and leave the segments, subject and save error
            // untouched.
            question->keepButton()->click();
            EXPECT_FALSE(openQuestion(frame));
            EXPECT_EQ(tab->screen(), MeetingScreen::review);
            EXPECT_EQ(controller->segments().size(), segments);
            EXPECT_EQ(controller->subject(), "Kept");
            EXPECT_FALSE(controller->saveError().isEmpty());
        }

        // Room again: "Try Again" saves it, and the review may be cleared.
        archive.failure.reset();
        frame->saveProblem()->retryButton()->click();
        // The retry completes asynchronously, so the test waits until the save error is gone.
        ASSERT_TRUE(drive([&] { return controller->saveError().isEmpty(); }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(frame->saveProblem()->isVisibleTo(frame));
        // The retried write must hold every segment and the subject kept through all the Keep
        // answers.
        EXPECT_EQ(archive.saved.back().segments.size(), segments);
        EXPECT_EQ(archive.saved.back().subject, "Kept");
        for (FlatButton* b : clearing) EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
        clearing.first()->click();
        // Asked right away: the emptied review is deleted once events run.
        EXPECT_FALSE(DiscardQuestion::openOver(frame)) << "a saved meeting is emptied at once";
        QCoreApplication::processEvents();
        EXPECT_TRUE(controller->segments().isEmpty());
        // Emptying also resets the count of failed chunks, not only the segments.
        EXPECT_EQ(controller->failedChunks(), 0);
        EXPECT_EQ(tab->screen(), MeetingScreen::startPanel);
        tab.reset();
        controller->setArchive(nullptr);
    }
}

// The home window's History tab on screen, as it reads the statistics now.
std::unique_ptr<QWidget> historyTabOnScreen() {
    // Builds a 520 × 489 page with the home window's background and a History tab filling it. It
    // is shown and given events so the tab reads the statistics now; the caller owns the page.
    auto page = std::make_unique<QWidget>();
    page->resize(520, 489);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, HomePalette::bg());
    page->setPalette(palette);
    page->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(page.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HistoryTab(page.get()));
    page->show();
    QCoreApplication::processEvents();
    return page;
}

// A disk that stays full: the save-error line's Discard lets the meeting go
// (after asking), leaving no row in the History tab either, and the next
// meeting starts and is saved once there is room, with its row there.
TEST_F(MeetingTabTest, AMeetingThatCannotBeSavedIsDiscardedAndTheNextOneIsSaved) {
    RecordingArchive archive;
    onAFullDisk(*controller, archive, MeetingMode::meeting);
    makeTab(MeetingTabScreens::standard());
    screenAs<StartPanel>()->startButton()->click();
    ASSERT_NO_FATAL_FAILURE(speak(2.5));
    stopFromTab(screenAs<LiveView>()->stopButton());
    auto* frame = screenAs<ReviewFrame>();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->saveProblem()->isVisibleTo(frame));
    FlatButton* discard = frame->saveProblem()->discardButton();
    EXPECT_TRUE(discard->isVisibleTo(frame));
    EXPECT_TRUE(discard->isEnabled());
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(discard);
    ASSERT_TRUE(accessible);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Discard");

    // On a full disk even the save-error line's own Discard asks first.
    discard->click();
    DiscardQuestion* question = openQuestion(frame);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->questionLabel()->text(), "This meeting is not saved. Discard it?");
    question->discardButton()->click();
    EXPECT_TRUE(controller->segments().isEmpty());
    EXPECT_TRUE(controller->saveError().isEmpty());
    ASSERT_EQ(tab->screen(), MeetingScreen::startPanel);
    auto* panel = screenAs<StartPanel>();
    EXPECT_TRUE(panel->startButton()->isEnabled());
    EXPECT_EQ(panel->startButton()->text(), "Start Meeting");
    {
        auto history = historyTabOnScreen();
        EXPECT_TRUE(history->findChild<HistoryTab*>()->showsEmptyState()) << "no row for it";
        screenshot(history.get(), QStringLiteral("history_tab_after_discard"));
    }
    EXPECT_TRUE(historyEntries().isEmpty());

    archive.failure.reset();
    // Records how many writes the archive had, so the new run's writes can be picked out by index.
    const size_t writes = archive.saved.size();
    panel->startButton()->click();
    ASSERT_EQ(tab->screen(), MeetingScreen::live);
    EXPECT_TRUE(pill->showsMeeting);
    ASSERT_NO_FATAL_FAILURE(speak(2.5));
    stopFromTab(screenAs<LiveView>()->stopButton());
    EXPECT_TRUE(controller->saveError().isEmpty());
    ASSERT_GT(archive.saved.size(), writes);
    // The new run's first write has an empty file name, so it does not reuse a file name from the
    // discarded meeting.
    EXPECT_TRUE(archive.saved[writes].fileName.isEmpty()) << "a file of its own";
    EXPECT_EQ(archive.saved.back().segments.size(), controller->segments().size());
    ASSERT_EQ(tab->screen(), MeetingScreen::review);
    EXPECT_FALSE(screenAs<ReviewFrame>()->saveProblem()->isVisibleTo(tab.get()));
    auto history = historyTabOnScreen();
    // The History tab, read again, shows exactly one row, for the new meeting.
    ASSERT_EQ(history->findChild<HistoryTab*>()->model()->rowCount(), 1);
    EXPECT_TRUE(historyEntries().first().textPreview.startsWith(QStringLiteral("Meeting \u2014")));
    screenshot(history.get(), QStringLiteral("history_tab_saved_meeting"));
    tab.reset();
    controller->setArchive(nullptr);
}

// Every part of a run failed: the review still comes up and says how many
// parts are missing, with Try Again.
TEST_F(MeetingTabTest, ARunWhosePartsAllFailedIsReviewedWithWhatIsMissing) {
    // Every chunk fails with an error, so the run ends with no segments and only missing parts.
    speech.answer = [](int) { return TranscriptionResult{std::nullopt, QStringLiteral("down")}; };
    controller->setMeetingMode(MeetingMode::transcription);
    makeTab();
    screenAs<StartPanel>()->startButton()->click();
    feed(2.5, 0.05f);
    stopFromTab(screenAs<LiveView>()->stopButton());
    ASSERT_GE(controller->missingParts(), 1);
    ASSERT_EQ(tab->screen(), MeetingScreen::review);
    auto* frame = screenAs<ReviewFrame>();
    auto* review = qobject_cast<TranscriptionReview*>(frame->body());
    ASSERT_TRUE(review);
    // With no segments, both counts use the plural: "0 segments" and "0 speakers".
    EXPECT_TRUE(review->statusLine()->text().endsWith(" \u2014 0 segments \u2014 0 speakers"))
        << review->statusLine()->text().toStdString();
    EXPECT_TRUE(frame->missingParts()->isVisibleTo(frame));
    EXPECT_EQ(frame->missingParts()->message()->text(),
              MissingPartsRow::messageFor(controller->missingParts()));
    // Clearing a run that has no segments goes straight back to the start panel.
    review->clearButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->screen(), MeetingScreen::startPanel);
}

}  // namespace
}  // namespace pralo::test
