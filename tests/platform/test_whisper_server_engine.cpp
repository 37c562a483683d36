/*
 * Tests the engine that fetches a whisper model over HTTP, checks it against a SHA-1 digest and a
 * byte size, starts a whisper-server process on the loopback and posts audio files to it for
 * transcription. The fixture serves the model from a local fake HTTP host and runs the program
 * named by PRALO_WHISPER_SERVER or PRALO_WHISPER_STANDIN, steered through STANDIN_ environment
 * variables: it appends one JSON line per start and per request to a journal and plays back
 * answers scripted in a JSON file. Each test adjusts the options, runs the factory's coroutine to
 * the end with runTask and inspects the captured engine or error text, the journal, the models
 * folder and the log.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/paths.h"
#include "platform/whisper/whisper_server_engine.h"
#include "support/fake_http_server.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pralo {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpServer;
using test::FakeReply;
using test::readAll;
using test::runTask;
using test::runTaskAdvancing;
using test::writeAll;

// Holds either the engine or the SpeechEngineError message, so a failed create is compared as text
// instead of leaving the test as an exception.
struct Created {
    std::shared_ptr<WhisperServerEngine> engine;
    QString error;
};

// Only SpeechEngineError is caught; any other exception still propagates. The cast gives a null
// engine if the factory made an engine of another type.
QCoro::Task<Created> captureCreate(QCoro::Task<std::shared_ptr<SpeechEngine>> task) {
    Created out;
    try {
        out.engine = std::dynamic_pointer_cast<WhisperServerEngine>(co_await std::move(task));
    } catch (const SpeechEngineError& e) {
        out.error = e.message();
    }
    co_return out;
}

struct Transcribed {
    std::vector<SpeechResult> results;
    QString error;
};

// Same capture for a transcription: results on success, the error message otherwise.
QCoro::Task<Transcribed> captureTranscribe(QCoro::Task<std::vector<SpeechResult>> task) {
    Transcribed out;
    try {
        out.results = co_await std::move(task);
    } catch (const SpeechEngineError& e) {
        out.error = e.message();
    }
    co_return out;
}

bool processAlive(qint64 pid) {
    // Signal 0 sends nothing and only reports whether the pid exists and may be signalled; pids of
    // zero or below are refused first because kill would address process groups for them.
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

class WhisperServerEngineTest : public test::TempHomeTest {
protected:
    // PATH is saved for the destructor; variables that change the program or its behaviour are
    // cleared so the outer environment cannot leak into a test.
    WhisperServerEngineTest() : savedPath_(qgetenv("PATH")) {
        qunsetenv("PRALO_WHISPER_SERVER");
        qputenv("STANDIN_JOURNAL", journalPath().toUtf8());
        qunsetenv("STANDIN_MODE");
        qunsetenv("STANDIN_READY_AFTER_MS");
        qputenv("STANDIN_RESPONSES", responsesPath().toUtf8());
        // The model is "ggml" plus 200000 bytes, 200004 in all; digest and size are taken from
        // exactly these bytes, so any changed byte or length fails the check.
        modelBytes = QByteArray("ggml") + QByteArray(200000, '\x07');
        options.program = QStringLiteral(PRALO_WHISPER_STANDIN);
        options.modelUrl = modelHost.url("/ggml-small.bin");
        options.modelDigest =
            QCryptographicHash::hash(modelBytes, QCryptographicHash::Sha1).toHex();
        options.modelSize = modelBytes.size();
        // A 500 ms idle limit lets the stalling download case, whose chunks come every 2 s, fail
        // quickly; health is polled every 100 ms.
        options.downloadIdleTimeout = 500ms;
        options.healthInterval = 100ms;
        // Every progress callback is kept as a (received, total) pair.
        options.downloadProgress = [this](qint64 received, qint64 total) {
            progress.emplace_back(received, total);
        };
        FakeReply model;
        model.body = modelBytes;
        // Default route serving the whole model; tests that need a bad download replace it.
        modelHost.on("GET", "/ggml-small.bin", model);
    }

    // Tests that change the search path leave the program's own behind.
    ~WhisperServerEngineTest() override {
        // Restores PATH and drops the override for tests that changed them.
        qputenv("PATH", savedPath_);
        qunsetenv("PRALO_WHISPER_SERVER");
    }

    QString journalPath() const { return home.file("standin-journal.jsonl"); }
    QString responsesPath() const { return home.file("standin-responses.json"); }
    QString modelPath() const { return Paths::modelsDir() + "/ggml-small.bin"; }

    // Only the download folder is set, so the model lands in the folder the assertions read.
    SpeechEngineConfig config() const {
        SpeechEngineConfig c;
        c.downloadFolder = Paths::modelsDir();
        return c;
    }

    // The stand-in's record: one object per start and per request.
    std::vector<QJsonObject> journal(const QString& event) const {
        // Lines that are not a JSON object, such as an empty last line, parse to an empty object
        // with no event and are skipped.
        std::vector<QJsonObject> entries;
        for (const QByteArray& line : readAll(journalPath()).split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (entry.value("event").toString() == event) entries.push_back(entry);
        }
        return entries;
    }

    // The answers are a JSON array; the restart test relies on them being used in order, one per
    // request.
    void scriptAnswers(const QJsonArray& answers) {
        writeAll(responsesPath(), QJsonDocument(answers).toJson());
    }

    Created create() {
        // A new factory for each call, so options a test changed just before take effect.
        WhisperServerEngineFactory factory(options);
        return runTask(captureCreate(factory.create(config())));
    }

    Transcribed transcribe(WhisperServerEngine& engine, std::optional<QString> language) {
        SpeechDecodingOptions decoding;
        decoding.language = language;
        // A 12-byte file, whose size the request journal reports back.
        writeAll(home.file("chunk.wav"), "RIFF....WAVE");
        return runTask(captureTranscribe(engine.transcribe(home.file("chunk.wav"), decoding)));
    }

    QString logText() const { return QString::fromUtf8(readAll(Paths::logFile())); }

    FakeHttpServer modelHost;
    QByteArray modelBytes;
    WhisperServerOptions options;
    std::vector<std::pair<qint64, qint64>> progress;

private:
    QByteArray savedPath_;
};

// One run through download, start, two transcriptions and shutdown.
TEST_F(WhisperServerEngineTest, DownloadsStartsAndTranscribes) {
    scriptAnswers({QJsonObject{
        {"body", QJsonObject{{"text", " Hallo. Welt."},
                             {"segments",
                              QJsonArray{QJsonObject{{"text", " Hallo."}, {"avg_logprob", -0.25}},
                                         QJsonObject{{"text", " Welt."}}}}}}}});
    Created created = create();
    ASSERT_EQ(created.error, "");
    ASSERT_TRUE(created.engine);
    WhisperServerEngine& engine = *created.engine;
    EXPECT_TRUE(engine.isRunning());

    EXPECT_EQ(readAll(modelPath()), modelBytes);
    // The folder holds only the finished model, so no partial or temporary file is left after the
    // download.
    EXPECT_EQ(
        QDir(Paths::modelsDir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"ggml-small.bin"});
    ASSERT_FALSE(progress.empty());
    // The last callback reports all 200004 bytes received.
    EXPECT_EQ(progress.back().first, modelBytes.size());

    const std::vector<QJsonObject> starts = journal("start");
    ASSERT_EQ(starts.size(), 1u);
    QStringList args;
    for (const QJsonValue& a : starts[0].value("args").toArray()) args << a.toString();
    // The port is the one the engine picked; the thresholds are passed with two decimals.
    EXPECT_EQ(args, (QStringList{"--model", modelPath(), "--host", "127.0.0.1", "--port",
                                 QString::number(engine.port()), "--no-speech-thold", "0.60",
                                 "--logprob-thold", "-1.20", "--entropy-thold", "2.00"}));

    const Transcribed german = transcribe(engine, QStringLiteral("de"));
    ASSERT_EQ(german.error, "");
    ASSERT_EQ(german.results.size(), 1u);
    ASSERT_EQ(german.results[0].segments.size(), 2u);
    EXPECT_EQ(german.results[0].segments[0].text, " Hallo.");
    EXPECT_FLOAT_EQ(german.results[0].segments[0].avgLogprob, -0.25f);
    EXPECT_EQ(german.results[0].segments[1].text, " Welt.");
    // A segment without avg_logprob gets NaN rather than zero.
    EXPECT_TRUE(std::isnan(german.results[0].segments[1].avgLogprob)) << "missing value";

    // Without a language the request asks for "auto", checked below.
    transcribe(engine, std::nullopt);
    const std::vector<QJsonObject> requests = journal("inference");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[0].value("fields").toObject(),
        (QJsonObject{
            {"temperature", "0.0"}, {"response_format", "verbose_json"}, {"language", "de"}}));
    EXPECT_EQ(requests[1].value("fields").toObject().value("language"), "auto");
    EXPECT_EQ(
        requests[0].value("file").toObject(),
        (QJsonObject{{"filename", "chunk.wav"}, {"content_type", "audio/wav"}, {"size", 12}}));

    const qint64 pid = engine.processId();
    EXPECT_TRUE(processAlive(pid));
    // Dropping the last reference destroys the engine, which must end its server.
    created.engine.reset();
    EXPECT_FALSE(processAlive(pid)) << "the server stops with its engine";
}

TEST_F(WhisperServerEngineTest, PresentModelIsNotDownloadedAgain) {
    // The file matches neither digest nor size and is still kept: presence alone skips the
    // download.
    writeAll(modelPath(), "already here");
    Created created = create();
    ASSERT_EQ(created.error, "");
    EXPECT_EQ(modelHost.requestCount(), 0u);
    EXPECT_EQ(readAll(modelPath()), "already here");
}

TEST_F(WhisperServerEngineTest, BadDownloadsLeaveNothingBehind) {
    FakeReply truncated;
    truncated.body = modelBytes;
    // The host drops the connection after 1000 of the 200004 bytes.
    truncated.dropAfterBytes = 1000;
    FakeReply slow;
    slow.body = modelBytes;
    // 50000-byte chunks every 2 s, beyond the 500 ms idle limit.
    slow.chunkSize = 50000;
    slow.chunkDelay = 2s;
    FakeReply corrupt;
    corrupt.body = modelBytes;
    // Same length with one byte changed, so only the digest check can catch it.
    corrupt.body[100] = 'X';
    FakeReply oversized;
    // 300000 extra bytes sent chunked, so no length is announced and the limit must hold while the
    // body is read.
    oversized.body = modelBytes + QByteArray(300000, '\x07');
    oversized.chunked = true;
    struct Case {
        const char* name;
        FakeReply reply;
        QStringList errors;  // acceptable outcomes
    };
    const std::vector<Case> cases = {
        {"checksum differs", corrupt, {"the model download failed: checksum mismatch"}},
        // Depending on when the loader notices the close, a cut body ends as a
        // closed connection or reaches the digest check; either way it fails.
        {"truncated",
         truncated,
         {"the model download failed: connection closed",
          "the model download failed: checksum mismatch"}},
        {"stalls past the idle limit", slow, {"the model download failed: timed out"}},
        {"not found", FakeReply::text(404, "gone"), {"the model download failed: HTTP status 404"}},
        {"larger than the published file",
         oversized,
         {"the model download failed: answer too large"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the default route for this case only.
        modelHost.on("GET", "/ggml-small.bin", c.reply);
        const Created created = create();
        EXPECT_TRUE(c.errors.contains(created.error)) << created.error.toStdString();
        EXPECT_FALSE(created.engine);
        // Each failure must leave the models folder empty.
        EXPECT_TRUE(QDir(Paths::modelsDir())
                        .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                        .isEmpty());
        EXPECT_TRUE(journal("start").empty()) << "no server without a model";
    }
}

TEST_F(WhisperServerEngineTest, PlainHttpModelHostsMustBeLoopback) {
    // A plain HTTP URL on a non-loopback host is refused before any request is made.
    options.modelUrl = QUrl("http://models.example.com/ggml-small.bin");
    EXPECT_EQ(create().error, "no acceptable download location for the model");
}

TEST_F(WhisperServerEngineTest, MissingProgramSaysWhatToInstall) {
    options.program.clear();
    // PATH holds only the home folder, where no whisper-server exists, so the lookup fails and no
    // model is fetched.
    qputenv("PATH", home.path().toUtf8());
    const Created created = create();
    EXPECT_TRUE(created.error.contains("whisper-server was not found"))
        << created.error.toStdString();
    EXPECT_TRUE(created.error.contains("install whisper.cpp"));
    EXPECT_EQ(modelHost.requestCount(), 0u) << "nothing downloaded for a program that is missing";

    // An override naming a missing file gives the same message.
    qputenv("PRALO_WHISPER_SERVER", home.file("nowhere/whisper-server").toUtf8());
    EXPECT_TRUE(create().error.contains("whisper-server was not found"));
}

TEST_F(WhisperServerEngineTest, ProgramIsFoundOnPathOrThroughTheEnvironment) {
    const QString bin = home.file("bin");
    QDir().mkpath(bin);
    // A link called whisper-server in the only PATH folder is what the lookup returns.
    ASSERT_TRUE(QFile::link(QStringLiteral(PRALO_WHISPER_STANDIN), bin + "/whisper-server"));
    qputenv("PATH", bin.toUtf8());
    EXPECT_EQ(findWhisperServerProgram(), bin + "/whisper-server");

    // With both present, the environment variable wins over PATH.
    qputenv("PRALO_WHISPER_SERVER", PRALO_WHISPER_STANDIN);
    EXPECT_EQ(findWhisperServerProgram(), QStringLiteral(PRALO_WHISPER_STANDIN));

    // An empty program makes the factory search for one itself.
    options.program.clear();
    EXPECT_EQ(create().error, "");
}

TEST_F(WhisperServerEngineTest, ServerThatExitsAtOnce) {
    // The program exits at once; the error carries its exit code and its output line.
    qputenv("STANDIN_MODE", "exit");
    const Created created = create();
    EXPECT_EQ(created.error,
              "whisper-server exited before it was ready (exit code 3): error: failed to "
              "initialize whisper context");
    EXPECT_FALSE(created.engine);
}

TEST_F(WhisperServerEngineTest, ServerThatNeverBecomesHealthyIsStopped) {
    qputenv("STANDIN_MODE", "unhealthy");
    // Virtual time lets the 120 s limit pass in about 120 one-second steps instead of real
    // waiting.
    test::ManualTimeService time;  // 120 s of polls pass in virtual time
    options.healthInterval = 1s;
    WhisperServerEngineFactory factory(options);
    auto creating = captureCreate(factory.create(config()));
    // Let the real process come up while virtual time stands still, so the
    // polls that follow reach a running server.
    QElapsedTimer waited;
    waited.start();
    // Real waiting of up to 10 s, only until the journal shows the start.
    while (journal("start").empty() && waited.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    const Created created = runTaskAdvancing(std::move(creating), time, 1s);
    EXPECT_EQ(created.error, "whisper-server did not become ready within 120 s");
    const std::vector<QJsonObject> starts = journal("start");
    ASSERT_EQ(starts.size(), 1u);
    // No engine comes back, so the pid is taken from the journal.
    const qint64 pid = starts[0].value("pid").toInteger();
    EXPECT_FALSE(processAlive(pid)) << "a server that never got ready is not left running";
}

TEST_F(WhisperServerEngineTest, WaitsForTheModelToLoad) {
    // The server reports not ready for its first 300 ms; create must keep polling instead of
    // failing.
    qputenv("STANDIN_READY_AFTER_MS", "300");
    const Created created = create();
    EXPECT_EQ(created.error, "");
    EXPECT_TRUE(created.engine && created.engine->isRunning());
}

TEST_F(WhisperServerEngineTest, DeadServerIsStartedAgainForTheNextTranscription) {
    const QJsonObject ok{
        {"body", QJsonObject{{"segments",
                              QJsonArray{QJsonObject{{"text", " back"}, {"avg_logprob", -0.1}}}}}}};
    // The first transcription finds the server crashing on it twice: once, and
    // again after the restart the refused resend triggers. It fails; the next
    // one gets a fresh server.
    scriptAnswers({QJsonObject{{"crash", true}}, QJsonObject{{"crash", true}}, ok});
    Created created = create();
    ASSERT_EQ(created.error, "");
    WhisperServerEngine& engine = *created.engine;

    const Transcribed crashed = transcribe(engine, QStringLiteral("en"));
    EXPECT_FALSE(crashed.error.isEmpty());
    EXPECT_TRUE(crashed.results.empty());
    const Transcribed again = transcribe(engine, QStringLiteral("en"));
    ASSERT_EQ(again.error, "");
    EXPECT_EQ(again.results.at(0).segments.at(0).text, " back");
    // Three starts: the first, the restart during the failed transcription and the fresh server
    // for the next one.
    EXPECT_EQ(journal("start").size(), 3u);
    EXPECT_TRUE(logText().contains("[Pralo] ERROR: whisper-server stopped unexpectedly"));

    // Killed from outside between transcriptions: started again, and the
    // transcription that found it dead is sent to the new server.
    const qint64 pid = engine.processId();
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // The dead server is noticed and replaced, and this transcription succeeds on the new one.
    const Transcribed afterKill = transcribe(engine, QStringLiteral("en"));
    EXPECT_EQ(afterKill.error, "");
    EXPECT_EQ(journal("start").size(), 4u);
    // The process id changes with the restart.
    EXPECT_NE(engine.processId(), pid);
}

TEST_F(WhisperServerEngineTest, FailedAnswersAreEngineErrors) {
    struct Case {
        const char* name;
        QJsonObject answer;
        QString error;
    };
    const std::vector<Case> cases = {
        {"error object with status 200",
         {{"body", QJsonObject{{"error", "failed to read WAV file"}}}},
         "whisper-server failed (status 200): failed to read WAV file"},
        {"server error",
         {{"status", 500}, {"raw", "boom"}},
         "whisper-server failed (status 500): boom"},
        {"not JSON", {{"raw", "<html>"}}, "whisper-server failed (status 200): <html>"},
        // Taken as silence, the dictation would be lost without a word.
        {"a segment's text that is not text",
         {{"body", QJsonObject{{"segments", QJsonArray{QJsonObject{{"text", " Hallo."}},
                                                       QJsonObject{{"text", 3}}}}}}},
         "whisper-server sent an invalid answer"},
        {"a text that is null, without segments",
         {{"body", QJsonObject{{"text", QJsonValue::Null}}}},
         "whisper-server sent an invalid answer"},
    };
    Created created = create();
    ASSERT_EQ(created.error, "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty journal.
        QFile::remove(journalPath());
        scriptAnswers({c.answer});
        // Each answer becomes an engine error with the status and the server's text, never an
        // empty result.
        EXPECT_EQ(transcribe(*created.engine, QStringLiteral("en")).error, c.error);
    }
    SpeechDecodingOptions decoding;
    const Transcribed unreadable =
        runTask(captureTranscribe(created.engine->transcribe(home.file("missing.wav"), decoding)));
    EXPECT_TRUE(unreadable.error.startsWith("could not read missing.wav"));
}

TEST_F(WhisperServerEngineTest, TranscriptionsAreSentOneAtATime) {
    // A single answer that takes 200 ms, long enough for a second request to overlap if it were
    // sent early.
    scriptAnswers(
        {QJsonObject{{"delay_ms", 200}, {"body", QJsonObject{{"segments", QJsonArray{}}}}}});
    Created created = create();
    ASSERT_EQ(created.error, "");
    writeAll(home.file("chunk.wav"), "RIFF");
    SpeechDecodingOptions decoding;
    // Both tasks exist before either is run, so they compete for the server.
    auto first = captureTranscribe(created.engine->transcribe(home.file("chunk.wav"), decoding));
    auto second = captureTranscribe(created.engine->transcribe(home.file("chunk.wav"), decoding));
    EXPECT_EQ(runTask(std::move(first)).error, "");
    EXPECT_EQ(runTask(std::move(second)).error, "");
    const std::vector<QJsonObject> requests = journal("inference");
    ASSERT_EQ(requests.size(), 2u);
    // The program records how many requests were in flight; one each means the engine sends them
    // one after the other.
    for (const QJsonObject& r : requests) EXPECT_EQ(r.value("concurrent").toInt(), 1);
}

}  // namespace
}  // namespace pralo
