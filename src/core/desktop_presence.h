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
#include "platform/idle_monitor.h"

namespace pralo {

// How the set-up program stays within the user's reach: the ready notice and
// how long it stays, the tray (or, after a grace, the news that there is
// none: the notice then says how to open the program's window), and the
// desktop's question about pressing keys at set-up. The question takes the
// keyboard, so where the desktop tells when the user last typed
// (IdleMonitor) it waits for a pause in the typing (kQuestionPause; after
// kQuestionWaitLimit, for the shortest pause that shows no key is held), and
// for a dictation to end. The ready notice waits until the question is
// answered (its time counts from when it shows) and goes meanwhile when a
// question is asked while it shows, so that it never stands under it. A
// consent the desktop lost by itself (its service restarted) is asked for
// again the same way.
// Without a tray the home window opens only at the end of a set-up the user
// went through (the first run, a sign-in after a sign-out), never at a mere
// start; it then waits while a dictation runs, while the ready notice shows
// and while the desktop's question is open, and comes in front with the
// keyboard (the set-up's last click asked for it) unless the user has
// dictated into another window meanwhile. Main thread only.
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
    // The pause in the user's typing the desktop's question waits for.
    static constexpr std::chrono::milliseconds kQuestionPause{1500};
    // How long after set-up it waits for such a pause at most; from then on
    // (and after a dictation) it waits only until no key is held.
    static constexpr std::chrono::milliseconds kQuestionWaitLimit{60000};
    // Longer than a held key's repeat interval and a keystroke's press.
    static constexpr std::chrono::milliseconds kNoKeyHeld{500};

    // `parts` outlive this object.
    DesktopPresence(const AppParts& parts, Hooks hooks, QObject* parent = nullptr);
    ~DesktopPresence() override;

    // The tray menu whose tray is followed from now on (null: none in this build).
    void watchTray(StatusMenu* menu);
    // Set-up is done: the tray is looked at, the desktop's question is asked
    // where one is due, and the ready notice shows once it is answered (at
    // once where none is due). What the desktop answers later is followed.
    void announceReady(const QString& hotkeyDisplay);
    // The user went through a set-up (the first run, a sign-in after a
    // sign-out): without a tray its end lands at the home window.
    void landAtHomeWindow();
    // The user asked for the program (a second launch).
    void showOnRequest();
    // A dictation has ended (pasted, failed or cancelled): a window that
    // waited for it opens, and a question that waited for it is asked.
    void dictationEnded();
    // The desktop's question waits for a pause in the typing.
    bool questionWaiting() const { return questionDue_; }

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
    // Shows the notice that is due, unless the desktop's question is due or
    // open: it never stands under the question.
    void showReadyWindowWhenDue();
    void followTray();
    void trayAvailabilityChanged();
    void startTrayGrace();
    // The home window a set-up ended at, once nothing holds it back.
    void openHomeWindowWhenDue();
    // The desktop's question at set-up: at a pause of `pause` in the typing
    // where the desktop tells, else at once.
    void askQuestionAtPause(std::chrono::milliseconds pause);
    // The question is due: at a pause in the typing, at the latest after
    // kQuestionWaitLimit once no key is held, never while dictating.
    void scheduleQuestion();
    void askQuestionNow();
    void stopWaitingForQuestion();

    const AppParts& parts_;
    Hooks hooks_;
    StatusMenu* menu_ = nullptr;
    std::unique_ptr<ReadyWindow> welcomeWindow_;
    std::optional<TimeService::TimerId> readyTimer_;
    // The ready notice is due (with the trigger's name it says) and waits
    // until nothing stands over it: the desktop's question due or open.
    std::optional<QString> readyNoticeDue_;
    // The trigger's name of the notice on screen.
    QString shownDisplay_;
    bool trayShown_ = true;
    bool trayMissingReported_ = false;
    // A set-up ended here: without a tray, the home window opens.
    bool homeWindowDue_ = false;
    // The set-up's last click asked for it and the user has not dictated
    // elsewhere since: it comes with the keyboard.
    bool homeWindowAskedAtSetUp_ = false;
    // The user has asked for the home window (a later launch) since the
    // tray was last seen: news of no tray brings no notice over it.
    bool homeWindowAskedFor_ = false;
    std::optional<TimeService::TimerId> trayGraceTimer_;
    // The desktop's question is due (at set-up, or again after the desktop
    // lost its consent) and not asked yet.
    bool questionDue_ = false;
    // The desktop's consent as last followed.
    SessionKeys::Consent lastConsent_ = SessionKeys::Consent::NotAsked;
    std::unique_ptr<IdleMonitor::Wait> pauseWait_;
    std::optional<TimeService::TimerId> questionLimitTimer_;
};

}  // namespace pralo
