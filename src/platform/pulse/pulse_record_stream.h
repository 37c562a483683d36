#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QString>

#include "platform/pulse/pulse_connection.h"

namespace pralo {

// A record stream on one source. Blocks come to the handler on the loop's
// thread, as delivered, frame-aligned. Open and close are serialised and may be
// called from any thread except the loop's.
class PulseRecordStream {
public:
    using Handler = std::function<void(const void* data, size_t bytes)>;

    explicit PulseRecordStream(std::shared_ptr<PulseConnection> connection)
        : connection_(std::move(connection)) {}
    ~PulseRecordStream() { close(); }

    // `source` empty means the server's default source. `map` may be null.
    bool open(const std::string& source, const pa_sample_spec& spec, const pa_channel_map* map,
              size_t fragmentFrames, const char* name, QString* error);
    void close();
    bool isOpen() const;
    // Replaces the handler; after it returns the old one is not running.
    void setHandler(Handler handler);

private:
    static void state(pa_stream* s, void* self);
    static void readable(pa_stream* s, size_t bytes, void* self);
    void closeLocked();

    std::shared_ptr<PulseConnection> connection_;
    mutable std::mutex openClose_;
    pa_stream* stream_ = nullptr;  // guarded by the loop's lock
    Handler handler_;              // guarded by the loop's lock
    size_t frameBytes_ = 0;
    std::vector<unsigned char> partial_;
};

}  // namespace pralo
