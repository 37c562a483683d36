/*
 * Tests AudioRecorder on the RecorderTest fixture, where a fake input stands in for the microphone
 * and virtual time drives every timer, retry and wait. Each test sets the fake input's format,
 * device and failure switches, then calls setupEngine, startRecording and stopRecording, in order
 * or on purpose out of it. Between calls it pushes buffers and advances time, then checks the
 * recorder's state, the fake's counters and the exact log lines. The sections follow a recording's
 * life: engine set-up with warm-up and retries, starts on devices that answer late, what the tap
 * derives from each buffer, and the gates a stop applies before writing a chunk. They end with an
 * external input kept running between recordings, device changes, and draining for meetings.
 */
#include <gtest/gtest.h>

#include <functional>

#include <QFileInfo>

#include "core/config.h"
#include "core/notification_center.h"
#include "recorder_fixture.h"
#include "speech/wav_file.h"

#include <QRegularExpression>

namespace pralo::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// ---- engine set-up ------------------------------------------------------------

TEST_F(RecorderTest, SetupPreparesAStoppedEngineWithA4096FrameTap) {
    // The format is {sample rate, channels}, as the log line below shows.
    input.format = {44100, 2};
    input.device = 7;
    recorder->setupEngine();
    ASSERT_TRUE(recorder->hasEngine());
    // Set-up builds the engine, starts it once and stops it again, leaving it prepared but idle.
    EXPECT_FALSE(recorder->isEngineRunning());
    EXPECT_EQ(input.engine()->tapFrames(), 4096u);
    EXPECT_EQ(input.engineStarts, 1);  // the warm-up
    EXPECT_EQ(input.engineStops, 1);
    EXPECT_EQ(recorder->hwSampleRate(), 44100.0);
    EXPECT_EQ(recorder->currentInputDeviceID(), 7u);
    EXPECT_EQ(newLines(), QStringList{"[Pralo] Audio engine prepared at 44100.0Hz, 2ch, device=7"});
}

TEST_F(RecorderTest, InvalidFormatRetriesEveryHalfSecondUntilTheInputIsUsable) {
    input.format = {0, 0};
    recorder->setupEngine();
    EXPECT_FALSE(recorder->hasEngine());
    EXPECT_EQ(newLines(), QStringList{"[Pralo] ERROR: Audio engine setup skipped: invalid format "
                                      "(rate=0.0, ch=0)"});
    // Each attempt creates an engine even when the format is unusable. The retry falls due exactly
    // at 500 ms, so 499 ms shows none.
    time.advance(milliseconds(499));
    EXPECT_EQ(input.enginesCreated, 1);
    time.advance(milliseconds(1));
    EXPECT_EQ(input.enginesCreated, 2);
    EXPECT_FALSE(recorder->hasEngine());

    // Once the format is valid, the third attempt at 1000 ms succeeds, and no further attempts
    // follow.
    input.format = {16000, 1};
    time.advance(milliseconds(500));
    EXPECT_TRUE(recorder->hasEngine());
    EXPECT_EQ(input.enginesCreated, 3);
    time.advance(seconds(5));
    EXPECT_EQ(input.enginesCreated, 3) << "retries end once an engine exists";
}

TEST_F(RecorderTest, FailedWarmupKeepsTheEngineAndStartsItAtTheRecording) {
    // Only the first start fails, which is the warm-up; the engine is kept and its first real
    // start succeeds.
    input.failStarts = 1;
    recorder->setupEngine();
    EXPECT_TRUE(recorder->hasEngine());
    // The warm-up line comes first; the fake's defaults are 48 kHz, one channel, device 1.
    EXPECT_EQ(newLines(),
              (QStringList{"[Pralo] Audio engine warmup skipped for this device: device busy",
                           "[Pralo] Audio engine prepared at 48000.0Hz, 1ch, device=1"}));
    recorder->startRecording();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(recorder->isEngineRunning());
}

TEST_F(RecorderTest, StartWithoutAnyUsableInputRecordsNothing) {
    // With an unusable format no engine can be built, so the start leaves nothing running and the
    // stop finds no engine.
    input.format = {0, 0};
    recorder->startRecording();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->stopRecording(), QStringList{});
    EXPECT_TRUE(logged("[Pralo] Stop called but engine is nil"));
}

// ---- start -------------------------------------------------------------------------

TEST_F(RecorderTest, FirstStartOfAFreshRecorderSetsUpOnTheCurrentDeviceWithoutAListener) {
    // A fresh recorder was last set up on device 0, so device 3 counts as a change and the start
    // rebuilds before recording. The start never installs the device listener itself.
    input.device = 3;
    recorder->startRecording();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(input.listenersAdded, 0);
    EXPECT_EQ(newLines(),
              (QStringList{"[Pralo] Input device changed since last setup (0 \u2192 3), "
                           "rebuilding synchronously",
                           "[Pralo] Audio engine prepared at 48000.0Hz, 1ch, device=3",
                           "[Pralo] Recording at 48000.0Hz, device=3"}));
}

TEST_F(RecorderTest, OnlyOneDeviceListenerIsEverInstalled) {
    recorder->setupEngine();
    recorder->installDeviceListener();
    recorder->installDeviceListener();
    // A start that finds no engine installs the listener again in the original.
    input.format = {0, 0};
    input.device = 1;
    recorder->rebuildEngine(false);
    recorder->startRecording();
    // Two explicit installs plus a start that finds no engine still leave the count at one.
    EXPECT_EQ(input.listenersAdded, 1);
}

TEST_F(RecorderTest, EngineStartFailureRebuildsOnceAndRetries) {
    recorder->setupEngine();
    // The start's first try fails. The synchronous rebuild creates a second engine, whose warm-up
    // and retry then succeed.
    input.failStarts = 1;
    recorder->startRecording();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(input.enginesCreated, 2);
    EXPECT_TRUE(
        logged("[Pralo] ERROR: Audio engine start failed: device busy, rebuilding "
               "synchronously and retrying"));
}

TEST_F(RecorderTest, SecondStartFailureGivesUpWithoutRecording) {
    recorder->setupEngine();
    input.failStarts = 3;  // the start, the rebuild's warm-up, the retry
    recorder->startRecording();
    // With all three starts failing, the recorder gives up and reports that it is not recording.
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(logged("[Pralo] ERROR: Audio engine retry start failed: device busy"));
}

// ---- a device that answers late ---------------------------------------------------------

// Until the sound server has named its default input (just after the start)
// the set-up waits for it quietly and tries again; it is no device fault.
TEST_F(RecorderTest, SetupWaitsQuietlyForTheServerToNameTheDefaultInput) {
    input.format = {0, 0};
    // An unknown default device together with an unusable format is the case the set-up treats as
    // waiting rather than as an error.
    input.knowsDevice = false;
    recorder->setupEngine();
    // Two retries fall in this second, yet the waiting line appears once.
    time.advance(milliseconds(1000));
    EXPECT_FALSE(recorder->hasEngine());
    EXPECT_EQ(newLines(), QStringList{"[Pralo] Audio engine setup waits for the sound server to "
                                      "name the default input"})
        << "said once, and no error";
    input.format = {48000, 1};
    input.knowsDevice = true;
    // The next retry, 500 ms after the last, finds the device named and builds the engine.
    time.advance(milliseconds(500));
    EXPECT_TRUE(recorder->hasEngine());
}

// A device (or the sound server behind it) that answers a press late, or
// never.
struct LateAnswer {
    const char* title;
    milliseconds answerAfter;  // 0: never
    milliseconds stopAfter;
    // How many times onNotAnswering is expected to fire; recorded says whether the stop should
    // return a file.
    int told;
    bool recorded;
};

// What the stop gave: one file holding everything from the answer on, or,
// for a device that never answered, nothing and a word in the log.
void expectAudioFromTheAnswer(const LateAnswer& c, const QStringList& files,
                              const QStringList& lines) {
    EXPECT_EQ(lines.contains("[Pralo] The microphone never answered; the recording is dropped"),
              !c.recorded)
        << lines.join('\n').toStdString();
    ASSERT_EQ(files.size(), c.recorded ? 1 : 0) << lines.join('\n').toStdString();
    if (!c.recorded) return;
    const auto audio = WavFile::read(files.first());
    ASSERT_TRUE(audio);
    // The file's length at 16 kHz should match the time from the answer to the stop. Answering at
    // 3000 ms and stopping at 4000 ms gives 1.0 s, within 0.1 s.
    EXPECT_NEAR(double(audio->frames()) / 16000,
                double((c.stopAfter - c.answerAfter).count()) / 1000.0, 0.1)
        << "everything from the answer on";
    // Removed so later cases start without this file.
    QFile::remove(files.first());
}

// The start returns at once; the recording runs from the press. A device
// that has not answered within a second is told once; the audio from the
// moment it answers is the recording's. One that never answers leaves
// nothing, said in the log.
TEST_F(RecorderTest, ADeviceThatAnswersLateIsToldAfterASecondAndItsAudioKept) {
    // The warning line names 0.8 s, so a device answering at 790 ms is in time. Answering at 3000
    // ms, or never answering with a stop at 3000 ms, are both told; a release at 400 ms ends
    // before any warning.
    const LateAnswer cases[] = {
        {"answers at once", milliseconds(20), milliseconds(1500), 0, true},
        {"answers just before it is told", milliseconds(790), milliseconds(1500), 0, true},
        {"answers after three seconds", milliseconds(3000), milliseconds(4000), 1, true},
        {"never answers", milliseconds(0), milliseconds(3000), 1, false},
        {"released before the second", milliseconds(0), milliseconds(400), 0, false},
    };
    // The fake's engine then opens asynchronously and stays opening until answerOpen; it is set up
    // once here and reused by every case.
    input.opensLater = true;
    recorder->setupEngine();
    for (const LateAnswer& c : cases) {
        SCOPED_TRACE(c.title);
        int told = 0;
        recorder->onNotAnswering = [&] { ++told; };
        // Discards earlier cases' log lines so each case inspects only its own.
        newLines();
        recorder->startRecording();
        ASSERT_TRUE(recorder->isRecording());
        ASSERT_TRUE(input.engine()->isOpening());
        // Marks when the device answered, so feed covers only the rest of the recording up to the
        // stop.
        milliseconds now{0};
        if (c.answerAfter > milliseconds(0)) {
            time.advance(c.answerAfter);
            now = c.answerAfter;
            input.engine()->answerOpen();
            // Delivers the queued answer to the recorder on the main thread.
            QCoreApplication::processEvents();
        }
        // Audio flows only once the device has answered.
        feed(double((c.stopAfter - now).count()) / 1000.0, 0.2f);
        const QStringList files = recorder->stopRecording();
        // Three more seconds after the stop show that no late warning or answer follows.
        time.advance(seconds(3));
        EXPECT_EQ(told, c.told);
        const QStringList lines = newLines();
        EXPECT_EQ(lines.contains("[Pralo] ERROR: The sound server has not answered within 0.8 s; "
                                 "the recording takes the audio once it does"),
                  c.told == 1)
            << lines.join('\n').toStdString();
        EXPECT_EQ(lines.contains("[Pralo] The sound server answered; recording"),
                  c.told == 1 && c.recorded);
        ASSERT_NO_FATAL_FAILURE(expectAudioFromTheAnswer(c, files, lines));
        EXPECT_FALSE(recorder->isEngineRunning()) << "a built-in input stops at the stop";
    }
}

// A press before the sound server has named its default input at all (a
// server that does not answer from the start): the recording runs from the
// press without audio, is told within a second, and takes the audio from
// the moment the server answers; one that never answers leaves nothing and
// says so, never that a stop came without an engine.
TEST_F(RecorderTest, APressBeforeTheServerHasAnsweredIsToldAndTakesTheAudioOnceItDoes) {
    // Here the server's answer is modelled by making the format and device valid half a second
    // before answerAfter, so the next set-up retry finds them.
    const LateAnswer cases[] = {
        {"answers within the second", milliseconds(600), milliseconds(2000), 0, true},
        {"answers after three seconds", milliseconds(3000), milliseconds(4000), 1, true},
        {"never answers", milliseconds(0), milliseconds(3000), 1, false},
        {"released before the second", milliseconds(0), milliseconds(400), 0, false},
    };
    for (const LateAnswer& c : cases) {
        SCOPED_TRACE(c.title);
        // A new recorder for each case, since this one is built with no usable input at all.
        makeRecorder();
        input.format = {0, 0};
        input.knowsDevice = false;
        int told = 0;
        recorder->onNotAnswering = [&] { ++told; };
        newLines();
        recorder->startRecording();
        ASSERT_TRUE(recorder->isRecording()) << "the recording runs from the press";
        milliseconds now{0};
        if (c.answerAfter > milliseconds(0)) {
            // Half a second before the answer, the server is still silent.
            time.advance(c.answerAfter - milliseconds(500));
            input.format = {48000, 1};
            input.knowsDevice = true;
            time.advance(milliseconds(500));
            now = c.answerAfter;
            ASSERT_TRUE(recorder->isEngineRunning()) << "set up and started for the recording";
        }
        // At the moment of the answer, the count is 1 only if the answer came after answerTime. A
        // never-answering case, whose time has not yet passed, is still at 0 here.
        EXPECT_EQ(told, c.answerAfter > AudioRecorder::answerTime ? 1 : 0) << "told once the wait is over";
        // Audio flows only once the server has answered.
        if (c.answerAfter > milliseconds(0)) {
            feed(double((c.stopAfter - now).count()) / 1000.0, 0.2f);
        } else {
            // Nothing is fed; only time passes, which is what lets the warning fall due.
            time.advance(c.stopAfter);
        }
        const QStringList files = recorder->stopRecording();
        time.advance(seconds(3));
        EXPECT_EQ(told, c.told);
        EXPECT_FALSE(recorder->isRecording());
        const QStringList lines = newLines();
        EXPECT_TRUE(lines.contains(
            "[Pralo] Recording waits for the sound server, which has not answered yet"))
            << lines.join('\n').toStdString();
        EXPECT_FALSE(lines.contains("[Pralo] Stop called but engine is nil"));
        ASSERT_NO_FATAL_FAILURE(expectAudioFromTheAnswer(c, files, lines));
        // The next press, with the server answering, records at once.
        input.format = {48000, 1};
        input.knowsDevice = true;
        recorder->startRecording();
        feed(1.0, 0.2f);
        const QStringList next = recorder->stopRecording();
        ASSERT_EQ(next.size(), 1);
        QFile::remove(next.first());
    }
}

// An open the server refuses while recording: the engine is rebuilt and
// opened once more; a second refusal is told at once.
TEST_F(RecorderTest, AnOpenRefusedWhileRecordingIsTriedOnceMoreThenTold) {
    // Each pass uses a new recorder. The first refusal always triggers one rebuild, and the passes
    // differ only in how the reopened engine answers.
    for (const bool secondRefused : {false, true}) {
        SCOPED_TRACE(secondRefused ? "refused twice" : "refused once");
        makeRecorder();
        input.opensLater = true;
        recorder->setupEngine();
        int told = 0;
        recorder->onNotAnswering = [&] { ++told; };
        // Engines created so far, so the rebuild shows as exactly one more.
        const int created = input.enginesCreated;
        recorder->startRecording();
        // Answering the open with an error message is a refusal.
        input.engine()->answerOpen(QStringLiteral("Connection refused"));
        QCoreApplication::processEvents();
        EXPECT_TRUE(
            logged("[Pralo] ERROR: Audio engine start failed: Connection refused, "
                   "rebuilding and retrying"));
        EXPECT_EQ(input.enginesCreated, created + 1);
        ASSERT_TRUE(input.engine()->isOpening());
        EXPECT_EQ(told, 0);
        if (secondRefused) {
            input.engine()->answerOpen(QStringLiteral("Connection refused"));
            QCoreApplication::processEvents();
            EXPECT_TRUE(
                logged("[Pralo] ERROR: Audio engine retry start failed: Connection "
                       "refused"));
            EXPECT_EQ(told, 1) << "told without waiting for the second";
            time.advance(seconds(2));
            EXPECT_EQ(told, 1);
            // After two refusals the stop has no audio to save.
            EXPECT_TRUE(recorder->stopRecording().isEmpty());
        } else {
            // The second open succeeds, so audio fed afterwards ends up in one file and nobody is
            // told.
            input.engine()->answerOpen();
            QCoreApplication::processEvents();
            feed(1.0, 0.2f);
            const QStringList files = recorder->stopRecording();
            EXPECT_EQ(told, 0);
            ASSERT_EQ(files.size(), 1);
            QFile::remove(files.first());
        }
    }
}

// ---- the tap -------------------------------------------------------------------------

TEST_F(RecorderTest, LevelFollowsChannelZeroScaledAndCapped) {
    recorder->setupEngine();
    recorder->startRecording();
    struct Case {
        float level;
        float expected;
    };
    // 0.03 reads 0.2 and 0.15 reads 1.0, so the level is scaled so that an RMS of 0.15 reaches the
    // cap of 1. A level of 0.6 stays at 1, and silence stays at 0.
    for (const Case& c : {Case{0.03f, 0.2f}, Case{0.15f, 1.0f}, Case{0.6f, 1.0f}, Case{0, 0}}) {
        // The other channels carry 0.9 and must not count.
        input.push(squareWave(4096, c.level), 2);
        EXPECT_NEAR(recorder->currentRMS(), c.expected, 1e-5) << c.level;
    }
}

TEST_F(RecorderTest, OnReadyRunsOnTheMainThreadOnceWhenAudioFirstArrives) {
    int ready = 0;
    recorder->onReady = [&] { ++ready; };
    recorder->setupEngine();
    recorder->startRecording();
    // The first audio of this recording.
    input.pushLevel(0.1, 0.1f);
    EXPECT_EQ(ready, 0) << "queued, not called from the audio thread";
    QCoreApplication::processEvents();
    EXPECT_EQ(ready, 1);
    // Further audio in the same recording does not fire it again.
    input.pushLevel(0.5, 0.1f);
    QCoreApplication::processEvents();
    EXPECT_EQ(ready, 1);
}

TEST_F(RecorderTest, ALateReadyOfOneRecordingNeverReachesTheNextOne) {
    // The stop delivers nothing queued, so the first recording's ready is
    // still on its way when the next recording starts.
    recorder->setStopWait([](milliseconds) {});
    int first = 0, second = 0;
    recorder->onReady = [&] { ++first; };
    recorder->setupEngine();
    recorder->startRecording();
    input.pushLevel(0.1, 0.1f);
    recorder->stopRecording();
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 0) << "its recording has ended";

    // The second recording's ready is queued, and its recording stopped, before the events run.
    recorder->startRecording();
    input.pushLevel(0.1, 0.1f);
    recorder->stopRecording();
    // The callback is swapped before the third start, so a stale ready would show up as a call to
    // it.
    recorder->onReady = [&] { ++second; };
    recorder->startRecording();
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0) << "no audio of this recording has arrived yet";
    // Only audio of the third recording fires its ready.
    input.pushLevel(0.1, 0.1f);
    QCoreApplication::processEvents();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST_F(RecorderTest, SilenceIsReportedOnceAfterThreeSecondsUntilSoundReturns) {
    std::vector<double> calls;
    recorder->onSilence = [&](double s) { calls.push_back(s); };
    recorder->setupEngine();
    recorder->startRecording();
    // RMS 0.0005 counts as silence, and 2.9 s is still short of the three seconds.
    feed(2.9, 0.0005f);
    EXPECT_TRUE(calls.empty());
    feed(0.2, 0.0005f);
    // Reported once, as 3.0 s, the length of silence reached.
    ASSERT_EQ(calls, std::vector<double>{3.0});
    // Longer silence in the same run is not reported again.
    feed(5, 0.0f);
    EXPECT_EQ(calls.size(), 1u);
    feed(0.1, 0.01f);  // sound ends the run
    // A new run of 3.2 s after the sound reports a second time.
    feed(3.2, 0.0f);
    EXPECT_EQ(calls.size(), 2u);
}

// ---- stop and its gates -------------------------------------------------------------

struct GateCase {
    const char* name;
    double seconds;    // how long the recording runs
    int blocks;        // 1024-sample blocks of audio pushed (0: none)
    int speechBlocks;  // how many of them (the first ones) carry the level
    float level;       // RMS of a speech block
    int files;         // chunk files returned
    const char* line;  // the gate's log line, or nullptr for none
};

// Lets gtest print a case by its name alone.
void PrintTo(const GateCase& c, std::ostream* os) {
    *os << c.name;
}

class GateTest : public RecorderTest, public ::testing::WithParamInterface<GateCase> {};

// In the cases below, the overall RMS is the speech level times the square root of the speech
// fraction. 0.0044721 at 20% gives 0.0020, skipped as low speech and quiet. 0.0089443 at 20% gives
// 0.0040 and 0.0036515 at 30% gives 0.0020, and both are kept; 10% speech is skipped whatever its
// level.
TEST_P(GateTest, StopAppliesTheGatesInOrder) {
    const GateCase& c = GetParam();
    input.format = {16000, 1};
    recorder->setupEngine();
    recorder->startRecording();
    // Silent blocks, the first speechBlocks of which are overwritten with the square wave.
    std::vector<float> audio(size_t(c.blocks) * 1024, 0.0f);
    const auto speech = squareWave(size_t(c.speechBlocks) * 1024, c.level);
    std::copy(speech.begin(), speech.end(), audio.begin());
    input.push(audio);
    // The recording's length comes from virtual time, not from the samples pushed.
    time.advance(milliseconds(qint64(c.seconds * 1000)));
    newLines();
    const QStringList files = recorder->stopRecording();
    EXPECT_EQ(files.size(), c.files);
    const QStringList lines = newLines();
    ASSERT_FALSE(lines.isEmpty());
    // The first line after a stop always summarises samples and seconds, whatever the gates
    // decide.
    EXPECT_EQ(lines.first(), QStringLiteral("[Pralo] Stop: %1 samples collected in %2s, "
                                            "engine.isRunning=true")
                                 .arg(c.blocks * 1024)
                                 .arg(QString::number(c.seconds, 'f', 1)));
    if (c.line) {
        EXPECT_EQ(lines.size(), 2);
        EXPECT_EQ(lines.last(), QString::fromUtf8(c.line));
    } else if (c.files == 0) {
        EXPECT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    } else {
        EXPECT_TRUE(
            lines.last().startsWith(QStringLiteral("[Pralo] Saved %1s audio \u2192 1 chunk(s), ")
                                        .arg(QString::number(c.seconds, 'f', 1))))
            << lines.last().toStdString();
    }
    for (const QString& f : files) EXPECT_TRUE(QFileInfo::exists(f));
}

// 100 blocks = 102400 samples = 6.4 s at 16 kHz.
INSTANTIATE_TEST_SUITE_P(
    Recorder, GateTest,
    ::testing::Values(GateCase{"NoAudio", 1.0, 0, 0, 0, 0, nullptr},
                      GateCase{"ShorterThanAThirdOfASecondEvenIfLoud", 0.29, 4, 4, 0.5f, 0,
                               nullptr},
                      GateCase{"DigitalSilence", 1.0, 10, 0, 0, 0,
                               "[Pralo] Recording was silent (rms=0.0000), skipping"},
                      GateCase{"TenPercentSpeech", 6.4, 100, 10, 0.05f, 0,
                               "[Pralo] Only 10% speech frames, skipping"},
                      GateCase{"TwentyPercentQuiet", 6.4, 100, 20, 0.0044721f, 0,
                               "[Pralo] Low speech (20%) + quiet (rms=0.0020), skipping"},
                      GateCase{"TwentyPercentLouder", 6.4, 100, 20, 0.0089443f, 1, nullptr},
                      GateCase{"ThirtyPercentQuietIsKept", 6.4, 100, 30, 0.0036515f, 1, nullptr},
                      GateCase{"Speech", 6.4, 100, 100, 0.2f, 1, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecorderTest, SpeechRatioComesFromTheLastAnalysedStop) {
    input.format = {16000, 1};
    recorder->setupEngine();
    // Before any stop has been analysed, the ratio reads 1.
    EXPECT_FLOAT_EQ(recorder->speechRatio(), 1.0f);

    recorder->startRecording();
    std::vector<float> audio(100 * 1024, 0.0f);
    const auto speech = squareWave(40 * 1024, 0.1f);
    std::copy(speech.begin(), speech.end(), audio.begin());
    input.push(audio);
    time.advance(seconds(7));
    EXPECT_EQ(recorder->stopRecording().size(), 1);
    // 40 of the 100 blocks carry speech.
    EXPECT_FLOAT_EQ(recorder->speechRatio(), 0.4f);

    // Fewer than 1024 samples: no analysis, the ratio stays.
    recorder->startRecording();
    // 1000 samples are less than one 1024-sample block, yet the stop still writes a file.
    input.push(squareWave(1000, 0.1f));
    time.advance(seconds(1));
    EXPECT_EQ(recorder->stopRecording().size(), 1);
    EXPECT_FLOAT_EQ(recorder->speechRatio(), 0.4f);
}

TEST_F(RecorderTest, ChunkFileIs16kMonoFloatNormalisedAndPrivate) {
    recorder->setupEngine();  // 48 kHz
    recorder->startRecording();
    // One second at 48 kHz, which comes out as 16000 samples at 16 kHz.
    input.push(squareWave(48000, 0.1f));
    time.advance(seconds(1));
    const QStringList files = recorder->stopRecording();
    ASSERT_EQ(files.size(), 1);
    const QString& path = files.first();
    EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(Paths::tempAudioDir()).absoluteFilePath());
    // The name is an upper-case hex UUID followed by .wav.
    EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression(
        "^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.wav$")));
    EXPECT_EQ(modeOf(path), 0600);
    QString error;
    auto audio = WavFile::read(path, &error);
    ASSERT_TRUE(audio) << error.toStdString();
    EXPECT_EQ(audio->sampleRate, 16000);
    EXPECT_EQ(audio->channels, 1);
    EXPECT_EQ(audio->samples.size(), 16000u);
    float peak = 0;
    for (float s : audio->samples) peak = std::max(peak, std::abs(s));
    // A square wave of RMS 0.1 comes out with a peak of 0.707.
    EXPECT_NEAR(peak, 0.707f, 1e-4);
    const qint64 kb = QFileInfo(path).size() / 1024;
    EXPECT_TRUE(
        logged(QStringLiteral("[Pralo] Saved 1.0s audio \u2192 1 chunk(s), %1KB total").arg(kb)));
}

TEST_F(RecorderTest, StopWithoutEngineAndSecondStopReturnNothing) {
    // With no engine ever set up, the stop returns nothing and logs that.
    EXPECT_EQ(recorder->stopRecording(), QStringList{});
    EXPECT_EQ(newLines(), QStringList{"[Pralo] Stop called but engine is nil"});

    recorder->setupEngine();
    recorder->startRecording();
    input.pushLevel(1, 0.2f);
    time.advance(seconds(1));
    EXPECT_EQ(recorder->stopRecording().size(), 1);
    // The first stop ends the recording, so the second has nothing to return.
    EXPECT_EQ(recorder->stopRecording(), QStringList{});
}

TEST_F(RecorderTest, LateBuffersDuringTheStopWaitAreKept) {
    input.format = {16000, 1};
    recorder->setupEngine();
    recorder->startRecording();
    input.push(squareWave(16000, 0.2f));
    time.advance(seconds(1));
    // Buffers pushed while the stop waits are counted: 16000 before plus 4000 during.
    recorder->setStopWait([this](milliseconds d) {
        input.push(squareWave(4000, 0.2f));
        time.advance(d);
    });
    recorder->stopRecording();
    EXPECT_TRUE(logged("[Pralo] Stop: 20000 samples collected in 1.0s, engine.isRunning=true"));
}

// ---- built-in and external inputs, pre-roll, idle stop ------------------------------------

TEST_F(RecorderTest, BuiltInInputStopsTheEngineAtStop) {
    recorder->setupEngine();
    recorder->startRecording();
    input.pushLevel(1, 0.2f);
    time.advance(seconds(1));
    recorder->stopRecording();
    // A built-in input is stopped at once and never logs the keep-running line.
    EXPECT_FALSE(recorder->isEngineRunning());
    EXPECT_FALSE(
        logged("[Pralo] External input active \u2014 keeping engine running to preserve "
               "SCO state (will stop after idle)"));
}

TEST_F(RecorderTest, ExternalInputKeepsRunningAndThePreRollHeadsTheNextRecording) {
    input.external = true;
    // The fake must report an external input before the recorder is made.
    makeRecorder();
    recorder->setupEngine();
    recorder->startRecording();
    feed(1, 0.2f);
    recorder->stopRecording();
    EXPECT_TRUE(recorder->isEngineRunning());
    EXPECT_TRUE(
        logged("[Pralo] External input active \u2014 keeping engine running to preserve "
               "SCO state (will stop after idle)"));
    const int starts = input.engineStarts;

    // feed advances time by 2 s, and the next line by 30 s more, still inside the idle window.
    feed(2, 0.2f);  // idle audio: only the last 0.3 s is kept
    time.advance(seconds(30));
    recorder->startRecording();
    EXPECT_EQ(input.engineStarts, starts) << "the running engine is reused";
    input.push(squareWave(48000, 0.2f));
    time.advance(seconds(1));
    newLines();
    recorder->stopRecording();
    // 62400 = 48000 new samples plus 14400, which is 0.3 s of pre-roll at 48 kHz.
    EXPECT_EQ(newLines().first(),
              "[Pralo] Stop: 62400 samples collected in 1.0s, engine.isRunning=true");
}

TEST_F(RecorderTest, IdleStopEndsTheKeptEngineAndDropsItsStalePreRoll) {
    input.external = true;
    makeRecorder();
    recorder->setupEngine();
    recorder->startRecording();
    feed(1, 0.2f);
    recorder->stopRecording();
    feed(1, 0.2f);
    // With feed's 1 s, 59 s have passed since the stop and the engine still runs; two more seconds
    // pass the idle window.
    time.advance(seconds(58));
    EXPECT_TRUE(recorder->isEngineRunning());
    time.advance(seconds(2));
    EXPECT_FALSE(recorder->isEngineRunning());
    EXPECT_TRUE(recorder->hasEngine()) << "the engine stays prepared";
    EXPECT_TRUE(
        logged("[Pralo] Idle window elapsed \u2014 engine stopped, orange mic indicator off"));

    recorder->startRecording();
    EXPECT_TRUE(recorder->isEngineRunning());
    input.push(squareWave(48000, 0.2f));
    time.advance(seconds(1));
    newLines();
    recorder->stopRecording();
    // Exactly 48000 samples: the pre-roll gathered before the idle stop is not carried into the
    // new recording.
    EXPECT_EQ(newLines().first(),
              "[Pralo] Stop: 48000 samples collected in 1.0s, engine.isRunning=true");
}

TEST_F(RecorderTest, AStartCancelsThePendingIdleStop) {
    input.external = true;
    makeRecorder();
    recorder->setupEngine();
    recorder->startRecording();
    feed(1, 0.2f);
    recorder->stopRecording();
    // The start comes 30 s after the stop, inside the idle window. 45 s later, 75 s after the
    // stop, nothing has stopped the engine.
    time.advance(seconds(30));
    recorder->startRecording();
    time.advance(seconds(45));
    EXPECT_TRUE(recorder->isEngineRunning());
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(countLogged("[Pralo] Idle window elapsed"), 0);
}

// ---- device changes ----------------------------------------------------------------------

TEST_F(RecorderTest, DeviceChangeToTheSameOrNoDeviceIsIgnored) {
    int posted = 0;
    QObject context;
    NotificationCenter::shared().observe(Notifications::InputDeviceChanged, &context,
                                         [&](const QVariant&) { ++posted; });
    recorder->setupEngine();
    recorder->installDeviceListener();
    // Device 1 is the current one and 0 means no device, so neither change posts a notification or
    // builds an engine.
    input.changeDevice(1, false);
    input.changeDevice(0, false);
    time.advance(seconds(1));
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(input.enginesCreated, 1);
}

TEST_F(RecorderTest, DeviceChangeWhileIdleAnnouncesAndRebuildsAfterAShortDelay) {
    int posted = 0;
    QObject context;
    NotificationCenter::shared().observe(Notifications::InputDeviceChanged, &context,
                                         [&](const QVariant&) { ++posted; });
    recorder->setupEngine();
    recorder->installDeviceListener();
    newLines();
    input.format = {44100, 1};
    input.changeDevice(5, false);
    // The notification arrives through the event loop, while the engine is torn down at once.
    QCoreApplication::processEvents();
    EXPECT_EQ(posted, 1);
    EXPECT_FALSE(recorder->hasEngine());
    // The rebuild waits 300 ms and picks up the new 44.1 kHz format.
    time.advance(milliseconds(299));
    EXPECT_FALSE(recorder->hasEngine());
    time.advance(milliseconds(1));
    EXPECT_TRUE(recorder->hasEngine());
    EXPECT_EQ(newLines(),
              (QStringList{"[Pralo] Audio input device changed: 1 \u2192 5",
                           "[Pralo] Audio engine prepared at 44100.0Hz, 1ch, device=5"}));
}

TEST_F(RecorderTest, ExternalInputTurnsSoundCuesOffOnceAndSaves) {
    Config::shared().playSounds = true;
    recorder->setupEngine();
    recorder->installDeviceListener();
    // The second argument marks the new device as external.
    input.changeDevice(2, true);
    EXPECT_FALSE(Config::shared().playSounds);
    EXPECT_EQ(countLogged("[Pralo] External input connected \u2014 auto-disabled Play Sounds"), 1);
    Config saved;
    // A fresh Config loaded from disk shows the change was written.
    saved.load();
    EXPECT_FALSE(saved.playSounds) << "the change is saved";

    // A second external device in a row does not switch again, even if the
    // user turned the cues back on.
    time.advance(seconds(1));
    Config::shared().playSounds = true;
    input.changeDevice(3, true);
    EXPECT_TRUE(Config::shared().playSounds);
    EXPECT_EQ(countLogged("[Pralo] External input connected"), 1);
}

TEST_F(RecorderTest, DeviceChangeDuringARecordingWaitsForTheStop) {
    recorder->setupEngine();
    recorder->installDeviceListener();
    recorder->startRecording();
    input.pushLevel(0.5, 0.2f);
    AudioEngine* engine = input.engine();
    // A change mid-recording leaves the running engine alone.
    input.changeDevice(4, false);
    time.advance(seconds(1));
    EXPECT_EQ(input.engine(), engine) << "the recording keeps its engine";
    EXPECT_TRUE(recorder->isEngineRunning());
    input.pushLevel(0.5, 0.2f);
    recorder->stopRecording();
    EXPECT_TRUE(logged("[Pralo] Device changed during recording, rebuilding engine for next use"));
    // 300 ms after the stop, the deferred rebuild has moved to device 4.
    time.advance(milliseconds(300));
    EXPECT_EQ(recorder->currentInputDeviceID(), 4u);
}

TEST_F(RecorderTest, DeferredRebuildNeverReplacesTheEngineOfARecordingStartedMeanwhile) {
    recorder->setupEngine();
    recorder->installDeviceListener();
    input.changeDevice(4, false);
    time.advance(milliseconds(100));
    recorder->startRecording();  // sets up its own engine on device 4
    ASSERT_TRUE(recorder->isRecording());
    AudioEngine* engine = input.engine();
    // At 400 ms the rebuild armed by the change is past due, yet the recording's engine is the
    // only live one.
    time.advance(milliseconds(300));
    EXPECT_EQ(input.engine(), engine);
    EXPECT_EQ(input.liveEngines(), 1);
    EXPECT_TRUE(recorder->isEngineRunning());
    input.pushLevel(1, 0.2f);
    EXPECT_EQ(recorder->stopRecording().size(), 1);
    // The stop rebuilds for the next use instead.
    EXPECT_TRUE(logged("[Pralo] Device changed during recording, rebuilding engine for next use"));
}

TEST_F(RecorderTest, NoDeferredSetUpReplacesTheEngineOfARecordingStartedMeanwhile) {
    struct Case {
        const char* name;
        std::function<void()> armDeferredSetUp;
    };
    // Each case arms a set-up that falls due while the next recording runs. The retry comes 500 ms
    // after its set-up, of which 200 ms are spent. The rebuild comes 300 ms after the stop, of
    // which 100 ms are spent.
    const std::vector<Case> cases = {
        {"retry after an invalid input format",
         [this] {
             input.format = {0, 0};
             recorder->setupEngine();  // retries in 0.5 s
             time.advance(milliseconds(200));
             input.format = {48000, 1};
         }},
        {"rebuild after a device change during the previous recording",
         [this] {
             recorder->setupEngine();
             recorder->installDeviceListener();
             recorder->startRecording();
             input.pushLevel(0.5, 0.2f);
             input.changeDevice(input.device + 1, false);
             for (const QString& file : recorder->stopRecording()) QFile::remove(file);
             time.advance(milliseconds(100));  // the set-up follows 0.3 s after the stop
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeRecorder();
        c.armDeferredSetUp();
        recorder->startRecording();  // sets up an engine of its own
        ASSERT_TRUE(recorder->isRecording());
        AudioEngine* engine = input.engine();
        // One second covers the due time in both cases.
        time.advance(seconds(1));
        EXPECT_EQ(input.engine(), engine) << "the recording keeps its engine";
        EXPECT_EQ(input.liveEngines(), 1);
        EXPECT_TRUE(recorder->isEngineRunning());
        input.pushLevel(1, 0.2f);
        const QStringList files = recorder->stopRecording();
        EXPECT_EQ(files.size(), 1);
        EXPECT_FALSE(recorder->isRecording());
        for (const QString& file : files) QFile::remove(file);
    }
}

// ---- meeting drain -------------------------------------------------------------------------

TEST_F(RecorderTest, MeetingDrainTakesTheRunningChunk) {
    recorder->setupEngine();
    recorder->startRecording();
    input.push(squareWave(8192, 0.2f));
    // Taking the chunk returns all 8192 samples pushed so far and empties it, so a second take is
    // empty.
    EXPECT_EQ(recorder->takeCurrentChunkData().size(), 8192u);
    EXPECT_TRUE(recorder->takeCurrentChunkData().empty());
    input.push(squareWave(4096, 0.2f));
    // Ends the recording and stops the engine without writing files; the 4096 samples pushed just
    // before are not returned by the next take.
    recorder->endRecordingWithoutChunks();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->isEngineRunning());
    EXPECT_TRUE(recorder->takeCurrentChunkData().empty());
}

}  // namespace
}  // namespace pralo::test
