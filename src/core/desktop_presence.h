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
// none: the notice then says how to open the program's window), and the
// desktop's question about pressing keys, asked over the notice at set-up.
// Without a tray the home window opens by itself only at the end of a set-up
// the user went through (the first run, a sign-in after a sign-out), never at
// a mere start; it then waits while a dictation runs, while the ready notice
// shows and while the desktop's question is open, and it never takes the
// keyboard. Main thread only.
class DesktopPresence : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // A dictation is recording or being processed.
        std::function<bool()> dictating;
        // Makes the home window (on first use) and shows it, taking the
        // keyboard when `focus` (the user asked for it).
        std::function<void(bool focus)> showHomeWindow;
        // Whether the desktop shows the tray (see trayShown) has changed.
        std::function<void()> trayShownChanged;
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
    // The user went through a set-up (the first run, a sign-in after a
    // sign-out): without a tray its end lands at the home window.
    void landAtHomeWindow();
    // The user asked for the program (a second launch).
    void showOnRequest();
    // A dictation has ended (pasted, failed or cancelled): a window that
    // waited for it opens.
    void dictationEnded();

    void showReadyWindow(const QString& hotkeyDisplay);
    void closeReadyWindow();
    bool hasReadyWindow() const { return welcomeWindow_ != nullptr; }
    // The desktop has had no system tray for a while, so the tray menu cannot
    // be reached: the home window opens where a set-up ended there, else the
    // ready notice says so and how to open the program's window.
    void noTrayAvailable();

    // The tray menu can be reached now: there is one in this build and the
    // desktop shows it.
    bool trayShown() const { return menu_ && trayShown_; }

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
    // The home window a set-up ended at, once nothing holds it back.
    void openHomeWindowWhenDue();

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
    // A set-up ended here: without a tray, the home window opens.
    bool homeWindowDue_ = false;
    std::optional<TimeService::TimerId> trayGraceTimer_;
};

}  // namespace pralo
