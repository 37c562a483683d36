#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace pralo {

// Whether a text field of a peer's JSON answer holds text or is absent.
// Anything else there (a number, an object, an array, null) makes the answer
// invalid: taking it as no text would lose what was asked for without a word.
inline bool isTextOrMissing(const QJsonValue& value) {
    return value.isString() || value.isUndefined();
}

// Why a request ended without a usable HTTP answer. `None` means an answer
// arrived, whatever its status; every other kind comes with status 0.
enum class HttpError {
    None,
    InvalidRequest,    // no valid http(s) URL, or the download target cannot be created
    Refused,           // the peer refused the connection
    HostNotFound,      // the name did not resolve
    TimedOut,          // nothing moved for the request's idle time-out
    ConnectionClosed,  // the peer closed the connection before a whole answer
    Tls,               // TLS handshake or certificate check failed
    Redirect,   // a redirect was refused (less safe, other origin with credentials, too many)
    Protocol,   // the peer's answer was not valid HTTP
    Cancelled,  // the caller cancelled (handle, or context object destroyed)
    File,       // download: the target file could not be written; upload: its file not read
    ChecksumMismatch,  // download: the body did not have the expected digest
    TooLarge,          // the answer was larger than the request's limit
    Network,           // any other transport failure
};

// A short English name ("timed out", "connection refused", ...) for log lines.
// It never carries a URL, header or body.
QString httpErrorText(HttpError error);

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpResponse {
    int status = 0;  // 0 when no HTTP answer arrived
    HttpError error = HttpError::None;
    HttpHeaders headers;  // as received, in order
    QByteArray body;      // a download's body goes to its file; only non-2xx bodies land here
    // Where the answer came from: the request's URL, or the last redirect's.
    QUrl url;

    // An HTTP answer arrived (any status).
    bool hasAnswer() const { return error == HttpError::None && status > 0; }
    // An HTTP answer with a 2xx status.
    bool isSuccess() const { return hasAnswer() && status >= 200 && status < 300; }
    // The first header of that name (case-insensitive); empty when absent.
    QByteArray header(const QByteArray& name) const;
    // The body when it is a JSON object; none for anything else (empty, not JSON, an array).
    std::optional<QJsonObject> jsonObject() const;
};

// Cancels a request from outside its coroutine. One handle may be given to
// several requests; once cancelled it stays cancelled, so a request started
// with it later ends at once with `Cancelled`. Main thread only.
class HttpCancel {
public:
    void cancel();
    bool isCancelled() const { return cancelled_; }

    // Runs `onCancel` once when the handle is cancelled (at once when it
    // already is); `forget` with the returned id takes it back.
    quint64 whenCancelled(std::function<void()> onCancel);
    void forget(quint64 id);

    // Told whenever a request sent with this handle failed for a reason that
    // may pass and waits to be sent again (sendRetrying), so whoever waits
    // for the answer can say so.
    std::function<void()> onRetryWait;

private:
    bool cancelled_ = false;
    quint64 nextId_ = 0;
    std::vector<std::pair<quint64, std::function<void()>>> aborts_;
};
using HttpCancelHandle = std::shared_ptr<HttpCancel>;
inline HttpCancelHandle makeHttpCancel() {
    return std::make_shared<HttpCancel>();
}

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // A body sent from a file as it is read, never held whole (audio): the
    // bytes of `head`, the file's, then those of `tail`. Read afresh for every
    // send; in place of `body` when set.
    struct FileBody {
        QByteArray head;
        QString path;
        QByteArray tail;
    };
    std::optional<FileBody> fileBody;
    // Idle time-out: the request fails with `TimedOut` when nothing is sent or
    // received for this long (not a limit on the whole exchange); 0 disables it.
    std::chrono::milliseconds timeout{60000};
    // The limits of a request that hands a service work to do (audio to
    // transcribe, a prompt to answer), in place of `timeout`: the request fails
    // with `TimedOut` as soon as no byte of its body went out for
    // `uploadStall`, and once the body is sent the whole answer must come
    // within `answer`, however busy the connection stays meanwhile. With an
    // `idle` limit, nothing sent or received for that long fails it too (a
    // peer that must answer promptly); 0 sets none.
    struct WorkLimits {
        std::chrono::milliseconds uploadStall;
        std::chrono::milliseconds answer;
        std::chrono::milliseconds idle{0};
        bool operator==(const WorkLimits&) const = default;
    };
    std::optional<WorkLimits> workLimits;
    // When set, destroying this object cancels the request; a context that is
    // already gone when the request starts cancels it before anything is sent.
    std::optional<QPointer<QObject>> context;
    HttpCancelHandle cancel;
    // Set by the credential setters. Such a request follows redirects only
    // within its own origin, so a token never travels to another host.
    bool carriesCredentials = false;
    // The largest answer body accepted, in bytes: what the peer legitimately
    // sends, with a margin (a download: the file's size). A larger answer ends
    // the request with `TooLarge` as soon as it shows, without reading it all.
    qint64 answerLimit = kDefaultAnswerLimit;
    static constexpr qint64 kDefaultAnswerLimit = 1024 * 1024;

    static HttpRequest get(const QUrl& url);
    static HttpRequest post(const QUrl& url);

    HttpRequest& setHeader(const QByteArray& name, const QByteArray& value);
    // A header holding a key or token (e.g. "x-goog-api-key").
    HttpRequest& setSecretHeader(const QByteArray& name, const QByteArray& value);
    // "Authorization: Bearer <token>".
    HttpRequest& setBearer(const QString& token);
    // Compact JSON and "Content-Type: application/json".
    HttpRequest& setJsonBody(const QJsonObject& object);
    // application/x-www-form-urlencoded, names and values percent-encoded
    // except the RFC 3986 unreserved characters, pairs in the given order.
    HttpRequest& setFormBody(const std::vector<std::pair<QString, QString>>& fields);
    // Exactly these bytes with this content type (multipart bodies built by hand, audio).
    HttpRequest& setBody(const QByteArray& bytes, const QByteArray& contentType);
    // The file `path` between `head` and `tail`, with this content type.
    HttpRequest& setFileBody(QByteArray head, QString path, QByteArray tail,
                             const QByteArray& contentType);
    HttpRequest& setTimeout(std::chrono::milliseconds idle);
    HttpRequest& setWorkLimits(WorkLimits limits);
    HttpRequest& setAnswerLimit(qint64 bytes);
    HttpRequest& setContext(QObject* object);
    HttpRequest& setCancel(HttpCancelHandle handle);
};

// UTF-8 bytes percent-encoded except the RFC 3986 unreserved characters
// (letters, digits, "-", ".", "_", "~").
QByteArray percentEncode(const QString& value);
// `url` with "name=value" pairs appended to its query in this order, both
// percent-encoded as above. Returns an empty QUrl when the result is invalid.
QUrl withQuery(const QUrl& url, const std::vector<std::pair<QString, QString>>& items);

// Same scheme, host and port (the scheme's default port when none is given).
bool isSameOrigin(const QUrl& a, const QUrl& b);

// Progress of a download: bytes received so far and the total (-1 when unknown).
using HttpProgress = std::function<void(qint64 received, qint64 total)>;

// The one HTTP client, over QNetworkAccessManager, used on the main thread.
// TLS certificates are always verified. Every address, the request's and each
// redirect's, must be https or plain http to a loopback host; anything else is
// refused before a connection is made. Redirects are followed up to 10 times,
// never from https to http, and only within the origin for requests that carry
// credentials. A request with a body is sent once: a connection that closes
// before the answer ends it with `ConnectionClosed`, and only the caller may
// repeat it. Answer bodies are read as they arrive and stop at the request's
// limit. Nothing here logs URLs, headers or bodies.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject* parent = nullptr);
    ~HttpClient() override;

    // The instance the application uses, created on first use as a child of
    // the application object.
    static HttpClient& shared();

    // Sends the request and waits for the whole answer.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    // Streams a 2xx body into `targetPath`: the bytes go to a hidden temporary
    // file in the same folder (mode 0600), which replaces the target only when
    // the whole body arrived and, when `expectedDigest` (hex) is given, matches
    // it: 40 hex digits are a SHA-1, 64 a SHA-256. On any failure the temporary file is removed and
    // an existing target is left as it was. A non-2xx answer writes nothing and carries its body in
    // the response. The folder must exist.
    QCoro::Task<HttpResponse> download(HttpRequest request, QString targetPath,
                                       HttpProgress progress = {}, QByteArray expectedDigest = {});

private:
    struct Sink;
    QCoro::Task<HttpResponse> perform(HttpRequest request, std::shared_ptr<Sink> sink);

    QNetworkAccessManager* manager_;
};

}  // namespace pralo
