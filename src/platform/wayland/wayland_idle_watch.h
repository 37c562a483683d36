#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace pralo {

class WaylandConnection;

// When the person last used the keyboard or the pointer, as the compositor
// tells it (ext-idle-notify): it says when no input has come for `pause`,
// and when input comes again after that. While input goes on, its last
// moment is not told, and counts as now. A desktop that holds the session
// awake (a video playing) may never say that input stopped. Main thread.
class WaylandIdleWatch {
public:
    WaylandIdleWatch(WaylandConnection& connection, std::chrono::milliseconds pause);
    ~WaylandIdleWatch();
    WaylandIdleWatch(const WaylandIdleWatch&) = delete;
    WaylandIdleWatch& operator=(const WaylandIdleWatch&) = delete;

    // The compositor tells idle times.
    bool isAvailable() const;
    // On the shared time service's monotonic clock; nothing where the
    // compositor does not tell.
    std::optional<std::chrono::nanoseconds> lastInputAt() const;

private:
    struct State;
    std::unique_ptr<State> d_;
};

}  // namespace pralo
