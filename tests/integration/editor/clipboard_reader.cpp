#include "clipboard_reader.h"

#include <climits>

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>

// After Qt: Xlib's macros (Bool, Status, None) would break Qt's headers.
#include <X11/Xlib.h>

// The clipboard in `format`, read as a separate application reads it, on an X
// connection of its own. Qt remembers the formats a foreign clipboard offers
// until it has handled the owner's change, so a question that arrives before
// that change would be answered from the old list. Qt's event loop keeps
// running meanwhile: the owner may be this editor itself.
std::optional<QByteArray> readClipboard(const QByteArray& format) {
    // A Wayland window reads the Wayland clipboard, not Xwayland's.
    if (QGuiApplication::platformName() != u"xcb") {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        if (!data || !data->hasFormat(QString::fromLatin1(format))) return std::nullopt;
        return data->data(QString::fromLatin1(format));
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) return std::nullopt;
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(display, "PRALO_TEST_CLIP", False);
    XConvertSelection(display, XInternAtom(display, "CLIPBOARD", False),
                      XInternAtom(display, format.constData(), False), property, window,
                      CurrentTime);
    XFlush(display);

    std::optional<QByteArray> result;
    bool answered = false;
    QElapsedTimer clock;
    clock.start();
    while (!answered && clock.elapsed() < 5000) {
        while (!answered && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != SelectionNotify) continue;
            answered = true;
            if (event.xselection.property == None) break;  // no owner, or not in that format
            Atom type = None;
            int bits = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, True,
                                   AnyPropertyType, &type, &bits, &items, &left,
                                   &data) == Success &&
                bits == 8 && type != XInternAtom(display, "INCR", False)) {
                result =
                    QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(items));
            }
            if (data) XFree(data);
        }
        if (!answered) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return result;
}
