/*
 * Exercises HttpClient against FakeHttpServer and a few hand-built peers, all on loopback. The
 * areas covered are answer contents, how bodies, forms and queries are encoded, idle, stall and
 * answer time limits, how transport failures are reported, redirect and origin rules, answer size
 * limits, cancellation, certificate checking, and downloads streamed to a file. Each request runs
 * as a coroutine that runTask drives to completion, so timers and sockets make progress only
 * inside those calls. The fixture owns one server and one client shared by every request in a
 * test, and tests that need routes switched clear the server's journal between cases so request
 * counts start again from zero.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrlQuery>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <thread>

#include "core/http_client.h"
#include "support/fake_http_server.h"
#include "support/run_task.h"
#include "support/temp_home.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::readAll;
using test::runTask;
using test::writeAll;

class HttpClientTest : public ::testing::Test {
protected:
    // Blocks inside runTask until the client's coroutine finishes. Every check made after this
    // call therefore sees the finished exchange.
    HttpResponse send(HttpRequest request) { return runTask(client.send(std::move(request))); }

    // Calls `action` once the server has seen `count` requests.
    void whenReceived(size_t count, std::function<void()> action) {
        // The timer is parented to the client, so it is deleted with the client even if the count
        // is never reached. It polls every 5 ms and fires only while an event loop runs, meaning
        // inside a runTask call. Stopping it and calling deleteLater before the action keeps the
        // action to a single run.
        auto* timer = new QTimer(&client);
        QObject::connect(timer, &QTimer::timeout, timer, [this, timer, count, action] {
            if (server.requestCount() < count) return;
            timer->stop();
            timer->deleteLater();
            action();
        });
        timer->start(5);
    }

    FakeHttpServer server;
    HttpClient client;
};

TEST_F(HttpClientTest, AnswerCarriesStatusHeadersAndBodyForEveryStatus) {
    struct Case {
        int status;
        QByteArray body;
    };
    // Non-2xx statuses are still answers: error stays None, and status, headers and body all come
    // through. isSuccess holds only for 200 and 204 in this table.
    const std::vector<Case> cases = {
        {200, R"({"token":"abc"})"},
        {204, ""},
        {401, R"({"error":"expired"})"},
        {404, "not here"},
        {429, "slow"},
        {500, R"({"_status":1})"},
        {503, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        // Each status gets its own path, so every request meets its own route and trace header.
        const QByteArray path = "/answer/" + QByteArray::number(static_cast<int>(i));
        FakeReply reply = FakeReply::json(cases[i].status, cases[i].body);
        reply.header("X-Trace", "t" + QByteArray::number(static_cast<int>(i)));
        if (cases[i].status == 401) reply.header("WWW-Authenticate", "Bearer");
        server.on("GET", path, reply);

        const HttpResponse response = send(HttpRequest::get(server.url(path)));
        SCOPED_TRACE(cases[i].status);
        EXPECT_EQ(response.error, HttpError::None);
        EXPECT_TRUE(response.hasAnswer());
        EXPECT_EQ(response.status, cases[i].status);
        EXPECT_EQ(response.isSuccess(), cases[i].status < 300);
        EXPECT_EQ(response.body, cases[i].body);
        // The header is stored as "X-Trace" and looked up as "x-trace", so lookup ignores case. A
        // header that was never sent reads back as empty.
        EXPECT_EQ(response.header("x-trace"), "t" + QByteArray::number(static_cast<int>(i)));
        EXPECT_TRUE(response.header("X-Missing").isEmpty());
    }
}

TEST_F(HttpClientTest, JsonObjectOnlyForObjectBodies) {
    // Built by hand with no network. Only a JSON object yields a value: an array, an empty body,
    // text and a truncated object all give nullopt.
    const std::vector<std::pair<QByteArray, bool>> cases = {
        {R"({"a":1})", true}, {"[1,2]", false}, {"", false}, {"not json", false}, {"{", false}};
    for (const auto& [body, isObject] : cases) {
        HttpResponse response;
        response.status = 200;
        response.body = body;
        EXPECT_EQ(response.jsonObject().has_value(), isObject) << body.constData();
    }
}

// On the POST, the bearer goes into Authorization and the JSON body is sent compact with its own
// Content-Type. On the GET, an explicit Content-Type and bearer are kept, but no body and no
// Transfer-Encoding are sent.
TEST_F(HttpClientTest, PostSendsBearerJsonAndGetSendsNoBody) {
    server.on("POST", "/api/v1/register", FakeReply::json(200, R"({"ok":true})"));
    server.on("GET", "/api/v1/config", FakeReply::json(200, "{}"));

    const QJsonObject body{{"device_id", "D-1"}, {"machine_name", "Zoë's laptop"}, {"n", 5}};
    HttpRequest post = HttpRequest::post(server.url("/api/v1/register"));
    post.setBearer("tok-123").setJsonBody(body);
    ASSERT_EQ(send(post).status, 200);

    HttpRequest get = HttpRequest::get(server.url("/api/v1/config"));
    get.setHeader("Content-Type", "application/json").setBearer("tok-456");
    ASSERT_EQ(send(get).status, 200);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/v1/register");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-123");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_EQ(requests[0].body, QJsonDocument(body).toJson(QJsonDocument::Compact));

    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-456");
    EXPECT_EQ(requests[1].header("Content-Type"), "application/json");
    EXPECT_TRUE(requests[1].body.isEmpty());
    EXPECT_FALSE(requests[1].hasHeader("Transfer-Encoding"));
}

// The secret value travels only as a header, the query stays empty, and setting it marks the
// request itself as carrying credentials.
TEST_F(HttpClientTest, SecretHeaderTravelsAsHeaderNotInUrl) {
    server.on("POST", "/v1beta/models/gemini-2.0-flash:generateContent",
              FakeReply::json(200, "{}"));
    HttpRequest request =
        HttpRequest::post(server.url("/v1beta/models/gemini-2.0-flash:generateContent"));
    request.setSecretHeader("x-goog-api-key", "key-789").setJsonBody({{"a", 1}});
    EXPECT_EQ(send(request).status, 200);

    const auto received = server.lastRequest();
    EXPECT_EQ(received.header("x-goog-api-key"), "key-789");
    EXPECT_TRUE(received.query.isEmpty());
    EXPECT_TRUE(request.carriesCredentials);
}

TEST_F(HttpClientTest, FormBodyEncodesEveryReservedCharacter) {
    server.on("POST", "/token", FakeReply::json(200, "{}"));
    // Example trace for the first field: "4/0Ab+c d" becomes 4%2F0Ab%2Bc%20d. The slash, plus and
    // space are each percent-encoded, and the space becomes %20 rather than '+'. An empty value
    // still gives "empty=".
    const std::vector<std::pair<QString, QString>> fields = {
        {"code", "4/0Ab+c d"},
        {"redirect_uri", "http://localhost:8080"},
        {"grant_type", "authorization_code"},
        {"name", QString::fromUtf8("Zoë & co=1;%")},
        {"empty", ""},
    };
    HttpRequest request = HttpRequest::post(server.url("/token"));
    request.setFormBody(fields);
    ASSERT_EQ(send(request).status, 200);

    const auto received = server.lastRequest();
    EXPECT_EQ(received.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(received.body,
              "code=4%2F0Ab%2Bc%20d&redirect_uri=http%3A%2F%2Flocalhost%3A8080"
              "&grant_type=authorization_code&name=Zo%C3%AB%20%26%20co%3D1%3B%25&empty=");
    // A standard form decoder gets every value back unchanged.
    const QList<QByteArray> pairs = received.body.split('&');
    // Splitting on '&' and '=' yields exactly one pair per field with two parts each, because
    // every '&' and '=' inside a value was encoded.
    ASSERT_EQ(pairs.size(), static_cast<qsizetype>(fields.size()));
    for (size_t i = 0; i < fields.size(); ++i) {
        const QList<QByteArray> kv = pairs[static_cast<qsizetype>(i)].split('=');
        ASSERT_EQ(kv.size(), 2);
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(kv[0])), fields[i].first);
        EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(kv[1])), fields[i].second);
    }
}

TEST_F(HttpClientTest, CustomBodyArrivesByteForByte) {
    QByteArray audio;
    // 4096 bytes that run through every byte value sixteen times, including NUL and CR/LF bytes,
    // so any text handling of the body would change it.
    for (int i = 0; i < 4096; ++i) audio += static_cast<char>(i % 256);
    const QByteArray boundary = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    const QByteArray body = "--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"file\"; "
                            "filename=\"a.wav\"\r\nContent-Type: audio/wav\r\n\r\n" +
                            audio + "\r\n--" + boundary +
                            "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n"
                            "whisper-large-v3-turbo\r\n--" +
                            boundary + "--\r\n";
    const QByteArray contentType = "multipart/form-data; boundary=" + boundary;
    server.on("POST", "/openai/v1/audio/transcriptions", FakeReply::json(200, "{}"));

    HttpRequest request = HttpRequest::post(server.url("/openai/v1/audio/transcriptions"));
    request.setBearer("gsk").setBody(body, contentType);
    ASSERT_EQ(send(request).status, 200);

    const auto received = server.lastRequest();
    EXPECT_EQ(received.header("Content-Type"), contentType);
    EXPECT_EQ(received.header("Content-Length"), QByteArray::number(body.size()));
    EXPECT_EQ(received.body, body);
    // The raw request must end with the blank line and then exactly the body, with nothing added
    // after it.
    EXPECT_TRUE(received.raw.endsWith("\r\n\r\n" + body));
}

// A body sent from a file as it is read: the head's bytes, the file's, the
// tail's, with their whole length announced; read afresh when a redirect
// repeats the request, dropped when it turns into a GET; a file that cannot be
// read sends nothing.
TEST_F(HttpClientTest, AFileBodyArrivesWholeBetweenItsHeadAndTail) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QByteArray audio;
    // 3 MiB plus 7 bytes, a length that is no whole number of 1 MiB blocks. Each byte is (i * 7) %
    // 251.
    for (int i = 0; i < 3 * 1024 * 1024 + 7; ++i) audio += static_cast<char>((i * 7) % 251);
    const QString file = folder.filePath("upload.wav");
    writeAll(file, audio);
    writeAll(folder.filePath("empty.wav"), QByteArray());
    // A second server serves as the redirect target: the 307 route repeats the POST there and the
    // 303 route turns into a GET there.
    FakeHttpServer other;
    other.on("POST", "/landing", FakeReply::text(200, "POST"));
    other.on("GET", "/landing", FakeReply::text(200, "GET"));
    server.on("POST", "/upload", FakeReply::json(200, "{}"));
    server.on("POST", "/again",
              FakeReply::text(307, "").header("Location", other.url("/landing").toEncoded()));
    server.on("POST", "/other",
              FakeReply::text(303, "").header("Location", other.url("/landing").toEncoded()));
    struct Case {
        const char* name;
        const char* path;
        QByteArray head;
        QString file;
        QByteArray tail;
        QByteArray landed;  // the body that reached a server
    };
    const QByteArray head = "--B\r\nContent-Type: audio/wav\r\n\r\n";
    const QByteArray tail = "\r\n--B--\r\n";
    const std::vector<Case> cases = {
        {"in a multipart form", "/upload", head, file, tail, head + audio + tail},
        {"alone", "/upload", {}, file, {}, audio},
        {"an empty file", "/upload", head, folder.filePath("empty.wav"), tail, head + tail},
        {"repeated at a 307", "/again", head, file, tail, head + audio + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearJournal();
        other.clearJournal();
        HttpRequest request = HttpRequest::post(server.url(c.path));
        request.setFileBody(c.head, c.file, c.tail, "multipart/form-data; boundary=B");
        const HttpResponse response = send(request);
        ASSERT_EQ(response.status, 200) << httpErrorText(response.error).toStdString();
        // After a redirect, the body that counts is the one the target server received, not the
        // one the first server received.
        const test::RecordedRequest received =
            other.requestCount() > 0 ? other.lastRequest() : server.lastRequest();
        EXPECT_EQ(received.body.size(), c.landed.size());
        // Compared with == inside EXPECT_TRUE, so a mismatch reports no bytes, whereas EXPECT_EQ
        // would print both multi-megabyte operands.
        EXPECT_TRUE(received.body == c.landed);
        // Content-Length is head plus file plus tail. For the empty file that is the head and tail
        // alone.
        EXPECT_EQ(received.header("Content-Length"), QByteArray::number(c.landed.size()));
        EXPECT_EQ(received.header("Content-Type"), "multipart/form-data; boundary=B");
    }

    server.clearJournal();
    other.clearJournal();
    // At the 303 the landing answers "GET" and receives an empty body, so the file is not sent on.
    HttpRequest turned = HttpRequest::post(server.url("/other"));
    turned.setFileBody(head, file, tail, "multipart/form-data; boundary=B");
    EXPECT_EQ(send(turned).body, "GET") << "a 303 sends no body on";
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_TRUE(other.lastRequest().body.isEmpty());

    server.clearJournal();
    HttpRequest missing = HttpRequest::post(server.url("/upload"));
    // The file does not exist. The request fails with File and the server sees no request, so the
    // file is opened before any connection is made.
    missing.setFileBody(head, folder.filePath("gone.wav"), tail, "audio/wav");
    EXPECT_EQ(send(missing).error, HttpError::File);
    EXPECT_EQ(server.requestCount(), 0u) << "nothing sent";
}

TEST_F(HttpClientTest, QueryItemsArePercentEncodedInOrder) {
    server.on("POST", "/v1/listen", FakeReply::json(200, "{}"));
    // withQuery appends to the query already in the URL, keeps repeated keys in the given order
    // and percent-encodes each value. Trace: "R&D=1+2" becomes R%26D%3D1%2B2. '~' stays as it is,
    // '/' becomes %2F, and the two-byte UTF-8 letter becomes %C3%BC.
    const QUrl url = withQuery(server.url("/v1/listen?model=nova-3"),
                               {{"language", "pt-BR"},
                                {"keyterm", "New York"},
                                {"keyterm", "R&D=1+2"},
                                {"keyterm", QString::fromUtf8("Zürich/~x")}});
    ASSERT_TRUE(url.isValid());
    HttpRequest request = HttpRequest::post(url);
    request.setBody("RIFF", "audio/wav");
    ASSERT_EQ(send(request).status, 200);

    const auto received = server.lastRequest();
    EXPECT_EQ(received.query,
              "model=nova-3&language=pt-BR&keyterm=New%20York&keyterm=R%26D%3D1%2B2"
              "&keyterm=Z%C3%BCrich%2F~x");
    // queryItem decodes on the server side, so the plain value comes back.
    EXPECT_EQ(received.queryItem("language"), "pt-BR");

    // A query built by hand from encoded pieces travels exactly as written.
    QUrl raw = server.url("/v1/listen");
    // Only the pieces passed through percentEncode are encoded. The literal ":2" and the
    // separators are written by hand, and StrictMode keeps the query exactly as given.
    raw.setQuery(QStringLiteral("model=nova-3&keyterm=") + percentEncode("New York") + ":2" +
                     "&keyterm=" + percentEncode("R&D") + ":2",
                 QUrl::StrictMode);
    HttpRequest exact = HttpRequest::post(raw);
    exact.setBody("RIFF", "audio/wav");
    ASSERT_EQ(send(exact).status, 200);
    EXPECT_EQ(server.lastRequest().query, "model=nova-3&keyterm=New%20York:2&keyterm=R%26D:2");
}

TEST_F(HttpClientTest, AnswerThatIsNotHttpIsNoAnswer) {
    QTcpServer garbage;
    ASSERT_TRUE(garbage.listen(QHostAddress::LocalHost));
    // Answers every read with a status line whose code is not a number, after draining what the
    // client sent.
    QObject::connect(&garbage, &QTcpServer::newConnection, &garbage, [&garbage] {
        QTcpSocket* socket = garbage.nextPendingConnection();
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\nhi");
        });
    });
    HttpRequest request =
        HttpRequest::get(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(garbage.serverPort())));
    request.setTimeout(1000ms);
    const HttpResponse response = send(request);
    // Qt closes such a connection itself, so this may surface as either kind.
    EXPECT_TRUE(response.error == HttpError::Protocol ||
                response.error == HttpError::ConnectionClosed)
        << httpErrorText(response.error).toStdString();
    // Whichever error appears, an unparsable answer gives no status, no answer and no body.
    EXPECT_EQ(response.status, 0);
    EXPECT_FALSE(response.hasAnswer());
    EXPECT_TRUE(response.body.isEmpty());
}

TEST_F(HttpClientTest, IdleTimeOutEndsASilentRequestButNotASlowSteadyOne) {
    // The reply is held 3 s against a 200 ms time-out. The time-out gives TimedOut with no status
    // and no body, though the server would have answered later.
    FakeReply silent = FakeReply::text(200, "late");
    silent.delay = 3000ms;
    server.on("GET", "/silent", silent);
    HttpRequest request = HttpRequest::get(server.url("/silent"));
    request.setTimeout(200ms);
    const HttpResponse timedOut = send(request);
    EXPECT_EQ(timedOut.error, HttpError::TimedOut);
    EXPECT_EQ(timedOut.status, 0);
    EXPECT_FALSE(timedOut.hasAnswer());
    EXPECT_TRUE(timedOut.body.isEmpty());

    // Eight pieces 100 ms apart take longer than the time-out, yet the line is
    // never idle that long: the time-out is an idle time-out.
    FakeReply steady = FakeReply::text(200, "0123456789abcdefghijklmnopqrstuv");
    steady.chunkSize = 4;
    steady.chunkDelay = 100ms;
    server.on("GET", "/steady", steady);
    HttpRequest slow = HttpRequest::get(server.url("/steady"));
    slow.setTimeout(400ms);
    const HttpResponse complete = send(slow);
    EXPECT_EQ(complete.error, HttpError::None);
    EXPECT_EQ(complete.status, 200);
    EXPECT_EQ(complete.body, "0123456789abcdefghijklmnopqrstuv");
}

// A peer that takes connections and never reads from them: an upload to it
// stops once the buffers on the way are full.
class DeafPeer {
public:
    // The receive buffer is shrunk on the listening socket before listen, so connections it takes
    // are created with that small buffer.
    DeafPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small window fills sooner.
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // Zero-initialised, so the port is 0 and the system picks a free one, which getsockname
        // then reads back. If bind, listen or getsockname fails, port_ stays 0 and listening()
        // reports false.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::listen(fd_, 4) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~DeafPeer() { ::close(fd_); }
    DeafPeer(const DeafPeer&) = delete;
    DeafPeer& operator=(const DeafPeer&) = delete;
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path));
    }
    bool listening() const { return port_ != 0; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A request that hands a service work: its upload may not stall, and the
// answer has its own limit from the upload's end, however busy the line stays.
TEST_F(HttpClientTest, WorkLimitsEndAStalledUploadAndAnAnswerThatDoesNotCome) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Far more than the buffers between hold; sparse, so nothing is written.
    QFile big(folder.filePath("long.wav"));
    // resize() on an empty file extends it to 64 MiB without writing the data.
    ASSERT_TRUE(big.open(QIODevice::WriteOnly) && big.resize(64 * 1024 * 1024));
    big.close();
    DeafPeer deaf;
    ASSERT_TRUE(deaf.listening());

    FakeReply never = FakeReply::text(200, "late");
    never.delay = 1h;  // cut short when the server stops
    server.on("POST", "/never", never);
    server.on("GET", "/never", never);
    FakeReply slow = FakeReply::text(200, "thought it over");
    slow.delay = 600ms;
    server.on("POST", "/slow", slow);
    FakeReply trickle = FakeReply::text(200, "0123456789abcdefghijklmnopqrstuv");
    trickle.chunkSize = 4;
    trickle.chunkDelay = 100ms;
    server.on("POST", "/trickle", trickle);

    using Limits = HttpRequest::WorkLimits;
    struct Case {
        const char* name;
        HttpRequest request;
        Limits limits;
        HttpError error;
        int status;
    };
    HttpRequest stalled = HttpRequest::post(deaf.url("/upload"));
    stalled.setFileBody("head", big.fileName(), "tail", "audio/wav");
    // Each call builds a fresh small POST, so each case row holds its own request.
    const auto post = [this](const char* path) {
        return HttpRequest::post(server.url(path)).setBody("RIFF", "audio/wav");
    };
    const std::vector<Case> cases = {
        // Were the stall not watched, the answer's hour would hold it.
        {"an upload that stalls", stalled, Limits{300ms, 1h}, HttpError::TimedOut, 0},
        {"taken and never answered", post("/never"), Limits{1h, 300ms}, HttpError::TimedOut, 0},
        {"a request without a body", HttpRequest::get(server.url("/never")), Limits{1h, 300ms},
         HttpError::TimedOut, 0},
        // Waiting for the answer is no stall of the upload.
        {"an answer slower than the stall limit", post("/slow"), Limits{100ms, 10s},
         HttpError::None, 200},
        // A line that is never idle long still ends at the answer's limit.
        {"an answer that trickles past its limit", post("/trickle"), Limits{10s, 300ms},
         HttpError::TimedOut, 0},
        {"an answer that trickles within its limit", post("/trickle"), Limits{100ms, 10s},
         HttpError::None, 200},
        // A peer that must answer promptly may not fall silent; one that
        // trickles on for longer than the idle limit, never silent as long,
        // is not cut.
        {"silent past the idle limit", post("/never"), Limits{1h, 1h, 600ms}, HttpError::TimedOut,
         0},
        {"a request without a body, silent past the idle limit",
         HttpRequest::get(server.url("/never")), Limits{1h, 1h, 600ms}, HttpError::TimedOut, 0},
        {"a trickle never idle that long", post("/trickle"), Limits{10s, 10s, 600ms},
         HttpError::None, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the case's request so the table row stays unchanged while the limits are set on
        // the copy.
        HttpRequest request = c.request;
        request.setWorkLimits(c.limits);
        const HttpResponse response = send(request);
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(response.status, c.status);
    }
}

// The answer's limit is kept to the millisecond, also where it is long (a
// service that takes its time with a long recording): a whole answer that
// comes a little before the limit is taken, one that comes a little after is
// not. The limit is over 20 s on purpose, where a clock's coarse timers round
// to whole seconds; the two requests run side by side.
TEST_F(HttpClientTest, AnAnswersLimitIsKeptToTheMillisecond) {
    // 20450 ms: the inside case answers 20150 ms after sending and the outside case 20750 ms after
    // sending.
    const auto limit = 20450ms;
    // Room for a loaded machine, yet inside what a coarse timer (whole
    // seconds: 20 s here) would cut.
    const auto margin = 300ms;
    struct Case {
        const char* name;
        std::chrono::milliseconds answersAfter;
        HttpError error;
        int status;
    };
    const std::vector<Case> cases = {
        {"just inside the limit", limit - margin, HttpError::None, 200},
        {"just outside the limit", limit + margin, HttpError::TimedOut, 0},
    };
    // Sized before any task starts and never resized, so each &responses[i] handed to a coroutine
    // stays valid until it writes its slot.
    std::vector<std::optional<HttpResponse>> responses(cases.size());
    std::vector<QCoro::Task<>> running;
    for (size_t i = 0; i < cases.size(); ++i) {
        FakeReply late = FakeReply::text(200, "thought it over");
        late.delay = cases[i].answersAfter;
        const QByteArray path = "/case" + QByteArray::number(qulonglong(i));
        server.on("POST", path, late);
        HttpRequest request = HttpRequest::post(server.url(QString::fromLatin1(path)));
        request.setBody("RIFF", "audio/wav").setWorkLimits({10s, limit});
        // The coroutine is started right away with the client pointer, its own copy of the request
        // and its output slot. The tasks are kept in `running` for the rest of the test.
        running.push_back([](HttpClient* client, HttpRequest request,
                             std::optional<HttpResponse>* out) -> QCoro::Task<> {
            *out = co_await client->send(std::move(request));
        }(&client, request, &responses[i]));
    }
    // Waits up to 60 s for both slots to be filled. The two delays run at the same time, so the
    // wait lasts about one limit, not two.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return std::all_of(responses.begin(), responses.end(),
                               [](const auto& response) { return response.has_value(); });
        },
        60s));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(responses[i]->error, cases[i].error)
            << httpErrorText(responses[i]->error).toStdString();
        EXPECT_EQ(responses[i]->status, cases[i].status);
    }
}

TEST_F(HttpClientTest, TransportFailuresCarryNoStatus) {
    // Four server behaviours: close before answering, reset before answering, close after 10
    // bytes, and reset after 10 bytes.
    FakeReply drop;
    drop.drop = true;
    server.on("POST", "/drop", drop);
    FakeReply reset;
    reset.reset = true;
    server.on("POST", "/reset", reset);
    FakeReply partial = FakeReply::text(200, QByteArray(100, 'x'));
    partial.dropAfterBytes = 10;
    server.on("POST", "/partial", partial);
    FakeReply resetInBody = partial;
    resetInBody.reset = true;
    server.on("POST", "/reset-in-body", resetInBody);

    struct Case {
        const char* name;
        QUrl url;
        HttpError expected;
    };
    const std::vector<Case> cases = {
        {"refused", QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(test::unusedLoopbackPort())),
         HttpError::Refused},
        {"dropped before answering", server.url("/drop"), HttpError::ConnectionClosed},
        {"reset before answering", server.url("/reset"), HttpError::ConnectionClosed},
        {"dropped inside the body", server.url("/partial"), HttpError::ConnectionClosed},
        {"reset inside the body", server.url("/reset-in-body"), HttpError::ConnectionClosed},
    };
    for (const Case& c : cases) {
        HttpRequest request = HttpRequest::post(c.url);
        request.setBody("{}", "application/json");
        const HttpResponse response = send(request);
        EXPECT_EQ(response.error, c.expected) << c.name;
        EXPECT_EQ(response.status, 0) << c.name;
        EXPECT_FALSE(response.hasAnswer()) << c.name;
        EXPECT_TRUE(response.body.isEmpty()) << c.name;
        // Even when part of the answer arrived first, a failed transport leaves no status, headers
        // or body in the response.
        EXPECT_TRUE(response.headers.isEmpty()) << c.name;
    }
}

TEST_F(HttpClientTest, ARequestWithABodyIsNeverSentTwice) {
    // A peer that goes away before answering may or may not have acted on the
    // request (an upload transcribed, an e-mail sent): it is reported, never
    // sent again behind the caller's back.
    FakeReply drop;
    drop.drop = true;
    FakeReply reset;
    reset.reset = true;
    struct Case {
        const char* name;
        QByteArray method;
        FakeReply reply;
        QByteArray body;
    };
    const std::vector<Case> cases = {
        {"POST, connection reset", "POST", reset, "{}"},
        {"POST, connection closed", "POST", drop, "{}"},
        {"POST upload, connection reset", "POST", reset, QByteArray(600 * 1024, 'a')},
        {"PUT, connection reset", "PUT", reset, "{}"},
        {"POST without a body, connection reset", "POST", reset, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearJournal();
        server.on(c.method, "/once", c.reply);
        HttpRequest request = HttpRequest::post(server.url("/once"));
        // The method is switched after post(), so PUT and POST share the one route registered for
        // that method, and the last case sends an empty body.
        request.method = c.method;
        request.setBody(c.body, "application/octet-stream");
        const HttpResponse response = send(request);
        EXPECT_EQ(response.error, HttpError::ConnectionClosed)
            << httpErrorText(response.error).toStdString();
        EXPECT_EQ(response.status, 0);
        // Exactly one request was received, so nothing was retried. Its body size matches what was
        // sent, so the peer did get the whole body before it went away.
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.lastRequest().body.size(), c.body.size());
    }
}

TEST_F(HttpClientTest, RedirectsKeepOrDropTheBodyByStatus) {
    // 307 and 308 repeat the method and body at the new address; 301, 302
    // and 303 turn a request with a body into a GET without one.
    FakeHttpServer other;
    // The landing route echoes the method and whatever body reached it, so the answer shows
    // whether the body came along.
    other.on("POST", "/landing",
             [](const test::RecordedRequest& r) { return FakeReply::text(200, "POST " + r.body); });
    other.on("GET", "/landing", FakeReply::text(200, "GET"));
    struct Case {
        int status;
        QByteArray expected;
    };
    const std::vector<Case> cases = {
        {307, "POST payload"}, {308, "POST payload"}, {301, "GET"}, {302, "GET"}, {303, "GET"}};
    const QByteArray payload = "payload";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        server.clearJournal();
        other.clearJournal();
        server.on("POST", "/moved",
                  FakeReply::text(c.status, "moved away")
                      .header("Location", other.url("/landing").toEncoded()));
        HttpRequest request = HttpRequest::post(server.url("/moved"));
        request.setBody(payload, "text/plain");
        const HttpResponse response = send(request);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.expected);
        // response.url holds the final address after redirects, not the one that was requested.
        EXPECT_EQ(response.url, other.url("/landing"));
        EXPECT_EQ(server.requestCount(), 1u);
        ASSERT_EQ(other.requestCount(), 1u);
        // For redirects that turn into a GET, both the body and its Content-Type are dropped. For
        // 307 and 308 the Content-Type is carried over with the body.
        if (c.expected == "GET") {
            EXPECT_TRUE(other.lastRequest().body.isEmpty());
            EXPECT_FALSE(other.lastRequest().hasHeader("Content-Type"));
        } else {
            EXPECT_EQ(other.lastRequest().header("Content-Type"), "text/plain");
        }
    }

    // A loop ends after a bounded number of hops; a refused target is never contacted.
    server.clearJournal();
    // The Location is relative and resolves to the same path, so the loop never ends by itself.
    server.on("POST", "/loop", FakeReply::text(308, "").header("Location", "/loop"));
    HttpRequest looping = HttpRequest::post(server.url("/loop"));
    looping.setBody(payload, "text/plain");
    EXPECT_EQ(send(looping).error, HttpError::Redirect);
    // 11 requests reach the server, the first one plus ten followed hops, before the client gives
    // up with Redirect.
    EXPECT_EQ(server.requestCount(), 11u);
    server.on("POST", "/away",
              FakeReply::text(307, "").header("Location", "http://192.0.2.1:9/landing"));
    HttpRequest refused = HttpRequest::post(server.url("/away"));
    refused.setBody(payload, "text/plain");
    refused.setTimeout(5s);
    // runTask gets 4 s, which is less than the request's 5 s time-out. The Redirect error must
    // therefore come from the address rule before any connection attempt could time out.
    EXPECT_EQ(runTask(client.send(refused), 4s).error, HttpError::Redirect);
}

TEST_F(HttpClientTest, InvalidUrlsAreNotSent) {
    // Plain http is only for loopback peers, whatever built the address.
    const std::vector<QUrl> urls = {QUrl(),
                                    QUrl("ftp://127.0.0.1/x"),
                                    QUrl("file:///etc/passwd"),
                                    QUrl("http:///no-host"),
                                    QUrl("127.0.0.1:80/x"),
                                    QUrl("http://192.0.2.1/x"),
                                    QUrl(server.baseUrl().replace("//", "//user:pw@") + "/x")};
    for (const QUrl& url : urls) {
        const HttpResponse response = send(HttpRequest::get(url));
        EXPECT_EQ(response.error, HttpError::InvalidRequest) << url.toString().toStdString();
        EXPECT_EQ(response.status, 0);
    }
    // None of them reached the server, since every one was refused before any connection was made.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpClientTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
    FakeHttpServer other;
    other.on("GET", "/landing", FakeReply::text(200, "other origin"));
    server.on("GET", "/same", FakeReply::text(200, "same origin"));
    server.on("GET", "/to-same", FakeReply::text(302, "").header("Location", "/same"));
    server.on("GET", "/to-other",
              FakeReply::text(302, "").header("Location", other.url("/landing").toEncoded()));

    // A relative redirect stays on the same origin, so the bearer token is sent again at the new
    // path.
    HttpRequest sameWithToken = HttpRequest::get(server.url("/to-same"));
    sameWithToken.setBearer("tok");
    const HttpResponse same = send(sameWithToken);
    EXPECT_EQ(same.status, 200);
    EXPECT_EQ(same.body, "same origin");
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer tok");

    HttpRequest otherWithToken = HttpRequest::get(server.url("/to-other"));
    otherWithToken.setBearer("tok");
    // The same token with a redirect to another port is refused outright. The other server never
    // sees a request, so the token never leaves its origin.
    const HttpResponse refused = send(otherWithToken);
    EXPECT_EQ(refused.error, HttpError::Redirect);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(other.requestCount(), 0u);

    // Without credentials, the same cross-origin redirect is followed.
    const HttpResponse followed = send(HttpRequest::get(server.url("/to-other")));
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "other origin");
    EXPECT_EQ(other.requestCount(), 1u);
}

TEST_F(HttpClientTest, EveryRedirectTargetMeetsTheAddressRule) {
    // The targets are never contacted: the rule refuses them before a
    // connection (or a name lookup) is tried, so the answer is "redirect
    // refused" at once rather than a time-out or an unknown host.
    FakeHttpServer other;
    other.on("GET", "/landing", FakeReply::text(200, "other origin"));
    struct Case {
        const char* name;
        int status;
        QByteArray location;
        bool credentials;
    };
    const std::vector<Case> cases = {
        {"307 to plain http on another host", 307, "http://192.0.2.1:9/landing", false},
        {"302 to plain http on another host", 302, "http://tandril-test.invalid/landing", false},
        {"308 to plain http with credentials", 308, "http://192.0.2.1/landing", true},
        {"303 to an address with a user name", 303,
         other.url("/landing").toEncoded().replace("//", "//user:pw@"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/moved", FakeReply::text(c.status, "").header("Location", c.location));
        HttpRequest request = HttpRequest::get(server.url("/moved"));
        request.setTimeout(5s);
        if (c.credentials) request.setBearer("tok");
        // runTask's 4 s is below the request's 5 s time-out, so each Redirect must come from the
        // rule and not from waiting out the time-out.
        const HttpResponse response = runTask(client.send(request), 4s);
        EXPECT_EQ(response.error, HttpError::Redirect)
            << httpErrorText(response.error).toStdString();
        EXPECT_EQ(response.status, 0);
        EXPECT_TRUE(response.body.isEmpty());
    }
    EXPECT_EQ(other.requestCount(), 0u);

    // A loopback peer on another port passes the rule; the answer says where
    // it came from.
    server.on("GET", "/moved",
              FakeReply::text(307, "").header("Location", other.url("/landing").toEncoded()));
    const HttpResponse followed = send(HttpRequest::get(server.url("/moved")));
    EXPECT_EQ(followed.body, "other origin");
    EXPECT_EQ(followed.url, other.url("/landing"));
    // The other server listens on a different port, so the followed answer's origin differs from
    // the origin that was asked.
    EXPECT_FALSE(isSameOrigin(followed.url, server.url("/moved")));
    EXPECT_EQ(send(HttpRequest::get(other.url("/landing"))).url, other.url("/landing"));
}

TEST_F(HttpClientTest, OriginsCompareSchemeHostAndEffectivePort) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Scheme and host compare without regard to case, and a missing port counts as the scheme's
    // default (443 for https, 80 for http). A name and an IP address are compared as text, with no
    // resolution, so loopback by number and by name differ.
    const Case cases[] = {
        {"https://api.example.com/a", "https://API.example.com:443/b?c", true},
        {"http://127.0.0.1/a", "http://127.0.0.1:80/b", true},
        {"https://api.example.com/a", "http://api.example.com/a", false},
        {"https://api.example.com/a", "https://api.example.com:8443/a", false},
        {"https://api.example.com/a", "https://evil.example.com/a", false},
        {"http://127.0.0.1:8080/a", "http://localhost:8080/a", false},
    };
    for (const Case& c : cases) {
        // Each pair is checked both ways, so the comparison must give the same result whichever
        // URL comes first.
        EXPECT_EQ(isSameOrigin(QUrl(c.a), QUrl(c.b)), c.same) << c.a << " / " << c.b;
        EXPECT_EQ(isSameOrigin(QUrl(c.b), QUrl(c.a)), c.same) << c.b << " / " << c.a;
    }
}

TEST_F(HttpClientTest, AnswersPastTheLimitFailAsSoonAsTheyShow) {
    FakeReply declared = FakeReply::text(200, QByteArray(1001, 'a'));
    FakeReply exact = FakeReply::text(200, QByteArray(1000, 'a'));
    FakeReply chunkedOver = FakeReply::text(200, QByteArray(5000, 'a'));
    chunkedOver.chunked = true;
    chunkedOver.chunkSize = 100;
    FakeReply chunkedWithin = chunkedOver;
    chunkedWithin.body = QByteArray(1000, 'a');
    // Ten megabytes in small pieces 10 ms apart would take minutes to arrive:
    // only a request that stops reading at the limit ends within the guard.
    FakeReply endless = FakeReply::text(200, QByteArray(10 * 1024 * 1024, 'a'));
    endless.chunked = true;
    endless.chunkSize = 200;
    endless.chunkDelay = 10ms;
    FakeReply stream = FakeReply::text(200, QByteArray(300, 's'));
    stream.chunked = true;
    stream.endless = true;
    FakeReply errorBody = FakeReply::text(500, QByteArray(1001, 'e'));
    errorBody.chunked = true;
    struct Case {
        const char* name;
        FakeReply reply;
        qint64 limit;
        HttpError error;
        int status;
    };
    const std::vector<Case> cases = {
        {"declared length over the limit", declared, 1000, HttpError::TooLarge, 0},
        {"exactly the limit", exact, 1000, HttpError::None, 200},
        {"chunked, no length, over the limit", chunkedOver, 1000, HttpError::TooLarge, 0},
        {"chunked within the limit", chunkedWithin, 1000, HttpError::None, 200},
        {"a trickle that never ends", endless, 1000, HttpError::TooLarge, 0},
        {"a stream that never ends", stream, 1000, HttpError::TooLarge, 0},
        {"a stream that never ends, large limit", stream, 4 * 1024 * 1024, HttpError::TooLarge, 0},
        {"error answers count too", errorBody, 1000, HttpError::TooLarge, 0},
        {"the default limit", FakeReply::text(200, QByteArray(1024 * 1024 + 1, 'a')),
         HttpRequest::kDefaultAnswerLimit, HttpError::TooLarge, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.on("GET", "/answer", c.reply);
        HttpRequest request = HttpRequest::get(server.url("/answer"));
        if (c.limit != HttpRequest::kDefaultAnswerLimit) request.setAnswerLimit(c.limit);
        const HttpResponse response = runTask(client.send(request), 5s);
        EXPECT_EQ(response.error, c.error) << httpErrorText(response.error).toStdString();
        EXPECT_EQ(response.status, c.status);
        // On success the whole body is kept. On a size failure the response body stays empty.
        EXPECT_EQ(response.body.size(), c.status ? c.reply.body.size() : 0);
    }
    EXPECT_EQ(httpErrorText(HttpError::TooLarge), "answer too large");
}

TEST_F(HttpClientTest, AnEndlessAnswerHoldsNothingUpOnceRefused) {
    // A peer that streams without end, 64 MB a second: the request fails at
    // its limit and the requests after it go through.
    FakeReply stream = FakeReply::json(200, R"({"text":"and on and on )");
    stream.chunked = true;
    stream.endless = true;
    for (const QByteArray& method : {QByteArray("GET"), QByteArray("POST")}) {
        SCOPED_TRACE(method.constData());
        // The endless reply is queued once, and after it the route answers normally. The two
        // requests that follow must succeed, so the refused stream leaves nothing behind that
        // blocks the client.
        server.enqueue(method, "/endless", stream);
        server.on(method, "/endless", FakeReply::json(200, R"({"text":"fine"})"));
        HttpRequest request = HttpRequest::get(server.url("/endless"));
        request.method = method;
        // For the POST case the upload is 165 KiB, so the stream begins while a body is going out.
        if (method == "POST") request.setBody(QByteArray(165 * 1024, 'u'), "audio/wav");
        request.setAnswerLimit(4 * 1024 * 1024);
        EXPECT_EQ(runTask(client.send(request), 20s).error, HttpError::TooLarge);
        for (int i = 0; i < 2; ++i) {
            const HttpResponse next = runTask(client.send(request), 20s);
            EXPECT_EQ(next.error, HttpError::None) << httpErrorText(next.error).toStdString();
            EXPECT_EQ(next.body, R"({"text":"fine"})");
        }
    }
}

TEST_F(HttpClientTest, CancelHandleAbortsEveryRequestInFlight) {
    FakeReply slow = FakeReply::text(200, "late");
    slow.delay = 10s;
    server.on("GET", "/slow", slow);
    auto cancel = makeHttpCancel();
    HttpRequest request = HttpRequest::get(server.url("/slow"));
    request.setCancel(cancel);

    auto both = [this](HttpRequest r) -> QCoro::Task<std::pair<HttpResponse, HttpResponse>> {
        // Both sends are created before either is awaited, so both are in flight together.
        // whenReceived cancels only once the server has seen both.
        auto first = client.send(r);
        auto second = client.send(r);
        HttpResponse a = co_await std::move(first);
        HttpResponse b = co_await std::move(second);
        co_return std::pair{a, b};
    };
    whenReceived(2, [cancel] { cancel->cancel(); });
    const auto [a, b] = runTask(both(request), 5s);
    EXPECT_EQ(a.error, HttpError::Cancelled);
    EXPECT_EQ(b.error, HttpError::Cancelled);
    EXPECT_EQ(a.status, 0);

    // A cancelled handle stays cancelled: nothing more is sent with it.
    server.clearJournal();
    // The handle was cancelled earlier, so this send fails with Cancelled and nothing reaches the
    // server.
    EXPECT_EQ(send(request).error, HttpError::Cancelled);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(HttpClientTest, DestroyedContextCancelsTheRequest) {
    FakeReply slow = FakeReply::text(200, "late");
    slow.delay = 10s;
    server.on("GET", "/slow", slow);

    // Deleting the context object while the request waits ends it with Cancelled. The object is
    // created bare, and the test's callback deletes it.
    auto* view = new QObject;
    HttpRequest request = HttpRequest::get(server.url("/slow"));
    request.setContext(view);
    whenReceived(1, [view] { delete view; });
    const HttpResponse response = runTask(client.send(request), 5s);
    EXPECT_EQ(response.error, HttpError::Cancelled);

    // A context that is already gone stops the request before it is sent.
    server.clearJournal();
    // The request still refers to the deleted context, so a later send is stopped before it
    // connects.
    EXPECT_EQ(send(request).error, HttpError::Cancelled);
    EXPECT_EQ(server.requestCount(), 0u);
}

// A TLS server whose certificate no authority signed.
class SelfSignedTlsServer {
public:
    SelfSignedTlsServer() {
        key_ = EVP_RSA_gen(2048);
        cert_ = X509_new();
        // Version value 2 encodes an X.509 v3 certificate. It is valid from one hour ago to one
        // hour ahead, and its issuer is its own subject, so no authority signed it.
        X509_set_version(cert_, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert_), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert_), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert_), 3600);
        X509_set_pubkey(cert_, key_);
        X509_NAME* name = X509_get_subject_name(cert_);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(cert_, name);
        X509_sign(cert_, key_, EVP_sha256());
        server_ = std::make_unique<httplib::SSLServer>(cert_, key_);
        // Counts every request that reaches a handler and answers with a secret body. A count
        // above zero would mean the TLS handshake had been accepted.
        server_->Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++answered;
            res.set_content("secret", "text/plain");
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        // listen_after_bind blocks, so it runs on its own thread. The loop then waits up to 500 ×
        // 10 ms for the server to report that it is running.
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 500 && !server_->is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~SelfSignedTlsServer() {
        // The server is stopped and its thread joined before the certificate and key it was built
        // from are freed.
        server_->stop();
        thread_.join();
        X509_free(cert_);
        EVP_PKEY_free(key_);
    }
    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/config").arg(port_)); }

    // Atomic because the handler runs on the server thread while the test reads the count on the
    // main thread.
    std::atomic<int> answered{0};

private:
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
};

TEST_F(HttpClientTest, UntrustedCertificateIsRefused) {
    SelfSignedTlsServer tls;
    HttpRequest request = HttpRequest::get(tls.url());
    request.setBearer("must-not-leak");
    const HttpResponse response = send(request);
    // The handshake fails with Tls and the handler never runs, so the bearer set on the request is
    // never delivered as part of a request.
    EXPECT_EQ(response.error, HttpError::Tls);
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(tls.answered, 0);
}

class HttpDownloadTest : public HttpClientTest {
protected:
    QString target() const { return dir.filePath("ggml-small.bin"); }
    QStringList entries() const {
        // Hidden entries are listed too, so a leftover temporary file starting with a dot would
        // show up.
        return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    static QByteArray payload() {
        QByteArray data;
        // 300000 bytes, each (i * 7) % 251, so the pattern is not aligned to the 32 KiB chunks.
        for (int i = 0; i < 300000; ++i) data += static_cast<char>((i * 7) % 251);
        return data;
    }

    QTemporaryDir dir;
};

TEST_F(HttpDownloadTest, StreamsBodyToFileWithProgress) {
    const QByteArray data = payload();
    FakeReply reply;
    reply.body = data;
    reply.header("Content-Type", "application/octet-stream");
    reply.chunkSize = 32768;
    reply.chunkDelay = 10ms;
    server.on("GET", "/ggml-small.bin", reply);
    // An older file already sits at the target. The download must replace it.
    writeAll(target(), "previous model");

    std::vector<std::pair<qint64, qint64>> progress;
    const QByteArray sha = QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
    const HttpResponse response = runTask(client.download(
        HttpRequest::get(server.url("/ggml-small.bin")), target(),
        [&](qint64 received, qint64 total) { progress.emplace_back(received, total); }, sha));

    EXPECT_EQ(response.error, HttpError::None);
    EXPECT_EQ(response.status, 200);
    // The body is written to the file, so it is not kept in the response.
    EXPECT_TRUE(response.body.isEmpty());
    EXPECT_EQ(readAll(target()), data);
    // The finished file has mode 0600, and it is the only entry left in the folder, with no
    // temporary file remaining.
    EXPECT_EQ(test::modeOf(target()), 0600);
    EXPECT_EQ(entries(), QStringList{"ggml-small.bin"});
    ASSERT_GE(progress.size(), 2u);
    for (size_t i = 1; i < progress.size(); ++i) {
        EXPECT_GE(progress[i].first, progress[i - 1].first);
    }
    // Received counts never go down, and the last report has received equal to total, both the
    // full size.
    EXPECT_EQ(progress.back(), std::make_pair(qint64(data.size()), qint64(data.size())));
}

TEST_F(HttpDownloadTest, FailureLeavesNoPartialFileAndKeepsTheOldOne) {
    const QByteArray data = payload();
    FakeReply dropped;
    dropped.body = data;
    dropped.dropAfterBytes = 100000;
    FakeReply stalls;
    stalls.body = data;
    stalls.chunkSize = 100000;
    stalls.chunkDelay = 2000ms;
    FakeReply ok;
    ok.body = data;

    struct Case {
        const char* name;
        FakeReply reply;
        QByteArray sha;
        HttpError error;
        int status;
    };
    const std::vector<Case> cases = {
        {"connection dropped midway", dropped, {}, HttpError::ConnectionClosed, 0},
        {"server stalls", stalls, {}, HttpError::TimedOut, 0},
        {"checksum differs", ok, QByteArray(64, 'a'), HttpError::ChecksumMismatch, 0},
        // A SHA-1 digest is checked as SHA-1: the body's SHA-256 cut to 40 digits must not pass.
        {"sha-1 differs", ok, QByteArray(40, 'b'), HttpError::ChecksumMismatch, 0},
        {"sha-256 prefix given as sha-1", ok,
         QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex().left(40),
         HttpError::ChecksumMismatch, 0},
        {"not found", FakeReply::text(404, "no such model"), {}, HttpError::None, 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeAll(target(), "previous model");
        server.on("GET", "/ggml-small.bin", c.reply);
        HttpRequest request = HttpRequest::get(server.url("/ggml-small.bin"));
        // 300 ms is well below the 2 s pause in the stall case, so that case ends with TimedOut.
        request.setTimeout(300ms);
        const HttpResponse response = runTask(client.download(request, target(), {}, c.sha));
        EXPECT_EQ(response.error, c.error);
        EXPECT_EQ(response.status, c.status);
        EXPECT_FALSE(response.isSuccess());
        // Every failure leaves the previous file's content in place and no other entries in the
        // folder.
        EXPECT_EQ(readAll(target()), "previous model");
        EXPECT_EQ(entries(), QStringList{"ggml-small.bin"});
        if (c.status == 404) {
            EXPECT_EQ(response.body, "no such model");
        }
    }
}

TEST_F(HttpDownloadTest, NothingLargerThanTheExpectedSizeIsKept) {
    const QByteArray data = payload();
    FakeReply declared;
    declared.body = data;
    FakeReply chunked = declared;
    chunked.chunked = true;
    chunked.chunkSize = 32768;
    for (const FakeReply& reply : {declared, chunked}) {
        SCOPED_TRACE(reply.chunked ? "chunked" : "with a length");
        writeAll(target(), "previous model");
        server.on("GET", "/ggml-small.bin", reply);
        HttpRequest request = HttpRequest::get(server.url("/ggml-small.bin"));
        // One byte short of the payload gives TooLarge, whether the length is announced or the
        // body is chunked. The same download with the limit equal to the size succeeds.
        request.setAnswerLimit(data.size() - 1);
        const HttpResponse response = runTask(client.download(request, target()));
        EXPECT_EQ(response.error, HttpError::TooLarge);
        EXPECT_EQ(readAll(target()), "previous model");
        EXPECT_EQ(entries(), QStringList{"ggml-small.bin"});

        request.setAnswerLimit(data.size());
        EXPECT_EQ(runTask(client.download(request, target())).error, HttpError::None);
        EXPECT_EQ(readAll(target()), data);
    }
}

TEST_F(HttpDownloadTest, AcceptsAMatchingSha1Digest) {
    const QByteArray data = payload();
    FakeReply reply;
    reply.body = data;
    server.on("GET", "/ggml-small.bin", reply);
    const QByteArray sha1 = QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
    const HttpResponse response = runTask(client.download(
        HttpRequest::get(server.url("/ggml-small.bin")), target(), {}, sha1.toUpper()));
    EXPECT_EQ(response.error, HttpError::None);
    EXPECT_EQ(readAll(target()), data);
}

TEST_F(HttpDownloadTest, CancelledDownloadRemovesItsTemporaryFile) {
    FakeReply slow;
    slow.body = payload();
    slow.chunkSize = 1000;
    slow.chunkDelay = 50ms;
    server.on("GET", "/ggml-small.bin", slow);
    auto cancel = makeHttpCancel();
    HttpRequest request = HttpRequest::get(server.url("/ggml-small.bin"));
    request.setCancel(cancel);

    bool sawTemporary = false;
    const HttpResponse response =
        runTask(client.download(request, target(), [&](qint64 received, qint64) {
            // Once 3000 bytes have arrived, the folder holds exactly one entry, a temporary file
            // starting with ".download-". The callback then cancels.
            if (received < 3000) return;
            sawTemporary = entries().size() == 1 && entries().first().startsWith(".download-");
            cancel->cancel();
        }));
    EXPECT_EQ(response.error, HttpError::Cancelled);
    EXPECT_TRUE(sawTemporary);
    // After the cancel, no temporary file remains, and since no older file existed, the folder is
    // empty.
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(HttpDownloadTest, MissingFolderIsReportedWithoutSending) {
    // The target's folder does not exist, so the download fails with InvalidRequest and no request
    // is sent.
    const HttpResponse response = runTask(client.download(
        HttpRequest::get(server.url("/ggml-small.bin")), dir.filePath("absent/ggml-small.bin")));
    EXPECT_EQ(response.error, HttpError::InvalidRequest);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(FakeHttpServerTest, QueuedAnswersComeFirstInOrder) {
    FakeHttpServer server;
    server.enqueue("GET", "/config", FakeReply::json(401, "{}"));
    server.enqueue("GET", "/config", FakeReply::json(500, "{}"));
    server.on("GET", "/config", FakeReply::json(200, "{}"));
    HttpClient client;
    std::vector<int> statuses;
    for (int i = 0; i < 4; ++i) {
        // The queued 401 and 500 are served first, in order. After them the route's 200 answers
        // every request.
        statuses.push_back(runTask(client.send(HttpRequest::get(server.url("/config")))).status);
    }
    EXPECT_EQ(statuses, (std::vector<int>{401, 500, 200, 200}));
    EXPECT_EQ(runTask(client.send(HttpRequest::get(server.url("/other")))).status, 404);
    // Five requests: four on the route plus the unrouted path that got a 404. Unrouted requests
    // are counted too.
    EXPECT_EQ(server.requestCount(), 5u);
}

}  // namespace
}  // namespace pralo
