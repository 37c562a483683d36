#include "support/fake_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <QUrlQuery>

namespace pralo::test {

namespace {

// Waits poll in 50 ms slices, so a stop is noticed within about that time. One read or write waits
// at most 5 s, and an idle kept-alive connection waits 5 s for its next request.
constexpr int kSliceMs = 50;
constexpr int kIoTimeoutMs = 5000;
constexpr int kKeepAliveMs = 5000;

using Key = std::pair<QByteArray, QByteArray>;

QByteArray lower(const QByteArray& text) {
    return text.toLower();
}

void sockAddress(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage addr{};
    socklen_t len = sizeof(addr);
    const int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                        : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
    ip = "127.0.0.1";
    port = 0;
    if (rc != 0 || addr.ss_family != AF_INET) return;
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text))) ip = text;
    port = ntohs(in->sin_port);
}

// Splits what arrived into request line, headers and raw bytes. The body is
// taken from the parser, which removes chunk framing.
RecordedRequest parseRaw(const QByteArray& raw) {
    // When the blank line that ends the headers never arrived (end < 0), the whole buffer is
    // treated as the head.
    RecordedRequest rec;
    rec.raw = raw;
    const qsizetype end = raw.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = raw.left(end < 0 ? raw.size() : end).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) line.chop(1);
        if (i == 0) {
            const QList<QByteArray> parts = line.split(' ');
            // A request line with fewer than two fields leaves method empty, and handle then fills
            // it from httplib's parse.
            if (parts.size() >= 2) {
                rec.method = parts[0];
                rec.target = parts[1];
            }
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        // Lines without a colon, or starting with one, are skipped, and header values are trimmed.
        if (colon <= 0) continue;
        rec.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    // For example, the target "/token?x=1" gives path "/token" and query "x=1".
    const qsizetype question = rec.target.indexOf('?');
    rec.path = question < 0 ? rec.target : rec.target.left(question);
    rec.query = question < 0 ? QByteArray() : rec.target.mid(question + 1);
    return rec;
}

}  // namespace

class ConnectionStream;

// stopping is guarded by mutex for the condition variable, and stopFlag is an atomic that socket
// polls read without locking. The destructor sets both.
struct FakeHttpServer::Impl {
    class Server;

    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mutex;
    std::condition_variable stopCv;
    bool stopping = false;
    std::atomic<bool> stopFlag{false};
    std::map<Key, Handler> handlers;
    // One-shot replies per (method, path), used first-in first-out before the route's handler is
    // consulted.
    std::map<Key, std::deque<FakeReply>> queued;
    std::vector<RecordedRequest> journal;

    // Sleeps for `duration`; false when the server stopped meanwhile.
    bool sleepFor(std::chrono::milliseconds duration) {
        std::unique_lock lock(mutex);
        // The predicate makes wait_for return true when stopping is set, so the result is true
        // only when the full duration passed.
        return !stopCv.wait_for(lock, duration, [this] { return stopping; });
    }

    void handle(const httplib::Request& req, httplib::Response& res);
};

namespace {
// Set around the request loop in process_and_close_socket. httplib calls handle on that same
// thread, so handle finds the stream of its own connection.
thread_local ConnectionStream* currentStream = nullptr;
}

// The socket side of one connection: reads through a small buffer and keeps a
// copy of every byte handed to the parser, so requests can be journaled raw.
class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(int sock, FakeHttpServer::Impl* impl) : sock_(sock), impl_(impl) {}

    // Bytes still in the buffer count as readable without polling.
    bool is_readable() const override { return pos_ < buf_.size() || wait(POLLIN, kIoTimeoutMs); }
    bool is_writable() const override { return !dropped_ && wait(POLLOUT, kIoTimeoutMs); }

    ssize_t read(char* ptr, size_t size) override {
        // The buffer is refilled only when fully consumed, with at most 16384 bytes per recv.
        if (pos_ >= buf_.size()) {
            if (dropped_ || !wait(POLLIN, kIoTimeoutMs)) return -1;
            buf_.resize(16384);
            ssize_t n;
            do {
                n = ::recv(sock_, buf_.data(), buf_.size(), 0);
            } while (n < 0 && errno == EINTR);
            // Acknowledge at once (the kernel turns this off again by itself):
            // a client that sends its body in several writes would otherwise
            // wait about 40 ms for our delayed ACK before its last piece.
            const int quickAck = 1;
            ::setsockopt(sock_, IPPROTO_TCP, TCP_QUICKACK, &quickAck, sizeof(quickAck));
            // 0 (peer closed) or an error is passed on as is. The buffer is emptied so the next
            // call polls again.
            if (n <= 0) {
                buf_.clear();
                pos_ = 0;
                return n;
            }
            buf_.resize(static_cast<size_t>(n));
            pos_ = 0;
        }
        // raw_ receives exactly the bytes handed to the parser, not bytes that are buffered but
        // not yet read.
        const size_t n = std::min(size, buf_.size() - pos_);
        std::memcpy(ptr, buf_.data() + pos_, n);
        raw_.append(buf_.data() + pos_, static_cast<qsizetype>(n));
        pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in
        // the test process.
        if (dropped_ || !wait(POLLOUT, kIoTimeoutMs)) return -1;
        ssize_t n;
        do {
            n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockAddress(sock_, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockAddress(sock_, false, ip, port);
    }
    socket_t socket() const override { return sock_; }

    // Clearing on take makes each journal entry hold only the bytes of its own request.
    QByteArray takeRaw() { return std::exchange(raw_, QByteArray()); }
    // dropped_ makes later reads and writes fail, so httplib cannot send a reply on this
    // connection.
    void drop() {
        dropped_ = true;
        ::shutdown(sock_, SHUT_RDWR);
    }
    // Closing with a zero linger time sends RST instead of FIN.
    void reset() {
        dropped_ = true;
        reset_ = true;
        const linger abort{1, 0};
        ::setsockopt(sock_, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }
    bool dropped() const { return dropped_; }
    bool wasReset() const { return reset_; }

    // Waits for the next request on a kept-alive connection.
    bool waitForNextRequest() {
        // Bytes already buffered, such as a pipelined request, count as a waiting request.
        if (pos_ < buf_.size()) return true;
        return wait(POLLIN, kKeepAliveMs);
    }

private:
    // Polls in short slices so that a stopping server is noticed quickly.
    bool wait(short events, int timeoutMs) const {
        // For example, 5000 ms is 100 polls of 50 ms, with stopFlag checked before each one. An
        // interrupted poll just moves on to the next slice.
        for (int waited = 0; waited < timeoutMs; waited += kSliceMs) {
            if (impl_->stopFlag) return false;
            pollfd fd{sock_, events, 0};
            const int rc = ::poll(&fd, 1, kSliceMs);
            if (rc > 0) return true;
            if (rc < 0 && errno != EINTR) return false;
        }
        return false;
    }

    int sock_;
    FakeHttpServer::Impl* impl_;
    std::vector<char> buf_;
    size_t pos_ = 0;
    QByteArray raw_;
    bool dropped_ = false;
    bool reset_ = false;
};

// Runs each connection itself so that it sees the raw bytes and can drop a
// connection without answering.
class FakeHttpServer::Impl::Server : public httplib::Server {
public:
    explicit Server(Impl* impl) : impl_(impl) {}

private:
    // Serves at most 1000 requests per connection, and stops early when the server is stopping.
    bool process_and_close_socket(socket_t sock) override {
        // Headers and body go out in separate writes; without this the
        // second one waits for the client's delayed ACK (about 40 ms).
        const int noDelay = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof(noDelay));
        bool reset = false;
        {
            ConnectionStream stream(sock, impl_);
            currentStream = &stream;
            for (int i = 0; i < 1000 && !impl_->stopFlag; ++i) {
                if (!stream.waitForNextRequest()) break;
                bool closed = false;
                // The callback runs before routing, and closed reports that httplib ended the
                // connection.
                const bool ok = process_request(stream, false, closed, [](httplib::Request& req) {
                    // Keep bodies as sent: no multipart parsing, no compressed answers.
                    if (req.is_multipart_form_data()) {
                        req.headers.erase("Content-Type");
                        req.headers.emplace("Content-Type", "application/octet-stream");
                    }
                    req.headers.erase("Accept-Encoding");
                });
                // A dropped stream ends the loop even when httplib reports success.
                if (!ok || closed || stream.dropped()) break;
            }
            currentStream = nullptr;
            // Read here because the stream is destroyed at the end of this scope.
            reset = stream.wasReset();
        }
        // A shutdown would send FIN first.
        if (!reset) ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return true;
    }

    Impl* impl_;
};

// Without a stream or a parsable request line, it falls back to httplib's method and path, so path
// and target lack the query.
void FakeHttpServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
    ConnectionStream* stream = currentStream;
    RecordedRequest rec = parseRaw(stream ? stream->takeRaw() : QByteArray());
    if (rec.method.isEmpty()) {
        rec.method = QByteArray::fromStdString(req.method);
        rec.target = rec.path = QByteArray::fromStdString(req.path);
    }
    // Taken from httplib, which has already removed any chunk framing.
    rec.body = QByteArray::fromStdString(req.body);

    FakeReply reply;
    // With no queued reply and no handler, the answer is a 404 with an empty body.
    reply.status = 404;
    Handler handler;
    {
        std::lock_guard lock(mutex);
        journal.push_back(rec);
        const Key key{rec.method, rec.path};
        // The handler is called after the lock is released, so it can call back into the server
        // (on, requests and the like) without deadlocking.
        auto queue = queued.find(key);
        if (queue != queued.end() && !queue->second.empty()) {
            reply = std::move(queue->second.front());
            queue->second.pop_front();
        } else if (auto found = handlers.find(key); found != handlers.end()) {
            handler = found->second;
        }
    }
    if (handler) reply = handler(rec);

    // A delay cut short by a stop turns into a drop.
    if (reply.delay.count() > 0 && !sleepFor(reply.delay)) reply.drop = true;
    // A reset without dropAfterBytes sends no reply at all; with dropAfterBytes, the reset waits
    // until the partial body is sent.
    if (reply.reset && !reply.dropAfterBytes) {
        if (stream) stream->reset();
        return;
    }
    if (reply.drop) {
        if (stream) stream->drop();
        return;
    }

    // Content-Type is kept apart because httplib's content setters take it as their own argument.
    res.status = reply.status;
    std::string contentType;
    for (const auto& [name, value] : reply.headers) {
        if (lower(name) == "content-type") {
            contentType = value.toStdString();
        } else {
            res.set_header(name.toStdString(), value.toStdString());
        }
    }
    // An empty body with no type sets no content, so only the status and headers go out.
    if (contentType.empty() && !reply.body.isEmpty()) contentType = "application/octet-stream";

    // Shared because the providers below run later, when httplib writes the response, after this
    // function has returned.
    auto body = std::make_shared<std::string>(reply.body.toStdString());
    if (reply.dropAfterBytes) {
        // For example, a 100-byte body with dropAfterBytes 40 announces a length of 100 but writes
        // bytes 0–39. The next call returns false, httplib abandons the response, and the client
        // sees a short body.
        const size_t limit = std::min(static_cast<size_t>(*reply.dropAfterBytes), body->size());
        const bool reset = reply.reset;
        res.set_content_provider(
            body->size(), contentType,
            [body, limit, reset, stream](size_t offset, size_t length, httplib::DataSink& sink) {
                if (offset >= limit) {
                    if (reset && stream) stream->reset();
                    return false;
                }
                return sink.write(body->data() + offset, std::min(limit - offset, length));
            });
    } else if (reply.chunked) {
        // Without a chunkSize, pieces are 65536 bytes.
        const auto piece = static_cast<size_t>(reply.chunkSize > 0 ? reply.chunkSize : 65536);
        const bool endless = reply.endless && !body->empty();
        auto pause = reply.chunkDelay;
        // A stream that never ends goes out like a fast network peer sends:
        // full pieces (the body repeated), one a millisecond. Unpaced, a
        // server on the same machine outruns a client starved of CPU, and Qt's
        // chunk reader keeps reading for as long as the socket is never empty.
        if (endless && reply.chunkSize <= 0) {
            // For example, an 8-byte body is repeated 8192 times, to exactly 65536 bytes.
            const std::string once = *body;
            while (body->size() + once.size() <= piece) body->append(once);
        }
        if (endless && pause.count() == 0) pause = std::chrono::milliseconds(1);
        auto offset = std::make_shared<size_t>(0);
        res.set_chunked_content_provider(contentType, [this, body, piece, pause, offset, endless](
                                                          size_t, httplib::DataSink& sink) {
            // Wrapping to the start means done is never called, so the stream ends only when a
            // write fails or the server stops.
            if (endless && *offset >= body->size()) *offset = 0;
            if (*offset >= body->size()) {
                sink.done();
                return true;
            }
            // A sleep cut short by a stop returns false, which ends the response.
            if (pause.count() > 0 && !sleepFor(pause)) return false;
            const size_t n = std::min(piece, body->size() - *offset);
            if (!sink.write(body->data() + *offset, n)) return false;
            *offset += n;
            return true;
        });
    } else if (reply.chunkSize > 0) {
        // Sends a body of known length in writes of chunkSize each, each one after a chunkDelay
        // sleep. A zero delay returns at once.
        const auto chunk = static_cast<size_t>(reply.chunkSize);
        const auto pause = reply.chunkDelay;
        res.set_content_provider(
            body->size(), contentType,
            [this, body, chunk, pause](size_t offset, size_t length, httplib::DataSink& sink) {
                if (!sleepFor(pause)) return false;
                return sink.write(body->data() + offset, std::min(chunk, length));
            });
    } else if (!contentType.empty()) {
        res.set_content(*body, contentType.c_str());
    }
}

FakeReply FakeReply::json(int status, const QByteArray& body) {
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "application/json"));
    return reply;
}

FakeReply FakeReply::text(int status, const QByteArray& body) {
    FakeReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers.append(std::pair<QByteArray, QByteArray>("Content-Type", "text/plain"));
    return reply;
}

FakeReply& FakeReply::header(const QByteArray& name, const QByteArray& value) {
    headers.append({name, value});
    return *this;
}

// Matches case-insensitively and returns the first match. An absent header and an empty value both
// give an empty array, which is why hasHeader exists.
QByteArray RecordedRequest::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray& name) const {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& header) {
        return header.first.compare(name, Qt::CaseInsensitive) == 0;
    });
}

// A missing name gives an empty string.
QString RecordedRequest::queryItem(const QString& name) const {
    return QUrlQuery(QString::fromLatin1(query)).queryItemValue(name, QUrl::FullyDecoded);
}

// The same handler serves every path for these six methods, and handle does the exact (method,
// path) lookup.
FakeHttpServer::FakeHttpServer() : impl_(std::make_unique<Impl>()) {
    impl_->server = std::make_unique<Impl::Server>(impl_.get());
    auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
        impl->handle(req, res);
    };
    impl_->server->Get(".*", handler);
    impl_->server->Post(".*", handler);
    impl_->server->Put(".*", handler);
    impl_->server->Patch(".*", handler);
    impl_->server->Delete(".*", handler);
    impl_->server->Options(".*", handler);
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    impl_->thread = std::thread([server = impl_->server.get()] { server->listen_after_bind(); });
    // stop() only works once the listening loop runs.
    for (int i = 0; i < 500 && !impl_->server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// stopping is set under the mutex so that sleepFor's predicate sees it, stopFlag ends socket
// polls, and notify_all wakes any sleeping reply. Only then are httplib stopped and the thread
// joined.
FakeHttpServer::~FakeHttpServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopFlag = true;
    impl_->stopCv.notify_all();
    impl_->server->stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int FakeHttpServer::port() const {
    return impl_->port;
}

QString FakeHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(impl_->port);
}

// pathAndQuery is appended as given, so it needs its own leading '/'.
QUrl FakeHttpServer::url(const QString& pathAndQuery) const {
    return QUrl(baseUrl() + pathAndQuery);
}

// The reply is copied into the handler, so every matching request gets the same reply until a
// later on() for the same route replaces it.
void FakeHttpServer::on(const QByteArray& method, const QByteArray& path, FakeReply reply) {
    on(method, path, [reply](const RecordedRequest&) { return reply; });
}

void FakeHttpServer::on(const QByteArray& method, const QByteArray& path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handlers[{method, path}] = std::move(handler);
}

// Each queued reply is used once, in order, before the route's handler.
void FakeHttpServer::enqueue(const QByteArray& method, const QByteArray& path, FakeReply reply) {
    std::lock_guard lock(impl_->mutex);
    impl_->queued[{method, path}].push_back(std::move(reply));
}

// Returns a copy, so later requests do not change the vector the caller holds.
std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->journal;
}

size_t FakeHttpServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->journal.size();
}

// A default-constructed request when nothing has been journaled.
RecordedRequest FakeHttpServer::lastRequest() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->journal.empty() ? RecordedRequest{} : impl_->journal.back();
}

// Queued replies and handlers are kept.
void FakeHttpServer::clearJournal() {
    std::lock_guard lock(impl_->mutex);
    impl_->journal.clear();
}

// Binding port 0 makes the kernel choose a free port, which is read back before the socket is
// closed. The result is 0 if any step fails.
int unusedLoopbackPort() {
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    if (sock < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    int port = 0;
    socklen_t len = sizeof(addr);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(sock);
    return port;
}

}  // namespace pralo::test
