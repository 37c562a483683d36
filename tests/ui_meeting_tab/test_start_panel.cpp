// The start panel: subject, mode and template chips, system audio, the start
// button and the recent meetings.
#include "meeting_tab_kit.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "support/ink_colour.h"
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
            // A click: pressed at once, clicked when the press is over.
            for (int wait = 0; chip->isDown() && wait < 100; ++wait) QTest::qWait(10);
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
        // One named choice to a screen reader: each chip lies in the group.
        for (FlatButton* chip : panel()->templateChips()) {
            QAccessibleInterface* group = QAccessible::queryAccessibleInterface(chip)->parent();
            ASSERT_TRUE(group);
            EXPECT_EQ(group->role(), QAccessible::Grouping) << chip->text().toStdString();
            EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Meeting template"));
        }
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

// The chip row at a width: which part of it shows clear of the edge cues, and
// how each chip shows there.
class ChipRowTest : public StartPanelTest {
protected:
    // The home window has one size; narrower and wider rows guard the rule.
    static constexpr int kHomeWidth = 520;

    void showAt(int width) {
        makeTab();
        tab->resize(width, 480);
        QCoreApplication::processEvents();
        row = tab->findChild<QScrollArea*>("chipRow");
        ASSERT_TRUE(row);
        back = row->findChild<QAbstractButton*>("chipRowBack");
        more = row->findChild<QAbstractButton*>("chipRowMore");
        ASSERT_TRUE(back && more);
        chips = {panel()->transcriptionChip()};
        for (FlatButton* chip : panel()->templateChips()) chips << chip;
    }
    // `point` of `widget` in the row's viewport.
    int inViewport(QWidget* widget, QPoint point) const {
        return row->viewport()->mapFrom(tab.get(), widget->mapTo(tab.get(), point)).x();
    }
    // The row's visible part, in its viewport: all of it but the cues shown.
    std::pair<int, int> clearSpan() const {
        int left = 0;
        int right = row->viewport()->width();
        if (back->isVisible()) left = inViewport(back, QPoint(back->width(), 0));
        if (more->isVisible()) right = inViewport(more, QPoint(0, 0));
        return {left, right};
    }
    // The chip's left and right edges in the viewport.
    std::pair<int, int> edges(QWidget* chip) const {
        const int left = inViewport(chip, QPoint(0, 0));
        return {left, left + chip->width()};
    }
    bool wholly(QWidget* chip) const {
        const auto [left, right] = edges(chip);
        const auto [clearLeft, clearRight] = clearSpan();
        return left >= clearLeft && right <= clearRight;
    }
    // What must hold wherever the row rests: no chip is cut at the row's
    // start (the first one included), and a chip that does not show whole
    // lies behind a visible cue, at the row's edge.
    void checkRow() const {
        const auto [clearLeft, clearRight] = clearSpan();
        for (QWidget* chip : chips) {
            SCOPED_TRACE(static_cast<FlatButton*>(chip)->text().toStdString());
            const auto [left, right] = edges(chip);
            if (left < clearLeft) {
                EXPECT_LE(right, clearLeft) << "cut at the start of the row";
                EXPECT_TRUE(back->isVisible()) << "hidden without a cue";
            }
            if (right > clearRight) {
                EXPECT_TRUE(more->isVisible()) << "hidden without a cue";
            }
        }
        for (QAbstractButton* cue : {back, more}) {
            if (!cue->isVisible()) continue;
            const QRect at(QPoint(inViewport(cue, QPoint(0, 0)), 0), cue->size());
            EXPECT_TRUE(row->viewport()->rect().contains(at)) << "the cue itself shows";
            EXPECT_TRUE(at.left() == 0 || at.right() == row->viewport()->width() - 1);
        }
    }
    // The chips showing whole, by label.
    QStringList whole() const {
        QStringList shown;
        for (FlatButton* chip : chips) {
            if (wholly(chip)) shown << chip->text();
        }
        return shown;
    }
    void wheel(QPoint angle, QPoint pixels = {}, bool* accepted = nullptr) {
        const QPointF at(row->viewport()->width() / 2.0, row->viewport()->height() / 2.0);
        QWheelEvent event(at, row->viewport()->mapToGlobal(at), pixels, angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(row->viewport(), &event);
        if (accepted) *accepted = event.isAccepted();
    }

    QScrollArea* row = nullptr;
    QAbstractButton* back = nullptr;
    QAbstractButton* more = nullptr;
    QList<FlatButton*> chips;
};

// At rest, and after each click on a cue: every chip shows whole or behind a
// visible cue; the cues bring every chip in and lead back to the start.
TEST_F(ChipRowTest, EveryChipShowsWholeOrBehindAVisibleCue) {
    struct Case {
        int width;
        bool fits;
    };
    for (const Case c : {Case{kHomeWidth, false}, Case{400, false}, Case{760, true}}) {
        SCOPED_TRACE(c.width);
        controller->setMeetingTemplate(MeetingTemplate::general);
        ASSERT_NO_FATAL_FAILURE(showAt(c.width));
        checkRow();
        screenshot(tab.get(), QStringLiteral("start_panel_chips_%1").arg(c.width));
        EXPECT_FALSE(back->isVisible()) << "the row starts at its first chip";
        EXPECT_TRUE(wholly(chips.first()));
        EXPECT_EQ(more->isVisible(), !c.fits);
        EXPECT_EQ(wholly(chips.last()), c.fits) << "Interview";
        if (c.fits) {
            EXPECT_EQ(whole().size(), chips.size());
            tab.reset();
            continue;
        }

        QStringList seen = whole();
        for (int click = 0; click < 10 && more->isVisible(); ++click) {
            QTest::mouseClick(more, Qt::LeftButton);
            checkRow();
            seen << whole();
        }
        EXPECT_FALSE(more->isVisible());
        EXPECT_TRUE(wholly(chips.last())) << "Interview";
        for (FlatButton* chip : chips)
            EXPECT_TRUE(seen.contains(chip->text())) << chip->text().toStdString();
        screenshot(tab.get(), QStringLiteral("start_panel_chips_%1_end").arg(c.width));

        for (int click = 0; click < 10 && back->isVisible(); ++click) {
            QTest::mouseClick(back, Qt::LeftButton);
            checkRow();
        }
        EXPECT_TRUE(wholly(chips.first()));
        EXPECT_EQ(row->horizontalScrollBar()->value(), 0);
        // A click on a chip still chooses it, next to a cue too.
        QTest::mouseClick(chips[chips.size() - 2], Qt::LeftButton);
        EXPECT_EQ(controller->meetingTemplate(), MeetingTemplate::salesCall);
        tab.reset();
    }
}

// A chip the row's end cuts is not half in view: the cue there starts where
// the last whole chip ends and covers it, at every resting place of the row.
TEST_F(ChipRowTest, AChipCutAtTheEndLiesWhollyUnderTheCue) {
    for (int width : {kHomeWidth, 400}) {
        SCOPED_TRACE(width);
        controller->setMeetingTemplate(MeetingTemplate::general);
        ASSERT_NO_FATAL_FAILURE(showAt(width));
        for (int click = 0; click < 10; ++click) {
            ASSERT_TRUE(more->isVisible() || click > 0);
            const int cueLeft = inViewport(more, QPoint(0, 0));
            const QImage shown = tab->grab().toImage();
            for (FlatButton* chip : chips) {
                SCOPED_TRACE(chip->text().toStdString());
                const auto [left, right] = edges(chip);
                if (!more->isVisible() || right <= cueLeft) continue;
                EXPECT_GE(left, cueLeft) << "cut by the cue's edge, half in view";
                // Nothing of it shows through the cue: the page's colour
                // where its edge and its label begin (short of the chevron's
                // round button at the cue's end).
                const int chevron = inViewport(more, QPoint(more->width() - 22, 0));
                for (const int x : {1, 10}) {
                    if (inViewport(chip, QPoint(x, 0)) >= chevron) continue;
                    const QPoint at = chip->mapTo(tab.get(), QPoint(x, chip->height() / 2));
                    const QColor seen = shown.pixelColor(at);
                    const QColor page = HomePalette::bg();
                    EXPECT_LE(std::abs(seen.red() - page.red()) +
                                  std::abs(seen.green() - page.green()) +
                                  std::abs(seen.blue() - page.blue()),
                              6)
                        << "at " << x << ": " << seen.name().toStdString();
                }
            }
            if (click == 0)
                screenshot(tab.get(), QStringLiteral("start_panel_chips_cut_%1").arg(width));
            if (!more->isVisible()) break;
            QTest::mouseClick(more, Qt::LeftButton, Qt::NoModifier,
                              QPoint(more->width() - 10, more->height() / 2));
            time.advance(1s);
        }
        tab.reset();
    }
}

// Clicks where a cue's chevron is (or was): a click on the cue brings the next
// chips in; a second click a moment later, after the row moved or the cue
// went at the row's end, is still the chevron's and only scrolls, however it
// arrives (a second click or a double click), even on the chip now under
// the pointer. Once the moment has passed, a click there chooses that chip.
TEST_F(ChipRowTest, AQuickSecondClickOnAChevronOnlyScrolls) {
    enum class Second { click, doubleClick };
    for (Second second : {Second::click, Second::doubleClick}) {
        SCOPED_TRACE(second == Second::click ? "click" : "double click");
        controller->setMeetingMode(MeetingMode::meeting);
        controller->setMeetingTemplate(MeetingTemplate::general);
        ASSERT_NO_FATAL_FAILURE(showAt(kHomeWidth));
        QScrollBar* bar = row->horizontalScrollBar();
        // A click at a point of the tab, on whatever lies there.
        const auto clickAt = [&](QPoint at, bool twice) {
            QWidget* target = tab->childAt(at);
            ASSERT_TRUE(target);
            const QPoint local = target->mapFrom(tab.get(), at);
            if (twice) {
                // The second press of a double click, and its release.
                QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, local);
                QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, local);
            } else {
                QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, local);
            }
            QCoreApplication::processEvents();
        };
        const auto chosen = [&] {
            return std::pair(controller->meetingMode(), controller->meetingTemplate());
        };
        const auto before = chosen();

        // Forward to the row's end, click after click on the chevron's place
        // (at the cue's outer end, however much of a cut chip it covers).
        const QPoint chevron =
            more->mapTo(tab.get(), QPoint(more->width() - 10, more->height() / 2));
        for (int click = 0; click < 10 && more->isVisible(); ++click) {
            ASSERT_EQ(tab->childAt(chevron), more);
            clickAt(chevron, false);
        }
        ASSERT_EQ(bar->value(), bar->maximum());
        ASSERT_FALSE(more->isVisible());
        ASSERT_NE(tab->childAt(chevron), nullptr);
        ASSERT_NE(tab->childAt(chevron), more) << "a chip lies where the chevron was";
        clickAt(chevron, second == Second::doubleClick);
        EXPECT_EQ(chosen(), before) << "the chip under the chevron's place is not chosen";
        EXPECT_EQ(bar->value(), bar->maximum());
        screenshot(tab.get(), QStringLiteral("start_panel_chips_after_quick_clicks_%1")
                                  .arg(second == Second::click ? "click" : "double"));

        // Back to the start the same way: the transcription chip slides under
        // the back chevron's place.
        const QPoint backChevron = back->mapTo(tab.get(), back->rect().center());
        for (int click = 0; click < 10 && back->isVisible(); ++click) {
            time.advance(1s);
            ASSERT_EQ(tab->childAt(backChevron), back);
            clickAt(backChevron, false);
        }
        ASSERT_EQ(bar->value(), 0);
        clickAt(backChevron, second == Second::doubleClick);
        EXPECT_EQ(chosen(), before) << "not switched to transcription";

        // A moment later the chip there is an ordinary chip again.
        time.advance(1s);
        clickAt(backChevron, false);
        EXPECT_EQ(controller->meetingMode(), MeetingMode::transcription);
        tab.reset();
    }
}

// Wherever the row rests, the line between the transcription chip and the
// templates shows only clear of the back cue: through the cue's fade the
// picture is the fade's alone (the line's column looks like its neighbours).
TEST_F(ChipRowTest, TheSeparatorNeverShowsThroughTheBackCue) {
    for (int width : {kHomeWidth, 400}) {
        SCOPED_TRACE(width);
        controller->setMeetingTemplate(MeetingTemplate::general);
        ASSERT_NO_FATAL_FAILURE(showAt(width));
        QWidget* separator = row->findChild<QWidget*>("chipSeparator");
        ASSERT_TRUE(separator);
        bool underTheCue = false;
        for (int click = 0; click < 10 && more->isVisible(); ++click) {
            QTest::mouseClick(more, Qt::LeftButton);
            time.advance(1s);
            const int at = separator->mapTo(row->viewport(), QPoint()).x();
            if (!back->isVisible() || at < 0 || at >= back->width()) continue;
            underTheCue = true;
            // The cue's picture around the line's column, at the chips' middle.
            const QImage picture =
                row->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const int y = separator->mapTo(row->viewport(), separator->rect().center()).y();
            EXPECT_TRUE(sameColour(picture.pixelColor(at, y), picture.pixelColor(at + 1, y), 2))
                << "the line shows at " << at << ": "
                << picture.pixelColor(at, y).name().toStdString() << " beside "
                << picture.pixelColor(at + 1, y).name().toStdString();
            screenshot(tab.get(),
                       QStringLiteral("start_panel_chips_%1_separator_under_cue").arg(width));
        }
        EXPECT_TRUE(underTheCue) << "some stop puts the line under the back cue";
        // Back at the start it shows again.
        row->horizontalScrollBar()->setValue(0);
        EXPECT_TRUE(separator->isVisible());
        tab.reset();
    }
}

// A mouse wheel (turned either way, by notches or finely) or a touchpad moves
// the row chip by chip: it never rests where the first chip is cut, reaches
// the last chip, and at either end leaves the wheel to the page.
TEST_F(ChipRowTest, TheWheelMovesTheRowChipByChip) {
    struct Case {
        const char* name;
        int width;
        QPoint angle;   // per event, turned towards the user
        QPoint pixels;  // per event, from a touchpad
    };
    const Case cases[] = {
        {"notches", kHomeWidth, {0, -120}, {}},  {"fine wheel", kHomeWidth, {0, -30}, {}},
        {"sideways", kHomeWidth, {-120, 0}, {}}, {"touchpad", kHomeWidth, {0, -24}, {-20, -3}},
        {"notches, narrow", 400, {0, -120}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(showAt(c.width));
        QScrollBar* bar = row->horizontalScrollBar();
        int moves = 0;
        for (int event = 0; event < 200 && more->isVisible(); ++event) {
            const int before = bar->value();
            bool accepted = false;
            wheel(c.angle, c.pixels, &accepted);
            EXPECT_TRUE(accepted);
            if (bar->value() != before) {
                ++moves;
                checkRow();
            }
        }
        EXPECT_TRUE(wholly(chips.last())) << "Interview";
        EXPECT_GE(moves, 1);
        bool accepted = true;
        wheel(c.angle, c.pixels, &accepted);
        EXPECT_FALSE(accepted) << "at the end the page scrolls on";

        for (int event = 0; event < 200 && back->isVisible(); ++event) {
            wheel(-c.angle, -c.pixels);
            checkRow();
        }
        EXPECT_EQ(bar->value(), 0);
        EXPECT_TRUE(wholly(chips.first()));
        wheel(-c.angle, -c.pixels, &accepted);
        EXPECT_FALSE(accepted) << "at the start the page scrolls on";
        tab.reset();
    }
}

// The chips are one group of options: the row opens where the chosen chip
// shows whole, Tab enters the row at the chosen chip and leaves it with the
// next Tab, and the arrow keys step along the row, choosing each chip; the
// chip with the focus always shows whole.
TEST_F(ChipRowTest, TheKeyboardReachesEveryChipAndShowsIt) {
    struct Case {
        int width;
        MeetingTemplate chosen;
    };
    const Case cases[] = {{kHomeWidth, MeetingTemplate::general},
                          {kHomeWidth, MeetingTemplate::interview},
                          {400, MeetingTemplate::sprintPlanning}};
    for (const Case& c : cases) {
        const MeetingTemplate chosen = c.chosen;
        SCOPED_TRACE(
            QStringLiteral("%1 at %2").arg(displayName(chosen)).arg(c.width).toStdString());
        controller->setMeetingMode(MeetingMode::meeting);
        controller->setMeetingTemplate(chosen);
        ASSERT_NO_FATAL_FAILURE(showAt(c.width));
        FlatButton* current = chips[1 + allMeetingTemplates().indexOf(chosen)];
        ASSERT_TRUE(current->isChecked());
        EXPECT_TRUE(wholly(current)) << "the chosen chip shows when the panel opens";
        checkRow();
        tab->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(tab.get()));
        panel()->subjectField()->setFocus(Qt::OtherFocusReason);
        const QImage unfocused = current->grab().toImage();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), current);
        EXPECT_TRUE(wholly(current));
        checkRow();
        EXPECT_NE(current->grab().toImage(), unfocused) << "no focus ring";
        if (chosen == MeetingTemplate::interview)
            screenshot(tab.get(), "start_panel_chips_keyboard");

        auto stepTo = [&](qsizetype i, Qt::Key key) {
            SCOPED_TRACE(chips[i]->text().toStdString());
            QTest::keyClick(QApplication::focusWidget(), key);
            ASSERT_EQ(QApplication::focusWidget(), chips[i]);
            EXPECT_TRUE(chips[i]->isChecked());
            EXPECT_TRUE(wholly(chips[i]));
            checkRow();
        };
        const qsizetype from = chips.indexOf(current);
        for (qsizetype i = from + 1; i < chips.size(); ++i) stepTo(i, Qt::Key_Right);
        EXPECT_EQ(controller->meetingTemplate(), MeetingTemplate::interview);
        for (qsizetype i = chips.size() - 2; i >= 0; --i) stepTo(i, Qt::Key_Left);
        EXPECT_EQ(controller->meetingMode(), MeetingMode::transcription);
        EXPECT_EQ(row->horizontalScrollBar()->value(), 0);

        // Out of the row with one Tab, and back in at the chosen chip.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), panel()->systemAudioSwitch());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), chips.first());
        tab.reset();
    }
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
