#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>

#include "platform/audio_input.h"
#include "platform/pulse/pulse_connection.h"

namespace pralo {

// Whether a source with these `device.bus` and `device.form_factor` properties
// is built into the computer. Anything not clearly internal (USB, Bluetooth,
// monitors, null and virtual sources) counts as external.
bool isBuiltInDevice(const QString& bus, const QString& formFactor);

// The microphone through PulseAudio (or PipeWire's PulseAudio server): the
// default source, engines recording it as float32 at its own rate, and the
// server's notice when the default source changes. Device ids are the source
// index plus one, so that 0 stays "no device".
//
// What the default source is comes from a copy kept up to date by the
// server's change events, so asking (at every press) never waits on the
// server: before its first answer there is none. Engines open their stream
// without waiting for the server either.
class PulseAudioInput : public AudioInput {
public:
    explicit PulseAudioInput(std::shared_ptr<PulseConnection> connection = nullptr);
    ~PulseAudioInput() override;

    std::unique_ptr<AudioEngine> createEngine() override;
    quint32 defaultInputDevice() override;
    bool isExternalInput() override;
    std::optional<QString> currentInputDeviceName() override;
    bool knowsDefaultInput() override;
    void addDefaultInputListener(QObject* context, std::function<void()> handler) override;

    struct SourceInfo {
        quint32 id = 0;
        std::string name;
        pa_sample_spec spec{};
        pa_channel_map map{};
        QString bus;
        QString formFactor;
        QString description;
    };
    // The default source as last known.
    std::optional<SourceInfo> defaultSource();

    std::shared_ptr<PulseConnection> connection() const { return connection_; }

private:
    void notifyListeners();
    // The default source as the server last said it, once it has said it.
    // Guarded by the connection's lock; the server's answers still on their
    // way hold it, and find `input` null once this object is gone.
    struct Cache {
        PulseAudioInput* input = nullptr;
        bool known = false;
        bool answeredOnce = false;
        std::optional<SourceInfo> source;
        // Only the answer to the latest question counts.
        quint64 asked = 0;
        // `answered` false: the server does not answer, so nothing is known.
        void store(std::optional<SourceInfo> found, bool answered = true);
    };
    // On the loop's thread: asks the server for its default source again
    // (`context` null: the server went away, there is none).
    static void refresh(const std::shared_ptr<Cache>& cache, pa_context* context);

    std::shared_ptr<PulseConnection> connection_;
    std::shared_ptr<Cache> cache_ = std::make_shared<Cache>();
    QObject notifier_;  // queued calls to the main thread die with this object
    struct Listener {
        QPointer<QObject> context;
        std::function<void()> handler;
    };
    std::vector<Listener> listeners_;
};

}  // namespace pralo
