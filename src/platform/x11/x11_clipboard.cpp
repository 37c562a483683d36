#include "platform/x11/x11_clipboard.h"

#include <cstring>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QStringList>

#include "core/deadline.h"
#include "core/log.h"
#include "platform/linux/qt_clipboard.h"
#include "platform/x11/x11_display.h"
#include "platform/x11/x11_errors.h"

// Xlib and xcb last: their macros break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

namespace pralo {

namespace {

// Targets that describe the transfer rather than carry data.
bool isTransferTarget(const QByteArray& name) {
    static const QList<QByteArray> targets = {
        "TARGETS",          "MULTIPLE",        "TIMESTAMP",     "SAVE_TARGETS",     "DELETE",
        "INSERT_SELECTION", "INSERT_PROPERTY", "_QT_SELECTION", "CLIPBOARD_MANAGER"};
    return targets.contains(name);
}

// The text targets, best first, and how their bytes decode.
const QList<QByteArray> kTextTargets = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain",
                                        "STRING", "TEXT"};

QString decodeText(const QByteArray& target, const QByteArray& bytes) {
    return target == "STRING" ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

bool isTextTarget(const QByteArray& name) {
    return kTextTargets.contains(name) || name == "COMPOUND_TEXT" ||
           name.startsWith("text/plain;charset=");
}

std::chrono::nanoseconds now() {
    return TimeService::shared().monotonic();
}

std::chrono::milliseconds left(std::chrono::nanoseconds until) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(until - now()),
                    std::chrono::milliseconds(0));
}

}  // namespace

// One conversion in flight on its own requestor window; a late answer for a
// window that is gone never reaches a later conversion.
struct X11ClipboardReader::Transfer {
    unsigned long window = 0;
    bool incremental = false;
    QByteArray data;
    TimeService::TimerId timer = 0;
    std::shared_ptr<Arrival<Converted>> arrival = std::make_shared<Arrival<Converted>>();
};

X11ClipboardReader::X11ClipboardReader(const QByteArray& displayName) {
    display_ = openX11Display(displayName);
    if (!display_) return;
    ignoreX11Errors(display_);
    clipboard_ = atom("CLIPBOARD");
    property_ = atom("TANDRIL_CLIPBOARD");
    incr_ = atom("INCR");
    targets_ = atom("TARGETS");
    // Every change of the clipboard's owner is told (a Wayland application's
    // copy too: the compositor takes the selection again for it).
    int errorBase = 0;
    if (XFixesQueryExtension(display_, &xfixesEventBase_, &errorBase)) {
        XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), clipboard_,
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    } else {
        xfixesEventBase_ = -1;
    }
    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                     [this] { dispatchPending(); });
}

X11ClipboardReader::~X11ClipboardReader() {
    delete notifier_;
    for (auto& [window, transfer] : transfers_) {
        if (transfer->timer) TimeService::shared().cancel(transfer->timer);
    }
    if (display_) {
        forgetX11Display(display_);
        XCloseDisplay(display_);
    }
}

unsigned long X11ClipboardReader::atom(const char* name) {
    const auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    const Atom value = XInternAtom(display_, name, False);
    atoms_.emplace(name, value);
    dispatchSoon();
    return value;
}

QByteArray X11ClipboardReader::atomName(unsigned long value) {
    for (const auto& [name, known] : atoms_) {
        if (known == value) return name;
    }
    char* name = XGetAtomName(display_, value);
    if (!name) return {};
    const QByteArray result(name);
    XFree(name);
    atoms_.emplace(result, value);
    dispatchSoon();
    return result;
}

unsigned long X11ClipboardReader::owner() {
    // Only the X server answers this.
    const unsigned long window = XGetSelectionOwner(display_, clipboard_);
    dispatchSoon();
    return window;
}

void X11ClipboardReader::ownerSilent() {
    if (silentOwnership_ == ownership_) return;
    silentOwnership_ = ownership_;
    log(Clipboard::ownerSilentLine());
}

bool X11ClipboardReader::ownerKnownSilent() {
    // Owner changes still queued count first.
    dispatchPending();
    // Without word of owner changes, every read asks again.
    return xfixesEventBase_ >= 0 && silentOwnership_ == ownership_;
}

void X11ClipboardReader::dispatchSoon() {
    // A reply can bring events into Xlib's queue, where the socket notifier
    // no longer sees them.
    if (dispatchQueued_ || !notifier_) return;
    dispatchQueued_ = true;
    QMetaObject::invokeMethod(
        notifier_,
        [this] {
            dispatchQueued_ = false;
            dispatchPending();
        },
        Qt::QueuedConnection);
}

QCoro::Task<X11ClipboardReader::Converted> X11ClipboardReader::convert(
    unsigned long target, std::chrono::nanoseconds until) {
    auto transfer = std::make_shared<Transfer>();
    const Window root = DefaultRootWindow(display_);
    transfer->window = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display_, transfer->window, PropertyChangeMask);
    XConvertSelection(display_, clipboard_, target, property_, transfer->window, CurrentTime);
    XFlush(display_);
    transfers_[transfer->window] = transfer;
    const unsigned long window = transfer->window;
    transfer->timer = TimeService::shared().singleShot(left(until), [this, window] {
        const auto found = transfers_.find(window);
        if (found == transfers_.end()) return;
        found->second->timer = 0;
        Converted late;
        late.late = true;
        finish(*found->second, late);
    });
    // Keeps the transfer (and its arrival) alive past finish().
    const std::shared_ptr<Transfer> held = transfer;
    co_return co_await *held->arrival;
}

void X11ClipboardReader::finish(Transfer& transfer, Converted result) {
    if (transfer.timer) TimeService::shared().cancel(transfer.timer);
    transfer.timer = 0;
    XDestroyWindow(display_, transfer.window);
    XFlush(display_);
    const std::shared_ptr<Transfer> keep = transfers_[transfer.window];
    transfers_.erase(transfer.window);
    keep->arrival->deliver(std::move(result));
}

std::optional<QByteArray> X11ClipboardReader::takeProperty(unsigned long window,
                                                           unsigned long* type) {
    QByteArray data;
    long offset = 0;
    int format = 0;
    while (true) {
        Atom actualType = None;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* bytes = nullptr;
        // Lengths and offsets count 32-bit units.
        if (XGetWindowProperty(display_, window, property_, offset, 1 << 20, False, AnyPropertyType,
                               &actualType, &format, &count, &after, &bytes) != Success) {
            return std::nullopt;
        }
        if (actualType == None) {
            if (bytes) XFree(bytes);
            return std::nullopt;
        }
        *type = actualType;
        // Xlib hands 32-bit items as longs.
        const int size = format == 32 ? int(sizeof(long)) : format / 8;
        if (bytes && count > 0) {
            if (format == 32) {
                for (unsigned long i = 0; i < count; ++i) {
                    const quint32 item = quint32(reinterpret_cast<unsigned long*>(bytes)[i]);
                    data.append(reinterpret_cast<const char*>(&item), 4);
                }
            } else {
                data.append(reinterpret_cast<const char*>(bytes), qsizetype(count) * size);
            }
        }
        if (bytes) XFree(bytes);
        offset += long(count) * (format == 32 ? 1 : format / 8) / 4;
        if (after == 0 || data.size() > kMaxFormatBytes) break;
    }
    XDeleteProperty(display_, window, property_);
    XFlush(display_);
    return data;
}

void X11ClipboardReader::dispatchPending() {
    if (!display_) return;
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        handle(&event);
    }
}

void X11ClipboardReader::handle(const void* raw) {
    const XEvent& event = *static_cast<const XEvent*>(raw);
    if (xfixesEventBase_ >= 0 && event.type == xfixesEventBase_ + XFixesSelectionNotify) {
        ++ownership_;
        return;
    }
    Window window = 0;
    if (event.type == SelectionNotify) {
        window = event.xselection.requestor;
    } else if (event.type == PropertyNotify) {
        window = event.xproperty.window;
    } else {
        return;
    }
    const auto found = transfers_.find(window);
    if (found == transfers_.end()) return;
    Transfer& transfer = *found->second;

    if (event.type == SelectionNotify) {
        if (event.xselection.property == None) {
            finish(transfer, Converted{});  // refused
            return;
        }
        unsigned long type = 0;
        const std::optional<QByteArray> data = takeProperty(window, &type);
        if (!data) {
            finish(transfer, Converted{});
            return;
        }
        if (type == incr_) {
            // The owner sends the rest piece by piece, each once we have
            // taken the one before (the property's deletion says so).
            transfer.incremental = true;
            return;
        }
        Converted done;
        done.data = data->size() > kMaxFormatBytes ? std::nullopt : data;
        done.type = type;
        finish(transfer, done);
        return;
    }
    // A piece of an incremental transfer.
    if (!transfer.incremental || event.xproperty.atom != property_ ||
        event.xproperty.state != PropertyNewValue) {
        return;
    }
    unsigned long type = 0;
    const std::optional<QByteArray> piece = takeProperty(window, &type);
    if (!piece) return;
    if (piece->isEmpty()) {
        Converted done;
        done.data = transfer.data;
        done.type = type;
        finish(transfer, done);
        return;
    }
    transfer.data.append(*piece);
    if (transfer.data.size() > kMaxFormatBytes) finish(transfer, Converted{});
}

QCoro::Task<Clipboard::TextRead> X11ClipboardReader::readText(std::chrono::milliseconds deadline) {
    Clipboard::TextRead result;
    if (!display_) co_return result;
    const auto until = now() + deadline;
    if (owner() == None) co_return result;
    // An owner that did not answer is not asked again while it holds the
    // clipboard: a compositor that passes the question on to a stopped
    // Wayland application would hold every later transfer behind it.
    if (ownerKnownSilent()) {
        result.answered = false;
        co_return result;
    }

    Converted converted = co_await convert(atom("UTF8_STRING"), until);
    QByteArray target = "UTF8_STRING";
    if (!converted.late && !converted.data) {
        // No UTF8_STRING: another text form it lists, if any.
        const Converted listed = co_await convert(targets_, until);
        if (listed.late) {
            converted.late = true;
        } else if (listed.data) {
            QList<QByteArray> offered;
            for (qsizetype i = 0; i + 4 <= listed.data->size(); i += 4) {
                quint32 value = 0;
                memcpy(&value, listed.data->constData() + i, 4);
                offered.append(atomName(value));
            }
            for (const QByteArray& text : kTextTargets.mid(1)) {
                if (!offered.contains(text)) continue;
                converted = co_await convert(atom(text.constData()), until);
                target = text;
                break;
            }
        }
    }
    if (converted.late) {
        result.answered = false;
        ownerSilent();
        co_return result;
    }
    if (converted.data) result.text = decodeText(target, *converted.data);
    co_return result;
}

QCoro::Task<std::optional<Clipboard::Snapshot>> X11ClipboardReader::readAll(
    std::chrono::milliseconds deadline) {
    Clipboard::Snapshot snapshot;
    if (!display_) co_return snapshot;
    const auto until = now() + deadline;
    if (owner() == None) co_return snapshot;
    if (ownerKnownSilent()) co_return std::nullopt;

    const Converted listed = co_await convert(targets_, until);
    if (listed.late) {
        ownerSilent();
        co_return std::nullopt;
    }
    if (!listed.data) co_return snapshot;
    QList<QByteArray> offered;
    for (qsizetype i = 0; i + 4 <= listed.data->size(); i += 4) {
        quint32 value = 0;
        memcpy(&value, listed.data->constData() + i, 4);
        const QByteArray name = atomName(value);
        if (!name.isEmpty() && !offered.contains(name)) offered.append(name);
    }
    // The text once, in its best form, where the first text form was offered.
    std::optional<QString> text;
    qsizetype textAt = -1;
    for (const QByteArray& name : offered) {
        if (isTransferTarget(name)) continue;
        if (isTextTarget(name)) {
            if (textAt < 0) textAt = qsizetype(snapshot.formats.size());
            continue;
        }
        // Other formats keep their MIME names; X-only targets (PIXMAP, ...)
        // have no meaning outside X.
        if (!name.contains('/')) continue;
        const Converted converted = co_await convert(atom(name.constData()), until);
        if (converted.late) {
            ownerSilent();
            co_return std::nullopt;
        }
        if (converted.data) snapshot.formats.emplace_back(QString::fromUtf8(name), *converted.data);
    }
    if (textAt >= 0) {
        for (const QByteArray& name : kTextTargets) {
            if (!offered.contains(name)) continue;
            const Converted converted = co_await convert(atom(name.constData()), until);
            if (converted.late) {
                ownerSilent();
                co_return std::nullopt;
            }
            if (!converted.data) continue;
            text = decodeText(name, *converted.data);
            break;
        }
        if (text) {
            snapshot.formats.insert(snapshot.formats.begin() + textAt,
                                    {QStringLiteral("text/plain"), text->toUtf8()});
        }
    }
    co_return snapshot;
}

// ---------------------------------------------------------------------------

X11ClipboardRequests::X11ClipboardRequests() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    auto* connection = x11->connection();
    connection_ = connection;
    resourceMask_ = xcb_get_setup(connection)->resource_id_mask;
    ownBase_ = xcb_get_setup(connection)->resource_id_base;
    const char name[] = "CLIPBOARD";
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof name - 1, name), nullptr);
    if (reply) {
        clipboard_ = reply->atom;
        free(reply);
    }
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11ClipboardRequests::~X11ClipboardRequests() {
    if (connection_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool X11ClipboardRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Qt serves a request right after this filter has seen it, before the
    // next event: the requestor holds until then.
    requestor_.reset();
    if ((event->response_type & ~0x80) == XCB_SELECTION_REQUEST) {
        const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
        if (request->selection == clipboard_) requestor_ = request->requestor;
    }
    return false;
}

std::optional<bool> X11ClipboardRequests::requestFromFocus() const {
    if (!connection_ || !requestor_) return std::nullopt;
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    // Only the X server answers this.
    xcb_get_input_focus_reply_t* focus =
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    if (!focus) return std::nullopt;
    const xcb_window_t window = focus->focus;
    free(focus);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root) {
        return std::nullopt;
    }
    // The X focus left on a window of ours while a Wayland window has the
    // keyboard (mutter does so) names no reader: the program's own windows
    // read its clipboard without asking the X server.
    if (sameClient(window, ownBase_, resourceMask_)) return std::nullopt;
    return sameClient(*requestor_, window, resourceMask_);
}

// ---------------------------------------------------------------------------

void connectX11Clipboard(QtClipboard& clipboard, X11ClipboardReader& reader,
                         X11ClipboardRequests& requests) {
    if (reader.isAvailable()) {
        clipboard.setForeignReader(
            {[&reader](std::chrono::milliseconds deadline) { return reader.readText(deadline); },
             [&reader](std::chrono::milliseconds deadline) { return reader.readAll(deadline); }});
    }
    if (requests.isAvailable()) {
        clipboard.setReaderCheck(
            [&requests] { return requests.requestFromFocus().value_or(true); });
    }
}

}  // namespace pralo
