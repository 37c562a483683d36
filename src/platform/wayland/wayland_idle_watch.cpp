#include "platform/wayland/wayland_idle_watch.h"

#include <wayland-client.h>

#include "core/deadline.h"
#include "core/time_service.h"
#include "ext-idle-notify-v1-client-protocol.h"
#include "platform/wayland/wayland_connection.h"

namespace pralo {

struct WaylandIdleWatch::State {
    explicit State(WaylandConnection& c) : connection(c) {}
    ~State() {
        if (notifier) ext_idle_notifier_v1_destroy(notifier);
    }

    WaylandConnection& connection;
    wl_seat* seat = nullptr;
    ext_idle_notifier_v1* notifier = nullptr;
};

namespace {

// The compositor's word on one count, for the coroutine that waits for it.
// It is handed on from the event loop, outside the connection's dispatch.
struct Count {
    std::shared_ptr<Arrival<bool>> arrival;

    static void onIdled(void* data, ext_idle_notification_v1*) {
        TimeService::shared().singleShot(
            std::chrono::milliseconds(0),
            [arrival = static_cast<Count*>(data)->arrival] { arrival->deliver(true); });
    }
    // Input came after the pause: the compositor counts anew from it and
    // says so again after another pause.
    static void onResumed(void*, ext_idle_notification_v1*) {}
    static constexpr ext_idle_notification_v1_listener listener = {onIdled, onResumed};
};

}  // namespace

WaylandIdleWatch::WaylandIdleWatch(WaylandConnection& connection)
    : d_(std::make_shared<State>(connection)) {
    d_->seat = connection.seat();
    if (!d_->seat) return;
    d_->notifier =
        static_cast<ext_idle_notifier_v1*>(connection.bind(&ext_idle_notifier_v1_interface, 1));
}

WaylandIdleWatch::~WaylandIdleWatch() = default;

bool WaylandIdleWatch::isAvailable() const {
    return d_->notifier != nullptr;
}

QCoro::Task<bool> WaylandIdleWatch::pauseFromNow(std::chrono::milliseconds pause,
                                                 std::chrono::milliseconds limit) {
    if (!d_->notifier || !d_->connection.isConnected()) co_return false;
    // The watch (and its connection) may go while this waits.
    const std::weak_ptr<State> state = d_;
    Count count{std::make_shared<Arrival<bool>>()};
    ext_idle_notification_v1* notification = ext_idle_notifier_v1_get_idle_notification(
        d_->notifier, uint32_t(std::max<qint64>(1, pause.count())), d_->seat);
    ext_idle_notification_v1_add_listener(notification, &Count::listener, &count);
    d_->connection.flush();
    TimeService& time = TimeService::shared();
    const TimeService::TimerId deadline =
        time.singleShot(limit, [arrival = count.arrival] { arrival->deliver(false); });
    const bool paused = co_await *count.arrival;
    time.cancel(deadline);
    if (const std::shared_ptr<State> alive = state.lock()) {
        ext_idle_notification_v1_destroy(notification);
        alive->connection.flush();
    }
    co_return paused;
}

}  // namespace pralo
