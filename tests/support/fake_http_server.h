#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace pralo::test {

// One scripted answer.
struct FakeReply {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // Wait this long before answering (cut short when the server stops).
    std::chrono::milliseconds delay{0};
    // Close the connection instead of answering.
    bool drop = false;
    // Reset the connection (TCP RST) instead of answering; with
    // `dropAfterBytes`, instead of closing it after those bytes.
    bool reset = false;
    // Send the headers (with the full Content-Length) and this many body bytes, then close.
    std::optional<qint64> dropAfterBytes;
    // Send the body in pieces of this many bytes, pausing `chunkDelay` before each.
    qint64 chunkSize = 0;
    std::chrono::milliseconds chunkDelay{0};
    // Send the body with chunked transfer encoding, without a Content-Length
    // (in pieces of `chunkSize` bytes when set).
    bool chunked = false;
    // With `chunked`: send the body again and again, never ending the answer,
    // until the client goes away or the server stops. Without a `chunkSize`
    // the pieces are the body repeated up to the default piece size; without
    // a `chunkDelay` one piece goes out each millisecond.
    bool endless = false;

    static FakeReply json(int status, const QByteArray& body);
    static FakeReply text(int status, const QByteArray& body);
    FakeReply& header(const QByteArray& name, const QByteArray& value);
};

// One request as the server received it.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;                                 // as on the request line: path and raw query
    QByteArray path;                                   // target before "?"
    QByteArray query;                                  // raw, after "?"
    QList<std::pair<QByteArray, QByteArray>> headers;  // as received, in order
    QByteArray body;                                   // de-chunked when the client sent chunks
    QByteArray raw;  // every byte of the request as read from the connection

    // First header of that name, case-insensitive; empty when absent.
    QByteArray header(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const;
    // A query value, percent-decoded; empty when absent.
    QString queryItem(const QString& name) const;
};

// A loopback HTTP server for tests: listens on 127.0.0.1 with a free port and
// serves on its own threads. Answers are scripted per method and path; every
// request is journaled (also those that get no answer). Requests nobody
// scripted get 404 with an empty body. All members are thread-safe; handlers
// run on server threads.
class FakeHttpServer {
public:
    using Handler = std::function<FakeReply(const RecordedRequest&)>;

    FakeHttpServer();
    ~FakeHttpServer();  // stops, cutting delays short, and joins the threads
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const;
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    // baseUrl() + pathAndQuery
    QUrl url(const QString& pathAndQuery) const;

    // Answers every request for this method and path (exact, without query).
    void on(const QByteArray& method, const QByteArray& path, FakeReply reply);
    void on(const QByteArray& method, const QByteArray& path, Handler handler);
    // Answers the next request for this method and path once, before `on`
    // answers; several queue up in order.
    void enqueue(const QByteArray& method, const QByteArray& path, FakeReply reply);

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    // The latest request; an empty record when there was none.
    RecordedRequest lastRequest() const;
    void clearJournal();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// A loopback port that was just bound and released, so a connection is refused.
int unusedLoopbackPort();

}  // namespace pralo::test
