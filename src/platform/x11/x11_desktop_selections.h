#pragma once

#include <map>

#include <QByteArray>

#include "platform/compositor_watch.h"

class QSocketNotifier;
struct _XDisplay;

namespace pralo {

// Follows the owners of two selections of the X screen, each held by the
// program that provides a service for the whole desktop: _NET_WM_CM_S<screen>
// by the compositing manager, _NET_SYSTEM_TRAY_S<screen> by the system tray
// that embeds icons (XEmbed). Owner changes arrive as XFixes selection events
// on a private connection, so nothing is polled.
class X11DesktopSelections : public CompositorWatch {
public:
    // Opens its own connection to `displayName` ($DISPLAY when empty).
    explicit X11DesktopSelections(const QByteArray& displayName = {});
    ~X11DesktopSelections() override;

    X11DesktopSelections(const X11DesktopSelections&) = delete;
    X11DesktopSelections& operator=(const X11DesktopSelections&) = delete;

    // False when the display cannot be opened or lacks XFixes; then neither a
    // compositor nor a tray is reported.
    bool isAvailable() const { return display_ != nullptr; }

    bool isCompositing() const override { return compositing_; }
    bool hasXEmbedTray() const { return tray_; }
    // Called after a change of either owner.
    ObserverId addObserver(std::function<void()> changed) override;
    void removeObserver(ObserverId id) override;

    // Reads whatever events are waiting (also called by the socket notifier).
    void dispatchPending();

private:
    void readOwners();

    _XDisplay* display_ = nullptr;
    int xfixesEventBase_ = 0;
    unsigned long compositorAtom_ = 0;
    unsigned long trayAtom_ = 0;
    bool compositing_ = false;
    bool tray_ = false;
    QSocketNotifier* notifier_ = nullptr;
    std::map<ObserverId, std::function<void()>> observers_;
    ObserverId nextId_ = 1;
};

}  // namespace pralo
