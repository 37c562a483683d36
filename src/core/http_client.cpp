#include "core/http_client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QCoreApplication>
#include <QCoro/QCoroNetworkReply>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopeGuard>
#include <QTimer>

#include "core/atomic_file.h"
#include "core/service_urls.h"

namespace pralo {

namespace {

constexpr int kMaxRedirects = 10;
// What the network thread reads ahead of us.
constexpr qint64 kReadBufferSize = 256 * 1024;

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The rule for every address a request goes to, redirects included: https,
// or plain http only to a loopback host.
bool isAcceptableUrl(const QUrl& url) {
    return ServiceUrls::isAcceptableBase(url);
}

// Qt turns error statuses into reply errors; those still are HTTP answers.
bool isStatusError(QNetworkReply::NetworkError error) {
    const int code = static_cast<int>(error);
    return (code >= 201 && code <= 299) || error == QNetworkReply::ProtocolInvalidOperationError ||
           (code >= 401 && code <= 499);
}

HttpError transportError(QNetworkReply::NetworkError error) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            return HttpError::Refused;
        case QNetworkReply::HostNotFoundError:
            return HttpError::HostNotFound;
        case QNetworkReply::TimeoutError:
        // The transfer time-out aborts the reply; our own cancels are told apart before.
        case QNetworkReply::OperationCanceledError:
            return HttpError::TimedOut;
        case QNetworkReply::RemoteHostClosedError:
        // The connection closed before an answer and the body may not be sent again.
        case QNetworkReply::ContentReSendError:
            return HttpError::ConnectionClosed;
        case QNetworkReply::SslHandshakeFailedError:
            return HttpError::Tls;
        case QNetworkReply::InsecureRedirectError:
        case QNetworkReply::TooManyRedirectsError:
            return HttpError::Redirect;
        case QNetworkReply::ProtocolFailure:
            return HttpError::Protocol;
        case QNetworkReply::ProtocolUnknownError:
            return HttpError::InvalidRequest;
        default:
            return HttpError::Network;
    }
}

// Qt now and then finishes a reply without an error when the peer closed the
// connection in the middle of the body; a body shorter than its declared
// length is a broken answer all the same. (With a content coding the length
// counts the coded bytes, so only plain bodies can be checked.)
bool isCutShort(const QNetworkReply& reply, const QByteArray& method, qint64 received) {
    const int status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (method == "HEAD" || status < 200 || status == 204 || status == 304) return false;
    const QByteArray coding = reply.rawHeader("Content-Encoding").trimmed().toLower();
    if (!coding.isEmpty() && coding != "identity") return false;
    bool known = false;
    const qint64 length = reply.rawHeader("Content-Length").trimmed().toLongLong(&known);
    return known && received < length;
}

}  // namespace

QString httpErrorText(HttpError error) {
    switch (error) {
        case HttpError::None:
            return QStringLiteral("no error");
        case HttpError::InvalidRequest:
            return QStringLiteral("invalid request");
        case HttpError::Refused:
            return QStringLiteral("connection refused");
        case HttpError::HostNotFound:
            return QStringLiteral("host not found");
        case HttpError::TimedOut:
            return QStringLiteral("timed out");
        case HttpError::ConnectionClosed:
            return QStringLiteral("connection closed");
        case HttpError::Tls:
            return QStringLiteral("TLS failure");
        case HttpError::Redirect:
            return QStringLiteral("redirect refused");
        case HttpError::Protocol:
            return QStringLiteral("invalid HTTP answer");
        case HttpError::Cancelled:
            return QStringLiteral("cancelled");
        case HttpError::File:
            return QStringLiteral("file not written or read");
        case HttpError::ChecksumMismatch:
            return QStringLiteral("checksum mismatch");
        case HttpError::TooLarge:
            return QStringLiteral("answer too large");
        case HttpError::Network:
            return QStringLiteral("network error");
    }
    return QStringLiteral("network error");
}

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

std::optional<QJsonObject> HttpResponse::jsonObject() const {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

void HttpCancel::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    // Aborting finishes the reply later, from the event loop; take the list first
    // so the finishing request's unregistering does not disturb the loop.
    auto aborts = std::move(aborts_);
    aborts_.clear();
    for (auto& [id, abort] : aborts) abort();
}

quint64 HttpCancel::whenCancelled(std::function<void()> onCancel) {
    const quint64 id = nextId_++;
    if (cancelled_) {
        onCancel();
    } else {
        aborts_.emplace_back(id, std::move(onCancel));
    }
    return id;
}

void HttpCancel::forget(quint64 id) {
    std::erase_if(aborts_, [id](const auto& entry) { return entry.first == id; });
}

HttpRequest HttpRequest::get(const QUrl& url) {
    HttpRequest request;
    request.url = url;
    return request;
}

HttpRequest HttpRequest::post(const QUrl& url) {
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    return request;
}

HttpRequest& HttpRequest::setHeader(const QByteArray& name, const QByteArray& value) {
    for (auto& header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header.second = value;
            return *this;
        }
    }
    headers.append({name, value});
    return *this;
}

HttpRequest& HttpRequest::setSecretHeader(const QByteArray& name, const QByteArray& value) {
    carriesCredentials = true;
    return setHeader(name, value);
}

HttpRequest& HttpRequest::setBearer(const QString& token) {
    return setSecretHeader("Authorization", "Bearer " + token.toUtf8());
}

HttpRequest& HttpRequest::setJsonBody(const QJsonObject& object) {
    return setBody(QJsonDocument(object).toJson(QJsonDocument::Compact), "application/json");
}

HttpRequest& HttpRequest::setFormBody(const std::vector<std::pair<QString, QString>>& fields) {
    QByteArray encoded;
    for (const auto& [name, value] : fields) {
        if (!encoded.isEmpty()) encoded += '&';
        encoded += percentEncode(name) + '=' + percentEncode(value);
    }
    return setBody(encoded, "application/x-www-form-urlencoded");
}

HttpRequest& HttpRequest::setBody(const QByteArray& bytes, const QByteArray& contentType) {
    body = bytes;
    return setHeader("Content-Type", contentType);
}

HttpRequest& HttpRequest::setFileBody(QByteArray head, QString path, QByteArray tail,
                                      const QByteArray& contentType) {
    body.clear();
    fileBody = FileBody{std::move(head), std::move(path), std::move(tail)};
    return setHeader("Content-Type", contentType);
}

HttpRequest& HttpRequest::setTimeout(std::chrono::milliseconds idle) {
    timeout = idle;
    return *this;
}

HttpRequest& HttpRequest::setWorkLimits(WorkLimits limits) {
    workLimits = limits;
    return *this;
}

HttpRequest& HttpRequest::setAnswerLimit(qint64 bytes) {
    answerLimit = bytes;
    return *this;
}

HttpRequest& HttpRequest::setContext(QObject* object) {
    context = QPointer<QObject>(object);
    return *this;
}

HttpRequest& HttpRequest::setCancel(HttpCancelHandle handle) {
    cancel = std::move(handle);
    return *this;
}

bool isSameOrigin(const QUrl& a, const QUrl& b) {
    auto defaultPort = [](const QUrl& url) {
        return url.scheme() == QLatin1String("https") ? 443 : 80;
    };
    return a.scheme() == b.scheme() && a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPort(a)) == b.port(defaultPort(b));
}

QByteArray percentEncode(const QString& value) {
    static const char hex[] = "0123456789ABCDEF";
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() * 3);
    for (const char c : utf8) {
        if (isUnreserved(c)) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

QUrl withQuery(const QUrl& url, const std::vector<std::pair<QString, QString>>& items) {
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto& [name, value] : items) {
        if (!query.isEmpty()) query += '&';
        query += percentEncode(name) + '=' + percentEncode(value);
    }
    QUrl result = url;
    result.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return result.isValid() ? result : QUrl();
}

// Where a download's body goes while it arrives.
struct HttpClient::Sink {
    QString targetPath;
    QByteArray tempPath;
    int fd = -1;
    bool failed = false;
    HttpProgress progress;
    QByteArray expectedDigest;  // lower-case hex
    // SHA-1 for a 40-digit digest (what some publishers still give), else SHA-256.
    std::optional<QCryptographicHash> hash;

    void expect(const QByteArray& digestHex) {
        expectedDigest = digestHex.trimmed().toLower();
        hash.emplace(expectedDigest.size() == 40 ? QCryptographicHash::Sha1
                                                 : QCryptographicHash::Sha256);
    }

    ~Sink() { discard(); }

    bool open() {
        const QFileInfo info(targetPath);
        tempPath = QFile::encodeName(info.absolutePath() + QStringLiteral("/.download-XXXXXX"));
        fd = ::mkstemp(tempPath.data());
        if (fd < 0) {
            tempPath.clear();
            return false;
        }
        return ::fchmod(fd, 0600) == 0;
    }

    bool write(const QByteArray& data) {
        if (hash) hash->addData(data);
        if (writeFully(fd, data.constData(), static_cast<size_t>(data.size()))) return true;
        failed = true;
        return false;
    }

    bool checksumMatches() const {
        return expectedDigest.isEmpty() || (hash && hash->result().toHex() == expectedDigest);
    }

    // Moves the finished file into place.
    bool commit() {
        bool ok = ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        fd = -1;
        if (ok) ok = ::rename(tempPath.constData(), QFile::encodeName(targetPath).constData()) == 0;
        if (ok) tempPath.clear();
        return ok;
    }

    void discard() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!tempPath.isEmpty()) ::unlink(tempPath.constData());
        tempPath.clear();
    }
};

HttpClient::HttpClient(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)) {
    manager_->setAutoDeleteReplies(false);
}

HttpClient::~HttpClient() = default;

HttpClient& HttpClient::shared() {
    static QPointer<HttpClient> instance;
    if (!instance) instance = new HttpClient(QCoreApplication::instance());
    return *instance;
}

QCoro::Task<HttpResponse> HttpClient::send(HttpRequest request) {
    // The task is held in a named local: g++ 12 mishandles temporaries inside
    // a co_await expression.
    auto task = perform(std::move(request), nullptr);
    co_return co_await std::move(task);
}

QCoro::Task<HttpResponse> HttpClient::download(HttpRequest request, QString targetPath,
                                               HttpProgress progress, QByteArray expectedDigest) {
    auto sink = std::make_shared<Sink>();
    sink->targetPath = std::move(targetPath);
    sink->progress = std::move(progress);
    if (!expectedDigest.trimmed().isEmpty()) sink->expect(expectedDigest);
    auto task = perform(std::move(request), std::move(sink));
    co_return co_await std::move(task);
}

namespace {
// What the reply's callbacks learn while the answer arrives; shared with them,
// as they may outlive the coroutine frame.
struct TransferState {
    QPointer<QNetworkReply> reply;  // the one in flight
    bool tooLarge = false;
    bool cancelled = false;
    bool timedOut = false;  // a work limit ran out
    qint64 received = 0;
    QByteArray body;  // everything that does not go to a download's file
};

// A request body that can be read once only. Qt sends a request again on its
// own when the connection closes before an answer; with this body it cannot,
// and the request fails instead. Whether the peer acted on it (an e-mail sent,
// an upload transcribed) is unknown, so only the caller may decide to repeat it.
//
// The bytes are `head`, then those of `file` (read as they are sent, never
// held whole), then `tail`; without a file, `head` is the whole body.
class OneShotBody : public QIODevice {
public:
    OneShotBody(QByteArray head, std::unique_ptr<QFile> file = {}, QByteArray tail = {})
        : head_(std::move(head)),
          file_(std::move(file)),
          fileSize_(file_ ? file_->size() : 0),
          tail_(std::move(tail)) {
        open(QIODevice::ReadOnly);
    }
    // The body of `request`: its file opened afresh; none when it cannot be.
    static OneShotBody* of(const HttpRequest& request) {
        if (!request.fileBody) return new OneShotBody(request.body);
        auto file = std::make_unique<QFile>(request.fileBody->path);
        if (!file->open(QIODevice::ReadOnly)) return nullptr;
        return new OneShotBody(request.fileBody->head, std::move(file), request.fileBody->tail);
    }
    qint64 length() const { return head_.size() + fileSize_ + tail_.size(); }
    bool isSequential() const override { return true; }
    // Never rewinds (the base class would say so on the console each time).
    bool seek(qint64) override { return false; }
    qint64 bytesAvailable() const override {
        return length() - position_ + QIODevice::bytesAvailable();
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        qint64 count = 0;
        while (count < maxSize && position_ < length()) {
            const qint64 want = maxSize - count;
            qint64 got = 0;
            if (position_ < head_.size()) {
                got = std::min(want, head_.size() - position_);
                std::memcpy(data + count, head_.constData() + position_, size_t(got));
            } else if (position_ < head_.size() + fileSize_) {
                got =
                    file_->read(data + count, std::min(want, head_.size() + fileSize_ - position_));
                // The file ended early or failed: the body would not be the
                // length announced.
                if (got <= 0) return -1;
            } else {
                const qint64 at = position_ - head_.size() - fileSize_;
                got = std::min(want, tail_.size() - at);
                std::memcpy(data + count, tail_.constData() + at, size_t(got));
            }
            count += got;
            position_ += got;
        }
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray head_;
    std::unique_ptr<QFile> file_;
    qint64 fileSize_ = 0;
    QByteArray tail_;
    qint64 position_ = 0;
};

// Ends `reply` with a time-out when its upload stalls for the limit's time,
// when its answer has not come whole within the limit after the upload, or
// (with an idle limit) when nothing moves for that long. One timer, owned by
// the reply, watches the first two, another the idle time. They are precise:
// Qt's default timer rounds an interval of 20 s or more to whole seconds of
// the clock and would end a request up to a second early.
void watchWorkLimits(QNetworkReply* reply, const HttpRequest::WorkLimits& limits, qint64 bodyLength,
                     const std::shared_ptr<TransferState>& state) {
    const auto preciseTimer = [reply, state] {
        auto* timer = new QTimer(reply);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, reply, [reply, state] {
            state->timedOut = true;
            reply->abort();
        });
        return timer;
    };
    QTimer* watch = preciseTimer();
    if (limits.idle.count() > 0) {
        // Any byte either way, or the answer's headers, starts the idle time afresh.
        QTimer* idle = preciseTimer();
        const auto moved = [idle, limit = limits.idle] { idle->start(limit); };
        moved();
        QObject::connect(reply, &QNetworkReply::uploadProgress, idle, moved);
        QObject::connect(reply, &QNetworkReply::downloadProgress, idle, moved);
        QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, moved);
    }
    auto uploaded = std::make_shared<bool>(false);
    const auto answerPhase = [watch, uploaded, answer = limits.answer] {
        if (*uploaded) return;
        *uploaded = true;
        watch->start(answer);
    };
    if (bodyLength == 0) {
        answerPhase();
    } else {
        watch->start(limits.uploadStall);
    }
    QObject::connect(reply, &QNetworkReply::uploadProgress, watch,
                     [watch, uploaded, answerPhase, bodyLength, stall = limits.uploadStall](
                         qint64 sent, qint64) {
                         if (*uploaded) return;
                         if (sent >= bodyLength) {
                             answerPhase();
                         } else {
                             // A byte went out: the stall is measured afresh.
                             watch->start(stall);
                         }
                     });
    // A peer may answer before it has taken the whole body (a refusal).
    QObject::connect(reply, &QNetworkReply::metaDataChanged, watch, [uploaded, answerPhase] {
        if (!*uploaded) answerPhase();
    });
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
}  // namespace

QCoro::Task<HttpResponse> HttpClient::perform(HttpRequest request, std::shared_ptr<Sink> sink) {
    // Whatever happens, no temporary file outlives the request (the callbacks
    // still hold the sink until the reply is deleted).
    struct DiscardOnExit {
        Sink* sink;
        ~DiscardOnExit() {
            if (sink) sink->discard();
        }
    } discardOnExit{sink.get()};
    HttpResponse response;
    if ((request.cancel && request.cancel->isCancelled()) ||
        (request.context && request.context->isNull())) {
        response.error = HttpError::Cancelled;
        co_return response;
    }
    if (!isAcceptableUrl(request.url) || (sink && !sink->open())) {
        response.error = HttpError::InvalidRequest;
        co_return response;
    }

    auto state = std::make_shared<TransferState>();
    auto abortCurrent = [state] {
        state->cancelled = true;
        if (state->reply) state->reply->abort();
    };
    std::optional<quint64> cancelId;
    if (request.cancel) cancelId = request.cancel->whenCancelled(abortCurrent);
    const auto unregister = qScopeGuard([&request, cancelId] {
        if (request.cancel && cancelId) request.cancel->forget(*cancelId);
    });

    // Redirects are followed here rather than by Qt: each target is checked
    // before anything is sent to it, and a 307 or 308 sends the body afresh
    // (Qt cannot read a one-shot body a second time).
    const QUrl origin = request.url;
    QUrl current = request.url;
    for (int redirects = 0;; ++redirects) {
        QNetworkRequest qrequest(current);
        // Work limits are watched below; Qt's idle time-out would also cut an
        // answer that takes its time to come.
        qrequest.setTransferTimeout(request.workLimits ? 0
                                                       : static_cast<int>(request.timeout.count()));
        qrequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                              QNetworkRequest::ManualRedirectPolicy);
        for (const auto& [name, value] : request.headers) qrequest.setRawHeader(name, value);

        const bool bodiless = (request.method == "GET" || request.method == "HEAD") &&
                              request.body.isEmpty() && !request.fileBody;
        QNetworkReply* reply = nullptr;
        qint64 bodyLength = 0;
        if (request.method == "GET" && bodiless) {
            reply = manager_->get(qrequest);
        } else if (request.method == "HEAD" && bodiless) {
            reply = manager_->head(qrequest);
        } else {
            auto* body = OneShotBody::of(request);
            if (!body) {
                response.error = HttpError::File;
                co_return response;
            }
            bodyLength = body->length();
            qrequest.setHeader(QNetworkRequest::ContentLengthHeader, bodyLength);
            qrequest.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
            reply = manager_->sendCustomRequest(qrequest, request.method, body);
            body->setParent(reply);
        }
        // Without a bound the network thread reads for as long as the peer keeps
        // sending: an endless fast answer would hold it, the abort at the answer
        // limit and every other request with it.
        reply->setReadBufferSize(kReadBufferSize);
        // A request with a body is handed to the network thread only once the
        // event loop runs, and a bound set before that never reaches it.
        QMetaObject::invokeMethod(
            reply, [reply] { reply->setReadBufferSize(kReadBufferSize); }, Qt::QueuedConnection);
        QPointer<QNetworkReply> guard(reply);
        const auto deleteReply = qScopeGuard([guard] {
            if (guard) guard->deleteLater();
        });
        state->reply = reply;
        // A redirect's own body is not the answer.
        state->received = 0;
        state->body.clear();
        if (request.workLimits) watchWorkLimits(reply, *request.workLimits, bodyLength, state);
        if (request.context) {
            connect(request.context->data(), &QObject::destroyed, reply, abortCurrent);
        }

        const qint64 limit = request.answerLimit;
        auto statusOk = [reply] {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            return status >= 200 && status < 300;
        };
        auto refuseTooLarge = [reply, state] {
            state->tooLarge = true;
            reply->abort();
        };
        // A declared length over the limit ends the request before the body comes.
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, limit, refuseTooLarge] {
            bool known = false;
            const qint64 length =
                reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
            if (known && length > limit) refuseTooLarge();
        });
        connect(reply, &QNetworkReply::readyRead, reply,
                [reply, sink, state, statusOk, limit, refuseTooLarge] {
                    if (state->tooLarge) return;
                    const QByteArray chunk = reply->readAll();
                    state->received += chunk.size();
                    if (state->received > limit) {
                        refuseTooLarge();
                    } else if (!sink || !statusOk()) {
                        state->body += chunk;
                    } else if (!sink->failed && !sink->write(chunk)) {
                        reply->abort();
                    }
                });
        if (sink) {
            connect(reply, &QNetworkReply::downloadProgress, reply,
                    [sink, statusOk](qint64 received, qint64 total) {
                        if (sink->progress && statusOk() && !sink->failed) {
                            sink->progress(received, total);
                        }
                    });
        }

        co_await reply;

        // What is still buffered counts against the limit like the rest.
        if (!state->tooLarge && !state->cancelled && reply->isOpen()) {
            const QByteArray rest = reply->readAll();
            state->received += rest.size();
            if (state->received > limit) {
                state->tooLarge = true;
            } else if (!sink || !statusOk()) {
                state->body += rest;
            } else if (!sink->failed && !sink->write(rest)) {
                sink->failed = true;
            }
        }

        const QNetworkReply::NetworkError qerror = reply->error();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (state->cancelled) {
            response.error = HttpError::Cancelled;
        } else if (state->tooLarge) {
            response.error = HttpError::TooLarge;
        } else if (state->timedOut) {
            response.error = HttpError::TimedOut;
        } else if (sink && sink->failed) {
            response.error = HttpError::File;
        } else if (qerror != QNetworkReply::NoError &&
                   !(isStatusError(qerror) && status.isValid())) {
            response.error = transportError(qerror);
        } else if (!status.isValid()) {
            response.error = HttpError::Protocol;
        } else if (isCutShort(*reply, request.method, state->received)) {
            response.error = HttpError::ConnectionClosed;
        }
        if (response.error != HttpError::None) co_return response;

        const QByteArray location = reply->rawHeader("Location").trimmed();
        if (isRedirectStatus(status.toInt()) && !location.isEmpty()) {
            const QUrl target = current.resolved(QUrl::fromEncoded(location));
            const bool lessSafe = current.scheme() == QLatin1String("https") &&
                                  target.scheme() != QLatin1String("https");
            if (redirects >= kMaxRedirects || !target.isValid() || !isAcceptableUrl(target) ||
                lessSafe || (request.carriesCredentials && !isSameOrigin(target, origin))) {
                response.error = HttpError::Redirect;
                co_return response;
            }
            // 307 and 308 repeat the request as it was; the older codes turn
            // anything but HEAD into a GET without a body.
            const int code = status.toInt();
            if (code != 307 && code != 308 && request.method != "HEAD") {
                request.method = "GET";
                request.body.clear();
                request.fileBody.reset();
                request.headers.removeIf([](const auto& header) {
                    return header.first.compare("Content-Type", Qt::CaseInsensitive) == 0;
                });
            }
            current = target;
            continue;
        }

        response.status = status.toInt();
        response.headers = reply->rawHeaderPairs();
        response.url = current;
        response.body = std::move(state->body);
        break;
    }
    if (!sink || !response.isSuccess()) co_return response;

    if (!sink->checksumMatches()) {
        response = HttpResponse{};
        response.error = HttpError::ChecksumMismatch;
    } else if (!sink->commit()) {
        response = HttpResponse{};
        response.error = HttpError::File;
    }
    co_return response;
}

}  // namespace pralo
