#pragma once

#include <optional>

#include <QString>

#include "platform/focus_reader.h"
#include "platform/linux/desktop_applications.h"

struct _XDisplay;

namespace pralo {

// The active top-level window and its application, from _NET_ACTIVE_WINDOW
// (or the input focus when no window manager publishes it), WM_CLASS and
// _NET_WM_PID.
class X11ActiveWindowReader : public ActiveApplicationReader {
public:
    struct Window {
        unsigned long id = 0;
        QString instance;   // WM_CLASS instance name
        QString className;  // WM_CLASS class name
        qint64 pid = 0;     // 0 when unknown
    };

    explicit X11ActiveWindowReader(const char* displayName = nullptr);
    ~X11ActiveWindowReader() override;
    X11ActiveWindowReader(const X11ActiveWindowReader&) = delete;
    X11ActiveWindowReader& operator=(const X11ActiveWindowReader&) = delete;

    bool isAvailable() const { return display_ != nullptr; }

    std::optional<ActiveApplication> activeApplication() override;
    std::optional<Window> activeWindow();

    // Name and id of an application from its window (see DesktopApplications).
    ActiveApplication applicationOf(const Window& window);

private:
    _XDisplay* display_ = nullptr;
    DesktopApplications applications_;
};

}  // namespace pralo
