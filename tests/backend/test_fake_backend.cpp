// The fake backend stands in for the real one in other tests and for local
// tries, so the parts of its contract that no client test reaches are checked here.

#include <gtest/gtest.h>

#include <QJsonArray>

#include "backend/backend_fixture.h"
#include "core/http_client.h"
#include "support/fake_backend.h"

namespace pralo {
namespace {

using test::FakeBackend;
using test::parseObject;

// Pairs a FakeBackend with a real HttpClient, so each test drives the fake over actual HTTP;
// backend is declared first and therefore built before http and destroyed after it.
class FakeBackendTest : public ::testing::Test {
protected:
    // Drives the client's asynchronous send to completion through test::runTask, so the test
    // blocks until the fake has answered.
    HttpResponse send(HttpRequest request) { return test::runTask(http.send(std::move(request))); }
    // Every path sits under the fake's base URL plus the /api/v1 prefix; "/config" becomes baseUrl
    // followed by "/api/v1/config".
    QUrl url(const QString& path) { return QUrl(backend.baseUrl() + "/api/v1" + path); }
    // Registers a device and returns the token the fake hands out. If the answer is not a JSON
    // object, value_or supplies an empty object, so the result is an empty string rather than a
    // failed access.
    QString token() {
        const HttpResponse r =
            send(HttpRequest::post(url("/register")).setJsonBody(QJsonObject{{"device_id", "D"}}));
        return r.jsonObject().value_or(QJsonObject()).value("token").toString();
    }

    FakeBackend backend;
    HttpClient http;
};

TEST_F(FakeBackendTest, AppleStatusIsPendingUntilSetPerSessionOrForAll) {
    // When the body is not a JSON object, the lambda returns an object that holds only the HTTP
    // status. A failed request then shows its status in the EXPECT output instead of comparing as
    // an empty object.
    auto status = [&](const QString& session) {
        const HttpResponse r =
            send(HttpRequest::get(withQuery(url("/auth/apple/status"), {{"session", session}})));
        return r.jsonObject().value_or(QJsonObject{{"http", r.status}});
    };
    EXPECT_EQ(status("S1"), (QJsonObject{{"status", "pending"}}));
    backend.setAppleStatus("S1", QJsonObject{{"status", "ok"}, {"email", "a@b.co"}});
    EXPECT_EQ(status("S1").value("email"), QJsonValue("a@b.co"));
    EXPECT_EQ(status("S2").value("status"), QJsonValue("pending"));
    backend.setAppleStatusForAll(QJsonObject{{"status", "error"}, {"error", "denied"}});
    EXPECT_EQ(status("S2").value("error"), QJsonValue("denied"));
    // The value set earlier for S1 alone outranks the blanket answer set afterwards for all
    // sessions.
    EXPECT_EQ(status("S1").value("status"), QJsonValue("ok"));
    // Without the session query item the fake refuses the request with 400.
    EXPECT_EQ(send(HttpRequest::get(url("/auth/apple/status"))).status, 400);
}

TEST_F(FakeBackendTest, ProtectedEndpointsWantAnIssuedUnrevokedToken) {
    // Neither a missing bearer nor an unknown one is accepted.
    EXPECT_EQ(send(HttpRequest::get(url("/config"))).status, 401);
    EXPECT_EQ(send(HttpRequest::get(url("/config")).setBearer("made-up")).status, 401);
    const QString issued = token();
    // A fresh fake numbers its tokens from 1, so the first registration yields "token-1".
    EXPECT_EQ(issued, QStringLiteral("token-1"));
    EXPECT_EQ(send(HttpRequest::get(url("/config")).setBearer(issued)).jsonObject(),
              backend.config());
    // Revoking invalidates tokens already issued, so the same bearer now gets 401.
    backend.revokeTokens();
    EXPECT_EQ(send(HttpRequest::get(url("/config")).setBearer(issued)).status, 401);
}

TEST_F(FakeBackendTest, MeetingEmailsWithoutTheFixedFieldsAreRejectedAndNotRecorded) {
    const QString issued = token();
    const QJsonObject good{{"email", "a@b.co"},
                           {"subject", "s"},
                           {"notes", QJsonObject()},
                           {"meeting_date", "d"},
                           {"duration", "1m 0s"}};
    // Each pass drops exactly one required field; every incomplete body must get 400, and the
    // streamed name shows which field's absence was not caught.
    for (const char* missing : {"email", "subject", "notes", "meeting_date", "duration"}) {
        QJsonObject body = good;
        body.remove(QLatin1String(missing));
        EXPECT_EQ(send(HttpRequest::post(url("/meeting/email")).setBearer(issued).setJsonBody(body))
                      .status,
                  400)
            << missing;
    }
    // None of the rejected bodies was recorded.
    EXPECT_TRUE(backend.meetingEmails().isEmpty());
    EXPECT_EQ(
        send(HttpRequest::post(url("/meeting/email")).setBearer(issued).setJsonBody(good)).status,
        200);
    // Only the complete body is recorded, exactly as it was sent.
    EXPECT_EQ(backend.meetingEmails(), QList<QJsonObject>{good});
}

TEST_F(FakeBackendTest, StatsSyncMergesByEntryIdAndKeepsTheLargerTotals) {
    const QString issued = token();
    auto sync = [&](const QByteArray& body) {
        return send(HttpRequest::post(url("/stats/sync"))
                        .setBearer(issued)
                        .setJsonBody(parseObject(body)))
            .jsonObject()
            .value_or(QJsonObject());
    };
    // The first sync stores entry A and sends a baseline of 50 words.
    sync(R"({"entries":[{"entry_id":"A","ts":"2026-03-14T09:00:00Z","words":5,"duration":2,
             "wpm":150,"text_preview":"a","entry_type":"normal"}],
             "baseline":{"total_words":50,"total_sessions":1,"total_duration_secs":2,"days_active":1}})");
    // The second sync sends A again, adds B and sends an all-zero baseline.
    const QJsonObject answer = sync(R"({"entries":[
             {"entry_id":"A","ts":"2026-03-14T09:00:00Z","words":5,"duration":2,"wpm":150,
              "text_preview":"a","entry_type":"normal"},
             {"entry_id":"B","ts":"2026-03-15T09:00:00Z","words":7,"duration":3,"wpm":140,
              "text_preview":"b","entry_type":"meeting"}],
             "baseline":{"total_words":0,"total_sessions":0,"total_duration_secs":0,"days_active":0}})");

    // A, sent twice, is stored once because entries merge by entry_id.
    EXPECT_EQ(backend.serverEntries().size(), 2u);
    // 12 is 5 + 7 from entries A and B, which is larger than this call's zero baseline; the first
    // call's 50 does not carry over.
    EXPECT_EQ(answer.value("total_words"), QJsonValue(12));
    EXPECT_EQ(answer.value("total_sessions"), QJsonValue(2));
    // A and B fall on two different days, so days_active is 2.
    EXPECT_EQ(answer.value("days_active"), QJsonValue(2));
    const QJsonArray history = answer.value("history").toArray();
    ASSERT_EQ(history.size(), 2);
    // History lists the later entry B first, and its entry_type comes back under the key "type".
    EXPECT_EQ(history[0].toObject().value("entry_id"), QJsonValue("B"));
    EXPECT_EQ(history[0].toObject().value("type"), QJsonValue("meeting"));
    // The daily map holds one key for each of the two days.
    EXPECT_EQ(answer.value("daily").toObject().size(), 2);
}

}  // namespace
}  // namespace pralo
