/*
 * Tests the retry policy for outgoing requests. RequestRetry decides from a response whether
 * another try may pass and how long to pause before it, and RequestLimits sizes the stall and
 * answer limits from the audio length and two environment variables. sendRetrying is then run
 * against a fake HTTP server under a manual clock, so a test can step time and prove that each
 * retry goes out exactly when due. A cancel through the handle, or the loss of the context object,
 * must end a pause at once.
 */
#include <gtest/gtest.h>

#include <limits>

#include <QCoreApplication>

#include "core/request_retry.h"
#include "support/environment_guard.h"
#include "support/fake_http_server.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"

using namespace std::chrono_literals;
using namespace pralo;
using pralo::test::FakeHttpServer;
using pralo::test::FakeReply;
using std::chrono::milliseconds;

namespace {

// Builds a response the server answered, adding a Retry-After header only when a value is given,
// so rows can compare answers with and without one.
HttpResponse answered(int status, QByteArray retryAfter = {}) {
    HttpResponse response;
    response.status = status;
    if (!retryAfter.isEmpty()) response.headers.append({"Retry-After", retryAfter});
    return response;
}

// Builds a response that never got a status and carries only the transport error.
HttpResponse failed(HttpError error) {
    HttpResponse response;
    response.error = error;
    return response;
}

// Fixed "now" for pauseBefore, so the HTTP-date Retry-After values below resolve to known offsets.
const QDateTime kNow(QDate(2026, 3, 14), QTime(9, 30), Qt::UTC);

}  // namespace

// Status 408, 429 and 5xx, and transport errors that may clear up, are retried. Client errors,
// TLS, cancel and local refusals are final. Attempts 1 and 2 wait 1000 and 3000 ms, and attempt 3
// always gets nullopt, so a request goes out three times at most.
TEST(RequestRetry, OnlyFailuresThatMayPassAreSentAgainAfterOneThenThreeSeconds) {
    struct Case {
        const char* what;
        HttpResponse response;
        bool passes;
    };
    const std::vector<Case> cases{
        {"200", answered(200), false},
        {"400 names the request", answered(400), false},
        {"401 refused key", answered(401), false},
        {"403 refused key", answered(403), false},
        {"404", answered(404), false},
        {"413", answered(413), false},
        {"408 time-out", answered(408), true},
        {"429 too many", answered(429), true},
        {"500", answered(500), true},
        {"502", answered(502), true},
        {"503", answered(503), true},
        {"504", answered(504), true},
        {"599", answered(599), true},
        {"connection refused", failed(HttpError::Refused), true},
        {"host not found", failed(HttpError::HostNotFound), true},
        {"timed out", failed(HttpError::TimedOut), true},
        {"closed or reset", failed(HttpError::ConnectionClosed), true},
        {"other network", failed(HttpError::Network), true},
        {"tls", failed(HttpError::Tls), false},
        {"cancelled", failed(HttpError::Cancelled), false},
        {"too large", failed(HttpError::TooLarge), false},
        {"not http", failed(HttpError::Protocol), false},
        {"bad url", failed(HttpError::InvalidRequest), false},
        {"redirect refused", failed(HttpError::Redirect), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RequestRetry::mayPass(c.response), c.passes);
        const auto first = RequestRetry::pauseBefore(c.response, 1, kNow);
        const auto second = RequestRetry::pauseBefore(c.response, 2, kNow);
        const auto third = RequestRetry::pauseBefore(c.response, 3, kNow);
        if (c.passes) {
            EXPECT_EQ(first, milliseconds(1000));
            EXPECT_EQ(second, milliseconds(3000));
        } else {
            EXPECT_EQ(first, std::nullopt);
            EXPECT_EQ(second, std::nullopt);
        }
        EXPECT_EQ(third, std::nullopt) << "twice again at most";
    }
}

TEST(RequestRetry, ARetryAfterOfTenSecondsAtMostIsHonouredALongerOneEndsTheTries) {
    struct Case {
        const char* what;
        HttpResponse response;
        std::optional<milliseconds> pause;
    };
    // Against the fixed now, a date eight seconds ahead gives 8000 ms, and one a minute ahead
    // exceeds ten seconds and stops the tries. A date gone by clamps to 0 ms. Unreadable or
    // negative values fall back to the default 1000 ms, and a 401 ignores the header because it is
    // never retried.
    const std::vector<Case> cases{
        {"seconds", answered(503, "5"), 5000ms},
        {"zero", answered(429, "0"), 0ms},
        {"exactly ten", answered(503, "10"), 10000ms},
        {"eleven", answered(503, "11"), std::nullopt},
        {"an hour", answered(429, "3600"), std::nullopt},
        {"a date 8 s ahead", answered(503, "Sat, 14 Mar 2026 09:30:08 GMT"), 8000ms},
        {"a date a minute ahead", answered(503, "Sat, 14 Mar 2026 09:31:00 GMT"), std::nullopt},
        {"a date gone by", answered(503, "Sat, 14 Mar 2026 09:00:00 GMT"), 0ms},
        {"unreadable", answered(503, "soon"), 1000ms},
        {"negative", answered(503, "-4"), 1000ms},
        {"on a refused key", answered(401, "1"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RequestRetry::pauseBefore(c.response, 1, kNow), c.pause);
    }
}

// What a request to a service may take grows with its audio; the two limits
// can be set from outside for trials against loopback peers.
TEST(RequestLimits, TheAnswerGetsThirtySecondsAndATenthOfTheAudio) {
    struct Case {
        const char* what;
        double audioSeconds;
        std::optional<QByteArray> stallEnv;
        std::optional<QByteArray> answerEnv;
        HttpRequest::WorkLimits limits;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The answer limit is 30 s plus a tenth of the audio: 5 s gives 30500 ms, 120 s gives 42000 ms
    // and 3600 s gives 390000 ms. A NaN or negative length counts as none, and the stall limit
    // stays 20 s unless it is overridden.
    const std::vector<Case> cases{
        {"a text prompt", 0, {}, {}, {20000ms, 30000ms}},
        {"a dictation of 5 s", 5, {}, {}, {20000ms, 30500ms}},
        {"a meeting part of 2 min", 120, {}, {}, {20000ms, 42000ms}},
        {"an hour", 3600, {}, {}, {20000ms, 390000ms}},
        {"a length that is no number", nan, {}, {}, {20000ms, 30000ms}},
        {"a negative length", -5, {}, {}, {20000ms, 30000ms}},
        {"both set", 5, "300", "400", {300ms, 900ms}},
        {"unusable values", 5, "soon", "-4", {20000ms, 30500ms}},
        {"zero", 0, "0", "0", {20000ms, 30000ms}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The guard restores the environment when each row ends, so one row's variables cannot
        // leak into the next.
        pralo::test::EnvironmentGuard env;
        // Each row either sets or clears both variables, so a value left in the process
        // environment cannot change the result.
        for (const auto& [name, value] : {std::pair{"PRALO_UPLOAD_STALL_MS", c.stallEnv},
                                          std::pair{"PRALO_ANSWER_WAIT_MS", c.answerEnv}}) {
            if (value)
                env.set(name, *value);
            else
                env.unset(name);
        }
        // With both set, the stall limit is 300 ms and the answer limit is 400 ms plus half a
        // second for 5 s of audio, giving 900 ms. Unreadable, negative or zero values are ignored
        // and the defaults return.
        EXPECT_EQ(RequestLimits::forAudio(c.audioSeconds), c.limits);
    }
}

// A dictation of 5 s sent to a service that takes the upload and never
// answers is told within 75 s of its release, whatever failed before: two
// time-outs end the tries, and any third try follows a quick failure.
TEST(RequestLimits, AServiceThatNeverAnswersIsGivenUpOnWithinTheDictationsBudget) {
    // Both overrides are cleared so the defaults alone decide the bound.
    pralo::test::EnvironmentGuard env;
    env.unset("PRALO_UPLOAD_STALL_MS");
    env.unset("PRALO_ANSWER_WAIT_MS");
    const milliseconds answer = RequestLimits::forAudio(5).answer;
    milliseconds pauses{0};
    for (const milliseconds pause : RequestRetry::kPauses) pauses += pause;
    // The worst case is kMostTimeOuts full answer waits plus every pause. With two time-outs of
    // 30500 ms and pauses of one and three seconds, that is 65000 ms, under the 72000 ms asserted.
    const milliseconds longest = RequestRetry::kMostTimeOuts * answer + pauses;
    EXPECT_LE(longest, 72000ms) << "with a few seconds for the recording's own steps";
}

// Holds one manual clock, one fake server and one client for each test.
class SendRetryingTest : public ::testing::Test {
protected:
    // Sends to /speech, spinning real events (the server answers on its own
    // threads) and moving virtual time only when told.
    struct Sent {
        std::optional<HttpResponse> response;
        // Counts the pauses sendRetrying entered, as seen through the cancel handle's onRetryWait
        // hook.
        int waits = 0;
    };
    // The request carries the cancel handle and, optionally, a context object whose destruction
    // ends the send. The final response lands in *sent.
    QCoro::Task<> send(Sent* sent, HttpCancelHandle cancel, QObject* context = nullptr) {
        HttpRequest request = HttpRequest::post(server.url("/speech"));
        request.setBody("RIFF", "audio/wav").setCancel(cancel);
        if (context) request.setContext(context);
        cancel->onRetryWait = [sent] { ++sent->waits; };
        sent->response = co_await sendRetrying(request, &client);
    }
    // Spins real events until done holds or ten seconds pass, returning false on time-out so that
    // ASSERT_TRUE stops the test.
    bool settle(const std::function<bool()>& done) { return pralo::test::waitUntil(done, 10s); }

    pralo::test::ManualTimeService time;
    FakeHttpServer server;
    HttpClient client;
};

// Trace: the 503 leads to a 1 s pause, the dropped connection to a 3 s pause, and the 200
// installed by on() answers the third try once the queue is used up.
TEST_F(SendRetryingTest, APassingFailureIsSentAgainAtItsTimeAndTheAnswerComesThrough) {
    server.enqueue("POST", "/speech", FakeReply::text(503, "busy"));
    FakeReply dropped;
    dropped.drop = true;
    server.enqueue("POST", "/speech", dropped);
    server.on("POST", "/speech", FakeReply::json(200, R"({"text":"hello"})"));

    Sent sent;
    auto task = send(&sent, makeHttpCancel());
    ASSERT_TRUE(settle([&] { return sent.waits == 1; }));
    EXPECT_EQ(server.requestCount(), 1u);
    // Stepping 999 ms must not release the retry; only the last millisecond does.
    time.advance(999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestCount(), 1u) << "not before a second";
    time.advance(1ms);
    ASSERT_TRUE(settle([&] { return sent.waits == 2; }));
    EXPECT_EQ(server.requestCount(), 2u);
    time.advance(2999ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestCount(), 2u) << "the second pause is three seconds";
    time.advance(1ms);
    ASSERT_TRUE(settle([&] { return sent.response.has_value(); }));
    EXPECT_EQ(sent.response->status, 200);
    EXPECT_EQ(sent.response->body, R"({"text":"hello"})");
    EXPECT_EQ(server.requestCount(), 3u);
    // The third try carries the same body as the first.
    EXPECT_EQ(server.requests()[2].body, server.requests()[0].body) << "the same request again";
}

// A 401 comes back at once with no pause. A 500 on every try comes back after the third send, once
// both pauses have been stepped through.
TEST_F(SendRetryingTest, AFailureThatWillNotPassOrTheThirdFailureIsTheAnswer) {
    server.on("POST", "/speech", FakeReply::text(401, "bad key"));
    Sent refused;
    auto first = send(&refused, makeHttpCancel());
    ASSERT_TRUE(settle([&] { return refused.response.has_value(); }));
    EXPECT_EQ(refused.response->status, 401);
    EXPECT_EQ(refused.waits, 0);
    EXPECT_EQ(server.requestCount(), 1u);

    // Clearing the journal resets the request count, so the second half counts only its own three
    // sends.
    server.clearJournal();
    server.on("POST", "/speech", FakeReply::text(500, "down"));
    Sent down;
    auto second = send(&down, makeHttpCancel());
    ASSERT_TRUE(settle([&] { return down.waits == 1; }));
    time.advance(1s);
    ASSERT_TRUE(settle([&] { return down.waits == 2; }));
    time.advance(3s);
    ASSERT_TRUE(settle([&] { return down.response.has_value(); }));
    EXPECT_EQ(down.response->status, 500);
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_F(SendRetryingTest, ACancelEndsThePauseAtOnceAndNothingIsSentAgain) {
    server.on("POST", "/speech", FakeReply::text(503, "busy"));
    Sent sent;
    HttpCancelHandle cancel = makeHttpCancel();
    auto task = send(&sent, cancel);
    ASSERT_TRUE(settle([&] { return sent.waits == 1; }));
    // A cancel during the first pause yields Cancelled without moving time. Stepping ten seconds
    // afterwards shows that no later try was still scheduled.
    cancel->cancel();
    ASSERT_TRUE(settle([&] { return sent.response.has_value(); }));
    EXPECT_EQ(sent.response->error, HttpError::Cancelled) << "without moving time";
    time.advance(10s);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestCount(), 1u);
}

// Whoever asked may go while a retry waits (a window closed, a run ended):
// the retry ends with it, and nothing goes out any more.
TEST_F(SendRetryingTest, TheAskersGoingEndsThePauseAndNothingIsSentAgain) {
    server.on("POST", "/speech", FakeReply::text(503, "busy"));
    Sent sent;
    auto asker = std::make_unique<QObject>();
    auto task = send(&sent, makeHttpCancel(), asker.get());
    ASSERT_TRUE(settle([&] { return sent.waits == 1; }));
    // Destroying the context object mid-pause acts like a cancel.
    asker.reset();
    ASSERT_TRUE(settle([&] { return sent.response.has_value(); }));
    EXPECT_EQ(sent.response->error, HttpError::Cancelled) << "without moving time";
    time.advance(10s);
    QCoreApplication::processEvents();
    EXPECT_EQ(server.requestCount(), 1u);
}

// A request that ran out of its time twice is not sent a third time; a quick
// failure between does not count as one.
TEST_F(SendRetryingTest, TwoTimeOutsEndTheTries) {
    FakeReply never = FakeReply::json(200, R"({"text":"too late"})");
    // The one-hour delay outlasts the 200 ms answer limit, so each such reply counts as a
    // time-out.
    never.delay = 1h;  // cut short when the server stops
    const FakeReply busy = FakeReply::text(503, "busy");
    struct Case {
        const char* what;
        std::vector<FakeReply> replies;
        size_t sent;
        HttpError error;
        int status;
    };
    // For "busy between", the sequence is a time-out, then a 503 and a pause, then a second
    // time-out, which ends the tries after three sends. For "timed out once, then busy", the third
    // reply, a 503, is the answer because only one time-out occurred.
    const std::vector<Case> cases{
        {"never answered", {never, never, never}, 2, HttpError::TimedOut, 0},
        {"busy first", {busy, never, never}, 3, HttpError::TimedOut, 0},
        {"busy between", {never, busy, never}, 3, HttpError::TimedOut, 0},
        {"busy last", {never, never, busy}, 2, HttpError::TimedOut, 0},
        {"timed out once, then busy", {never, busy, busy}, 3, HttpError::None, 503},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets its own server, so its queued replies are used in order and its count
        // starts at zero.
        FakeHttpServer own;
        for (const FakeReply& reply : c.replies) own.enqueue("POST", "/speech", reply);
        Sent sent;
        HttpRequest request = HttpRequest::post(own.url("/speech"));
        // A 10 s stall limit and a 200 ms answer limit make the slow replies time out quickly.
        request.setBody("RIFF", "audio/wav").setWorkLimits({10s, 200ms});
        // The request is passed as a parameter, which is copied into the coroutine frame; lambda
        // captures would not live there.
        auto task = [](HttpRequest request, HttpClient* client, Sent* sent) -> QCoro::Task<> {
            sent->response = co_await sendRetrying(std::move(request), client);
        }(request, &client, &sent);
        // This wait is handed the manual clock with a 100 ms step and a 30 s bound, since the
        // pauses between tries here must pass without the test stepping them itself.
        ASSERT_TRUE(pralo::test::detail::spin([&] { return sent.response.has_value(); }, &time,
                                              100ms, 30s));
        EXPECT_EQ(sent.response->error, c.error);
        EXPECT_EQ(sent.response->status, c.status);
        EXPECT_EQ(own.requestCount(), c.sent);
    }
}
