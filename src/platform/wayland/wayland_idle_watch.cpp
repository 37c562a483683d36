#include "platform/wayland/wayland_idle_watch.h"

#include <wayland-client.h>

#include "core/time_service.h"
#include "ext-idle-notify-v1-client-protocol.h"
#include "platform/wayland/wayland_connection.h"

namespace pralo {

struct WaylandIdleWatch::State {
    std::chrono::milliseconds pause;
    ext_idle_notifier_v1* notifier = nullptr;
    ext_idle_notification_v1* notification = nullptr;
    // While no input has come for `pause`: when the compositor said so.
    std::optional<std::chrono::nanoseconds> idleSince;

    ~State() {
        if (notification) ext_idle_notification_v1_destroy(notification);
        if (notifier) ext_idle_notifier_v1_destroy(notifier);
    }

    static void onIdled(void* data, ext_idle_notification_v1*) {
        static_cast<State*>(data)->idleSince = TimeService::shared().monotonic();
    }
    static void onResumed(void* data, ext_idle_notification_v1*) {
        static_cast<State*>(data)->idleSince.reset();
    }
    static constexpr ext_idle_notification_v1_listener listener = {onIdled, onResumed};
};

WaylandIdleWatch::WaylandIdleWatch(WaylandConnection& connection, std::chrono::milliseconds pause)
    : d_(std::make_unique<State>()) {
    d_->pause = pause;
    wl_seat* seat = connection.seat();
    if (!seat) return;
    d_->notifier =
        static_cast<ext_idle_notifier_v1*>(connection.bind(&ext_idle_notifier_v1_interface, 1));
    if (!d_->notifier) return;
    d_->notification =
        ext_idle_notifier_v1_get_idle_notification(d_->notifier, uint32_t(pause.count()), seat);
    ext_idle_notification_v1_add_listener(d_->notification, &State::listener, d_.get());
    connection.flush();
}

WaylandIdleWatch::~WaylandIdleWatch() = default;

bool WaylandIdleWatch::isAvailable() const {
    return d_->notification != nullptr;
}

std::optional<std::chrono::nanoseconds> WaylandIdleWatch::lastInputAt() const {
    if (!d_->notification) return std::nullopt;
    if (d_->idleSince) return *d_->idleSince - d_->pause;
    return TimeService::shared().monotonic();
}

}  // namespace pralo
