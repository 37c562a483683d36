#include "platform/x11/x11_display.h"

#include <QThread>

#include <X11/Xlib.h>

namespace pralo {

_XDisplay* openX11Display(const QByteArray& displayName) {
    const char* name = displayName.isEmpty() ? nullptr : displayName.constData();
    const bool displayNamed = name || qEnvironmentVariableIsSet("DISPLAY");
    Display* display = XOpenDisplay(name);
    for (int attempt = 0; !display && displayNamed && attempt < 5; ++attempt) {
        QThread::msleep(20);
        display = XOpenDisplay(name);
    }
    return display;
}

}  // namespace pralo
