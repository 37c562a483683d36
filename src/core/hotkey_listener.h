#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "platform/key_event_source.h"

namespace pralo {

// One entry of the trigger-key table: the modifier flag that is set while the
// key is down and the virtual key code of the physical key.
struct HotkeyTarget {
    quint64 flag = 0;
    quint16 keycode = 0;
    bool operator==(const HotkeyTarget&) const = default;
};

// The five trigger keys by settings name ("ctrl_l", "shift_l", "cmd_l",
// "option_r", "fn").
std::optional<HotkeyTarget> hotkeyKeyTable(const QString& keyName);

// Watches the keyboard system-wide for the trigger key and reports, through
// its callbacks, the press and release of the key, Space tapped while it is
// held (command mode) and any other key tapped while it is held (a chord).
// It decides nothing else; the owner gives the events their meaning.
// Main thread only.
class HotkeyListener {
public:
    std::function<void()> onPress;
    std::function<void()> onRelease;
    std::function<void()> onCommandActivated;
    std::function<void()> onCommandRelease;
    std::function<void()> onChordDetected;

    QString keyName;
    std::optional<HotkeyTarget> target;
    bool pressed = false;
    bool commandMode = false;
    bool chordDetected = false;

    // `source` defaults to the shared key-event source at start time.
    explicit HotkeyListener(const QString& keyName, KeyEventSource* source = nullptr);
    ~HotkeyListener();
    HotkeyListener(const HotkeyListener&) = delete;
    HotkeyListener& operator=(const HotkeyListener&) = delete;

    // Subscribes to the key source and logs which subscriptions were granted.
    // Does nothing while already started.
    void start();
    // Unsubscribes; the state flags stay as they are.
    void stop();
    bool isStarted() const { return started_; }

    void handleFlagsChanged(const FlagsChangedEvent& event);
    void handleKeyDown(quint16 keyCode);

    // Points the running listener at another key: a hold in progress ends
    // without a release callback; subscriptions stay.
    void retarget(const QString& newKeyName);

private:
    KeyEventSource* source_ = nullptr;
    KeyEventSource* activeSource_ = nullptr;
    KeyEventSource::SubscriptionId globalMonitor_ = 0;
    bool localMonitor_ = false;
    KeyEventSource::SubscriptionId eventTap_ = 0;
    bool started_ = false;
};

}  // namespace pralo
