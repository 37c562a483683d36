// The remote configuration cache, on virtual time against the fake backend.

#include <gtest/gtest.h>

#include <chrono>

#include "backend/backend_fixture.h"
#include "support/fake_backend.h"
#include "support/manual_time_service.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;
using test::compact;
using test::FakeBackend;
using Failure = test::FakeBackend::Failure;

class BackendConfigTest : public test::BackendTest {
protected:
    BackendConfigTest() { pointAt(backend.baseUrl()); }

    BackendAnswer fetch() { return run(client.fetchConfig()); }
    size_t configRequests() const { return backend.requestCount(QStringLiteral("/config")); }
    int fetchedLines() const {
        return static_cast<int>(
            logLines().count(QStringLiteral("[Pralo] Backend: config fetched")));
    }

    test::ManualTimeService time;
    FakeBackend backend;
};

TEST_F(BackendConfigTest, ServedFromCacheFor1799SecondsAndAskedAgainAt1800) {
    const BackendAnswer first = fetch();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, backend.config());
    EXPECT_EQ(backend.requestCount(QStringLiteral("/register")), 1u);
    EXPECT_EQ(configRequests(), 1u);
    EXPECT_EQ(fetchedLines(), 1);

    QJsonObject rotated = backend.config();
    rotated["groq_api_key"] = QStringLiteral("rotated");
    backend.setConfig(rotated);

    time.advance(1799s);
    EXPECT_EQ(fetch(), first);
    EXPECT_EQ(configRequests(), 1u);

    time.advance(1s);
    EXPECT_EQ(fetch(), rotated);
    EXPECT_EQ(configRequests(), 2u);
    EXPECT_EQ(fetchedLines(), 2);
    EXPECT_EQ(client.configCache(), rotated);
    EXPECT_EQ(client.configFetchedAt(), time.monotonic());
    // A registered device does not register again.
    EXPECT_EQ(backend.requestCount(QStringLiteral("/register")), 1u);
}

TEST_F(BackendConfigTest, AnAnswerWithoutTheGroqKeyIsNeverCached) {
    backend.setConfig(QJsonObject{{"gemini_api_key", "g"}, {"transcription_provider", "deepgram"}});
    EXPECT_EQ(fetch(), std::nullopt);
    EXPECT_EQ(fetch(), std::nullopt);  // asks again at once
    EXPECT_EQ(configRequests(), 2u);
    EXPECT_EQ(fetchedLines(), 0);

    // An empty Groq key still makes the answer acceptable.
    const QJsonObject emptyKey{{"groq_api_key", ""}, {"extra", QJsonObject{{"kept", true}}}};
    backend.setConfig(emptyKey);
    EXPECT_EQ(fetch(), emptyKey);

    // Once stale, a partial answer does not replace the keys that worked.
    time.advance(1800s);
    backend.setConfig(QJsonObject{{"gemini_api_key", "only"}});
    EXPECT_EQ(fetch(), emptyKey);
    EXPECT_EQ(fetch(), emptyKey);
    EXPECT_EQ(configRequests(), 5u);
}

TEST_F(BackendConfigTest, WithoutNetworkTheCacheServesFreshThenStaleWhileEveryStaleCallTries) {
    const BackendAnswer good = fetch();
    ASSERT_TRUE(good.has_value());
    const std::chrono::nanoseconds acceptedAt = *client.configFetchedAt();

    // No backend reachable at all.
    pointAt(QStringLiteral("http://127.0.0.1:%1").arg(test::unusedLoopbackPort()));
    time.advance(1000s);
    EXPECT_EQ(fetch(), good);
    time.advance(800s);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(), good);
    // A failed fetch does not count as a fresh one.
    EXPECT_EQ(client.configFetchedAt(), acceptedAt);

    // Reachable but failing: every stale call asks once.
    pointAt(backend.baseUrl());
    for (Failure failure : {Failure::ServerError, Failure::NotJson, Failure::Unauthorized}) {
        backend.failAlways(QStringLiteral("/config"), failure);
        const size_t before = configRequests();
        EXPECT_EQ(fetch(), good);
        EXPECT_EQ(configRequests(), before + (failure == Failure::Unauthorized ? 2 : 1));
    }
    backend.failAlways(QStringLiteral("/config"), Failure::Dropped);
    EXPECT_EQ(fetch(), good);
    EXPECT_EQ(client.configFetchedAt(), acceptedAt);

    backend.clearFailures();
    EXPECT_EQ(fetch(), backend.config());
    EXPECT_GT(*client.configFetchedAt(), acceptedAt);
}

TEST_F(BackendConfigTest, ARefusedTokenRegistersOnceAndTheSecondAnswerIsFinal) {
    ASSERT_TRUE(fetch().has_value());
    const QJsonObject old = *client.configCache();

    // Refused, a new registration, and the answer to the repeated GET is cached.
    time.advance(1800s);
    backend.revokeTokens();
    QJsonObject newer = old;
    newer["groq_api_key"] = QStringLiteral("after-401");
    backend.setConfig(newer);
    EXPECT_EQ(fetch(), newer);
    EXPECT_EQ(backend.issuedTokens().size(), 2);
    EXPECT_EQ(storedToken(), backend.issuedTokens().last());

    // A refusal of the repeated GET too leaves the old cache; no third request.
    time.advance(1800s);
    backend.failNext(QStringLiteral("/config"), Failure::Unauthorized, 2);
    backend.setConfig(QJsonObject{{"groq_api_key", "never-seen"}});
    const size_t before = configRequests();
    EXPECT_EQ(fetch(), newer);
    EXPECT_EQ(configRequests(), before + 2);
    EXPECT_EQ(backend.issuedTokens().size(), 3);
}

TEST_F(BackendConfigTest, NoRegistrationMeansTheCacheWhateverItsAge) {
    backend.setRegistrationOpen(false);
    EXPECT_EQ(fetch(), std::nullopt);
    EXPECT_EQ(configRequests(), 0u);

    backend.setRegistrationOpen(true);
    const BackendAnswer good = fetch();
    ASSERT_TRUE(good.has_value());

    time.advance(1800s);
    keychainDelete(QStringLiteral("backend_token"));
    backend.setRegistrationOpen(false);
    EXPECT_EQ(fetch(), good);
    EXPECT_EQ(configRequests(), 1u);
}

TEST_F(BackendConfigTest, LookupsStartedTogetherEachAskAndTheLastAnswerStays) {
    ASSERT_TRUE(fetch().has_value());
    time.advance(1800s);

    // Three lookups while the cache is stale: none waits for another.
    backend.failNext(QStringLiteral("/config"), Failure::Slow);
    backend.setSlowDelay(300ms);
    auto together = [](BackendClient& c) -> QCoro::Task<int> {
        auto a = c.fetchConfig();
        auto b = c.fetchConfig();
        auto d = c.fetchConfig();
        const BackendAnswer ra = co_await std::move(a);
        const BackendAnswer rb = co_await std::move(b);
        const BackendAnswer rd = co_await std::move(d);
        co_return int(ra.has_value()) + int(rb.has_value()) + int(rd.has_value());
    };
    EXPECT_EQ(run(together(client)), 3);
    EXPECT_EQ(configRequests(), 4u);

    // While fresh, the same three send nothing.
    EXPECT_EQ(run(together(client)), 3);
    EXPECT_EQ(configRequests(), 4u);
}

}  // namespace
}  // namespace pralo
