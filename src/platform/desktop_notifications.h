#pragma once

#include <functional>

#include <QString>

namespace pralo {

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
