#include "platform/pulse/pulse_record_stream.h"

#include <cstring>

namespace pralo {

namespace {
constexpr int kOpenTimeoutMs = 3000;
}

void PulseRecordStream::state(pa_stream*, void* self) {
    static_cast<PulseRecordStream*>(self)->connection_->signal();
}

void PulseRecordStream::readable(pa_stream* s, size_t, void* raw) {
    auto* self = static_cast<PulseRecordStream*>(raw);
    while (pa_stream_readable_size(s) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
        // A hole (no data) is skipped; anything else goes out whole frames only.
        if (data && self->handler_ && self->frameBytes_ > 0) {
            const auto* in = static_cast<const unsigned char*>(data);
            self->partial_.insert(self->partial_.end(), in, in + bytes);
            const size_t whole = self->partial_.size() / self->frameBytes_ * self->frameBytes_;
            if (whole > 0) {
                self->handler_(self->partial_.data(), whole);
                self->partial_.erase(self->partial_.begin(),
                                     self->partial_.begin() + std::ptrdiff_t(whole));
            }
        }
        pa_stream_drop(s);
    }
}

bool PulseRecordStream::open(const std::string& source, const pa_sample_spec& spec,
                             const pa_channel_map* map, size_t fragmentFrames, const char* name,
                             QString* error) {
    std::lock_guard serial(openClose_);
    PulseConnection::Lock lock(*connection_);
    closeLocked();
    pa_context* context = connection_->readyContext(error);
    if (!context) return false;
    if (!pa_sample_spec_valid(&spec)) {
        if (error) *error = QStringLiteral("invalid sample format");
        return false;
    }
    stream_ = pa_stream_new(context, name, &spec, map);
    if (!stream_) {
        if (error) *error = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
        return false;
    }
    frameBytes_ = pa_frame_size(&spec);
    partial_.clear();
    pa_stream_set_state_callback(stream_, state, this);
    pa_stream_set_read_callback(stream_, readable, this);
    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.fragsize = uint32_t(fragmentFrames * frameBytes_);
    if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attr,
                                 PA_STREAM_ADJUST_LATENCY) < 0) {
        if (error) *error = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
        closeLocked();
        return false;
    }
    connection_->waitUntil(
        [this] {
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            return s == PA_STREAM_READY || !PA_STREAM_IS_GOOD(s);
        },
        kOpenTimeoutMs);
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) {
        if (error) {
            const int code = pa_context_errno(context);
            *error = code != PA_OK ? QString::fromUtf8(pa_strerror(code))
                                   : QStringLiteral("timed out opening the audio stream");
        }
        closeLocked();
        return false;
    }
    return true;
}

void PulseRecordStream::closeLocked() {
    if (!stream_) return;
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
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

void PulseRecordStream::setHandler(Handler handler) {
    PulseConnection::Lock lock(*connection_);
    handler_ = std::move(handler);
}

}  // namespace pralo
