// Every request to the backend, to Google's sign-in and to the update feed
// ends within limits of its own kind, whatever the peer does: a peer that
// trickles its answer a byte at a time (never idle for long) is left at the
// answer's limit. And a request that may have been carried out (the meeting
// e-mail) goes once.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "backend/auto_updater.h"
#include "backend/backend_client.h"
#include "backend/backend_fixture.h"
#include "backend/google_auth_manager.h"
#include "core/peer_limits.h"
#include "support/fake_browser.h"
#include "support/fake_http_server.h"
#include "support/spin.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::ScopedEnv;

// `body` (JSON) sent in five pieces spread over about `over`, behind
// headers that come at once.
FakeReply trickled(const QByteArray& body, std::chrono::milliseconds over) {
    FakeReply reply = FakeReply::json(200, body);
    reply.chunkSize = (body.size() + 4) / 5;
    reply.chunkDelay = over / 5;
    return reply;
}

// Clears the limits a test put in place of the table, however it ends.
struct PeerLimitsGuard {
    ~PeerLimitsGuard() { setPeerLimitsForTesting({}); }
};

class PeerLimitsTest : public test::BackendTest {
protected:
    PeerLimitsTest() {
        pointAt(server.baseUrl());
        storeToken(QStringLiteral("tok"));
    }

    // What one request asks of `server`, and whether it took the answer.
    struct Operation {
        const char* name;
        PeerRequest kind;
        QByteArray method;
        QByteArray path;
        QByteArray answer;  // a good answer, as JSON
        std::function<QCoro::Task<bool>()> send;
    };
    // Whether a good answer came, by each request's own notion of it.
    QCoro::Task<bool> backendAnswered(QString method, QString path) {
        QCoro::Task<BackendAnswer> asking =
            client.request(method, path, QJsonObject{{QStringLiteral("a"), 1}}, tok);
        const BackendAnswer answer = co_await std::move(asking);
        co_return answer.has_value();
    }
    QCoro::Task<bool> emailSent() {
        QCoro::Task<bool> sending =
            client.sendMeetingEmail(me, QStringLiteral("Notes"), QJsonObject(),
                                    QStringLiteral("today"), QStringLiteral("1:00"), QString(),
                                    QStringLiteral("the words"), {QStringLiteral("you@x.test")});
        co_return co_await std::move(sending);
    }
    QCoro::Task<bool> tokenAnswered() {
        std::vector<std::pair<QString, QString>> fields{
            {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}};
        QCoro::Task<std::optional<QJsonObject>> posting =
            google.postForm(GoogleAuthManager::tokenURI(), std::move(fields));
        const std::optional<QJsonObject> answer = co_await std::move(posting);
        co_return answer.has_value();
    }
    QCoro::Task<bool> userInfoAnswered() {
        QCoro::Task<std::optional<QJsonObject>> fetching = google.fetchUserInfo(tok);
        const std::optional<QJsonObject> answer = co_await std::move(fetching);
        co_return answer.has_value();
    }
    QCoro::Task<bool> updateChecked() {
        QCoro::Task<AutoUpdater::CheckResult> checking = updater.checkForUpdates();
        const AutoUpdater::CheckResult result = co_await std::move(checking);
        co_return result.kind != AutoUpdater::CheckResult::Kind::failed;
    }

    std::vector<Operation> operations() {
        return {
            {"a backend request", PeerRequest::Backend, "POST", "/api/v1/profile", R"({"ok":true})",
             [this] {
                 return backendAnswered(QStringLiteral("POST"), QStringLiteral("/profile"));
             }},
            {"the statistics sync", PeerRequest::BackendStatsSync, "POST", "/api/v1/stats/sync",
             R"({"total_words":7})",
             [this] {
                 return backendAnswered(QStringLiteral("POST"), QStringLiteral("/stats/sync"));
             }},
            {"the meeting e-mail", PeerRequest::BackendMeetingEmail, "POST",
             "/api/v1/meeting/email", R"({"sent":true})", [this] { return emailSent(); }},
            {"Google's token exchange", PeerRequest::GoogleSignIn, "POST", "/token",
             R"({"access_token":"at","expires_in":3600})", [this] { return tokenAnswered(); }},
            {"Google's user info", PeerRequest::GoogleSignIn, "GET", "/userinfo",
             R"({"email":"me@example.test","name":"Me"})", [this] { return userInfoAnswered(); }},
            {"the update check", PeerRequest::UpdateFeed, "GET", "/latest.json",
             R"({"version":"1.0.0","url":"https://tandril.example/download"})",
             [this] { return updateChecked(); }},
        };
    }

    const QString tok = QStringLiteral("tok");
    const QString me = QStringLiteral("me@example.test");
    FakeHttpServer server;
    ScopedEnv tokenUrl{"PRALO_GOOGLE_TOKEN_URL", server.url("/token").toEncoded()};
    ScopedEnv userInfoUrl{"PRALO_GOOGLE_USERINFO_URL", server.url("/userinfo").toEncoded()};
    ScopedEnv feedUrl{"PRALO_UPDATE_FEED_URL", server.url("/latest.json").toEncoded()};
    test::FakeBrowser browser;
    GoogleAuthManager google;
    AutoUpdater updater{"1.0.0"};
    PeerLimitsGuard limitsGuard;
};

// Each request keeps the limit of its own kind: with that kind's answer
// limit made short (every other kind keeps the table's, which is far
// longer), an answer that trickles in within it is taken and one that
// trickles on past it is not, however busy the line stays.
TEST_F(PeerLimitsTest, EachRequestEndsWithinTheLimitOfItsKind) {
    // Wide enough that a loaded machine's pauses do not decide it.
    const auto limit = 1500ms;
    const auto margin = 600ms;
    for (const Operation& op : operations()) {
        SCOPED_TRACE(op.name);
        const PeerLimits shorter{{5s, limit}, peerLimits(op.kind).answerBytes};
        setPeerLimitsForTesting([kind = op.kind, shorter](PeerRequest asked) {
            return asked == kind ? std::optional(shorter) : std::nullopt;
        });
        for (const bool inside : {true, false}) {
            SCOPED_TRACE(inside ? "trickles within the limit" : "trickles past the limit");
            server.clearJournal();
            server.on(op.method, op.path,
                      trickled(op.answer, inside ? limit - margin : limit + margin));
            EXPECT_EQ(run(op.send()), inside);
            EXPECT_EQ(server.requestCount(), 1u) << "sent once";
        }
        setPeerLimitsForTesting({});
    }
}

// The table's own limits, for a backend peer that sends one byte every few
// seconds: a byte every five seconds meets the backend's time-out (or its
// answer's limit), and a byte every four (never silent for as long) meets its
// answer's limit; either way the request ends instead of in a minute and a
// half.
TEST_F(PeerLimitsTest, ABackendPeerThatSendsAByteEveryFewSecondsIsLeftWithinItsLimits) {
    const HttpRequest::WorkLimits limits = peerLimits(PeerRequest::Backend).time;
    // The premise: four seconds is never silent for long enough, five is.
    ASSERT_GT(limits.idle, 4s);
    ASSERT_LE(limits.idle, 5s);
    ASSERT_LT(limits.answer, 20s);
    for (const auto every : {5s, 4s}) {
        SCOPED_TRACE(every.count());
        FakeReply slow = FakeReply::json(200, R"({"groq_api_key":"k"})");
        slow.chunkSize = 1;
        slow.chunkDelay = every;
        server.clearJournal();
        server.on("GET", "/api/v1/config", slow);
        const BackendAnswer answer = test::runTask(
            client.request(QStringLiteral("GET"), QStringLiteral("/config"), std::nullopt, tok),
            25s);
        EXPECT_EQ(answer, std::nullopt);
        EXPECT_EQ(server.requestCount(), 1u);
    }
}

// The e-mail may have gone out once its request has: whatever becomes of the
// answer (none, a closed or reset connection, an error, a refused token, one
// that comes too late), it counts as not sent and is never sent again by
// itself.
TEST_F(PeerLimitsTest, AMeetingEmailIsSentOnceWhateverBecomesOfItsAnswer) {
    const PeerLimits shorter{{5s, 300ms}, peerLimits(PeerRequest::BackendMeetingEmail).answerBytes};
    setPeerLimitsForTesting([shorter](PeerRequest kind) {
        return kind == PeerRequest::BackendMeetingEmail ? std::optional(shorter) : std::nullopt;
    });
    FakeReply closed;
    closed.drop = true;
    FakeReply reset;
    reset.reset = true;
    FakeReply cut = FakeReply::json(200, R"({"sent":true})");
    cut.dropAfterBytes = 3;
    FakeReply late = FakeReply::json(200, R"({"sent":true})");
    late.delay = 1s;
    struct Case {
        const char* name;
        FakeReply reply;
    };
    const std::vector<Case> cases = {
        {"connection closed before an answer", closed},
        {"connection reset before an answer", reset},
        {"connection closed inside the answer", cut},
        {"a server error", FakeReply::json(503, R"({"error":"busy"})")},
        {"a refused token", FakeReply::json(401, "")},
        {"an answer after its limit", late},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearJournal();
        server.on("POST", "/api/v1/meeting/email", c.reply);
        const bool sent = run(emailSent());
        EXPECT_FALSE(sent);
        // Anything sent again would have gone before the answer above.
        test::spin(300);
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_TRUE(server.lastRequest().body.contains("the words"));
    }
}

}  // namespace
}  // namespace pralo
