/*
 * Plays a mono float32 sound by opening one playback stream per call on the shared connection,
 * writing all the samples once the stream is ready and then draining it. The end of the drain, a
 * stream failure or a caller's stop() all lead to finish(), which tears the stream down and runs
 * `finished` once. The stream callbacks hold a raw pointer to a Stream, so live_ keeps a
 * shared_ptr to it until finish() removes it. The destructor finishes any stream still live. Every
 * call to finish() happens with the loop's lock held.
 */
#include "platform/pulse/pulse_audio_output.h"

#include <pulse/context.h>
#include <pulse/sample.h>
#include <pulse/stream.h>

#include "platform/pulse/pulse_connection.h"

namespace pralo {

// A playback handed to the caller and also the userdata of its stream's callbacks; `done` turns
// true in finish(), so a later stop() or callback does nothing.
struct PulseAudioOutput::Stream : AudioPlayback {
    PulseAudioOutput* owner = nullptr;
    pa_stream* stream = nullptr;
    pa_operation* drain = nullptr;
    std::vector<float> samples;
    std::function<void()> finished;
    bool done = false;

    void stop() override {
        // stop() is called from outside the loop's thread, so it takes the lock that finish()
        // needs.
        PulseConnection::Lock lock(*owner->connection_);
        end();
    }

    // With the main loop locked (its own callbacks run that way).
    void end() {
        if (!done) owner->finish(this);
    }
};

PulseAudioOutput::PulseAudioOutput(std::shared_ptr<PulseConnection> connection)
    : connection_(connection ? std::move(connection) : std::make_shared<PulseConnection>()) {}

PulseAudioOutput::~PulseAudioOutput() {
    // Each finish() erases its stream from live_, so this loop ends, and the `finished` handlers
    // of sounds still playing run here.
    PulseConnection::Lock lock(*connection_);
    while (!live_.empty()) finish(live_.begin()->first);
}

namespace {

// Converted to bytes for tlength: at 48000 Hz mono float32 this is 1440 frames, or 5760 bytes.
constexpr pa_usec_t kTargetLatencyUsec = 30 * 1000;

void drained(pa_stream*, int, void* userdata);

void streamStateChanged(pa_stream* s, void* userdata) {
    auto* stream = static_cast<PulseAudioOutput::Stream*>(userdata);
    switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: {
            // The whole sound goes to the server at once; draining starts playback
            // even below the pre-buffer mark and reports when it has played out.
            const std::size_t bytes = stream->samples.size() * sizeof(float);
            // A failed write ends the cue at once, which still reports `finished`.
            if (pa_stream_write(s, stream->samples.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) <
                0) {
                stream->end();
                return;
            }
            stream->drain = pa_stream_drain(s, &drained, stream);
            if (!stream->drain) stream->end();
            break;
        }
        // A stream that fails or is terminated before its drain completes still ends the cue, so
        // `finished` runs even when nothing was heard.
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            stream->end();
            break;
        default:
            break;
    }
}

void drained(pa_stream*, int, void* userdata) {
    static_cast<PulseAudioOutput::Stream*>(userdata)->end();
}

}  // namespace

std::shared_ptr<AudioPlayback> PulseAudioOutput::play(std::vector<float> samples, int sampleRate,
                                                      std::function<void()> finished) {
    // With nothing to play there is no stream and `finished` never runs.
    if (samples.empty() || sampleRate <= 0) return nullptr;
    PulseConnection::Lock lock(*connection_);
    std::shared_ptr<Stream> result;
    // readyContext can block this thread until the server connects or the connect wait runs out;
    // without a context the result is null and `finished` is never called.
    if (pa_context* context = connection_->readyContext(nullptr)) {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<uint32_t>(sampleRate), 1};
        if (pa_stream* s = pa_stream_new(context, "Sound cue", &spec, nullptr)) {
            auto stream = std::make_shared<Stream>();
            stream->owner = this;
            stream->stream = s;
            stream->samples = std::move(samples);
            // The callback gets only a raw pointer, so the object stays valid through live_ and
            // not through `result`.
            pa_stream_set_state_callback(s, &streamStateChanged, stream.get());
            // A short target latency: the server's default of about two seconds
            // would let a cue start and end late.
            pa_buffer_attr attr;
            // A value of -1 leaves the field to the server.
            attr.maxlength = static_cast<uint32_t>(-1);
            attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUsec, &spec));
            attr.prebuf = static_cast<uint32_t>(-1);
            attr.minreq = static_cast<uint32_t>(-1);
            attr.fragsize = static_cast<uint32_t>(-1);
            if (pa_stream_connect_playback(s, nullptr, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                           nullptr) == 0) {
                // `finished` is only stored once the connect call succeeds, so a failed connect
                // never calls it.
                stream->finished = std::move(finished);
                live_[stream.get()] = stream;
                result = std::move(stream);
            } else {
                // The callback is detached before the stream is released so it cannot reach the
                // Stream, which is freed on return.
                pa_stream_set_state_callback(s, nullptr, nullptr);
                pa_stream_unref(s);
                stream->stream = nullptr;
                stream->done = true;
            }
        }
    }
    return result;
}

void PulseAudioOutput::finish(Stream* stream) {
    // Keeps the stream alive until this returns, also when only we held it.
    std::shared_ptr<Stream> keep;
    // A stream missing from live_ is still torn down below.
    if (auto it = live_.find(stream); it != live_.end()) {
        keep = std::move(it->second);
        live_.erase(it);
    }
    stream->done = true;
    // The drain is cancelled so `drained` can no longer call back into a Stream that may be freed.
    if (stream->drain) {
        pa_operation_cancel(stream->drain);
        pa_operation_unref(stream->drain);
        stream->drain = nullptr;
    }
    if (stream->stream) {
        // The state callback is cleared before disconnecting so the TERMINATED state that
        // disconnecting brings does not call end() again.
        pa_stream_set_state_callback(stream->stream, nullptr, nullptr);
        pa_stream_disconnect(stream->stream);
        pa_stream_unref(stream->stream);
        stream->stream = nullptr;
    }
    stream->samples = {};
    // Moved out so it runs once, after the stream is fully torn down and with the lock still held.
    if (auto finished = std::move(stream->finished)) finished();
}

}  // namespace pralo
