#pragma once

#include <chrono>
#include <memory>

#include <QCoro/QCoroTask>

namespace pralo {

class WaylandConnection;

// A pause in the person's use of the keyboard and the pointer, counted by the
// compositor itself (ext-idle-notify) from the moment it is asked for: it
// says when no input has come for the pause since. Input that reaches the
// compositor before it has said so starts the count again, however late a
// busy machine would have it reported; input from before the question is
// older than the pause's start. A desktop that holds the session awake (a
// video playing) may never say that input stopped. Main thread.
class WaylandIdleWatch {
public:
    explicit WaylandIdleWatch(WaylandConnection& connection);
    ~WaylandIdleWatch();
    WaylandIdleWatch(const WaylandIdleWatch&) = delete;
    WaylandIdleWatch& operator=(const WaylandIdleWatch&) = delete;

    // The compositor counts pauses.
    bool isAvailable() const;
    // Resolves true once the compositor says that no input came for `pause`
    // from now on; false once `limit` has passed first, or at once where
    // nothing counts.
    QCoro::Task<bool> pauseFromNow(std::chrono::milliseconds pause,
                                   std::chrono::milliseconds limit);

private:
    struct State;
    std::shared_ptr<State> d_;
};

}  // namespace pralo
