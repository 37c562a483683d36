#pragma once

#include <chrono>

#include <QCoro/QCoroTask>
#include <QString>

#include "platform/key_event_source.h"

namespace pralo {

// The synthetic key chords the dictation sends to the focused application.
// "Command" chords are sent with Control on this platform; a backend may adapt
// a chord to the focused application (terminals paste with Ctrl+Shift+V and
// copy with Ctrl+Shift+C).
enum class KeyChord {
    Paste,      // Command-V
    Copy,       // Command-C
    Cut,        // Command-X
    SelectAll,  // Command-A
    ShiftLeft,  // Shift+Left arrow (extends the selection one character back)
};

// How the focused application takes a paste from the keyboard.
enum class PasteKeys {
    ControlV,       // Ctrl+V, the clipboard
    ControlShiftV,  // Ctrl+Shift+V: terminals, where Ctrl+V is a control character
    ShiftInsert,    // Shift+Insert, from the primary selection: terminals
                    // without Ctrl+Shift+V (xterm and its kin)
};

// Sends synthetic key presses to whatever application has the keyboard focus.
// Modifier keys the user is physically holding (such as the trigger key) are
// released around each chord and pressed again afterwards, so the target sees
// exactly the chord's own modifiers. Main thread only.
class KeyInjector {
public:
    virtual ~KeyInjector() = default;

    // True when synthetic key presses can be sent here.
    virtual bool isAvailable() const = 0;

    // The user is still holding keys that this injector cannot take out of a
    // chord (where a release of the user's key would also end ours); a paste
    // waits a moment for them to go up.
    virtual bool userHoldsKeys() const { return false; }

    // The focused application pastes and copies as a terminal does, with
    // Ctrl+Shift+V and Ctrl+Shift+C (Ctrl+C interrupts there); the chords
    // follow it. Never waits: where that takes a read of another client, it
    // is what followTarget learnt last.
    virtual bool targetIsTerminal() { return false; }
    // How the focused application pastes; follows it as targetIsTerminal()
    // does. A terminal of the Shift+Insert kind gets no copy chord at all
    // (its Ctrl+Shift+C is a control character too).
    virtual PasteKeys targetPasteKeys() {
        return targetIsTerminal() ? PasteKeys::ControlShiftV : PasteKeys::ControlV;
    }
    // How long the chord's keys must stay down before they are let go, for
    // this desktop to deliver them as one chord. The shorter, the less a key
    // the user types meanwhile is taken into the chord (Ctrl+letter).
    virtual std::chrono::milliseconds chordHold() const { return std::chrono::milliseconds(0); }
    // Learns, asynchronously and by `deadline`, which application the next
    // chords go to, where that takes a read of another client.
    virtual QCoro::Task<> followTarget(std::chrono::milliseconds deadline) {
        (void)deadline;
        co_return;
    }

    // The keys a person presses for `chord` in the focused application
    // ("Ctrl+V"; "Ctrl+Shift+V" in a terminal), whether or not keys can be
    // sent here.
    QString chordKeys(KeyChord chord) {
        const PasteKeys keys = (chord == KeyChord::Paste || chord == KeyChord::Copy)
                                   ? targetPasteKeys()
                                   : PasteKeys::ControlV;
        switch (chord) {
            case KeyChord::Paste:
                switch (keys) {
                    case PasteKeys::ControlV:
                        return QStringLiteral("Ctrl+V");
                    case PasteKeys::ControlShiftV:
                        return QStringLiteral("Ctrl+Shift+V");
                    case PasteKeys::ShiftInsert:
                        return QStringLiteral("Shift+Insert");
                }
                return {};
            case KeyChord::Copy:
                // Selecting copies to the primary selection there.
                if (keys == PasteKeys::ShiftInsert) return QString();
                return keys == PasteKeys::ControlShiftV ? QStringLiteral("Ctrl+Shift+C")
                                                        : QStringLiteral("Ctrl+C");
            case KeyChord::Cut:
                return QStringLiteral("Ctrl+X");
            case KeyChord::SelectAll:
                return QStringLiteral("Ctrl+A");
            case KeyChord::ShiftLeft:
                return QStringLiteral("Shift+Left");
        }
        return {};
    }

    // Key-down half of a chord (modifiers down, then the key). Returns false
    // when nothing could be sent. Where chordHold() is zero the release
    // follows at once, and may carry the presses with it.
    virtual bool pressChord(KeyChord chord) = 0;
    // Key-up half of the chord pressed last (key up, then its modifiers).
    virtual bool releaseChord(KeyChord chord) = 0;

    // A whole press and release without a pause. Returns true only when both
    // halves were sent; the release is attempted even after a failed press.
    bool sendChord(KeyChord chord) {
        const bool down = pressChord(chord);
        const bool up = releaseChord(chord);
        return down && up;
    }

    // `count` Shift+Left presses without pauses (selects `count` characters
    // backwards). A count of 0 or less sends nothing and succeeds.
    virtual bool selectBackward(int count) {
        bool ok = true;
        for (int i = 0; i < count; ++i) ok = sendChord(KeyChord::ShiftLeft) && ok;
        return ok;
    }

    // Where the desktop takes keys one answer at a time, the presses above
    // only queue their keys, which go out in order afterwards. This completes
    // once every key queued so far has gone out: true when the desktop took
    // them all, false when it refused one or did not answer within the
    // injector's own limit (the keys still queued are then dropped, and a key
    // left down is let go). Never waits on the main thread.
    virtual QCoro::Task<bool> keysSent() { co_return true; }

    // The injector the application uses (null until main() installs one).
    static KeyInjector* shared() { return slot(); }
    static void setShared(KeyInjector* injector) { slot() = injector; }

private:
    static KeyInjector*& slot() {
        static KeyInjector* instance = nullptr;
        return instance;
    }
};

// The process may watch and send keys: both the shared key source and the
// shared injector exist and work here. This is what "trusted for
// accessibility" means on this platform.
inline bool isAccessibilityTrusted() {
    const KeyEventSource* source = KeyEventSource::shared();
    const KeyInjector* injector = KeyInjector::shared();
    return source && injector && source->isAvailable() && injector->isAvailable();
}

}  // namespace pralo
