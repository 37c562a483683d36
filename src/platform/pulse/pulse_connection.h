#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

namespace pralo {

// One connection to the sound server: a threaded main loop and a context,
// connected on first use (or, once watched, in the background) and again
// after the server went away. Callbacks run on the loop's thread with the
// loop locked.
class PulseConnection {
public:
    PulseConnection();
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Holds the loop's lock for a scope (never take it on the loop's thread
    // and then wait).
    class Lock {
    public:
        explicit Lock(PulseConnection& c) : loop_(c.loop_) { pa_threaded_mainloop_lock(loop_); }
        ~Lock() { pa_threaded_mainloop_unlock(loop_); }

    private:
        pa_threaded_mainloop* loop_;
    };

    // With the lock held: the connected context, connecting when needed; none
    // (and `error`) when the server cannot be reached.
    pa_context* readyContext(QString* error);
    // With the lock held: waits until `done` or `timeoutMs` has passed.
    bool waitUntil(const std::function<bool()>& done, int timeoutMs);
    // With the lock held: waits for an operation and releases it.
    bool waitFor(pa_operation* op, int timeoutMs = 3000);
    void signal() { pa_threaded_mainloop_signal(loop_, 0); }
    // With the lock held, never waiting: `ready` runs with the connected
    // context, at once when there is one, else on the loop's thread once the
    // connection is made (connecting now when nothing connects), or with null
    // when the connection fails.
    void whenReady(std::function<void(pa_context*)> ready);

    // Follows the server: `changed` runs on the loop's thread with the ready
    // context whenever the connection is made and whenever the server or a
    // source changes, and with null when the server went away. The
    // connection is made now and again after the server went away, in the
    // background: nothing waits for it.
    void watch(std::function<void(pa_context*)> changed);

private:
    static void contextState(pa_context* c, void* self);
    static void subscribed(pa_context* c, pa_subscription_event_type_t type, uint32_t index,
                           void* self);
    // With the lock held: a new context, connecting.
    bool startConnecting(QString* error);
    void dropContext();
    void reconnectLater();
    // On the loop's thread: hands the connection's outcome to whoever waits.
    void answerWaiting(pa_context* context);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_time_event* reconnect_ = nullptr;
    std::function<void(pa_context*)> changed_;
    std::vector<std::function<void(pa_context*)>> waiting_;
};

}  // namespace pralo
