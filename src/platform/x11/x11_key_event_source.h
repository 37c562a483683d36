#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QSocketNotifier>

#include "platform/key_event_handlers.h"
#include "platform/key_event_source.h"

struct _XDisplay;

namespace pralo {

// Key events of the whole X session, read as XInput2 raw key events of the
// root window on a private X connection (listen-only: nothing is grabbed).
// Keeps the set of held keys and turns them into modifier flags and virtual
// key codes. Main thread.
class X11KeyEventSource : public KeyEventSource {
public:
    // Opens its own connection to `displayName` (nullptr: $DISPLAY).
    explicit X11KeyEventSource(const char* displayName = nullptr);
    ~X11KeyEventSource() override;
    X11KeyEventSource(const X11KeyEventSource&) = delete;
    X11KeyEventSource& operator=(const X11KeyEventSource&) = delete;

    bool isAvailable() const override { return available_; }
    SubscriptionId addFlagsChangedHandler(FlagsChangedHandler handler) override;
    SubscriptionId addKeyDownHandler(KeyDownHandler handler) override;
    void removeHandler(SubscriptionId id) override;

    // The injector announces each synthetic key event it is about to send, so
    // that our own chords are neither reported nor counted as held keys (a
    // synthetic Control would otherwise look like the trigger key).
    void expectSynthetic(unsigned int xKeycode, bool press);

    // The key is physically down (as far as the events read so far tell).
    bool isHeld(unsigned int xKeycode) const { return held_.count(xKeycode) > 0; }
    // The modifier keys physically down (Caps Lock, a latched state, not
    // among them), as X keycodes.
    std::vector<unsigned int> heldModifiers() const;
    std::optional<std::chrono::nanoseconds> lastKeyEventAt() const override { return lastKey_; }

    // Reads whatever events are waiting (also called by the socket notifier).
    void dispatchPending();

private:
    struct Modifier {
        quint64 flag;
        quint16 virtualKey;
    };
    void mapModifierKeys();
    void handleRaw(int type, int sourceId, unsigned int xKeycode, bool repeat);
    bool isSyntheticSource(int sourceId);
    bool consumeExpected(unsigned int xKeycode, bool press);
    quint64 currentFlags() const;
    quint16 virtualKeyFor(unsigned long keysym) const;

    _XDisplay* display_ = nullptr;
    int xiOpcode_ = -1;
    bool available_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;

    std::set<unsigned int> held_;  // X keycodes physically down
    std::optional<std::chrono::nanoseconds> lastKey_;
    std::map<unsigned int, Modifier> modifierKeys_;  // X keycode -> modifier
    std::map<int, bool> syntheticDevices_;           // XI device id -> is XTEST
    struct Expected {
        unsigned int keycode;
        bool press;
        std::chrono::steady_clock::time_point deadline;
    };
    std::deque<Expected> expected_;

    KeyEventHandlers handlers_;
};

}  // namespace pralo
