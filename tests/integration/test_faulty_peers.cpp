// Dictations against a speech service and a backend that misbehave: each
// fault ends its dictation (or its statistics sync) cleanly, its recording
// kept for another try, and the next dictation goes through. See end_to_end_fixture.h for what
// runs.
#include <QJsonArray>

#include "core/answer_limits.h"
#include "integration/end_to_end_fixture.h"

using namespace pralo;
using namespace pralo::test;

namespace {

// How a peer misbehaves. `reply` builds the answer for a peer whose answers
// may be `limit` bytes long.
struct Fault {
    const char* name;
    std::function<FakeReply(qint64 limit)> reply;
    // The line a dictation whose transcription meets the fault ends with.
    QString speechOutcome;
    // Whether the backend's answer still counts as an accepted sync.
    bool syncAccepted = false;
    // Whether the fault may pass: the speech request is then sent twice again
    // (once, when it ran out of time).
    bool passes = false;
    bool timesOut = false;
};

FakeReply stalled() {
    // Far longer than the time-outs; cut short when the server stops.
    FakeReply reply = FakeReply::json(200, R"({"text":"too late"})");
    reply.delay = std::chrono::seconds(120);
    return reply;
}

FakeReply endless() {
    // In pieces of the server's largest size, so that even the backend's
    // large limit comes soon.
    FakeReply reply = FakeReply::json(200, R"({"text":")" + QByteArray(64 * 1024 - 16, 'a'));
    reply.chunked = true;
    reply.endless = true;
    return reply;
}

// The connection breaks (RST) once the answer has begun.
FakeReply reset() {
    FakeReply reply = FakeReply::json(200, R"({"text":"cut short"})");
    reply.dropAfterBytes = 5;
    reply.reset = true;
    return reply;
}

const QString kTranscriptionError = QStringLiteral("[Pralo] ERROR: Transcription error: ");

// The error quotes the peer's body with its quotes escaped, and the log
// escapes those backslashes in turn.
const Fault kFaults[] = {
    {"ServerError", [](qint64) { return FakeReply::json(500, R"({"error":"down"})"); },
     kTranscriptionError + R"(networkError("Groq API error 500: {\\"error\\":\\"down\\"}"))", false,
     true},
    {"TooManyRequestsWithRetryAfter",
     [](qint64) {
         return FakeReply::json(429, R"({"error":"slow down"})").header("Retry-After", "1");
     },
     kTranscriptionError + R"(networkError("Groq API error 429: {\\"error\\":\\"slow down\\"}"))",
     false, true},
    {"GarbageJson", [](qint64) { return FakeReply::json(200, R"({"text": "hel)"); },
     kTranscriptionError + "invalidResponse"},
    {"JsonArrayInsteadOfObject",
     [](qint64) { return FakeReply::json(200, R"([{"text":"hello"}])"); },
     kTranscriptionError + "invalidResponse"},
    // An object whose fields have the wrong types: a transcript that is not
    // text is an invalid answer; the backend's reads as a sync with no figures.
    {"FieldsOfTheWrongType",
     [](qint64) {
         return FakeReply::json(200, R"({"text":["hello"],"segments":"none","history":7})");
     },
     kTranscriptionError + "invalidResponse", true},
    {"EmptyBody", [](qint64) { return FakeReply::json(200, ""); },
     kTranscriptionError + "invalidResponse"},
    {"BodyPastTheSizeLimit",
     [](qint64 limit) { return FakeReply::json(200, QByteArray(limit + 1, ' ')); },
     kTranscriptionError + "answer too large"},
    {"BodyThatNeverEnds", [](qint64) { return endless(); },
     kTranscriptionError + "answer too large"},
    {"StallBeforeTheHeaders", [](qint64) { return stalled(); }, kTranscriptionError + "timed out",
     false, true, true},
    {"ResetConnection", [](qint64) { return reset(); }, kTranscriptionError + "connection closed",
     false, true},
};

void PrintTo(const Fault& fault, std::ostream* out) {
    *out << fault.name;
}

class FaultyPeers : public EndToEnd, public ::testing::WithParamInterface<Fault> {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
        // A stalled request fails within seconds instead of a minute.
        environment.insert("PRALO_UPLOAD_STALL_MS", "3000");
        environment.insert("PRALO_ANSWER_WAIT_MS", "3000");
    }

    // History records the backend has not acknowledged.
    int unsyncedRecords() {
        int count = 0;
        for (const QJsonValue& record : stats().value("history").toArray()) {
            if (record.toObject().value("synced") != QJsonValue(true)) ++count;
        }
        return count;
    }

    int historySize() { return stats().value("history").toArray().size(); }

    bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
        return editor.waitFor(done, timeoutMs);
    }
};

TEST_P(FaultyPeers, DictationEndsCleanlyAndTheNextOneWorks) {
    const Fault& fault = GetParam();
    // A fault that may pass meets every try.
    const size_t tries = fault.passes ? (fault.timesOut ? 2 : 3) : 1;
    for (size_t i = 0; i < tries; ++i) {
        groq.enqueue("POST", "/openai/v1/audio/transcriptions",
                     fault.reply(answer_limits::kSpeechService));
    }
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());

    // The speech service misbehaves: the dictation ends with its error,
    // after one upload (three for a fault that may pass), with nothing pasted
    // or recorded and nothing left in the temporary folder: the pill says
    // so, and the recording is kept in the data folder for another try.
    transcriptAnswer = R"({"text":"never pasted"})";
    dictate(QStringLiteral("first try"));
    EXPECT_TRUE(waitForLog(fault.speechOutcome + "\n", 40000)) << appLog.toStdString();
    EXPECT_EQ(transcriptionRequests().size(), tries);
    EXPECT_TRUE(waitForLog("[Pralo] The recording is kept for another try", 5000))
        << appLog.toStdString();
    EXPECT_EQ(QDir(home.filePath(".pralo/untranscribed")).entryList({"*.json"}, QDir::Files).size(),
              1);
    spin(1000);
    EXPECT_GT(visibleAppWindows(), 0) << "the pill says what happened";
    EXPECT_TRUE(editor.text().isEmpty()) << editor.text().toStdString();
    EXPECT_TRUE(leftoverAudio().isEmpty()) << leftoverAudio().join(", ").toStdString();
    EXPECT_EQ(historySize(), 0);
    EXPECT_EQ(app.state(), QProcess::Running);

    // The next dictation goes through; the backend then misbehaves on its
    // statistics sync: the text stays pasted and the record stays unsent
    // unless the answer counts as accepted.
    backend.server().enqueue("POST", "/api/v1/stats/sync",
                             fault.reply(answer_limits::kBackendStatsSync));
    ASSERT_NO_FATAL_FAILURE(nextDictationWorks());
    EXPECT_TRUE(waitForNoAppWindow(3000)) << describeAppWindows().toStdString();
    EXPECT_TRUE(waitUntil([&] { return historySize() == 1; }, 10000)) << appLog.toStdString();
    EXPECT_TRUE(waitUntil([&] { return backend.requestCount("/stats/sync") >= 1; }, 10000));
    EXPECT_EQ(app.state(), QProcess::Running);

    // A third dictation: its sync carries whatever the failed one could not.
    transcriptAnswer = R"({"text":"third try"})";
    dictate(QStringLiteral("third try"));
    EXPECT_TRUE(
        editor.waitFor([&] { return editor.text().endsWith(QStringLiteral("Third try")); }, 15000))
        << editor.text().toStdString() << "\n"
        << appLog.toStdString();
    EXPECT_TRUE(editor.text().startsWith(QStringLiteral("Second try")));
    const int syncs = fault.syncAccepted ? 2 : 1;
    EXPECT_TRUE(waitUntil(
        [&] { return appLog.count(QStringLiteral("[Pralo] Stats: synced ")) == syncs; }, 20000))
        << appLog.toStdString();
    EXPECT_TRUE(appLog.contains(fault.syncAccepted
                                    ? QStringLiteral("[Pralo] Stats: synced 1 entries")
                                    : QStringLiteral("[Pralo] Stats: synced 2 entries")))
        << appLog.toStdString();
    EXPECT_EQ(backend.serverEntries().size(), fault.syncAccepted ? 1u : 2u);
    EXPECT_TRUE(waitUntil([&] { return unsyncedRecords() == 0; }, 5000));
    EXPECT_EQ(historySize(), 2);
    EXPECT_TRUE(leftoverAudio().isEmpty()) << leftoverAudio().join(", ").toStdString();
    EXPECT_EQ(app.state(), QProcess::Running) << appLog.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Peers, FaultyPeers, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
