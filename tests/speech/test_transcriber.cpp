/*
 * Tests Transcriber end to end against a FakeHttpServer whose base URL replaces the three
 * providers' URLs through environment variables, and against LocalTranscriber with a fake engine
 * for offline mode. The fixture clears key variables, resets Config::shared(), writes a chunk file
 * and answers each provider path with a success. It also feeds the transcriber a backend
 * configuration through setRemoteConfigSource that counts its calls. Routing follows
 * Config::sttEngine and the backend's transcription_provider, and keys come from the environment,
 * the secret store, the backend and a deployment default in an order per provider. Outcome and
 * TranscriptionResult record either text or an error's form, so tests can compare exact request
 * bytes, error texts, failure classes, log lines and the lastMeta summary.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include "core/config.h"
#include "core/paths.h"
#include "speech/local_transcriber.h"
#include "speech/transcriber.h"
#include "speech/wav_file.h"
#include "support/fake_http_server.h"
#include "support/fake_speech_engine.h"
#include "support/manual_time_service.h"
#include "support/memory_secret_store.h"
#include "support/run_task.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pralo {
namespace {

using test::FakeHttpServer;
using test::FakeReply;
using test::readAll;
using test::RecordedRequest;
using test::runTask;
using test::writeAll;
using namespace std::chrono_literals;

// Request paths of the three providers on the fake server. Deepgram's target adds a query string
// after its path.
constexpr const char* kGroqPath = "/openai/v1/audio/transcriptions";
constexpr const char* kXaiPath = "/v1/stt";
constexpr const char* kDeepgramPath = "/v1/listen";

// What a transcription ended with: its text or the error's textual form.
struct Outcome {
    // Set only when the transcription returned a value.
    std::optional<QString> text;
    QString error;               // description(), empty on success
    const char* errorType = "";  // which error class
};

// Records which of four error classes was thrown. TranscriberError and TransportError are caught
// as SpeechError elsewhere in this file, so the SpeechError handler must come after them or it
// would take their errors too.
QCoro::Task<Outcome> capture(QCoro::Task<QString> task) {
    Outcome out;
    try {
        out.text = co_await std::move(task);
    } catch (const TranscriberError& e) {
        out.error = e.description();
        out.errorType = "TranscriberError";
    } catch (const TransportError& e) {
        out.error = e.description();
        out.errorType = "TransportError";
    } catch (const SpeechError& e) {
        out.error = e.description();
        out.errorType = "SpeechError";
    } catch (const SpeechEngineError& e) {
        out.error = e.message();
        out.errorType = "SpeechEngineError";
    }
    co_return out;
}

// Success body for Groq or xAI: a compact JSON object with a single text field.
QByteArray groqAnswer(const QString& text) {
    return QJsonDocument(QJsonObject{{"text", text}}).toJson(QJsonDocument::Compact);
}

// Builds Deepgram's nested answer, with transcript and confidence at
// results.channels[0].alternatives[0].
QByteArray deepgramAnswer(const QString& transcript, double confidence) {
    return QJsonDocument(
               QJsonObject{
                   {"results",
                    QJsonObject{{"channels",
                                 QJsonArray{QJsonObject{
                                     {"alternatives",
                                      QJsonArray{QJsonObject{{"transcript", transcript},
                                                             {"confidence", confidence}}}}}}}}}})
        .toJson(QJsonDocument::Compact);
}

class TranscriberTest : public test::TempHomeTest {
protected:
    // The secret-store scope is built from the in-memory store, so the keychain step of key lookup
    // reads store. store is declared before secrets_, so it already exists here.
    TranscriberTest() : secrets_(&store) {
        // Unsets every key variable, including the deployment default, so no key comes in from the
        // environment running the tests.
        for (const char* name :
             {"GROQ_API_KEY", "XAI_API_KEY", "DEEPGRAM_API_KEY", "PRALO_XAI_DEFAULT_KEY"}) {
            qunsetenv(name);
        }
        // Points all three providers at the fake server.
        qputenv("PRALO_GROQ_URL", server.baseUrl().toUtf8());
        qputenv("PRALO_XAI_URL", server.baseUrl().toUtf8());
        qputenv("PRALO_DEEPGRAM_URL", server.baseUrl().toUtf8());
        // Config::shared() is global, so it is reset per test to keep one test's settings from
        // reaching another.
        Config::shared() = Config();

        chunk = home.file("chunk.wav");
        // The chunk holds CR LF, a line starting with two dashes, a NUL and a 0xFF byte. The
        // byte-for-byte checks can then see whether the upload is passed through untouched.
        chunkBytes = "RIFF\x24\x00\x00\x00WAVEfmt chunk-bytes\r\n--not-a-boundary\x00\xff";
        writeAll(chunk, chunkBytes);

        // Every call increments remoteConfigCalls, so a test can tell whether the transcriber
        // asked the backend again.
        transcriber.setRemoteConfigSource([this]() -> QCoro::Task<std::optional<QJsonObject>> {
            ++remoteConfigCalls;
            // A copy: QCoro moves from an lvalue handed to co_return.
            co_return std::optional<QJsonObject>(remoteConfig);
        });
        // Default success answers for each provider; tests replace them with server.on.
        server.on("POST", kGroqPath, FakeReply::json(200, groqAnswer("groq text")));
        server.on("POST", kXaiPath, FakeReply::json(200, groqAnswer("xai text")));
        server.on("POST", kDeepgramPath,
                  FakeReply::json(200, deepgramAnswer("deepgram text", 0.9)));
    }

    // Makes upload copies the way the real preprocessing names them.
    void usePreprocessedCopies(const QByteArray& copyBytes) {
        // The preprocessor writes copyBytes under a fixed pralo_pre_ name in preprocessedDir. A
        // test can then check the exact uploaded bytes and that the copy was removed afterwards.
        preprocessedDir = home.file("tmp");
        QDir().mkpath(preprocessedDir);
        transcriber.setPreprocessor([this, copyBytes](const QString&) {
            const QString path = preprocessedDir + "/pralo_pre_1F0E4C2A.wav";
            writeAll(path, copyBytes);
            return path;
        });
    }
    // Files left in the preprocessed folder; empty means the transcriber removed its upload copy.
    QStringList preprocessedFiles() const { return QDir(preprocessedDir).entryList(QDir::Files); }

    Outcome transcribe(float speechRatio = 1.0f, std::optional<QString> app = std::nullopt,
                       std::optional<QString> previous = std::nullopt, double duration = 0.0) {
        // Virtual time: a failure that may pass is sent again after its pauses.
        return test::runTaskAdvancing(
            capture(transcriber.transcribe(chunk, speechRatio, app, previous, duration)), time);
    }
    QString logText() const { return QString::fromUtf8(readAll(Paths::logFile())); }
    // Extracts the multipart boundary from Content-Type and records a test failure if the header
    // has another form.
    static QString boundaryOf(const RecordedRequest& request) {
        const QByteArray type = request.header("Content-Type");
        const QByteArray prefix = "multipart/form-data; boundary=";
        EXPECT_TRUE(type.startsWith(prefix)) << type.toStdString();
        return QString::fromLatin1(type.mid(prefix.size()));
    }

    test::ManualTimeService time;
    FakeHttpServer server;
    test::MemorySecretStore store;
    test::FakeSpeechEngineFactory engines;
    // Uses the same no-op deleter as the local transcriber tests. transcriber gets a pointer to
    // local, which is declared earlier and so is destroyed later.
    LocalTranscriber local{std::shared_ptr<SpeechEngineFactory>(&engines, [](auto*) {})};
    Transcriber transcriber{&local};
    // What the backend source returns; nullopt means the backend gave nothing.
    std::optional<QJsonObject> remoteConfig;
    int remoteConfigCalls = 0;
    QString chunk;
    QByteArray chunkBytes;
    QString preprocessedDir;

private:
    test::ScopedSecretStore secrets_;
};

// Each case builds a fresh Transcriber, so the provider that setup fetches comes from that case's
// remoteConfig. stt81 picks xAI even when the backend names deepgram. Only the exact string
// deepgram selects Deepgram, and every other value falls to Groq.
TEST_F(TranscriberTest, RoutesBySettingAndBackendProvider) {
    qputenv("GROQ_API_KEY", "gk");
    qputenv("XAI_API_KEY", "xk");
    qputenv("DEEPGRAM_API_KEY", "dk");
    struct Case {
        const char* name;
        QString sttEngine;
        std::optional<QString> provider;  // the backend's transcription_provider
        QByteArray path;
        QString text;
    };
    const std::vector<Case> cases = {
        {"stt81 goes to xAI even when the backend names deepgram", "stt81", "deepgram", kXaiPath,
         "Xai text"},
        {"default engine without a backend goes to Groq", "stt80", std::nullopt, kGroqPath,
         "Groq text"},
        {"the backend's deepgram selects Deepgram", "stt80", "deepgram", kDeepgramPath,
         "Deepgram text"},
        {"Deepgram with a capital D is not deepgram", "stt80", "Deepgram", kGroqPath, "Groq text"},
        {"an unknown engine value is not xAI", "STT81", "groq", kGroqPath, "Groq text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearJournal();
        Transcriber fresh(&local);
        remoteConfig.reset();
        if (c.provider) remoteConfig = QJsonObject{{"transcription_provider", *c.provider}};
        fresh.setRemoteConfigSource([this]() -> QCoro::Task<std::optional<QJsonObject>> {
            co_return std::optional<QJsonObject>(remoteConfig);
        });
        // setup runs before sttEngine changes, so the engine choice is read when transcribing.
        runTask(fresh.setup());
        Config::shared().sttEngine = c.sttEngine;
        // Plain runTask is enough here because the success replies involve no retry pauses.
        const Outcome out = runTask(capture(fresh.transcribe(chunk, 1.0f)));
        EXPECT_EQ(out.error, "");
        // Answers come back with their first letter raised, so groq text becomes Groq text.
        EXPECT_EQ(out.text.value_or("<none>"), c.text);
        ASSERT_EQ(server.requestCount(), 1u);
        EXPECT_EQ(server.lastRequest().path, c.path);
    }
}

// Sources default to absent. An empty env or keychain value is not written, and Undefined leaves
// the backend key out.
TEST_F(TranscriberTest, KeySourcesAreTriedInTheirOrder) {
    struct Sources {
        Sources(QByteArray e = {}, QString k = {}, QJsonValue r = QJsonValue::Undefined,
                QString d = {})
            : env(e), keychain(k), remote(r), deploymentDefault(d) {}
        QByteArray env;
        QString keychain;
        QJsonValue remote;
        QString deploymentDefault;
    };
    struct Case {
        const char* name;
        const char* provider;  // groq, xai, deepgram
        Sources sources;
        std::optional<QString> expected;
    };
    // The expected order is environment, backend, keychain for Groq and Deepgram. For xAI it is
    // environment, keychain, backend, deployment default. Backend values that are empty or not
    // strings are skipped.
    const std::vector<Case> cases = {
        {"groq: environment first", "groq", {"env", "chain", "remote"}, "env"},
        {"groq: backend before keychain", "groq", {"", "chain", "remote"}, "remote"},
        {"groq: keychain last", "groq", {"", "chain"}, "chain"},
        {"groq: empty or non-text backend values are passed over",
         "groq",
         {"", "chain", 42},
         "chain"},
        {"groq: empty backend text is passed over", "groq", {"", "chain", ""}, "chain"},
        {"groq: nothing", "groq", {}, std::nullopt},
        {"deepgram: environment first", "deepgram", {"env", "chain", "remote"}, "env"},
        {"deepgram: backend before keychain", "deepgram", {"", "chain", "remote"}, "remote"},
        {"deepgram: keychain last", "deepgram", {"", "chain"}, "chain"},
        {"xai: environment first", "xai", {"env", "chain", "remote", "default"}, "env"},
        {"xai: keychain before backend", "xai", {"", "chain", "remote", "default"}, "chain"},
        {"xai: backend before the deployment default",
         "xai",
         {"", "", "remote", "default"},
         "remote"},
        {"xai: deployment default last",
         "xai",
         {"", "", QJsonValue::Undefined, "default"},
         "default"},
        {"xai: no built-in key", "xai", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray provider(c.provider);
        const QByteArray upper = provider.toUpper();
        qunsetenv("GROQ_API_KEY");
        qunsetenv("XAI_API_KEY");
        qunsetenv("DEEPGRAM_API_KEY");
        // The variable is the provider's upper-case name plus _API_KEY, for example GROQ_API_KEY.
        if (!c.sources.env.isEmpty()) qputenv(upper + "_API_KEY", c.sources.env);
        // Keychain entries sit under the service com.pralo.voicetotext with the account
        // provider_api_key. Each case first removes any left from the one before.
        store.remove("com.pralo.voicetotext", provider + "_api_key");
        if (!c.sources.keychain.isEmpty()) {
            store.save("com.pralo.voicetotext", provider + "_api_key", c.sources.keychain.toUtf8());
        }
        // An empty object rather than nullopt, so the backend answers but may hold no key.
        remoteConfig = QJsonObject{};
        if (!c.sources.remote.isUndefined()) {
            remoteConfig->insert(QString::fromLatin1(provider + "_api_key"), c.sources.remote);
        }
        qputenv("PRALO_XAI_DEFAULT_KEY", c.sources.deploymentDefault.toUtf8());

        std::optional<QString> key;
        if (provider == "groq") key = runTask(transcriber.loadGroqKey());
        if (provider == "xai") key = runTask(transcriber.loadXAIKey());
        if (provider == "deepgram") key = runTask(transcriber.loadDeepgramKey());
        EXPECT_EQ(key, c.expected);
    }
}

// Loading the Deepgram key from the backend also records the backend's transcription_provider.
TEST_F(TranscriberTest, DeepgramKeyFromTheBackendAlsoTakesItsProvider) {
    remoteConfig = QJsonObject{{"deepgram_api_key", "dk"}, {"transcription_provider", "deepgram"}};
    EXPECT_EQ(runTask(transcriber.loadDeepgramKey()), "dk");
    EXPECT_EQ(transcriber.transcriptionProvider(), "deepgram");
}

// setup takes the provider and keys from one backend answer and logs a ready line naming the
// provider.
TEST_F(TranscriberTest, SetupTakesProviderAndKeysFromTheBackend) {
    remoteConfig = QJsonObject{{"transcription_provider", "deepgram"},
                               {"deepgram_api_key", "remote-dk"},
                               {"groq_api_key", "remote-gk"}};
    runTask(transcriber.setup());
    EXPECT_EQ(transcriber.transcriptionProvider(), "deepgram");
    EXPECT_TRUE(logText().contains("[Pralo] Transcriber ready (provider: deepgram)\n"));

    // Both keys are kept: no further lookups once the keys are in memory.
    const int callsAfterSetup = remoteConfigCalls;
    EXPECT_EQ(transcribe().text, "Deepgram text");
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Token remote-dk");
    // An unchanged call count shows that the Deepgram key came from memory.
    EXPECT_EQ(remoteConfigCalls, callsAfterSetup);
}

// An empty provider gives an empty transcriptionProvider, and with no Groq key anywhere no ready
// line is written.
TEST_F(TranscriberTest, SetupWithoutGroqKeyLogsNothing) {
    remoteConfig = QJsonObject{{"transcription_provider", ""}};
    runTask(transcriber.setup());
    EXPECT_EQ(transcriber.transcriptionProvider(), "");
    EXPECT_FALSE(logText().contains("Transcriber ready"));
}

// With no key anywhere the call fails with noAPIKey and sends nothing. Once a key is found in the
// keychain it is kept, so removing it afterwards still sends the same bearer token.
TEST_F(TranscriberTest, MissingKeyFailsUntilASourceHasOneThenKeepsIt) {
    EXPECT_EQ(transcribe().error, "noAPIKey");
    EXPECT_EQ(transcribe().error, "noAPIKey");
    EXPECT_EQ(server.requestCount(), 0u);

    store.save("com.pralo.voicetotext", "groq_api_key", "late-key");
    EXPECT_EQ(transcribe().text, "Groq text");
    store.remove("com.pralo.voicetotext", "groq_api_key");
    EXPECT_EQ(transcribe().text, "Groq text");
    EXPECT_EQ(server.lastRequest().header("Authorization"), "Bearer late-key");
}

// With Deepgram chosen and only a Groq key present, the call fails instead of using Groq.
// Switching to stt81 with no xAI key fails the same way.
TEST_F(TranscriberTest, NoFallbackToAnotherProvider) {
    qputenv("GROQ_API_KEY", "gk");
    remoteConfig = QJsonObject{{"transcription_provider", "deepgram"}};
    runTask(transcriber.setup());
    EXPECT_EQ(transcribe().error, "noAPIKey");

    Config::shared().sttEngine = "stt81";
    EXPECT_EQ(transcribe().error, "noAPIKey");  // no xAI key anywhere and none built in
    EXPECT_EQ(server.requestCount(), 0u);
}

// Checks the exact multipart body for Groq: file, model, language, response format, prompt and
// temperature parts in that order. The boundary is an upper-case UUID.
TEST_F(TranscriberTest, GroqRequestByteForByte) {
    qputenv("GROQ_API_KEY", "gsk_test");
    // The copy puts CR LF and dashes inside the file part, so the body must not be split on them.
    const QByteArray copy = QByteArray("RIFF-16bit\r\n--") + QByteArray(3000, '\x01');
    usePreprocessedCopies(copy);
    Config& config = Config::shared();
    config.language = "de";
    // The vocabulary includes a non-ASCII letter to check UTF-8 in the prompt part.
    config.customVocabulary = {"Kubernetes", "Zoë"};
    config.dictationMode = "personal";

    // The previous text is passed as prompt context; the last argument is a 4 s duration.
    EXPECT_EQ(transcribe(1.0f, std::nullopt, QStringLiteral("Vorher gesagt \"x\".\n"), 4.0).text,
              "Groq text");

    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, kGroqPath);
    EXPECT_EQ(r.header("Authorization"), "Bearer gsk_test");
    const QString boundary = boundaryOf(r);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                    .match(boundary)
                    .hasMatch());
    const QByteArray b = boundary.toLatin1();
    // The prompt is the vocabulary joined with commas and ended by a full stop, then the previous
    // text without its trailing newline. Its quotes are sent unescaped.
    const QByteArray expected =
        "--" + b +
        "\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"pralo_pre_1F0E4C2A.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\n" +
        copy +
        "\r\n"
        "--" +
        b +
        "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n"
        "whisper-large-v3-turbo\r\n"
        "--" +
        b +
        "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nde\r\n"
        "--" +
        b +
        "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\n"
        "verbose_json\r\n"
        "--" +
        b +
        "\r\nContent-Disposition: form-data; name=\"prompt\"\r\n\r\n"
        "Kubernetes, Zo\xC3\xAB. Vorher gesagt \"x\".\r\n"
        "--" +
        b +
        "\r\nContent-Disposition: form-data; name=\"temperature\"\r\n\r\n0.0\r\n"
        "--" +
        b + "--\r\n";
    EXPECT_EQ(r.body, expected);
    // Content-Length must equal the body size.
    EXPECT_EQ(r.header("Content-Length").toInt(), expected.size());
    EXPECT_TRUE(preprocessedFiles().isEmpty()) << "the upload copy is removed";
    EXPECT_TRUE(QFile::exists(chunk)) << "the chunk is the caller's";

    const QString logged = logText();
    // The copy is 3014 bytes, and whole units of 1024 give 2KB in the log.
    EXPECT_TRUE(logged.contains("[Pralo] Uploading 2KB to Groq...\n"));
    // The response line gives the elapsed seconds with two decimals, followed by the status.
    EXPECT_TRUE(
        QRegularExpression("\\[Pralo\\] Groq responded in \\d+\\.\\d\\ds \\(status 200\\)\n")
            .match(logged)
            .hasMatch());
    // The key is not written to the log.
    EXPECT_FALSE(logged.contains("gsk_test"));
}

// In work dictation mode with profession other, no prompt part is sent, and Config's default
// language adds no language part. The chunk is not valid audio, so it is uploaded as it is under
// its own name.
TEST_F(TranscriberTest, GroqWithoutLanguageOrPromptSendsNeitherPart) {
    qputenv("GROQ_API_KEY", "k");
    Config::shared().dictationMode = "work";
    Config::shared().profession = "other";
    // For this app identifier the text keeps its lower-case start, and the log line adds dev mode.
    EXPECT_EQ(transcribe(1.0f, "com.microsoft.VSCode").text, "groq text");
    const RecordedRequest r = server.lastRequest();
    const QByteArray b = boundaryOf(r).toLatin1();
    EXPECT_EQ(r.body,
              "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"chunk.wav\"\r\n"
                  "Content-Type: audio/wav\r\n\r\n" +
                  chunkBytes +
                  "\r\n"
                  "--" +
                  b +
                  "\r\nContent-Disposition: form-data; name=\"model\"\r\n\r\n"
                  "whisper-large-v3-turbo\r\n"
                  "--" +
                  b +
                  "\r\nContent-Disposition: form-data; name=\"response_format\"\r\n\r\n"
                  "verbose_json\r\n"
                  "--" +
                  b +
                  "\r\nContent-Disposition: form-data; name=\"temperature\"\r\n\r\n0.0\r\n"
                  "--" +
                  b + "--\r\n");
    EXPECT_TRUE(QFile::exists(chunk)) << "an unconverted chunk is not deleted by the request";
    EXPECT_TRUE(logText().contains("[Pralo] Uploading 0KB to Groq (dev mode)...\n"));
}

// Writes a real 2 s, 16 kHz float WAV so that the default preprocessing converts it to a 16-bit
// copy named pralo_pre_ plus a UUID.
TEST_F(TranscriberTest, UploadsTheConvertedCopyAndRemovesIt) {
    qputenv("GROQ_API_KEY", "gk");
    // 2 s of float audio: converted whole to 16-bit PCM (too short to trim).
    std::vector<float> samples(32000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * std::sin(i * 0.07f);
    QFile::remove(chunk);
    ASSERT_TRUE(WavFile::writeFloat(chunk, samples.data(), samples.size(), 16000));
    const QByteArray original = readAll(chunk);

    EXPECT_EQ(transcribe().text, "Groq text");
    const RecordedRequest r = server.lastRequest();
    const QRegularExpressionMatch name =
        QRegularExpression(
            "filename=\"(pralo_pre_[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.wav)\"")
            .match(QString::fromLatin1(r.body.left(300)));
    ASSERT_TRUE(name.hasMatch()) << r.body.left(300).toStdString();
    // The file part's data runs from the first blank line to the next boundary line.
    const qsizetype start = r.body.indexOf("\r\n\r\n") + 4;
    const qsizetype end = r.body.indexOf("\r\n--" + boundaryOf(r).toLatin1(), start);
    const QByteArray uploaded = r.body.mid(start, end - start);
    EXPECT_TRUE(uploaded.startsWith("RIFF"));
    EXPECT_EQ(uploaded.mid(8, 4), "WAVE");
    // 32000 samples as 16-bit PCM take 64000 bytes plus a header, below three quarters of the
    // float file's more than 128000 bytes.
    EXPECT_LT(uploaded.size(), original.size() * 3 / 4) << "16-bit samples, not 32-bit floats";
    EXPECT_GE(uploaded.size(), 64000);

    // The upload copy is gone (other tests' files may share the folder).
    EXPECT_FALSE(QFileInfo::exists(Paths::tempAudioDir() + QLatin1Char('/') + name.captured(1)));
    EXPECT_EQ(readAll(chunk), original) << "the chunk itself stays as it was";
}

// xAI gets only file, language and format parts, with format true. Its answer is trimmed and
// capitalised, and it sets no lastMeta.
TEST_F(TranscriberTest, XaiRequestByteForByte) {
    qputenv("XAI_API_KEY", "xai-key");
    Config::shared().sttEngine = "stt81";
    Config::shared().language = "fil";
    usePreprocessedCopies("PCM16");
    server.on("POST", kXaiPath, FakeReply::json(200, R"({"text":"  kumusta po \n"})"));

    EXPECT_EQ(transcribe().text, "Kumusta po");
    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.target, kXaiPath);
    EXPECT_EQ(r.header("Authorization"), "Bearer xai-key");
    const QByteArray b = boundaryOf(r).toLatin1();
    EXPECT_EQ(r.body,
              "--" + b +
                  "\r\nContent-Disposition: form-data; name=\"file\"; "
                  "filename=\"pralo_pre_1F0E4C2A.wav\"\r\nContent-Type: audio/wav\r\n\r\nPCM16\r\n"
                  "--" +
                  b +
                  "\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nfil\r\n"
                  "--" +
                  b +
                  "\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\ntrue\r\n"
                  "--" +
                  b + "--\r\n");
    EXPECT_TRUE(preprocessedFiles().isEmpty());
    EXPECT_FALSE(transcriber.lastMeta());
    EXPECT_TRUE(logText().contains("[Pralo] Uploading 0KB to xAI Grok...\n"));
    EXPECT_TRUE(logText().contains("[Pralo] Grok responded in "));
}

// Deepgram gets the chunk itself as the body, with options and key terms in the query string. Each
// key term is percent-encoded and given :2. avgConfidence is the natural log of the returned
// confidence, 0.9 here.
TEST_F(TranscriberTest, DeepgramRequestByteForByte) {
    qputenv("DEEPGRAM_API_KEY", "dg-key");
    remoteConfig = QJsonObject{{"transcription_provider", "deepgram"}};
    runTask(transcriber.setup());
    Config::shared().language = "en";
    Config::shared().customVocabulary = {"Kubernetes", "New York", "R&D"};
    // The copy's contents mark that the preprocessed copy must not be what Deepgram receives.
    usePreprocessedCopies("never uploaded");

    EXPECT_EQ(transcribe(1.0f, "org.gnome.Terminal").text, "deepgram text");
    const RecordedRequest r = server.lastRequest();
    EXPECT_EQ(r.target,
              "/v1/listen?model=nova-3&language=en&punctuate=false&smart_format=false"
              "&keyterm=Kubernetes:2&keyterm=New%20York:2&keyterm=R%26D:2");
    EXPECT_EQ(r.header("Authorization"), "Token dg-key");
    EXPECT_EQ(r.header("Content-Type"), "audio/wav");
    EXPECT_EQ(r.body, chunkBytes) << "Deepgram gets the chunk unconverted";
    EXPECT_TRUE(logText().contains("[Pralo] Uploading 0KB to Deepgram (dev mode)...\n"));
    EXPECT_TRUE(logText().contains("[Pralo] Deepgram responded in "));
    ASSERT_TRUE(transcriber.lastMeta());
    EXPECT_DOUBLE_EQ(transcriber.lastMeta()->avgConfidence, std::log(0.9));
}

TEST_F(TranscriberTest, CancelAbortsATricklingProviderAtOnce) {
    // One byte every two seconds never trips the idle time-out: only the
    // cancel handle ends such a request.
    qputenv("GROQ_API_KEY", "gk");
    qputenv("XAI_API_KEY", "xk");
    qputenv("DEEPGRAM_API_KEY", "dk");
    usePreprocessedCopies("copy");
    // One byte every 2 s, so the answer would take far longer than the test waits.
    FakeReply trickle = FakeReply::json(200, groqAnswer("arrives far too slowly"));
    trickle.chunkSize = 1;
    trickle.chunkDelay = 2s;
    struct Case {
        const char* engine;
        const char* provider;
        const char* path;
    };
    const Case cases[] = {{"stt80", "groq", kGroqPath},
                          {"stt81", "groq", kXaiPath},
                          {"stt80", "deepgram", kDeepgramPath}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each provider on a peer of its own: the network layer may hand a
        // request that follows an aborted one to the same peer a connection
        // that the abort then closes, and the request waits for its idle
        // time-out (seen under heavy load).
        FakeHttpServer peer;
        // All three variables point at this case's peer, which covers whichever provider the case
        // routes to.
        for (const char* name : {"PRALO_GROQ_URL", "PRALO_XAI_URL", "PRALO_DEEPGRAM_URL"}) {
            qputenv(name, peer.baseUrl().toUtf8());
        }
        Config::shared().sttEngine = c.engine;
        remoteConfig = QJsonObject{{"transcription_provider", c.provider}};
        // setup reloads the provider named by this case.
        runTask(transcriber.setup());
        peer.on("POST", c.path, trickle);

        auto cancel = makeHttpCancel();
        Outcome out;
        bool done = false;
        // The coroutine writes out and done through references to locals that stay alive for the
        // whole iteration. The task itself is kept in running.
        auto run = [&]() -> QCoro::Task<> {
            auto task = capture(
                transcriber.transcribe(chunk, 1.0f, std::nullopt, std::nullopt, 0.0, cancel));
            out = co_await std::move(task);
            done = true;
        };
        auto running = run();
        // Waits until the peer holds the request, so the cancel hits a request that is still in
        // flight.
        ASSERT_TRUE(test::waitUntil([&] { return peer.requestCount() == 1; }));
        EXPECT_FALSE(done);
        cancel->cancel();
        ASSERT_TRUE(test::waitUntil([&] { return done; }));
        // A cancel ends as the TransportError cancelled, and the upload copy is still removed.
        EXPECT_EQ(out.error, "cancelled");
        EXPECT_STREQ(out.errorType, "TransportError");
        EXPECT_TRUE(preprocessedFiles().isEmpty());
    }
}

// Each failing reply is tried against Groq and then xAI. The expected error is the Groq text with
// the provider's word put in for %1.
TEST_F(TranscriberTest, ProviderFailuresReachTheCallerAndLeaveNoUploadCopy) {
    qputenv("GROQ_API_KEY", "gk");
    qputenv("XAI_API_KEY", "xk");
    qputenv("DEEPGRAM_API_KEY", "dk");
    usePreprocessedCopies("copy");
    FakeReply dropped;
    dropped.drop = true;
    FakeReply cut = FakeReply::json(200, groqAnswer("never whole"));
    cut.dropAfterBytes = 3;
    // A transcript no upload can produce, sent without a length.
    FakeReply huge = FakeReply::json(200, groqAnswer(QString(5 * 1024 * 1024, 'w')));
    huge.chunked = true;
    struct Case {
        const char* name;
        FakeReply reply;
        QString groq;  // the error for Groq; xAI and Deepgram use their own words
        QString errorType;
    };
    // Error texts escape quotes and backslashes and turn the newline and tab into spaces. A body
    // that does not decode reads as unknown, and a 100000-byte body is cut to 199 characters plus
    // an ellipsis.
    const std::vector<Case> cases = {
        {"rate limited", FakeReply::text(429, "slow down"),
         "networkError(\"%1 API error 429: slow down\")", "TranscriberError"},
        {"server error with a body that is not UTF-8", FakeReply::text(500, "\xFF\xFE\xFD"),
         "networkError(\"%1 API error 500: unknown\")", "TranscriberError"},
        {"quotes are escaped, line breaks become spaces",
         FakeReply::text(400, "bad \"file\"\n\tline\\"),
         "networkError(\"%1 API error 400: bad \\\"file\\\"  line\\\\\")", "TranscriberError"},
        {"a long error body is cut to a short excerpt",
         FakeReply::text(500, QByteArray(100000, 'e')),
         "networkError(\"%1 API error 500: " + QString(199, 'e') + "\u2026\")", "TranscriberError"},
        {"an answer past the speech limit", huge, "answer too large", "TransportError"},
        {"body not JSON", FakeReply::text(200, "<html>"), "invalidResponse", "TranscriberError"},
        {"JSON but not an object", FakeReply::json(200, "[1,2]"), "invalidResponse",
         "TranscriberError"},
        {"NaN is not JSON", FakeReply::json(200, R"({"text": NaN})"), "invalidResponse",
         "TranscriberError"},
        {"a text that is not text", FakeReply::json(200, R"({"text": {"words": 3}})"),
         "invalidResponse", "TranscriberError"},
        {"a text that is null", FakeReply::json(200, R"({"text": null})"), "invalidResponse",
         "TranscriberError"},
        {"connection dropped", dropped, "connection closed", "TransportError"},
        {"answer cut short", cut, "connection closed", "TransportError"},
    };
    // Groq under stt80 and xAI under stt81; xAI's errors use the word Grok.
    const std::vector<std::tuple<QString, QByteArray, QString>> providers = {
        {"stt80", kGroqPath, "Groq"}, {"stt81", kXaiPath, "Grok"}};
    for (const auto& [engine, path, word] : providers) {
        Config::shared().sttEngine = engine;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " / " + path.toStdString());
            server.on("POST", path, c.reply);
            // transcribe advances virtual time, so replies that are sent again, such as 429 and
            // 500, end with the same error after their pauses.
            const Outcome out = transcribe();
            EXPECT_FALSE(out.text);
            EXPECT_EQ(out.error, c.groq.contains("%1") ? c.groq.arg(word) : c.groq);
            EXPECT_EQ(out.errorType, c.errorType);
            EXPECT_TRUE(preprocessedFiles().isEmpty());
            EXPECT_FALSE(transcriber.lastMeta());
        }
    }

    // Deepgram: same statuses, its own word, and a shape check of its own.
    Config::shared().sttEngine = "stt80";
    remoteConfig = QJsonObject{{"transcription_provider", "deepgram"}};
    runTask(transcriber.setup());
    // A body that is not valid UTF-8 is reported as unknown, as for Groq.
    server.on("POST", kDeepgramPath, FakeReply::text(500, "\xC3"));
    EXPECT_EQ(transcribe().error, "networkError(\"Deepgram API error 500: unknown\")");
    // An empty channels list, and below it a transcript that is a number, fail as invalidResponse
    // and leave no lastMeta.
    server.on("POST", kDeepgramPath, FakeReply::json(200, R"({"results":{"channels":[]}})"));
    EXPECT_EQ(transcribe().error, "invalidResponse");
    EXPECT_FALSE(transcriber.lastMeta());
    server.on("POST", kDeepgramPath,
              FakeReply::json(200, R"({"results":{"channels":[{"alternatives":[)"
                                   R"({"transcript": 7, "confidence": 0.9}]}]}})"));
    EXPECT_EQ(transcribe().error, "invalidResponse");
    EXPECT_FALSE(transcriber.lastMeta());

    // Groq's segments are read instead of its text: one of them is enough.
    remoteConfig = QJsonObject{{"transcription_provider", "groq"}};
    runTask(transcriber.setup());
    // One segment whose text is an array makes the whole answer invalid, even though text itself
    // is a string.
    server.on("POST", kGroqPath,
              FakeReply::json(200, R"({"text": "fine", "segments": [)"
                                   R"({"text": " fine", "avg_logprob": -0.1},)"
                                   R"({"text": ["x"], "avg_logprob": -0.1}]})"));
    EXPECT_EQ(transcribe().error, "invalidResponse");
    EXPECT_FALSE(transcriber.lastMeta());
}

// transcribeReportingErrors returns a TranscriptionResult with a failure class instead of
// throwing. 503, 429, 500, 504 and a dropped connection are sent three times in all. 401, 403, 400
// and answers that are not transcripts are sent once.
TEST_F(TranscriberTest, AFailureThatMayPassIsSentAgainAndTheUserIsToldWhyItFailed) {
    qputenv("GROQ_API_KEY", "gk");
    FakeReply dropped;
    dropped.drop = true;
    struct Case {
        const char* name;
        FakeReply reply;
        size_t requests;
        TranscriptionFailure failure;
    };
    const std::vector<Case> cases = {
        {"unavailable", FakeReply::text(503, "busy"), 3, TranscriptionFailure::Busy},
        {"too many requests", FakeReply::text(429, "slow down"), 3, TranscriptionFailure::Busy},
        {"server error", FakeReply::text(500, "oops"), 3, TranscriptionFailure::ServiceError},
        {"gateway time-out", FakeReply::text(504, "late"), 3, TranscriptionFailure::NoAnswer},
        {"dropped", dropped, 3, TranscriptionFailure::NoAnswer},
        {"key refused", FakeReply::text(401, "no"), 1, TranscriptionFailure::KeyRefused},
        {"forbidden", FakeReply::text(403, "no"), 1, TranscriptionFailure::KeyRefused},
        {"request refused", FakeReply::text(400, "bad file"), 1, TranscriptionFailure::Rejected},
        {"not understood", FakeReply::text(200, "<html>"), 1, TranscriptionFailure::NotATranscript},
        {"no text in it", FakeReply::json(200, R"({"text": 5})"), 1,
         TranscriptionFailure::NotATranscript},
        {"too large", FakeReply::json(200, QByteArray(5 * 1024 * 1024, ' ')), 1,
         TranscriptionFailure::NotATranscript},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearJournal();
        server.on("POST", kGroqPath, c.reply);
        const TranscriptionResult result =
            test::runTaskAdvancing(transcriber.transcribeReportingErrors(chunk, 1.0f), time);
        EXPECT_FALSE(result.text);
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(server.requestCount(), c.requests);
    }

    // One failure that passes: the text comes all the same.
    server.clearJournal();
    // The queued 502 answers the first request ahead of the standing handler, so the second
    // request succeeds.
    server.enqueue("POST", kGroqPath, FakeReply::text(502, "gateway"));
    server.on("POST", kGroqPath, FakeReply::json(200, groqAnswer("second time lucky")));
    EXPECT_EQ(transcribe().text, QStringLiteral("Second time lucky"));
    EXPECT_EQ(server.requestCount(), 2u);
    // The retry line gives the status, a 1.0 s pause and the retry number out of 2.
    EXPECT_TRUE(logText().contains(
        "[Pralo] Request failed (status 502); trying again in 1.0 s (1 of 2)\n"));

    // A recording that cannot be read is not sent.
    server.clearJournal();
    // A missing file fails as Unreadable before any request is made.
    EXPECT_EQ(test::runTaskAdvancing(
                  transcriber.transcribeReportingErrors(home.file("gone.wav"), 1.0f), time)
                  .failure,
              TranscriptionFailure::Unreadable);
    EXPECT_EQ(server.requestCount(), 0u);

    // No connection, and no key at all.
    qputenv("PRALO_GROQ_URL",
            QByteArray("http://127.0.0.1:") + QByteArray::number(test::unusedLoopbackPort()));
    EXPECT_EQ(
        test::runTaskAdvancing(transcriber.transcribeReportingErrors(chunk, 1.0f), time).failure,
        TranscriptionFailure::NoConnection);
    qunsetenv("GROQ_API_KEY");
    // A fresh transcriber whose backend gives nothing, with no key in the environment or the
    // store, fails as NoKey.
    Transcriber keyless{&local};
    keyless.setRemoteConfigSource(
        []() -> QCoro::Task<std::optional<QJsonObject>> { co_return std::nullopt; });
    EXPECT_EQ(test::runTaskAdvancing(keyless.transcribeReportingErrors(chunk, 1.0f), time).failure,
              TranscriptionFailure::NoKey);
}

// A service that takes the upload and never answers: each provider's request
// ends at the answer's limit, twice, and the user is told it did not answer.
TEST_F(TranscriberTest, AServiceThatNeverAnswersIsGivenUpOnAfterTwoTimeOuts) {
    qputenv("GROQ_API_KEY", "gk");
    qputenv("XAI_API_KEY", "xk");
    qputenv("DEEPGRAM_API_KEY", "dk");
    // ScopedEnv sets the answer wait to 200 ms for this test only.
    test::ScopedEnv answerWait("PRALO_ANSWER_WAIT_MS", "200");
    usePreprocessedCopies("copy");
    FakeReply never = FakeReply::json(200, groqAnswer("too late"));
    never.delay = 1h;  // cut short when the server stops
    for (const char* path : {kGroqPath, kXaiPath, kDeepgramPath}) server.on("POST", path, never);

    struct Case {
        const char* name;
        QString engine;
        std::optional<QString> provider;
    };
    for (const Case& c : {Case{"Groq", "stt80", std::nullopt}, Case{"xAI", "stt81", std::nullopt},
                          Case{"Deepgram", "stt80", QStringLiteral("deepgram")}}) {
        SCOPED_TRACE(c.name);
        server.clearJournal();
        remoteConfig.reset();
        if (c.provider) remoteConfig = QJsonObject{{"transcription_provider", *c.provider}};
        runTask(transcriber.setup());
        Config::shared().sttEngine = c.engine;
        const TranscriptionResult result =
            test::runTaskAdvancing(transcriber.transcribeReportingErrors(chunk, 1.0f), time);
        EXPECT_FALSE(result.text);
        EXPECT_EQ(result.error, "timed out");
        EXPECT_EQ(result.failure, TranscriptionFailure::NoAnswer);
        // The first time-out is sent once more; after the second, the result is NoAnswer with the
        // error timed out.
        EXPECT_EQ(server.requestCount(), 2u);
        EXPECT_TRUE(preprocessedFiles().isEmpty());
    }
}

// The answer's limit grows with the recording: a long one may take longer.
TEST_F(TranscriberTest, TheAnswersLimitGrowsWithTheAudio) {
    qputenv("GROQ_API_KEY", "gk");
    qputenv("DEEPGRAM_API_KEY", "dk");
    // The 100 ms base wait is shorter than the 700 ms reply, so only audio long enough to extend
    // the limit gets its answer.
    test::ScopedEnv answerWait("PRALO_ANSWER_WAIT_MS", "100");
    FakeReply thinking = FakeReply::json(200, groqAnswer("a long thought"));
    thinking.delay = 700ms;
    server.on("POST", kGroqPath, thinking);
    FakeReply thinkingDeepgram = FakeReply::json(200, deepgramAnswer("a long thought", 0.9));
    thinkingDeepgram.delay = 700ms;
    server.on("POST", kDeepgramPath, thinkingDeepgram);
    // The upload is the recording itself.
    transcriber.setPreprocessor([](const QString& path) { return path; });

    // 30 s of audio: 3 s more for the answer.
    const QString longChunk = home.file("long.wav");
    // 16000 samples per second for 30 s, written as 16-bit PCM so its header gives the length.
    const std::vector<float> silence(16000 * 30, 0.0f);
    ASSERT_TRUE(WavFile::writePcm16(longChunk, silence.data(), silence.size(), 16000));
    struct Case {
        const char* name;
        std::optional<QString> provider;
        bool longAudio;
        std::optional<QString> text;
    };
    const std::vector<Case> cases{
        {"Groq, a file that tells no length", std::nullopt, false, std::nullopt},
        {"Groq, 30 s", std::nullopt, true, QStringLiteral("A long thought")},
        {"Deepgram, a file that tells no length", QStringLiteral("deepgram"), false, std::nullopt},
        {"Deepgram, 30 s", QStringLiteral("deepgram"), true, QStringLiteral("A long thought")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remoteConfig.reset();
        if (c.provider) remoteConfig = QJsonObject{{"transcription_provider", *c.provider}};
        runTask(transcriber.setup());
        // Each run removes its upload: a fresh copy each time.
        const QString audio = home.file("audio.wav");
        QFile::remove(audio);
        ASSERT_TRUE(QFile::copy(c.longAudio ? longChunk : chunk, audio));
        const TranscriptionResult result =
            test::runTaskAdvancing(transcriber.transcribeReportingErrors(audio, 1.0f), time);
        EXPECT_EQ(result.text, c.text) << result.error.toStdString();
    }
}

// A refused connection surfaces as the TransportError connection refused, and the copy is still
// removed.
TEST_F(TranscriberTest, UnreachableProviderIsATransportError) {
    qputenv("GROQ_API_KEY", "gk");
    qputenv("PRALO_GROQ_URL",
            QByteArray("http://127.0.0.1:") + QByteArray::number(test::unusedLoopbackPort()));
    usePreprocessedCopies("copy");
    const Outcome out = transcribe();
    EXPECT_EQ(out.error, "connection refused");
    EXPECT_EQ(out.errorType, "TransportError");
    EXPECT_TRUE(preprocessedFiles().isEmpty());
}

// A missing chunk raises SpeechError naming the file before any request.
TEST_F(TranscriberTest, UnreadableAudioFails) {
    qputenv("GROQ_API_KEY", "gk");
    QFile::remove(chunk);
    const Outcome out = transcribe();
    EXPECT_EQ(out.errorType, "SpeechError");
    EXPECT_TRUE(out.error.contains("chunk.wav"));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(TranscriberTest, GroqSegmentsSetLastMetaAndPlainTextDoesNot) {
    qputenv("GROQ_API_KEY", "gk");
    const QByteArray withSegments = R"({"text":"ignored","segments":[
        {"text":" First part.","no_speech_prob":0.1,"avg_logprob":-0.7},
        {"text":" mumble","no_speech_prob":0.2,"avg_logprob":-1.5},
        {"text":" Second part.","no_speech_prob":0.0,"avg_logprob":-0.1}]})";
    server.on("POST", kGroqPath, FakeReply::json(200, withSegments));

    // Segment texts are joined and the final full stop removed; with 2 s of audio the -1.5 segment
    // stays.
    EXPECT_EQ(transcribe(1.0f, std::nullopt, std::nullopt, 2.0).text,
              "First part. mumble Second part");
    ASSERT_TRUE(transcriber.lastMeta());
    EXPECT_DOUBLE_EQ(transcriber.lastMeta()->avgConfidence, (-0.7 - 1.5 - 0.1) / 3);
    EXPECT_EQ(transcriber.lastMeta()->lowConfidenceRanges, (QStringList{"First part.", "mumble"}));

    // With 10 s of audio the -1.5 segment is dropped, so whether it is dropped depends on the
    // duration passed in.
    EXPECT_EQ(transcribe(1.0f, std::nullopt, std::nullopt, 10.0).text, "First part. Second part");

    // No segments: the whole text, and the summary of the previous call is gone.
    server.on("POST", kGroqPath, FakeReply::json(200, R"({"text":"  plain \n","segments":[]})"));
    EXPECT_EQ(transcribe().text, "Plain");
    EXPECT_FALSE(transcriber.lastMeta());
}

// A dictation and a meeting's chunk share the transcriber: the summary read
// after the dictation's own answer is the dictation's, not that of the chunk
// that answered while the dictation waited.
TEST_F(TranscriberTest, LastMetaIsThatOfTheTranscriptionThatHasJustAnswered) {
    qputenv("GROQ_API_KEY", "gk");
    const QString meetingChunk = home.file("meeting.wav");
    writeAll(meetingChunk, "RIFF meeting-chunk");
    std::atomic<bool> release{false};
    // The handler runs on the server's thread. The dictation's request sleeps in 5 ms steps, about
    // 10 s at most, until release is set, so the meeting chunk answers first.
    server.on("POST", kGroqPath, [&release](const RecordedRequest& request) {
        if (request.body.contains("meeting-chunk")) {
            return FakeReply::json(200, R"({"segments":[{"text":" The budget.","avg_logprob":-0.1},
                                     {"text":" mumble","avg_logprob":-0.7}]})");
        }
        // The dictation answers once the test lets it.
        for (int i = 0; i < 2000 && !release; ++i) std::this_thread::sleep_for(5ms);
        return FakeReply::json(200, R"({"text":"dictated words"})");
    });

    bool done = false;
    // seen starts as a non-empty summary, so the final check shows that lastMeta was read back as
    // empty.
    std::optional<TranscriptionMeta> seen{TranscriptionMeta{}};
    auto dictation = [&]() -> QCoro::Task<> {
        const Outcome out = co_await capture(transcriber.transcribe(chunk, 1.0f));
        seen = transcriber.lastMeta();
        EXPECT_EQ(out.text, "Dictated words");
        done = true;
    };
    QCoro::Task<> dictating = dictation();
    ASSERT_TRUE(test::waitUntil([&] { return server.requestCount() == 1; }));

    // The meeting chunk is transcribed while the dictation still waits, and it sets a lastMeta of
    // its own.
    EXPECT_EQ(runTask(capture(transcriber.transcribe(meetingChunk, 1.0f))).text,
              "The budget. mumble");
    ASSERT_TRUE(transcriber.lastMeta());
    EXPECT_EQ(transcriber.lastMeta()->lowConfidenceRanges, QStringList{"mumble"});
    release = true;
    ASSERT_TRUE(test::waitUntil([&] { return done; }));
    EXPECT_FALSE(seen) << "the chunk's unsure words are not the dictation's";
}

// With a speech ratio of 0.125 the phrase is discarded as a hallucination and logged as 12%.
TEST_F(TranscriberTest, HallucinationsAreDiscardedWithTheirSpeechRatio) {
    qputenv("GROQ_API_KEY", "gk");
    server.on("POST", kGroqPath, FakeReply::json(200, groqAnswer("Thank you.")));
    EXPECT_EQ(transcribe(0.125f).text, "");
    EXPECT_TRUE(
        logText().contains("[Pralo] Filtered hallucination: 'Thank you.' (speech ratio: 12%)\n"));
    // Meetings and the onboarding pass 1.0: never discarded.
    EXPECT_EQ(transcribe(1.0f).text, "Thank you");
}

// The default clean-up raises the first letter and drops the final full stop. For the two app
// identifiers here, only the full stop is removed.
TEST_F(TranscriberTest, DeveloperToolsGetTheirOwnCleanUp) {
    qputenv("GROQ_API_KEY", "gk");
    server.on("POST", kGroqPath, FakeReply::json(200, groqAnswer("git status please.")));
    EXPECT_EQ(transcribe().text, "Git status please");
    EXPECT_EQ(transcribe(1.0f, QStringLiteral("com.microsoft.VSCODE")).text, "git status please");
    EXPECT_EQ(transcribe(1.0f, QStringLiteral("org.anatomy.viewer")).text, "git status please");
}

// In offline mode with no ready engine, the chosen cloud provider is used. Once local set-up
// completes, the audio goes to the engine with the configured language. No cloud request is made
// and no lastMeta is set.
TEST_F(TranscriberTest, OfflineModeUsesAReadyEngineOnly) {
    qputenv("XAI_API_KEY", "xk");
    Config::shared().offlineMode = true;
    Config::shared().sttEngine = "stt81";
    Config::shared().language = "de";

    // Not ready: the chosen cloud provider transcribes.
    EXPECT_EQ(transcribe().text, "Xai text");
    EXPECT_TRUE(
        logText().contains("[Pralo] Offline mode enabled but model not ready yet \u2014 "
                           "falling back to cloud\n"));
    EXPECT_EQ(server.requestCount(), 1u);

    engines.engine->results = {{{{" hallo welt.", -0.2f}}}};
    runTask(local.setup());
    server.clearJournal();
    EXPECT_EQ(transcribe().text, "Hallo welt");
    EXPECT_EQ(server.requestCount(), 0u) << "the audio never leaves the computer";
    ASSERT_EQ(engines.engine->calls.size(), 1u);
    EXPECT_EQ(engines.engine->calls[0].first, chunk);
    EXPECT_EQ(engines.engine->calls[0].second.language, "de");
    EXPECT_FALSE(transcriber.lastMeta());

    // The local path filters hallucinations too, tagging the log line with (local); 0.3 shows as
    // 30%.
    engines.engine->results = {{{{"Thank you.", -0.2f}}}};
    EXPECT_EQ(transcribe(0.3f).text, "");
    EXPECT_TRUE(logText().contains(
        "[Pralo] Filtered hallucination (local): 'Thank you.' (speech ratio: 30%)\n"));

    // Engine failures pass through as SpeechEngineError and are classed as LocalEngine, with no
    // cloud call.
    engines.engine->failure = "decoder failed";
    const Outcome failed = transcribe();
    EXPECT_EQ(failed.errorType, "SpeechEngineError");
    EXPECT_EQ(failed.error, "decoder failed");
    EXPECT_EQ(runTask(transcriber.transcribeReportingErrors(chunk, 1.0f)).failure,
              TranscriptionFailure::LocalEngine)
        << "no speech service was asked";
    EXPECT_EQ(server.requestCount(), 0u);
}

// Whichever engine or service wrote it, a transcript goes on as plain text:
// no escape sequence, bell, NUL, carriage return or reordering mark in it.
TEST_F(TranscriberTest, OnlyTextComesOutOfEveryEngine) {
    qputenv("GROQ_API_KEY", "gk");
    qputenv("XAI_API_KEY", "xk");
    qputenv("DEEPGRAM_API_KEY", "dk");
    // raw mixes escape sequences, a bell, NUL, CR LF, a right-to-left override and a backspace.
    // The clean form keeps the bracket text that followed each ESC and turns CR LF into LF. It
    // removes the other controls, so "end", backspace, "s" becomes "ends".
    const QString raw = QStringLiteral("hello \x1b[1mworld\x1b[0m\a") + QChar(0) +
                        QStringLiteral(" and\r\nmore \u202eend\x08s");
    const QString clean = QStringLiteral("Hello [1mworld[0m and\nmore ends");
    server.on("POST", kGroqPath, FakeReply::json(200, groqAnswer(raw)));
    server.on("POST", kXaiPath, FakeReply::json(200, groqAnswer(raw)));
    server.on("POST", kDeepgramPath, FakeReply::json(200, deepgramAnswer(raw, 0.9)));
    engines.engine->results = {{{{raw, -0.2f}}}};
    struct Case {
        const char* name;
        QString engine;
        std::optional<QString> provider;
        bool offline;
    };
    const std::vector<Case> cases{
        {"Groq", "stt80", std::nullopt, false},
        {"xAI", "stt81", std::nullopt, false},
        {"Deepgram", "stt80", QStringLiteral("deepgram"), false},
        {"on the computer", "stt80", std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        remoteConfig.reset();
        if (c.provider) remoteConfig = QJsonObject{{"transcription_provider", *c.provider}};
        runTask(transcriber.setup());
        Config::shared().sttEngine = c.engine;
        Config::shared().offlineMode = c.offline;
        // Offline cases set up the local engine so that it is used instead of the cloud.
        if (c.offline) runTask(local.setup());
        const Outcome out = transcribe();
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.text.value_or("<none>"), clean);
    }
}

// Control characters go before the trim: no line break is left at an end
// once a control character beside it has gone, and a transcript of control
// characters and white space only is nothing heard.
TEST_F(TranscriberTest, ControlCharactersGoBeforeTheTrim) {
    qputenv("GROQ_API_KEY", "gk");
    struct Case {
        QString raw;
        QString heard;
    };
    // Trailing CR LF and bell, and a leading ESC and newline with a trailing NUL, both trim to the
    // words. Input of only controls, or only spaces, direction marks and CR LF, gives empty text.
    // An inner CR LF becomes LF, and the second line is not capitalised.
    const Case cases[] = {
        {QStringLiteral("see you there\r\n\a"), QStringLiteral("See you there")},
        {QStringLiteral("\x1b\n  see you there \n") + QChar(0), QStringLiteral("See you there")},
        {QStringLiteral("\a\r\n\a"), QString()},
        {QStringLiteral(" \u202e\r\n\u2066 "), QString()},
        {QStringLiteral("first line\r\nsecond line"), QStringLiteral("First line\nsecond line")},
    };
    // setup with no backend configuration leaves the default provider, Groq.
    runTask(transcriber.setup());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw.toStdString());
        server.on("POST", kGroqPath, FakeReply::json(200, groqAnswer(c.raw)));
        const Outcome out = transcribe();
        EXPECT_EQ(out.error, "");
        EXPECT_EQ(out.text.value_or("<none>"), c.heard);
    }
}

// lastMeta is cleared when each call starts, so a failed Groq call, or an xAI call after a Groq
// one, leaves none.
TEST_F(TranscriberTest, LastMetaIsClearedWhenATranscriptionStarts) {
    qputenv("GROQ_API_KEY", "gk");
    qputenv("XAI_API_KEY", "xk");
    server.on("POST", kGroqPath,
              FakeReply::json(200, R"({"segments":[{"text":"a","avg_logprob":-0.2}]})"));
    transcribe();
    ASSERT_TRUE(transcriber.lastMeta());
    server.on("POST", kGroqPath, FakeReply::text(500, "down"));
    transcribe();
    EXPECT_FALSE(transcriber.lastMeta()) << "a failed request leaves no old summary";

    server.on("POST", kGroqPath,
              FakeReply::json(200, R"({"segments":[{"text":"a","avg_logprob":-0.2}]})"));
    transcribe();
    Config::shared().sttEngine = "stt81";
    transcribe();
    EXPECT_FALSE(transcriber.lastMeta()) << "xAI gives no summary";
}

// The pill and History say what happened: a busy service, an answer that was
// no transcript and a service that did not answer are told apart.
TEST(TranscriptionFailureWords, TheReasonSaysWhatHappened) {
    // A stand-alone table for failureOf, the pill text and the failure-name round trip. Each case
    // throws and is caught as SpeechError, the base of both TranscriberError and TransportError.
    struct Case {
        const char* name;
        std::function<void()> raise;
        TranscriptionFailure failure;
        QString pill;
    };
    // status builds a thrower of TranscriberError::networkError with the given HTTP status.
    const auto status = [](int code) {
        return [code] { throw TranscriberError::networkError(QStringLiteral("API error"), code); };
    };
    const auto transport = [](HttpError error) { return [error] { throw TransportError(error); }; };
    const QString noAnswer =
        QStringLiteral("Couldn't transcribe: the speech service did not answer");
    const QString busy = QStringLiteral("Couldn't transcribe: the speech service is busy");
    const QString notTranscript = QStringLiteral(
        "Couldn't transcribe: the speech service answered with something that is not a "
        "transcript");
    // 408 and 504 count as no answer, like a time-out, and 429 and 503 as busy. 204, a success
    // without a transcript, counts as not a transcript, and a refused connection as no connection.
    const std::vector<Case> cases{
        {"timed out", transport(HttpError::TimedOut), TranscriptionFailure::NoAnswer, noAnswer},
        {"closed before an answer", transport(HttpError::ConnectionClosed),
         TranscriptionFailure::NoAnswer, noAnswer},
        {"408", status(408), TranscriptionFailure::NoAnswer, noAnswer},
        {"504", status(504), TranscriptionFailure::NoAnswer, noAnswer},
        {"429", status(429), TranscriptionFailure::Busy, busy},
        {"503", status(503), TranscriptionFailure::Busy, busy},
        {"500", status(500), TranscriptionFailure::ServiceError,
         QStringLiteral("Couldn't transcribe: the speech service had an error")},
        {"not a transcript", [] { throw TranscriberError::invalidResponse(); },
         TranscriptionFailure::NotATranscript, notTranscript},
        {"another success", status(204), TranscriptionFailure::NotATranscript, notTranscript},
        {"too large", transport(HttpError::TooLarge), TranscriptionFailure::NotATranscript,
         notTranscript},
        {"refused", transport(HttpError::Refused), TranscriptionFailure::NoConnection,
         QStringLiteral("Couldn't transcribe: no connection")},
        {"401", status(401), TranscriptionFailure::KeyRefused,
         QStringLiteral("Couldn't transcribe: the speech service refused the key")},
        {"400", status(400), TranscriptionFailure::Rejected,
         QStringLiteral("Couldn't transcribe: the speech service refused the recording")},
        {"no key", [] { throw TranscriberError::noAPIKey(); }, TranscriptionFailure::NoKey,
         QStringLiteral("Couldn't transcribe: no key for the speech service")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.raise();
            // Reached only when raise returns without throwing.
            ADD_FAILURE() << "nothing thrown";
        } catch (const SpeechError& error) {
            EXPECT_EQ(failureOf(error), c.failure);
        }
        EXPECT_EQ(TranscriptionFailureText::pill(c.failure), c.pill);
        // A kept recording names its reason in its file and reads it back.
        EXPECT_EQ(failureFromName(failureName(c.failure)), c.failure);
    }
}

}  // namespace
}  // namespace pralo
