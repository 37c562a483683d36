#pragma once

#include <array>
#include <functional>
#include <memory>

#include <QCoro/QCoroTask>
#include <QString>

#include "core/app_parts.h"

class QWidget;

namespace pralo {

class HomeViewModel;

// What the home window needs of the rest of the application. `standard()`
// wires the real services; tests replace single entries.
struct HomeServices {
    // Synchronises the statistics with the backend (results reach the
    // statistics store's server figures).
    std::function<QCoro::Task<>()> syncStats;
    // Whether the on-device speech engine can run on this computer.
    std::function<bool()> localEngineAvailable;
    // The activation-policy switch of the desktop hooks: regular while a home
    // window shows, accessory afterwards. A tray application has nothing to
    // switch, so it may be empty.
    std::function<void(bool regular)> setActivationPolicy;
    // The support address shown on the dashboard; empty hides the line.
    std::function<QString()> supportEmail;
    // Opens the onboarding's voice-profile step alone; empty does nothing.
    std::function<void()> openVoiceProfileSetup;
    // What the window offers in the tray menu's place: the version it shows,
    // the update check (its outcome in one line for the user; empty where the
    // build has no update feed), and the way out, as the tray menu's Quit.
    std::function<QString()> version;
    std::function<QCoro::Task<QString>()> checkForUpdates;
    std::function<void()> quit;

    static HomeServices standard();
};

// What a tab page gets when the home view builds it.
struct HomeTabContext {
    // The window's view model (shared by every page of the window).
    std::shared_ptr<HomeViewModel> viewModel;
    // Start and stop a meeting through the window's controller; they do
    // nothing while the application has not installed its callbacks.
    std::function<void()> onStartMeeting;
    std::function<void()> onStopMeeting;
    const HomeServices* services = nullptr;
};

// Builds a tab's page as a child of `parent`. The home view builds a page each
// time its tab becomes the selected one and deletes it when another tab is
// selected, so a page's own state lives exactly as long as its tab is shown.
using HomeTabPageFactory = std::function<QWidget*(const HomeTabContext&, QWidget* parent)>;

// The page factory of each tab. The built-in set has the Dashboard and the
// History; the Settings page registers itself in `builtIn()` and the Meeting
// page, which lives in its own library, is registered by the application:
//
//     HomeTabPages pages = HomeTabPages::builtIn();
//     pages.set(HomeTab::Meeting, [](const HomeTabContext& context, QWidget* parent) {
//         return new MeetingTab(MeetingModeController::shared(), context.onStartMeeting,
//                               context.onStopMeeting, parent);
//     });
//
// A tab without a factory keeps its place in the tab bar and shows an empty
// page.
class HomeTabPages {
public:
    static HomeTabPages builtIn();

    void set(HomeTab tab, HomeTabPageFactory factory);
    bool has(HomeTab tab) const;
    // The page, or an empty page when the tab has no factory.
    QWidget* make(HomeTab tab, const HomeTabContext& context, QWidget* parent) const;

private:
    std::array<HomeTabPageFactory, 4> factories_;
};

}  // namespace pralo
