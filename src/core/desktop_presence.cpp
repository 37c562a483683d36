#include "core/desktop_presence.h"

#include <utility>

#include <QPointer>

#include "core/config.h"
#include "core/dispose_later.h"
#include "core/log.h"
#include "core/notification_center.h"

namespace pralo {

namespace {
const QString kNoTray = QStringLiteral(
    "[Pralo] No system tray found: Tandril's tray icon and menu cannot be shown on this "
    "desktop. Start Tandril again to open its window, with Settings and Quit Tandril");
}  // namespace

DesktopPresence::DesktopPresence(const AppParts& parts, Hooks hooks, QObject* parent)
    : QObject(parent), parts_(parts), hooks_(std::move(hooks)) {
    lastConsent_ = sessionKeys().consent;
    // What the desktop answers arrives later; what is on screen follows it.
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::SessionKeysChanged),
                                         this, [this](const QVariant&) { followSessionKeys(); });
}

DesktopPresence::~DesktopPresence() {
    TimeService& time = TimeService::shared();
    for (auto* timer :
         {&readyTimer_, &trayGraceTimer_, &questionLimitTimer_, &launchWindowTimer_}) {
        if (*timer) time.cancel(**timer);
    }
}

SessionKeys DesktopPresence::sessionKeys() const {
    return parts_.desktop.sessionKeys ? parts_.desktop.sessionKeys() : SessionKeys();
}

QString DesktopPresence::hotkeyDisplay() const {
    const QString& key = Config::shared().hotkey;
    return parts_.desktop.hotkeyDisplayName ? parts_.desktop.hotkeyDisplayName(key) : key;
}

void DesktopPresence::watchTray(StatusMenu* menu) {
    menu_ = menu;
    if (hooks_.trayShownChanged) hooks_.trayShownChanged();
    if (!menu_) return;
    QPointer<DesktopPresence> self(this);
    menu_->setOnTrayAvailabilityChanged([self] {
        if (self) self->trayAvailabilityChanged();
    });
}

void DesktopPresence::announceReady(const QString& hotkeyDisplay) {
    readyNoticeDue_ = hotkeyDisplay;
    // A start the person launched lands at the window where there is no
    // tray; at login and after the first run the notice says how to reach it.
    const bool firstRunEnd = std::exchange(firstRunEnds_, false);
    startWindowDue_ = !parts_.desktop.startedAtLogin && !firstRunEnd;
    // The desktop's question about pressing keys takes the keyboard: keys
    // the user types into another window at a start (a login) never go to
    // it. It comes at a pause in the typing, at the latest after the limit
    // once no key is held. The notice waits for its answer; the window the
    // person launched comes first, the question over it.
    questionDue_ = sessionKeys().consent == SessionKeys::Consent::NotAsked;
    followTray(parts_.desktop.startedAtLogin && !firstRunEnd);
    if (!questionDue_) {
        showReadyWindowWhenDue();
        return;
    }
    waitForQuestionPause();
}

void DesktopPresence::scheduleQuestion() {
    if (questionDue_) return;
    questionDue_ = true;
    waitForQuestionPause();
}

void DesktopPresence::waitForQuestionPause() {
    QPointer<DesktopPresence> self(this);
    questionLimitTimer_ = TimeService::shared().singleShot(kQuestionWaitLimit, [self] {
        if (!self) return;
        self->questionLimitTimer_.reset();
        if (self->questionDue_ && !(self->hooks_.dictating && self->hooks_.dictating())) {
            self->askQuestionAtPause(kNoKeyHeld);
        }
    });
    askQuestionAtPause(kQuestionPause);
}

void DesktopPresence::askQuestionAtPause(std::chrono::milliseconds pause) {
    IdleMonitor* monitor = IdleMonitor::shared();
    if (!monitor) {
        askQuestionNow();
        return;
    }
    QPointer<DesktopPresence> self(this);
    pauseWait_ = monitor->whenIdle(pause, [self, pause](bool paused) {
        if (!self || !self->questionDue_) return;
        // A dictation under way: the question comes once it has ended.
        if (paused && self->hooks_.dictating && self->hooks_.dictating()) return;
        // The window the person launched comes first, the question over it.
        if (self->questionWaitsForWindow()) {
            self->heldPause_ = pause;
            return;
        }
        // Where the desktop cannot tell, as before: at once.
        self->askQuestionNow();
    });
}

void DesktopPresence::askQuestionNow() {
    stopWaitingForQuestion();
    if (sessionKeys().consent == SessionKeys::Consent::NotAsked) {
        // With the program's own card beside it, which says what it is for;
        // never behind a window of the program (the notice waits for the
        // answer).
        if (parts_.desktop.askConsentWithCard) {
            parts_.desktop.askConsentWithCard();
        } else {
            askPasteConsent(QString());
        }
    }
    // Where nothing was asked after all, the notice waits no longer.
    showReadyWindowWhenDue();
}

void DesktopPresence::stopWaitingForQuestion() {
    questionDue_ = false;
    heldPause_.reset();
    pauseWait_.reset();
    if (questionLimitTimer_) TimeService::shared().cancel(*questionLimitTimer_);
    questionLimitTimer_.reset();
}

bool DesktopPresence::questionWaitsForWindow() const {
    return startWindowDue_ || (homeWindowDue_ && homeWindowWithKeyboard_) || launchWindowComing_;
}

void DesktopPresence::askHeldQuestion() {
    if (!heldPause_ || questionWaitsForWindow()) return;
    const std::chrono::milliseconds pause = *std::exchange(heldPause_, std::nullopt);
    if (questionDue_) askQuestionAtPause(pause);
}

void DesktopPresence::launchWindowSettled() {
    launchWindowComing_ = false;
    if (launchWindowTimer_) TimeService::shared().cancel(*launchWindowTimer_);
    launchWindowTimer_.reset();
    askHeldQuestion();
}

void DesktopPresence::followSessionKeys() {
    const SessionKeys keys = sessionKeys();
    // A desktop service that restarted took the consent it had given with
    // it (the user ended nothing): it is asked for again as at set-up.
    const bool consentLost = keys.isWayland() && keys.consent == SessionKeys::Consent::NotAsked &&
                             lastConsent_ == SessionKeys::Consent::Granted;
    lastConsent_ = keys.consent;
    if (consentLost) scheduleQuestion();
    // Asked meanwhile from elsewhere (Allow Pasting), or answered: nothing waits.
    if (questionDue_ && keys.consent != SessionKeys::Consent::NotAsked) stopWaitingForQuestion();
    const bool asking = keys.consent == SessionKeys::Consent::Asking;
    if (welcomeWindow_ && asking) {
        // A question asked while the notice shows comes in front of it: the
        // notice goes meanwhile and comes back with the answer, its time
        // counted anew from then.
        const QString display = shownDisplay_;
        closeReadyWindow();
        readyNoticeDue_ = display;
        return;
    }
    if (welcomeWindow_ && keys.isWayland()) {
        const ReadyNoticeText text = readyNoticeText(keys);
        welcomeWindow_->showSessionNote(text.hint, text.note);
    }
    if (asking) return;
    showReadyWindowWhenDue();
    openHomeWindowWhenDue();
}

void DesktopPresence::showReadyWindowWhenDue() {
    if (!readyNoticeDue_ || questionDue_ || sessionKeys().consent == SessionKeys::Consent::Asking) {
        return;
    }
    // It says from its first frame where the program is found.
    if (!trayDecided()) return;
    const QString display = *std::exchange(readyNoticeDue_, std::nullopt);
    if (!welcomeWindow_) showReadyWindow(display);
    // Without a screen nothing shows: what waited for it goes on.
    if (!welcomeWindow_) openHomeWindowWhenDue();
}

void DesktopPresence::showReadyWindow(const QString& hotkeyDisplay) {
    if (!parts_.makeReadyWindow) return;
    QPointer<DesktopPresence> self(this);
    // Whole from its first frame: it never points at a tray icon that is not
    // there, and says what the desktop's keys are.
    ReadyNotice notice{hotkeyDisplay, trayHint(), {}, {}};
    if (const SessionKeys keys = sessionKeys(); keys.isWayland()) {
        const ReadyNoticeText session = readyNoticeText(keys);
        notice.sessionHint = session.hint;
        notice.sessionNote = session.note;
    }
    auto window = parts_.makeReadyWindow();
    if (!window->show(notice, [self] {
            if (self) self->closeReadyWindow();
        })) {
        return;  // no screen
    }
    if (parts_.desktop.setActivationPolicy) parts_.desktop.setActivationPolicy(true);
    welcomeWindow_ = std::move(window);
    shownDisplay_ = hotkeyDisplay;
    scheduleReadyWindowFade();
}

void DesktopPresence::scheduleReadyWindowFade() {
    QPointer<DesktopPresence> self(this);
    if (readyTimer_) TimeService::shared().cancel(*readyTimer_);
    readyTimer_ = TimeService::shared().singleShot(kReadyWindowTime, [self] {
        if (!self) return;
        self->readyTimer_.reset();
        if (!self->welcomeWindow_) return;
        self->welcomeWindow_->fadeOut([self] {
            if (self) self->closeReadyWindow();
        });
    });
}

void DesktopPresence::closeReadyWindow() {
    if (!welcomeWindow_) return;
    if (readyTimer_) TimeService::shared().cancel(*readyTimer_);
    readyTimer_.reset();
    welcomeWindow_->close();
    disposeLater(this, std::move(welcomeWindow_));
    if (parts_.desktop.setActivationPolicy) parts_.desktop.setActivationPolicy(false);
    openHomeWindowWhenDue();
}

// ---------------------------------------------------------------------------
// System tray

TrayHint DesktopPresence::trayHint() const {
    if (!menu_ || trayShown_) return TrayHint::Icon;
    return trayMissingReported_ ? TrayHint::Missing : TrayHint::Pending;
}

bool DesktopPresence::trayDecided() const {
    return trayHint() != TrayHint::Pending;
}

void DesktopPresence::followTray(bool atLogin) {
    if (!menu_) {
        // Nothing is said about a tray this build has no menu for.
        startWindowDue_ = false;
        return;
    }
    trayFollowed_ = true;
    trayShown_ = menu_->isTrayAvailable();
    if (trayShown_) {
        startWindowDue_ = false;
        return;
    }
    if (hooks_.trayShownChanged) hooks_.trayShownChanged();
    // At login a panel often starts together with us: it gets a few
    // seconds. Otherwise the desktop is up, and its first answer tells.
    decidesOnFirstAnswer_ = !atLogin;
    if (decidesOnFirstAnswer_ && menu_->isTrayKnown()) {
        noTrayAvailable();
        return;
    }
    startTrayGrace();
}

void DesktopPresence::trayAvailabilityChanged() {
    // Before the announcement the tray is read when it comes.
    if (!menu_ || !trayFollowed_) return;
    const bool shown = menu_->isTrayAvailable();
    if (shown == trayShown_) {
        // The desktop's first answer: there is none.
        if (!shown && decidesOnFirstAnswer_ && menu_->isTrayKnown()) noTrayAvailable();
        return;
    }
    trayShown_ = shown;
    if (shown) {
        if (trayGraceTimer_) TimeService::shared().cancel(*trayGraceTimer_);
        trayGraceTimer_.reset();
        if (trayMissingReported_) log(QStringLiteral("[Pralo] System tray found"));
        trayMissingReported_ = false;
        decidesOnFirstAnswer_ = false;
        homeWindowDue_ = false;
        startWindowDue_ = false;
        // The tray's menu is the way in again: one that goes later is news.
        homeWindowAskedFor_ = false;
    } else {
        log(QStringLiteral("[Pralo] The system tray went away"));
        // A panel that restarts comes back within the grace.
        startTrayGrace();
    }
    if (welcomeWindow_) welcomeWindow_->setTrayHint(trayHint());
    if (hooks_.trayShownChanged) hooks_.trayShownChanged();
    // A notice that waited for the tray's answer says where the icon is.
    if (shown) showReadyWindowWhenDue();
    askHeldQuestion();
}

void DesktopPresence::startTrayGrace() {
    if (trayGraceTimer_) return;
    QPointer<DesktopPresence> self(this);
    trayGraceTimer_ = TimeService::shared().singleShot(kTrayGrace, [self] {
        if (!self) return;
        self->trayGraceTimer_.reset();
        if (!self->trayShown_) self->noTrayAvailable();
    });
}

void DesktopPresence::noTrayAvailable() {
    if (trayGraceTimer_) TimeService::shared().cancel(*trayGraceTimer_);
    trayGraceTimer_.reset();
    decidesOnFirstAnswer_ = false;
    trayMissingReported_ = true;
    log(kNoTray);
    if (welcomeWindow_) welcomeWindow_->setTrayHint(TrayHint::Missing);
    // The person launched the program: its window is the way in, and the
    // notice would only float over it.
    if (std::exchange(startWindowDue_, false) && parts_.makeHomeWindow && !homeWindowAskedFor_) {
        readyNoticeDue_.reset();
        homeWindowDue_ = true;
        homeWindowWithKeyboard_ = true;
    }
    if (homeWindowDue_ && parts_.makeHomeWindow) {
        // A notice that is due says its piece first; the window follows it.
        showReadyWindowWhenDue();
        openHomeWindowWhenDue();
        askHeldQuestion();
        return;
    }
    askHeldQuestion();
    // The user has the window open that they asked for: it has everything
    // the tray menu has, and the notice would float over it.
    if (homeWindowAskedFor_) return;
    // Nothing opens by itself: the notice says that there is no tray and
    // how to reach the program, and gets its whole time to be read (once
    // the desktop's question, where one is due, is answered).
    if (welcomeWindow_) {
        scheduleReadyWindowFade();
        return;
    }
    if (!readyNoticeDue_) readyNoticeDue_ = hotkeyDisplay();
    showReadyWindowWhenDue();
}

void DesktopPresence::openHomeWindowWhenDue() {
    // Before set-up (the first run ends) the tray is not known yet.
    if (!homeWindowDue_ || !menu_) return;
    // A tray that came meanwhile is enough.
    if (trayShown_ || !parts_.makeHomeWindow) {
        homeWindowDue_ = false;
        return;
    }
    // Not before the tray has had its grace; not under the ready notice (its
    // cards would look cut off by a card of the same colour), not while the
    // user dictates, and nothing of the program over the desktop's question.
    if (!trayMissingReported_ || welcomeWindow_ || readyNoticeDue_ ||
        (hooks_.dictating && hooks_.dictating()) ||
        sessionKeys().consent == SessionKeys::Consent::Asking) {
        return;
    }
    homeWindowDue_ = false;
    // Everything the tray menu offers is reachable from there. A launch asked
    // for it: it comes in front with the keyboard, with the launch's proof,
    // unless the user has dictated into another window since.
    if (!hooks_.showHomeWindow) return;
    if (!std::exchange(homeWindowWithKeyboard_, false)) {
        hooks_.showHomeWindow(false, {});
        askHeldQuestion();
        return;
    }
    // The desktop's question waits until the window has the keyboard, so
    // that it comes over the window and gives the keyboard back to it.
    QPointer<DesktopPresence> self(this);
    launchWindowComing_ = true;
    const auto show = [self] {
        if (!self) return;
        self->hooks_.showHomeWindow(true, [self] {
            if (self && self->launchWindowComing_) self->launchWindowSettled();
        });
    };
    if (parts_.desktop.answerStart) {
        parts_.desktop.answerStart(show);
    } else {
        show();
    }
    // Counted from when it is on its way to the screen.
    if (launchWindowComing_ && !launchWindowTimer_) {
        launchWindowTimer_ = TimeService::shared().singleShot(kLaunchWindowWait, [self] {
            if (!self) return;
            self->launchWindowTimer_.reset();
            self->launchWindowSettled();
        });
    }
}

void DesktopPresence::dictationEnded() {
    // The user works in another window now: a window due keeps out of its way.
    homeWindowWithKeyboard_ = false;
    // The user has stopped dictating: the question that waited comes as soon
    // as no key is held.
    if (questionDue_) askQuestionAtPause(kNoKeyHeld);
    openHomeWindowWhenDue();
}

void DesktopPresence::endFirstRun() {
    firstRunEnds_ = true;
}

void DesktopPresence::landAtHomeWindow() {
    homeWindowDue_ = true;
    homeWindowWithKeyboard_ = false;
    openHomeWindowWhenDue();
}

void DesktopPresence::showOnRequest() {
    if (parts_.makeHomeWindow) {
        homeWindowAskedFor_ = true;
        // Asked for now: nothing of it is due any more.
        startWindowDue_ = false;
        homeWindowDue_ = false;
        // The notice has said its piece: it would float over the window the
        // user asked for.
        readyNoticeDue_.reset();
        closeReadyWindow();
        if (hooks_.showHomeWindow) hooks_.showHomeWindow(true, {});
        askHeldQuestion();
        return;
    }
    if (!welcomeWindow_ && !readyNoticeDue_) readyNoticeDue_ = hotkeyDisplay();
    showReadyWindowWhenDue();
}

}  // namespace pralo
