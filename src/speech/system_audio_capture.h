#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QString>

#include "platform/system_audio_source.h"

namespace pralo {

enum class SystemAudioError {
    noDisplay,  // there is no output whose audio could be captured
    platform,   // the sound system refused; see the description
};

struct SystemAudioFailure {
    SystemAudioError error;
    QString description;
};

// Records the computer's own audio output, mono at 48000 Hz, into a buffer that
// the meeting engine empties at every chunk. Lives on the main thread; samples
// arrive on the audio thread.
class SystemAudioCapture : public QObject {
    Q_OBJECT
public:
    static constexpr double captureSampleRate = 48000;

    // Uses `source`, or a new one from the application's factory.
    explicit SystemAudioCapture(std::shared_ptr<SystemAudioSource> source = nullptr,
                                QObject* parent = nullptr);
    // Stops the stream first, so no samples arrive for a dead object.
    ~SystemAudioCapture() override;

    // Starts capturing; none on success (or when a stop cancelled the start).
    QCoro::Task<std::optional<SystemAudioFailure>> start();
    // Stops capturing and discards what is in the buffer. Returns at once.
    void stop();

    bool isCapturing() const { return capturing_->load(); }
    // Takes every sample captured so far (48000 Hz), leaving the buffer empty.
    std::vector<float> takeBuffer();

    // Converts one delivered block to mono float and appends it; blocks in a
    // layout other than 32-bit float or 16-bit integer are dropped.
    void appendSampleBuffer(const void* data, size_t bytes, const SampleFormat& format);
    // The conversion alone: interleaved float32 or int16 frames to mono.
    static std::optional<std::vector<float>> toMono(const void* data, size_t bytes,
                                                    const SampleFormat& format);

private:
    struct Shared {
        std::mutex lock;
        std::vector<float> buffer;
    };

    std::shared_ptr<SystemAudioSource> source_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<std::atomic<bool>> capturing_ = std::make_shared<std::atomic<bool>>(false);
    bool starting_ = false;
    quint64 startGeneration_ = 0;
    bool streamOpen_ = false;
    QFuture<void> stopping_;  // the last stop, finishing in the background
};

}  // namespace pralo
