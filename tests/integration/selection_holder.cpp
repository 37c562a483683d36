/*
 * Acts as a second X client on a display connection of its own, owning selections through a 1×1
 * window that is never mapped. Each request is flushed or synced at once, since no event loop
 * reads what comes back.
 */
#include "selection_holder.h"

#include <QByteArray>

#include <X11/Xlib.h>

namespace pralo::test {

SelectionHolder::SelectionHolder() : display_(XOpenDisplay(nullptr)) {
    if (!display_) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
}

SelectionHolder::~SelectionHolder() {
    close();
}

unsigned long SelectionHolder::atom(const char* name) {
    // Appends the default screen's number, so "_NET_WM_CM_S" on screen 0 interns "_NET_WM_CM_S0".
    const QByteArray full = QByteArray(name) + QByteArray::number(DefaultScreen(display_));
    return XInternAtom(display_, full.constData(), False);
}

void SelectionHolder::take(const char* name) {
    XSetSelectionOwner(display_, atom(name), window_, CurrentTime);
    XFlush(display_);
}

void SelectionHolder::release(const char* name) {
    XSetSelectionOwner(display_, atom(name), None, CurrentTime);
    XFlush(display_);
}

void SelectionHolder::holdClipboard() {
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
    // XSync rather than XFlush, so that ownership is settled at the server before the test goes
    // on.
    XSync(display_, False);
}

void SelectionHolder::requestClipboard() {
    XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False),
                      XInternAtom(display_, "UTF8_STRING", False),
                      XInternAtom(display_, "SELECTION_HOLDER_READ", False), window_, CurrentTime);
    XFlush(display_);
}

void SelectionHolder::close() {
    if (!display_) return;
    // Closing the connection destroys the window, and with it the selections it owned; clearing
    // display_ makes a second close do nothing.
    XCloseDisplay(display_);
    display_ = nullptr;
}

}  // namespace pralo::test
