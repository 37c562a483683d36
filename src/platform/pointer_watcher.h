#pragma once

#include <functional>

#include <QPoint>
#include <QtGlobal>

namespace pralo {

// System-wide, listen-only watch of mouse button presses, wherever they go
// (other applications included). Used to close a floating panel when the user
// clicks elsewhere. Handlers run on the main thread.
class PointerWatcher {
public:
    using MonitorId = quint64;  // 0 means "refused"
    // `globalPosition`: the pointer in logical screen coordinates at the press.
    using PressHandler = std::function<void(QPoint globalPosition)>;

    virtual ~PointerWatcher() = default;

    // Reports every press of the left or the right button until removed.
    // Returns 0 when presses cannot be watched.
    virtual MonitorId addButtonPressMonitor(PressHandler handler) = 0;
    // Stops a monitor; unknown ids are ignored.
    virtual void removeMonitor(MonitorId id) = 0;
};

}  // namespace pralo
