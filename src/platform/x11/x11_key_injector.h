#pragma once

#include <vector>

#include "platform/key_injector.h"

struct _XDisplay;

namespace pralo {

class X11ActiveWindowReader;
class X11KeyEventSource;

// Synthetic chords through XTest on a private X connection. Command chords
// are sent with Control; terminals get Ctrl+Shift+V and Ctrl+Shift+C for
// paste and copy, and those without them (xterm's kind) Shift+Insert and no
// copy chord. Modifiers the user holds (as the key source saw them) are
// released for the chord and pressed again after it. The keys only go out:
// nothing waits for the server, whose queue keeps them in order.
class X11KeyInjector : public KeyInjector {
public:
    // `source` (optional) is told about every synthetic key event so it does
    // not report them; `windows` (optional) tells terminals apart.
    explicit X11KeyInjector(X11KeyEventSource* source = nullptr,
                            X11ActiveWindowReader* windows = nullptr,
                            const char* displayName = nullptr);
    ~X11KeyInjector() override;
    X11KeyInjector(const X11KeyInjector&) = delete;
    X11KeyInjector& operator=(const X11KeyInjector&) = delete;

    bool isAvailable() const override { return available_; }
    bool targetIsTerminal() override;
    PasteKeys targetPasteKeys() override;
    // The X server delivers the chord's events in the order they were sent,
    // each with the modifier state of its moment: nothing needs to be held.
    std::chrono::milliseconds chordHold() const override { return std::chrono::milliseconds(0); }
    QCoro::Task<> followTarget(std::chrono::milliseconds deadline) override;
    bool pressChord(KeyChord chord) override;
    bool releaseChord(KeyChord chord) override;

    // The X keycodes a chord sends: modifiers first, the key last. Empty when
    // the layout lacks one of its keys, or the chord has no keys in the
    // application (a copy where selecting copies).
    std::vector<unsigned int> chordKeycodes(KeyChord chord, PasteKeys keys) const;

private:
    bool send(unsigned int keycode, bool press);

    _XDisplay* display_ = nullptr;
    bool available_ = false;
    X11KeyEventSource* source_ = nullptr;
    X11ActiveWindowReader* windows_ = nullptr;

    // Between press and release of one chord.
    std::vector<unsigned int> pressed_;
    std::vector<unsigned int> released_;  // user-held modifiers to press again
};

}  // namespace pralo
