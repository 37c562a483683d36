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
// how long it stays, the tray (or the news that there is none), the home
// window where there is no tray, and the desktop's question about pressing
// keys at set-up.
//
// What comes at the end of the set-up follows how the program was started.
// A start the person launched (the applications, a terminal) lands, where
// the desktop shows no tray, at the home window, in front with the keyboard
// (with the launch's proof, see DesktopHooks::answerStart); with a tray it
// shows the ready notice. A start at login and the end of the first run show
// only the ready notice, without the keyboard, and nothing opens later by
// itself. The notice says from its first frame where the program is found
// (the tray icon, or how to open its window), so it waits for the tray's
// answer: at login a panel often starts together with the program and gets
// a few seconds (kTrayGrace); otherwise the desktop's first answer decides,
// the grace only bounding the wait for it. A tray that goes away later gets
// the grace too, before the notice says it is missing.
//
// The desktop's question takes the keyboard, so where the desktop tells when
// the user last typed (IdleMonitor) it waits for a pause in the typing
// (kQuestionPause; after kQuestionWaitLimit, for the shortest pause that
// shows no key is held), and for a dictation to end. The ready notice waits
// until the question is answered (its time counts from when it shows) and
// goes meanwhile when a question is asked while it shows, so that it never
// stands under it. A consent the desktop lost by itself (its service
// restarted) is asked for again the same way. The home window a launch
// opens comes before it: the question waits while the tray's answer is
// awaited and until the window has the keyboard (at most kLaunchWindowWait
// after it was shown), so that it stands over the window, which gets the
// keyboard back with the answer. A home window that is due
// waits while a dictation runs, while the notice shows and while the
// question is open; it comes without the keyboard once the user has
// dictated into another window meanwhile. Main thread only.
class DesktopPresence : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // A dictation is recording or being processed.
        std::function<bool()> dictating;
        // Makes the home window (on first use) and shows it, taking the
        // keyboard when `focus` (the user asked for it); `hasKeyboard`, where
        // given, runs once the window has it (never where it does not get it).
        std::function<void(bool focus, std::function<void()> hasKeyboard)> showHomeWindow;
        // Whether the desktop shows the tray (see trayShown) has changed.
        std::function<void()> trayShownChanged;
    };

    // How long the ready notice stays: long enough to read it whole, or to
    // hear it from a screen reader.
    static constexpr std::chrono::milliseconds kReadyWindowTime{12000};
    // How long the desktop may be without a system tray (at login, or after
    // one went away) before the user is told; how long the program waits at
    // most for the desktop's first answer otherwise.
    static constexpr std::chrono::milliseconds kTrayGrace{5000};
    // The pause in the user's typing the desktop's question waits for.
    static constexpr std::chrono::milliseconds kQuestionPause{1500};
    // How long after set-up it waits for such a pause at most; from then on
    // (and after a dictation) it waits only until no key is held.
    static constexpr std::chrono::milliseconds kQuestionWaitLimit{60000};
    // Longer than a held key's repeat interval and a keystroke's press.
    static constexpr std::chrono::milliseconds kNoKeyHeld{500};
    // How long the question waits at most for the window a launch opened to
    // get the keyboard, from when it was shown: past it, the desktop has
    // refused the launch's request.
    static constexpr std::chrono::milliseconds kLaunchWindowWait{5000};

    // `parts` outlive this object.
    DesktopPresence(const AppParts& parts, Hooks hooks, QObject* parent = nullptr);
    ~DesktopPresence() override;

    // The tray menu whose tray is followed from now on (null: none in this build).
    void watchTray(StatusMenu* menu);
    // Set-up is done: the tray is looked at, the desktop's question is asked
    // where one is due, and the home window or the ready notice comes (see
    // above). What the desktop answers later is followed.
    void announceReady(const QString& hotkeyDisplay);
    // The set-up that is about to be announced ends the first run: the ready
    // notice says how to reach the program, and no window opens by itself.
    void endFirstRun();
    // A sign-in after a sign-out has ended: without a tray the home window
    // the user signed out from comes back, without the keyboard (the sign-in
    // ended in the browser).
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
    // The desktop shows no system tray, so the tray menu cannot be reached:
    // the home window opens where one is due, else the ready notice says so
    // and how to open the program's window.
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
    // Whether the tray is shown or missing is known: the notice can say it.
    bool trayDecided() const;
    void scheduleReadyWindowFade();
    // Shows the notice that is due, unless the desktop's question is due or
    // open: it never stands under the question.
    void showReadyWindowWhenDue();
    // Reads the tray at the announcement; `atLogin`: a panel may still be
    // starting beside the program.
    void followTray(bool atLogin);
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
    // Waits for that pause (the question being due already).
    void waitForQuestionPause();
    void askQuestionNow();
    void stopWaitingForQuestion();
    // The window a launch opens is on its way: the tray's answer is awaited,
    // or the window is due or shown and has not had the keyboard yet.
    bool questionWaitsForWindow() const;
    // The question that found the window on its way waits again for its
    // pause once nothing holds it back.
    void askHeldQuestion();
    // The launch's window has the keyboard, or will not get it any more.
    void launchWindowSettled();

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
    // The tray is followed (from the announcement on).
    bool trayFollowed_ = false;
    // The desktop's first answer about the tray decides (not at login).
    bool decidesOnFirstAnswer_ = false;
    // The announcement ends the first run.
    bool firstRunEnds_ = false;
    // The person launched this start: where the tray turns out missing, the
    // home window is the way in.
    bool startWindowDue_ = false;
    // The home window opens once nothing holds it back (no tray).
    bool homeWindowDue_ = false;
    // It comes with the keyboard: the person asked for it (the launch) and
    // has not dictated elsewhere since.
    bool homeWindowWithKeyboard_ = false;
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
    // The pause a question held back for the launch's window waits for.
    std::optional<std::chrono::milliseconds> heldPause_;
    // The launch's window is shown with the keyboard asked for, and has not
    // had it yet (bounded by launchWindowTimer_).
    bool launchWindowComing_ = false;
    std::optional<TimeService::TimerId> launchWindowTimer_;
    std::optional<TimeService::TimerId> questionLimitTimer_;
};

}  // namespace pralo
