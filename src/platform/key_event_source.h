#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QtGlobal>

namespace pralo {

// Modifier-flag bits of a key event, device independent. The key table of the
// hotkey listener and the synthetic chords are written in these terms, so the
// backends translate their own modifier state into them.
namespace ModifierFlag {
inline constexpr quint64 Shift = 0x20000;      // bit 17
inline constexpr quint64 Control = 0x40000;    // bit 18
inline constexpr quint64 Option = 0x80000;     // bit 19 (Alt)
inline constexpr quint64 Command = 0x100000;   // bit 20 (Super)
inline constexpr quint64 Function = 0x800000;  // bit 23 (Fn)
}  // namespace ModifierFlag

// Virtual key codes of the physical keys (16 bits). Backends map their own
// key codes onto these; keys without an entry here arrive as
// `VirtualKey::Unknown`, which still counts as "another key".
namespace VirtualKey {
inline constexpr quint16 A = 0;
inline constexpr quint16 X = 7;
inline constexpr quint16 C = 8;
inline constexpr quint16 V = 9;
inline constexpr quint16 Space = 49;
inline constexpr quint16 RightCommand = 54;  // right Super
inline constexpr quint16 LeftCommand = 55;   // left Super
inline constexpr quint16 LeftShift = 56;
inline constexpr quint16 CapsLock = 57;
inline constexpr quint16 LeftOption = 58;  // left Alt
inline constexpr quint16 LeftControl = 59;
inline constexpr quint16 RightShift = 60;
inline constexpr quint16 RightOption = 61;  // right Alt / AltGr
inline constexpr quint16 RightControl = 62;
inline constexpr quint16 Function = 63;
inline constexpr quint16 LeftArrow = 123;
inline constexpr quint16 Unknown = 0xFFFF;
}  // namespace VirtualKey

// A change of the held modifier keys: the modifier flags after the change and
// the virtual key code of the key whose press or release caused it.
struct FlagsChangedEvent {
    quint64 flags = 0;
    quint16 keyCode = VirtualKey::Unknown;
};

// System-wide, listen-only source of keyboard events: modifier changes and
// key presses of ordinary (non-modifier) keys, wherever the keyboard focus is.
// Nothing is suppressed or altered. Handlers run on the main thread, inside
// the source's event handling.
class KeyEventSource {
public:
    using SubscriptionId = quint64;  // 0 means "refused"
    using FlagsChangedHandler = std::function<void(const FlagsChangedEvent&)>;
    using KeyDownHandler = std::function<void(quint16 keyCode)>;

    virtual ~KeyEventSource() = default;

    // True when this source can see other applications' key events here.
    virtual bool isAvailable() const = 0;
    // True when the Fn key reaches this source. On most PC keyboards Fn is
    // handled by the keyboard itself and never arrives.
    virtual bool reportsFunctionKey() const { return false; }

    // Each event is delivered once to every current subscriber. Returns 0
    // when the source cannot deliver (not available).
    virtual SubscriptionId addFlagsChangedHandler(FlagsChangedHandler handler) = 0;
    // Key presses of non-modifier keys, auto-repeat included.
    virtual SubscriptionId addKeyDownHandler(KeyDownHandler handler) = 0;
    // Unknown or already removed ids are ignored. Safe inside a handler.
    virtual void removeHandler(SubscriptionId id) = 0;

    // When the user last pressed or let go of any key (on the shared time
    // service's monotonic clock; synthetic keys of our own do not count);
    // nothing where this source does not see every key, or none came yet.
    virtual std::optional<std::chrono::nanoseconds> lastKeyEventAt() const { return std::nullopt; }

    // Where the desktop counts a pause in the user's input itself, from the
    // moment it is asked for (lastKeyEventAt() then tells nothing): a key the
    // desktop takes before it has said so counts, however late it would be
    // reported. pauseFromNow() ends once no input came for `pause`, or at
    // `limit`.
    virtual bool countsPauses() const { return false; }
    virtual QCoro::Task<> pauseFromNow(std::chrono::milliseconds pause,
                                       std::chrono::milliseconds limit) {
        Q_UNUSED(pause);
        Q_UNUSED(limit);
        co_return;
    }

    // The source the application uses (null until main() installs one). The
    // caller keeps ownership.
    static KeyEventSource* shared() { return slot(); }
    static void setShared(KeyEventSource* source) { slot() = source; }

private:
    static KeyEventSource*& slot() {
        static KeyEventSource* instance = nullptr;
        return instance;
    }
};

}  // namespace pralo
