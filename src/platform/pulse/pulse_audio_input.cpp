/*
 * Follows the sound server's default input source and builds capture engines on it. A watch on the
 * shared connection calls refresh with the context, or with null when there is none. refresh asks
 * the server for the default source's name, then for that source's details, and stores the result
 * in a Cache that the callbacks share by pointer. The cache can outlive this object; its input
 * pointer, cleared under the connection's lock in the destructor, makes late callbacks drop their
 * answers. A change of default after the first answer is posted to the main thread, where
 * listeners run.
 */
#include "platform/pulse/pulse_audio_input.h"

#include <QMetaObject>

#include "platform/pulse/pulse_record_stream.h"

namespace pralo {

// A form factor decides on its own: "internal" is built in, and any other value is not. With none,
// a device on the pci, platform or isa bus counts as built in, so a usb device with no form factor
// is external.
bool isBuiltInDevice(const QString& bus, const QString& formFactor) {
    if (formFactor == QLatin1String("internal")) return true;
    if (!formFactor.isEmpty()) return false;  // headset, webcam, microphone, ...
    return bus == QLatin1String("pci") || bus == QLatin1String("platform") ||
           bus == QLatin1String("isa");
}

namespace {

// One prepared capture of a source, stopped until started. A start asks the
// server for the stream and returns: the server answers on the loop's thread,
// and what it answered reaches the main thread through `notifier_`.
class PulseCaptureEngine : public AudioEngine {
public:
    PulseCaptureEngine(std::shared_ptr<PulseConnection> connection,
                       std::optional<PulseAudioInput::SourceInfo> source)
        : stream_(std::move(connection)),
          source_(std::move(source)),
          notifier_(std::make_unique<QObject>()) {}
    ~PulseCaptureEngine() override {
        // After the close no answer of the server is handed on; one already
        // posted dies with the notifier.
        stream_.close();
        notifier_.reset();
    }

    AudioFormat inputFormat() const override {
        if (!source_) return {};
        // Reports the source's own rate and channel count; start keeps both and changes only the
        // sample format.
        return {double(source_->spec.rate), int(source_->spec.channels)};
    }

    void installTap(size_t frames, TapHandler handler) override {
        // Kept for the next start, which passes it to the stream.
        tapFrames_ = frames;
        // The channel count is fixed when the tap is installed, with 1 when there is no source.
        const int channels = source_ ? int(source_->spec.channels) : 1;
        stream_.setHandler(
            [handler = std::move(handler), channels](const void* data, size_t bytes) {
                // Bytes to frames: 4-byte floats times the channels, so 1920 bytes of stereo make
                // 240 frames; a trailing partial frame is dropped.
                const size_t frames = bytes / (sizeof(float) * size_t(channels));
                handler(static_cast<const float*>(data), frames, channels);
            });
    }

    void removeTap() override { stream_.setHandler(nullptr); }

    bool start(QString* error) override {
        if (!source_) {
            if (error) *error = QStringLiteral("no input device");
            return false;
        }
        pa_sample_spec spec = source_->spec;
        // Native-endian float32, matching the float pointer that the tap hands on.
        spec.format = PA_SAMPLE_FLOAT32NE;
        if (!pa_sample_spec_valid(&spec)) {
            if (error) *error = QStringLiteral("invalid sample format");
            return false;
        }
        std::optional<pa_channel_map> map;
        // The source's channel map is passed only when it fits the spec; otherwise no map is
        // given.
        if (pa_channel_map_compatible(&source_->map, &spec)) map = source_->map;
        QObject* notifier = notifier_.get();
        stream_.openAsync(source_->name, spec, map, tapFrames_, "Tandril microphone",
                          [this, notifier](const QString& error) {
                              // On the loop's thread, the stream not yet closed,
                              // so this engine and its notifier are alive.
                              QMetaObject::invokeMethod(
                                  notifier,
                                  [this, error] {
                                      if (openEnded_) openEnded_(error);
                                  },
                                  Qt::QueuedConnection);
                          });
        // True means only that the request went out; the outcome arrives later through the
        // callback set by setOnOpenEnded.
        return true;
    }

    void stop() override { stream_.close(); }
    bool isRunning() const override { return stream_.isStarted(); }
    bool isOpening() const override { return stream_.isOpening(); }
    void setOnOpenEnded(std::function<void(const QString& error)> ended) override {
        openEnded_ = std::move(ended);
    }

private:
    PulseRecordStream stream_;
    std::optional<PulseAudioInput::SourceInfo> source_;
    size_t tapFrames_ = 4096;
    std::unique_ptr<QObject> notifier_;  // on the main thread
    std::function<void(const QString& error)> openEnded_;
};

}  // namespace

PulseAudioInput::PulseAudioInput(std::shared_ptr<PulseConnection> connection)
    : connection_(connection ? std::move(connection) : std::make_shared<PulseConnection>()) {
    // Callbacks reach this object through the cache's back pointer, while holding only the cache
    // itself by shared pointer.
    cache_->input = this;
    connection_->watch([cache = cache_](pa_context* context) { refresh(cache, context); });
}

PulseAudioInput::~PulseAudioInput() {
    // Removing the watch first stops new refreshes; clearing input under the lock makes any
    // callback still running, or arriving later, see the object gone.
    connection_->watch(nullptr);
    PulseConnection::Lock lock(*connection_);
    cache_->input = nullptr;
}

namespace {

PulseAudioInput::SourceInfo sourceInfoOf(const pa_source_info* info) {
    PulseAudioInput::SourceInfo out;
    // Ids are the server's index plus one, so index 0 becomes 1 and 0 remains free for "no
    // device", which defaultInputDevice returns.
    out.id = info->index + 1;
    out.name = info->name ? info->name : "";
    out.spec = info->sample_spec;
    out.map = info->channel_map;
    auto prop = [&](const char* key) {
        const char* v = pa_proplist_gets(info->proplist, key);
        return v ? QString::fromUtf8(v) : QString();
    };
    out.bus = prop(PA_PROP_DEVICE_BUS);
    out.formFactor = prop(PA_PROP_DEVICE_FORM_FACTOR);
    out.description = info->description ? QString::fromUtf8(info->description) : QString();
    return out;
}

}  // namespace

void PulseAudioInput::refresh(const std::shared_ptr<Cache>& cache, pa_context* context) {
    // A Query lives on the heap and is owned by whichever callback ends its chain; each ending
    // path deletes it.
    struct Query {
        std::shared_ptr<Cache> cache;
        quint64 asked;
        std::optional<SourceInfo> found;
        // An answer counts only while the input exists and no newer refresh has begun since the
        // question was asked.
        bool current() const { return cache->input && asked == cache->asked; }
    };
    // Every refresh, even one without a context, bumps asked, so older queries still in flight
    // drop their answers.
    const quint64 asked = ++cache->asked;
    if (!context) {
        // The server went away (or never answered): what it would name is
        // not known until it answers again.
        cache->store(std::nullopt, /*answered=*/false);
        return;
    }
    auto* query = new Query{cache, asked, std::nullopt};
    auto serverInfo = [](pa_context* c, const pa_server_info* info, void* raw) {
        auto* q = static_cast<Query*>(raw);
        if (!q->current()) {
            delete q;
            return;
        }
        // A missing or empty default source name is stored as an answer of no source.
        if (!info || !info->default_source_name || !*info->default_source_name) {
            q->cache->store(std::nullopt);
            delete q;
            return;
        }
        auto sourceInfo = [](pa_context*, const pa_source_info* info, int eol, void* raw) {
            auto* q = static_cast<Query*>(raw);
            // The lookup by name ends with a call that has eol set; the matching source, if any,
            // arrives before it.
            if (eol == 0 && info) {
                q->found = sourceInfoOf(info);
                return;
            }
            // found stays empty when no source matched the name; it is stored only if the query is
            // still current.
            if (q->current()) q->cache->store(q->found);
            delete q;
        };
        pa_operation* op =
            pa_context_get_source_info_by_name(c, info->default_source_name, sourceInfo, q);
        if (!op) {
            q->cache->store(std::nullopt);
            delete q;
            return;
        }
        // Releasing the reference lets the operation finish on its own; the query travels in the
        // userdata pointer.
        pa_operation_unref(op);
    };
    pa_operation* op = pa_context_get_server_info(context, serverInfo, query);
    if (!op) {
        cache->store(std::nullopt);
        delete query;
        return;
    }
    pa_operation_unref(op);
}

void PulseAudioInput::Cache::store(std::optional<SourceInfo> found, bool answered) {
    if (!input) return;
    // The first answer at the start is no change; a server that went away
    // and came back may well name another input.
    const bool wasKnown = answeredOnce;
    // answeredOnce stays true once set, while known follows only this answer; so a server that
    // leaves and returns still reports a changed default.
    answeredOnce = answeredOnce || answered;
    // Sources are compared by id and name only, so a change of description alone is no change. The
    // first answer at start (wasKnown false) is stored silently; a later switch from id 3 to id 5
    // notifies.
    const bool changed =
        (found ? found->id : 0) != (source ? source->id : 0) ||
        (found ? found->name : std::string()) != (source ? source->name : std::string());
    known = answered;
    source = std::move(found);
    input->connection_->signal();
    if (wasKnown && changed) {
        // On the loop's thread: hand over to the main thread.
        PulseAudioInput* self = input;
        // If this object is destroyed before the queued call runs, notifier_ goes with it and the
        // call is dropped.
        QMetaObject::invokeMethod(
            &self->notifier_, [self] { self->notifyListeners(); }, Qt::QueuedConnection);
    }
}

std::optional<PulseAudioInput::SourceInfo> PulseAudioInput::defaultSource() {
    // The lock stops the loop thread from rewriting the cache mid-copy; a copy of the optional is
    // returned.
    PulseConnection::Lock lock(*connection_);
    return cache_->source;
}

bool PulseAudioInput::knowsDefaultInput() {
    PulseConnection::Lock lock(*connection_);
    return cache_->known;
}

std::unique_ptr<AudioEngine> PulseAudioInput::createEngine() {
    // The engine keeps the default source of this moment; a later change of default does not reach
    // an engine that already exists.
    return std::make_unique<PulseCaptureEngine>(connection_, defaultSource());
}

quint32 PulseAudioInput::defaultInputDevice() {
    auto info = defaultSource();
    return info ? info->id : 0;
}

bool PulseAudioInput::isExternalInput() {
    auto info = defaultSource();
    return info && !isBuiltInDevice(info->bus, info->formFactor);
}

std::optional<QString> PulseAudioInput::currentInputDeviceName() {
    auto info = defaultSource();
    if (!info) return std::nullopt;
    return info->description;
}

void PulseAudioInput::addDefaultInputListener(QObject* context, std::function<void()> handler) {
    listeners_.push_back({context, std::move(handler)});
}

void PulseAudioInput::notifyListeners() {
    // Listeners whose context has been destroyed are removed first. The loop runs over a copy, so
    // a handler can add listeners, and each context is checked again in case an earlier handler
    // destroyed it.
    std::erase_if(listeners_, [](const Listener& l) { return l.context.isNull(); });
    const auto current = listeners_;
    for (const auto& l : current) {
        if (l.context && l.handler) l.handler();
    }
}

}  // namespace pralo
