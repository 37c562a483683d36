#pragma once

#include <map>

#include <QByteArray>

#include "platform/pointer_watcher.h"

class QSocketNotifier;
struct _XDisplay;

namespace pralo {

// Watches left and right button presses on the whole X display through
// XInput2 raw button events on the root window. Raw events reach us whatever
// window gets the click and whoever holds a grab, and we never take the click
// from its target. The events are only selected while a monitor exists, so an
// idle watcher causes no wake-ups.
class X11PointerWatcher : public PointerWatcher {
public:
    // Opens its own connection to `displayName` ($DISPLAY when empty).
    explicit X11PointerWatcher(const QByteArray& displayName = {});
    ~X11PointerWatcher() override;

    X11PointerWatcher(const X11PointerWatcher&) = delete;
    X11PointerWatcher& operator=(const X11PointerWatcher&) = delete;

    // False when the display cannot be opened or lacks XInput 2.2; monitors
    // are then refused.
    bool isAvailable() const { return display_ != nullptr; }

    MonitorId addButtonPressMonitor(PressHandler handler) override;
    void removeMonitor(MonitorId id) override;

private:
    void selectRawPresses(bool on);
    void readEvents();

    _XDisplay* display_ = nullptr;
    int xiOpcode_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    std::map<MonitorId, PressHandler> handlers_;
    MonitorId nextId_ = 1;
};

}  // namespace pralo
