#pragma once

#include <map>
#include <optional>

#include <QString>

#include "platform/focus_reader.h"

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

    // Name and id of an application from its window: the desktop entry that
    // launched it or that matches its class gives both; otherwise the class is
    // the name and the class lower-cased the id.
    ActiveApplication applicationOf(const Window& window);

private:
    struct DesktopEntry {
        QString id;
        QString name;
    };
    std::optional<DesktopEntry> desktopEntryFor(const Window& window, const QString& hintId);

    _XDisplay* display_ = nullptr;
    std::map<QString, std::optional<DesktopEntry>> entryCache_;
};

// Terminal emulators, by WM_CLASS instance or class (lower-case). They paste
// and copy with Ctrl+Shift+V / Ctrl+Shift+C, since Ctrl+C interrupts there.
bool isTerminalWindowClass(const QString& instance, const QString& className);

}  // namespace pralo
