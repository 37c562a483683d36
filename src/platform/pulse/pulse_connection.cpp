#include "platform/pulse/pulse_connection.h"

namespace pralo {

namespace {
constexpr int kConnectTimeoutMs = 3000;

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
    pa_threaded_mainloop_lock(loop_);
    defaultSourceChanged_ = nullptr;
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

void PulseConnection::contextState(pa_context*, void* self) {
    static_cast<PulseConnection*>(self)->signal();
}

void PulseConnection::serverInfo(pa_context*, const pa_server_info* info, void* raw) {
    auto* self = static_cast<PulseConnection*>(raw);
    if (!info) return;
    const std::string name = info->default_source_name ? info->default_source_name : "";
    const bool changed = self->haveDefaultSource_ && name != self->defaultSource_;
    self->defaultSource_ = name;
    self->haveDefaultSource_ = true;
    if (changed && self->defaultSourceChanged_) self->defaultSourceChanged_();
}

void PulseConnection::subscribed(pa_context* c, pa_subscription_event_type_t type, uint32_t,
                                 void* self) {
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // The default source is a server property; a removed source may also have
    // been the default one.
    const bool removedSource =
        facility == PA_SUBSCRIPTION_EVENT_SOURCE &&
        (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if (facility != PA_SUBSCRIPTION_EVENT_SERVER && !removedSource) return;
    if (pa_operation* op = pa_context_get_server_info(c, serverInfo, self)) {
        pa_operation_unref(op);
    }
}

pa_context* PulseConnection::readyContext(QString* error) {
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    context_ = pa_context_new(api, "Tandril");
    if (!context_) {
        if (error) *error = QStringLiteral("cannot create a sound server context");
        return nullptr;
    }
    pa_context_set_state_callback(context_, contextState, this);
    auto fail = [&]() -> pa_context* {
        if (error) *error = QString::fromUtf8(pa_strerror(pa_context_errno(context_)));
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
        return nullptr;
    };
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return fail();
    waitUntil(
        [&] {
            const pa_context_state_t s = pa_context_get_state(context_);
            return s == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(s);
        },
        kConnectTimeoutMs);
    if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
        if (pa_context_errno(context_) == PA_OK && error) {
            *error = QStringLiteral("timed out connecting to the sound server");
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
            return nullptr;
        }
        return fail();
    }
    pa_context_set_subscribe_callback(context_, subscribed, this);
    if (pa_operation* op = pa_context_subscribe(
            context_,
            pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE),
            nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    haveDefaultSource_ = false;
    if (pa_operation* op = pa_context_get_server_info(context_, serverInfo, this)) {
        pa_operation_unref(op);
    }
    return context_;
}

bool PulseConnection::waitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done()) return true;
    Timeout timeout{false, this};
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval when;
    pa_gettimeofday(&when);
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
    api->time_free(event);
    return done();
}

bool PulseConnection::waitFor(pa_operation* op, int timeoutMs) {
    if (!op) return false;
    pa_operation_set_state_callback(
        op, [](pa_operation*, void* self) { static_cast<PulseConnection*>(self)->signal(); }, this);
    const bool finished =
        waitUntil([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, timeoutMs);
    if (!finished) pa_operation_cancel(op);
    pa_operation_set_state_callback(op, nullptr, nullptr);
    pa_operation_unref(op);
    return finished;
}

void PulseConnection::setDefaultSourceChangedHandler(std::function<void()> handler) {
    Lock lock(*this);
    defaultSourceChanged_ = std::move(handler);
}

}  // namespace pralo
