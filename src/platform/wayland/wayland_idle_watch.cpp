#include "platform/wayland/wayland_idle_watch.h"

#include <wayland-client.h>

#include <functional>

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
// A pause is taken on the event loop, outside the connection's dispatch, once
// the program is about to act on it: a busy machine may get there well after
// the compositor said so, and input the compositor took meanwhile (told as a
// resumption) holds it until the next pause. What has come since is read
// first.
struct Count {
    std::shared_ptr<Arrival<bool>> arrival = std::make_shared<Arrival<bool>>();
    std::function<void()> takePause;
    // What the compositor said last: a pause, or input since.
    bool idle = false;

    static void onIdled(void* data, ext_idle_notification_v1*) {
        auto* count = static_cast<Count*>(data);
        count->idle = true;
        TimeService::shared().singleShot(std::chrono::milliseconds(0), count->takePause);
    }
    // Input came after the pause: the compositor counts anew from it and
    // says so again after another pause.
    static void onResumed(void* data, ext_idle_notification_v1*) {
        static_cast<Count*>(data)->idle = false;
    }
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
    const auto count = std::make_shared<Count>();
    ext_idle_notification_v1* notification = ext_idle_notifier_v1_get_idle_notification(
        d_->notifier, uint32_t(std::max<qint64>(1, pause.count())), d_->seat);
    ext_idle_notification_v1_add_listener(notification, &Count::listener, count.get());
    d_->connection.flush();
    TimeService& time = TimeService::shared();
    const TimeService::TimerId deadline =
        time.singleShot(limit, [arrival = count->arrival] { arrival->deliver(false); });
    count->takePause = [state, weak = std::weak_ptr<Count>(count)] {
        const std::shared_ptr<Count> count = weak.lock();
        if (!count || !count->idle) return;
        if (const std::shared_ptr<State> alive = state.lock()) alive->connection.dispatchPending();
        if (count->idle) count->arrival->deliver(true);
    };
    const bool paused = co_await *count->arrival;
    time.cancel(deadline);
    if (const std::shared_ptr<State> alive = state.lock()) {
        ext_idle_notification_v1_destroy(notification);
        alive->connection.flush();
    }
    co_return paused;
}

}  // namespace pralo
