#pragma once

#include <functional>

#include <QString>

namespace pralo {

// Where the desktop shows its notifications' banners on the primary screen.
enum class BannerPlace {
    None,  // no notification service has answered: nothing shows
    TopCentre,
    TopLeft,
    TopRight,
    BottomLeft,
    BottomCentre,
    BottomRight,
    // Beside the status area of the desktop's panel (KDE Plasma's default):
    // the corner at the panel's end, where the panel is.
    NearTray,
};

// The desktop's notification banners, as far as the program can know them.
struct NotificationBanners {
    BannerPlace place = BannerPlace::None;
    // How wide one is, in logical pixels at 96 dots per inch (they grow with
    // the desktop's text).
    int width = 0;
};

// The desktop's own notifications (a bubble, a line in its message list),
// which never take the keyboard from the window the user works in.
class DesktopNotifications {
public:
    virtual ~DesktopNotifications() = default;

    // Shows `summary` with `body` (both plain text) and calls `done` on the
    // main thread: true once the desktop has taken it, false where no
    // notification service answers (or not in time). Never waits for the
    // desktop. A notification of the same `kind` that was shown before in
    // this run is replaced by this one, not stacked beside it.
    virtual void notify(const QString& kind, const QString& summary, const QString& body,
                        std::function<void(bool shown)> done) = 0;

    // Where their banners come, as the notification service (and the
    // desktop's settings) say; known without waiting (None until the service
    // has answered, and where none does).
    virtual NotificationBanners banners() const { return {}; }

    // Null until main() installs one: nothing to notify with.
    static DesktopNotifications* shared() { return slot(); }
    static void setShared(DesktopNotifications* notifications) { slot() = notifications; }

private:
    static DesktopNotifications*& slot() {
        static DesktopNotifications* instance = nullptr;
        return instance;
    }
};

}  // namespace pralo
