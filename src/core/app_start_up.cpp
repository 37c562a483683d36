#include "core/app_start_up.h"

#include <unistd.h>

#include <memory>
#include <utility>

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/atomic_file.h"
#include "core/config.h"
#include "core/data_folder.h"
#include "core/deadline.h"
#include "core/dispose_later.h"
#include "core/kept_recordings.h"
#include "core/keychain.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/session_keys.h"
#include "core/unsaved_history.h"
#include "platform/key_injector.h"

namespace pralo {

namespace {

const QString kStoredSignIn = QStringLiteral("google_refresh_token");

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The stored sign-in, however long the keyring takes: a keyring that did not
// reply is asked again.
QCoro::Task<> deliverStoredSignIn(std::shared_ptr<Arrival<std::optional<QString>>> to) {
    while (true) {
        const KeychainRead read = co_await keychainRead(kStoredSignIn);
        if (read.answered) {
            to->deliver(read.value);
            co_return;
        }
        co_await TimeService::shared().sleep(AppStartUp::kKeyringRetry);
    }
}

}  // namespace

AppStartUp::AppStartUp(const AppParts& parts, DesktopPresence& presence, Hooks hooks,
                       QObject* parent)
    : QObject(parent), parts_(parts), presence_(presence), hooks_(std::move(hooks)) {}

AppStartUp::~AppStartUp() {
    TimeService& time = TimeService::shared();
    for (auto* timer : {&heartbeatTimer_, &accessibilityTimer_}) {
        if (*timer) time.cancel(**timer);
    }
}

void AppStartUp::startTask(QCoro::Task<> task) {
    // A task that nobody awaits runs on by itself until it ends.
    Q_UNUSED(task);
}

void AppStartUp::prefetchStoredSignIn() {
    // A sign-out whose deletes the last run could not see through is
    // finished first: the read below comes after them.
    keychainFinishInterruptedDeletes();
    keychainPrefetch(kStoredSignIn);
}

// A run killed while saving or recording leaves its files behind; the next
// run settles them before anything is saved (only the single running
// instance gets here, and a run's audio folder counts only once its run has
// ended, so nothing of a live run is touched).
void AppStartUp::removeLeftovers() {
    const int saves =
        removeUnfinishedWrites(Paths::dataDir()) + removeUnfinishedWrites(Paths::meetingsDir());
    // What History could not save before the last quit goes in first; a
    // dictation the last run ended on between its transcription and
    // History goes there now; then the recordings kept for another try past
    // their limits, and the pieces of one whose keeping was cut short.
    UnsavedHistory::restore();
    KeptRecordings::settleInterrupted();
    KeptRecordings::prune(true);
    if (saves > 0) {
        log(QStringLiteral("[Pralo] Removed what interrupted runs left behind: %1 unfinished "
                           "save(s)")
                .arg(saves));
    }
    // The audio of dictations a run left before their text was in History
    // is kept for another try, beside the start (it may be minutes of it).
    if (parts_.keepEndedRuns) {
        const QFuture<void> keeping = QtConcurrent::run(parts_.keepEndedRuns);
        Q_UNUSED(keeping);
    }
}

bool AppStartUp::startUp() {
    const DesktopHooks& desktop = parts_.desktop;
    if (desktop.acquireSingleInstance && !desktop.acquireSingleInstance()) {
        log(QStringLiteral("[Pralo] Another instance is already running. Exiting."));
        dataOffLimits_ = true;
        if (desktop.terminate) desktop.terminate();
        return false;
    }
    // Without its data folder nothing could be kept, not even that the user
    // has signed in and set up: the person is told instead of being taken
    // through a first run again.
    if (const auto refusal = checkDataFolderAtStart(::getuid())) {
        failed_ = true;
        dataOffLimits_ = true;
        if (desktop.reportUnusableDataFolder) desktop.reportUnusableDataFolder(*refusal);
        return false;
    }
    removeLeftovers();

    if (desktop.launchAtLoginEnabled && desktop.registerLaunchAtLogin &&
        !desktop.launchAtLoginEnabled()) {
        if (const auto error = desktop.registerLaunchAtLogin()) {
            log(QStringLiteral("[Pralo] Launch at login: registration failed \u2014 ") + *error);
        } else {
            log(QStringLiteral("[Pralo] Launch at login: registered"));
        }
    } else if (desktop.updateLaunchAtLogin) {
        // An older version's entry would start the program at login as if
        // the person had launched it.
        const LaunchAtLoginUpdate update = desktop.updateLaunchAtLogin();
        if (update.outcome == LaunchAtLoginUpdate::Outcome::Updated) {
            log(QStringLiteral("[Pralo] Launch at login: updated to start without a window"));
        } else if (update.outcome == LaunchAtLoginUpdate::Outcome::Failed) {
            log(QStringLiteral("[Pralo] Launch at login: update failed \u2014 ") + update.error);
        }
    }

    if (desktop.setApplicationIcon) desktop.setApplicationIcon();

    startTask(decideSignIn(!QFileInfo::exists(Paths::onboardedMarker())));
    return true;
}

QCoro::Task<> AppStartUp::decideSignIn(bool needsOnboarding) {
    QPointer<AppStartUp> self(this);
    auto stored = std::make_shared<Arrival<std::optional<QString>>>();
    deliverStoredSignIn(stored);
    // A keyring that is slow to answer (an unlock prompt, a service that does
    // not reply) does not hold up what does not need the sign-in.
    const TimeService::TimerId patience =
        TimeService::shared().singleShot(kKeyringPatience, [self, stored, needsOnboarding] {
            if (self && !stored->hasArrived()) self->waitForKeyring(needsOnboarding);
        });
    const std::optional<QString> signIn = co_await *stored;
    if (!self) co_return;
    TimeService::shared().cancel(patience);
    self->signInDecided(signIn.has_value(), needsOnboarding);
}

void AppStartUp::waitForKeyring(bool needsOnboarding) {
    waitingForKeyring_ = true;
    log(QStringLiteral("[Pralo] Waiting for the keyring to answer before signing in"));
    if (hooks_.keyringWaiting) hooks_.keyringWaiting(true);
    // Someone who has set up before is most likely signed in: the application
    // gets ready meanwhile, and the sign-in follows the keyring's answer.
    if (!needsOnboarding) setupApp();
}

void AppStartUp::signInDecided(bool signedIn, bool needsOnboarding) {
    if (waitingForKeyring_) {
        waitingForKeyring_ = false;
        log(QStringLiteral("[Pralo] The keyring answered"));
        if (hooks_.keyringWaiting) hooks_.keyringWaiting(false);
    }
    const bool needsLogin = !signedIn;
    log(QStringLiteral("[Pralo] Startup: needsLogin=%1 needsOnboarding=%2")
            .arg(boolText(needsLogin), boolText(needsOnboarding)));
    // What the trigger and the paste are on this desktop, where that is not
    // a held key and a paste everywhere.
    if (const QString line = sessionStartLine(sessionKeys()); !line.isEmpty()) log(line);

    QPointer<AppStartUp> self(this);
    if (!needsLogin && !needsOnboarding) {
        // The token refresh runs after start-up has returned.
        if (parts_.accounts) {
            TimeService::shared().singleShot(std::chrono::milliseconds(0), [self] {
                if (self && self->parts_.accounts) {
                    self->startTask(self->parts_.accounts->refreshGoogleIfNeeded());
                }
            });
        }
        setupApp();
        return;
    }

    log(needsLogin ? QStringLiteral("[Pralo] Not authenticated \u2014 showing login")
                   : QStringLiteral("[Pralo] Showing onboarding (already logged in)"));
    if (!parts_.makeOnboarding) return;  // no onboarding in this build: nothing to show
    onboardingRun_ = OnboardingRun::FirstRun;
    makeOnboarding(false).show(0, false, !needsLogin,
                               loginWith(QStringLiteral("[Pralo] Logged in as ")), [self] {
                                   if (self) self->finishFirstOnboarding();
                               });
}

std::function<void(QString, QString)> AppStartUp::loginWith(const QString& logLine) {
    QPointer<AppStartUp> self(this);
    return [self, logLine](QString email, QString name) {
        if (!self) return;
        log(logLine + email);
        if (self->parts_.accounts) self->startTask(self->parts_.accounts->login(email, name));
    };
}

void AppStartUp::finishFirstOnboarding() {
    log(QStringLiteral("[Pralo] Setup complete"));
    endOnboarding(onboarding_.get());
    // The ready notice says how to reach the program; nothing opens later.
    presence_.endFirstRun();
    setupApp();
}

Onboarding& AppStartUp::makeOnboarding(bool closeEndsRun) {
    onboarding_ = parts_.makeOnboarding();
    QPointer<AppStartUp> self(this);
    const Onboarding* run = onboarding_.get();
    onboarding_->setOnCloseRequest([self, run, closeEndsRun] {
        if (!self) return;
        if (closeEndsRun) {
            self->endOnboarding(run);
        } else {
            self->quitFromOnboarding();
        }
    });
    return *onboarding_;
}

void AppStartUp::endOnboarding(const Onboarding* which) {
    // A run that has already been replaced by a newer one leaves it alone.
    if (!which || onboarding_.get() != which) return;
    disposeLater(this, std::move(onboarding_));
}

void AppStartUp::quitFromOnboarding() {
    // Without a sign-in or a finished set-up the application cannot dictate,
    // and no tray menu may be there to quit from.
    log(QStringLiteral("[Pralo] Onboarding window closed \u2014 quitting"));
    endOnboarding(onboarding_.get());
    if (parts_.desktop.terminate) parts_.desktop.terminate();
}

void AppStartUp::setupApp() {
    if (setUp_) return;
    setUp_ = true;
    inNextTurn(&AppStartUp::setUpTray);
}

// Each turn runs only while this object lives.
void AppStartUp::inNextTurn(void (AppStartUp::*step)()) {
    QPointer<AppStartUp> self(this);
    TimeService::shared().singleShot(std::chrono::milliseconds(0), [self, step] {
        if (self) (self.data()->*step)();
    });
}

void AppStartUp::setUpTray() {
    if (hooks_.setUpTray) hooks_.setUpTray();
    inNextTurn(&AppStartUp::setUpDictation);
}

void AppStartUp::setUpDictation() {
    if (hooks_.setUpDictation) hooks_.setUpDictation();

    requestAccessibility();
    requestMicrophoneAccess();

    if (parts_.services) startTask(parts_.services->prepare());

    QPointer<AppStartUp> self(this);
    heartbeatTimer_ = TimeService::shared().repeating(kHeartbeatInterval, [self] {
        if (self && self->parts_.accounts) self->startTask(self->parts_.accounts->heartbeat());
    });

    if (!Config::shared().profession.isEmpty() && parts_.accounts) {
        startTask(parts_.accounts->syncProfile());
    }

    log(QStringLiteral("[Pralo] Ready."));
    const QString display = presence_.hotkeyDisplay();
    const SessionKeys keys = sessionKeys();
    // A command the desktop runs starts and stops: it is pressed, not held;
    // and nothing stands in brackets for a chord that is not bound.
    if (triggerUnbound(keys)) {
        log(QStringLiteral("[Pralo] No shortcut starts a dictation yet"));
    } else if (keys.toggles()) {
        log(QStringLiteral("[Pralo] Press [%1] to start dictating, and again to stop")
                .arg(display));
    } else {
        log(QStringLiteral("[Pralo] Hold [%1] to dictate").arg(display));
    }
    readyDisplay_ = display;
    inNextTurn(&AppStartUp::announceReady);
}

void AppStartUp::announceReady() {
    ready_ = true;
    presence_.announceReady(readyDisplay_);
}

SessionKeys AppStartUp::sessionKeys() const {
    return parts_.desktop.sessionKeys ? parts_.desktop.sessionKeys() : SessionKeys();
}

void AppStartUp::requestAccessibility() {
    // On a Wayland session the desktop's consent stands for the permission;
    // its answers are announced, so nothing is polled.
    if (const QString line = consentLogLine(sessionKeys()); !line.isEmpty()) {
        log(line);
        return;
    }
    const auto trusted = [this] {
        return parts_.desktop.isAccessibilityTrusted ? parts_.desktop.isAccessibilityTrusted()
                                                     : isAccessibilityTrusted();
    };
    if (trusted()) {
        log(QStringLiteral("[Pralo] Accessibility granted. Hotkey listener active."));
        return;
    }
    log(QStringLiteral("[Pralo] Accessibility not granted \u2014 requesting..."));
    if (parts_.desktop.promptAccessibility) parts_.desktop.promptAccessibility();
    QPointer<AppStartUp> self(this);
    accessibilityTimer_ = TimeService::shared().repeating(kAccessibilityPoll, [self, trusted] {
        if (!self || !trusted()) return;
        TimeService::shared().cancel(*self->accessibilityTimer_);
        self->accessibilityTimer_.reset();
        log(QStringLiteral("[Pralo] Accessibility granted. Hotkey listener active."));
    });
}

void AppStartUp::requestMicrophoneAccess() {
    auto available = parts_.desktop.microphoneAvailable;
    auto answered = parts_.desktop.soundServerAnswered;
    TimeService::shared().singleShot(kMicrophoneRequestDelay, [available, answered] {
        // A sound server that has not answered has refused nothing: the
        // recorder takes the microphone once it does.
        if (answered && !answered()) {
            log(
                QStringLiteral("[Pralo] Microphone: waiting for the sound server, which has "
                               "not answered yet"));
            return;
        }
        const bool granted = !available || available();
        log(granted ? QStringLiteral("[Pralo] Microphone access OK")
                    : QStringLiteral("[Pralo] Microphone access denied"));
    });
}

void AppStartUp::openSignIn() {
    if (!parts_.makeOnboarding) return;
    // A voice-profile re-run gives way to the sign-in, keeping nothing of
    // itself; a sign-in already open only comes to the front.
    if (onboarding_ && onboardingRun_ == OnboardingRun::VoiceProfile) {
        onboarding_->close();
        endOnboarding(onboarding_.get());
    }
    if (onboarding_) {
        onboarding_->bringToFront();
        return;
    }
    QPointer<AppStartUp> self(this);
    onboardingRun_ = OnboardingRun::SignIn;
    // Signed out, the application cannot dictate: closing the sign-in quits.
    makeOnboarding(false).show(0, false, false,
                               loginWith(QStringLiteral("[Pralo] Re-logged in as ")), [self] {
                                   if (self) self->finishReonboarding();
                               });
}

void AppStartUp::finishReonboarding() {
    endOnboarding(onboarding_.get());
    if (hooks_.signedInAgain) hooks_.signedInAgain();
    presence_.landAtHomeWindow();
}

void AppStartUp::openVoiceProfileSetup() {
    if (!parts_.makeOnboarding) return;
    // One onboarding at a time: an open one is only brought to the front.
    if (onboarding_) {
        onboarding_->bringToFront();
        return;
    }
    QPointer<AppStartUp> self(this);
    onboardingRun_ = OnboardingRun::VoiceProfile;
    Onboarding& rerun = makeOnboarding(true);
    const Onboarding* run = &rerun;
    // Microphone mode, practice dictation and voice profile, then it ends.
    rerun.show(4, true, true, {}, [self, run] {
        if (self) self->endOnboarding(run);
    });
}

bool AppStartUp::bringOnboardingToFront() {
    return onboarding_ && onboarding_->bringToFront();
}

}  // namespace pralo
