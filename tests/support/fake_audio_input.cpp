/*
 * Implements the scripted audio fakes. FakeAudioInput creates FakeAudioEngine objects and keeps
 * raw pointers to the live ones; each engine removes itself on destruction, so engine() is the
 * newest one still alive. Tests push audio through the input, which slices it into tap-sized
 * interleaved buffers and hands them to that engine's tap, but only while it runs and is not
 * opening. FakeSystemAudioSource guards its handler with a mutex shared by start, stop and
 * deliver.
 */
#include "support/fake_audio_input.h"

#include <algorithm>

namespace pralo::test {

FakeAudioEngine::FakeAudioEngine(FakeAudioInput* input, AudioFormat format)
    : input_(input), format_(format) {}

FakeAudioEngine::~FakeAudioEngine() {
    // Unregisters so the input never hands out a destroyed engine.
    if (input_) input_->engineGone(this);
}

void FakeAudioEngine::installTap(size_t frames, TapHandler handler) {
    tapFrames_ = frames;
    tap_ = std::move(handler);
}

bool FakeAudioEngine::start(QString* error) {
    // Each failing start uses up one of failStarts: 2 makes the first two starts fail and the
    // third succeed. A failed start leaves running_ as it was and is not counted in engineStarts.
    if (input_->failStarts > 0) {
        --input_->failStarts;
        if (error) *error = QStringLiteral("device busy");
        return false;
    }
    running_ = true;
    // With opensLater the engine counts as running but holds audio back until answerOpen.
    opening_ = input_->opensLater;
    ++input_->engineStarts;
    return true;
}

void FakeAudioEngine::answerOpen(const QString& error) {
    // Only a pending open is answered, so a second call or one after stop does nothing. An error
    // stops the engine before the callback hears of it.
    if (!opening_) return;
    opening_ = false;
    if (!error.isEmpty()) running_ = false;
    if (openEnded_) openEnded_(error);
}

void FakeAudioEngine::stop() {
    // Counts only stops of a running engine, so stopping twice counts once.
    if (running_) ++input_->engineStops;
    running_ = false;
    opening_ = false;
}

void FakeAudioEngine::deliver(const std::vector<float>& interleaved, int channels) {
    if (!running_ || opening_ || !tap_) return;
    // Frames are samples divided by channels: 8 floats on 2 channels give 4 frames.
    tap_(interleaved.data(), interleaved.size() / size_t(channels), channels);
}

FakeAudioInput::FakeAudioInput() = default;

FakeAudioInput::~FakeAudioInput() = default;

std::unique_ptr<AudioEngine> FakeAudioInput::createEngine() {
    ++enginesCreated;
    auto engine = std::make_unique<FakeAudioEngine>(this, format);
    engines_.push_back(engine.get());
    return engine;
}

void FakeAudioInput::engineGone(FakeAudioEngine* engine) {
    engines_.erase(std::remove(engines_.begin(), engines_.end(), engine), engines_.end());
}

void FakeAudioInput::addDefaultInputListener(QObject* context, std::function<void()> handler) {
    ++listenersAdded;
    listeners_.push_back({context, std::move(handler)});
}

void FakeAudioInput::notifyListeners() {
    // Loops over a copy so a handler that adds a listener cannot disturb the loop. Listeners whose
    // context is gone are skipped but kept.
    const auto current = listeners_;
    for (const auto& l : current) {
        if (l.context && l.handler) l.handler();
    }
}

void FakeAudioInput::changeDevice(quint32 id, bool isExternal) {
    device = id;
    external = isExternal;
    notifyListeners();
}

int FakeAudioInput::push(const std::vector<float>& mono, int channels) {
    FakeAudioEngine* e = engine();
    if (!e) return 0;
    // Without a tap size, buffers are 4096 frames. For example, 10000 samples become 4096, 4096
    // and 1808, which returns 3, even if deliver drops them.
    const size_t frames = e->tapFrames() ? e->tapFrames() : 4096;
    int buffers = 0;
    for (size_t at = 0; at < mono.size(); at += frames) {
        const size_t n = std::min(frames, mono.size() - at);
        std::vector<float> buffer(n * size_t(channels));
        for (size_t i = 0; i < n; ++i) {
            buffer[i * size_t(channels)] = mono[at + i];
            // Other channels carry something else, which must be ignored.
            for (int c = 1; c < channels; ++c) buffer[i * size_t(channels) + size_t(c)] = 0.9f;
        }
        e->deliver(buffer, channels);
        ++buffers;
    }
    return buffers;
}

int FakeAudioInput::pushLevel(double seconds, float level) {
    FakeAudioEngine* e = engine();
    if (!e) return 0;
    // The sample count is seconds times rate: 0.5 s at 48000 gives 24000 mono samples.
    return push(squareWave(size_t(seconds * e->inputFormat().sampleRate), level));
}

std::vector<float> squareWave(size_t count, float level) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = (i % 2 == 0) ? level : -level;
    return out;
}

std::optional<SystemAudioSource::StartError> FakeSystemAudioSource::start(SamplesHandler handler) {
    ++starts;
    // A failing start is still counted, but it returns before the lock and leaves the handler and
    // running untouched.
    if (failWith) return failWith;
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
    running = true;
    return std::nullopt;
}

void FakeSystemAudioSource::stop() {
    ++stops;
    std::lock_guard lock(mutex_);
    running = false;
    handler_ = nullptr;
}

void FakeSystemAudioSource::deliver(const void* data, size_t bytes, const SampleFormat& format) {
    std::lock_guard lock(mutex_);
    if (running && handler_) handler_(data, bytes, format);
}

}  // namespace pralo::test
