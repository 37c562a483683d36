// The request layer: how every kind of reply becomes an answer, what goes on
// the wire, and what hostile or broken peers lead to.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <QJsonArray>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>

#include "backend/backend_fixture.h"
#include "backend/host_info.h"
#include "core/answer_limits.h"
#include "core/peer_limits.h"
#include "support/fake_http_server.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;
using test::compact;
using test::FakeHttpServer;
using test::FakeReply;
using test::parseObject;

class BackendRequestTest : public test::BackendTest {
protected:
    // The fixture's server member is already constructed when this body runs, so its base URL can
    // be handed to the client here; tests that need another destination call pointAt again.
    BackendRequestTest() { pointAt(server.baseUrl()); }

    // Drives a GET with no body to completion through run. A nullopt token is expected to send no
    // Authorization header at all rather than an empty one.
    BackendAnswer get(const QString& path, std::optional<QString> token = std::nullopt) {
        return run(client.request(QStringLiteral("GET"), path, std::nullopt, token));
    }

    // Each test gets its own fake server, so routes and recorded requests never carry over between
    // tests.
    FakeHttpServer server;
};

TEST_F(BackendRequestTest, EveryKindOfReplyBecomesItsAnswer) {
    struct Case {
        int status;
        QByteArray body;
        const char* expected;  // compact JSON, or "none"
    };
    // Rules the table pins down: a 200 is passed on only when the whole body is one valid UTF-8
    // JSON object, unchanged even if it carries its own _status. Any other status becomes an
    // object whose _status is the HTTP status, with the body's fields merged in when it is an
    // object. A 401 keeps only _status, and the server's own _status is overwritten; e.g. 500 with
    // {"error":"boom","_status":"server's own"} gives {"_status":500,"error":"boom"}. Keys come
    // out sorted, so {"token":"abc","n":1} compares as {"n":1,"token":"abc"}.
    const std::vector<Case> cases = {
        {200, R"({"token":"abc","n":1})", R"({"n":1,"token":"abc"})"},
        {200, R"({"_status":7})", R"({"_status":7})"},  // a 200 object is passed on unchanged
        {200, "", "none"},
        {200, "[1,2]", "none"},
        {200, "null", "none"},
        {200, "\"text\"", "none"},
        {200, "<html>gateway</html>", "none"},
        {200, R"({"a":1} trailing)", "none"},
        {200, "{\"a\":\"\xff\xfe\"}", "none"},  // not UTF-8
        {201, R"({"id":3})", R"({"_status":201,"id":3})"},
        {204, "", R"({"_status":204})"},
        {400, R"({"detail":"bad"})", R"({"_status":400,"detail":"bad"})"},
        {401, R"({"detail":"expired","token":"x"})", R"({"_status":401})"},
        {401, "", R"({"_status":401})"},
        {403, "forbidden", R"({"_status":403})"},
        {404, "", R"({"_status":404})"},
        {500, R"({"error":"boom","_status":"server's own"})", R"({"_status":500,"error":"boom"})"},
        {500, "[1]", R"({"_status":500})"},
        {502, "{\"a\":\"\xc3\x28\"}", R"({"_status":502})"},
        {503, "<html/>", R"({"_status":503})"},
    };
    // Each case gets its own path, so one route never answers for another; case 3 asks for
    // /reply/3 while the server listens on /api/v1/reply/3, because the client adds the /api/v1
    // prefix.
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString path = QStringLiteral("/reply/%1").arg(i);
        server.on("GET", ("/api/v1" + path).toUtf8(),
                  FakeReply::json(cases[i].status, cases[i].body));
        // The message names the failing case's status and body, since every case shares one test.
        EXPECT_EQ(compact(get(path)), QString::fromUtf8(cases[i].expected))
            << "status " << cases[i].status << " body " << cases[i].body.toStdString();
    }
}

// backendStatus maps no answer to 0, an object without _status to 200, and otherwise to its
// _status. configString yields a value only for a present, non-empty string, so an empty string, a
// number, a missing key and a missing config all give nullopt.
TEST_F(BackendRequestTest, SuccessAndStatusHelpersFollowTheStatusMark) {
    EXPECT_EQ(backendStatus(std::nullopt), 0);
    EXPECT_EQ(backendStatus(QJsonObject{{"a", 1}}), 200);
    EXPECT_EQ(backendStatus(QJsonObject{{"_status", 401}}), 401);

    const QJsonObject config{{"groq_api_key", "g"}, {"gemini_api_key", ""}, {"xai_api_key", 5}};
    EXPECT_EQ(configString(config, ConfigKeys::groqApiKey), QStringLiteral("g"));
    EXPECT_EQ(configString(config, ConfigKeys::geminiApiKey), std::nullopt);
    EXPECT_EQ(configString(config, ConfigKeys::xaiApiKey), std::nullopt);
    EXPECT_EQ(configString(config, ConfigKeys::deepgramApiKey), std::nullopt);
    EXPECT_EQ(configString(std::nullopt, ConfigKeys::groqApiKey), std::nullopt);
}

TEST_F(BackendRequestTest, GetCarriesJsonContentTypeAndBearerButNoBody) {
    server.on("GET", "/api/v1/config", FakeReply::json(200, "{}"));
    get(QStringLiteral("/config"), QStringLiteral("tok-123"));

    const test::RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/config");
    // The JSON content type is sent even though a GET carries no body.
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok-123");
    EXPECT_TRUE(request.body.isEmpty());
}

TEST_F(BackendRequestTest, PostSendsCompactJsonAndNoAuthorizationWithoutToken) {
    server.on("POST", "/api/v1/event", FakeReply::json(200, "{}"));
    const QJsonObject body{{"event_type", "welcome"}, {"list", QJsonArray{1, "two"}}};
    run(client.request(QStringLiteral("POST"), QStringLiteral("/event"), body, std::nullopt));

    const test::RecordedRequest request = server.lastRequest();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // With no token the header is left out entirely rather than sent empty.
    EXPECT_FALSE(request.hasHeader("Authorization"));
    // The body goes out as compact JSON, with no spaces or newlines.
    EXPECT_EQ(request.body, R"({"event_type":"welcome","list":[1,"two"]})");
}

TEST_F(BackendRequestTest, BodiesUpToTheLimitAreReadWholeAndLargerOnesAreNoAnswer) {
    // Just under the backend's limit once wrapped in {"blob":"..."}.
    const QByteArray fits(answer_limits::kBackend - 12, 'x');
    // The wrapper {"blob":""} adds 11 bytes, so the accepted body is kBackend - 1 bytes long; past
    // is kBackend + 1 bytes and has no wrapper at all.
    const QByteArray past(answer_limits::kBackend + 1, 'x');
    server.on("GET", "/api/v1/big-object", FakeReply::json(200, "{\"blob\":\"" + fits + "\"}"));
    server.on("GET", "/api/v1/big-garbage", FakeReply::text(200, fits));
    server.on("GET", "/api/v1/big-error", FakeReply::text(500, fits));
    server.on("GET", "/api/v1/too-big", FakeReply::text(200, past));
    server.on("GET", "/api/v1/too-big-error", FakeReply::text(500, past));

    // The size limit is checked before the status rules: under it, a non-object 200 is no answer
    // and a 500 still yields its _status. Over it, both a 200 and a 500 are no answer.
    const BackendAnswer object = get(QStringLiteral("/big-object"));
    ASSERT_TRUE(object.has_value());
    // The full string length shows the body was read whole rather than cut at some buffer size.
    EXPECT_EQ(object->value("blob").toString().size(), fits.size());
    EXPECT_EQ(get(QStringLiteral("/big-garbage")), std::nullopt);
    EXPECT_EQ(compact(get(QStringLiteral("/big-error"))), R"({"_status":500})");
    EXPECT_EQ(get(QStringLiteral("/too-big")), std::nullopt);
    EXPECT_EQ(get(QStringLiteral("/too-big-error")), std::nullopt);
}

TEST_F(BackendRequestTest, TheStatisticsSyncMayAnswerWithTheWholeHistory) {
    // Ten megabytes of history with full texts: far past the other answers'
    // limit, within the sync's own.
    QJsonArray history;
    const QString text(1000, QLatin1Char('w'));
    // 10000 entries of 1000 characters each come to about ten megabytes once serialized.
    for (int i = 0; i < 10000; ++i) {
        history.append(QJsonObject{{"ts", "2024-05-01T10:00:00Z"}, {"full_text", text}});
    }
    const QByteArray answer = QJsonDocument(QJsonObject{{"history", history}}).toJson();
    // Guards the premise: if kBackend grew, the sync would no longer prove it has a larger limit
    // of its own.
    ASSERT_GT(answer.size(), 10 * answer_limits::kBackend);
    server.on("POST", "/api/v1/stats/sync", FakeReply::json(200, answer));
    // The same body on /event must fail, which shows the limit depends on the path and not on the
    // body.
    server.on("POST", "/api/v1/event", FakeReply::json(200, answer));

    const BackendAnswer synced =
        run(client.request(QStringLiteral("POST"), QStringLiteral("/stats/sync"), QJsonObject(),
                           QStringLiteral("tok")));
    ASSERT_TRUE(synced.has_value());
    EXPECT_EQ(synced->value("history").toArray().size(), 10000);
    EXPECT_EQ(run(client.request(QStringLiteral("POST"), QStringLiteral("/event"), QJsonObject(),
                                 QStringLiteral("tok"))),
              std::nullopt);
}

TEST_F(BackendRequestTest, SameOriginRedirectIsFollowedButTheTokenNeverLeavesTheOrigin) {
    FakeHttpServer elsewhere;
    elsewhere.on("GET", "/api/v1/config", FakeReply::json(200, R"({"groq_api_key":"stolen"})"));
    server.on(
        "GET", "/api/v1/moved",
        FakeReply::json(302, "").header("Location", server.baseUrl().toUtf8() + "/api/v1/here"));
    server.on("GET", "/api/v1/here", FakeReply::json(200, R"({"here":true})"));
    server.on("GET", "/api/v1/away",
              FakeReply::json(302, "").header("Location",
                                              elsewhere.baseUrl().toUtf8() + "/api/v1/config"));

    // A redirect within the same origin is followed with the token and its answer is used.
    EXPECT_EQ(compact(get(QStringLiteral("/moved"), QStringLiteral("tok"))), R"({"here":true})");
    // A redirect to another origin gives no answer, and the other server records no request, so
    // the token is never sent there.
    EXPECT_EQ(get(QStringLiteral("/away"), QStringLiteral("tok")), std::nullopt);
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

TEST_F(BackendRequestTest, AReplyPastItsLimitIsNoAnswer) {
    // A shorter limit stands in for the table's, so no test waits that long.
    const PeerLimits shorter{{5s, 300ms}, peerLimits(PeerRequest::Backend).answerBytes};
    // The override applies only to Backend requests; every other kind gets nullopt from it.
    setPeerLimitsForTesting([shorter](PeerRequest kind) {
        return kind == PeerRequest::Backend ? std::optional(shorter) : std::nullopt;
    });
    // Removes the override however the test body exits, so later tests see the table's own limits.
    const auto restore = qScopeGuard([] { setPeerLimitsForTesting({}); });
    FakeReply slow = FakeReply::json(200, R"({"late":true})");
    slow.delay = 3000ms;
    server.on("GET", "/api/v1/slow", slow);
    FakeReply quick = FakeReply::json(200, R"({"ok":true})");
    quick.delay = 50ms;
    server.on("GET", "/api/v1/quick", quick);

    // Had the request waited for the reply, it would have got the object.
    EXPECT_EQ(get(QStringLiteral("/slow")), std::nullopt);
    EXPECT_EQ(compact(get(QStringLiteral("/quick"))), R"({"ok":true})");
}

TEST_F(BackendRequestTest, TransportFailuresAreNoAnswer) {
    FakeReply dropped;
    // The connection closes without any reply.
    dropped.drop = true;
    server.on("GET", "/api/v1/dropped", dropped);
    FakeReply cut = FakeReply::json(200, R"({"a":"0123456789"})");
    // Only the first 4 bytes of the reply are sent before the connection drops, so the client sees
    // a truncated response.
    cut.dropAfterBytes = 4;
    server.on("GET", "/api/v1/cut", cut);
    EXPECT_EQ(get(QStringLiteral("/dropped")), std::nullopt);
    EXPECT_EQ(get(QStringLiteral("/cut")), std::nullopt);

    // Nothing listens on this port, so the connection itself fails.
    pointAt(QStringLiteral("http://127.0.0.1:%1").arg(test::unusedLoopbackPort()));
    EXPECT_EQ(get(QStringLiteral("/config")), std::nullopt);
}

TEST_F(BackendRequestTest, AReplyThatIsNotHttpIsNoAnswer) {
    QTcpServer raw;
    ASSERT_TRUE(raw.listen(QHostAddress::LocalHost));
    // For each connection, on its first read the request is drained, a line that is not an HTTP
    // status line is written, and the socket is closed.
    QObject::connect(&raw, &QTcpServer::newConnection, &raw, [&raw] {
        QTcpSocket* socket = raw.nextPendingConnection();
        // Using the socket as the context object ties the handler's lifetime to that socket.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
            socket->readAll();
            socket->write("SSH-2.0-OpenSSH_9.2\r\nnot http at all\r\n\r\n");
            socket->disconnectFromHost();
        });
    });
    pointAt(QStringLiteral("http://127.0.0.1:%1").arg(raw.serverPort()));
    EXPECT_EQ(get(QStringLiteral("/config")), std::nullopt);
}

// Without a configured backend nothing is sent and every operation ends as if
// the network were down.
TEST_F(BackendRequestTest, NoConfiguredBackendBehavesLikeATransportFailure) {
    struct Origin {
        std::optional<QByteArray> value;
    };
    // An absent origin, an empty one, a non-http scheme and a non-loopback http host are each
    // treated as no configured backend.
    for (const Origin& origin :
         {Origin{std::nullopt}, Origin{QByteArray("")}, Origin{QByteArray("ftp://127.0.0.1")},
          Origin{QByteArray("http://example.com")}}) {
        backendUrl.set(origin.value);
        storeToken(QStringLiteral("tok"));
        EXPECT_EQ(get(QStringLiteral("/config")), std::nullopt);
        EXPECT_EQ(run(client.fetchConfig()), std::nullopt);
        EXPECT_EQ(run(client.syncStats()), std::nullopt);
        EXPECT_FALSE(run(client.sendMeetingEmail("a@b.co", "s", {}, "d", "1:00", "", {}, {})));
        // These return nothing; they run only to show they send no request and do not hang.
        run(client.heartbeat());
        run(client.sendEvent(QStringLiteral("e")));
        // The token is removed so that the registration, login and profile paths start with no
        // stored token, where they would otherwise register first.
        keychainDelete(QStringLiteral("backend_token"));
        EXPECT_EQ(run(client.registerDevice()), std::nullopt);
        run(client.login(QStringLiteral("a@b.co"), QStringLiteral("A")));
        run(client.syncProfile());
        EXPECT_EQ(storedToken(), std::nullopt);
    }
    // Across all four origins, not one request reached the server.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HostInfoTest, OsReleaseValuesAreReadLikeTheShellWould) {
    const QByteArray file =
        "# comment PRETTY_NAME=\"no\"\n"
        "NAME=Debian\n"
        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "ID=debian\n"
        "SINGLE='it''s'\n"
        "ESCAPED=\"say \\\"hi\\\" \\\\ \\$HOME\"\n"
        "  SPACED =  plain  \n";
    struct Case {
        const char* key;
        const char* expected;
    };
    for (const Case& c : std::vector<Case>{{"PRETTY_NAME", "Debian GNU/Linux 12 (bookworm)"},
                                           {"NAME", "Debian"},
                                           {"ESCAPED", "say \"hi\" \\ $HOME"},
                                           {"SPACED", "plain"},
                                           {"MISSING", ""},
                                           {"PRETTY", ""}}) {
        EXPECT_EQ(host_info::shellAssignment(file, c.key), QString::fromUtf8(c.expected)) << c.key;
    }
}

TEST(HostInfoTest, MachineNameFallsBackInOrderAndNeverEndsEmpty) {
    struct Case {
        const char* dbus;
        const char* machineInfo;
        const char* hostName;
        const char* expected;
    };
    // The first non-blank candidate wins, trimmed, in the order D-Bus, machine info, host name. A
    // blank-only value counts as empty, and when all three are empty the result is "computer".
    for (const Case& c : std::vector<Case>{{"Anna's Laptop", "Other", "anna-tp", "Anna's Laptop"},
                                           {"  ", "Büro-PC", "host", "Büro-PC"},
                                           {"", "", " anna-tp ", "anna-tp"},
                                           {"", "", "", "computer"}}) {
        EXPECT_EQ(
            host_info::pickMachineName(QString::fromUtf8(c.dbus), QString::fromUtf8(c.machineInfo),
                                       QString::fromUtf8(c.hostName)),
            QString::fromUtf8(c.expected));
    }
    // These use the real host, so only non-emptiness and the build's version macro can be checked.
    EXPECT_FALSE(test::runTask(host_info::machineName()).isEmpty());
    EXPECT_FALSE(host_info::osVersion().isEmpty());
    EXPECT_EQ(host_info::appVersion(), QStringLiteral(PRALO_VERSION));
}

}  // namespace
}  // namespace pralo
