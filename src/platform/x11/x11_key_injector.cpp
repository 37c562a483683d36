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
}

X11KeyInjector::~X11KeyInjector() {
    if (display_) {
        // A chord cut short by the end of the process must not leave its key
        // down on the server, where it would repeat into whatever has focus.
        for (auto it = pressed_.rbegin(); it != pressed_.rend(); ++it) send(*it, false);
        XSync(display_, False);
        forgetX11Display(display_);
        XCloseDisplay(display_);
    }
}

std::vector<unsigned int> X11KeyInjector::chordKeycodes(KeyChord chord, bool terminal) const {
    if (!display_) return {};
    std::vector<KeySym> syms;
    switch (chord) {
        case KeyChord::Paste:
            syms = terminal ? std::vector<KeySym>{XK_Control_L, XK_Shift_L, XK_v}
                            : std::vector<KeySym>{XK_Control_L, XK_v};
            break;
        case KeyChord::Copy:
            syms = terminal ? std::vector<KeySym>{XK_Control_L, XK_Shift_L, XK_c}
                            : std::vector<KeySym>{XK_Control_L, XK_c};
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

std::vector<unsigned int> X11KeyInjector::heldModifiers() const {
    std::vector<unsigned int> held;
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return held;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        const unsigned int code = map->modifiermap[i];
        if (code == 0 || (keys[code / 8] & (1 << (code % 8))) == 0) continue;
        // Caps and Num Lock are latched states, not held keys.
        const KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0);
        if (sym == XK_Caps_Lock || sym == XK_Num_Lock) continue;
        if (std::find(held.begin(), held.end(), code) == held.end()) held.push_back(code);
    }
    XFreeModifiermap(map);
    return held;
}

bool X11KeyInjector::send(unsigned int keycode, bool press) {
    if (source_) source_->expectSynthetic(keycode, press);
    return XTestFakeKeyEvent(display_, keycode, press ? True : False, CurrentTime) != 0;
}

bool X11KeyInjector::targetIsTerminal() {
    if (!windows_) return false;
    const auto window = windows_->activeWindow();
    return window && isTerminalWindowClass(window->instance, window->className);
}

QCoro::Task<> X11KeyInjector::followTarget(std::chrono::milliseconds deadline) {
    if (windows_) co_await windows_->readActiveWindow(deadline);
}

bool X11KeyInjector::pressChord(KeyChord chord) {
    if (!available_) return false;
    const bool terminal =
        (chord == KeyChord::Paste || chord == KeyChord::Copy) && targetIsTerminal();
    const std::vector<unsigned int> codes = chordKeycodes(chord, terminal);
    if (codes.empty()) return false;

    // The server ignores a synthetic release of a key that only the physical
    // keyboard holds; pressing it on the synthetic device first makes the
    // release count, so the target sees the chord's modifiers alone.
    released_ = heldModifiers();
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
    XSync(display_, False);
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
    XSync(display_, False);
    return ok;
}

}  // namespace pralo
