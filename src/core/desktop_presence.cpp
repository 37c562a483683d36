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
    for (auto* timer : {&readyTimer_, &trayGraceTimer_, &questionLimitTimer_}) {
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
    followTray();
    readyNoticeDue_ = hotkeyDisplay;
    // The desktop's question about pressing keys takes the keyboard: keys
    // the user types into another window at a start (a login) never go to
    // it. It comes at a pause in the typing, at the latest after the limit
    // once no key is held. The notice waits for its answer.
    if (sessionKeys().consent != SessionKeys::Consent::NotAsked) {
        showReadyWindowWhenDue();
        return;
    }
    scheduleQuestion();
}

void DesktopPresence::scheduleQuestion() {
    if (questionDue_) return;
    questionDue_ = true;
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
    pauseWait_ = monitor->whenIdle(pause, [self](bool paused) {
        if (!self || !self->questionDue_) return;
        // A dictation under way: the question comes once it has ended.
        if (paused && self->hooks_.dictating && self->hooks_.dictating()) return;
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
    pauseWait_.reset();
    if (questionLimitTimer_) TimeService::shared().cancel(*questionLimitTimer_);
    questionLimitTimer_.reset();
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
    const QString display = *std::exchange(readyNoticeDue_, std::nullopt);
    if (!welcomeWindow_) showReadyWindow(display);
    // Without a screen nothing shows: what waited for it goes on.
    if (!welcomeWindow_) openHomeWindowWhenDue();
}

void DesktopPresence::showReadyWindow(const QString& hotkeyDisplay) {
    if (!parts_.makeReadyWindow) return;
    QPointer<DesktopPresence> self(this);
    auto window = parts_.makeReadyWindow();
    if (!window->show(hotkeyDisplay, [self] {
            if (self) self->closeReadyWindow();
        })) {
        return;  // no screen
    }
    // It never points at a tray icon that is not there.
    if (trayHint() != TrayHint::Icon) window->setTrayHint(trayHint());
    if (const SessionKeys keys = sessionKeys(); keys.isWayland()) {
        const ReadyNoticeText session = readyNoticeText(keys);
        window->showSessionNote(session.hint, session.note);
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

void DesktopPresence::followTray() {
    if (!menu_) return;
    trayShown_ = menu_->isTrayAvailable();
    if (!trayShown_ && hooks_.trayShownChanged) hooks_.trayShownChanged();
    // A tray often starts together with us; it gets a few seconds.
    if (!trayShown_) startTrayGrace();
}

void DesktopPresence::trayAvailabilityChanged() {
    if (!menu_) return;
    const bool shown = menu_->isTrayAvailable();
    if (shown == trayShown_) return;
    trayShown_ = shown;
    if (shown) {
        if (trayGraceTimer_) TimeService::shared().cancel(*trayGraceTimer_);
        trayGraceTimer_.reset();
        if (trayMissingReported_) log(QStringLiteral("[Pralo] System tray found"));
        trayMissingReported_ = false;
        homeWindowDue_ = false;
        // The tray's menu is the way in again: one that goes later is news.
        homeWindowAskedFor_ = false;
    } else {
        log(QStringLiteral("[Pralo] The system tray went away"));
        // A panel that restarts comes back within the grace.
        startTrayGrace();
    }
    if (welcomeWindow_) welcomeWindow_->setTrayHint(trayHint());
    if (hooks_.trayShownChanged) hooks_.trayShownChanged();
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
    trayMissingReported_ = true;
    log(kNoTray);
    if (welcomeWindow_) welcomeWindow_->setTrayHint(TrayHint::Missing);
    if (homeWindowDue_ && parts_.makeHomeWindow) {
        openHomeWindowWhenDue();
        return;
    }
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
    // Everything the tray menu offers is reachable from there. The user's
    // last click in the program (the set-up's last button) asked for it: it
    // comes in front with the keyboard, unless the user has dictated into
    // another window since.
    if (hooks_.showHomeWindow) hooks_.showHomeWindow(std::exchange(homeWindowAskedAtSetUp_, false));
}

void DesktopPresence::dictationEnded() {
    // The user works in another window now: a window due keeps out of its way.
    homeWindowAskedAtSetUp_ = false;
    // The user has stopped dictating: the question that waited comes as soon
    // as no key is held.
    if (questionDue_) askQuestionAtPause(kNoKeyHeld);
    openHomeWindowWhenDue();
}

void DesktopPresence::landAtHomeWindow() {
    homeWindowDue_ = true;
    homeWindowAskedAtSetUp_ = true;
    openHomeWindowWhenDue();
}

void DesktopPresence::showOnRequest() {
    if (parts_.makeHomeWindow) {
        homeWindowAskedFor_ = true;
        // The notice has said its piece: it would float over the window the
        // user asked for.
        readyNoticeDue_.reset();
        closeReadyWindow();
        if (hooks_.showHomeWindow) hooks_.showHomeWindow(true);
        return;
    }
    if (!welcomeWindow_ && !readyNoticeDue_) readyNoticeDue_ = hotkeyDisplay();
    showReadyWindowWhenDue();
}

}  // namespace pralo
