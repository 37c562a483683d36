#include "platform/x11/x11_key_injector.h"

#include <algorithm>

#include "platform/linux/desktop_applications.h"
#include "platform/x11/x11_active_window.h"
#include "platform/x11/x11_errors.h"
#include "platform/x11/x11_key_event_source.h"

// Xlib last: its macros (Bool, Status, None) break Qt's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace pralo {

X11KeyInjector::X11KeyInjector(X11KeyEventSource* source, X11ActiveWindowReader* windows,
                               const char* displayName)
    : source_(source), windows_(windows) {
    display_ = XOpenDisplay(displayName);
    if (!display_) return;
    ignoreX11Errors(display_);
    int event = 0, error = 0, major = 0, minor = 0;
    available_ = XTestQueryExtension(display_, &event, &error, &major, &minor);
    // Xlib keeps the keyboard's layout from its first look-up: asked now,
    // no chord waits for it later.
    XKeysymToKeycode(display_, XK_v);
}

X11KeyInjector::~X11KeyInjector() {
    if (display_) {
        // A chord cut short by the end of the process must not leave its key
        // down on the server, where it would repeat into whatever has focus.
        for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) send(*it, false);
        XFlush(display_);
        forgetX11Display(display_);
        XCloseDisplay(display_);
    }
}

std::vector<unsigned int> X11KeyInjector::chordKeycodes(KeyChord chord, PasteKeys keys) const {
    if (!display_) return {};
    std::vector<KeySym> syms;
    switch (chord) {
        case KeyChord::Paste:
            switch (keys) {
                case PasteKeys::ControlV:
                    syms = {XK_Control_L, XK_v};
                    break;
                case PasteKeys::ControlShiftV:
                    syms = {XK_Control_L, XK_Shift_L, XK_v};
                    break;
                case PasteKeys::ShiftInsert:
                    syms = {XK_Shift_L, XK_Insert};
                    break;
            }
            break;
        case KeyChord::Copy:
            switch (keys) {
                case PasteKeys::ControlV:
                    syms = {XK_Control_L, XK_c};
                    break;
                case PasteKeys::ControlShiftV:
                    syms = {XK_Control_L, XK_Shift_L, XK_c};
                    break;
                case PasteKeys::ShiftInsert:
                    // Selecting there copies already; its Ctrl+Shift+C is ^C.
                    return {};
            }
            break;
        case KeyChord::Cut:
            syms = {XK_Control_L, XK_x};
            break;
        case KeyChord::SelectAll:
            syms = {XK_Control_L, XK_a};
            break;
        case KeyChord::ShiftLeft:
            syms = {XK_Shift_L, XK_Left};
            break;
    }
    std::vector<unsigned int> codes;
    for (KeySym sym : syms) {
        const KeyCode code = XKeysymToKeycode(display_, sym);
        if (code == 0) return {};
        codes.push_back(code);
    }
    return codes;
}

bool X11KeyInjector::send(unsigned int keycode, bool press) {
    if (source_) source_->expectSynthetic(keycode, press);
    return XTestFakeKeyEvent(display_, keycode, press ? True : False, CurrentTime) != 0;
}

bool X11KeyInjector::targetIsTerminal() {
    return targetPasteKeys() != PasteKeys::ControlV;
}

PasteKeys X11KeyInjector::targetPasteKeys() {
    const auto window = windows_ ? windows_->activeWindow() : std::nullopt;
    return window ? pasteKeysOfWindowClass(window->instance, window->className)
                  : PasteKeys::ControlV;
}

QCoro::Task<> X11KeyInjector::followTarget(std::chrono::milliseconds deadline) {
    if (windows_) co_await windows_->readActiveWindow(deadline);
}

bool X11KeyInjector::pressChord(KeyChord chord) {
    if (!available_) return false;
    const PasteKeys keys = (chord == KeyChord::Paste || chord == KeyChord::Copy)
                               ? targetPasteKeys()
                               : PasteKeys::ControlV;
    const std::vector<unsigned int> codes = chordKeycodes(chord, keys);
    if (codes.empty()) return false;

    // The server ignores a synthetic release of a key that only the physical
    // keyboard holds; pressing it on the synthetic device first makes the
    // release count, so the target sees the chord's modifiers alone.
    released_ = source_ ? source_->heldModifiers() : std::vector<unsigned int>();
    bool ok = true;
    for (unsigned int code : released_) ok = send(code, true) && send(code, false) && ok;
    pressed_.clear();
    for (unsigned int code : codes) {
        if (!send(code, true)) {
            ok = false;
            break;
        }
        pressed_.push_back(code);
    }
    // Not sent yet: the release follows at once (the chord is held for no
    // time here) and sends the whole chord in one write, which the server
    // takes in one piece. Sent apart, a key the user typed could reach the
    // server between the presses and the releases and take the chord's
    // modifiers.
    return ok && pressed_.size() == codes.size();
}

bool X11KeyInjector::releaseChord(KeyChord) {
    if (!available_) return false;
    bool ok = true;
    // Key first, then its modifiers, in reverse order of pressing.
    for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) ok = send(*it, false) && ok;
    pressed_.clear();
    if (source_) source_->dispatchPending();
    for (unsigned int code : released_) {
        // A key let go during the chord stays up.
        if (source_ && !source_->isHeld(code)) continue;
        ok = send(code, true) && ok;
    }
    released_.clear();
    XFlush(display_);
    return ok;
}

}  // namespace pralo
