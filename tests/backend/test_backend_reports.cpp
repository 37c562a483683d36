// The reports to the backend: statistics sync against the real statistics
// store, the meeting e-mail envelope, and the bodies and log lines of the
// heartbeat, events, login and profile.

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include <QJsonArray>

#include "backend/backend_fixture.h"
#include "core/stats_store.h"
#include "core/time_service.h"
#include "support/fake_backend.h"

namespace pralo {
namespace {

using namespace std::chrono_literals;
using test::FakeBackend;
using Failure = test::FakeBackend::Failure;

// Runs each client call against the fake backend; the inherited helpers read the statistics store,
// the stored token and the log lines these tests check.
class BackendReportsTest : public test::BackendTest {
protected:
    BackendReportsTest() { pointAt(backend.baseUrl()); }

    // Registers up front, so an operation's first await is its own request.
    void registerNow() { ASSERT_TRUE(run(client.registerDevice()).has_value()); }

    // Until the first stats sync has reached the backend (the token is read
    // from the keychain first, which takes a turn of the event loop).
    QCoro::Task<> firstSyncSent() {
        // Polls in 2 ms steps of the shared time service, so an overlapping test acts only once
        // the first sync's request is already at the server.
        while (backend.requestCount(QStringLiteral("/stats/sync")) == 0) {
            co_await TimeService::shared().sleep(std::chrono::milliseconds(2));
        }
    }

    // Ids of the records the store still reports as unsynced.
    QStringList unsyncedIds() {
        QStringList ids;
        for (const QJsonObject& record : unsyncedEntries())
            ids << record.value("entry_id").toString();
        return ids;
    }

    // Ids in one sync body, in the order sent; a body without an entries array gives an empty
    // list.
    QStringList sentIds(const QJsonObject& syncBody) {
        QStringList ids;
        for (const QJsonValue& entry : syncBody.value("entries").toArray()) {
            ids << entry.toObject().value("entry_id").toString();
        }
        return ids;
    }

    FakeBackend backend;
};

// History holds six items: E4 is already synced and the plain string is not a record, so four
// entries go out. Baseline days_active is 2, one per key of daily.
TEST_F(BackendReportsTest, StatsSyncMapsEveryEntryMarksWhatWasSentAndMergesTheAnswer) {
    saveStats(test::parseObject(R"({
        "total_words": 100, "total_sessions": 4, "total_duration_secs": 90,
        "daily": {"2026-03-13": {"words": 60}, "2026-03-14": {"words": 40}},
        "history": [
            {"entry_id": "E1", "ts": "2026-03-14T09:00:00Z", "words": 12, "duration": 4.5,
             "wpm": 160, "text_preview": "hello there", "type": "meeting", "synced": false},
            {"entry_id": "E2", "ts": 5, "words": "12", "duration": "x", "wpm": null,
             "text_preview": 7, "type": 3},
            {"entry_id": "E3", "words": 7.5},
            {"entry_id": "E4", "ts": "2026-03-13T10:00:00Z", "words": 3, "synced": true},
            {"ts": "2026-03-14T10:00:00Z", "words": 2, "duration": 1, "wpm": 120,
             "text_preview": "no id yet"},
            "not a record"
        ]})"));

    const BackendAnswer answer = run(client.syncStats());
    ASSERT_TRUE(answer.has_value());

    ASSERT_EQ(backend.statsSyncs().size(), 1);
    const QJsonObject body = backend.statsSyncs().front();
    EXPECT_EQ(body.keys(), (QStringList{"baseline", "entries"}));
    EXPECT_EQ(body.value("baseline").toObject(),
              test::parseObject(R"({"total_words":100,"total_sessions":4,
                                    "total_duration_secs":90,"days_active":2})"));

    const QJsonArray entries = body.value("entries").toArray();
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].toObject(), test::parseObject(R"({"entry_id":"E1",
        "ts":"2026-03-14T09:00:00Z","words":12,"duration":4.5,"wpm":160,
        "text_preview":"hello there","entry_type":"meeting"})"));
    // E2's wrongly typed fields fall back to defaults: the string "12" is not taken as a number
    // and gives 0, the numeric ts gives an empty string, and the numeric type gives normal.
    EXPECT_EQ(entries[1].toObject(), test::parseObject(R"({"entry_id":"E2","ts":"","words":0,
        "duration":0,"wpm":0,"text_preview":"","entry_type":"normal"})"));
    // A fractional word count of 7.5 is sent as 0, and a missing type as normal.
    EXPECT_EQ(entries[2].toObject().value("words"), QJsonValue(0));
    EXPECT_EQ(entries[2].toObject().value("entry_type"), QJsonValue("normal"));
    // The record without an id got one from the store, and is sent under it.
    const QString given = entries[3].toObject().value("entry_id").toString();
    // 36 characters, the length of the id the store assigned.
    EXPECT_EQ(given.size(), 36);
    EXPECT_EQ(entries[3].toObject().value("text_preview"), QJsonValue("no id yet"));

    // All four sent ids are now marked, including the one just assigned.
    EXPECT_EQ(unsyncedIds(), QStringList());
    const QJsonArray history = loadStats().value("history").toArray();
    // The assigned id was written back into the stored record at the same position, and the
    // non-record item is kept unchanged.
    EXPECT_EQ(history[4].toObject().value("entry_id").toString(), given);
    EXPECT_EQ(history[5], QJsonValue("not a record"));

    // The server's answer is merged: its total_words and days_active become the server all-time
    // stats.
    ASSERT_TRUE(serverAllTimeStats().has_value());
    EXPECT_EQ(serverAllTimeStats()->totalWords, answer->value("total_words").toInteger());
    EXPECT_EQ(serverAllTimeStats()->daysActive, answer->value("days_active").toInteger());
    ASSERT_TRUE(serverHistory().has_value());
    EXPECT_EQ(serverHistory()->size(), 4);
    // The log line counts the four entries sent.
    EXPECT_TRUE(logLines().contains("[Pralo] Stats: synced 4 entries, merged from server"));
}

TEST_F(BackendReportsTest, StatsSyncWithNothingNewStillSendsTheBaselineAndMerges) {
    recordDictation(QStringLiteral("one two three"), 2.0);
    ASSERT_TRUE(run(client.syncStats()).has_value());
    // Cleared so the stats checked below can only come from the second sync's merge.
    clearServerStats();

    ASSERT_TRUE(run(client.syncStats()).has_value());
    ASSERT_EQ(backend.statsSyncs().size(), 2);
    const QJsonObject second = backend.statsSyncs().back();
    // With nothing unsynced, the entries array is still sent, empty.
    EXPECT_EQ(second.value("entries"), QJsonValue(QJsonArray()));
    // Three words from the single dictation; the baseline comes from the local totals, not from
    // unsynced entries.
    EXPECT_EQ(second.value("baseline").toObject().value("total_words"), QJsonValue(3));
    EXPECT_TRUE(serverAllTimeStats().has_value());
    EXPECT_TRUE(logLines().contains("[Pralo] Stats: synced 0 entries, merged from server"));
}

TEST_F(BackendReportsTest, AFailedStatsSyncMarksAndMergesNothing) {
    recordDictation(QStringLiteral("first words"), 1.0);
    recordDictation(QStringLiteral("second words"), 1.0);
    // Registered first, so every failure below hits the sync request itself.
    registerNow();
    const QStringList before = unsyncedIds();
    ASSERT_EQ(before.size(), 2);

    // Each failure kind leaves both ids unsynced and no server stats, so a retry loses nothing.
    for (Failure failure : {Failure::ServerError, Failure::NotJson, Failure::Dropped}) {
        backend.failAlways(QStringLiteral("/stats/sync"), failure);
        EXPECT_EQ(run(client.syncStats()), std::nullopt);
        EXPECT_EQ(unsyncedIds(), before);
        EXPECT_FALSE(serverAllTimeStats().has_value());
    }
    // No Stats line is logged for any failure; that line appears only after a merge.
    for (const QString& line : logLines()) EXPECT_FALSE(line.startsWith("[Pralo] Stats:"));
    backend.clearFailures();

    // The next sync sends them again under the same ids.
    ASSERT_TRUE(run(client.syncStats()).has_value());
    EXPECT_EQ(sentIds(backend.statsSyncs().back()), before);
    EXPECT_EQ(unsyncedIds(), QStringList());
}

TEST_F(BackendReportsTest, StatsSyncAfterARefusedTokenRegistersAndSendsTheSameBodyOnce) {
    recordDictation(QStringLiteral("refused then accepted"), 2.0);
    // A token the fake does not know makes the first sync answer 401.
    storeToken(QStringLiteral("unknown-to-the-server"));

    const BackendAnswer answer = run(client.syncStats());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, backend.statsAnswer());

    const auto requests = backend.server().requests();
    // Refused sync, registration, then one retry; the retry carries the identical body and the
    // fake's first issued token, token-1.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].path, "/api/v1/stats/sync");
    EXPECT_EQ(requests[1].path, "/api/v1/register");
    EXPECT_EQ(requests[2].path, "/api/v1/stats/sync");
    EXPECT_EQ(requests[0].body, requests[2].body);
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer token-1");
    EXPECT_EQ(unsyncedIds(), QStringList());
}

// The dictation core starts a sync after every insertion, so syncs overlap.
TEST_F(BackendReportsTest, OverlappingSyncsRunOneAtATimeAndADictationDuringOneIsNotLost) {
    recordDictation(QStringLiteral("before the sync"), 1.0);
    registerNow();
    const QStringList first = unsyncedIds();
    // Only the next sync request is held for 300 ms; later ones answer at once.
    backend.setSlowDelay(300ms);
    backend.failNext(QStringLiteral("/stats/sync"), Failure::Slow);

    auto overlapping = [this](BackendClient& c) -> QCoro::Task<int> {
        auto a = c.syncStats();
        co_await firstSyncSent();  // now waiting for the slow answer
        recordDictation(QStringLiteral("during the sync"), 1.0);
        // Both start while a still waits on the slow answer; neither sends a request of its own at
        // once.
        auto b = c.syncStats();
        auto d = c.syncStats();
        int answered = 0;
        answered += (co_await std::move(a)).has_value();
        answered += (co_await std::move(b)).has_value();
        answered += (co_await std::move(d)).has_value();
        co_return answered;
    };
    EXPECT_EQ(run(overlapping(client)), 3);

    // Two requests, not three: the calls during the first made it run once more.
    const QList<QJsonObject> syncs = backend.statsSyncs();
    ASSERT_EQ(syncs.size(), 2);
    EXPECT_EQ(sentIds(syncs[0]), first);
    // The second run sends only the dictation recorded during the first, since the first run's
    // entries are already marked.
    EXPECT_EQ(sentIds(syncs[1]).size(), 1);
    EXPECT_FALSE(first.contains(sentIds(syncs[1]).front()));
    EXPECT_EQ(unsyncedIds(), QStringList());
}

TEST_F(BackendReportsTest, ADictationRecordedDuringASyncStaysUnsyncedWhenItsOwnRunFails) {
    recordDictation(QStringLiteral("before"), 1.0);
    registerNow();
    const QStringList first = unsyncedIds();
    backend.setSlowDelay(300ms);
    // The slow request succeeds after its delay, and the next one, the second run, fails with a
    // server error.
    backend.failNext(QStringLiteral("/stats/sync"), Failure::Slow);
    backend.failNext(QStringLiteral("/stats/sync"), Failure::ServerError);

    auto overlapping = [this](BackendClient& c) -> QCoro::Task<> {
        auto a = c.syncStats();
        co_await firstSyncSent();
        recordDictation(QStringLiteral("during"), 1.0);
        auto b = c.syncStats();
        co_await std::move(a);
        co_await std::move(b);
    };
    run(overlapping(client));

    // The first entry was acknowledged by the slow run; the second is still pending.
    const QStringList pending = unsyncedIds();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_FALSE(first.contains(pending.front()));

    ASSERT_TRUE(run(client.syncStats()).has_value());
    EXPECT_EQ(sentIds(backend.statsSyncs().back()), pending);
    EXPECT_EQ(unsyncedIds(), QStringList());
    // After the retry the fake holds both entries, each stored once.
    EXPECT_EQ(backend.serverEntries().size(), 2u);
}

// Expected key lists are in sorted order, matching QJsonObject::keys, so additional_recipients
// comes before the fixed keys and transcript and user_notes after them.
TEST_F(BackendReportsTest, MeetingEmailEnvelopeHoldsTheOptionalFieldsOnlyWhenGiven) {
    registerNow();
    const QJsonObject notes{{"title", "Plan"}, {"action_items", QJsonArray{"ship it"}}};
    struct Case {
        QString userNotes;
        std::optional<QString> transcript;
        QStringList recipients;
        QStringList keys;
    };
    const QStringList fixed{"duration", "email", "meeting_date", "notes", "subject"};
    // A transcript that is given is sent even when empty, while empty user notes and an empty
    // recipient list are left out.
    const std::vector<Case> cases = {
        {"", std::nullopt, {}, fixed},
        {"", QString(""), {}, fixed + QStringList{"transcript"}},
        {"typed notes", std::nullopt, {}, fixed + QStringList{"user_notes"}},
        {"",
         std::nullopt,
         {"bo@example.org", "cy@example.org"},
         QStringList{"additional_recipients"} + fixed},
        {"n",
         QString("Speaker 1: hi"),
         {"bo@example.org"},
         QStringList{"additional_recipients"} + fixed + QStringList{"transcript", "user_notes"}},
    };
    for (const Case& c : cases) {
        // Each call must succeed, and the body checked is the latest one the fake received.
        EXPECT_TRUE(run(client.sendMeetingEmail("ada@example.org", "Meeting Notes: Plan", notes,
                                                "March 14, 2026", "12m 5s", c.userNotes,
                                                c.transcript, c.recipients)));
        const QJsonObject sent = backend.meetingEmails().back();
        EXPECT_EQ(sent.keys(), c.keys);
        EXPECT_EQ(sent.value("email"), QJsonValue("ada@example.org"));
        EXPECT_EQ(sent.value("subject"), QJsonValue("Meeting Notes: Plan"));
        EXPECT_EQ(sent.value("notes").toObject(), notes);
        EXPECT_EQ(sent.value("meeting_date"), QJsonValue("March 14, 2026"));
        EXPECT_EQ(sent.value("duration"), QJsonValue("12m 5s"));
        if (c.transcript) {
            EXPECT_EQ(sent.value("transcript").toString(), *c.transcript);
        }
        if (!c.userNotes.isEmpty()) {
            EXPECT_EQ(sent.value("user_notes").toString(), c.userNotes);
        }
        if (!c.recipients.isEmpty()) {
            EXPECT_EQ(sent.value("additional_recipients").toArray(),
                      QJsonArray::fromStringList(c.recipients));
        }
    }
    EXPECT_EQ(backend.meetingEmails().size(), 5);
    // The meeting engine logs the outcome, not the client.
    EXPECT_EQ(logLines(), QStringList{"[Pralo] Backend: registered"});
}

TEST_F(BackendReportsTest, HeartbeatAfterARefusalRegistersSoTheNextOneGetsThrough) {
    registerNow();
    run(client.heartbeat());
    ASSERT_EQ(backend.heartbeats().size(), 1);
    // The heartbeat body carries only the app version.
    EXPECT_EQ(backend.heartbeats().front(),
              (QJsonObject{{"app_version", QStringLiteral(PRALO_VERSION)}}));

    backend.revokeTokens();
    // This heartbeat is refused: it reaches the server but isn't recorded and is not resent, and
    // the client registers and stores token-2 for the next one.
    run(client.heartbeat());
    EXPECT_EQ(backend.heartbeats().size(), 1);
    EXPECT_EQ(backend.requestCount(QStringLiteral("/heartbeat")), 2u);
    EXPECT_EQ(storedToken(), QStringLiteral("token-2"));

    run(client.heartbeat());
    EXPECT_EQ(backend.heartbeats().size(), 2);
    EXPECT_EQ(backend.server().lastRequest().header("Authorization"), "Bearer token-2");
}

TEST_F(BackendReportsTest, EventLoginAndProfileBodiesAndTheirLogLines) {
    // Profile fields map from config names, so lawyerPracticeAreas is sent as practice_areas; the
    // device id is fixed for the test.
    Config& config = Config::shared();
    config.profession = QStringLiteral("lawyer");
    config.professionRole = QStringLiteral("partner");
    config.professionSpecialties = QStringList{"tax", "m&a"};
    config.dictationTypes = QStringList{"memos"};
    config.lawyerPracticeAreas = QStringList{"corporate", "ip"};
    config.dictationMode = QStringLiteral("personal");

    run(client.sendEvent(QStringLiteral("onboarding_done")));
    run(client.login(QStringLiteral("ada@example.org"), QStringLiteral("Ada Lovelace")));
    run(client.syncProfile());

    const QList<QJsonObject> events{QJsonObject{{"event_type", "onboarding_done"}}};
    EXPECT_EQ(backend.events(), events);
    EXPECT_EQ(backend.logins(), QList<QJsonObject>{test::parseObject(R"({"email":"ada@example.org",
        "name":"Ada Lovelace","device_id":"7D3F5C2A-1B4E-4F60-9A8B-0C1D2E3F4A5B"})")});
    EXPECT_EQ(backend.profiles(), QList<QJsonObject>{test::parseObject(R"({
        "device_id":"7D3F5C2A-1B4E-4F60-9A8B-0C1D2E3F4A5B","profession":"lawyer",
        "profession_role":"partner","profession_specialties":["tax","m&a"],
        "dictation_types":["memos"],"practice_areas":["corporate","ip"],
        "dictation_mode":"personal"})")});
    // The first call registers, and the three calls then log in call order.
    EXPECT_EQ(logLines(), (QStringList{"[Pralo] Backend: registered",
                                       "[Pralo] Backend: event sent — onboarding_done",
                                       "[Pralo] Backend: login sent for ada@example.org",
                                       "[Pralo] Backend: profile synced"}));

    // Event and login lines are written whatever the answer; the profile line
    // only after a 200.
    for (Failure failure : {Failure::ServerError, Failure::Dropped, Failure::Unauthorized}) {
        // Each failure kind is applied to all three paths for one round, then cleared.
        for (const char* path : {"/event", "/login", "/profile"}) {
            backend.failAlways(QString::fromLatin1(path), failure);
        }
        run(client.sendEvent(QStringLiteral("x")));
        run(client.login(QStringLiteral("bo@example.org"), QString()));
        run(client.syncProfile());
        backend.clearFailures();
    }
    const QStringList lines = logLines();
    // Three rounds: event and login log every time, the profile line only from the one earlier
    // successful sync.
    EXPECT_EQ(lines.count("[Pralo] Backend: event sent — x"), 3);
    EXPECT_EQ(lines.count("[Pralo] Backend: login sent for bo@example.org"), 3);
    EXPECT_EQ(lines.count("[Pralo] Backend: profile synced"), 1);
    // Refusals of these three lead to no new registration.
    EXPECT_EQ(backend.issuedTokens().size(), 1);
}

}  // namespace
}  // namespace pralo
