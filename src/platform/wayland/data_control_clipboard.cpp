#include "platform/wayland/data_control_clipboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <wayland-client.h>

#include "core/deadline.h"
#include "core/log.h"
#include "platform/wayland/wayland_connection.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace pralo {

namespace {

// Text types in the order they are read; the first is the one Wayland
// applications ask for.
const QStringList kTextTypes = {QStringLiteral("text/plain;charset=utf-8"),
                                QStringLiteral("UTF8_STRING"), QStringLiteral("text/plain"),
                                QStringLiteral("TEXT"), QStringLiteral("STRING")};

// X11 selection targets that describe the transfer rather than carry data.
bool isTransferTarget(const QString& type) {
    static const QStringList targets = {
        QStringLiteral("TARGETS"),        QStringLiteral("MULTIPLE"),
        QStringLiteral("TIMESTAMP"),      QStringLiteral("SAVE_TARGETS"),
        QStringLiteral("DELETE"),         QStringLiteral("INSERT_SELECTION"),
        QStringLiteral("INSERT_PROPERTY")};
    return targets.contains(type);
}

QString decodeText(const QString& type, const QByteArray& bytes) {
    return type == u"STRING" ? QString::fromLatin1(bytes) : QString::fromUtf8(bytes);
}

std::optional<QString> textOf(const Clipboard::Snapshot& snapshot) {
    for (const QString& type : kTextTypes) {
        for (const auto& [format, bytes] : snapshot.formats) {
            if (format == type) return decodeText(type, bytes);
        }
    }
    return std::nullopt;
}

std::chrono::milliseconds left(std::chrono::nanoseconds until) {
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - TimeService::shared().monotonic()),
                    std::chrono::milliseconds(0));
}

// One format of another application's content, coming through a pipe.
struct Incoming {
    enum class End { Complete, Failed, Late };
    int fd = -1;
    QByteArray data;
    std::unique_ptr<QSocketNotifier> notifier;
    TimeService::TimerId timer = 0;
    std::shared_ptr<Arrival<End>> arrival = std::make_shared<Arrival<End>>();

    ~Incoming() {
        if (timer) TimeService::shared().cancel(timer);
        if (notifier) {
            notifier->setEnabled(false);
            // Deleted later: this may run inside the notifier's own signal.
            notifier.release()->deleteLater();
        }
        if (fd >= 0) ::close(fd);
    }

    void end(End how) {
        if (notifier) notifier->setEnabled(false);
        arrival->deliver(how);
    }

    // Takes what the pipe holds now.
    void readSome() {
        char buffer[65536];
        while (true) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (got < 0) return end(End::Failed);
            if (got == 0) return end(End::Complete);
            if (data.size() + got > DataControlClipboard::kMaxFormatBytes) return end(End::Failed);
            data.append(buffer, got);
        }
    }
};

}  // namespace

struct DataControlClipboard::State {
    struct Offer {
        QStringList types;
    };
    // Data written to a reader through a pipe, as the pipe takes it.
    struct Transfer {
        int fd = -1;
        QByteArray data;
        qsizetype written = 0;
        std::unique_ptr<QSocketNotifier> notifier;
        ~Transfer() {
            if (fd >= 0) ::close(fd);
        }
    };

    State(WaylandConnection& connection, Clipboard* fallback)
        : connection(connection), fallback(fallback) {}

    WaylandConnection& connection;
    Clipboard* fallback;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    bool available = false;

    std::map<zwlr_data_control_offer_v1*, Offer> offers;
    zwlr_data_control_offer_v1* selection = nullptr;

    // Our own selection while it is the current one.
    zwlr_data_control_source_v1* source = nullptr;
    Snapshot sourceContent;
    // The source holds the text of a setText, and how often it was read.
    bool sourceIsText = false;
    quint64 textReads = 0;
    std::optional<std::chrono::nanoseconds> lastTextRead;
    std::vector<std::unique_ptr<Transfer>> transfers;

    std::function<std::optional<Snapshot>()> localContent;
    std::function<void()> onEnded;

    ~State() {
        transfers.clear();
        for (auto& [offer, info] : offers) zwlr_data_control_offer_v1_destroy(offer);
        if (source) zwlr_data_control_source_v1_destroy(source);
        if (device) zwlr_data_control_device_v1_destroy(device);
        if (manager) zwlr_data_control_manager_v1_destroy(manager);
        connection.flush();
    }

    void fail(const char* what) {
        if (!available) return;
        available = false;
        log(QStringLiteral("[Pralo] ERROR: Wayland clipboard: %1").arg(QString::fromLatin1(what)));
        if (onEnded) onEnded();
    }

    bool isAvailable() const { return available && connection.isConnected(); }

    // Brings our view of the selection up to date with what the compositor
    // has said so far (a selection someone else took cancels our source), so
    // ownership is known without asking it. A lost connection is told by the
    // connection's owner.
    bool current() {
        if (!isAvailable()) return false;
        connection.dispatchPending();
        return isAvailable();
    }

    // The selection as it was when data control started has arrived.
    bool started = false;
    std::vector<std::shared_ptr<Arrival<bool>>> startWaiting;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    void onStarted() {
        started = true;
        // Told once the compositor's events in hand are all handled: a read
        // resumed from inside their handling would handle more of them.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [waiting = std::exchange(startWaiting, {})] {
                for (const auto& each : waiting) each->deliver(true);
            },
            Qt::QueuedConnection);
    }

    // Waits, until `until` at most, for the selection data control started with.
    QCoro::Task<bool> whenStarted(std::chrono::nanoseconds until) {
        if (started) co_return true;
        auto arrival = std::make_shared<Arrival<bool>>();
        startWaiting.push_back(arrival);
        const TimeService::TimerId timer =
            TimeService::shared().singleShot(left(until), [arrival] { arrival->deliver(false); });
        const bool arrived = co_await *arrival;
        TimeService::shared().cancel(timer);
        co_return arrived;
    }

    void dropOffer(zwlr_data_control_offer_v1* offer) {
        if (!offer) return;
        offers.erase(offer);
        if (silentOffer == offer) silentOffer = nullptr;
        zwlr_data_control_offer_v1_destroy(offer);
    }

    void setSource(const Snapshot& content) {
        zwlr_data_control_source_v1* created =
            zwlr_data_control_manager_v1_create_data_source(manager);
        zwlr_data_control_source_v1_add_listener(created, &sourceListener, this);
        for (const auto& [type, bytes] : content.formats) {
            zwlr_data_control_source_v1_offer(created, type.toUtf8().constData());
        }
        zwlr_data_control_device_v1_set_selection(device, created);
        if (source) zwlr_data_control_source_v1_destroy(source);
        source = created;
        sourceContent = content;
        sourceIsText = false;
        textReads = 0;
        lastTextRead.reset();
        connection.flush();
    }

    void clearSelection() {
        zwlr_data_control_device_v1_set_selection(device, nullptr);
        // Empty from now on, as the compositor's answer will say: nothing
        // waits for it.
        dropOffer(selection);
        selection = nullptr;
        if (source) zwlr_data_control_source_v1_destroy(source);
        source = nullptr;
        sourceContent = {};
        sourceIsText = false;
        connection.flush();
    }

    // The offer whose owner did not answer in time; logged once, and not
    // read again.
    zwlr_data_control_offer_v1* silentOffer = nullptr;

    void markSilent(zwlr_data_control_offer_v1* offer) {
        if (silentOffer == offer) return;
        silentOffer = offer;
        log(Clipboard::ownerSilentLine());
    }

    // One format of the current selection, read through a pipe as it comes;
    // nothing when it failed or was too large, `late` when the deadline
    // came first. A snapshot (`forSnapshot`) asks even an owner that was silent before, and
    // leaves it to its caller to tell whether the owner gave nothing at all.
    QCoro::Task<std::optional<QByteArray>> read(QString type, std::chrono::nanoseconds until,
                                                bool* late, bool forSnapshot = false) {
        if (!selection) co_return std::nullopt;
        // An owner that did not answer is not asked again while it holds
        // the clipboard (unless for the snapshot, which has long enough).
        if (selection == silentOffer && !forSnapshot) {
            *late = true;
            co_return std::nullopt;
        }
        zwlr_data_control_offer_v1* const offer = selection;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) co_return std::nullopt;
        zwlr_data_control_offer_v1_receive(offer, type.toUtf8().constData(), fds[1]);
        connection.flush();
        ::close(fds[1]);
        auto incoming = std::make_shared<Incoming>();
        incoming->fd = fds[0];
        incoming->notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
        Incoming* raw = incoming.get();
        QObject::connect(incoming->notifier.get(), &QSocketNotifier::activated,
                         incoming->notifier.get(), [raw] { raw->readSome(); });
        incoming->timer = TimeService::shared().singleShot(left(until), [raw] {
            raw->timer = 0;
            raw->end(Incoming::End::Late);
        });
        const Incoming::End end = co_await *incoming->arrival;
        if (end == Incoming::End::Late) {
            *late = true;
            // Still the one asked: a new owner starts with a clean slate.
            if (!forSnapshot && selection == offer) markSilent(offer);
            co_return std::nullopt;
        }
        if (end == Incoming::End::Failed) {
            log(QStringLiteral("[Pralo] ERROR: Wayland clipboard: the %1 content did not arrive")
                    .arg(type));
            co_return std::nullopt;
        }
        co_return incoming->data;
    }

    void send(const QString& type, int fd) {
        const auto format = std::find_if(sourceContent.formats.begin(), sourceContent.formats.end(),
                                         [&](const auto& entry) { return entry.first == type; });
        if (format == sourceContent.formats.end()) {
            ::close(fd);
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto transfer = std::make_unique<Transfer>();
        transfer->fd = fd;
        transfer->data = format->second;
        Transfer* raw = transfer.get();
        transfer->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
        QObject::connect(transfer->notifier.get(), &QSocketNotifier::activated,
                         transfer->notifier.get(), [this, raw] { writeSome(raw); });
        transfers.push_back(std::move(transfer));
        writeSome(raw);
    }

    // Writes what the pipe takes now; the transfer ends when all is written
    // or the reader has gone.
    void writeSome(Transfer* transfer) {
        while (transfer->written < transfer->data.size()) {
            const ssize_t done =
                ::write(transfer->fd, transfer->data.constData() + transfer->written,
                        static_cast<size_t>(transfer->data.size() - transfer->written));
            if (done < 0 && errno == EINTR) continue;
            if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (done <= 0) break;
            transfer->written += done;
        }
        transfer->notifier->setEnabled(false);
        // Deleted later: this may run inside the notifier's own signal.
        QSocketNotifier* notifier = transfer->notifier.release();
        notifier->deleteLater();
        std::erase_if(transfers, [transfer](const auto& entry) { return entry.get() == transfer; });
    }

    static void onOfferType(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
        auto* self = static_cast<State*>(data);
        const QString name = QString::fromUtf8(type);
        if (isTransferTarget(name)) return;
        QStringList& types = self->offers[offer].types;
        if (!types.contains(name)) types.append(name);
    }
    static constexpr zwlr_data_control_offer_v1_listener offerListener = {onOfferType};

    static void onDataOffer(void* data, zwlr_data_control_device_v1*,
                            zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<State*>(data);
        self->offers[offer];
        zwlr_data_control_offer_v1_add_listener(offer, &offerListener, self);
    }
    static void onSelection(void* data, zwlr_data_control_device_v1*,
                            zwlr_data_control_offer_v1* offer) {
        auto* self = static_cast<State*>(data);
        if (self->selection != offer) self->dropOffer(self->selection);
        self->selection = offer;
    }
    static void onFinished(void* data, zwlr_data_control_device_v1*) {
        static_cast<State*>(data)->fail("the compositor ended data control");
    }
    static void onPrimarySelection(void* data, zwlr_data_control_device_v1*,
                                   zwlr_data_control_offer_v1* offer) {
        // Bound at version 1 this never comes; an offer is dropped all the same.
        static_cast<State*>(data)->dropOffer(offer);
    }
    static constexpr zwlr_data_control_device_v1_listener deviceListener = {
        onDataOffer, onSelection, onFinished, onPrimarySelection};

    static void onSend(void* data, zwlr_data_control_source_v1* source, const char* type, int fd) {
        auto* self = static_cast<State*>(data);
        if (source != self->source) {
            ::close(fd);
            return;
        }
        if (self->sourceIsText) {
            ++self->textReads;
            self->lastTextRead = TimeService::shared().monotonic();
        }
        self->send(QString::fromUtf8(type), fd);
    }
    static void onCancelled(void* data, zwlr_data_control_source_v1* source) {
        auto* self = static_cast<State*>(data);
        // Someone else has set the selection.
        if (source == self->source) {
            self->source = nullptr;
            self->sourceContent = {};
            self->sourceIsText = false;
        }
        zwlr_data_control_source_v1_destroy(source);
    }
    static constexpr zwlr_data_control_source_v1_listener sourceListener = {onSend, onCancelled};
};

DataControlClipboard::DataControlClipboard(WaylandConnection& connection, Clipboard* fallback)
    : d_(std::make_unique<State>(connection, fallback)) {
    State& d = *d_;
    if (!connection.isConnected() || !connection.seat()) return;
    // Version 1: the regular clipboard, without the primary selection.
    d.manager = static_cast<zwlr_data_control_manager_v1*>(
        connection.bind(&zwlr_data_control_manager_v1_interface, 1));
    if (!d.manager) return;
    d.device = zwlr_data_control_manager_v1_get_data_device(d.manager, connection.seat());
    zwlr_data_control_device_v1_add_listener(d.device, &State::deviceListener, &d);
    d.available = true;
    // The current selection arrives with the device; reads that come first
    // wait for it.
    connection.whenHandled([state = &d, alive = std::weak_ptr<bool>(d.alive)] {
        if (!alive.expired()) state->onStarted();
    });
}

DataControlClipboard::~DataControlClipboard() = default;

bool DataControlClipboard::isAvailable() const {
    return d_->isAvailable();
}

void DataControlClipboard::setOnEnded(std::function<void()> onEnded) {
    d_->onEnded = std::move(onEnded);
}

void DataControlClipboard::setLocalContent(std::function<std::optional<Snapshot>()> localContent) {
    d_->localContent = std::move(localContent);
}

QCoro::Task<Clipboard::TextRead> DataControlClipboard::readText(
    std::chrono::milliseconds deadline) {
    State& d = *d_;
    const auto until = TimeService::shared().monotonic() + deadline;
    if (d.isAvailable() && !co_await d.whenStarted(until)) co_return TextRead{false, {}};
    if (!d.current()) {
        if (d.fallback) co_return co_await d.fallback->readText(deadline);
        co_return TextRead{};
    }
    TextRead result;
    if (d.source) {
        result.text = textOf(d.sourceContent);
        co_return result;
    }
    if (d.localContent) {
        if (const auto local = d.localContent()) {
            result.text = textOf(*local);
            co_return result;
        }
    }
    if (!d.selection) co_return result;
    const QStringList offered = d.offers[d.selection].types;
    for (const QString& type : kTextTypes) {
        if (!offered.contains(type)) continue;
        bool late = false;
        const auto bytes = co_await d.read(type, until, &late);
        result.answered = !late;
        if (bytes) result.text = decodeText(type, *bytes);
        co_return result;
    }
    co_return result;
}

void DataControlClipboard::setText(const QString& text) {
    State& d = *d_;
    if (!d.isAvailable()) {
        if (d.fallback) d.fallback->setText(text);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    Snapshot content;
    for (const QString& type : kTextTypes) {
        content.formats.emplace_back(type, type == u"STRING" ? text.toLatin1() : utf8);
    }
    d.setSource(content);
    d.sourceIsText = true;
}

QCoro::Task<std::optional<Clipboard::Snapshot>> DataControlClipboard::readAll(
    std::chrono::milliseconds deadline) {
    State& d = *d_;
    const auto until = TimeService::shared().monotonic() + deadline;
    if (d.isAvailable() && !co_await d.whenStarted(until)) co_return std::nullopt;
    if (!d.current()) {
        if (d.fallback) co_return co_await d.fallback->readAll(deadline);
        co_return Snapshot{};
    }
    // A copy: GCC 12 moves a member named in co_return.
    if (d.source) co_return Snapshot(d.sourceContent);
    if (d.localContent) {
        if (auto local = d.localContent()) co_return local;
    }
    Snapshot snapshot;
    if (!d.selection) co_return snapshot;
    zwlr_data_control_offer_v1* const offer = d.selection;
    const QStringList offered = d.offers[offer].types;
    // Every format asked for at once, each read as it comes: an owner slow
    // with one (a large image) does not hold up the others.
    struct Format {
        std::optional<QByteArray> bytes;
        bool late = false;
    };
    std::vector<Format> formats(offered.size());
    std::vector<QCoro::Task<>> reads;
    const auto readOne = [](State* d, QString type, std::chrono::nanoseconds until,
                            Format* into) -> QCoro::Task<> {
        into->bytes = co_await d->read(type, until, &into->late, /*forSnapshot=*/true);
    };
    for (qsizetype i = 0; i < offered.size(); ++i) {
        reads.push_back(readOne(&d, offered.at(i), until, &formats[size_t(i)]));
    }
    for (QCoro::Task<>& read : reads) co_await std::move(read);
    // Someone copied meanwhile: what was there is gone, only part of it read.
    if (d.selection != offer) co_return std::nullopt;
    bool anyLate = false;
    for (qsizetype i = 0; i < offered.size(); ++i) {
        const Format& format = formats[size_t(i)];
        anyLate = anyLate || format.late;
        // A format that does not arrive is left out; the others are kept.
        if (format.bytes) snapshot.formats.emplace_back(offered.at(i), *format.bytes);
    }
    if (anyLate && snapshot.isEmpty()) {
        // An owner that gave nothing in time is not asked again while it
        // holds the clipboard.
        d.markSilent(offer);
        co_return std::nullopt;
    }
    co_return snapshot;
}

void DataControlClipboard::restore(const Snapshot& snapshot) {
    State& d = *d_;
    if (!d.isAvailable()) {
        if (d.fallback) d.fallback->restore(snapshot);
        return;
    }
    if (snapshot.isEmpty()) {
        d.clearSelection();
    } else {
        d.setSource(snapshot);
    }
}

std::optional<quint64> DataControlClipboard::textReads() const {
    const State& d = *d_;
    if (!d.isAvailable()) return d.fallback ? d.fallback->textReads() : std::nullopt;
    return d.sourceIsText ? d.textReads : 0;
}

std::optional<std::chrono::nanoseconds> DataControlClipboard::lastTextReadAt() const {
    const State& d = *d_;
    if (!d.isAvailable()) return d.fallback ? d.fallback->lastTextReadAt() : std::nullopt;
    return d.sourceIsText ? d.lastTextRead : std::nullopt;
}

Clipboard* DataControlClipboard::primarySelection() {
    return d_->fallback ? d_->fallback->primarySelection() : nullptr;
}

std::optional<QString> DataControlClipboard::ownText() const {
    State& d = *d_;
    if (!d.current()) return d.fallback ? d.fallback->ownText() : std::nullopt;
    return d.source ? textOf(d.sourceContent) : std::nullopt;
}

bool DataControlClipboard::ownsContent() const {
    State& d = *d_;
    if (!d.current()) return d.fallback && d.fallback->ownsContent();
    return d.source != nullptr;
}

}  // namespace pralo
