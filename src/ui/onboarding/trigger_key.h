#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>

#include "platform/key_event_source.h"

class QWidget;

namespace pralo {

// Whether the trigger key `keyName` is held, from the modifier flags of a
// flags-changed event. Left and right keys count alike; other modifiers held
// at the same time do not matter; an unknown name is never held.
bool triggerKeyIsDown(quint64 flags, const QString& keyName);

// A step that records by itself while it is on screen: it keeps the
// application's global hotkey listener paused and watches the trigger key in
// the onboarding's own window.
//
// `begin` pauses the listener and starts watching; `end` stops watching and
// lets the listener resume. Both may be called any number of times and in any
// order: one pause is always followed by exactly one resume, whether the step
// is left by its button, by the window going, or by being destroyed.
//
// Key changes reach `onFlags` only while the step's window is the active one;
// when that window stops being active (or hides) while watching, `onFocusLost`
// runs, so the step can let go of a recording the key's release would
// otherwise never end. Where the desktop runs a command for the trigger (it
// has no global shortcuts), each command reaches `onToggle` while watching:
// one starts a recording, the next ends it.
class StepKeyWatch : public QObject {
    Q_OBJECT
public:
    StepKeyWatch(QWidget* view, std::function<void(quint64 flags, const QString& keyName)> onFlags,
                 std::function<void()> onFocusLost, std::function<void()> onToggle);
    ~StepKeyWatch() override;

    void begin();
    void end();
    bool isWatching() const { return watching_; }
    // Whether a key subscription could be made (a refused one sees no key).
    bool hasMonitor() const { return subscription_.has_value(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool windowIsActive() const;

    QPointer<QWidget> view_;
    QPointer<QWidget> window_;
    std::function<void(quint64, const QString&)> onFlags_;
    std::function<void()> onFocusLost_;
    std::function<void()> onToggle_;
    std::optional<quint64> toggles_;
    bool watching_ = false;
    QString keyName_;
    KeyEventSource* source_ = nullptr;
    std::optional<KeyEventSource::SubscriptionId> subscription_;
};

}  // namespace pralo
