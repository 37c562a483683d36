/*
 * Holds one Wayland client connection whose events are read on the Qt event loop. The constructor
 * connects, records the globals the registry announces during one roundtrip, binds the first seat
 * and lets a socket notifier call dispatch whenever the socket is readable. A failure in dispatch
 * or in a roundtrip goes through fail once; fail disables the notifier, works out whether the
 * compositor itself is gone and runs the failure callback. Afterwards bind, roundtrip,
 * dispatchPending, whenHandled and flush do nothing or return false or null.
 */
#include "platform/wayland/wayland_connection.h"

#include <cerrno>

#include <QByteArray>
#include <QSocketNotifier>

#include <wayland-client.h>

namespace pralo {

struct WaylandConnection::State {
    struct Global {
        uint32_t name;
        QByteArray interface;
        uint32_t version;
    };
    QByteArray displayName;  // empty: $WAYLAND_DISPLAY
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    // Globals are kept in announcement order, so bind takes the first match; removals drop entries
    // by name.
    std::vector<Global> globals;
    std::unique_ptr<QSocketNotifier> notifier;
    bool failed = false;
    bool compositorGone = false;
    std::function<void()> onFailure;

    void fail() {
        if (failed) return;
        failed = true;
        // A compositor that closed only this connection still takes new ones.
        const int error = wl_display_get_error(display);
        if (error == EPIPE || error == ECONNRESET) {
            // Opening and at once closing a second connection tests whether the socket still
            // accepts connections, and only a refusal counts the compositor as gone. Any other
            // error leaves compositorGone false.
            wl_display* another =
                wl_display_connect(displayName.isEmpty() ? nullptr : displayName.constData());
            compositorGone = another == nullptr;
            if (another) wl_display_disconnect(another);
        }
        // Disabling the notifier keeps it from calling dispatch again, and onFailure runs last,
        // after everything is marked failed.
        if (notifier) notifier->setEnabled(false);
        if (onFailure) onFailure();
    }

    // Reads and handles whatever the compositor has sent.
    void dispatch() {
        if (failed) return;
        // Events already queued are handled before reading what has come
        // since, so the socket is read even when the queue was not empty.
        while (wl_display_prepare_read(display) != 0) {
            // wl_display_prepare_read refuses while events are queued, so the queue is emptied
            // until it agrees; a successful prepare is then followed by read_events.
            if (wl_display_dispatch_pending(display) < 0) return fail();
        }
        if (wl_display_read_events(display) < 0) return fail();
        if (wl_display_dispatch_pending(display) < 0) return fail();
        wl_display_flush(display);
    }

    static void onGlobal(void* data, wl_registry*, uint32_t name, const char* interface,
                         uint32_t version) {
        static_cast<State*>(data)->globals.push_back({name, QByteArray(interface), version});
    }
    static void onGlobalRemove(void* data, wl_registry*, uint32_t name) {
        auto& globals = static_cast<State*>(data)->globals;
        std::erase_if(globals, [name](const Global& global) { return global.name == name; });
    }
    static constexpr wl_registry_listener registryListener = {onGlobal, onGlobalRemove};
};

WaylandConnection::WaylandConnection(const char* displayName) : d_(std::make_unique<State>()) {
    State& d = *d_;
    d.displayName = QByteArray(displayName);
    d.display = wl_display_connect(displayName);
    // A failed connect leaves display null, so isConnected is false and no registry or notifier is
    // made.
    if (!d.display) return;
    d.registry = wl_display_get_registry(d.display);
    wl_registry_add_listener(d.registry, &State::registryListener, &d);
    // The roundtrip makes the compositor announce its globals before the seat is looked up. On
    // failure, failed is set directly, since neither a callback nor a notifier exists yet.
    if (wl_display_roundtrip(d.display) < 0) {
        d.failed = true;
        return;
    }
    d.seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 1));
    d.notifier =
        std::make_unique<QSocketNotifier>(wl_display_get_fd(d.display), QSocketNotifier::Read);
    // The lambda holds a raw State pointer, so the destructor resets the notifier before
    // destroying any Wayland object.
    QObject::connect(d.notifier.get(), &QSocketNotifier::activated, d.notifier.get(),
                     [state = d_.get()] { state->dispatch(); });
}

WaylandConnection::~WaylandConnection() {
    State& d = *d_;
    d.notifier.reset();
    if (d.seat) wl_seat_destroy(d.seat);
    if (d.registry) wl_registry_destroy(d.registry);
    if (d.display) wl_display_disconnect(d.display);
}

bool WaylandConnection::isConnected() const {
    return d_->display && !d_->failed;
}

wl_seat* WaylandConnection::seat() const {
    return d_->seat;
}

void* WaylandConnection::bind(const wl_interface* interface, uint32_t version) {
    if (!isConnected()) return nullptr;
    for (const State::Global& global : d_->globals) {
        if (global.interface == interface->name) {
            // Example: asking for version 3 of a global offered at version 2 binds version 2.
            return wl_registry_bind(d_->registry, global.name, interface,
                                    std::min(version, global.version));
        }
    }
    return nullptr;
}

bool WaylandConnection::roundtrip() {
    if (!isConnected()) return false;
    if (wl_display_roundtrip(d_->display) < 0) d_->fail();
    return isConnected();
}

void WaylandConnection::dispatchPending() {
    if (isConnected()) d_->dispatch();
}

namespace {

struct Handled {
    std::function<void()> done;
    static void onDone(void* data, wl_callback* callback, uint32_t) {
        auto* self = static_cast<Handled*>(data);
        wl_callback_destroy(callback);
        // done is moved out before self is deleted, so the Handled is already freed when done
        // runs.
        const std::function<void()> done = std::move(self->done);
        delete self;
        if (done) done();
    }
    static constexpr wl_callback_listener listener = {onDone};
};

}  // namespace

void WaylandConnection::whenHandled(std::function<void()> done) {
    if (!isConnected()) return;
    // The sync's done event comes only after the compositor has handled every earlier request, and
    // flushing sends the sync now rather than at the next flush.
    wl_callback* callback = wl_display_sync(d_->display);
    wl_callback_add_listener(callback, &Handled::listener, new Handled{std::move(done)});
    wl_display_flush(d_->display);
}

void WaylandConnection::flush() {
    if (isConnected()) wl_display_flush(d_->display);
}

void WaylandConnection::setOnFailure(std::function<void()> onFailure) {
    d_->onFailure = std::move(onFailure);
}

bool WaylandConnection::compositorGone() const {
    return d_->compositorGone;
}

}  // namespace pralo
