#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "surfaces/retired_widgets.h"
#include "ui/home/home_tab_pages.h"
#include "ui/meeting_tab/meeting_tab_screens.h"
#include "ui/meeting_tab/meeting_tab_state.h"

class QVBoxLayout;

namespace pralo {

class MeetingModeController;

// The Meeting tab of the home window: shows one of five screens (live view,
// review, saved-meeting detail, history, start panel), chosen anew whenever
// the controller or the tab's own state changes. Starting and stopping go
// through the two callbacks, never to the controller directly.
class HomeToast;

class MeetingTab : public QWidget {
    Q_OBJECT
public:
    MeetingTab(MeetingModeController& controller, std::function<void()> onStartMeeting,
               std::function<void()> onStopMeeting,
               MeetingTabScreens screens = MeetingTabScreens::standard(),
               QWidget* parent = nullptr);
    ~MeetingTab() override;

    // The home window's Meeting page: a new tab on `controller` (asked for
    // when the page is built) with the window's start and stop.
    static HomeTabPageFactory pageFactory(
        std::function<MeetingModeController&()> controller,
        MeetingTabScreens screens = MeetingTabScreens::standard());

    MeetingModeController& controller() const { return controller_; }
    MeetingTabState& state() const { return *state_; }
    MeetingScreen screen() const { return screen_; }
    // The widget of the screen on show.
    QWidget* screenWidget() const { return current_; }
    // Where the tab tells what happened (a meeting deleted), wherever the
    // keyboard is: a notification to a screen reader.
    HomeToast* toast();

    // The saved-meeting detail's callbacks: back to the history; delete the
    // meeting (to the desktop's trash, else for good once the user agrees in
    // the question asked over the detail), then the start panel.
    void detailBack();
    void detailDelete(const PastMeeting& meeting);

private:
    void updateScreen();
    // The saved meeting on show is shown anew when its missing parts changed
    // (they came, or a part of it is still missing).
    void followSavedMeeting();
    QWidget* buildScreen(MeetingScreen screen);

    MeetingModeController& controller_;
    std::function<void()> onStartMeeting_;
    std::function<void()> onStopMeeting_;
    MeetingTabScreens screens_;
    MeetingTabState* state_;
    QVBoxLayout* layout_;
    MeetingScreen screen_ = MeetingScreen::startPanel;
    QPointer<QWidget> current_;
    RetiredWidgets retired_;
    bool built_ = false;
    // The saved meeting whose detail was left by its Back: its row in the
    // history takes the keyboard.
    QString returnTo_;
    HomeToast* toast_ = nullptr;
};

}  // namespace pralo
