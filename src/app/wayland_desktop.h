#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QObject>
#include <QTimer>

#include "core/session_keys.h"
#include "platform/atspi/atspi_active_application.h"
#include "platform/desktop_shortcuts.h"
#include "platform/linux/mutter_input_watch.h"
#include "platform/wayland/data_control_clipboard.h"
#include "platform/wayland/kwin_active_window.h"
#include "platform/wayland/portal_key_event_source.h"
#include "platform/wayland/portal_key_injector.h"
#include "platform/wayland/wayland_connection.h"
#include "platform/wayland/wayland_idle_watch.h"
#include "platform/wayland/wayland_keymap.h"
#include "platform/x11/x11_active_window.h"

namespace pralo {

class DeferredFocusReader;
class QtClipboard;

// The keys, the focused application and the clipboard of a Wayland session:
// the trigger through the GlobalShortcuts portal, the paste keys through the
// RemoteDesktop portal, the text through the compositor's data-control
// clipboard (or, where there is none, Xwayland's), the application from
// KWin's own word where its script runs, else from the active X window on
// Xwayland where one is active, else the accessibility bus. What works here
// is told as SessionKeys, and every change of it is announced
// (SessionKeysChanged), a lost Wayland connection too.
class WaylandDesktop : public QObject {
    Q_OBJECT
public:
    // `xwaylandClipboard` serves where the compositor offers no data control,
    // and holds what the program's own windows copied. `shortcuts` (optional)
    // are the desktop's own custom shortcuts, where its settings take the
    // program's commands (GNOME); `tokenFile` keeps the desktop's permission
    // to press keys for the next start, where it can give one.
    WaylandDesktop(DeferredFocusReader& focus, QtClipboard& xwaylandClipboard,
                   DesktopShortcuts* shortcuts = nullptr, const QString& tokenFile = QString());
    ~WaylandDesktop() override;

    KeyEventSource& keySource() { return *source_; }
    KeyInjector& keyInjector() { return *injector_; }
    ActiveApplicationReader& applications() { return applications_; }
    Clipboard& clipboard();

    // Binds the shortcuts and learns whether keys can be pressed here; the
    // desktop's consent to press them is asked for with `askConsent`.
    void start();
    // Runs `then` once the desktop has answered both (or a question waits
    // for the user), at most `limit` from now; the event loop runs on
    // meanwhile.
    void whenAnswered(std::chrono::milliseconds limit, std::function<void()> then);
    // What the program asked of the desktop for its run ends with it (KWin's
    // script is unloaded, keys it holds down go up), waiting at most `limit`
    // for the desktop.
    QCoro::Task<> release(std::chrono::milliseconds limit);
    // Asks for the desktop's consent to press keys, its question over the
    // program's window `parentWindow` (the portal's handle).
    void askConsent(const QString& parentWindow);

    SessionKeys keys() const;
    void refresh() { source_->refreshKeys(); }

    // How a desktop shortcut starts this program: its name where the PATH
    // finds this very program, else its full path.
    static QString programForShortcuts();

private:
    // The compositor's clipboard (where it was in use) gives way to
    // Xwayland's, and what holds now is told.
    void lostConnection(bool clipboardThroughCompositor);
    void announce();

    AtspiActiveApplicationReader accessibleApplications_;
    KWinActiveWindow kwinWindows_;
    // X11 applications on Xwayland, where the compositor tells nothing of
    // its windows (GNOME).
    X11ActiveWindowReader xwaylandWindows_;
    WaylandActiveApplicationReader applications_;
    QtClipboard& xwaylandClipboard_;
    WaylandConnection connection_;
    WaylandKeymap keymap_;
    WaylandIdleWatch idleWatch_;
    // Where the compositor does not tell when input came (mutter), GNOME's
    // idle monitor does.
    MutterInputWatch mutterInput_;
    std::unique_ptr<DataControlClipboard> dataControl_;
    std::unique_ptr<PortalKeyEventSource> source_;
    std::unique_ptr<PortalKeyInjector> injector_;
    DesktopShortcuts* shortcuts_;
    QString program_;
    // The window the desktop's last question was asked over.
    QString parentWindow_;
    static constexpr std::chrono::milliseconds kQuestionGrace{300};
    QTimer questionGrace_;
};

}  // namespace pralo
