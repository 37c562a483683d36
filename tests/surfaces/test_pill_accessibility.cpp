// The pill to a screen reader: a notification window named by what the pill
// says, told once per state (never per second), around a status display read
// as what it shows, whose running counter is read in its name and value text
// (nothing to step up or down) and whose actions are buttons.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <vector>

#include <QAccessible>
#include <QCoreApplication>
#include <QPointer>
#include <QRegularExpression>

#include "core/config.h"
#include "support/manual_time_service.h"
#include "surfaces/overlay_window.h"
#include "surfaces/pill_content_view.h"
#include "surfaces_test_kit.h"

namespace pralo {
namespace {

TEST(PillAccessibility, ThePillIsReadAsWhatItShows) {
    const struct {
        const char* name;
        std::function<void(PillContentView&)> set;
        QString spoken;
    } cases[] = {
        {"meeting",
         [](PillContentView& v) {
             v.appLabel = QStringLiteral("Meeting");
             v.displayText = QStringLiteral("0:03");
         },
         QStringLiteral("Meeting \u00b7 0:03")},
        {"recording into an application, replacing its selection",
         [](PillContentView& v) {
             v.appLabel = QStringLiteral("Text Editor");
             v.isReplacing = true;
             v.displayText = QStringLiteral("1.25s");
         },
         QStringLiteral("Text Editor \u00b7 Replace \u00b7 1.25s")},
        {"processing with the hint",
         [](PillContentView& v) {
             v.displayText = QStringLiteral("2.40s");
             v.showCancel = true;
         },
         QStringLiteral("2.40s \u00b7 tap to stop")},
        {"warming up",
         [](PillContentView& v) {
             v.displayText = QStringLiteral("Warming up");
             v.useCompactDisplayFont = true;
         },
         QStringLiteral("Warming up")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PillContentView view;
        c.set(view);
        EXPECT_EQ(view.spokenText(), c.spoken);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&view);
        ASSERT_TRUE(iface);
        EXPECT_EQ(iface->role(), QAccessible::StatusBar);
        EXPECT_EQ(iface->text(QAccessible::Name), c.spoken);
    }
}

// The pill a meeting shows, as the overlay drives it: read with the time it
// shows now, whenever asked.
TEST(PillAccessibility, TheMeetingPillIsReadWithTheTimeItShows) {
    QCoreApplication::setApplicationName(QStringLiteral("Tandril"));
    test::ManualTimeService time;
    Config config;
    test::FakePointerWatcher watcher;
    OverlayWindow overlay{config, &watcher};

    overlay.showMeeting();
    time.runDue();
    PillContentView* view = overlay.contentView();
    ASSERT_TRUE(view);
    QAccessibleInterface* pill = QAccessible::queryAccessibleInterface(view);
    EXPECT_EQ(pill->text(QAccessible::Name), QStringLiteral("Meeting \u00b7 0:00"));
    for (const auto& [seconds, shown] :
         {std::pair{3.4, "Meeting \u00b7 0:03"}, std::pair{75.0, "Meeting \u00b7 1:15"}}) {
        overlay.updateMeetingTime(seconds);
        EXPECT_EQ(pill->text(QAccessible::Name), QString::fromUtf8(shown));
    }
    overlay.hide();
    time.runDue();
}

class PillTelling : public ::testing::Test {
protected:
    PillTelling() { QCoreApplication::setApplicationName(QStringLiteral("Tandril")); }
    ~PillTelling() override {
        overlay.hide();
        time.runDue();
    }
    // Lets queued steps run and the pill draw (a redraw tells what changed);
    // notes each new name the pill's window took: what it said.
    void settle(std::chrono::milliseconds by = std::chrono::milliseconds(0)) {
        time.advance(by);
        QCoreApplication::processEvents();
        if (!overlay.window()) return;
        overlay.window()->repaint();
        const QString name = overlay.window()->accessibleName();
        if (!name.isEmpty() && (said.isEmpty() || said.last() != name)) said << name;
    }
    QStringList spoken() const { return said; }
    QStringList said;

    test::ManualTimeService time;
    Config config;
    test::FakePointerWatcher watcher;
    OverlayWindow overlay{config, &watcher};
};

// Through a dictation: the window is a notification named by the state;
// recording and processing are each told once however long they run, with
// the application they go to read but not told; the seconds are read with
// the display, never told, and are no value a reader could step; a paste
// nothing took is told with its keys.
TEST_F(PillTelling, EachStateIsToldOnceAndTheSecondsNever) {
    overlay.showRecording(false, QStringLiteral("Text Editor"));
    settle();
    QWidget* window = overlay.window();
    ASSERT_TRUE(window);
    QAccessibleInterface* pill = QAccessible::queryAccessibleInterface(window);
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->role(), QAccessible::Notification);
    EXPECT_EQ(pill->text(QAccessible::Name), QStringLiteral("Recording"));
    EXPECT_FALSE(pill->state().focused);

    for (int second = 0; second < 3; ++second) settle(std::chrono::milliseconds(1000));
    QAccessibleInterface* display = QAccessible::queryAccessibleInterface(overlay.contentView());
    ASSERT_TRUE(display);
    EXPECT_EQ(display->role(), QAccessible::StatusBar);
    EXPECT_TRUE(display->text(QAccessible::Name).startsWith(QStringLiteral("Text Editor \u00b7 ")))
        << display->text(QAccessible::Name).toStdString();
    EXPECT_EQ(display->text(QAccessible::Value), overlay.contentView()->displayText);
    EXPECT_NEAR(display->text(QAccessible::Value).chopped(1).toDouble(), 3.0, 0.1)
        << display->text(QAccessible::Value).toStdString();
    // Qt's bridge gives whatever has a value Increase and Decrease actions.
    const auto noActions = [display] {
        return !display->actionInterface() || display->actionInterface()->actionNames().isEmpty();
    };
    EXPECT_EQ(display->valueInterface(), nullptr) << "no value to step up or down";
    EXPECT_TRUE(noActions()) << "nothing to do with the display";
    // The seconds, as the display reads them, are what the check below finds.
    const QRegularExpression seconds(QStringLiteral("\\d\\.\\d\\ds"));
    ASSERT_TRUE(seconds.isValid());
    ASSERT_TRUE(display->text(QAccessible::Name).contains(seconds))
        << display->text(QAccessible::Name).toStdString();

    overlay.showProcessing();
    settle();
    for (int second = 0; second < 2; ++second) settle(std::chrono::milliseconds(1000));
    EXPECT_EQ(pill->text(QAccessible::Name), QStringLiteral("Processing"));
    EXPECT_EQ(display->valueInterface(), nullptr);
    EXPECT_TRUE(noActions());

    overlay.showPasteByHand(QStringLiteral("Ctrl+V"));
    settle();
    EXPECT_EQ(spoken(), QStringList({QStringLiteral("Recording"), QStringLiteral("Processing"),
                                     QStringLiteral("On the clipboard \u2014 press Ctrl+V")}));
    for (const QString& name : spoken()) {
        EXPECT_FALSE(name.contains(seconds)) << name.toStdString();
    }
    EXPECT_EQ(display->text(QAccessible::Value), QString()) << "no counter, no value";
    EXPECT_FALSE(overlay.window()->hasFocus());
}

// A processing that lasts offers "tap to stop": a button of the pill whose
// press cancels as a click does; the state is the same, so it is not told
// again.
TEST_F(PillTelling, TheHintToStopIsAButtonThatStopsAndTellsNothingNew) {
    int cancels = 0;
    overlay.onCancel = [&] { ++cancels; };
    overlay.showRecording(false, QString());
    settle();
    overlay.showProcessing();
    settle();
    settle(std::chrono::milliseconds(3100));
    QAccessibleInterface* display = QAccessible::queryAccessibleInterface(overlay.contentView());
    ASSERT_TRUE(display);
    ASSERT_EQ(display->childCount(), 1);
    QAccessibleInterface* stop = display->child(0);
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->role(), QAccessible::Button);
    EXPECT_EQ(stop->text(QAccessible::Name), QStringLiteral("tap to stop"));
    EXPECT_TRUE(overlay.contentView()->rect().contains(
        overlay.contentView()->mapFromGlobal(stop->rect().center())));
    ASSERT_TRUE(stop->actionInterface());
    EXPECT_EQ(stop->actionInterface()->actionNames(),
              QStringList{QAccessibleActionInterface::pressAction()});
    stop->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(spoken(), QStringList({QStringLiteral("Recording"), QStringLiteral("Processing")}));
}

// A request that fails for a reason that may pass is tried again, maybe
// more than once: the wait is told once as it begins, not again at the next
// try nor when the offer to stop joins it; the failure at the end is told
// with its Try Again.
TEST_F(PillTelling, ARetriedRequestIsToldOnceAndItsFailureOnce) {
    overlay.showRecording(false, QStringLiteral("Text Editor"));
    settle();
    overlay.showProcessing();
    settle();
    overlay.showRetrying();  // the first answer was a 503
    settle();
    settle(std::chrono::milliseconds(1000));
    overlay.showRetrying();  // so was the second
    settle();
    settle(std::chrono::milliseconds(3100));
    ASSERT_TRUE(overlay.contentView()->showCancel) << "a wait that lasts can be stopped";
    overlay.showRetrying();  // a third try
    settle();
    EXPECT_TRUE(overlay.contentView()->showCancel) << "and still can";
    settle(std::chrono::milliseconds(1000));
    overlay.showTranscriptionFailed(
        QStringLiteral("Couldn't transcribe: the speech service did not answer"), [] {});
    settle();
    EXPECT_EQ(spoken(),
              QStringList({QStringLiteral("Recording"), QStringLiteral("Processing"),
                           QStringLiteral("Trying again\u2026"),
                           QStringLiteral("Couldn't transcribe: the speech service did not "
                                          "answer \u00b7 Try Again")}));
}

// Any action the pill draws as a button is a button to a screen reader,
// named by its title, whose press does what a click on it does; it goes
// with the action.
TEST_F(PillTelling, AnActionOfThePillIsAButtonWithAPress) {
    overlay.showRecording(false, QString());
    settle();
    PillContentView* view = overlay.contentView();
    ASSERT_TRUE(view);
    int presses = 0;
    view->displayText = QStringLiteral("Not transcribed");
    view->stateText.clear();
    view->showCancel = true;
    view->cancelText = QStringLiteral("Try Again");
    view->onAction = [&] { ++presses; };
    view->update();
    settle();
    QAccessibleInterface* display = QAccessible::queryAccessibleInterface(view);
    ASSERT_EQ(display->childCount(), 1);
    QAccessibleInterface* button = display->child(0);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_EQ(button->text(QAccessible::Name), QStringLiteral("Try Again"));
    EXPECT_EQ(display->indexOfChild(button), 0);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(spoken().last(), QStringLiteral("Not transcribed \u00b7 Try Again"));

    view->showCancel = false;
    view->onAction = nullptr;
    EXPECT_EQ(display->childCount(), 0);
    EXPECT_FALSE(button->isValid()) << "gone with the action";
}

TEST(PillAccessibility, ACounterIsAValueAndATextIsNot) {
    const struct {
        const char* text;
        std::optional<double> seconds;
    } cases[] = {{"1.25s", 1.25},
                 {"0:03", 3.0},
                 {"62:05", 3725.0},
                 {"Warming up", std::nullopt},
                 {"Transcribing 1/3...", std::nullopt},
                 {"On the clipboard \u2014 press Ctrl+V", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PillContentView view;
        view.displayText = QString::fromUtf8(c.text);
        EXPECT_EQ(view.counterSeconds().has_value(), c.seconds.has_value());
        if (c.seconds) {
            EXPECT_DOUBLE_EQ(*view.counterSeconds(), *c.seconds);
        }
        EXPECT_EQ(view.message().isEmpty(), c.seconds.has_value());
    }
}

}  // namespace
}  // namespace pralo
