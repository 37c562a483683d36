#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace pralo {

// The desktop's word on when the person last used the keyboard or the
// pointer (every key press, repeat and release counts), so that something
// that would take the keyboard waits for a pause in the typing.
class IdleMonitor {
public:
    // Waits while it exists; destroying it cancels the wait.
    class Wait {
    public:
        virtual ~Wait() = default;
    };
    // True: the person has used neither for the time asked (at once where
    // that holds already). False: the desktop cannot tell (it has no such
    // service, or did not answer); the caller does without.
    using Done = std::function<void(bool paused)>;

    virtual ~IdleMonitor() = default;
    // Calls `done` once, on the main thread, never before returning.
    virtual std::unique_ptr<Wait> whenIdle(std::chrono::milliseconds idle, Done done) = 0;

    // Null until main() installs one (where the desktop tells idle times).
    static IdleMonitor* shared() { return slot(); }
    static void setShared(IdleMonitor* monitor) { slot() = monitor; }

private:
    static IdleMonitor*& slot() {
        static IdleMonitor* instance = nullptr;
        return instance;
    }
};

}  // namespace pralo
