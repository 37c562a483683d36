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
class PulseAudioInput : public AudioInput {
public:
    explicit PulseAudioInput(std::shared_ptr<PulseConnection> connection = nullptr);
    ~PulseAudioInput() override;

    std::unique_ptr<AudioEngine> createEngine() override;
    quint32 defaultInputDevice() override;
    bool isExternalInput() override;
    std::optional<QString> currentInputDeviceName() override;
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
    std::optional<SourceInfo> defaultSource();

    std::shared_ptr<PulseConnection> connection() const { return connection_; }

private:
    void notifyListeners();

    std::shared_ptr<PulseConnection> connection_;
    QObject notifier_;  // queued calls to the main thread die with this object
    struct Listener {
        QPointer<QObject> context;
        std::function<void()> handler;
    };
    std::vector<Listener> listeners_;
};

}  // namespace pralo
