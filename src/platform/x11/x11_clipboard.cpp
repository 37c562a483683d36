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
#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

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
    unsigned long target = 0;
    bool incremental = false;
    QByteArray data;
    TimeService::TimerId timer = 0;
    std::shared_ptr<Arrival<Converted>> arrival = std::make_shared<Arrival<Converted>>();
};

X11ClipboardReader::X11ClipboardReader(const QByteArray& displayName, const char* selection) {
    display_ = openX11Display(displayName);
    if (!display_) return;
    ignoreX11Errors(display_);
    selection_ = atom(selection);
    property_ = atom("TANDRIL_CLIPBOARD");
    incr_ = atom("INCR");
    targets_ = atom("TARGETS");
    // Every change of the selection's owner is told (a Wayland application's
    // copy too: the compositor takes the selection again for it).
    int errorBase = 0;
    if (XFixesQueryExtension(display_, &xfixesEventBase_, &errorBase)) {
        XFixesSelectSelectionInput(display_, DefaultRootWindow(display_), selection_,
                                   XFixesSetSelectionOwnerNotifyMask |
                                       XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        // The owner before the first notice.
        owner_ = XGetSelectionOwner(display_, selection_);
    } else {
        xfixesEventBase_ = -1;
    }
    notifier_ = new QSocketNotifier(ConnectionNumber(display_), QSocketNotifier::Read);
    QObject::connect(notifier_, &QSocketNotifier::activated, notifier_,
                     [this] { dispatchPending(); });
}

X11ClipboardReader::~X11ClipboardReader() {
    if (verdict_) TimeService::shared().cancel(verdict_);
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
    if (xfixesEventBase_ >= 0) {
        // Notices still queued count first.
        dispatchPending();
        return owner_;
    }
    // Only the X server answers this.
    const unsigned long window = XGetSelectionOwner(display_, selection_);
    dispatchSoon();
    return window;
}

void X11ClipboardReader::ownerSilent() {
    // An owner that handed a format over since it took the clipboard is
    // slow, not silent: later reads still ask it. One busy with another read
    // (its own formats handed over one at a time, a clipboard manager's copy)
    // answers that first: it has kSilenceGrace more to hand one over.
    if (silentOwnership_ == ownership_ || answeredOwnership_ == ownership_) return;
    if (verdict_) return;
    const quint64 ownership = ownership_;
    verdict_ = TimeService::shared().singleShot(kSilenceGrace, [this, ownership] {
        verdict_ = 0;
        dispatchPending();
        if (ownership != ownership_ || answeredOwnership_ == ownership ||
            silentOwnership_ == ownership) {
            return;
        }
        silentOwnership_ = ownership;
        log(Clipboard::ownerSilentLine());
    });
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
    transfer->target = target;
    const Window root = DefaultRootWindow(display_);
    transfer->window = XCreateSimpleWindow(display_, root, -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display_, transfer->window, PropertyChangeMask);
    XConvertSelection(display_, selection_, target, property_, transfer->window, CurrentTime);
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
    // A format handed over (a list of them is not: a compositor gives that
    // for a Wayland owner that is stopped).
    if (result.data && transfer.target != targets_) answeredOwnership_ = ownership_;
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
        const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        if (notice.selection == selection_) {
            ++ownership_;
            owner_ = notice.subtype == XFixesSetSelectionOwnerNotify ? notice.owner : 0;
        }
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
    std::chrono::milliseconds deadline, std::shared_ptr<Clipboard::Snapshot> arrived) {
    if (!arrived) arrived = std::make_shared<Clipboard::Snapshot>();
    *arrived = {};
    if (!display_) co_return Clipboard::Snapshot(*arrived);
    const auto until = now() + deadline;
    if (owner() == None) co_return Clipboard::Snapshot(*arrived);
    if (ownerKnownSilent()) co_return std::nullopt;
    const quint64 ownership = ownership_;

    const Converted listed = co_await convert(targets_, until);
    if (listed.late) {
        ownerSilent();
        co_return std::nullopt;
    }
    if (!listed.data) co_return Clipboard::Snapshot(*arrived);
    QList<QByteArray> offered;
    for (qsizetype i = 0; i + 4 <= listed.data->size(); i += 4) {
        quint32 value = 0;
        memcpy(&value, listed.data->constData() + i, 4);
        const QByteArray name = atomName(value);
        if (!name.isEmpty() && !offered.contains(name)) offered.append(name);
    }
    // The text once, in its best form, where the first text form was
    // offered; the other formats by their MIME names (X-only targets such as
    // PIXMAP have no meaning outside X), in the owner's order.
    std::vector<QByteArray> order;
    bool textOffered = false;
    for (const QByteArray& name : offered) {
        if (isTransferTarget(name)) continue;
        if (isTextTarget(name)) {
            if (!textOffered) order.push_back(QByteArrayLiteral("text/plain"));
            textOffered = true;
        } else if (name.contains('/')) {
            order.push_back(name);
        }
    }
    std::map<QByteArray, QByteArray> came;
    const auto keep = [&](const QByteArray& name, const QByteArray& bytes) {
        came[name] = bytes;
        arrived->formats.clear();
        for (const QByteArray& format : order) {
            const auto found = came.find(format);
            if (found != came.end()) {
                arrived->formats.emplace_back(QString::fromUtf8(format), found->second);
            }
        }
    };
    // What came so far, once the owner is too slow for the rest or the
    // selection changed hands (what the next owner holds is not this one's).
    bool cut = false;
    const auto stopped = [&](const Converted& converted) {
        dispatchPending();
        cut = converted.late || ownership_ != ownership;
        return cut;
    };

    // The text first: the format that matters most to the user.
    if (textOffered) {
        for (const QByteArray& name : kTextTargets) {
            if (!offered.contains(name)) continue;
            const Converted converted = co_await convert(atom(name.constData()), until);
            if (stopped(converted)) break;
            if (!converted.data) continue;
            keep(QByteArrayLiteral("text/plain"), decodeText(name, *converted.data).toUtf8());
            break;
        }
    }
    for (const QByteArray& name : order) {
        if (cut) break;
        if (name == "text/plain") continue;
        const Converted converted = co_await convert(atom(name.constData()), until);
        if (stopped(converted)) break;
        if (converted.data) keep(name, *converted.data);
    }
    if (cut && arrived->isEmpty()) {
        if (ownership_ == ownership) ownerSilent();
        co_return std::nullopt;
    }
    co_return Clipboard::Snapshot(*arrived);  // a copy: GCC 12 moves what co_return names
}

// ---------------------------------------------------------------------------

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const QByteArray& name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
    if (!reply) return XCB_NONE;
    const xcb_atom_t atom = reply->atom;
    free(reply);
    return atom;
}

// How long the server may take to name the processes; past it the read is
// judged as where they cannot be told.
constexpr std::chrono::milliseconds kLookupDeadline{300};
// How often the answers are collected while some are awaited.
constexpr std::chrono::milliseconds kLookupPoll{2};

std::optional<qint64> processIn(const xcb_res_query_client_ids_reply_t* reply) {
    std::optional<qint64> process;
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply); ids.rem > 0;
         xcb_res_client_id_value_next(&ids)) {
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
            xcb_res_client_id_value_value_length(ids.data) < 1) {
            continue;
        }
        const uint32_t pid = *xcb_res_client_id_value_value(ids.data);
        if (pid > 0) process = pid;
    }
    return process;
}

}  // namespace

X11ClipboardRequests::X11ClipboardRequests() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    auto* connection = x11->connection();
    connection_ = connection;
    const xcb_setup_t* setup = xcb_get_setup(connection);
    resourceMask_ = setup->resource_id_mask;
    root_ = xcb_setup_roots_iterator(setup).data->root;
    clipboard_ = internAtom(connection, "CLIPBOARD");
    primary_ = XCB_ATOM_PRIMARY;
    targets_ = internAtom(connection, "TARGETS");
    netWmPid_ = internAtom(connection, "_NET_WM_PID");
    const int screen = x11->display() ? DefaultScreen(x11->display()) : 0;
    windowManager_ = internAtom(connection, QByteArray("WM_S") + QByteArray::number(screen));
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_res_id);
    resources_ = extension && extension->present;
    poll_.setInterval(kLookupPoll);
    QObject::connect(&poll_, &QTimer::timeout, [this] { collect(); });
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11ClipboardRequests::~X11ClipboardRequests() {
    if (connection_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    for (const auto& lookup : lookups_) {
        for (unsigned int sequence : lookup->pending) xcb_discard_reply(connection, sequence);
    }
}

void X11ClipboardRequests::ask(Lookup& lookup, unsigned int sequence) {
    lookup.pending.push_back(sequence);
}

bool X11ClipboardRequests::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Qt serves a request right after this filter has seen it, before the
    // next event: the lookup is the one being served until then. One that no
    // read of ours asked for (a content that is not our text) is let go.
    if (serving_ && serving_->verdicts.empty()) {
        for (unsigned int sequence : serving_->pending) {
            xcb_discard_reply(static_cast<xcb_connection_t*>(connection_), sequence);
        }
    }
    serving_.reset();
    if ((event->response_type & ~0x80) != XCB_SELECTION_REQUEST) return false;
    const auto* request = reinterpret_cast<const xcb_selection_request_event_t*>(event);
    if (request->selection != clipboard_ && request->selection != primary_) return false;
    if (request->target == targets_) return false;  // which formats, not the data
    auto lookup = std::make_shared<Lookup>();
    lookup->requestor = request->requestor;
    lookup->read.client = request->requestor & ~resourceMask_;
    lookup->until = TimeService::shared().monotonic() + kLookupDeadline;
    // Asked on Qt's connection before Qt answers the request: the server
    // takes the questions first, while the reader is surely connected.
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    if (resources_) {
        const xcb_res_client_id_spec_t spec{request->requestor,
                                            XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        lookup->requestorProcess = xcb_res_query_client_ids(connection, 1, &spec).sequence;
        ask(*lookup, lookup->requestorProcess);
    }
    lookup->focus = xcb_get_input_focus(connection).sequence;
    ask(*lookup, lookup->focus);
    if (resources_) {
        lookup->manager = xcb_get_selection_owner(connection, windowManager_).sequence;
        ask(*lookup, lookup->manager);
    }
    xcb_flush(connection);
    serving_ = lookup;
    return false;
}

void X11ClipboardRequests::answered(Lookup& lookup, unsigned int sequence, void* reply) {
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    if (!reply) return;  // an error: that part stays unknown
    if (sequence == lookup.requestorProcess) {
        lookup.read.process =
            processIn(static_cast<const xcb_res_query_client_ids_reply_t*>(reply));
    } else if (sequence == lookup.focus) {
        const xcb_window_t window = static_cast<const xcb_get_input_focus_reply_t*>(reply)->focus;
        if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root_) return;
        lookup.read.focusClient = window & ~resourceMask_;
        if (resources_) {
            const xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            lookup.focusProcess = xcb_res_query_client_ids(connection, 1, &spec).sequence;
            ask(lookup, lookup.focusProcess);
        }
        // What the application says of itself, where the server cannot tell.
        lookup.focusPid =
            xcb_get_property(connection, 0, window, netWmPid_, XCB_ATOM_CARDINAL, 0, 1).sequence;
        ask(lookup, lookup.focusPid);
        xcb_flush(connection);
    } else if (sequence == lookup.manager) {
        const xcb_window_t owner =
            static_cast<const xcb_get_selection_owner_reply_t*>(reply)->owner;
        if (owner == XCB_NONE) return;
        const xcb_res_client_id_spec_t spec{owner, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        lookup.managerProcess = xcb_res_query_client_ids(connection, 1, &spec).sequence;
        ask(lookup, lookup.managerProcess);
        xcb_flush(connection);
    } else if (sequence == lookup.managerProcess) {
        lookup.read.managerProcess =
            processIn(static_cast<const xcb_res_query_client_ids_reply_t*>(reply));
    } else if (sequence == lookup.focusProcess) {
        if (const auto process =
                processIn(static_cast<const xcb_res_query_client_ids_reply_t*>(reply))) {
            lookup.read.focusProcess = process;
        }
    } else if (sequence == lookup.focusPid && !lookup.read.focusProcess) {
        const auto* property = static_cast<const xcb_get_property_reply_t*>(reply);
        if (property->format == 32 && xcb_get_property_value_length(property) >= 4) {
            const uint32_t pid = *static_cast<const uint32_t*>(xcb_get_property_value(property));
            if (pid > 0) lookup.read.focusProcess = pid;
        }
    }
}

void X11ClipboardRequests::collect() {
    auto* connection = static_cast<xcb_connection_t*>(connection_);
    const auto now = TimeService::shared().monotonic();
    for (auto it = lookups_.begin(); it != lookups_.end();) {
        Lookup& lookup = **it;
        // Answers may ask further questions (the focused window's process).
        for (bool more = true; more;) {
            more = false;
            for (auto sequence = lookup.pending.begin(); sequence != lookup.pending.end();) {
                void* reply = nullptr;
                xcb_generic_error_t* error = nullptr;
                if (!xcb_poll_for_reply(connection, *sequence, &reply, &error)) {
                    ++sequence;
                    continue;
                }
                const unsigned int answeredSequence = *sequence;
                sequence = lookup.pending.erase(sequence);
                const size_t asked = lookup.pending.size();
                answered(lookup, answeredSequence, reply);
                free(reply);
                free(error);
                if (lookup.pending.size() != asked) {
                    more = true;
                    break;
                }
            }
        }
        if (!lookup.pending.empty() && now < lookup.until) {
            ++it;
            continue;
        }
        // Late answers go nowhere.
        for (unsigned int sequence : lookup.pending) xcb_discard_reply(connection, sequence);
        lookup.pending.clear();
        const bool paste =
            readIsPaste(lookup.read, lookup.readBefore, QCoreApplication::applicationPid());
        std::vector<std::function<void(bool)>> verdicts = std::move(lookup.verdicts);
        it = lookups_.erase(it);
        for (auto& verdict : verdicts) verdict(paste);
    }
    if (lookups_.empty()) poll_.stop();
}

bool X11ClipboardRequests::readIsPaste(const Read& read, bool readBefore, qint64 ownProcess) {
    // The focused window's own connection.
    if (read.focusClient && read.client == *read.focusClient) return true;
    // The focused application over any connection of its own. Where the focus
    // is on a window of ours (mutter leaves it there while a Wayland window
    // has the keyboard), it names no reader.
    if (read.process && read.focusProcess && *read.focusProcess != ownProcess) {
        return *read.process == *read.focusProcess;
    }
    // No other X client's window has the focus: on Xwayland a Wayland window
    // has it, and the compositor (the window manager) reads for it.
    if (read.process && read.managerProcess && *read.process == *read.managerProcess) return true;
    return !readBefore;
}

void X11ClipboardRequests::judgeRead(Selection selection, quint64 text,
                                     std::function<void(bool)> verdict) {
    if (!serving_) {
        verdict(true);
        return;
    }
    Readers& readers = readers_[selection];
    if (readers.text != text) readers = Readers{text, {}};
    if (serving_->verdicts.empty()) {
        serving_->readBefore = !readers.clients.insert(serving_->read.client).second;
        lookups_.push_back(serving_);
    }
    serving_->verdicts.push_back(std::move(verdict));
    if (!poll_.isActive()) poll_.start();
}

// ---------------------------------------------------------------------------

void connectX11Clipboard(QtClipboard& clipboard, X11ClipboardReader& reader,
                         X11ClipboardRequests& requests, X11ClipboardReader* primaryReader) {
    const auto wire = [&requests](QtClipboard& board, X11ClipboardReader* foreign,
                                  X11ClipboardRequests::Selection selection) {
        if (foreign && foreign->isAvailable()) {
            board.setForeignReader({[foreign](std::chrono::milliseconds deadline) {
                                        return foreign->readText(deadline);
                                    },
                                    [foreign](std::chrono::milliseconds deadline,
                                              std::shared_ptr<Clipboard::Snapshot> arrived) {
                                        return foreign->readAll(deadline, std::move(arrived));
                                    }});
        }
        if (requests.isAvailable()) {
            board.setReadJudge(
                [&requests, selection](quint64 text, std::function<void(bool)> verdict) {
                    requests.judgeRead(selection, text, std::move(verdict));
                });
        }
    };
    wire(clipboard, &reader, X11ClipboardRequests::Selection::Clipboard);
    if (QtClipboard* primary = clipboard.primary()) {
        wire(*primary, primaryReader, X11ClipboardRequests::Selection::Primary);
    }
}

}  // namespace pralo
