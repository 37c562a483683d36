#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct wl_interface;
struct wl_seat;

namespace pralo {

// A Wayland connection of the program's own beside its Xwayland windows, read
// on the Qt event loop: the globals the compositor offers and its first seat.
// The clients built on it (the clipboard, the keymap) bind what they need.
// Main thread.
class WaylandConnection {
public:
    // Connects to `displayName` (nullptr: $WAYLAND_DISPLAY).
    explicit WaylandConnection(const char* displayName = nullptr);
    ~WaylandConnection();
    WaylandConnection(const WaylandConnection&) = delete;
    WaylandConnection& operator=(const WaylandConnection&) = delete;

    // False once the compositor has closed the connection or ended it with a
    // protocol error.
    bool isConnected() const;
    // The first seat; null when the compositor offers none.
    wl_seat* seat() const;
    // Binds the global `interface` at `version` or the compositor's lower one;
    // null when it is not offered.
    void* bind(const wl_interface* interface, uint32_t version);

    // Waits until the compositor has handled every request so far, handling
    // what it sends meanwhile. False once the connection has failed.
    bool roundtrip();
    // Handles what the compositor has sent so far, without waiting for more.
    void dispatchPending();
    // Runs `done` on the event loop once the compositor has handled every
    // request so far (and sent what they bring); never, if the connection
    // fails first.
    void whenHandled(std::function<void()> done);
    void flush();
    // Runs once when the connection fails: as soon as the event loop reads
    // the end, or at the first roundtrip after it.
    void setOnFailure(std::function<void()> onFailure);
    // The connection failed because the compositor went away (its socket
    // takes no connection any more), not because it closed this one.
    bool compositorGone() const;

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace pralo
