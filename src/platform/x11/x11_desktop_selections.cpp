#include "platform/x11/x11_desktop_selections.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "platform/x11/x11_display.h"

namespace pralo {

X11DesktopSelections::X11DesktopSelections(const QByteArray& displayName) {
    Display* display = openX11Display(displayName);
    if (!display) return;
    int errorBase = 0;
    if (!XFixesQueryExtension(display, &xfixesEventBase_, &errorBase)) {
        XCloseDisplay(display);
        return;
    }
    int major = 0;
    int minor = 0;
    XFixesQueryVersion(display, &major, &minor);
    display_ = display;

    const int screen = DefaultScreen(display_);
    compositorAtom_ =
        XInternAtom(display_, QByteArray("_NET_WM_CM_S" + QByteArray::number(screen)), False);
    trayAtom_ =
        XInternAtom(display_, QByteArray("_NET_SYSTEM_TRAY_S" + QByteArray::number(screen)), False);
    const unsigned long mask = XFixesSetSelectionOwnerNotifyMask |
                               XFixesSelectionWindowDestroyNotifyMask |
                               XFixesSelectionClientCloseNotifyMask;
    for (Atom selection : {compositorAtom_, trayAtom_})
        XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), selection, mask);
    readOwners();

    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                     [this] { dispatchPending(); });
}

X11DesktopSelections::~X11DesktopSelections() {
    delete notifier_;
    if (display_) XCloseDisplay(display_);
}

void X11DesktopSelections::readOwners() {
    compositing_ = XGetSelectionOwner(display_, compositorAtom_) != None;
    tray_ = XGetSelectionOwner(display_, trayAtom_) != None;
}

CompositorWatch::ObserverId X11DesktopSelections::addObserver(std::function<void()> changed) {
    const ObserverId id = nextId_++;
    observers_.emplace(id, std::move(changed));
    return id;
}

void X11DesktopSelections::removeObserver(ObserverId id) {
    observers_.erase(id);
}

void X11DesktopSelections::dispatchPending() {
    if (!display_) return;
    // Reading the owners waits for replies, which can bring further events
    // into the queue where the socket notifier no longer sees them.
    while (XPending(display_) > 0) {
        bool ownerEvent = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == xfixesEventBase_ + XFixesSelectionNotify) ownerEvent = true;
        }
        if (!ownerEvent) continue;
        const bool compositing = compositing_;
        const bool tray = tray_;
        readOwners();
        if (compositing == compositing_ && tray == tray_) continue;
        // An observer may remove observers.
        const auto observers = observers_;
        for (const auto& [id, observer] : observers) {
            if (observers_.count(id) && observer) observer();
        }
    }
}

}  // namespace pralo
