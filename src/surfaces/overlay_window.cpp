/*
 * Shows the floating pill and the AI result panel. Public calls update their bookkeeping
 * (showSerial_, mode_, the start times, pillW_) at once and queue the window work through onMain.
 * Each show bumps showSerial_, so delayed hides, queued hides and follow-up messages can tell
 * whether a newer show has taken over. At most one window is held in window_, with its content
 * view in contentView_. teardown drops it on the spot, while hide lets it fade out first. The
 * refresh ticks, fades, frame animations and timed hides all run on the shared TimeService.
 */
#include "surfaces/overlay_window.h"

#include "core/notification_center.h"
#include "core/session_keys.h"
#include "core/transcription_failure.h"
#include "surfaces/consent_companion.h"

#include <algorithm>
#include <cmath>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "core/config.h"
#include "platform/desktop_notifications.h"
#include "platform/focus_reader.h"
#include "surfaces/accessible_role.h"
#include "surfaces/ai_result_view.h"
#include "surfaces/linked_text_view.h"
#include "surfaces/pill_content_view.h"
#include "surfaces/rounded_window.h"
#include "surfaces/style.h"

namespace pralo {

namespace {

using std::chrono::milliseconds;

const milliseconds kTickInterval(33);     // 1/30 s
const milliseconds kAnimationFrame(16);   // about 60 frames a second
constexpr double kCancelHintDelay = 3.0;  // seconds of processing before "tap to stop"
constexpr double kPanelWidth = 400.0;

// These are the property names under which an animation's timer id is stored on the animated
// object. Fades and geometry animations use different channels, so one window can fade and move at
// the same time.
const char* const kFadeChannel = "pralo_fade_timer";
const char* const kFrameChannel = "pralo_frame_timer";

// Window animations run on the shared time service (not Qt's animation clock),
// so they follow virtual time in tests and leave no timer behind when done.
// A new animation of the same channel on the same object replaces the old one.
void cancelAnimation(QObject* target, const char* channel) {
    // A missing property converts to 0, which marks "no animation running". The property is
    // cleared either way, so the next animate starts clean.
    const auto id = target->property(channel).toULongLong();
    if (id != 0) TimeService::shared().cancel(id);
    target->setProperty(channel, QVariant());
}

// Progress is elapsed time divided by the duration, clamped to 1; easeOut maps it to 1-(1-t)². For
// example, halfway gives linear 0.5, which eases to 0.75. The final step always receives exactly 1
// before done runs once. A deleted target makes the timer cancel itself without calling done.
void animate(QObject* target, const char* channel, double seconds, bool easeOut,
             std::function<void(double)> step, std::function<void()> done = {}) {
    cancelAnimation(target, channel);
    TimeService& time = TimeService::shared();
    const double start = time.monotonicSeconds();
    QPointer<QObject> guard(target);
    // The frame callback needs its own timer id, which exists only after repeating returns. A
    // shared cell, filled in afterwards, gives the callback that id.
    auto id = std::make_shared<TimeService::TimerId>(0);
    *id = time.repeating(kAnimationFrame, [=] {
        TimeService& t = TimeService::shared();
        if (!guard) {
            t.cancel(*id);
            return;
        }
        const double linear = std::min(1.0, (t.monotonicSeconds() - start) / seconds);
        step(easeOut ? 1.0 - (1.0 - linear) * (1.0 - linear) : linear);
        if (linear >= 1.0) {
            t.cancel(*id);
            guard->setProperty(channel, QVariant());
            if (done) done();
        }
    });
    target->setProperty(channel, QVariant::fromValue<qulonglong>(*id));
}

QScreen* mainScreen() {
    return QGuiApplication::primaryScreen();
}

// Where a pill (or the result panel) of `size` stands on `screen`: clear of
// the desktop's notification banners and of the title bar of the window in
// use, as far as they are known now.
QPoint placementOn(QScreen* screen, QSize size) {
    // Banner and title-bar areas are filled in only when their shared readers exist. Otherwise
    // they keep their defaults and pillPlacement works from the screen and work area alone.
    PillSurroundings around;
    around.screen = screen->geometry();
    around.workArea = screen->availableGeometry();
    if (DesktopNotifications* desktop = DesktopNotifications::shared()) {
        around.banners = bannerArea(desktop->banners(), around.screen, around.workArea,
                                    screen->logicalDotsPerInch());
    }
    if (ActiveApplicationReader* windows = ActiveApplicationReader::shared())
        around.titleBar = windows->activeTitleBar();
    return pillPlacement(around, size);
}

// A frameless window that floats above ordinary windows on every workspace and
// never takes the keyboard focus.
QWidget* makeFloatingWindow(const QRect& frame, bool ignoresMouse) {
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint;
    if (ignoresMouse) flags |= Qt::WindowTransparentForInput;
    auto* window = new QWidget(nullptr, flags);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_NoSystemBackground);
    window->setGeometry(frame);
    // The window starts fully transparent, so the first fadeIn rises from 0.
    window->setWindowOpacity(0.0);
    return window;
}

// A reused pill loses the action and the spoken text of what it showed.
void dropAction(PillContentView* view) {
    // Clearing onAction keeps a button from the previous message from firing on the reused pill.
    view->setAccessibleName(QString());
    view->showCancel = false;
    view->cancelText = kTapToStop;
    view->onAction = nullptr;
}

QString twoDecimals(double seconds) {
    // For example, 3.456 seconds gives "3.46s".
    return QString::asprintf("%.2fs", seconds);
}

}  // namespace

// pillW_ starts at the base width until a show computes its own. The observation and every queued
// step use guard_ as their context object, so they go away with the controller that owns it.
OverlayWindow::OverlayWindow(Config& config, PointerWatcher* pointerWatcher)
    : config_(config),
      pointerWatcher_(pointerWatcher),
      guard_(std::make_unique<QObject>()),
      pillW_(pillBaseWidth) {
    // The desktop's answer to the question the pill asked ends its wait.
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::SessionKeysChanged),
                                         guard_.get(),
                                         [this](const QVariant&) { followSessionKeys(); });
}

OverlayWindow::~OverlayWindow() {
    // The timer stops before the window goes, so no tick touches a window being deleted.
    stopTimer();
    teardown();
}

double OverlayWindow::badgeTextWidth(const QString& text) {
    // The font is built once, on the first call, and shared by every later measurement.
    static const QFont font = styleFont(FontWeight::DemiBold, 11);
    return QFontMetricsF(font).horizontalAdvance(text);
}

double OverlayWindow::displayTextWidth(const QString& text, bool monospacedDigitFallback) {
    static const QFont plain = styleFont(FontWeight::Medium, 14, false);
    static const QFont digits = styleFont(FontWeight::Medium, 14, true);
    return QFontMetricsF(monospacedDigitFallback ? digits : plain).horizontalAdvance(text);
}

double OverlayWindow::resultPanelHeight(const QString& text) {
    // Laid out as the panel shows it: at the width of its text column, with
    // its line spacing.
    const double measured = text.isEmpty() ? 0.0
                                           : LinkedTextView::documentHeight(
                                                 text, kPanelWidth - 2 * AIResultView::kPadding);
    // For example, a measured height of 200.3 gives 201 + 120 = 321. Empty text gives 120, and
    // long text stops at 480.
    return std::clamp(std::ceil(measured) + 120.0, 120.0, 480.0);
}

void OverlayWindow::onMain(std::function<void(OverlayWindow&)> step) {
    // Queued even when called from the guard's own thread, so a step always runs after the
    // caller's bookkeeping has finished.
    QMetaObject::invokeMethod(
        guard_.get(), [this, step = std::move(step)] { step(*this); }, Qt::QueuedConnection);
}

double OverlayWindow::now() const {
    return TimeService::shared().monotonicSeconds();
}

double OverlayWindow::secondsSince(double start) const {
    return now() - start;
}

QString OverlayWindow::appBadgeName(const QString& appName) const {
    // With the setting off or no application known, the pill carries no application badge.
    if (!config_.showAppInPill || appName.isEmpty()) return {};
    // Our own windows are no target for dictation; naming them would mislead.
    if (appName == QCoreApplication::applicationName()) return {};
    return appName;
}

QString OverlayWindow::languageBadge() const {
    const QString code = config_.language;
    // "auto" and "en" carry no badge; any other code is shown upper-cased, so "de" becomes "DE".
    if (code == u"auto" || code == u"en") return {};
    return code.toUpper();
}

void OverlayWindow::stopTimer() {
    if (timer_) TimeService::shared().cancel(*timer_);
    timer_.reset();
}

void OverlayWindow::removeClickMonitor() {
    // Without a watcher the id is simply forgotten, since there is nothing to remove it from.
    if (clickMonitor_ && pointerWatcher_) pointerWatcher_->removeMonitor(*clickMonitor_);
    clickMonitor_.reset();
}

void OverlayWindow::setIgnoresMouse(QWidget* window, bool ignores) {
    if (!window) return;
    // Before the window has a native handle, the widget flag is set instead, and the handle is
    // created with it.
    if (QWindow* handle = window->windowHandle()) {
        handle->setFlag(Qt::WindowTransparentForInput, ignores);
    } else {
        window->setWindowFlag(Qt::WindowTransparentForInput, ignores);
    }
}

void OverlayWindow::refreshInputRegion(QWidget* window) {
    QWindow* handle = window ? window->windowHandle() : nullptr;
    // A window that still ignores the mouse takes its size when it later stops ignoring it, so it
    // needs no refresh now.
    if (!handle || handle->flags().testFlag(Qt::WindowTransparentForInput)) return;
    // The windowing system takes a window's input region from its size at the
    // moment it stops ignoring the mouse and does not follow later resizes, so
    // clicks on the part a window grew by would reach whatever lies beneath.
    handle->setFlag(Qt::WindowTransparentForInput, true);
    handle->setFlag(Qt::WindowTransparentForInput, false);
}

void OverlayWindow::orderFront(QWidget* window) {
    window->show();
    window->raise();
}

void OverlayWindow::fadeIn(QWidget* window, double seconds, bool easeOut) {
    // Starting from the current opacity lets an interrupted fade carry on. From 0.4, halfway gives
    // 0.7.
    const double from = window->windowOpacity();
    QPointer<QWidget> target(window);
    animate(window, kFadeChannel, seconds, easeOut, [target, from](double t) {
        if (target) target->setWindowOpacity(from + (1.0 - from) * t);
    });
}

void OverlayWindow::fadeOutAndDrop(QWidget* window) {
    // The animation keeps the window until it has faded; the controller has
    // already let go of it.
    const double from = window->windowOpacity();
    QPointer<QWidget> target(window);
    animate(
        window, kFadeChannel, 0.18, false,
        [target, from](double t) {
            // From 0.8, halfway gives 0.4. The window is hidden and deleted only after the final
            // step.
            if (target) target->setWindowOpacity(from * (1.0 - t));
        },
        [target] {
            if (!target) return;
            target->hide();
            target->deleteLater();
        });
}

// The application and "Replace" badges that a recording or warming-up pill
// carries, each with its 15-point gap.
double OverlayWindow::appBadgesWidth(bool isReplacing) const {
    double width = 0;
    // For example, an application badge 40 wide adds 55; "Replace" adds its own width plus 15.
    if (!currentAppName_.isEmpty()) width += badgeTextWidth(currentAppName_) + 15;
    if (isReplacing) width += badgeTextWidth(QStringLiteral("Replace")) + 15;
    return width;
}

void OverlayWindow::showRecording(bool isReplacing, const QString& appName) {
    ++showSerial_;
    // The start time is taken at the call, not when the queued step runs, so ticks measure from
    // the request.
    recordStart_ = now();
    mode_ = QStringLiteral("rec");
    currentAppName_ = appBadgeName(appName);
    shownReplacing_ = isReplacing;
    const bool offline = config_.offlineMode;
    const QString langCode = languageBadge();

    double width = pillBaseWidth + appBadgesWidth(isReplacing);
    if (offline) width += badgeTextWidth(QStringLiteral("Offline Mode")) + 15;
    if (!langCode.isEmpty()) width += badgeTextWidth(langCode) + 15;
    PillLayoutInput shown;
    shown.displayText = QStringLiteral("0.00s");
    shown.appLabel = currentAppName_;
    shown.isReplacing = isReplacing;
    shown.isOffline = offline;
    shown.langCode = langCode;
    // The pill is never narrower than what pillWidthFor needs for these contents.
    pillW_ = std::max(width, widthFor(shown));

    onMain([isReplacing, offline, langCode](OverlayWindow& self) {
        // Any earlier window is torn down, so each recording starts with a fresh pill at the new
        // width.
        self.teardown();
        self.createPillWindow();
        // The application name is read when the step runs, so a showTarget queued in between is
        // already in it.
        self.presentPill({.appLabel = self.currentAppName_,
                          .isReplacing = isReplacing,
                          .isOffline = offline,
                          .langCode = langCode,
                          .dotColor = pillRed(),
                          .glowColor = pillRedGlow(),
                          .displayText = QStringLiteral("0.00s"),
                          .stateText = kRecordingState},
                         true);
    });
}

void OverlayWindow::showWarmingUp(bool isReplacing, const QString& appName) {
    ++showSerial_;
    mode_ = QStringLiteral("warming");
    currentAppName_ = appBadgeName(appName);
    shownReplacing_ = isReplacing;
    double width = pillBaseWidth + appBadgesWidth(isReplacing);
    // The display area grows only by how much "Warming up" exceeds "0.00s", and never shrinks.
    width += std::max(0.0, badgeTextWidth(QStringLiteral("Warming up")) -
                               displayTextWidth(QStringLiteral("0.00s")));
    PillLayoutInput shown;
    shown.displayText = QStringLiteral("Warming up");
    shown.useCompactDisplayFont = true;
    shown.appLabel = currentAppName_;
    shown.isReplacing = isReplacing;
    pillW_ = std::max(width, widthFor(shown));

    onMain([isReplacing](OverlayWindow& self) {
        self.teardown();
        self.createPillWindow();
        self.presentPill({.appLabel = self.currentAppName_,
                          .isReplacing = isReplacing,
                          .dotColor = pillAmber(),
                          .glowColor = pillAmberGlow(),
                          .displayText = QStringLiteral("Warming up"),
                          .useCompactDisplayFont = true},
                         false);
    });
}

void OverlayWindow::showTarget(bool isReplacing, const QString& appName) {
    // Only a recording or warming-up pill carries a target badge; any other mode ignores the call.
    if (mode_ != QStringLiteral("rec") && mode_ != QStringLiteral("warming")) return;
    const double before = appBadgesWidth(shownReplacing_);
    currentAppName_ = appBadgeName(appName);
    shownReplacing_ = isReplacing;
    // Only the difference in badge width is applied. For example, an application badge appearing
    // 55 wide grows pillW_ by 55, and removing it shrinks pillW_ by the same amount.
    pillW_ += appBadgesWidth(isReplacing) - before;
    onMain([isReplacing](OverlayWindow& self) {
        PillContentView* view = self.contentView_;
        if (!view) return;
        view->appLabel = self.currentAppName_;
        view->isReplacing = isReplacing;
        self.fitPill(self.pillW_);
        view->update();
    });
}

void OverlayWindow::showMeeting() {
    ++showSerial_;
    mode_ = QStringLiteral("meeting");
    PillLayoutInput shown;
    shown.displayText = QStringLiteral("0:00");
    shown.appLabel = QStringLiteral("Meeting");
    pillW_ =
        std::max(pillBaseWidth + badgeTextWidth(QStringLiteral("Meeting")) + 15, widthFor(shown));

    onMain([](OverlayWindow& self) {
        // A pill left from a dictation is reused.
        self.createPillWindow();
        // A reused pill may have taken clicks for an action; a new one already ignores the mouse.
        if (self.contentView_) self.setIgnoresMouse(self.window_, true);
        self.presentPill({.appLabel = QStringLiteral("Meeting"),
                          .dotColor = meetingGreen(),
                          .glowColor = meetingGreenGlow(),
                          .isPulsing = true,
                          .displayText = QStringLiteral("0:00"),
                          .stateText = QStringLiteral("Meeting")},
                         true);
    });
}

void OverlayWindow::presentPill(const PillLook& look, bool startTimer) {
    PillContentView* view = contentView_;
    // Without a window, which happens when createPillWindow found no screen, nothing is shown.
    if (!view) return;
    dropAction(view);
    view->appLabel = look.appLabel;
    view->isCommandMode = false;
    view->isReplacing = look.isReplacing;
    view->isOffline = look.isOffline;
    view->langCode = look.langCode;
    view->useCompactDisplayFont = look.useCompactDisplayFont;
    view->showCancel = look.action != nullptr;
    view->cancelText = look.action ? look.actionText : kTapToStop;
    view->onAction = look.action;
    view->dotColor = look.dotColor;
    view->glowColor = look.glowColor;
    view->isPulsing = look.isPulsing;
    view->displayTextColor = pillTextColor();
    view->displayText = look.displayText;
    view->stateText = look.stateText;
    view->sayDisplayText = true;
    view->update();
    // The size is fitted after the content is set, so neededWidth reflects the new text and
    // badges.
    fitPill(pillW_);
    // Said as it shows (a pill already on screen says what is new).
    view->tellChanges();
    orderFront(window_);
    // A new window fades up from 0. A reused, visible one is already near 1 and barely changes.
    fadeIn(window_, 0.1, false);
    if (startTimer) startPillTimer();
}

void OverlayWindow::updateMeetingTime(double seconds) {
    if (mode_ != u"meeting") return;
    const long long s = static_cast<long long>(std::trunc(seconds));
    if (!contentView_) return;
    // For example, 125.9 seconds shows "2:05".
    contentView_->displayText = QString::asprintf("%lld:%02lld", s / 60, s % 60);
    // Going from 9:59 to 10:00 adds a digit, which may widen the pill.
    growToShow();
    contentView_->update();
}

void OverlayWindow::showProcessing() {
    ++showSerial_;
    mode_ = QStringLiteral("proc");
    procStart_ = now();
    // Clearing expanded_ lets the cancel hint appear again once this processing has lasted long
    // enough.
    expanded_ = false;

    onMain([](OverlayWindow& self) {
        PillContentView* view = self.contentView_;
        if (!view) return;
        // The counter freezes at the recorded length. A pill with no recording start keeps its
        // text.
        if (self.recordStart_)
            view->displayText = twoDecimals(self.secondsSince(*self.recordStart_));
        view->stateText = kProcessingState;
        view->sayDisplayText = false;
        view->showCancel = false;
        view->dotColor = pillAmber();
        view->glowColor = pillAmberGlow();
        view->isPulsing = true;
        view->displayTextColor = pillDimTextColor();
        view->update();
        // A warming-up pill has no refresh running; processing still needs it
        // for the pulse and the cancel hint.
        if (!self.timer_) self.startPillTimer();
    });
}

void OverlayWindow::showTranscriptionProgress(int current, int total) {
    ++showSerial_;
    mode_ = QStringLiteral("proc");
    // Keeps an existing start time, so the cancel hint's delay counts from the first processing
    // step.
    if (!procStart_) procStart_ = now();

    onMain([current, total](OverlayWindow& self) {
        PillContentView* view = self.contentView_;
        if (!view) return;
        // For example, 2 and 5 show "Transcribing 2/5...".
        view->displayText = QStringLiteral("Transcribing %1/%2...").arg(current).arg(total);
        view->stateText.clear();
        view->sayDisplayText = true;
        view->showCancel = false;
        view->dotColor = pillAmber();
        view->glowColor = pillAmberGlow();
        view->isPulsing = true;
        view->displayTextColor = pillTextColor();
        view->update();
        // Fits to the base width; fitPill still widens the pill to whatever the view needs.
        self.fitPill(pillBaseWidth);
    });
}

void OverlayWindow::showCommandMode() {
    onMain([](OverlayWindow& self) {
        PillContentView* view = self.contentView_;
        if (!view) return;
        view->isCommandMode = true;
        view->dotColor = pillPurple();
        view->glowColor = pillPurpleGlow();
        // The AI badge's width plus its 15-point gap is added to the current width.
        self.pillW_ += badgeTextWidth(QStringLiteral("AI")) + 15;
        self.fitPill(self.pillW_);
        view->update();
    });
}

void OverlayWindow::showAIResult(const QString& text) {
    onMain([text](OverlayWindow& self) {
        self.stopTimer();
        // Unlike the pill shows, the mode is set inside the queued step. The pill's timer stops
        // even when no screen is found.
        self.mode_ = QStringLiteral("result");
        QScreen* screen = mainScreen();
        if (!screen) return;

        const double h = resultPanelHeight(text);
        const QSize size(qRound(kPanelWidth), qRound(h));
        const QRect frame(placementOn(screen, size), size);

        QPointer<QObject> guard(self.guard_.get());
        OverlayWindow* controller = &self;
        auto dismiss = [guard, controller] {
            // The guard keeps a dismiss after the controller has been destroyed from touching it.
            if (guard) controller->hide();
        };

        self.teardown();
        QWidget* window = makeFloatingWindow(frame, /*ignoresMouse=*/false);
        window->setObjectName(QStringLiteral("aiResultPanel"));
        // Read as it appears: its title, then the answer it holds.
        markNotification(window);
        window->setAccessibleName(QStringLiteral("AI"));
        new RoundedWindowShape(window,
                               RoundedWindowShape::roundedRect(AIResultView::kCornerRadius));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The panel's size is computed from the text; the layout must not
        // impose its own minimum on it.
        layout->setSizeConstraint(QLayout::SetNoConstraint);
        layout->addWidget(new AIResultView(
            text, [text] { copyResultText(text); }, dismiss, window));
        self.window_ = window;

        if (self.pointerWatcher_) {
            const auto id =
                self.pointerWatcher_->addButtonPressMonitor([guard, controller](QPoint position) {
                    if (guard) controller->handleOutsideClick(position);
                });
            // An id of 0 means no monitor was added, so nothing will need removing.
            if (id != 0) self.clickMonitor_ = id;
        }
        self.orderFront(window);
        self.fadeIn(window, 0.25, /*easeOut=*/true);
    });
}

void OverlayWindow::showMessagePill(const QString& mode, const QColor& dot, const QColor& glow,
                                    const QString& text, const QString& actionTitle,
                                    std::function<void()> action,
                                    std::function<void(OverlayWindow&, quint64 serial)> then) {
    ++showSerial_;
    // The serial is captured now, so `then` and its timers belong to this message only.
    const quint64 serial = showSerial_;
    mode_ = mode;
    recordStart_.reset();
    procStart_.reset();
    expanded_ = false;
    const bool offer = !actionTitle.isEmpty();
    PillLayoutInput shown;
    shown.displayText = text;
    shown.useCompactDisplayFont = true;
    shown.showCancel = offer;
    shown.cancelText = actionTitle;
    shown.cancelIsButton = offer;
    pillW_ = widthFor(shown);

    onMain([serial, dot, glow, text, offer, actionTitle, action = std::move(action),
            then = std::move(then)](OverlayWindow& self) {
        self.stopTimer();
        // The pill before turns into the message.
        self.createPillWindow();
        // The pill takes clicks only when it shows a button.
        self.setIgnoresMouse(self.window_, !offer);
        QPointer<QObject> guard(self.guard_.get());
        std::function<void()> press;
        // A title without an action shows the button text, but pressing it does nothing.
        if (offer && action) {
            press = [guard, action] {
                if (guard) action();
            };
        }
        self.presentPill({.dotColor = dot,
                          .glowColor = glow,
                          .displayText = text,
                          .useCompactDisplayFont = true,
                          .actionText = offer ? actionTitle : QString(),
                          .action = press},
                         false);
        if (then) then(self, serial);
    });
}

void OverlayWindow::showPasteByHand(const QString& keys) {
    // Where the desktop can be asked again for its consent, the pill offers it.
    const SessionKeys session = currentSessionKeys();
    // The consent offer appears only on a Wayland session where consent can be asked again.
    showByHandNotice(pasteByHandText(keys), session.isWayland() && session.canAskConsent());
}

void OverlayWindow::showNotResponding(const QString& appName) {
    showByHandNotice(notRespondingText(appName), false);
}

void OverlayWindow::showByHandNotice(const QString& text, bool offer) {
    QPointer<QObject> guard(guard_.get());
    std::function<void()> askAgain;
    if (offer) {
        askAgain = [guard, this] {
            if (guard) askConsentFromPill();
        };
    }
    // With an offer, the pill carries the allow-pasting button and stays for the longer offer
    // time.
    showMessagePill(QStringLiteral("byHand"), pillAmber(), pillAmberGlow(), text,
                    offer ? kAllowPasting : QString(), std::move(askAgain),
                    hideAfter(offer ? kPasteByHandOfferTime : kPasteByHandTime));
}

void OverlayWindow::showRetrying() {
    showWaitWords(TranscriptionFailureText::kTryingAgain, false);
}

void OverlayWindow::showWaitingForEarlier() {
    // Stopping this wait is what gets the text through: the offer comes back
    // even where the transcription's progress took it away.
    showWaitWords(kWaitingForEarlier, true);
}

void OverlayWindow::showWaitWords(const QString& text, bool offerStop) {
    ++showSerial_;
    // A dictation's pill keeps its badges (the application the text goes
    // to) before the words; a message's pill has none.
    const bool keepsBadges = mode_ == u"rec" || mode_ == u"warming" || mode_ == u"proc";
    mode_ = QStringLiteral("proc");
    if (!procStart_) procStart_ = now();
    PillLayoutInput shown;
    shown.displayText = text;
    if (keepsBadges) {
        shown.appLabel = currentAppName_;
        shown.isReplacing = shownReplacing_;
    }
    pillW_ = widthFor(shown);

    onMain([text, offerStop](OverlayWindow& self) {
        if (!self.contentView_) {
            // A kept recording tried again from History has no pill yet.
            self.createPillWindow();
            self.setIgnoresMouse(self.window_, true);
            self.presentPill({.dotColor = pillAmber(),
                              .glowColor = pillAmberGlow(),
                              .isPulsing = true,
                              .displayText = text},
                             true);
            return;
        }
        PillContentView* view = self.contentView_;
        // The offer to stop a wait that lasts stays through its next try.
        const bool offersStop =
            self.expanded_ && ((view->showCancel && !view->onAction) || offerStop);
        dropAction(view);
        view->showCancel = offersStop;
        if (offersStop) {
            view->cancelText = kTapToStop;
            self.setIgnoresMouse(self.window_, false);
        }
        view->displayText = text;
        // Said in place of "Processing": the wait is what is new.
        view->stateText.clear();
        view->sayDisplayText = true;
        view->useCompactDisplayFont = false;
        view->dotColor = pillAmber();
        view->glowColor = pillAmberGlow();
        view->isPulsing = true;
        view->displayTextColor = pillTextColor();
        view->update();
        view->tellChanges();
        // The pill never shrinks below its current width, so the text does not jump when the words
        // change.
        self.fitPill(std::max(view->width() * 1.0, self.pillW_));
        if (!self.timer_) self.startPillTimer();
    });
}

void OverlayWindow::showTranscriptionFailed(const QString& text, std::function<void()> tryAgain) {
    // The pill stays until the user acts or dictates again; its Try Again
    // gives way to the new attempt, which shows its own pill.
    const QString title = tryAgain ? TranscriptionFailureText::kTryAgain : QString();
    // With no `then` passed, no timed hide is set, so this pill stays until the next show or hide.
    showMessagePill(QStringLiteral("failed"), pillRed(), pillRedGlow(), text, title,
                    std::move(tryAgain), nullptr);
}

void OverlayWindow::showMicrophoneNotAnswering() {
    showMessagePill(QStringLiteral("failed"), pillRed(), pillRedGlow(), kMicrophoneNotAnswering,
                    QString(), nullptr, nullptr);
}

void OverlayWindow::showNotice(const QString& text) {
    showMessagePill(QStringLiteral("notice"), meetingGreen(), meetingGreenGlow(), text, QString(),
                    nullptr, hideAfter(kNoticeTime));
}

void OverlayWindow::showKeptInHistory(std::function<void()> tryAgain) {
    // The word of where the last text went is read first; this one follows it.
    if (mode_ == u"notice" || mode_ == u"byHand") {
        // The kept notice is run only by the timed hide of the message showing now, which is
        // matched by serial. A newer show changes the serial, so this step never runs for that
        // show.
        afterMessage_ = {showSerial_, [this, tryAgain = std::move(tryAgain)] {
                             presentKeptInHistory(tryAgain);
                         }};
        return;
    }
    presentKeptInHistory(std::move(tryAgain));
}

void OverlayWindow::presentKeptInHistory(std::function<void()> tryAgain) {
    const QString title = tryAgain ? TranscriptionFailureText::kTryAgain : QString();
    showMessagePill(QStringLiteral("kept"), pillAmber(), pillAmberGlow(), kKeptInHistory, title,
                    std::move(tryAgain), hideAfter(kKeptNoticeTime));
}

std::function<void(OverlayWindow&, quint64)> OverlayWindow::hideAfter(TimeService::Duration shown) {
    // The returned step starts a one-shot timer when the message appears. The timer hides the pill
    // only if no other show has happened since.
    return [shown](OverlayWindow& self, quint64 serial) {
        QPointer<QObject> guard(self.guard_.get());
        OverlayWindow* controller = &self;
        TimeService::shared().singleShot(shown, [guard, controller, serial] {
            // A newer pill (the next dictation) is not this message's to hide.
            if (!guard || controller->showSerial_ != serial) return;
            controller->hide();
            if (controller->afterMessage_ && controller->afterMessage_->first == serial) {
                const std::function<void()> next = std::move(controller->afterMessage_->second);
                controller->afterMessage_.reset();
                // The step is moved out and the slot cleared before it runs, because the step
                // shows a new message that may set afterMessage_ again.
                next();
            }
        });
    };
}

void OverlayWindow::askConsentFromPill() {
    if (!window_) return;
    // The window beside the question says what to answer; the pill, which
    // floats above every window, gives way to the question meanwhile.
    waitingForConsent_ = true;
    // Consent seen before the question appears must not count as an answer.
    questionSeen_ = false;
    askPasteConsentBeside(window_);
    hide();
}

void OverlayWindow::followSessionKeys() {
    if (!waitingForConsent_) return;
    const SessionKeys keys = currentSessionKeys();
    // While the desktop is still asking, the only change is noting that the question was seen.
    if (keys.consent == SessionKeys::Consent::Asking) {
        questionSeen_ = true;
        return;
    }
    // The question is asked a moment after the click: what held before it
    // is no answer.
    if (!questionSeen_ && keys.consent != SessionKeys::Consent::Granted) return;
    waitingForConsent_ = false;
    // A dictation started meanwhile keeps its pill.
    if (keys.consent != SessionKeys::Consent::Granted || mode_) return;
    ++showSerial_;
    const quint64 serial = showSerial_;
    mode_ = QStringLiteral("byHand");
    PillLayoutInput shown;
    shown.displayText = kPastingAllowed;
    shown.useCompactDisplayFont = true;
    pillW_ = widthFor(shown);
    onMain([serial](OverlayWindow& self) {
        self.stopTimer();
        self.createPillWindow();
        self.setIgnoresMouse(self.window_, true);
        self.presentPill({.dotColor = meetingGreen(),
                          .glowColor = meetingGreenGlow(),
                          .displayText = kPastingAllowed,
                          .useCompactDisplayFont = true},
                         false);
        QPointer<QObject> guard(self.guard_.get());
        OverlayWindow* controller = &self;
        TimeService::shared().singleShot(kPasteByHandTime, [guard, controller, serial] {
            if (guard && controller->showSerial_ == serial) controller->hide();
        });
    });
}

void OverlayWindow::handleOutsideClick(QPoint globalPosition) {
    // Only the result panel closes on outside clicks; a click inside it is left to the panel.
    if (!window_ || mode_ != u"result") return;
    if (window_->frameGeometry().contains(globalPosition)) return;
    hide();
}

void OverlayWindow::hide() {
    // The serial is captured at the call, so the queued step can tell whether a show followed it.
    const quint64 serial = showSerial_;
    onMain([serial](OverlayWindow& self) {
        self.stopTimer();
        self.removeClickMonitor();
        // A show called after this hide, in the same turn, has already set the
        // fields it needs; they are its, not ours to clear.
        if (serial == self.showSerial_) {
            self.mode_.reset();
            self.recordStart_.reset();
            self.procStart_.reset();
            self.expanded_ = false;
            self.currentAppName_.clear();
        }
        QWidget* window = self.window_;
        // The fields are cleared before the fade, so a show can create its new pill while the old
        // one fades out.
        self.window_ = nullptr;
        self.contentView_ = nullptr;
        if (window) self.fadeOutAndDrop(window);
    });
}

void OverlayWindow::teardown() {
    // Unlike hide, this runs synchronously and removes the window at once, cancelling its fades
    // and frame animations first.
    removeClickMonitor();
    if (QWidget* window = window_) {
        cancelAnimation(window, kFadeChannel);
        cancelAnimation(window, kFrameChannel);
        window->hide();
        window->deleteLater();
    }
    window_ = nullptr;
    contentView_ = nullptr;
}

void OverlayWindow::createPillWindow() {
    // An existing window is reused as it is; its size is left to fitPill.
    if (window_) return;
    QScreen* screen = mainScreen();
    if (!screen) return;
    const QSize size(qRound(pillW_), qRound(pillHeight));
    const QRect frame(placementOn(screen, size), size);
    // A new pill ignores the mouse until something on it offers a click.
    QWidget* window = makeFloatingWindow(frame, /*ignoresMouse=*/true);
    window->setObjectName(QStringLiteral("pillWindow"));
    // A notification to screen readers, named by what the pill says (the
    // view names it as it shows and at each change).
    markNotification(window);
    new RoundedWindowShape(window, RoundedWindowShape::roundedRect(pillCornerRadius));
    auto* view = new PillContentView(window);
    view->setGeometry(0, 0, qRound(pillW_), qRound(pillHeight));
    QPointer<QObject> guard(guard_.get());
    // Cancels go through the guard, so a press after the controller is destroyed does nothing.
    view->onCancel = [guard, this] {
        if (guard && onCancel) onCancel();
    };
    window_ = window;
    contentView_ = view;
}

void OverlayWindow::resizePill(double width) {
    if (!window_) return;
    QScreen* screen = mainScreen();
    if (!screen) return;
    // A running frame animation is stopped, so its next step cannot overwrite this geometry.
    cancelAnimation(window_, kFrameChannel);
    const QSize size(qRound(width), qRound(pillHeight));
    // What it now covers (wider, or the window in use known) may move it.
    window_->setGeometry(QRect(placementOn(screen, size), size));
    if (contentView_) contentView_->setGeometry(0, 0, qRound(width), qRound(pillHeight));
    // The input region has to match the new width, or clicks on the added part would pass through.
    refreshInputRegion(window_);
}

double OverlayWindow::widthFor(const PillLayoutInput& shown) {
    return pillWidthFor(shown, &PillContentView::measureText);
}

void OverlayWindow::fitPill(double wanted) {
    // The view's own needed width is a floor, so wanted may be exceeded but never cuts content.
    resizePill(contentView_ ? std::max(wanted, contentView_->neededWidth()) : wanted);
}

void OverlayWindow::growToShow() {
    if (!contentView_ || !window_) return;
    // A counter that gains a digit widens the pill; a pill that is widening
    // to show its hint has room for it already.
    const double needed = contentView_->neededWidth();
    // The frame property is set only while the expand animation runs.
    if (needed <= window_->width() || window_->property(kFrameChannel).isValid()) return;
    pillW_ = std::max(pillW_, needed);
    resizePill(pillW_);
}

void OverlayWindow::startPillTimer() {
    stopTimer();
    QPointer<QObject> guard(guard_.get());
    // Restarting always stops the old timer first, so only one refresh runs.
    timer_ = TimeService::shared().repeating(kTickInterval, [guard, this] {
        if (guard) tick();
    });
}

void OverlayWindow::tick() {
    PillContentView* view = contentView_;
    if (!view) return;
    if (mode_ == u"rec") {
        if (!recordStart_) return;
        view->displayText = twoDecimals(secondsSince(*recordStart_));
        growToShow();
        view->update();
    } else if (mode_ == u"meeting") {
        view->pulseStep();
    } else if (mode_ == u"proc") {
        view->pulseStep();
        // The hint expands once per processing pill, after kCancelHintDelay seconds.
        if (expanded_ || !procStart_ || secondsSince(*procStart_) < kCancelHintDelay) return;
        expanded_ = true;
        view->showCancel = true;
        view->cancelText = kTapToStop;
        view->onAction = nullptr;
        setIgnoresMouse(window_, false);
        QScreen* screen = mainScreen();
        if (!screen || !window_) return;
        // For example, a pillW_ of 180 with a smaller view gives 255, unless pillExpandedMinWidth
        // is larger.
        const double newWidth = std::max({pillExpandedMinWidth, pillW_ + 75, view->neededWidth()});
        const QRect from = window_->geometry();
        const QSize size(qRound(newWidth), qRound(pillHeight));
        const QRect to(placementOn(screen, size), size);
        QPointer<QWidget> target(window_.data());
        animate(
            window_, kFrameChannel, 0.2, false,
            [target, from, to](double t) {
                if (!target) return;
                auto lerp = [t](int a, int b) { return qRound(a + (b - a) * t); };
                // Position and width slide between the two frames; the height is the same at both
                // ends.
                target->setGeometry(lerp(from.x(), to.x()), lerp(from.y(), to.y()),
                                    lerp(from.width(), to.width()), to.height());
            },
            [target] { refreshInputRegion(target); });
        // The content takes its final width at once, while the window's width catches up over 0.2
        // s.
        view->setGeometry(0, 0, qRound(newWidth), qRound(pillHeight));
    }
}

}  // namespace pralo
