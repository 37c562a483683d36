#include "platform/pulse/pulse_audio_input.h"

#include <QMetaObject>

#include "platform/pulse/pulse_record_stream.h"

namespace pralo {

bool isBuiltInDevice(const QString& bus, const QString& formFactor) {
    if (formFactor == QLatin1String("internal")) return true;
    if (!formFactor.isEmpty()) return false;  // headset, webcam, microphone, ...
    return bus == QLatin1String("pci") || bus == QLatin1String("platform") ||
           bus == QLatin1String("isa");
}

namespace {

// One prepared capture of a source, stopped until started.
class PulseCaptureEngine : public AudioEngine {
public:
    PulseCaptureEngine(std::shared_ptr<PulseConnection> connection,
                       std::optional<PulseAudioInput::SourceInfo> source)
        : stream_(std::move(connection)), source_(std::move(source)) {}
    ~PulseCaptureEngine() override { stream_.close(); }

    AudioFormat inputFormat() const override {
        if (!source_) return {};
        return {double(source_->spec.rate), int(source_->spec.channels)};
    }

    void installTap(size_t frames, TapHandler handler) override {
        tapFrames_ = frames;
        const int channels = source_ ? int(source_->spec.channels) : 1;
        stream_.setHandler(
            [handler = std::move(handler), channels](const void* data, size_t bytes) {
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
        spec.format = PA_SAMPLE_FLOAT32NE;
        const pa_channel_map* map =
            pa_channel_map_compatible(&source_->map, &spec) ? &source_->map : nullptr;
        return stream_.open(source_->name, spec, map, tapFrames_, "Tandril microphone", error);
    }

    void stop() override { stream_.close(); }
    bool isRunning() const override { return stream_.isOpen(); }

private:
    PulseRecordStream stream_;
    std::optional<PulseAudioInput::SourceInfo> source_;
    size_t tapFrames_ = 4096;
};

}  // namespace

PulseAudioInput::PulseAudioInput(std::shared_ptr<PulseConnection> connection)
    : connection_(connection ? std::move(connection) : std::make_shared<PulseConnection>()) {
    connection_->setDefaultSourceChangedHandler([this] {
        // On the loop's thread: hand over to the main thread.
        QMetaObject::invokeMethod(
            &notifier_, [this] { notifyListeners(); }, Qt::QueuedConnection);
    });
}

PulseAudioInput::~PulseAudioInput() {
    connection_->setDefaultSourceChangedHandler(nullptr);
}

std::optional<PulseAudioInput::SourceInfo> PulseAudioInput::defaultSource() {
    PulseConnection::Lock lock(*connection_);
    pa_context* context = connection_->readyContext(nullptr);
    if (!context) return std::nullopt;

    struct Query {
        PulseConnection* connection;
        std::string defaultName;
        std::optional<SourceInfo> info;
    } query{connection_.get(), {}, std::nullopt};

    auto serverInfo = [](pa_context*, const pa_server_info* info, void* raw) {
        auto* q = static_cast<Query*>(raw);
        if (info && info->default_source_name) q->defaultName = info->default_source_name;
    };
    if (!connection_->waitFor(pa_context_get_server_info(context, serverInfo, &query))) {
        return std::nullopt;
    }
    if (query.defaultName.empty()) return std::nullopt;

    auto sourceInfo = [](pa_context*, const pa_source_info* info, int eol, void* raw) {
        auto* q = static_cast<Query*>(raw);
        if (eol != 0 || !info) return;
        SourceInfo out;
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
        q->info = out;
    };
    if (!connection_->waitFor(pa_context_get_source_info_by_name(context, query.defaultName.c_str(),
                                                                 sourceInfo, &query))) {
        return std::nullopt;
    }
    return query.info;
}

std::unique_ptr<AudioEngine> PulseAudioInput::createEngine() {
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
    // Connecting subscribes to the server's changes.
    PulseConnection::Lock lock(*connection_);
    connection_->readyContext(nullptr);
}

void PulseAudioInput::notifyListeners() {
    std::erase_if(listeners_, [](const Listener& l) { return l.context.isNull(); });
    const auto current = listeners_;
    for (const auto& l : current) {
        if (l.context && l.handler) l.handler();
    }
}

}  // namespace pralo
