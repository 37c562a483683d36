#include "platform/x11/x11_active_window.h"

#include <poll.h>

#include <algorithm>
#include <atomic>

#include "platform/linux/desktop_applications.h"
#include "platform/x11/x11_worker.h"

// Xlib last: its macros break Qt's headers.
#include <X11/Xatom.h>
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

namespace {

std::optional<X11ActiveWindowReader::Window> activeWindowOn(Display* display,
                                                            bool activeWindowOnly) {
    const ::Window root = DefaultRootWindow(display);
    ::Window window = 0;
    const auto active = cardinals(display, root, "_NET_ACTIVE_WINDOW", AnyPropertyType);
    if (!active.empty() && active[0] != 0) {
        window = active[0];
    } else if (activeWindowOnly) {
        return std::nullopt;
    } else {
        // No window manager publishes the active window: use the input focus.
        int revert = 0;
        XGetInputFocus(display, &window, &revert);
        if (window == None || window == PointerRoot || window == root) return std::nullopt;
    }

    // The class lives on the client's top-level window; climb from a child
    // (focus) or look into the frame's first child (some managers report it).
    X11ActiveWindowReader::Window found;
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
    XWindowAttributes attributes{};
    int x = 0, y = 0;
    ::Window child = 0;
    if (XGetWindowAttributes(display, found.id, &attributes) &&
        XTranslateCoordinates(display, found.id, root, 0, 0, &x, &y, &child)) {
        found.titleBar = X11ActiveWindowReader::titleBarOf(
            QRect(x, y, attributes.width, attributes.height),
            cardinals(display, found.id, "_NET_FRAME_EXTENTS", XA_CARDINAL),
            cardinals(display, found.id, "_GTK_FRAME_EXTENTS", XA_CARDINAL));
    }
    return found;
}

// Whether the client of `window` (a top-level window) answers the window
// manager's ping (_NET_WM_PING) within `wait`: a frozen or stopped
// application does not. Nothing when the window does not take pings. Waits
// on the calling thread: run on a worker of its own.
std::optional<bool> answersPing(Display* display, unsigned long window,
                                std::chrono::milliseconds wait) {
    if (!display || window == 0) return std::nullopt;
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    Atom* offered = nullptr;
    int count = 0;
    bool takesPings = false;
    if (XGetWMProtocols(display, window, &offered, &count)) {
        for (int i = 0; i < count; ++i) takesPings = takesPings || offered[i] == ping;
    }
    if (offered) XFree(offered);
    if (!takesPings) return std::nullopt;

    // The answer goes to the root window, to whoever listens there (only
    // while this ping waits: the root's other news is of no interest). The
    // toolkits send it to different listeners besides the window manager:
    // Qt to the root's structure, GTK and others to its substructure.
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    struct StopListening {
        Display* display;
        Window root;
        ~StopListening() {
            XSelectInput(display, root, NoEventMask);
            XSync(display, True);  // and what came meanwhile is dropped
        }
    } stop{display, root};
    // Told apart from earlier pings' late answers by its number.
    static std::atomic<long> serial{1};
    const long number = serial++;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = number;
    event.xclient.data.l[2] = static_cast<long>(window);
    if (!XSendEvent(display, window, False, NoEventMask, &event)) return std::nullopt;
    XFlush(display);

    const auto until = std::chrono::steady_clock::now() + wait;
    while (true) {
        while (XPending(display) > 0) {
            XEvent answer;
            XNextEvent(display, &answer);
            if (answer.type == ClientMessage && answer.xclient.message_type == protocols &&
                static_cast<Atom>(answer.xclient.data.l[0]) == ping &&
                answer.xclient.data.l[1] == number) {
                return true;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd descriptor{ConnectionNumber(display), POLLIN, 0};
        poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

}  // namespace

// What the reads found, and the desktop entries they looked up (those only
// on the worker's thread, one read after the other).
struct X11ActiveWindowReader::State {
    DesktopApplications applications;
    std::optional<Found> latest;  // the main thread's
};

X11ActiveWindowReader::X11ActiveWindowReader(const char* displayName, bool activeWindowOnly)
    : worker_(X11Worker::open(QByteArray(displayName))),
      pinger_(X11Worker::open(QByteArray(displayName))),
      state_(std::make_shared<State>()),
      activeWindowOnly_(activeWindowOnly) {}

X11ActiveWindowReader::~X11ActiveWindowReader() = default;

bool X11ActiveWindowReader::isAvailable() const {
    return worker_->isOpen();
}

QCoro::Task<std::optional<X11ActiveWindowReader::Window>> X11ActiveWindowReader::readActiveWindow(
    std::chrono::milliseconds deadline) {
    const std::optional<Found> found = co_await read(deadline);
    co_return found ? found->window : std::nullopt;
}

QCoro::Task<std::optional<X11ActiveWindowReader::Found>> X11ActiveWindowReader::read(
    std::chrono::milliseconds deadline) {
    // The state outlives a late read. (The job is named: GCC 12 destroys a
    // temporary in a co_await expression twice.)
    std::shared_ptr<State> state = state_;
    std::function<Found(Display*)> job = [state, only = activeWindowOnly_](Display* display) {
        Found read;
        read.window = activeWindowOn(display, only);
        if (read.window) {
            read.application = state->applications.applicationOf(
                read.window->instance, read.window->className, read.window->pid,
                utf8Property(display, read.window->id, "_GTK_APPLICATION_ID"));
            read.application->window = QString::number(read.window->id, 16);
        }
        return read;
    };
    std::optional<Found> found = co_await X11Worker::run<Found>(worker_, std::move(job), deadline);
    if (found) state->latest = found;
    co_return found;
}

std::optional<X11ActiveWindowReader::Window> X11ActiveWindowReader::activeWindow() const {
    return state_->latest ? state_->latest->window : std::nullopt;
}

QRect X11ActiveWindowReader::titleBarOf(const QRect& inside,
                                        const std::vector<unsigned long>& frame,
                                        const std::vector<unsigned long>& shadow) {
    const auto side = [](const std::vector<unsigned long>& extents, std::size_t i) {
        return extents.size() == 4 ? int(std::min(extents[i], 4096ul)) : 0;
    };
    // The window manager's frame around it, or what it draws inside its
    // own shadow.
    const QRect drawn =
        side(frame, 2) > 0
            ? inside.adjusted(-side(frame, 0), -side(frame, 2), side(frame, 1), side(frame, 3))
            : inside.adjusted(side(shadow, 0), side(shadow, 2), -side(shadow, 1), -side(shadow, 3));
    return pralo::titleBarOf(drawn, side(frame, 2));
}

std::optional<QRect> X11ActiveWindowReader::activeTitleBar() {
    return state_->latest && state_->latest->window ? state_->latest->window->titleBar
                                                    : std::nullopt;
}

std::optional<ActiveApplication> X11ActiveWindowReader::activeApplication() {
    return state_->latest ? state_->latest->application : std::nullopt;
}

QCoro::Task<std::optional<ActiveApplication>> X11ActiveWindowReader::readActiveApplication(
    std::chrono::milliseconds deadline) {
    const std::optional<Found> found = co_await read(deadline);
    co_return found ? found->application : std::nullopt;
}

QCoro::Task<std::optional<bool>> X11ActiveWindowReader::activeApplicationResponds(
    std::chrono::milliseconds deadline) {
    const std::optional<Window> window = activeWindow();
    if (!window) co_return std::nullopt;
    const unsigned long id = window->id;
    std::function<std::optional<bool>(Display*)> ping = [id, deadline](Display* display) {
        return answersPing(display, id, deadline);
    };
    const std::optional<std::optional<bool>> answered =
        co_await X11Worker::run<std::optional<bool>>(pinger_, std::move(ping),
                                                     deadline + std::chrono::milliseconds(100));
    // A worker still stuck on an earlier ping cannot tell.
    co_return answered ? *answered : std::nullopt;
}

}  // namespace pralo
