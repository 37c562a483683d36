/*
 * Watches the trigger key for an onboarding step while it is on screen and keeps the global hotkey
 * listener paused meanwhile. begin posts the pause notice, reads the configured hotkey name,
 * subscribes to toggle commands and to flags-changed events, and filters the step's window for
 * deactivation and hiding; end undoes each of these and then posts the resume notice. The
 * watching_ flag guards both methods, so repeated calls pair one pause with one resume, and
 * callbacks that arrive after end or after the watch is destroyed are dropped through QPointer and
 * watching_ checks.
 */
#include "ui/onboarding/trigger_key.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>

#include "core/config.h"
#include "core/notification_center.h"
#include "core/toggle_receivers.h"

namespace pralo {

namespace {

// Posts a notification by its Latin-1 name on the shared center: here only the pause and resume
// pair.
void post(const char* name) {
    NotificationCenter::shared().post(QString::fromLatin1(name));
}

}  // namespace

// Names are matched by prefix, so any name starting with "ctrl", "cmd", "option" or "shift" maps
// to that one flag, while "fn" must match exactly; only the flag for the named key is tested.
bool triggerKeyIsDown(quint64 flags, const QString& keyName) {
    if (keyName.startsWith(QLatin1String("ctrl"))) return flags & ModifierFlag::Control;
    if (keyName.startsWith(QLatin1String("cmd"))) return flags & ModifierFlag::Command;
    if (keyName.startsWith(QLatin1String("option"))) return flags & ModifierFlag::Option;
    if (keyName == QLatin1String("fn")) return flags & ModifierFlag::Function;
    if (keyName.startsWith(QLatin1String("shift"))) return flags & ModifierFlag::Shift;
    return false;
}

StepKeyWatch::StepKeyWatch(QWidget* view, std::function<void(quint64, const QString&)> onFlags,
                           std::function<void()> onFocusLost, std::function<void()> onToggle)
    : QObject(view),
      view_(view),
      onFlags_(std::move(onFlags)),
      onFocusLost_(std::move(onFocusLost)),
      onToggle_(std::move(onToggle)) {}

StepKeyWatch::~StepKeyWatch() {
    end();
}

void StepKeyWatch::begin() {
    if (watching_) return;
    watching_ = true;
    post(Notifications::HotkeyPause);
    // Read once per begin: a hotkey changed in the configuration while watching is seen only after
    // end and a new begin.
    keyName_ = Config::shared().hotkey;
    QPointer<StepKeyWatch> self(this);
    toggles_ = ToggleReceivers::listen([self] {
        if (self && self->watching_ && self->onToggle_) self->onToggle_();
    });
    if (view_) {
        window_ = view_->window();
        window_->installEventFilter(this);
    }
    if (KeyEventSource* source = KeyEventSource::shared()) {
        QPointer<StepKeyWatch> self(this);
        const auto id = source->addFlagsChangedHandler([self](const FlagsChangedEvent& event) {
            // Keys pressed while another window has the keyboard are not ours.
            if (!self || !self->watching_ || !self->windowIsActive()) return;
            self->onFlags_(event.flags, self->keyName_);
        });
        // A zero id counts as refused: source_ and subscription_ stay empty, hasMonitor reports
        // false and end has nothing to remove.
        if (id != 0) {
            source_ = source;
            subscription_ = id;
        }
    }
}

void StepKeyWatch::end() {
    if (!watching_) return;
    watching_ = false;
    if (toggles_) ToggleReceivers::stop(*toggles_);
    toggles_.reset();
    if (subscription_) {
        source_->removeHandler(*subscription_);
        subscription_.reset();
        source_ = nullptr;
    }
    if (window_) window_->removeEventFilter(this);
    window_ = nullptr;
    // Resumed only after the step's own watch has gone.
    post(Notifications::HotkeyResume);
}

bool StepKeyWatch::windowIsActive() const {
    return window_ && window_->isActiveWindow();
}

// Deactivation and hiding both count as losing focus, but only for the step's own window and only
// while watching; the event is never consumed.
bool StepKeyWatch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && watching_ &&
        (event->type() == QEvent::WindowDeactivate || event->type() == QEvent::Hide)) {
        onFocusLost_();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace pralo
