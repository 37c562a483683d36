#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include "core/app_parts.h"
#include "core/session_keys.h"
#include "core/time_service.h"

namespace pralo {

// How the set-up program stays within the user's reach: the ready notice and
// how long it stays, the tray (or, after a grace, the news that there is
// none) and, without a tray, the window that takes its place; and the
// desktop's question about pressing keys, asked over the notice at set-up. A
// window that opens by itself waits while a dictation runs and while the
// desktop's question is open. Main thread only.
class DesktopPresence : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // A dictation is recording or being processed.
        std::function<bool()> dictating;
        // Makes the home window (on first use) and shows it.
        std::function<void()> showHomeWindow;
    };

    // How long the ready notice stays.
    static constexpr std::chrono::milliseconds kReadyWindowTime{8000};
    // How long the desktop may be without a system tray (at start-up, or after
    // one went away) before the user is told.
    static constexpr std::chrono::milliseconds kTrayGrace{5000};

    // `parts` outlive this object.
    DesktopPresence(const AppParts& parts, Hooks hooks, QObject* parent = nullptr);
    ~DesktopPresence() override;

    // The tray menu whose tray is followed from now on (null: none in this build).
    void watchTray(StatusMenu* menu);
    // Set-up is done: the tray is looked at, the ready notice shows, and the
    // desktop's question, where one is due, comes over it. What the desktop
    // answers later is followed.
    void announceReady(const QString& hotkeyDisplay);
    // A sign-in after a sign-out has ended: without a tray something must
    // stay in reach.
    void signedInAgain();
    // The user asked for the program (a second launch).
    void showOnRequest();
    // A dictation has ended (pasted, failed or cancelled): the window that
    // waited for it opens.
    void dictationEnded();

    void showReadyWindow(const QString& hotkeyDisplay);
    void closeReadyWindow();
    bool hasReadyWindow() const { return welcomeWindow_ != nullptr; }
    // The desktop has had no system tray for a while, so the tray menu cannot
    // be reached: opens the home window when this build has one, else the
    // ready window says how to quit.
    void noTrayAvailable();

    // The trigger's name as the notice and the log say it.
    QString hotkeyDisplay() const;

private:
    SessionKeys sessionKeys() const;
    TrayHint trayHint() const;
    // The desktop has answered something: the notice and the windows follow.
    void followSessionKeys();
    void scheduleReadyWindowFade();
    void followTray();
    void trayAvailabilityChanged();
    void startTrayGrace();
    // Without a tray, the window that takes its place. It waits while a
    // dictation runs (a window that opens takes the keyboard focus from the
    // application the text is meant for) and while the ready notice shows.
    void offerWindowWithoutTray();
    // The dictation or the ready notice that the window waited for has gone.
    void openWindowWithoutTrayWhenDue();

    const AppParts& parts_;
    Hooks hooks_;
    StatusMenu* menu_ = nullptr;
    std::unique_ptr<ReadyWindow> welcomeWindow_;
    std::optional<TimeService::TimerId> readyTimer_;
    // The desktop's question about pressing keys is open: the ready notice
    // waits to fade (and the home window with it).
    bool readyFadeHeld_ = false;
    bool trayShown_ = true;
    bool trayMissingReported_ = false;
    bool windowWithoutTrayDue_ = false;
    bool followingSessionKeys_ = false;
    std::optional<TimeService::TimerId> trayGraceTimer_;
};

}  // namespace pralo
