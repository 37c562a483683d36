#pragma once

#include <memory>
#include <optional>

#include <QtGlobal>

namespace pralo {

class WaylandConnection;

// The compositor's keyboard layout, as a keyboard of our own on the Wayland
// connection receives it, kept current when the user changes it. The paste
// keys are key codes; this says which key types "v" (or "a") on the user's
// layout, so that Ctrl+A on a French layout is not Ctrl+Q. Main thread.
class WaylandKeymap {
public:
    // `connection` outlives the keymap.
    explicit WaylandKeymap(WaylandConnection& connection);
    ~WaylandKeymap();
    WaylandKeymap(const WaylandKeymap&) = delete;
    WaylandKeymap& operator=(const WaylandKeymap&) = delete;

    // A layout has been received.
    bool isAvailable() const;
    // The evdev key code that types the X keysym `keysym` without a modifier,
    // in the first of the layout's groups that has it; none when none does.
    std::optional<int> keycodeFor(quint32 keysym) const;

    // Takes a keymap in the XKB text format (what the compositor sends);
    // false when it does not parse.
    bool setKeymap(const char* text, size_t length);

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace pralo
