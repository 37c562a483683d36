// The start panel: subject, mode and template chips, system audio, the start
// button and the recent meetings.
#include "meeting_tab_kit.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "ui/meeting_tab/live_view.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/start_panel.h"

namespace pralo::test {
namespace {

class StartPanelTest : public MeetingTabTest {
protected:
    StartPanel* panel() { return screenAs<StartPanel>(); }
    // The chips that show as selected.
    QStringList selectedChips() {
        QStringList selected;
        if (panel()->transcriptionChip()->isChecked()) selected << "Transcription";
        for (FlatButton* chip : panel()->templateChips()) {
            if (chip->isChecked()) selected << chip->text();
        }
        return selected;
    }
};

// How a person chooses a chip: the mouse, the keyboard, or an assistive
// technology's action (which toggles a checkable button without a click).
enum class Choose { click, spaceKey, accessibleToggle };

void choose(FlatButton* chip, Choose how) {
    switch (how) {
        case Choose::click:
            QTest::mouseClick(chip, Qt::LeftButton);
            break;
        case Choose::spaceKey:
            chip->setFocus(Qt::TabFocusReason);
            QTest::keyClick(chip, Qt::Key_Space);
            break;
        case Choose::accessibleToggle: {
            QAccessibleInterface* button = QAccessible::queryAccessibleInterface(chip);
            ASSERT_TRUE(button && button->actionInterface());
            const QStringList actions = button->actionInterface()->actionNames();
            ASSERT_TRUE(actions.contains(QAccessibleActionInterface::toggleAction()))
                << actions.join(", ").toStdString();
            button->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
            break;
        }
    }
    QCoreApplication::processEvents();
}

TEST_F(StartPanelTest, ChipsSetModeAndTemplateWithExactlyOneSelected) {
    for (Choose how : {Choose::click, Choose::spaceKey, Choose::accessibleToggle}) {
        SCOPED_TRACE(int(how));
        controller->setMeetingMode(MeetingMode::meeting);
        controller->setMeetingTemplate(MeetingTemplate::general);
        makeTab();
        tab->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
        ASSERT_TRUE(panel());
        QStringList labels;
        for (FlatButton* chip : panel()->templateChips()) labels << chip->text();
        EXPECT_EQ(labels, (QStringList{"General", "1:1", "Standup", "Sprint Planning", "Sales Call",
                                       "Interview"}));
        EXPECT_EQ(selectedChips(), QStringList{"General"});
        EXPECT_EQ(panel()->subjectField()->placeholderText(), "Subject (optional)");
        EXPECT_EQ(panel()->startButton()->text(), "Start Meeting");

        struct Step {
            QString tap;  // "Transcription" or a template's label
            MeetingMode mode;
            MeetingTemplate meetingTemplate;
            QString placeholder;
            QString button;
        };
        const Step steps[] = {
            {"Standup", MeetingMode::meeting, MeetingTemplate::standup, "Subject (optional)",
             "Start Meeting"},
            // Not a toggle: choosing the chosen chip again changes nothing.
            {"Standup", MeetingMode::meeting, MeetingTemplate::standup, "Subject (optional)",
             "Start Meeting"},
            {"Transcription", MeetingMode::transcription, MeetingTemplate::standup,
             "Topic (optional)", "Start Transcription"},
            {"Transcription", MeetingMode::transcription, MeetingTemplate::standup,
             "Topic (optional)", "Start Transcription"},
            {"Interview", MeetingMode::meeting, MeetingTemplate::interview, "Subject (optional)",
             "Start Meeting"},
            {"1:1", MeetingMode::meeting, MeetingTemplate::oneOnOne, "Subject (optional)",
             "Start Meeting"},
        };
        for (const Step& step : steps) {
            SCOPED_TRACE(step.tap.toStdString());
            FlatButton* chip = step.tap == "Transcription" ? panel()->transcriptionChip() : nullptr;
            for (FlatButton* each : panel()->templateChips()) {
                if (each->text() == step.tap) chip = each;
            }
            ASSERT_TRUE(chip);
            ASSERT_NO_FATAL_FAILURE(choose(chip, how));
            EXPECT_EQ(controller->meetingMode(), step.mode);
            EXPECT_EQ(controller->meetingTemplate(), step.meetingTemplate);
            EXPECT_EQ(panel()->subjectField()->placeholderText(), step.placeholder);
            EXPECT_EQ(panel()->startButton()->text(), step.button);
            EXPECT_EQ(
                selectedChips(),
                QStringList{step.mode == MeetingMode::transcription ? "Transcription" : step.tap});
        }
        // The controller changed elsewhere (a new meeting from the tray): the chips follow.
        controller->setMeetingMode(MeetingMode::meeting);
        controller->setMeetingTemplate(MeetingTemplate::salesCall);
        EXPECT_EQ(selectedChips(), QStringList{"Sales Call"});
        tab.reset();
    }
}

TEST_F(StartPanelTest, EveryChipCanBeScrolledOrTabbedIntoView) {
    makeTab();
    auto* row = tab->findChild<QScrollArea*>("chipRow");
    ASSERT_TRUE(row);
    FlatButton* interview = panel()->templateChips().last();
    ASSERT_EQ(interview->text(), "Interview");
    auto inView = [&](QWidget* chip) {
        const QRect shown(chip->mapTo(row->viewport(), QPoint(0, 0)), chip->size());
        return row->viewport()->rect().contains(shown);
    };
    ASSERT_FALSE(inView(interview)) << "the row fits: nothing to scroll at this width";

    // An ordinary mouse wheel, turned towards the user, moves the row on.
    QScrollBar* bar = row->horizontalScrollBar();
    for (int notch = 0; notch < 20 && !inView(interview); ++notch) {
        const QPointF at(row->viewport()->width() / 2.0, row->viewport()->height() / 2.0);
        QWheelEvent wheel(at, row->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(row->viewport(), &wheel);
        EXPECT_TRUE(wheel.isAccepted() || bar->value() == bar->maximum());
    }
    EXPECT_TRUE(inView(interview));
    EXPECT_EQ(bar->value(), bar->maximum());
    screenshot(tab.get(), "start_panel_chips_scrolled");
    // Back the other way, to the first chip.
    for (int notch = 0; notch < 20 && bar->value() > 0; ++notch) {
        const QPointF at(4, 4);
        QWheelEvent wheel(at, row->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(row->viewport(), &wheel);
    }
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(inView(panel()->transcriptionChip()));

    // The keyboard: a chip that takes the focus comes into view.
    tab->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
    interview->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(inView(interview));
    panel()->transcriptionChip()->setFocus(Qt::BacktabFocusReason);
    EXPECT_TRUE(inView(panel()->transcriptionChip()));
}

TEST_F(StartPanelTest, SubjectAndSystemAudioWriteTheControllerBothWays) {
    makeTab();
    QTest::keyClicks(panel()->subjectField(), "Roadmap");
    EXPECT_EQ(controller->subject(), "Roadmap") << "every keystroke";
    controller->setSubject(QString());
    EXPECT_TRUE(panel()->subjectField()->text().isEmpty());

    panel()->systemAudioSwitch()->click();
    EXPECT_TRUE(controller->captureSystemAudio());
    // The engine turns it off when the capture cannot start.
    controller->setCaptureSystemAudio(false);
    EXPECT_FALSE(panel()->systemAudioSwitch()->isChecked());
}

TEST_F(StartPanelTest, TheStartButtonWorksWithAnEmptySubject) {
    makeTab();
    ASSERT_TRUE(controller->subject().isEmpty());
    panel()->startButton()->click();
    EXPECT_TRUE(controller->isActive());
}

TEST_F(StartPanelTest, WhileTheLastMeetingIsStillStoppingStartSaysSoAndTakesNoClick) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        QString lastAnswer;  // the text of the last part, which comes 4 s late
        MeetingScreen after;
    };
    // A late part with words opens the review; a silent one leaves the start
    // panel, ready for the next meeting.
    const Case cases[] = {
        {"late words", QStringLiteral("The last words, late"), MeetingScreen::review},
        {"late silence", QString(), MeetingScreen::startPanel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller->setSegments({});
        speech.answer = [&c](int) { return TranscriptionResult{c.lastAnswer, {}}; };
        speech.delay = [](int) { return 4000ms; };
        makeTab(MeetingTabScreens::standard());
        ASSERT_TRUE(panel());
        panel()->startButton()->click();
        QCoreApplication::processEvents();
        ASSERT_TRUE(controller->isActive());
        feed(1.0, 0.05f);
        screenAs<LiveView>()->stopButton()->click();
        QCoreApplication::processEvents();

        // Stopping, nothing transcribed yet: the start panel, whose button
        // tells why it waits.
        ASSERT_TRUE(controller->isStopping());
        ASSERT_TRUE(controller->segments().isEmpty());
        ASSERT_EQ(tab->screen(), MeetingScreen::startPanel);
        FlatButton* start = panel()->startButton();
        EXPECT_FALSE(start->isEnabled());
        EXPECT_TRUE(start->isSpinning());
        EXPECT_EQ(start->text(), "Finishing the last meeting...");
        screenshot(tab.get(), "start_panel_while_stopping");
        QTest::mouseClick(start, Qt::LeftButton);
        EXPECT_FALSE(controller->isActive());

        ASSERT_TRUE(drive([&] { return !controller->isStopping(); }));
        QCoreApplication::processEvents();
        EXPECT_EQ(tab->screen(), c.after);
        if (c.after == MeetingScreen::startPanel) {
            start = panel()->startButton();
            EXPECT_TRUE(start->isEnabled());
            EXPECT_FALSE(start->isSpinning());
            EXPECT_EQ(start->text(), "Start Meeting");
            QTest::mouseClick(start, Qt::LeftButton);
            EXPECT_TRUE(controller->isActive()) << "the next meeting starts";
            delegate->stopMeeting();
            ASSERT_TRUE(drive([&] { return !engine.isActive() && !controller->isStopping(); }));
        }
        tab.reset();
    }
}

TEST_F(StartPanelTest, TheRecentSectionShowsTheThreeNewestAndViewAllOpensTheHistory) {
    struct Case {
        int saved;
        int rows;
    };
    for (const Case c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{5, 3}}) {
        SCOPED_TRACE(c.saved);
        QList<PastMeeting> meetings;
        for (int i = 0; i < c.saved; ++i) {
            meetings << saved(QStringLiteral("meeting_%1.md").arg(i), QStringLiteral("M%1").arg(i));
        }
        setSavedMeetings(meetings);
        makeTab();
        const QList<RecentMeetingRow*> rows = panel()->recentRows();
        ASSERT_EQ(rows.size(), c.rows);
        for (int i = 0; i < c.rows; ++i) EXPECT_EQ(rows[i]->text(), QStringLiteral("M%1").arg(i));
        EXPECT_EQ(panel()->viewAllButton() != nullptr, c.saved > 0)
            << "no header, divider or View All without saved meetings";
        if (c.saved == 5) screenshot(tab.get(), "start_panel_recent");
        if (c.saved == 0) screenshot(tab.get(), "start_panel_empty");
        if (panel()->viewAllButton()) {
            panel()->viewAllButton()->click();
            QCoreApplication::processEvents();
            EXPECT_EQ(tab->screen(), MeetingScreen::history);
        }
    }
}

TEST_F(StartPanelTest, ARecentRowShowsTitleDateDurationAndModeIcon) {
    PastMeeting transcription = saved("t.md", "");
    transcription.mode = MeetingMode::transcription;
    transcription.enhancedNotes = EnhancedMeetingNotes{};
    PastMeeting withNotes = saved("n.md", "Sync");
    withNotes.mode = std::nullopt;  // an older file
    withNotes.enhancedNotes = EnhancedMeetingNotes();
    withNotes.enhancedNotes->title = "Notes Title";
    PastMeeting plain = saved("p.md", "", {}, QString());
    plain.mode = std::nullopt;

    struct Case {
        PastMeeting meeting;
        QString title;
        QString dateLine;
        QString icon;
    };
    const Case cases[] = {
        {transcription, "Transcription", "Mar 14, 2026 at 9:30 AM \u00b7 12:30", "waveform"},
        {withNotes, "Notes Title", "Mar 14, 2026 at 9:30 AM \u00b7 12:30", "sparkles"},
        {plain, "Meeting", "Mar 14, 2026 at 9:30 AM", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        RecentMeetingRow row(c.meeting);
        EXPECT_EQ(row.text(), c.title);
        EXPECT_EQ(row.dateLine(), c.dateLine);
        EXPECT_EQ(pastMeetingModeIcon(c.meeting), c.icon);
    }
}

}  // namespace
}  // namespace pralo::test
