// Registration and the token rules: for each operation, with or without a
// stored token and a script of answers, exactly which requests go out, with
// which token, what the operation yields and which token is stored afterwards.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "backend/backend_fixture.h"
#include "backend/host_info.h"
#include "support/fake_http_server.h"
#include "support/manual_time_service.h"

namespace pralo {
namespace {

using test::compact;
using test::FakeHttpServer;
using test::FakeReply;

// Short names for the scripted answers.
FakeReply ok(const QByteArray& body = "{}") {
    return FakeReply::json(200, body);
}
// Any status code with a JSON body, "{}" unless one is given.
FakeReply status(int code, const QByteArray& body = "{}") {
    return FakeReply::json(code, body);
}
FakeReply issued(const QByteArray& token) {
    // The token is pasted into the JSON text as is, so issued("") yields an empty-string token.
    return FakeReply::json(200, R"({"token":")" + token + R"("})");
}

using Operation = std::function<QCoro::Task<QString>(BackendClient&)>;

// Each operation run to a printable result.
QCoro::Task<QString> doFetchConfig(BackendClient& c) {
    // A missing answer compacts to "none", which is what the table's kNone matches.
    co_return compact(co_await c.fetchConfig());
}
QCoro::Task<QString> doHeartbeat(BackendClient& c) {
    co_await c.heartbeat();
    // Operations that return nothing yield an empty string, so only their requests and the stored
    // token are compared.
    co_return QString();
}
QCoro::Task<QString> doEvent(BackendClient& c) {
    co_await c.sendEvent(QStringLiteral("onboarding_profession"));
    co_return QString();
}
QCoro::Task<QString> doLogin(BackendClient& c) {
    co_await c.login(QStringLiteral("ada@example.org"), QStringLiteral("Ada"));
    co_return QString();
}
QCoro::Task<QString> doProfile(BackendClient& c) {
    co_await c.syncProfile();
    co_return QString();
}
QCoro::Task<QString> doStats(BackendClient& c) {
    const BackendAnswer answer = co_await c.syncStats();
    co_return compact(answer);
}
QCoro::Task<QString> doEmail(BackendClient& c) {
    QJsonObject notes;
    notes.insert(QStringLiteral("summary"), QStringLiteral("s"));
    const bool sent = co_await c.sendMeetingEmail(
        QStringLiteral("ada@example.org"), QStringLiteral("Meeting Notes: Plan"), notes,
        QStringLiteral("March 14, 2026"), QStringLiteral("12m 5s"), QString(), std::nullopt,
        QStringList());
    // Reduces the bool to a word, so it can be compared like the other results.
    co_return sent ? QStringLiteral("sent") : QStringLiteral("not sent");
}
QCoro::Task<QString> doRegister(BackendClient& c) {
    const std::optional<QString> token = co_await c.registerDevice();
    // "none" stands for a registration that produced no token.
    co_return token.value_or(QStringLiteral("none"));
}

struct Step {
    QByteArray method;
    // The path is given without the /api/v1 prefix, which the test adds when it enqueues the step.
    QByteArray path;  // below /api/v1
    FakeReply reply;
};

struct Case {
    const char* name;
    Operation operation;
    // The token placed in the keychain before the operation runs; nullopt leaves the keychain
    // empty.
    std::optional<QString> stored;
    std::vector<Step> script;
    // "METHOD /path token" per request sent, "-" for no token.
    std::vector<QString> sent;
    QString result;
    // The keychain's token once the operation ends.
    std::optional<QString> storedAfter;
};

const QString kOld = QStringLiteral("old");
const QString kNew = QStringLiteral("new");
const QByteArray kConfig = R"({"groq_api_key":"g"})";
// The compacted form of kConfig, which is what a passed-on 200 config answer prints as.
const QString kConfigOut = QStringLiteral(R"({"groq_api_key":"g"})");
const QString kNone = QStringLiteral("none");

std::vector<Case> cases() {
    // Read a case as a trace; for example, "config refused, registered, retried" sends GET with
    // old and gets 401, then registers with no token, then repeats with new. It ends with the
    // config and new stored. Rules the table shows: a failed registration keeps the old token, and
    // only one retry follows a refusal. A config 500 still returns its merged object, while a
    // stats 500 gives "none". Registration never sends a token, and a token that is a number,
    // missing, empty or not JSON leaves the old token in place.
    return {
        // Remote configuration: register first, one retry after a refusal.
        {"config with token",
         doFetchConfig,
         kOld,
         {{"GET", "/config", ok(kConfig)}},
         {"GET /config old"},
         kConfigOut,
         kOld},
        {"config registers first",
         doFetchConfig,
         std::nullopt,
         {{"POST", "/register", issued("new")}, {"GET", "/config", ok(kConfig)}},
         {"POST /register -", "GET /config new"},
         kConfigOut,
         kNew},
        {"config without registration",
         doFetchConfig,
         std::nullopt,
         {{"POST", "/register", status(500)}},
         {"POST /register -"},
         kNone,
         std::nullopt},
        {"config refused, registered, retried",
         doFetchConfig,
         kOld,
         {{"GET", "/config", status(401)},
          {"POST", "/register", issued("new")},
          {"GET", "/config", ok(kConfig)}},
         {"GET /config old", "POST /register -", "GET /config new"},
         kConfigOut,
         kNew},
        {"config refused twice",
         doFetchConfig,
         kOld,
         {{"GET", "/config", status(401)},
          {"POST", "/register", issued("new")},
          {"GET", "/config", status(401)}},
         {"GET /config old", "POST /register -", "GET /config new"},
         kNone,
         kNew},
        {"config refused, registration fails",
         doFetchConfig,
         kOld,
         {{"GET", "/config", status(401)}, {"POST", "/register", status(502, "<html/>")}},
         {"GET /config old", "POST /register -"},
         kNone,
         kOld},
        {"config server error",
         doFetchConfig,
         kOld,
         {{"GET", "/config", status(500, kConfig)}},
         {"GET /config old"},
         QStringLiteral(R"({"_status":500,"groq_api_key":"g"})"),
         kOld},

        // Heartbeat: skipped without a token; a refusal registers, no retry.
        {"heartbeat without token", doHeartbeat, std::nullopt, {}, {}, QString(), std::nullopt},
        {"heartbeat",
         doHeartbeat,
         kOld,
         {{"POST", "/heartbeat", ok()}},
         {"POST /heartbeat old"},
         QString(),
         kOld},
        {"heartbeat refused",
         doHeartbeat,
         kOld,
         {{"POST", "/heartbeat", status(401)}, {"POST", "/register", issued("new")}},
         {"POST /heartbeat old", "POST /register -"},
         QString(),
         kNew},
        {"heartbeat server error",
         doHeartbeat,
         kOld,
         {{"POST", "/heartbeat", status(500)}},
         {"POST /heartbeat old"},
         QString(),
         kOld},

        // Event, login, profile: register first; a refusal is not acted on.
        {"event registers first",
         doEvent,
         std::nullopt,
         {{"POST", "/register", issued("new")}, {"POST", "/event", ok()}},
         {"POST /register -", "POST /event new"},
         QString(),
         kNew},
        {"event without registration",
         doEvent,
         std::nullopt,
         {{"POST", "/register", ok(R"({"token":42})")}},
         {"POST /register -"},
         QString(),
         std::nullopt},
        {"event refused",
         doEvent,
         kOld,
         {{"POST", "/event", status(401)}},
         {"POST /event old"},
         QString(),
         kOld},
        {"login refused",
         doLogin,
         kOld,
         {{"POST", "/login", status(401)}},
         {"POST /login old"},
         QString(),
         kOld},
        {"login registers first",
         doLogin,
         std::nullopt,
         {{"POST", "/register", issued("new")}, {"POST", "/login", ok()}},
         {"POST /register -", "POST /login new"},
         QString(),
         kNew},
        {"profile refused",
         doProfile,
         kOld,
         {{"POST", "/profile", status(401)}},
         {"POST /profile old"},
         QString(),
         kOld},
        {"profile without registration",
         doProfile,
         std::nullopt,
         {{"POST", "/register", ok(R"({"no_token":true})")}},
         {"POST /register -"},
         QString(),
         std::nullopt},

        // Statistics: register first; a refusal registers and repeats once.
        {"stats",
         doStats,
         kOld,
         {{"POST", "/stats/sync", ok(R"({"total_words":3})")}},
         {"POST /stats/sync old"},
         QStringLiteral(R"({"total_words":3})"),
         kOld},
        {"stats without registration",
         doStats,
         std::nullopt,
         {{"POST", "/register", status(503)}},
         {"POST /register -"},
         kNone,
         std::nullopt},
        {"stats refused, registered, retried",
         doStats,
         kOld,
         {{"POST", "/stats/sync", status(401)},
          {"POST", "/register", issued("new")},
          {"POST", "/stats/sync", ok(R"({"total_words":9})")}},
         {"POST /stats/sync old", "POST /register -", "POST /stats/sync new"},
         QStringLiteral(R"({"total_words":9})"),
         kNew},
        {"stats refused, registration fails",
         doStats,
         kOld,
         {{"POST", "/stats/sync", status(401)}, {"POST", "/register", status(500)}},
         {"POST /stats/sync old", "POST /register -"},
         kNone,
         kOld},
        {"stats refused twice",
         doStats,
         kOld,
         {{"POST", "/stats/sync", status(401)},
          {"POST", "/register", issued("new")},
          {"POST", "/stats/sync", status(401)}},
         {"POST /stats/sync old", "POST /register -", "POST /stats/sync new"},
         kNone,
         kNew},
        {"stats server error",
         doStats,
         kOld,
         {{"POST", "/stats/sync", status(500)}},
         {"POST /stats/sync old"},
         kNone,
         kOld},

        // Meeting e-mail: skipped without a token; only a 200 object counts.
        {"email without token",
         doEmail,
         std::nullopt,
         {},
         {},
         QStringLiteral("not sent"),
         std::nullopt},
        {"email",
         doEmail,
         kOld,
         {{"POST", "/meeting/email", ok(R"({"ok":true})")}},
         {"POST /meeting/email old"},
         QStringLiteral("sent"),
         kOld},
        {"email empty 200",
         doEmail,
         kOld,
         {{"POST", "/meeting/email", ok("")}},
         {"POST /meeting/email old"},
         QStringLiteral("not sent"),
         kOld},
        {"email refused",
         doEmail,
         kOld,
         {{"POST", "/meeting/email", status(401)}},
         {"POST /meeting/email old"},
         QStringLiteral("not sent"),
         kOld},
        {"email rejected",
         doEmail,
         kOld,
         {{"POST", "/meeting/email", status(400)}},
         {"POST /meeting/email old"},
         QStringLiteral("not sent"),
         kOld},
        {"email server error",
         doEmail,
         kOld,
         {{"POST", "/meeting/email", status(500)}},
         {"POST /meeting/email old"},
         QStringLiteral("not sent"),
         kOld},

        // Registration itself.
        {"register",
         doRegister,
         kOld,
         {{"POST", "/register", issued("new")}},
         {"POST /register -"},
         kNew,
         kNew},
        {"register with a number token",
         doRegister,
         kOld,
         {{"POST", "/register", ok(R"({"token":5})")}},
         {"POST /register -"},
         kNone,
         kOld},
        {"register without token",
         doRegister,
         kOld,
         {{"POST", "/register", ok(R"({"id":1})")}},
         {"POST /register -"},
         kNone,
         kOld},
        {"register with an empty token",
         doRegister,
         kOld,
         {{"POST", "/register", issued("")}},
         {"POST /register -"},
         kNone,
         kOld},
        {"register not JSON",
         doRegister,
         kOld,
         {{"POST", "/register", ok("<html/>")}},
         {"POST /register -"},
         kNone,
         kOld},
        {"register refused",
         doRegister,
         std::nullopt,
         {{"POST", "/register", status(401)}},
         {"POST /register -"},
         kNone,
         std::nullopt},
    };
}

// It adds nothing to the base fixture; its client and keychain helpers come from there.
class BackendTokenTest : public test::BackendTest {};

TEST_F(BackendTokenTest, EachOperationSendsExactlyTheRequestsItsTokenRuleAsks) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new server per case, so queued replies and recorded requests from one case never leak
        // into the next.
        FakeHttpServer server;
        pointAt(server.baseUrl());
        // The token is cleared first, so a case with no stored token really starts empty.
        keychainDelete(QStringLiteral("backend_token"));
        if (c.stored) storeToken(*c.stored);
        for (const Step& step : c.script)
            server.enqueue(step.method, "/api/v1" + step.path, step.reply);
        // A new client per case, so any state held by the fixture's client does not affect the
        // case.
        BackendClient fresh;

        EXPECT_EQ(run(c.operation(fresh)), c.result);

        std::vector<QString> sent;
        for (const test::RecordedRequest& request : server.requests()) {
            const QByteArray auth = request.header("Authorization");
            // Both mid(7) calls drop a seven-character prefix: "/api/v1" from the path and "Bearer
            // " from the header. So "/api/v1/config" with "Bearer old" prints as "GET /config
            // old", and a missing header prints "-".
            sent.push_back(QString::fromUtf8(request.method + ' ' + request.path.mid(7) + ' ' +
                                             (auth.isEmpty() ? QByteArray("-") : auth.mid(7))));
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(storedToken(), c.storedAfter);
    }
}

TEST_F(BackendTokenTest, RegistrationSendsTheDeviceDescriptionAndLogsOnlyOnSuccess) {
    FakeHttpServer server;
    pointAt(server.baseUrl());
    server.enqueue("POST", "/api/v1/register", FakeReply::json(500, "{}"));
    server.enqueue("POST", "/api/v1/register",
                   FakeReply::json(200, R"({"token":"tok-secret-77"})"));

    // The failed first attempt writes no log line; only the success in the second attempt logs.
    EXPECT_EQ(run(client.registerDevice()), std::nullopt);
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_EQ(run(client.registerDevice()), QStringLiteral("tok-secret-77"));

    const QJsonObject body = test::parseObject(server.lastRequest().body);
    // The registration body has exactly these four keys and no others, and QJsonObject lists them
    // sorted.
    EXPECT_EQ(body.keys(), (QStringList{"app_version", "device_id", "machine_name", "os_version"}));
    EXPECT_EQ(body.value("device_id").toString(), Config::shared().deviceId);
    EXPECT_EQ(body.value("machine_name").toString(), test::runTask(host_info::machineName()));
    EXPECT_EQ(body.value("os_version").toString(), host_info::osVersion());
    EXPECT_EQ(body.value("app_version").toString(), QStringLiteral(PRALO_VERSION));
    EXPECT_EQ(storedToken(), QStringLiteral("tok-secret-77"));
    EXPECT_EQ(logLines(), QStringList{"[Pralo] Backend: registered"});
}

TEST_F(BackendTokenTest, NoTokenIsTakenFromAnotherOrigin) {
    // The registration carries no credentials, so it may follow a redirect to
    // another loopback origin; what that origin answers is not the backend's.
    FakeHttpServer server;
    FakeHttpServer elsewhere;
    pointAt(server.baseUrl());
    elsewhere.on("POST", "/api/v1/register", issued("planted"));
    // Both methods are answered because a 302 is replayed as GET while a 307 keeps POST.
    elsewhere.on("GET", "/api/v1/register", issued("planted"));  // a 302 turns POST into GET
    for (const int code : {302, 307}) {
        SCOPED_TRACE(code);
        // The journal is cleared on each pass, so the count below covers only this redirect code.
        elsewhere.clearJournal();
        server.on("POST", "/api/v1/register",
                  FakeReply::json(code, "").header("Location",
                                                   elsewhere.url("/api/v1/register").toEncoded()));
        EXPECT_EQ(run(client.registerDevice()), std::nullopt);
        // The credential-free registration did follow the redirect, yet the token it got back is
        // neither returned nor stored.
        EXPECT_EQ(elsewhere.requestCount(), 1u) << "followed, but not believed";
        EXPECT_EQ(storedToken(), std::nullopt);
        EXPECT_FALSE(logLines().contains("[Pralo] Backend: registered"));
    }
    EXPECT_TRUE(
        logLines().contains("[Pralo] ERROR: Backend: ignored an answer from another origin"));

    // A move within the backend's own origin is still followed.
    server.on("POST", "/api/v1/register",
              FakeReply::json(307, "").header("Location", server.url("/api/v1/moved").toEncoded()));
    server.on("POST", "/api/v1/moved", issued("genuine"));
    // A 307 within the backend's own origin is followed, and its token is accepted and stored.
    EXPECT_EQ(run(client.registerDevice()), QStringLiteral("genuine"));
    EXPECT_EQ(storedToken(), QStringLiteral("genuine"));
}

TEST_F(BackendTokenTest, AFailedKeychainWriteStillLetsTheCallUseTheNewToken) {
    FakeHttpServer server;
    pointAt(server.baseUrl());
    server.on("POST", "/api/v1/register", FakeReply::json(200, R"({"token":"fresh"})"));
    server.on("POST", "/api/v1/event", FakeReply::json(200, "{}"));
    // From here every keychain write reports failure.
    secrets.failWith(SecretStatus::Failed);

    run(client.sendEvent(QStringLiteral("welcome")));

    // The event still carries the token just issued, even though it could not be saved.
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer fresh");
    secrets.failWith(std::nullopt);
    EXPECT_EQ(storedToken(), std::nullopt);
    // Nothing stored, so the next call registers again.
    run(client.sendEvent(QStringLiteral("welcome")));
    // Four requests: register and event, then register and event again, because the first token
    // was never stored.
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(BackendTokenTest, TheTokenIsReadAfreshByEveryOperation) {
    FakeHttpServer server;
    pointAt(server.baseUrl());
    server.on("POST", "/api/v1/heartbeat", FakeReply::json(200, "{}"));
    // The token is changed between the two calls with the same client, which shows the client
    // reads it anew each time instead of caching it.
    storeToken(QStringLiteral("first"));
    run(client.heartbeat());
    storeToken(QStringLiteral("second"));
    run(client.heartbeat());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer first");
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer second");
}

TEST_F(BackendTokenTest, TheTokenNeverReachesTheLog) {
    FakeHttpServer server;
    pointAt(server.baseUrl());
    // The queued 401 answers the first sync, and the standing 200 route answers the retry after
    // registration.
    server.enqueue("POST", "/api/v1/stats/sync", FakeReply::json(401, "{}"));
    server.on("POST", "/api/v1/register", FakeReply::json(200, R"({"token":"tok-NEVER-LOGGED"})"));
    server.on("POST", "/api/v1/stats/sync", FakeReply::json(200, "{}"));
    storeToken(QStringLiteral("tok-OLD-NEVER-LOGGED"));
    run(client.syncStats());
    run(client.sendEvent(QStringLiteral("e")));
    const QString all = logLines().join('\n');
    EXPECT_FALSE(all.contains(QStringLiteral("NEVER-LOGGED"))) << all.toStdString();
    // Ensures the check above is not passing merely because nothing was logged.
    EXPECT_FALSE(all.isEmpty());
}

}  // namespace
// A keyring that has not answered may hold a token: nothing registers anew
// (which would replace it), and nothing is sent without it; once it answers,
// its token is used.
TEST_F(BackendTokenTest, AKeyringThatDoesNotAnswerIsNotTakenForAnEmptyOne) {
    using namespace std::chrono_literals;
    FakeHttpServer server;
    pointAt(server.baseUrl());
    server.on("POST", "/api/v1/register", issued("fresh"));
    server.on("POST", "/api/v1/heartbeat", FakeReply::json(200, "{}"));
    server.on("POST", "/api/v1/event", FakeReply::json(200, "{}"));
    // The store already holds a token but does not answer until release is called.
    test::HeldSecretStore held;
    held.items.save(QStringLiteral("com.pralo.voicetotext"), QStringLiteral("backend_token"),
                    "stored");
    // Makes the held store the one in use for the rest of this test.
    test::ScopedSecretStore scoped{&held};
    {
        test::ManualTimeService time;
        // With zero patience, each operation stops waiting for the keyring at once instead of
        // blocking.
        time.setKeychainPatience(0ms);
        // runTaskAdvancing moves the manual clock while the task runs, so waiting out the patience
        // does not depend on real time.
        test::runTaskAdvancing(client.heartbeat(), time);
        test::runTaskAdvancing(client.sendEvent(QStringLiteral("welcome")), time);
        test::runTaskAdvancing(
            client.sendMeetingEmail(QStringLiteral("a@example.com"), QStringLiteral("Notes"), {},
                                    {}, {}, {}, std::nullopt, {}),
            time);
    }
    // Neither registration nor any of the three operations sent a request while the keyring was
    // silent.
    EXPECT_EQ(server.requestCount(), 0u);
    held.release();
    run(client.sendEvent(QStringLiteral("welcome")));
    // Exactly one request and no registration: once the store answers, its existing token is used.
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer stored");
}

}  // namespace pralo
