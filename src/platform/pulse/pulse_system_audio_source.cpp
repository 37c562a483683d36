/*
 * Finds the monitor source of the default output and records it as mono float32 at 48000 Hz.
 * start() first asks the sound server, under the connection's lock, for the default sink's name
 * and then for that sink's monitor, and only then opens the record stream on that monitor. Each
 * block the stream delivers is passed to the caller's handler together with a fixed SampleFormat.
 * stop() closes the stream and then drops the handler, and the destructor does the same.
 */
#include "platform/pulse/pulse_system_audio_source.h"

#include <string>

namespace pralo {

namespace {
constexpr uint32_t kRate = 48000;
// At 48000 frames per second, 4800 frames is 100 ms; one mono float32 frame is 4 bytes, so a full
// fragment is 19200 bytes.
constexpr size_t kFragmentFrames = 4800;  // 100 ms
}  // namespace

PulseSystemAudioSource::PulseSystemAudioSource(std::shared_ptr<PulseConnection> connection)
    : connection_(connection ? std::move(connection) : std::make_shared<PulseConnection>()),
      stream_(connection_) {}

PulseSystemAudioSource::~PulseSystemAudioSource() {
    stop();
}

std::optional<SystemAudioSource::StartError> PulseSystemAudioSource::start(SamplesHandler handler) {
    std::string monitor;
    {
        PulseConnection::Lock lock(*connection_);
        QString error;
        pa_context* context = connection_->readyContext(&error);
        if (!context) return StartError{false, error};
        struct Query {
            std::string sink;
            std::string monitor;
        } query;
        auto serverInfo = [](pa_context*, const pa_server_info* info, void* raw) {
            if (info && info->default_sink_name) {
                static_cast<Query*>(raw)->sink = info->default_sink_name;
            }
        };
        if (!connection_->waitFor(pa_context_get_server_info(context, serverInfo, &query))) {
            return StartError{false, QStringLiteral("the sound server did not answer")};
        }
        // noOutput is true here because there is nothing to capture, not because the server
        // failed.
        if (query.sink.empty()) return StartError{true, QStringLiteral("no default output")};
        auto sinkInfo = [](pa_context*, const pa_sink_info* info, int eol, void* raw) {
            if (eol == 0 && info && info->monitor_source_name) {
                static_cast<Query*>(raw)->monitor = info->monitor_source_name;
            }
        };
        // The result of waitFor is not used here: an unanswered query leaves the monitor name
        // empty and is reported below as an output without a monitor.
        connection_->waitFor(
            pa_context_get_sink_info_by_name(context, query.sink.c_str(), sinkInfo, &query));
        if (query.monitor.empty()) {
            return StartError{true, QStringLiteral("the default output has no monitor")};
        }
        monitor = query.monitor;
    }
    const SampleFormat format{true, 32, 1, double(kRate)};
    // The handler is set before open so that the first block already reaches the caller, with its
    // format attached.
    stream_.setHandler([handler = std::move(handler), format](const void* data, size_t bytes) {
        handler(data, bytes, format);
    });
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kRate, 1};
    QString error;
    if (!stream_.open(monitor, spec, nullptr, kFragmentFrames, "Tandril system audio", &error)) {
        // On failure the caller's handler is dropped so that the stream does not keep it.
        stream_.setHandler(nullptr);
        return StartError{false, error};
    }
    return std::nullopt;
}

void PulseSystemAudioSource::stop() {
    // Closing comes first, so no block is still being delivered when the handler is replaced.
    stream_.close();
    stream_.setHandler(nullptr);
}

}  // namespace pralo
