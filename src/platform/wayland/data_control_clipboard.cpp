#include "platform/wayland/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QStringList>

#include <wayland-client.h>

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

    // Brings our view of the selection up to date. A lost connection is told
    // by the connection's owner.
    bool sync() { return isAvailable() && connection.roundtrip() && isAvailable(); }

    void dropOffer(zwlr_data_control_offer_v1* offer) {
        if (!offer) return;
        offers.erase(offer);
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
        connection.flush();
    }

    void clearSelection() {
        zwlr_data_control_device_v1_set_selection(device, nullptr);
        if (source) zwlr_data_control_source_v1_destroy(source);
        source = nullptr;
        sourceContent = {};
        sourceIsText = false;
        connection.flush();
    }

    // One format of the current selection, read through a pipe; nothing when
    // it did not arrive in time or was too large.
    std::optional<QByteArray> read(const QString& type) {
        if (!selection) return std::nullopt;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        zwlr_data_control_offer_v1_receive(selection, type.toUtf8().constData(), fds[1]);
        connection.flush();
        ::close(fds[1]);
        QByteArray data;
        QElapsedTimer clock;
        clock.start();
        bool complete = false;
        while (true) {
            const qint64 left = kReadTimeoutMs - clock.elapsed();
            if (left <= 0) break;
            pollfd poller{fds[0], POLLIN, 0};
            const int ready = ::poll(&poller, 1, static_cast<int>(left));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) break;
            char buffer[65536];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            if (got == 0) {
                complete = true;
                break;
            }
            if (data.size() + got > kMaxFormatBytes) break;
            data.append(buffer, got);
        }
        ::close(fds[0]);
        if (!complete) {
            log(QStringLiteral("[Pralo] ERROR: Wayland clipboard: the %1 content did not arrive")
                    .arg(type));
            return std::nullopt;
        }
        return data;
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
        if (self->sourceIsText) ++self->textReads;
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
    // The current selection arrives with the device.
    if (!connection.roundtrip()) d.available = false;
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

std::optional<QString> DataControlClipboard::text() const {
    State& d = *d_;
    if (!d.sync()) return d.fallback ? d.fallback->text() : std::nullopt;
    const auto fromSnapshot = [](const Snapshot& snapshot) -> std::optional<QString> {
        for (const QString& type : kTextTypes) {
            for (const auto& [format, bytes] : snapshot.formats) {
                if (format == type) return decodeText(type, bytes);
            }
        }
        return std::nullopt;
    };
    if (d.source) return fromSnapshot(d.sourceContent);
    if (d.localContent) {
        if (const auto local = d.localContent()) return fromSnapshot(*local);
    }
    if (!d.selection) return std::nullopt;
    const QStringList offered = d.offers[d.selection].types;
    for (const QString& type : kTextTypes) {
        if (!offered.contains(type)) continue;
        if (const auto bytes = d.read(type)) return decodeText(type, *bytes);
        return std::nullopt;
    }
    return std::nullopt;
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

Clipboard::Snapshot DataControlClipboard::save() const {
    State& d = *d_;
    if (!d.sync()) return d.fallback ? d.fallback->save() : Snapshot{};
    if (d.source) return d.sourceContent;
    if (d.localContent) {
        if (const auto local = d.localContent()) return *local;
    }
    Snapshot snapshot;
    if (!d.selection) return snapshot;
    const QStringList offered = d.offers[d.selection].types;
    for (const QString& type : offered) {
        // A format that does not arrive is left out; the others are kept.
        if (const auto bytes = d.read(type)) snapshot.formats.emplace_back(type, *bytes);
    }
    return snapshot;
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

bool DataControlClipboard::ownsContent() const {
    State& d = *d_;
    if (!d.sync()) return d.fallback && d.fallback->ownsContent();
    return d.source != nullptr;
}

}  // namespace pralo
