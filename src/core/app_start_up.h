#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include "core/app_parts.h"
#include "core/desktop_presence.h"
#include "core/time_service.h"

namespace pralo {

// What comes before the application can dictate, and the onboarding runs
// that come later: at the launch, whether sign-in or the first run come
// first; after them the set-up in short turns of the event loop (the tray;
// the recorder, the pill and the trigger, then "Ready."; the ready notice),
// so a key, a signal or SIGTERM never waits for all of it; the checks of
// the desktop's permissions, the heartbeat; the sign-in after a sign-out
// and the voice profile set up again. What each turn makes belongs to the
// delegate, which the hooks reach. Main thread only.
class AppStartUp : public QObject {
    Q_OBJECT
public:
    struct Hooks {
        // The first turn: the tray menu.
        std::function<void()> setUpTray;
        // The second: the recorder, the pill and the trigger-key listener.
        std::function<void()> setUpDictation;
        // A sign-in after a sign-out has ended: the trigger key listens again.
        std::function<void()> signedInAgain;
        // The launch waits for the keyring's answer on the sign-in (true), or
        // no longer does: the home window says so while it is open.
        std::function<void(bool waiting)> keyringWaiting;
    };

    static constexpr std::chrono::seconds kHeartbeatInterval{21600};
    static constexpr std::chrono::milliseconds kAccessibilityPoll{3000};
    static constexpr std::chrono::milliseconds kMicrophoneRequestDelay{1000};
    // How long the launch waits for the keyring's answer before it says so and
    // gets ready without it; how soon a keyring that did not reply is asked again.
    static constexpr std::chrono::milliseconds kKeyringPatience{1000};
    static constexpr std::chrono::milliseconds kKeyringRetry{2000};

    // `parts` and `presence` outlive this object.
    AppStartUp(const AppParts& parts, DesktopPresence& presence, Hooks hooks,
               QObject* parent = nullptr);
    ~AppStartUp() override;

    // The launch; false when another copy runs (the application was asked to
    // quit) or when the data folder cannot be used (failed()). What follows
    // the keyring's answer on the stored sign-in (the set-up, or the sign-in
    // and first run) comes when it answers, from the event loop.
    bool startUp();
    // The keyring has not answered the launch's question yet, and was given
    // more than kKeyringPatience.
    bool waitingForKeyring() const { return waitingForKeyring_; }
    bool failed() const { return failed_; }
    // The data folder is not this run's to read or write.
    bool dataOffLimits() const { return dataOffLimits_; }
    // Starts reading the stored sign-in that startUp decides on, on a worker
    // thread; call it as early as possible, before the windowing system is up.
    static void prefetchStoredSignIn();

    // The set-up after sign-in and onboarding, once per run.
    void setupApp();
    bool isSetUp() const { return setUp_; }
    // Every turn of the set-up has run, the ready notice's last.
    bool isReady() const { return ready_; }

    // The user signed out: the sign-in opens (a voice-profile re-run gives
    // way to it; an open sign-in only comes to the front).
    void openSignIn();
    // The home window's "set up the voice profile again".
    void openVoiceProfileSetup();
    // A later launch: the open onboarding comes to the front; false when
    // none is open.
    bool bringOnboardingToFront();
    bool hasOnboarding() const { return onboarding_ != nullptr; }

private:
    void removeLeftovers();
    QCoro::Task<> decideSignIn(bool needsOnboarding);
    void waitForKeyring(bool needsOnboarding);
    void signInDecided(bool signedIn, bool needsOnboarding);
    void inNextTurn(void (AppStartUp::*step)());
    void setUpTray();
    void setUpDictation();
    void announceReady();
    void requestAccessibility();
    void requestMicrophoneAccess();
    void finishFirstOnboarding();
    void finishReonboarding();
    // Makes the onboarding controller of a new run; a close request of its
    // window quits the application, or with `closeEndsRun` ends only the run.
    Onboarding& makeOnboarding(bool closeEndsRun);
    // The run of `which` is over (finished or closed): its controller goes.
    void endOnboarding(const Onboarding* which);
    // The first run's or the sign-in's window was closed: nothing to stay for.
    void quitFromOnboarding();
    // Signs in with what the sign-in step gave.
    std::function<void(QString email, QString name)> loginWith(const QString& logLine);
    SessionKeys sessionKeys() const;
    void startTask(QCoro::Task<> task);

    const AppParts& parts_;
    DesktopPresence& presence_;
    Hooks hooks_;
    std::unique_ptr<Onboarding> onboarding_;
    // What the open onboarding is for.
    enum class OnboardingRun { FirstRun, SignIn, VoiceProfile };
    OnboardingRun onboardingRun_ = OnboardingRun::FirstRun;
    bool setUp_ = false;
    bool ready_ = false;
    bool failed_ = false;
    bool dataOffLimits_ = false;
    bool waitingForKeyring_ = false;
    // The trigger as the ready notice names it, from the turn that logged "Ready.".
    QString readyDisplay_;
    std::optional<TimeService::TimerId> heartbeatTimer_;
    std::optional<TimeService::TimerId> accessibilityTimer_;
};

}  // namespace pralo
