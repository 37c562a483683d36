#pragma once

#include <pulse/pulseaudio.h>

#include <functional>
#include <mutex>
#include <string>

#include <QString>

namespace pralo {

// One connection to the sound server: a threaded main loop and a context,
// connected on first use and again after the server went away. Callbacks run
// on the loop's thread with the loop locked.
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

    // Runs on the loop's thread whenever the server's default source changes.
    void setDefaultSourceChangedHandler(std::function<void()> handler);

private:
    static void contextState(pa_context* c, void* self);
    static void subscribed(pa_context* c, pa_subscription_event_type_t type, uint32_t index,
                           void* self);
    static void serverInfo(pa_context* c, const pa_server_info* info, void* self);

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::string defaultSource_;
    bool haveDefaultSource_ = false;
    std::function<void()> defaultSourceChanged_;
};

}  // namespace pralo
