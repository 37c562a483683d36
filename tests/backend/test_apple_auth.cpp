/*
 * Tests the Apple sign-in manager against a fake backend, a fake browser and manual time. They
 * cover the authorization page it opens, the status polls (the first after 2 s, sixty pending
 * answers before a timeout), how each outcome is stored in the keychain and logged, transport
 * failures and slow peers, and cancelling or replacing a sign-in. The fixture points the backend
 * URL at the fake backend instead of the shared origin and collects every completion in `results`.
 * `spinUntil` turns only the real event loop, while `drive` also moves virtual time, which the
 * poll waits need.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>

#include "backend/apple_auth_manager.h"
#include "core/peer_limits.h"
#include "sign_in_fixture.h"
#include "support/fake_backend.h"
#include "support/run_task.h"

using namespace pralo;
using namespace pralo::test;
using namespace std::chrono_literals;
using Result = AppleAuthManager::Result;
using Kind = AppleAuthManager::AuthError::Kind;

namespace {

// `polls()` picks requests out of the journal by this path.
const QByteArray kStatusPath = "/api/v1/auth/apple/status";
// An uppercase hexadecimal identifier in 8-4-4-4-12 groups.
const QRegularExpression kSessionShape(
    "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");

FakeReply status(const QByteArray& json) {
    return FakeReply::json(200, json);
}

}  // namespace

class AppleSignIn : public SignInFixture {
protected:
    AppleSignIn() {
        // Replaces the shared fixture's origin; the base destructor, which runs after this one,
        // unsets it.
        qputenv("PRALO_BACKEND_URL", backend.baseUrl().toUtf8());
        qputenv("PRALO_APPLE_SERVICES_ID", "com.example.tandril.web");
    }
    ~AppleSignIn() override { qunsetenv("PRALO_APPLE_SERVICES_ID"); }

    // Each completion is appended, so a test can check that exactly one arrived.
    AppleAuthManager::Completion record() {
        return [this](const Result& result) { results.push_back(result); };
    }
    // Runs virtual time (and the event loop) until `done`.
    bool drive(const std::function<bool()>& done) { return detail::spin(done, &time, 500ms, 60s); }
    bool driveToResult() {
        return drive([&] { return !results.empty(); });
    }
    // In the order the server received them; `clearJournal` empties what this sees.
    std::vector<RecordedRequest> polls() {
        std::vector<RecordedRequest> found;
        for (const auto& r : backend.server().requests()) {
            if (r.path == kStatusPath) found.push_back(r);
        }
        return found;
    }
    // The `state` item of the most recently opened page, or an empty string before any page has
    // opened.
    QString sessionOfOpenedPage() {
        return browser.openedUrls().isEmpty() ? QString()
                                              : queryItem(browser.openedUrls().last(), "state");
    }

    FakeBackend backend;  // every session is "pending" unless told otherwise
    AppleAuthManager manager;
    std::vector<Result> results;
};

TEST_F(AppleSignIn, OpensTheAuthorizationPageWithItsItemsInOrder) {
    manager.signIn(record());
    EXPECT_TRUE(browser.openedUrls().isEmpty());  // opened from the event loop
    // Opening the page needs only the real event loop, not virtual time.
    ASSERT_TRUE(spinUntil([&] { return !browser.openedUrls().isEmpty(); }));
    const QUrl page = browser.openedUrls().first();
    const QString session = queryItem(page, "state");
    EXPECT_TRUE(kSessionShape.match(session).hasMatch()) << session.toStdString();
    // Compared as one fully encoded string, so the items' order counts; the spaces in the response
    // type and the scope appear as `%20`.
    EXPECT_EQ(page.toString(QUrl::FullyEncoded),
              "https://appleid.apple.com/auth/authorize"
              "?client_id=com.example.tandril.web"
              "&redirect_uri=" +
                  QUrl::toPercentEncoding(backend.baseUrl() + "/api/v1/auth/apple/callback") +
                  "&response_type=code%20id_token&scope=name%20email&response_mode=form_post"
                  "&state=" +
                  session);
    // Cancelled first, so the second sign-in starts from an idle manager.
    manager.cancel();

    // Every sign-in has its own session.
    manager.signIn(record());
    ASSERT_TRUE(spinUntil([&] { return browser.openedUrls().size() == 2; }));
    EXPECT_NE(sessionOfOpenedPage(), session);
    manager.cancel();
}

TEST_F(AppleSignIn, SixtyPendingAnswersThenTimeout) {
    manager.signIn(record());
    // At 1999 ms nothing has gone out; the next 1 ms crosses the 2 s mark.
    time.advance(1999ms);
    settle(30);
    EXPECT_EQ(polls().size(), 0u);  // the first poll goes out after 2 s
    time.advance(1ms);
    ASSERT_TRUE(spinUntil([&] { return polls().size() == 1; }));

    // The moment of `signIn`, 2 s before the first poll.
    const auto started = time.monotonic() - 2s;
    ASSERT_TRUE(driveToResult());
    EXPECT_GE(time.monotonic() - started, 120s);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].isSuccess());
    EXPECT_EQ(results[0].error->kind, Kind::timeout);
    EXPECT_EQ(results[0].error->description(), "Login timed out");

    const auto requests = polls();
    ASSERT_EQ(requests.size(), 60u);
    const QString session = sessionOfOpenedPage();
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "GET");
        // The session travels only in the query, with no authorization header.
        EXPECT_EQ(r.target, kStatusPath + "?session=" + session.toLatin1());
        EXPECT_FALSE(r.hasHeader("Authorization"));
    }
    EXPECT_FALSE(manager.isPolling());
    // After the timeout another minute passes with no poll, no stored item and no log line.
    time.advance(60s);
    settle(30);
    EXPECT_EQ(polls().size(), 60u);
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(logged(), "");
}

// Unusable answers count as pending, silently; the outcome that follows
// ends the sign-in.
TEST_F(AppleSignIn, Outcomes) {
    // `name_` is the expected display name, `emailItem` says whether the stored e-mail is
    // replaced, and `log` is the exact expected log.
    struct Case {
        const char* name;
        QByteArray answer;
        std::optional<QString> failure;  // none: success
        QString email;
        QString name_;
        bool emailItem;
        QString log;
    };
    const Case cases[] = {
        {"error with message", R"({"status":"error","error":"Apple said no"})",
         QString("Apple said no"), "", "", false, ""},
        {"error without message", R"({"status":"error"})", QString("Login failed"), "", "", false,
         ""},
        {"error with a message that is no text", R"({"status":"error","error":{"x":1}})",
         QString("Login failed"), "", "", false, ""},
        {"ok with e-mail and name",
         R"({"status":"ok","email":"ada@example.com","name":"Ada Lovelace"})", std::nullopt,
         "ada@example.com", "Ada Lovelace", true, "[Pralo] Apple: signed in as ada@example.com\n"},
        {"ok with e-mail only", R"({"status":"ok","email":"ada.l@mail@example.com","name":""})",
         std::nullopt, "ada.l@mail@example.com", "ada.l", true,
         "[Pralo] Apple: signed in as ada.l@mail@example.com\n"},
        {"ok with an e-mail without @", R"({"status":"ok","email":"relay-user"})", std::nullopt,
         "relay-user", "relay-user", true, "[Pralo] Apple: signed in as relay-user\n"},
        {"ok with neither", R"({"status":"ok","email":null})", std::nullopt, "", "User", false,
         "[Pralo] Apple: signed in as (no email)\n"},
        {"ok with name only", R"({"status":"ok","name":"Grace"})", std::nullopt, "", "Grace", false,
         "[Pralo] Apple: signed in as (no email)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier e-mail is stored so each case can show whether it is overwritten or kept.
        store.remove(kService, "google_user_email");
        put("google_user_email", "earlier@example.com");
        for (const char* account : {"google_user_name", "google_refresh_token", "auth_provider"}) {
            store.remove(kService, account);
        }
        writeAll(Paths::logFile(), "");
        backend.server().clearJournal();
        results.clear();
        // Four unusable answers come first (a 500 status, a JSON array, "OK" in capitals, plain
        // text); each counts as pending, so the outcome is the fifth poll.
        backend.server().enqueue("GET", kStatusPath, FakeReply::json(500, R"({"status":"ok"})"));
        backend.server().enqueue("GET", kStatusPath, status(R"(["status","ok"])"));
        backend.server().enqueue("GET", kStatusPath, status(R"({"status":"OK"})"));
        backend.server().enqueue("GET", kStatusPath, FakeReply::text(200, "ok"));
        backend.setAppleStatusForAll(QJsonDocument::fromJson(c.answer).object());

        manager.signIn(record());
        ASSERT_TRUE(driveToResult());
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(polls().size(), 5u);
        const Result& r = results[0];
        if (c.failure) {
            ASSERT_FALSE(r.isSuccess());
            EXPECT_EQ(r.error->kind, Kind::failed);
            EXPECT_EQ(r.error->description(), *c.failure);
            EXPECT_EQ(item("google_refresh_token"), std::nullopt);
            EXPECT_EQ(item("auth_provider"), std::nullopt);
        } else {
            ASSERT_TRUE(r.isSuccess());
            EXPECT_EQ(r.email, c.email);
            EXPECT_EQ(r.name, c.name_);
            EXPECT_EQ(item("google_user_name"), c.name_);
            // The refresh token is the session prefixed with "apple_".
            EXPECT_EQ(item("google_refresh_token"), "apple_" + sessionOfOpenedPage());
            EXPECT_EQ(item("auth_provider"), "apple");
            EXPECT_EQ(item("google_user_email"),
                      c.emailItem ? c.email : QString("earlier@example.com"));
            // A successful sign-in writes no access token and no expiry.
            EXPECT_EQ(item("google_access_token"), std::nullopt);
            EXPECT_EQ(item("google_token_expiry"), std::nullopt);
        }
        EXPECT_EQ(logged(), c.log);
        // Nothing more happens after the outcome.
        time.advance(30s);
        settle(20);
        EXPECT_EQ(polls().size(), 5u);
        EXPECT_EQ(results.size(), 1u);
    }
}

TEST_F(AppleSignIn, TransportFailuresAreLoggedAndRetried) {
    // Cut off after the headers: a plain drop would be retried inside the
    // HTTP stack and never reach us.
    FakeReply drop = status(R"({"status":"ok","email":"cut@example.com"})");
    drop.dropAfterBytes = 0;
    backend.server().enqueue("GET", kStatusPath, drop);
    backend.server().enqueue("GET", kStatusPath, drop);
    // The third poll succeeds; attempts are numbered from 0, so the two failures log as attempts 0
    // and 1.
    backend.server().enqueue("GET", kStatusPath,
                             status(R"({"status":"ok","email":"a@b.example"})"));
    manager.signIn(record());
    ASSERT_TRUE(driveToResult());
    EXPECT_TRUE(results[0].isSuccess());
    const QStringList lines = logged().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith("[Pralo] Apple auth poll attempt 0 failed: "));
    EXPECT_TRUE(lines[1].startsWith("[Pralo] Apple auth poll attempt 1 failed: "));
    EXPECT_EQ(lines[2], "[Pralo] Apple: signed in as a@b.example");
    // No address, and so no session identifier, in the log.
    EXPECT_FALSE(logged().contains("127.0.0.1"));
    EXPECT_FALSE(logged().contains(sessionOfOpenedPage()));
}

// A poll whose answer trickles in past its limit (a byte now and then, never
// idle for long) is given up as a failed attempt; the next poll asks afresh.
// A poll that trickles in within its limit is taken.
TEST_F(AppleSignIn, APollKeepsItsOwnLimitWhateverThePeerTrickles) {
    // Only the Apple poll gets the shorter limits, keeping the real answer-size limit; every other
    // request kind gets no override.
    const PeerLimits shorter{{5s, 800ms}, peerLimits(PeerRequest::ApplePoll).answerBytes};
    setPeerLimitsForTesting([shorter](PeerRequest kind) {
        return kind == PeerRequest::ApplePoll ? std::optional(shorter) : std::nullopt;
    });
    // Restores the limits even when an assertion ends the test early.
    const auto restore = qScopeGuard([] { setPeerLimitsForTesting({}); });
    // Splits the body into at most five chunks of ceil(size/5) bytes, with `over`/5 between them,
    // so 1500 ms gives 300 ms gaps and 400 ms gives 80 ms gaps.
    const auto trickled = [](const QByteArray& json, std::chrono::milliseconds over) {
        FakeReply reply = status(json);
        reply.chunkSize = (json.size() + 4) / 5;
        reply.chunkDelay = over / 5;
        return reply;
    };
    backend.server().enqueue("GET", kStatusPath,
                             trickled(R"({"status":"ok","email":"slow@example.com"})", 1500ms));
    backend.server().enqueue("GET", kStatusPath,
                             trickled(R"({"status":"ok","email":"steady@example.com"})", 400ms));
    manager.signIn(record());
    ASSERT_TRUE(driveToResult());
    ASSERT_TRUE(results[0].isSuccess());
    EXPECT_EQ(results[0].email, "steady@example.com");
    EXPECT_EQ(polls().size(), 2u);
    const QStringList lines = logged().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "[Pralo] Apple auth poll attempt 0 failed: timed out");
}

TEST_F(AppleSignIn, CancelDuringTheWaitEndsAtOnce) {
    manager.signIn(record());
    time.advance(1s);
    // The wait for the first poll is pending.
    ASSERT_GT(time.pendingTimers(), 0u);
    manager.cancel();
    EXPECT_FALSE(manager.isPolling());
    EXPECT_EQ(time.pendingTimers(), 0u);  // the wait is over, not left to run out
    time.advance(300s);
    settle(50);
    EXPECT_EQ(polls().size(), 0u);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(store.size(), 0u);
}

TEST_F(AppleSignIn, CancelDuringARequestLogsOneFailedAttemptAndEnds) {
    // The delay is real time, which is why the test later settles for 800 ms.
    FakeReply slow = status(R"({"status":"ok","email":"late@example.com"})");
    slow.delay = 500ms;
    backend.server().enqueue("GET", kStatusPath, slow);
    manager.signIn(record());
    // Cancels while the first poll is in flight.
    ASSERT_TRUE(drive([&] { return polls().size() == 1; }));
    manager.cancel();
    settle(800);  // the answer would have arrived by now
    time.advance(300s);
    settle(50);
    EXPECT_TRUE(results.empty());
    EXPECT_EQ(polls().size(), 1u);
    EXPECT_EQ(store.size(), 0u);
    const QStringList lines = logged().split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1);
    // The cancelled request is logged as failed attempt 0, and no completion follows.
    EXPECT_TRUE(lines[0].startsWith("[Pralo] Apple auth poll attempt 0 failed: "));
}

TEST_F(AppleSignIn, ANewSignInStopsThePreviousPoll) {
    std::vector<Result> first;
    manager.signIn([&](const Result& r) { first.push_back(r); });
    // The first sign-in has already polled twice before it is replaced.
    ASSERT_TRUE(drive([&] { return polls().size() == 2; }));
    ASSERT_TRUE(spinUntil([&] { return browser.openedUrls().size() == 1; }));
    const QString oldSession = sessionOfOpenedPage();

    manager.signIn(record());
    ASSERT_TRUE(spinUntil([&] { return browser.openedUrls().size() == 2; }));
    const QString newSession = sessionOfOpenedPage();
    ASSERT_NE(newSession, oldSession);
    // From here `polls()` sees only requests made after the new sign-in.
    backend.server().clearJournal();
    ASSERT_TRUE(drive([&] { return polls().size() == 3; }));
    // The old session is given an error outcome, so a poll that was still running for it would
    // complete `first`.
    backend.setAppleStatus(oldSession, QJsonObject{{"status", "error"}, {"error", "stale"}});
    backend.setAppleStatus(newSession, QJsonObject{{"status", "ok"}, {"email", "new@example.com"}});
    ASSERT_TRUE(driveToResult());

    for (const auto& r : polls()) {
        EXPECT_EQ(r.queryItem("session"), newSession);
    }
    EXPECT_TRUE(results[0].isSuccess());
    EXPECT_EQ(item("google_refresh_token"), "apple_" + newSession);
    time.advance(300s);
    settle(50);
    // The replaced sign-in never completes, not even with an error.
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(results.size(), 1u);
}
