#include "platform/x11/x11_worker.h"

#include "platform/x11/x11_display.h"
#include "platform/x11/x11_errors.h"

// Xlib last: its macros break Qt's headers.
#include <X11/Xlib.h>

namespace pralo {

std::shared_ptr<X11Worker> X11Worker::open(const QByteArray& displayName) {
    auto* worker = new X11Worker;
    worker->display_ = openX11Display(displayName);
    ignoreX11Errors(worker->display_);
    worker->thread_.setMaxThreadCount(1);
    worker->thread_.setExpiryTimeout(-1);
    return std::shared_ptr<X11Worker>(worker, [](X11Worker* gone) {
        if (gone->thread_.waitForDone(1000)) delete gone;
    });
}

X11Worker::~X11Worker() {
    if (display_) {
        forgetX11Display(display_);
        XCloseDisplay(display_);
    }
}

}  // namespace pralo
