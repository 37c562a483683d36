#include "platform/x11/x11_active_window.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "core/deadline.h"
#include "platform/linux/desktop_applications.h"
#include "platform/x11/x11_errors.h"

// Xlib last: its macros break Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace pralo {

namespace {

// Reads a property of 32-bit items (returned as longs by Xlib); empty on failure.
std::vector<unsigned long> cardinals(Display* display, ::Window window, const char* name,
                                     Atom type) {
    std::vector<unsigned long> values;
    Atom property = XInternAtom(display, name, True);
    if (property == None) return values;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 64, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data) XFree(data);
    return values;
}

QString utf8Property(Display* display, ::Window window, const char* name) {
    Atom property = XInternAtom(display, name, True);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (property == None) return QString();
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QString value;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &actualType, &format,
                           &count, &after, &data) == Success &&
        data && format == 8) {
        value = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(count));
    }
    if (data) XFree(data);
    return value;
}

bool readClass(Display* display, ::Window window, QString* instance, QString* className) {
    XClassHint hint{nullptr, nullptr};
    if (!XGetClassHint(display, window, &hint)) return false;
    *instance = QString::fromLocal8Bit(hint.res_name ? hint.res_name : "");
    *className = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return true;
}

}  // namespace

// The connection and everything read through it belong to the worker's one
// thread; reads queue there one after the other.
struct X11ActiveWindowReader::Worker {
    Display* display = nullptr;
    QThreadPool thread;
    DesktopApplications applications;  // the thread's
    std::optional<Found> latest;       // the main thread's

    explicit Worker(const char* displayName) : display(XOpenDisplay(displayName)) {
        ignoreX11Errors(display);
        thread.setMaxThreadCount(1);
        thread.setExpiryTimeout(-1);
    }
    ~Worker() {
        if (display) {
            forgetX11Display(display);
            XCloseDisplay(display);
        }
    }

    // The last owner lets it go on the main thread (the thread's jobs hold
    // no owner); a read still stuck on the server keeps it for good.
    static std::shared_ptr<Worker> make(const char* displayName) {
        return std::shared_ptr<Worker>(new Worker(displayName), [](Worker* worker) {
            if (worker->thread.waitForDone(1000)) delete worker;
        });
    }

    std::optional<Window> activeWindow() {
        const ::Window root = DefaultRootWindow(display);
        ::Window window = 0;
        const auto active = cardinals(display, root, "_NET_ACTIVE_WINDOW", AnyPropertyType);
        if (!active.empty() && active[0] != 0) {
            window = active[0];
        } else {
            // No window manager publishes the active window: use the input focus.
            int revert = 0;
            XGetInputFocus(display, &window, &revert);
            if (window == None || window == PointerRoot || window == root) return std::nullopt;
        }

        // The class lives on the client's top-level window; climb from a child
        // (focus) or look into the frame's first child (some managers report it).
        Window found;
        for (::Window current = window; current && current != root;) {
            if (readClass(display, current, &found.instance, &found.className)) {
                found.id = current;
                break;
            }
            ::Window rootReturn = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, current, &rootReturn, &parent, &children, &count)) break;
            if (children) XFree(children);
            current = parent;
        }
        if (!found.id) return std::nullopt;
        const auto pid = cardinals(display, found.id, "_NET_WM_PID", AnyPropertyType);
        if (!pid.empty()) found.pid = static_cast<qint64>(pid[0]);
        return found;
    }

    Found read() {
        Found found;
        if (!display) return found;
        found.window = activeWindow();
        if (found.window) {
            found.application = applications.applicationOf(
                found.window->instance, found.window->className, found.window->pid,
                utf8Property(display, found.window->id, "_GTK_APPLICATION_ID"));
        }
        return found;
    }
};

X11ActiveWindowReader::X11ActiveWindowReader(const char* displayName)
    : worker_(Worker::make(displayName)) {}

X11ActiveWindowReader::~X11ActiveWindowReader() = default;

bool X11ActiveWindowReader::isAvailable() const {
    return worker_->display != nullptr;
}

QCoro::Task<std::optional<X11ActiveWindowReader::Window>> X11ActiveWindowReader::readActiveWindow(
    std::chrono::milliseconds deadline) {
    const std::optional<Found> found = co_await read(worker_, deadline);
    co_return found ? found->window : std::nullopt;
}

QCoro::Task<std::optional<X11ActiveWindowReader::Found>> X11ActiveWindowReader::read(
    std::shared_ptr<Worker> worker, std::chrono::milliseconds deadline) {
    Worker* raw = worker.get();
    QFuture<Found> future = QtConcurrent::run(&raw->thread, [raw] { return raw->read(); });
    auto awaited = [](QFuture<Found> pending) -> QCoro::Task<Found> { co_return co_await pending; };
    std::optional<Found> found = co_await withinDeadline(awaited(future), deadline);
    if (found) worker->latest = found;
    co_return found;
}

std::optional<X11ActiveWindowReader::Window> X11ActiveWindowReader::activeWindow() const {
    return worker_->latest ? worker_->latest->window : std::nullopt;
}

std::optional<ActiveApplication> X11ActiveWindowReader::activeApplication() {
    return worker_->latest ? worker_->latest->application : std::nullopt;
}

QCoro::Task<std::optional<ActiveApplication>> X11ActiveWindowReader::readActiveApplication(
    std::chrono::milliseconds deadline) {
    const std::optional<Found> found = co_await read(worker_, deadline);
    co_return found ? found->application : std::nullopt;
}

}  // namespace pralo
