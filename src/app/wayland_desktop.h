#pragma once

#include <chrono>
#include <memory>

#include <QObject>

#include "core/session_keys.h"
#include "platform/atspi/atspi_active_application.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/kwin_active_window.h"
#include "platform/wayland/portal_key_event_source.h"
#include "platform/wayland/portal_key_injector.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_keymap.h"

namespace pralo {

class DeferredFocusReader;
class QtClipboard;

// The keys, the focused application and the clipboard of a Wayland session:
// the trigger through the GlobalShortcuts portal, the paste keys through the
// RemoteDesktop portal, the text through the compositor's data-control
// clipboard (or, where there is none, Xwayland's), the application from
// KWin's own word where its script runs, else the accessibility bus. What works here is told as
// SessionKeys, and every change of it is announced (SessionKeysChanged).
class WaylandDesktop : public QObject {
    Q_OBJECT
public:
    // `xwaylandClipboard` serves where the compositor offers no data control,
    // and holds what the program's own windows copied.
    WaylandDesktop(DeferredFocusReader& focus, QtClipboard& xwaylandClipboard);
    ~WaylandDesktop() override;

    KeyEventSource& keySource() { return *source_; }
    KeyInjector& keyInjector() { return *injector_; }
    ActiveApplicationReader& applications() { return applications_; }
    Clipboard& clipboard();

    // Binds the shortcuts and opens the key session.
    void start();
    // Runs the event loop until the desktop has answered both requests (or
    // asks the user), at most `limit`.
    void waitForAnswers(std::chrono::milliseconds limit);

    SessionKeys keys() const;
    void refresh() { source_->refreshKeys(); }

private:
    void announce();

    AtspiActiveApplicationReader accessibleApplications_;
    KWinActiveWindow kwinWindows_;
    WaylandActiveApplicationReader applications_;
    QtClipboard& xwaylandClipboard_;
    WaylandConnection connection_;
    WaylandKeymap keymap_;
    std::unique_ptr<DataControlClipboard> dataControl_;
    std::unique_ptr<PortalKeyEventSource> source_;
    std::unique_ptr<PortalKeyInjector> injector_;
};

}  // namespace pralo
