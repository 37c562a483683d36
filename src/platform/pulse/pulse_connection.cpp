/*
 * Keeps one PulseAudio context on a threaded main loop that runs from construction to destruction.
 * Callers on other threads take the loop's lock and either block in readyContext, waitUntil or
 * waitFor, which sleep until the loop signals, or queue a callback with whenReady. contextState
 * ties these together: every state change wakes sleeping threads; once the context is ready it
 * subscribes to server and source events, reports to the watcher and hands the context to queued
 * callbacks; on failure those callbacks get null and, when watched, a reconnect is scheduled after
 * two seconds. dropContext detaches every callback before releasing a context.
 */
#include "platform/pulse/pulse_connection.h"

namespace pralo {

namespace {
// How long readyContext waits for a connection.
constexpr int kConnectTimeoutMs = 3000;
// How soon a watched connection tries again after the server went away.
constexpr pa_usec_t kReconnectDelay = 2 * PA_USEC_PER_SEC;

// Lives on waitUntil's stack; its time event is freed before waitUntil returns.
struct Timeout {
    bool expired = false;
    PulseConnection* connection;
};
}  // namespace

PulseConnection::PulseConnection() {
    loop_ = pa_threaded_mainloop_new();
    pa_threaded_mainloop_set_name(loop_, "pralo-pulse");
    pa_threaded_mainloop_start(loop_);
}

PulseConnection::~PulseConnection() {
    // The watcher is cleared first so tearing the context down neither reports to it nor schedules
    // a reconnect.
    pa_threaded_mainloop_lock(loop_);
    changed_ = nullptr;
    if (reconnect_) {
        pa_threaded_mainloop_get_api(loop_)->time_free(reconnect_);
        reconnect_ = nullptr;
    }
    dropContext();
    // The lock is released before stopping the loop, since the loop cannot be stopped while it is
    // held.
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

// Callbacks go before the disconnect so the dying context never calls back into this object.
void PulseConnection::dropContext() {
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

void PulseConnection::contextState(pa_context* c, void* raw) {
    auto* self = static_cast<PulseConnection*>(raw);
    // Every state change, failures included, wakes threads sleeping in waitUntil so they check
    // their condition again.
    self->signal();
    // Only states of the current context matter.
    if (c != self->context_) return;
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
        pa_context_set_subscribe_callback(c, subscribed, self);
        // The subscription is not waited for; its operation is released at once and events arrive
        // through subscribed.
        if (pa_operation* op = pa_context_subscribe(
                c,
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
                nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        // The watcher hears of the connection before the queued whenReady callbacks get it.
        if (self->changed_) self->changed_(c);
        self->answerWaiting(c);
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        // Waiters get null on failure; a reconnect is scheduled only when someone watches.
        self->answerWaiting(nullptr);
        if (self->changed_) {
            self->changed_(nullptr);
            self->reconnectLater();
        }
    }
}

void PulseConnection::answerWaiting(pa_context* context) {
    // A waiter may ask again (and wait again) from inside its call.
    std::vector<std::function<void(pa_context*)>> waiting;
    // Swapped out first so a callback that queues again lands in the fresh list and is answered
    // with the next outcome.
    waiting.swap(waiting_);
    for (auto& ready : waiting) ready(context);
}

void PulseConnection::whenReady(std::function<void(pa_context*)> ready) {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) {
        // Runs at once on the caller's thread, with the lock held.
        ready(context_);
        return;
    }
    // A dead context is replaced by a new connection attempt.
    if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) dropContext();
    // If the attempt fails immediately, `ready` gets null at once instead of being queued.
    if (!context_ && !startConnecting(nullptr)) {
        ready(nullptr);
        return;
    }
    waiting_.push_back(std::move(ready));
}

void PulseConnection::subscribed(pa_context* c, pa_subscription_event_type_t type, uint32_t,
                                 void* raw) {
    auto* self = static_cast<PulseConnection*>(raw);
    // Drops the event type bits (new, change, remove) and keeps only the facility.
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // The default source is a server property; a source that comes, goes or
    // changes may be the default one.
    if (facility != PA_SUBSCRIPTION_EVENT_SERVER && facility != PA_SUBSCRIPTION_EVENT_SOURCE) {
        return;
    }
    if (self->changed_) self->changed_(c);
}

void PulseConnection::reconnectLater() {
    // At most one retry timer is pending.
    if (reconnect_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when;
    pa_gettimeofday(&when);
    pa_timeval_add(&when, kReconnectDelay);
    reconnect_ = api->time_new(
        api, &when,
        [](pa_mainloop_api* api, pa_time_event* event, const timeval*, void* raw) {
            auto* self = static_cast<PulseConnection*>(raw);
            api->time_free(event);
            self->reconnect_ = nullptr;
            // A connection already made or under way, for instance by readyContext, makes this
            // retry unnecessary.
            if (self->context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(self->context_))) return;
            self->dropContext();
            // A failure that is immediate is retried after another delay while still watched;
            // later failures come back through contextState.
            if (!self->startConnecting(nullptr) && self->changed_) self->reconnectLater();
        },
        this);
}

bool PulseConnection::startConnecting(QString* error) {
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    // Callers drop any old context first, since context_ is overwritten here.
    context_ = pa_context_new(api, "Tandril");
    if (!context_) {
        if (error) *error = QStringLiteral("cannot create a sound server context");
        return false;
    }
    pa_context_set_state_callback(context_, contextState, this);
    // NOAUTOSPAWN: a missing server is never started; connecting fails instead.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        if (error) *error = QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
        dropContext();
        return false;
    }
    return true;
}

pa_context* PulseConnection::readyContext(QString* error) {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
    // One still connecting (in the background) is waited for; a dead one
    // is replaced.
    if (context_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) dropContext();
    if (!context_ && !startConnecting(error)) return nullptr;
    // While sleeping, the lock is released so the loop's callbacks can run; a context dropped
    // meanwhile counts as failed so the wait does not hang on it.
    waitUntil(
        [&] {
            const pa_context_state_t s =
                context_ ? pa_context_get_state(context_) : PA_CONTEXT_FAILED;
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        kConnectTimeoutMs);
    if (!context_) {
        if (error) *error = QStringLiteral("the sound server went away");
        return nullptr;
    }
    // Still connecting after the wait means a time-out; a context that is still connecting is
    // kept, so the next call waits on it again.
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        if (error) {
            const int code = pa_context_errno(context_);
            *error = code != PA_OK ? QString::fromUtf8(pa_strerror(code))
                                   : QStringLiteral("timed out connecting to the sound server");
        }
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) dropContext();
        return nullptr;
    }
    return context_;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    Timeout timeout{false, this};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when;
    pa_gettimeofday(&when);
    // For example 3000 ms becomes 3,000,000 microseconds after now.
    pa_timeval_add(&when, pa_usec_t(timeoutMs) * PA_USEC_PER_MSEC);
    pa_time_event* event = api->time_new(
        api, &when,
        [](pa_mainloop_api*, pa_time_event*, const timeval*, void* raw) {
            auto* t = static_cast<Timeout*>(raw);
            t->expired = true;
            t->connection->signal();
        },
        &timeout);
    while (!done() && !timeout.expired) pa_threaded_mainloop_wait(loop_);
    // Freed before `timeout` leaves scope so the timer callback never touches it afterwards.
    api->time_free(event);
    return done();
}

bool PulseConnection::waitFor(pa_operation* op, int timeoutMs) {
    if (!op) return false;
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* self) { static_cast<PulseConnection*>(self)->signal(); }, this);
    const bool finished =
        waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeoutMs);
    // A timed-out operation is cancelled, and its callback is cleared before the release so it
    // stops signalling.
    if (!finished) pa_operation_cancel(op);
    pa_operation_set_state_callback(op, nullptr, nullptr);
    pa_operation_unref(op);
    return finished;
}

void PulseConnection::watch(std::function<void(pa_context*)> changed) {
    Lock lock(*this);
    // An empty function stops the watching: nothing is reported and a pending retry does not
    // reschedule itself.
    changed_ = std::move(changed);
    if (!changed_) return;
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) {
        changed_(context_);
        return;
    }
    // A connection still under way reports through contextState once it resolves.
    if (context_ && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) return;  // connecting
    dropContext();
    if (!startConnecting(nullptr)) {
        // Failing at once reports null and keeps trying in the background.
        changed_(nullptr);
        reconnectLater();
    }
}

}  // namespace pralo
