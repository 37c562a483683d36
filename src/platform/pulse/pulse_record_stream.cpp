/*
 * Records from a PulseAudio source on the shared connection. open() connects and blocks until the
 * stream is ready or a time-out passes; openAsync() queues the connect with whenReady and reports
 * once, through opened_, from the stream's state callback. Incoming data gathers in partial_ and
 * goes to handler_ only in whole frames. openClose_ serializes open, openAsync and close, each of
 * which takes the loop's lock and first closes any earlier stream. closeLocked nulls the shared
 * waiting_ slot so a queued connect finds the stream closed, and hands a stream still being
 * created to endWhenMade.
 */
#include "platform/pulse/pulse_record_stream.h"

#include <cstring>

namespace pralo {

namespace {
constexpr int kOpenTimeoutMs = 3000;

// A context with no recorded error gives `otherwise`.
QString contextError(pa_context* context, const QString& otherwise) {
    const int code = context ? pa_context_errno(context) : PA_OK;
    return code != PA_OK ? QString::fromUtf8(pa_strerror(code)) : otherwise;
}

// A stream given up before the server answered its creation: it is ended as
// soon as the server has made it, so that nothing records on for nobody, and
// let go once it has ended.
void endWhenMade(pa_stream* s, void*) {
    // Once made, the stream is disconnected; the state that follows is no longer good, and that
    // call releases it.
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state == PA_STREAM_READY) {
        pa_stream_disconnect(s);
    } else if (!PA_STREAM_IS_GOOD(state)) {
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_unref(s);
    }
}
}  // namespace

void PulseRecordStream::state(pa_stream* s, void* raw) {
    auto* self = static_cast<PulseRecordStream*>(raw);
    // Always signalled so that open(), sleeping in waitUntil, rechecks the state.
    self->connection_->signal();
    // Without opened_ (a blocking open, or an outcome already reported) only the signal matters.
    if (!self->opened_) return;
    const pa_stream_state_t now = pa_stream_get_state(s);
    if (now == PA_STREAM_READY) {
        // Taken out and cleared before the call, so it is reported once and may open again from
        // inside.
        Opened opened = std::move(self->opened_);
        self->opened_ = nullptr;
        opened(QString());
    } else if (!PA_STREAM_IS_GOOD(now)) {
        Opened opened = std::move(self->opened_);
        self->opened_ = nullptr;
        opened(contextError(pa_stream_get_context(s),
                            QStringLiteral("the sound server ended the audio stream")));
    }
}

void PulseRecordStream::readable(pa_stream* s, size_t, void* raw) {
    auto* self = static_cast<PulseRecordStream*>(raw);
    // Takes every fragment that is readable now, not just one.
    while (pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // An empty buffer (zero bytes) ends the loop.
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
        // A hole (no data) is skipped; anything else goes out whole frames only.
        if (data && self->handler_ && self->frameBytes_ > 0) {
            const auto* in = static_cast<const unsigned char*>(data);
            self->partial_.insert(self->partial_.end(), in, in + bytes);
            // Stereo float32 has 8-byte frames: with 20 bytes gathered the handler gets 16 and 4
            // wait for the next fragment.
            const size_t whole = self->partial_.size() / self->frameBytes_ * self->frameBytes_;
            if (whole > 0) {
                self->handler_(self->partial_.data(), whole);
                self->partial_.erase(self->partial_.begin(),
                                     self->partial_.begin() + std::ptrdiff_t(whole));
            }
        }
        // Every successful peek is dropped, holes included, or the same data would be peeked
        // again.
        pa_stream_drop(s);
    }
}

bool PulseRecordStream::connectLocked(pa_context* context, const std::string& source,
                                      const pa_sample_spec& spec, const pa_channel_map* map,
                                      size_t fragmentFrames, const char* name, QString* error) {
    if (!pa_sample_spec_valid(&spec)) {
        if (error) *error = QStringLiteral("invalid sample format");
        return false;
    }
    stream_ = pa_stream_new(context, name, &spec, map);
    if (!stream_) {
        if (error) *error = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
        return false;
    }
    // The frame size sets both the fragment size and how readable() splits data.
    frameBytes_ = pa_frame_size(&spec);
    partial_.clear();
    pa_stream_set_state_callback(stream_, state, this);
    pa_stream_set_read_callback(stream_, readable, this);
    pa_buffer_attr attr;
    // Every field set to -1 leaves it to the server; only fragsize is chosen, e.g. 480 frames of
    // mono float32 give 1920 bytes.
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = uint32_t(fragmentFrames * frameBytes_);
    // An empty name records from the default source.
    if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
        if (error) *error = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
        // Releases the stream just made.
        closeLocked();
        return false;
    }
    return true;
}

bool PulseRecordStream::open(const std::string& source, const pa_sample_spec& spec,
                             const pa_channel_map* map, size_t fragmentFrames, const char* name,
                             QString* error) {
    // openClose_ is always taken before the loop's lock.
    std::lock_guard serial(openClose_);
    PulseConnection::Lock lock(*connection_);
    // A pending openAsync is cancelled as well.
    closeLocked();
    pa_context* context = connection_->readyContext(error);
    if (!context) return false;
    if (!connectLocked(context, source, spec, map, fragmentFrames, name, error)) return false;
    // The loop's lock is released while sleeping; state() signals each change.
    connection_->waitUntil(
        [this] {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        kOpenTimeoutMs);
    // Both a failure and a time-out close the stream.
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        if (error) {
            *error = contextError(context, QStringLiteral("timed out opening the audio stream"));
        }
        closeLocked();
        return false;
    }
    return true;
}

void PulseRecordStream::openAsync(std::string source, pa_sample_spec spec,
                                  std::optional<pa_channel_map> map, size_t fragmentFrames,
                                  std::string name, Opened opened) {
    std::lock_guard serial(openClose_);
    PulseConnection::Lock lock(*connection_);
    closeLocked();
    opened_ = std::move(opened);
    // A shared slot that closeLocked nulls, so a queued callback can tell it was cancelled.
    auto waiting = std::make_shared<PulseRecordStream*>(this);
    waiting_ = waiting;
    connection_->whenReady([waiting, source = std::move(source), spec, map, fragmentFrames,
                            name = std::move(name)](pa_context* context) {
        // Runs with the loop locked, either at once inside whenReady or later on the loop's
        // thread.
        PulseRecordStream* self = *waiting;
        if (!self) return;  // closed meanwhile
        self->waiting_.reset();
        QString error;
        if (!context) {
            error = QStringLiteral("the sound server could not be reached");
        } else if (self->connectLocked(context, source, spec, map ? &*map : nullptr, fragmentFrames,
                                       name.c_str(), &error)) {
            // Readiness or failure is reported from then on by state().
            return;  // the stream's state says the rest
        }
        // Failure before any stream exists is reported here.
        Opened failed = std::move(self->opened_);
        self->opened_ = nullptr;
        if (failed) failed(error);
    });
}

void PulseRecordStream::closeLocked() {
    if (waiting_) {
        *waiting_ = nullptr;
        waiting_.reset();
    }
    opened_ = nullptr;
    if (!stream_) return;
    // The read callback goes first so no more data reaches the handler.
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    // endWhenMade takes over the stream: it disconnects it once made and releases it once ended.
    if (state == PA_STREAM_CREATING) {
        // The server has not answered yet (it may be stuck): nothing waits
        // for it here.
        pa_stream_set_state_callback(stream_, endWhenMade, nullptr);
    } else {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        // Only a good stream is disconnected; an unconnected, failed or terminated one is just
        // released.
        if (PA_STREAM_IS_GOOD(state)) pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    stream_ = nullptr;
    // Any partial frame is dropped.
    partial_.clear();
}

void PulseRecordStream::close() {
    std::lock_guard serial(openClose_);
    PulseConnection::Lock lock(*connection_);
    closeLocked();
}

bool PulseRecordStream::isOpen() const {
    PulseConnection::Lock lock(*connection_);
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

bool PulseRecordStream::isStarted() const {
    PulseConnection::Lock lock(*connection_);
    // Also true while waiting for the connection, before any stream exists.
    return waiting_ || (stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)));
}

bool PulseRecordStream::isOpening() const {
    PulseConnection::Lock lock(*connection_);
    if (waiting_) return true;
    if (!stream_) return false;
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    return state == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED;
}

void PulseRecordStream::setHandler(Handler handler) {
    PulseConnection::Lock lock(*connection_);
    // Set under the lock because readable() uses it on the loop's thread.
    handler_ = std::move(handler);
}

}  // namespace pralo
