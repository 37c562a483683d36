#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
    // Empty when the stream records, else why it could not be opened.
    using Opened = std::function<void(const QString& error)>;

    explicit PulseRecordStream(std::shared_ptr<PulseConnection> connection)
        : connection_(std::move(connection)) {}
    ~PulseRecordStream() { close(); }

    // `source` empty means the server's default source. `map` may be null.
    // Waits for the server (a few seconds at most).
    bool open(const std::string& source, const pa_sample_spec& spec, const pa_channel_map* map,
              size_t fragmentFrames, const char* name, QString* error);
    // Opens without waiting for the server: `opened` runs once, on the loop's
    // thread with the loop locked, when the stream records or has failed. A
    // close (or another open) before then means it never runs.
    void openAsync(std::string source, pa_sample_spec spec, std::optional<pa_channel_map> map,
                   size_t fragmentFrames, std::string name, Opened opened);
    void close();
    // Recording now.
    bool isOpen() const;
    // Recording, or waiting for the server to open it.
    bool isStarted() const;
    // Waiting for the server to open it.
    bool isOpening() const;
    // Replaces the handler; after it returns the old one is not running.
    void setHandler(Handler handler);

private:
    static void state(pa_stream* s, void* self);
    static void readable(pa_stream* s, size_t bytes, void* self);
    // With the lock held: a new stream on `context`, connecting.
    bool connectLocked(pa_context* context, const std::string& source, const pa_sample_spec& spec,
                       const pa_channel_map* map, size_t fragmentFrames, const char* name,
                       QString* error);
    void closeLocked();

    std::shared_ptr<PulseConnection> connection_;
    mutable std::mutex openClose_;
    pa_stream* stream_ = nullptr;  // guarded by the loop's lock
    Handler handler_;              // guarded by the loop's lock
    Opened opened_;                // guarded by the loop's lock
    // An open waiting for the connection; cleared (to null) by a close.
    // Guarded by the loop's lock.
    std::shared_ptr<PulseRecordStream*> waiting_;
    size_t frameBytes_ = 0;
    std::vector<unsigned char> partial_;
};

}  // namespace pralo
