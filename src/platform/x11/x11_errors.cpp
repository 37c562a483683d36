#include "platform/x11/x11_errors.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <QString>

#include "platform/linux/display_loss.h"

#include <X11/Xlib.h>

namespace pralo {

namespace {

std::mutex guard;
std::vector<Display*> displays;
XErrorHandler previous = nullptr;
bool installed = false;

int filter(Display* display, XErrorEvent* error) {
    {
        std::lock_guard<std::mutex> lock(guard);
        if (std::find(displays.begin(), displays.end(), display) != displays.end()) return 0;
    }
    return previous ? previous(display, error) : 0;
}

// Xlib ends the process once this returns: it never does.
int connectionBroke(Display* display) {
    DisplayLoss::lost(QStringLiteral("the connection to the X server %1 broke")
                          .arg(QString::fromLocal8Bit(DisplayString(display))));
}

}  // namespace

void endOnX11ConnectionLoss() {
    XSetIOErrorHandler(&connectionBroke);
}

void ignoreX11Errors(Display* display) {
    if (!display) return;
    std::lock_guard<std::mutex> lock(guard);
    displays.push_back(display);
    if (!installed) {
        previous = XSetErrorHandler(&filter);
        installed = true;
    }
}

void forgetX11Display(Display* display) {
    std::lock_guard<std::mutex> lock(guard);
    displays.erase(std::remove(displays.begin(), displays.end(), display), displays.end());
}

}  // namespace pralo
