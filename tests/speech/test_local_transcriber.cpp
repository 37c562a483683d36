/*
 * Tests LocalTranscriber against a fake speech engine factory and a manual clock. Set-up builds
 * one engine with a fixed configuration and reports progress through the static progressHandler.
 * Transcription filters and joins the engine's segments, and engine calls run one at a time. Each
 * test gets a temporary home from TempHomeTest, so the log file and the models folder under Paths
 * start empty. Tasks run with runTask, or with runTaskAdvancing when the fake's delays must pass
 * on the manual clock, and capture and captureSetup turn errors into strings that expectations can
 * compare.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QDir>

#include "core/paths.h"
#include "speech/local_transcriber.h"
#include "support/fake_speech_engine.h"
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
using test::readAll;
using test::runTask;
using test::runTaskAdvancing;

// Result of one transcription. text is set only when the task returned a value. error holds a
// LocalTranscriberError description or an engine message prefixed with "engine: ", and stays empty
// on success.
struct Outcome {
    std::optional<QString> text;
    QString error;
};

// Awaits the task and turns its two expected exception types into Outcome.error. Any other
// exception still propagates out of the returned task.
QCoro::Task<Outcome> capture(QCoro::Task<QString> task) {
    Outcome out;
    try {
        out.text = co_await std::move(task);
    } catch (const LocalTranscriberError& e) {
        out.error = e.description();
    } catch (const SpeechEngineError& e) {
        // The prefix tells an engine failure apart from a LocalTranscriberError description such
        // as notReady.
        out.error = "engine: " + e.message();
    }
    co_return out;
}

// Returns the engine's message when set-up throws SpeechEngineError and an empty string when it
// completes. A test can then compare against an exact message or check that the result is empty.
QCoro::Task<QString> captureSetup(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const SpeechEngineError& e) {
        co_return e.message();
    }
    co_return QString();
}

class LocalTranscriberTest : public test::TempHomeTest {
protected:
    LocalTranscriberTest() {
        // progressHandler is static, so the fixture installs it per test and the destructor clears
        // it. Otherwise a handler capturing a destroyed fixture would stay installed for later
        // tests.
        LocalTranscriber::progressHandler = [this](const QString& message, double fraction) {
            progress.emplace_back(message, fraction);
        };
    }
    ~LocalTranscriberTest() override { LocalTranscriber::progressHandler = nullptr; }

    QString logText() const { return QString::fromUtf8(readAll(Paths::logFile())); }
    // Transcribes a.wav from the temporary home. runTaskAdvancing moves the manual clock so that
    // engine delays can finish.
    Outcome transcribe(const QString& language = "en") {
        return runTaskAdvancing(capture(local.transcribe(home.file("a.wav"), language)), time);
    }

    using Report = std::pair<QString, double>;
    test::ManualTimeService time;
    test::FakeSpeechEngineFactory engines;
    // The no-op deleter lets LocalTranscriber hold the fixture-owned factory in a shared_ptr
    // without deleting it. engines is declared before local, so it is destroyed after it.
    LocalTranscriber local{std::shared_ptr<SpeechEngineFactory>(&engines, [](auto*) {})};
    // Every (message, fraction) pair passed to progressHandler, in call order.
    std::vector<Report> progress;
};

TEST_F(LocalTranscriberTest, SetupPreparesTheEngineOnce) {
    // With a 5 s engine delay the first set-up stays suspended, because nothing advances the clock
    // until runTaskAdvancing is called on it.
    engines.delay = 5s;
    auto first = local.setup();  // runs until it waits for the engine
    EXPECT_TRUE(local.isSettingUp());
    EXPECT_FALSE(local.engine());
    // While set-up is in progress the engine is still absent, so a transcription fails with
    // notReady.
    EXPECT_EQ(transcribe().error, "notReady") << "no half-made engine is used";

    progress.clear();
    runTask(local.setup());  // a second set-up returns at once, silently
    EXPECT_TRUE(progress.empty());
    // Only the first set-up wrote its start line; the repeated call logged nothing.
    EXPECT_EQ(logText().count("Setting up..."), 1);

    // Advancing the clock lets the suspended set-up finish, after which exactly one engine
    // configuration has been recorded.
    runTaskAdvancing(std::move(first), time);
    EXPECT_FALSE(local.isSettingUp());
    ASSERT_TRUE(local.engine());
    ASSERT_EQ(engines.configs.size(), 1u);
    const SpeechEngineConfig& config = engines.configs[0];
    EXPECT_EQ(config.model, "small");
    EXPECT_EQ(config.downloadFolder, Paths::modelsDir());
    EXPECT_TRUE(config.download);
    EXPECT_TRUE(config.prewarm);
    EXPECT_FALSE(config.verbose);
    EXPECT_TRUE(QDir(Paths::modelsDir()).exists());
    // progress was cleared while the first set-up was suspended, so only its final Ready report
    // remains.
    EXPECT_EQ(progress, (std::vector<Report>{{"Ready", 1.0}}));
    EXPECT_TRUE(
        logText().contains("[Pralo] LocalTranscriber: Setting up...\n"
                           "[Pralo] LocalTranscriber: Ready (small)\n"));

    progress.clear();
    runTask(local.setup());
    EXPECT_TRUE(progress.empty()) << "a set-up after success does nothing";
    EXPECT_EQ(engines.configs.size(), 1u);
}

// Run without interruption, a first set-up reports three steps with fractions 0.1, 0.2 and 1.0.
TEST_F(LocalTranscriberTest, FirstSetupReportsItsSteps) {
    runTaskAdvancing(local.setup(), time);
    EXPECT_EQ(progress,
              (std::vector<Report>{
                  {"Preparing...", 0.1}, {"Setting up offline mode...", 0.2}, {"Ready", 1.0}}));
}

// engines.failure makes the fake factory throw with that text. The test expects the set-up state
// to reset, a Setup failed report at 0.0 and an ERROR log line. It also expects a later set-up to
// succeed once the failure is cleared.
TEST_F(LocalTranscriberTest, FailedSetupReturnsToIdleAndCanBeRetried) {
    engines.failure = "whisper-server was not found";
    EXPECT_EQ(runTaskAdvancing(captureSetup(local.setup()), time), "whisper-server was not found");
    EXPECT_FALSE(local.isSettingUp());
    EXPECT_FALSE(local.engine());
    EXPECT_EQ(progress.back(), (Report{"Setup failed", 0.0}));
    EXPECT_TRUE(logText().contains(
        "[Pralo] ERROR: LocalTranscriber setup failed: whisper-server was not found\n"));
    EXPECT_EQ(transcribe().error, "notReady");

    engines.failure.reset();
    progress.clear();
    // A successful second set-up shows that the failed attempt left nothing that blocks a retry.
    EXPECT_EQ(runTaskAdvancing(captureSetup(local.setup()), time), "");
    EXPECT_EQ(progress.front(), (Report{"Preparing...", 0.1}));
    EXPECT_TRUE(local.engine());
}

// A LocalTranscriber built without a factory must fail set-up with a non-empty message and stay
// idle with no engine. Plain runTask is enough because no delay is involved.
TEST_F(LocalTranscriberTest, SetupWithoutAnEngineImplementationFails) {
    LocalTranscriber bare;
    EXPECT_FALSE(runTask(captureSetup(bare.setup())).isEmpty());
    EXPECT_FALSE(bare.isSettingUp());
    EXPECT_FALSE(bare.engine());
}

TEST_F(LocalTranscriberTest, SegmentFilterAndJoin) {
    runTaskAdvancing(local.setup(), time);
    struct Case {
        const char* name;
        std::vector<SpeechResult> results;
        QString expected;
    };
    // A NaN average log probability stands for a segment whose value is missing.
    const float nan = std::nanf("");
    // Each case is a list of results, each holding (text, average log probability) segments.
    // Segments at -1.5 or above are kept and -1.6 is dropped. Kept texts are joined with one space
    // and only the joined string is trimmed, so " keep" and " edge" become "keep  edge" with two
    // spaces.
    const std::vector<Case> cases = {
        {"-1.6 is dropped, -1.5 stays",
         {{{{" keep", -0.4f}, {" drop", -1.6f}, {" edge", -1.5f}}}},
         "keep  edge"},
        {"leading spaces of segments stay inside",
         {{{{" Hello.", -0.1f}, {" World.", -0.2f}}}},
         "Hello.  World."},
        {"segments of every result in order",
         {{{{" one", -0.1f}}}, {{{" two", -0.1f}, {" three", -0.1f}}}},
         "one  two  three"},
        {"a segment without a value stays", {{{{" odd", nan}}}}, "odd"},
        {"no segments", {}, ""},
        {"all dropped", {{{{" a", -3.0f}}}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same engine serves every case; replacing its results changes what the next call
        // returns.
        engines.engine->results = c.results;
        // value_or makes a failed call show as <failed> rather than as an empty text.
        EXPECT_EQ(transcribe().text.value_or("<failed>"), c.expected);
    }
    // The drop line prints the value with two decimals and the segment text untrimmed in quotes.
    // The result line gives the elapsed time, 0.00s here because the engine has no delay.
    EXPECT_TRUE(
        logText().contains("[Pralo] LocalTranscriber: Dropped segment (avgLogprob=-1.60): "
                           "' drop'\n"));
    EXPECT_TRUE(logText().contains("[Pralo] LocalTranscriber: 0.00s \u2014 'Hello.  World.'\n"));
}

// The string is 50 pairs of e and a combining acute accent, 100 UTF-16 units. The expectations put
// the cut at 80 units for a dropped segment and at 120 units for the result line. Both are even,
// so each cut ends after a complete e and its accent.
TEST_F(LocalTranscriberTest, LogLinesCutTextsToWholeCharacters) {
    runTaskAdvancing(local.setup(), time);
    QString accented;
    for (int i = 0; i < 50; ++i) accented += QStringLiteral("e\u0301");
    engines.engine->results = {{{{accented, -2.0f}, {accented + accented, -0.1f}}}};
    // An engine delay of 1250 ms shows as 1.25s in the result line.
    engines.engine->delay = 1250ms;
    transcribe();
    EXPECT_TRUE(logText().contains("(avgLogprob=-2.00): '" + accented.left(80) + "'\n"));
    EXPECT_TRUE(logText().contains("[Pralo] LocalTranscriber: 1.25s \u2014 '" + accented +
                                   accented.left(20) + "'\n"));
}

// auto must leave the language unset, while a language code is passed through as it is. The
// remaining decoding options are fixed values and are checked on the first call.
TEST_F(LocalTranscriberTest, DecodingOptionsFollowTheLanguage) {
    runTaskAdvancing(local.setup(), time);
    transcribe("auto");
    transcribe("de");
    ASSERT_EQ(engines.engine->calls.size(), 2u);
    const SpeechDecodingOptions& detect = engines.engine->calls[0].second;
    EXPECT_FALSE(detect.language) << "auto leaves the language to the engine";
    EXPECT_EQ(engines.engine->calls[1].second.language, "de");
    EXPECT_EQ(engines.engine->calls[1].first, home.file("a.wav"));
    EXPECT_EQ(detect.temperature, 0.0);
    EXPECT_FALSE(detect.usePrefillPrompt);
    EXPECT_TRUE(detect.skipSpecialTokens);
    EXPECT_TRUE(detect.suppressBlank);
    EXPECT_EQ(detect.compressionRatioThreshold, 3.5);
    EXPECT_EQ(detect.logProbThreshold, -1.2);
    EXPECT_EQ(detect.noSpeechThreshold, 0.6);
}

// Both transcriptions are started before either is awaited. The fake engine's maxActive records
// the highest number of calls running at once, so 1 means the second call waited for the first.
TEST_F(LocalTranscriberTest, EngineCallsRunOneAtATime) {
    runTaskAdvancing(local.setup(), time);
    engines.engine->results = {{{{" done", -0.1f}}}};
    engines.engine->delay = 2s;
    auto first = capture(local.transcribe("a.wav", "en"));
    auto second = capture(local.transcribe("b.wav", "en"));
    EXPECT_EQ(runTaskAdvancing(std::move(first), time).text, "done");
    EXPECT_EQ(runTaskAdvancing(std::move(second), time).text, "done");
    EXPECT_EQ(engines.engine->calls.size(), 2u);
    EXPECT_EQ(engines.engine->maxActive, 1);
}

// Engine errors reach the caller as SpeechEngineError without being wrapped or logged, and the
// next call still runs.
TEST_F(LocalTranscriberTest, EngineErrorsPassThroughWithoutALogLine) {
    runTaskAdvancing(local.setup(), time);
    engines.engine->failure = "the file is not audio";
    EXPECT_EQ(transcribe().error, "engine: the file is not audio");
    EXPECT_FALSE(logText().contains("the file is not audio"));
    engines.engine->failure.reset();
    EXPECT_TRUE(transcribe().text) << "a failed call does not block the next";
}

// isModelDownloaded is static. It needs a file named ggml-small.bin, in any letter case, directly
// in the models folder. Other model names and files in subfolders do not count.
TEST_F(LocalTranscriberTest, ModelPresenceLooksAtDirectEntriesOnly) {
    const QString models = Paths::modelsDir();
    EXPECT_FALSE(LocalTranscriber::isModelDownloaded()) << "missing folder";
    QDir().mkpath(models + "/nested");
    test::writeAll(models + "/nested/ggml-small.bin", "x");
    EXPECT_FALSE(LocalTranscriber::isModelDownloaded()) << "only deeper inside";
    test::writeAll(models + "/ggml-base.bin", "x");
    EXPECT_FALSE(LocalTranscriber::isModelDownloaded());
    test::writeAll(models + "/GGML-SMALL.bin", "x");
    EXPECT_TRUE(LocalTranscriber::isModelDownloaded()) << "any letter case";
}

}  // namespace
}  // namespace pralo
