/*
 * Exercises the Google sign-in manager's loopback flow against a fake Google server, a scripted
 * browser and a controllable clock. The tests cover the consent URL, the local listener's
 * byte-exact answers, time-outs, cancellation and replacement of attempts, token exchange and
 * user-info outcomes, token refresh and lifetime rules, sign-out and the cached account. The
 * inherited SignInFixture supplies the browser, the clock, the in-memory keychain and the log
 * helpers. GoogleSignIn adds the fake Google, the manager and a results list that completion
 * callbacks fill. GoogleTokens reuses that setup to run refreshIfNeeded to completion.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>

#include "backend/google_auth_manager.h"
#include "backend/pkce.h"
#include "core/keychain.h"
#include "sign_in_fixture.h"
#include "support/fake_google.h"
#include "support/run_task.h"

using namespace pralo;
using namespace pralo::test;
using namespace std::chrono_literals;
using AuthError = GoogleAuthManager::AuthError;
using SignInResult = GoogleAuthManager::SignInResult;

namespace {

// The exact bytes the listener must send after accepting a code: a 302 to the backend's success
// page with an empty body.
const QByteArray kRedirectAnswer =
    "HTTP/1.1 302 Found\r\n"
    "Location: https://backend.example.test/auth/success\r\n"
    "Content-Length: 0\r\n"
    "\r\n";
// Sent for every readable request without a usable code. It carries no Content-Length, so under
// HTTP/1.1 the body ends when the connection closes.
const QByteArray kFailurePage =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<html><body><h2>Login failed</h2><p>Please try again.</p></body></html>";

// The keychain accounts that a Google sign-in writes and sign-out deletes; other accounts, such as
// backend_token, must survive both.
const QStringList kFiveItems = {"google_access_token", "google_refresh_token",
                                "google_token_expiry", "google_user_email", "google_user_name"};

// True when something accepts a TCP connection on that loopback port within 2 s; tests use false
// to prove the listener has closed.
bool portAccepts(quint16 port) {
    QTcpSocket probe;
    probe.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    return probe.waitForConnected(2000);
}

}  // namespace

class GoogleSignIn : public SignInFixture {
protected:
    // Publishes the fake Google's settings through the environment, where the manager's requests
    // pick them up; one test later overrides the token URL with qputenv.
    GoogleSignIn() { google.exportEnvironment(); }

    // Appends each outcome to results; tests count the entries to prove that an outcome is
    // reported exactly once.
    GoogleAuthManager::Completion record() {
        return [this](const SignInResult& result) { results.push_back(result); };
    }
    // Starts an attempt and waits until the consent page was opened.
    QUrl start() {
        // Remembers how many URLs were opened before, so the wait ends on this attempt's consent
        // page rather than an earlier one.
        const qsizetype before = browser.openedUrls().size();
        manager.signIn(record());
        EXPECT_TRUE(spinUntil([&] { return browser.openedUrls().size() > before; }));
        // Returns an empty URL when nothing was opened, so later checks fail instead of indexing
        // an empty list.
        return browser.openedUrls().isEmpty() ? QUrl() : browser.openedUrls().last();
    }
    bool waitForResults(size_t count) {
        return spinUntil([&] { return results.size() >= count; });
    }
    QString isoIn(int seconds) const {
        // Builds an expiry in the form the manager stores: the fake clock's now plus the given
        // seconds, in UTC ISO form. For example, isoIn(3599) is the expiry a default token from
        // the fake yields.
        return time.now().addSecs(seconds).toUTC().toString(Qt::ISODate);
    }
    // Asks the fake Google for a code the way the consent page would, without
    // handing the redirect to the listener.
    QString consentCode(const QUrl& consentUrl) {
        // Visits the consent page without handing the redirect on, then takes the code from the
        // Location header the fake answered with.
        auto visit = browser.visit(consentUrl, 0);
        EXPECT_TRUE(spinUntil([&] { return visit->closed; }));
        const QUrl location = QUrl::fromEncoded(visit->header("Location"));
        return queryItem(location, "code");
    }
    QByteArray requestFor(const QString& query) const {
        // A minimal raw GET for the root path with the given query, as a browser following the
        // redirect would send it to the listener.
        return "GET /?" + query.toUtf8() + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    }

    FakeGoogle google{"0123456789-abcdefghijklmnopqrstuvwxyz012345.apps.example",
                      "GOCSPX-te+st&se=cret %"};  // marks that need encoding
    // Declared after google, so the manager is destroyed before the fake it talks to.
    GoogleAuthManager manager;
    std::vector<SignInResult> results;
};

TEST_F(GoogleSignIn, CompletesThroughConsentListenerExchangeAndUserInfo) {
    // The scripted browser follows every URL the manager opens, so the consent page, the loopback
    // redirect and the success page all run without further steps from the test.
    browser.setFollowOpenedUrls(true);
    const QUrl consent = start();
    // The browser follows at once, so the attempt may be over when start()
    // returns: the listener's port is the one the redirect target names.
    const quint16 port = quint16(QUrl(queryItem(consent, "redirect_uri")).port(0));
    // port(0) yields 0 when redirect_uri names no port, and this check catches that.
    ASSERT_NE(port, 0);
    ASSERT_TRUE(waitForResults(1));
    ASSERT_TRUE(browser.waitIdle());

    // The consent URL: exactly these items in this order, a fresh state, and
    // the listener's loopback address as redirect target.
    EXPECT_EQ(consent.adjusted(QUrl::RemoveQuery).toString(), google.authUrl());
    EXPECT_EQ(queryNames(consent),
              QStringList({"client_id", "redirect_uri", "response_type", "scope", "code_challenge",
                           "code_challenge_method", "access_type", "prompt", "state"}));
    // Checked in fully encoded form, so the spaces in the scope must be sent as %20 and not as +.
    EXPECT_TRUE(consent.query(QUrl::FullyEncoded).contains("scope=openid%20email%20profile"));
    EXPECT_EQ(queryItem(consent, "redirect_uri"), QString("http://localhost:%1").arg(port));
    EXPECT_EQ(queryItem(consent, "access_type"), "offline");
    EXPECT_EQ(queryItem(consent, "prompt"), "consent");
    EXPECT_GE(queryItem(consent, "state").size(), 43);

    // The fake Google checked the verifier against the challenge and both
    // redirect URIs against each other.
    EXPECT_EQ(google.acceptedExchanges(), 1);
    // On failure, every rejection reason the fake recorded is printed, joined by "; ".
    EXPECT_TRUE(google.rejections().isEmpty()) << google.rejections().join("; ").toStdString();

    ASSERT_EQ(results.size(), 1u);
    ASSERT_TRUE(results[0].isSuccess());
    EXPECT_EQ(results[0].user->email, "ada@example.com");
    EXPECT_EQ(results[0].user->name, "Ada Lovelace");
    EXPECT_EQ(results[0].user->picture, QString("https://example.com/ada.png"));

    // The browser got the redirect to the success page, byte for byte.
    const auto& visits = browser.visits();
    ASSERT_EQ(visits.size(), 3u);  // consent page, listener, success page (not loopback)
    EXPECT_EQ(visits[1]->url.port(), port) << "the listener answered the redirect";
    // The listener's answer must match the redirect bytes exactly, headers included.
    EXPECT_EQ(visits[1]->received, kRedirectAnswer);
    EXPECT_EQ(visits[2]->url.toString(), "https://backend.example.test/auth/success");

    EXPECT_TRUE(item("google_access_token")->startsWith("ya29.access-"));
    EXPECT_TRUE(item("google_refresh_token")->startsWith("1//refresh-"));
    // Expiry is now plus 3599 s, the lifetime the fake's default answer gives.
    EXPECT_EQ(item("google_token_expiry"), isoIn(3599));
    EXPECT_EQ(item("google_user_email"), "ada@example.com");
    EXPECT_EQ(item("google_user_name"), "Ada Lovelace");
    // Exactly the five Google items were written and nothing else.
    EXPECT_EQ(store.size(), 5u);
    EXPECT_EQ(logged(),
              "[Pralo] Google: refresh token saved\n"
              "[Pralo] Google: token save verified = true\n"
              "[Pralo] Google: signed in as ada@example.com\n");
    // Neither token may appear anywhere in the log.
    for (const QString& secret : {*item("google_access_token"), *item("google_refresh_token")}) {
        EXPECT_FALSE(logged().contains(secret));
    }

    // The listener is gone and the attempt is over.
    EXPECT_FALSE(manager.isAttemptRunning());
    EXPECT_FALSE(portAccepts(port));
    // The 120 s time-out no longer fires once the attempt is over, so a second outcome never
    // arrives.
    time.advance(200s);
    EXPECT_EQ(results.size(), 1u);
}

// Browser requests that carry no usable code get the failure page (or, when
// unreadable, no answer at all) and the attempt keeps waiting; the real
// redirect afterwards still completes it, and of several codes the first counts.
TEST_F(GoogleSignIn, ListenerAnswersEveryRequestByteForByte) {
    const QUrl consent = start();
    // Read from the manager directly, since the browser does not follow the redirect in this test.
    const quint16 port = manager.listenerPort();
    const QString state = queryItem(consent, "state");
    // The state is percent-encoded so the requests carry it the way a browser would.
    const QString encodedState = QString::fromLatin1(QUrl::toPercentEncoding(state));

    struct Case {
        const char* name;
        QByteArray bytes;
        QByteArray answer;
    };
    // A code counts only under the exact lowercase name "code", with a non-empty value and the
    // attempt's own state. Every readable request without one gets the failure page; the bytes
    // that are not UTF-8 get no answer at all.
    const Case cases[] = {
        {"site icon", "GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n", kFailurePage},
        {"consent denied", requestFor("error=access_denied&state=" + encodedState), kFailurePage},
        {"code in another case", requestFor("Code=abc&state=" + encodedState), kFailurePage},
        {"code without value", requestFor("code&state=" + encodedState), kFailurePage},
        {"code with empty value", requestFor("code=&state=" + encodedState), kFailurePage},
        {"no state", requestFor("code=abc"), kFailurePage},
        {"another state", requestFor("code=abc&state=forged"), kFailurePage},
        {"request line of one part", "GARBAGE\r\n\r\n", kFailurePage},
        {"only line ends", "\r\n\r\n", kFailurePage},
        {"target that is no URL", "GET /?code=a%zz&state=x HTTP/1.1\r\n\r\n", kFailurePage},
        {"not UTF-8", "GET /?code=\xff\xfe HTTP/1.1\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Opens a fresh connection to the listener, sends the raw bytes and records what comes
        // back until the connection closes.
        auto visit = browser.sendRaw(port, c.bytes);
        ASSERT_TRUE(spinUntil([&] { return visit->closed; }));
        // The listener is still accepting after every earlier bad request.
        EXPECT_TRUE(visit->connected);
        EXPECT_EQ(visit->received, c.answer);
    }
    // A connection that closes without sending anything.
    auto silent = browser.sendRaw(port, "", true);
    ASSERT_TRUE(spinUntil([&] { return silent->closed; }));
    // Gives the listener time to handle the silent connection before the checks below.
    settle(50);

    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(manager.isListening());
    // No bad request reached the token endpoint.
    EXPECT_EQ(google.tokenRequests(), 0);

    const QString code = consentCode(consent);
    ASSERT_FALSE(code.isEmpty());
    // The real code comes first and a second "code=stolen" follows; only the first is used, so the
    // fake records a single accepted exchange.
    auto redirect = browser.sendRaw(port, requestFor("code=" + QUrl::toPercentEncoding(code) +
                                                     "&code=stolen&state=" + encodedState));
    ASSERT_TRUE(waitForResults(1));
    ASSERT_TRUE(spinUntil([&] { return redirect->closed; }));
    EXPECT_EQ(redirect->received, kRedirectAnswer);
    EXPECT_TRUE(results[0].isSuccess());
    EXPECT_EQ(google.acceptedExchanges(), 1);
}

TEST_F(GoogleSignIn, TimesOutExactly120SecondsAfterTheListenerIsReady) {
    start();
    const quint16 port = manager.listenerPort();
    // One millisecond short of 120 s the attempt still listens and has reported nothing.
    time.advance(119999ms);
    settle(20);
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(manager.isListening());

    // advance itself delivers the time-out, since the result is checked without spinning the event
    // loop.
    time.advance(1ms);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].isSuccess());
    EXPECT_EQ(results[0].error, AuthError::timeout);
    EXPECT_EQ(GoogleAuthManager::description(results[0].error), "Login timed out");
    EXPECT_FALSE(portAccepts(port));

    time.advance(300s);
    settle(20);
    EXPECT_EQ(results.size(), 1u);
    // A timed-out attempt writes nothing to the keychain.
    EXPECT_EQ(store.size(), 0u);
}

TEST_F(GoogleSignIn, CancelReportsCancelledOnceFromTheEventLoop) {
    start();
    const quint16 port = manager.listenerPort();
    manager.cancel();
    EXPECT_TRUE(results.empty());  // not from inside cancel()
    // The outcome is queued for the event loop, but the listener is already closed when cancel()
    // returns.
    EXPECT_FALSE(manager.isListening());
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results[0].error, AuthError::cancelled);
    EXPECT_EQ(GoogleAuthManager::description(results[0].error), "Login cancelled");
    EXPECT_FALSE(portAccepts(port));

    manager.cancel();  // nothing left to cancel
    time.advance(300s);
    settle(50);
    // Still one outcome after the cancelled attempt's 120 s would have run out.
    EXPECT_EQ(results.size(), 1u);
}

// The first attempt's time-out falls due while the second attempt listens;
// it must not end the second one, which times out on its own schedule.
TEST_F(GoogleSignIn, AnOldTimeOutDoesNotEndANewAttempt) {
    start();
    // The first attempt is 60 s old when it is cancelled.
    time.advance(60s);
    manager.cancel();
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(results[0].error, AuthError::cancelled);

    start();
    time.advance(60s);  // the first attempt's 120 s are over
    settle(20);
    EXPECT_EQ(results.size(), 1u);
    // The stale timer has fired, yet the second attempt still listens.
    EXPECT_TRUE(manager.isListening());

    // 120 s after its own start, the second attempt times out.
    time.advance(60s);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1].error, AuthError::timeout);
}

TEST_F(GoogleSignIn, ANewAttemptReplacesTheRunningOneWithoutAnOutcomeForIt) {
    std::vector<SignInResult> first;
    // A separate callback for the first attempt, to prove that it never receives an outcome.
    manager.signIn([&](const SignInResult& r) { first.push_back(r); });
    ASSERT_TRUE(spinUntil([&] { return !browser.openedUrls().isEmpty(); }));
    const quint16 firstPort = manager.listenerPort();
    const QUrl firstConsent = browser.openedUrls().last();

    browser.setFollowOpenedUrls(true);
    start();
    // The second attempt opens a new listener, and the first one's port stops accepting.
    EXPECT_NE(manager.listenerPort(), firstPort);
    EXPECT_FALSE(portAccepts(firstPort));
    ASSERT_TRUE(waitForResults(1));
    EXPECT_TRUE(results[0].isSuccess());
    // A fresh verifier and state for the new attempt.
    EXPECT_NE(google.lastChallenge(), queryItem(firstConsent, "code_challenge"));
    EXPECT_NE(google.lastState(), queryItem(firstConsent, "state"));

    time.advance(300s);
    settle(50);
    // Even after 300 s the replaced attempt has reported nothing.
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(results.size(), 1u);
}

// A cancel while the token or the user-info request is out ends the attempt
// at once; the answers that arrive later write nothing.
TEST_F(GoogleSignIn, CancelDuringTheExchangeWritesNothingAfterwards) {
    struct Case {
        const char* name;
        bool slowToken;
        QStringList writtenBeforeCancel;
    };
    // With a slow token answer nothing is written; with slow user info, the three token items are
    // written before user info is asked for.
    for (const Case& c :
         {Case{"token request", true, {}},
          Case{"user-info request",
               false,
               {"google_access_token", "google_refresh_token", "google_token_expiry"}}}) {
        SCOPED_TRACE(c.name);
        // Clears the five items, the results and the fake's request journal, so each case starts
        // from nothing.
        for (const QString& account : kFiveItems) store.remove(kService, account);
        results.clear();
        google.server().clearJournal();
        // The slow endpoint answers after 400 ms, the other one at once.
        google.setTokenDelay(c.slowToken ? 400ms : 0ms);
        FakeReply slowProfile = FakeReply::json(200, R"({"email":"late@example.com","name":"L"})");
        slowProfile.delay = 400ms;
        // nullopt keeps the fake's default user-info answer in the slow-token case.
        google.setUserInfoAnswer(c.slowToken ? std::nullopt : std::optional(slowProfile));

        browser.setFollowOpenedUrls(true);
        start();
        const QByteArray slowPath = c.slowToken ? "/token" : "/oauth2/v2/userinfo";
        // Waits until the fake has seen the slow request, so the cancel lands while that request
        // is truly outstanding.
        ASSERT_TRUE(spinUntil([&] {
            for (const auto& r : google.server().requests()) {
                if (r.path == slowPath) return true;
            }
            return false;
        }));
        manager.cancel();
        ASSERT_TRUE(waitForResults(1));
        EXPECT_EQ(results[0].error, AuthError::cancelled);
        // 700 ms outlasts the 400 ms delay, so the late answer has arrived before the checks.
        settle(700);  // the slow answer has come and gone

        EXPECT_EQ(results.size(), 1u);
        QStringList present;
        for (const QString& account : kFiveItems) {
            if (item(account)) present << account;
        }
        // Collected in kFiveItems order, so the list equals the expected one only when exactly
        // those items are present.
        EXPECT_EQ(present, c.writtenBeforeCancel);
        EXPECT_FALSE(logged().contains("signed in as"));
        // Waits for the browser to finish before the next case reuses it.
        ASSERT_TRUE(browser.waitIdle());
    }
}

TEST_F(GoogleSignIn, ExchangeAndUserInfoOutcomes) {
    struct Case {
        const char* name;
        // nullopt here and in userInfo leaves the fake's default answer in place.
        std::optional<FakeReply> token;
        std::optional<FakeReply> userInfo;
        // When set, a refresh token from an earlier sign-in is stored before the attempt.
        bool earlierRefreshToken;
        std::optional<AuthError> error;  // none: success
        QString expiry;                  // "" for none; else seconds ahead
        std::optional<QString> refreshToken;
        // The expected start of the log; empty skips the log check.
        QString logTail;
    };
    // Token failures end in tokenExchangeFailed and write nothing. An unusable expires_in falls
    // back to 3600. User-info failures keep the token items with the default 3599 expiry but write
    // no user items. A missing name still succeeds.
    const Case cases[] = {
        {"token endpoint refuses the grant", FakeReply::json(400, R"({"error":"invalid_grant"})"),
         std::nullopt, false, AuthError::tokenExchangeFailed, "", std::nullopt, ""},
        {"token answer is not JSON", FakeReply::text(200, "<html>oops</html>"), std::nullopt, false,
         AuthError::tokenExchangeFailed, "", std::nullopt, ""},
        {"access token is not a string", FakeReply::json(200, R"({"access_token":42})"),
         std::nullopt, false, AuthError::tokenExchangeFailed, "", std::nullopt, ""},
        {"no refresh token keeps the earlier one",
         FakeReply::json(200, R"({"access_token":"ya29.only","expires_in":120})"), std::nullopt,
         true, std::nullopt, "120", QString("1//earlier"),
         "[Pralo] Google: WARNING — no refresh token in response\n"
         "[Pralo] Google: token save verified = true\n"},
        {"no refresh token and none before",
         FakeReply::json(200, R"({"access_token":"ya29.only"})"), std::nullopt, false, std::nullopt,
         "3600", std::nullopt,
         "[Pralo] Google: WARNING — no refresh token in response\n"
         "[Pralo] Google: token save verified = false\n"},
        {"lifetime that is not an integer",
         FakeReply::json(200, R"({"access_token":"ya29.x","refresh_token":"r","expires_in":"60"})"),
         std::nullopt, false, std::nullopt, "3600", QString("r"), ""},
        {"lifetime beyond any integer",
         FakeReply::json(200,
                         R"({"access_token":"ya29.x","refresh_token":"r","expires_in":1e300})"),
         std::nullopt, false, std::nullopt, "3600", QString("r"), ""},
        {"lifetime below any integer",
         FakeReply::json(200,
                         R"({"access_token":"ya29.x","refresh_token":"r","expires_in":-1e19})"),
         std::nullopt, false, std::nullopt, "3600", QString("r"), ""},
        {"user info with an error status", std::nullopt,
         FakeReply::json(401, R"({"email":"x@example.com"})"), false, AuthError::userInfoFailed,
         "3599", std::nullopt, ""},
        {"user info without e-mail", std::nullopt,
         FakeReply::json(200, R"({"error":{"code":500},"name":"N"})"), false,
         AuthError::userInfoFailed, "3599", std::nullopt, ""},
        {"user info that is an array", std::nullopt, FakeReply::json(200, R"([1,2])"), false,
         AuthError::userInfoFailed, "3599", std::nullopt, ""},
        {"user info without name", std::nullopt,
         FakeReply::json(200, R"({"email":"bo@example.com"})"), false, std::nullopt, "3599",
         std::nullopt, ""},
    };
    browser.setFollowOpenedUrls(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const QString& account : kFiveItems) store.remove(kService, account);
        if (c.earlierRefreshToken) put("google_refresh_token", "1//earlier");
        // Empties the log file for each case, so logTail is matched from the start.
        writeAll(Paths::logFile(), "");
        results.clear();
        google.setTokenAnswer(c.token);
        google.setUserInfoAnswer(c.userInfo);

        start();
        ASSERT_TRUE(waitForResults(1));
        ASSERT_TRUE(browser.waitIdle());
        const SignInResult& r = results[0];
        if (c.error) {
            EXPECT_FALSE(r.isSuccess());
            EXPECT_EQ(r.error, *c.error);
            EXPECT_FALSE(item("google_user_email"));
            EXPECT_FALSE(item("google_user_name"));
        } else {
            ASSERT_TRUE(r.isSuccess());
            EXPECT_EQ(item("google_user_email"), r.user->email);
            // With no stored name, value_or("") makes this pass only when the result's name is
            // empty.
            EXPECT_EQ(item("google_user_name").value_or(""), r.user->name);
        }
        if (c.expiry.isEmpty()) {
            // Holds even for the earlier-refresh-token case, which expects an expiry and so never
            // reaches this branch.
            EXPECT_EQ(store.size(), 0u);  // a failed exchange writes nothing
        } else {
            EXPECT_EQ(item("google_token_expiry"), isoIn(c.expiry.toInt()));
            if (c.refreshToken) {
                EXPECT_EQ(item("google_refresh_token"), c.refreshToken);
            }
        }
        if (!QString(c.logTail).isEmpty()) {
            EXPECT_TRUE(logged().startsWith(c.logTail)) << logged().toStdString();
        }
    }
}

TEST_F(GoogleSignIn, NoSecureRandomBytesEndsTheAttemptWithNoCode) {
    // A random source that always fails, so no verifier or state can be made.
    Pkce::setRandomSource([](void*, std::size_t) { return false; });
    manager.signIn(record());
    // The failure is reported from the event loop, not from inside signIn.
    EXPECT_TRUE(results.empty());
    ASSERT_TRUE(waitForResults(1));
    // An empty function puts the default random source back for later tests.
    Pkce::setRandomSource({});
    EXPECT_EQ(results[0].error, AuthError::noCode);
    EXPECT_EQ(GoogleAuthManager::description(results[0].error), "No authorization code received");
    EXPECT_FALSE(manager.isAttemptRunning());
    settle(50);
    // The attempt ended before any consent page was opened.
    EXPECT_TRUE(browser.openedUrls().isEmpty());
}

class GoogleTokens : public GoogleSignIn {
protected:
    // Runs refreshIfNeeded to completion and returns its boolean.
    bool refresh() { return runTask(manager.refreshIfNeeded()); }
};

// The bound is inclusive: 301 s or more left means no request, while 300 s, 0 s or an expiry
// already past refreshes.
TEST_F(GoogleTokens, RefreshesOnlyWithin300Seconds) {
    // Registers the stored refresh token with the fake so that it accepts the refresh grant.
    google.issueRefreshToken("1//stored");
    struct Case {
        int secondsLeft;
        bool refreshes;
    };
    for (const Case c :
         {Case{301, false}, Case{3000, false}, Case{300, true}, Case{0, true}, Case{-7200, true}}) {
        SCOPED_TRACE(c.secondsLeft);
        google.server().clearJournal();
        writeAll(Paths::logFile(), "");
        put("google_access_token", "ya29.old");
        put("google_refresh_token", "1//stored");
        put("google_token_expiry", isoIn(c.secondsLeft));

        EXPECT_TRUE(refresh());
        EXPECT_EQ(google.server().requestCount(), c.refreshes ? 1u : 0u);
        // A refresh keeps the stored refresh token, and so does a skipped one.
        EXPECT_EQ(item("google_refresh_token"), "1//stored");
        if (c.refreshes) {
            // Parses the form body of the single request sent to the token endpoint.
            const auto form = parseForm(google.server().lastRequest().body);
            EXPECT_EQ(form.at("grant_type"), "refresh_token");
            EXPECT_EQ(form.at("refresh_token"), "1//stored");
            EXPECT_TRUE(item("google_access_token")->startsWith("ya29.refreshed-"));
            // The refreshed expiry is now plus the fake's default 3599 s.
            EXPECT_EQ(item("google_token_expiry"), isoIn(3599));
            EXPECT_EQ(logged(), "[Pralo] Google: token refreshed\n");
        } else {
            EXPECT_EQ(item("google_access_token"), "ya29.old");
            EXPECT_EQ(item("google_token_expiry"), isoIn(c.secondsLeft));
            EXPECT_EQ(logged(), "");
        }
    }
}

TEST_F(GoogleTokens, AnswerWithoutLifetimeLastsAnHour) {
    put("google_refresh_token", "1//stored");
    put("google_token_expiry", isoIn(10));
    google.issueRefreshToken("1//stored");
    google.setTokenAnswer(FakeReply::json(200, R"({"access_token":"ya29.new"})"));
    EXPECT_TRUE(refresh());
    EXPECT_EQ(item("google_access_token"), "ya29.new");
    EXPECT_EQ(item("google_token_expiry"), isoIn(3600));
}

TEST_F(GoogleTokens, AnUnusableLifetimeFromTheWireLastsAnHour) {
    // Out of range, fractional, null and array values for expires_in must all fall back to an
    // hour.
    for (const char* lifetime : {"1e300", "-1e300", "1e19", "2.5", "null", "[60]"}) {
        SCOPED_TRACE(lifetime);
        put("google_refresh_token", "1//stored");
        put("google_token_expiry", isoIn(10));
        google.issueRefreshToken("1//stored");
        google.setTokenAnswer(FakeReply::json(
            200, QByteArray(R"({"access_token":"ya29.new","expires_in":)") + lifetime + "}"));
        EXPECT_TRUE(refresh());
        EXPECT_EQ(item("google_access_token"), "ya29.new");
        EXPECT_EQ(item("google_token_expiry"), isoIn(3600));
    }
}

// Whole numbers from minus to plus a billion, zero and negatives included, are taken as they
// stand; anything else, or no value at all, gives 3600.
TEST(GoogleTokenLifetime, WholeSecondsWithinABillionElseAnHour) {
    struct Case {
        const char* name;
        std::optional<QJsonValue> expiresIn;  // none: not in the answer
        int lifetime;
    };
    // Infinities and NaN are built here because JSON text cannot spell them.
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"missing", std::nullopt, 3600},
        {"whole seconds", QJsonValue(120), 120},
        {"zero", QJsonValue(0), 0},
        {"already past", QJsonValue(-5), -5},
        {"a billion", QJsonValue(1e9), 1000000000},
        {"minus a billion", QJsonValue(-1e9), -1000000000},
        {"just beyond a billion", QJsonValue(1e9 + 1), 3600},
        {"a fraction", QJsonValue(2.5), 3600},
        {"beyond a 64-bit integer", QJsonValue(1e19), 3600},
        {"huge", QJsonValue(1e300), 3600},
        {"huge and negative", QJsonValue(-1e300), 3600},
        {"infinite", QJsonValue(inf), 3600},
        {"minus infinite", QJsonValue(-inf), 3600},
        {"not a number", QJsonValue(std::numeric_limits<double>::quiet_NaN()), 3600},
        {"text", QJsonValue(QStringLiteral("60")), 3600},
        {"null", QJsonValue(QJsonValue::Null), 3600},
    };
    for (const Case& c : cases) {
        QJsonObject answer{{QStringLiteral("access_token"), QStringLiteral("ya29.x")}};
        if (c.expiresIn) answer.insert(QStringLiteral("expires_in"), *c.expiresIn);
        EXPECT_EQ(GoogleAuthManager::tokenLifetime(answer), c.lifetime) << c.name;
    }
}

// Only a UTC ISO time without fractions counts as a usable expiry. For anything else refresh
// returns false, sends no request and leaves the stored value untouched.
TEST_F(GoogleTokens, NothingUsableStoredMeansFalseWithoutARequest) {
    const QString cases[] = {
        "",  // no expiry item: an Apple user
        "tomorrow",
        "2026-03-14 09:30:00",
        "2026-03-14T09:30:00",  // no zone
        "2026-03-14T09:30:00.250Z",
        "2026-03-14",
        "2026-13-40T25:61:61Z",
        " 2026-03-14T09:30:00Z",
    };
    for (const QString& expiry : cases) {
        SCOPED_TRACE(expiry.toStdString());
        store.remove(kService, "google_token_expiry");
        // A refresh token is present in every case, so the outcome depends on the expiry alone.
        put("google_refresh_token", "apple_11111111-2222-3333-4444-555555555555");
        if (!expiry.isEmpty()) put("google_token_expiry", expiry);
        EXPECT_FALSE(refresh());
        EXPECT_EQ(google.server().requestCount(), 0u);
        EXPECT_EQ(item("google_token_expiry"),
                  expiry.isEmpty() ? std::nullopt : std::optional(expiry));
    }
    // An expiry but no refresh token.
    store.remove(kService, "google_refresh_token");
    put("google_token_expiry", isoIn(60));
    EXPECT_FALSE(refresh());
    EXPECT_EQ(google.server().requestCount(), 0u);
}

TEST_F(GoogleTokens, AFailedRefreshChangesNothingAndLogsNothing) {
    struct Case {
        const char* name;
        std::optional<FakeReply> answer;
    };
    const Case cases[] = {
        {"revoked refresh token", std::nullopt},  // the fake does not know it
        {"answer without access token", FakeReply::json(200, R"({"expires_in":3600})")},
        {"answer that is not JSON", FakeReply::text(502, "Bad Gateway")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        google.setTokenAnswer(c.answer);
        // For scripted answers the fake is told to know the token, so the failure comes from the
        // answer itself.
        if (c.answer) google.issueRefreshToken("1//revoked");
        put("google_access_token", "ya29.stale");
        put("google_refresh_token", "1//revoked");
        put("google_token_expiry", isoIn(100));
        EXPECT_FALSE(refresh());
        EXPECT_EQ(item("google_access_token"), "ya29.stale");
        EXPECT_EQ(item("google_token_expiry"), isoIn(100));
        EXPECT_EQ(logged(), "");
    }
    // An endpoint nobody answers on.
    qputenv("PRALO_GOOGLE_TOKEN_URL",
            QString("http://127.0.0.1:%1/token").arg(unusedLoopbackPort()).toUtf8());
    EXPECT_FALSE(refresh());
    EXPECT_EQ(item("google_access_token"), "ya29.stale");
}

TEST_F(GoogleTokens, SignOutDeletesExactlyTheFiveItems) {
    for (const QString& account : kFiveItems) put(account, "value of " + account);
    // Items outside the five that sign-out must leave alone.
    put("auth_provider", "apple");
    put("backend_token", "bt-1");
    put("gemini_api_key", "key");
    ASSERT_TRUE(runTask(manager.isSignedIn()));
    // This first call starts the asynchronous keychain read, and caughtUp waits for it to finish.
    manager.userEmail();  // the account's read starts
    caughtUp();
    EXPECT_EQ(manager.userEmail(), "value of google_user_email");
    EXPECT_EQ(manager.userName(), "value of google_user_name");

    manager.signOut();
    for (const QString& account : kFiveItems) EXPECT_FALSE(item(account)) << account.toStdString();
    // Only the three unrelated items remain.
    EXPECT_EQ(store.size(), 3u);
    EXPECT_EQ(item("auth_provider"), "apple");
    EXPECT_EQ(item("backend_token"), "bt-1");
    EXPECT_EQ(item("gemini_api_key"), "key");
    EXPECT_FALSE(runTask(manager.isSignedIn()));
    EXPECT_EQ(manager.userEmail(), std::nullopt);
    EXPECT_EQ(manager.userName(), std::nullopt);
    // Sign-out makes no network request.
    EXPECT_EQ(google.server().requestCount(), 0u);

    manager.signOut();  // signed out already: harmless
    EXPECT_EQ(store.size(), 3u);
}

// The account is read from the keychain once, without waiting for it (the
// answer is told when it comes), then follows the changes made through it;
// each sign-in, sign-out or later change is told once.
TEST_F(GoogleSignIn, TheAccountIsReadOnceAndFollowsEveryChange) {
    int changes = 0;
    QObject::connect(&manager, &GoogleAuthManager::accountChanged, &manager, [&] { ++changes; });
    put("google_user_email", "earlier@example.com");
    EXPECT_EQ(manager.userEmail(), std::nullopt) << "not read yet; the read has started";
    EXPECT_EQ(changes, 0);
    caughtUp();
    EXPECT_EQ(changes, 1) << "the keyring's answer";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(manager.userEmail(), "earlier@example.com");
        EXPECT_EQ(manager.userName(), std::nullopt);
    }
    // One load per item despite the repeated questions.
    EXPECT_EQ(store.loads("google_user_email"), 1u);
    EXPECT_EQ(store.loads("google_user_name"), 1u);

    browser.setFollowOpenedUrls(true);
    start();
    ASSERT_TRUE(waitForResults(1));
    ASSERT_TRUE(results[0].isSuccess());
    // The sign-in counts as one change.
    EXPECT_EQ(changes, 2) << "one sign-in";
    EXPECT_EQ(manager.userEmail(), "ada@example.com");
    EXPECT_EQ(manager.userName(), "Ada Lovelace");

    // Each step makes one change; changes is the running total of accountChanged signals expected
    // after it, followed by the e-mail and name the manager must report.
    const struct {
        const char* name;
        std::function<void()> change;
        int changes;  // told after the change
        std::optional<QString> email;
        std::optional<QString> name_;
    } steps[] = {
        {"the same address again", [] { keychainSave("google_user_email", "ada@example.com"); }, 2,
         "ada@example.com", "Ada Lovelace"},
        {"a contact address given later",
         [] { keychainSave("google_user_email", "ada@lovelace.example"); }, 3,
         "ada@lovelace.example", "Ada Lovelace"},
        {"another item", [] { keychainSave("gemini_api_key", "key"); }, 3, "ada@lovelace.example",
         "Ada Lovelace"},
        // Told at once, then told what the keyring kept.
        {"a failed save",
         [this] {
             // The store refuses the save while Locked. It is unlocked again before caughtUp, so
             // the reread that follows can return the name the keychain kept.
             store.failWith(SecretStatus::Locked);
             keychainSave("google_user_name", "Someone Else");
             store.failWith(std::nullopt);
         },
         5, "ada@lovelace.example", "Ada Lovelace"},
        {"sign-out", [this] { manager.signOut(); }, 6, std::nullopt, std::nullopt},
        {"sign-out again", [this] { manager.signOut(); }, 6, std::nullopt, std::nullopt},
        {"a name saved alone (sign-in with Apple)", [] { keychainSave("google_user_name", "Ada"); },
         7, std::nullopt, "Ada"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        caughtUp();
        EXPECT_EQ(changes, step.changes);
        EXPECT_EQ(manager.userEmail(), step.email);
        EXPECT_EQ(manager.userName(), step.name_);
    }
    EXPECT_EQ(store.loads("google_user_email"), 1u) << "never read again";
    EXPECT_EQ(store.loads("google_user_name"), 2u) << "again only after the refused save";

    // Another store may hold anything: the next question reads it.
    MemorySecretStore other;
    // The second store holds an address the manager has never seen.
    other.save(kService, "google_user_email", "grace@example.com");
    {
        // Swapped in for this scope only; the next question reads it afresh.
        ScopedSecretStore swap(&other);
        manager.userEmail();
        caughtUp();
        EXPECT_EQ(manager.userEmail(), "grace@example.com");
    }
    // Back on the first store, the answers match what it holds after the steps: no e-mail, and the
    // name that was saved alone.
    manager.userEmail();
    caughtUp();
    EXPECT_EQ(manager.userEmail(), std::nullopt);
    EXPECT_EQ(manager.userName(), "Ada");
}
