#include "speech/system_audio_capture.h"

#include <cstring>

#include <QCoro/QCoroFuture>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include "core/log.h"

namespace pralo {

SystemAudioCapture::SystemAudioCapture(std::shared_ptr<SystemAudioSource> source, QObject* parent)
    : QObject(parent), source_(source ? std::move(source) : SystemAudioSource::create()) {}

SystemAudioCapture::~SystemAudioCapture() {
    capturing_->store(false);
    // A stop still running in the background has closed or is closing the
    // stream; a second one at the same time would race it on the source. A
    // start still running closes what it opened when it returns.
    stopping_.waitForFinished();
    if (source_ && streamOpen_) source_->stop();
}

QCoro::Task<std::optional<SystemAudioFailure>> SystemAudioCapture::start() {
    if (capturing_->load() || starting_) co_return std::nullopt;
    if (!source_) {
        co_return SystemAudioFailure{SystemAudioError::noDisplay,
                                     QStringLiteral("No audio output can be captured")};
    }
    starting_ = true;
    const quint64 generation = ++startGeneration_;
    QPointer<SystemAudioCapture> self(this);
    auto source = source_;
    auto shared = shared_;
    auto capturing = capturing_;
    // The handler holds only what outlives this object, so a late block never
    // touches a destroyed capture.
    SystemAudioSource::SamplesHandler handler = [shared, capturing](const void* data, size_t bytes,
                                                                    const SampleFormat& format) {
        if (!capturing->load()) return;
        auto mono = toMono(data, bytes, format);
        if (!mono || mono->empty()) return;
        std::lock_guard guard(shared->lock);
        shared->buffer.insert(shared->buffer.end(), mono->begin(), mono->end());
    };
    // Opening the stream talks to the sound server; keep the main thread free.
    // (Built as its own statement: temporaries inside a co_await expression
    // are not reliable with every compiler.)
    QFuture<std::optional<SystemAudioSource::StartError>> opening =
        QtConcurrent::run([source, handler, stopping = stopping_]() mutable {
            stopping.waitForFinished();  // a restart must not race the last stop
            return source->start(handler);
        });
    const std::optional<SystemAudioSource::StartError> error = co_await opening;

    if (!self || self->startGeneration_ != generation || !self->starting_) {
        // Stopped (or destroyed) while starting: the start is cancelled.
        if (!error) source->stop();
        co_return std::nullopt;
    }
    starting_ = false;
    if (error) {
        co_return SystemAudioFailure{
            error->noOutput ? SystemAudioError::noDisplay : SystemAudioError::platform,
            error->description};
    }
    streamOpen_ = true;
    capturing_->store(true);
    log(QStringLiteral("[Pralo] System audio capture started"));
    co_return std::nullopt;
}

void SystemAudioCapture::stop() {
    if (starting_) {
        // The pending start sees this and closes what it opened.
        starting_ = false;
        ++startGeneration_;
        return;
    }
    if (!capturing_->load()) return;
    capturing_->store(false);
    if (streamOpen_ && source_) {
        auto source = source_;
        streamOpen_ = false;
        stopping_ = QtConcurrent::run([source] { source->stop(); });
    }
    {
        std::lock_guard guard(shared_->lock);
        shared_->buffer.clear();
    }
    log(QStringLiteral("[Pralo] System audio capture stopped"));
}

std::vector<float> SystemAudioCapture::takeBuffer() {
    std::vector<float> out;
    std::lock_guard guard(shared_->lock);
    out.swap(shared_->buffer);
    return out;
}

void SystemAudioCapture::appendSampleBuffer(const void* data, size_t bytes,
                                            const SampleFormat& format) {
    if (!capturing_->load()) return;
    auto mono = toMono(data, bytes, format);
    if (!mono || mono->empty()) return;
    std::lock_guard guard(shared_->lock);
    shared_->buffer.insert(shared_->buffer.end(), mono->begin(), mono->end());
}

std::optional<std::vector<float>> SystemAudioCapture::toMono(const void* data, size_t bytes,
                                                             const SampleFormat& format) {
    if (!data || bytes < 1) return std::nullopt;
    const int bytesPerSample = format.bitsPerChannel / 8;
    const int channels = format.channels;
    // A layout without whole frames cannot be divided up.
    if (bytesPerSample <= 0 || channels <= 0) return std::nullopt;
    const size_t frames = bytes / (size_t(bytesPerSample) * size_t(channels));
    const auto* bytesIn = static_cast<const unsigned char*>(data);
    std::vector<float> out;
    if (format.isFloat) {
        if (bytesPerSample != 4) return std::nullopt;
        out.resize(frames);
        if (channels == 1) {
            std::memcpy(out.data(), bytesIn, frames * sizeof(float));
            return out;
        }
        for (size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < channels; ++c) {
                float v;
                std::memcpy(&v, bytesIn + (f * size_t(channels) + size_t(c)) * 4, 4);
                sum += v;
            }
            out[f] = sum / float(channels);
        }
        return out;
    }
    if (bytesPerSample != 2) return std::nullopt;
    out.resize(frames);
    for (size_t f = 0; f < frames; ++f) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) {
            int16_t v;
            std::memcpy(&v, bytesIn + (f * size_t(channels) + size_t(c)) * 2, 2);
            sum += float(v) / 32768.0f;
        }
        out[f] = sum / float(channels);
    }
    return out;
}

}  // namespace pralo
