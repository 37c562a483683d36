/*
 * Drives the recorder through a fake 16 kHz mono input and checks how a long recording is cut into
 * chunk files. It covers where the cut falls, which samples carry over into the next chunk, how
 * stop waits for a cut in progress, how a failed write is retried with growing delays, and how the
 * buffer is capped while writes keep failing. Each test pushes sample buffers, lets posted events
 * and the manual clock run, then reads the log and the WAV files stopRecording returns. The last
 * test calls the static cutPoint directly on a table of signals.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "recorder_fixture.h"
#include "speech/wav_file.h"

namespace pralo::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// At 16 kHz a chunk is cut at 3,840,000 samples; in 4096-frame buffers the
// cutting buffer brings the running chunk to 938 × 4096 = 3,842,048.
constexpr size_t kCutLength = 938 * 4096;

class ChunkCutTest : public RecorderTest {
protected:
    // The format is set before setupEngine and startRecording, so every sample count below assumes
    // 16,000 samples a second.
    void SetUp() override {
        RecorderTest::SetUp();
        input.format = {16000, 1};
        recorder->setupEngine();
        recorder->startRecording();
    }
    // Loud audio with silent samples in [quietFrom, quietTo).
    static std::vector<float> audio(size_t length, size_t quietFrom = 0, size_t quietTo = 0) {
        // A square wave of amplitude 0.3 counts as loud. The zeroing loop stops at length, so a
        // quiet stretch past the end is cut short, and the default [0, 0) leaves none.
        std::vector<float> out = squareWave(length, 0.3f);
        for (size_t i = quietFrom; i < quietTo && i < length; ++i) out[i] = 0;
        return out;
    }
    bool cutDone(int n = 1) {
        // Returns false if waitUntil gives up before chunkIndex reaches n; the callers' ASSERTs
        // turn that into a failure.
        return waitUntil([&] { return recorder->chunkIndex() >= n; });
    }
};

TEST_F(ChunkCutTest, CutFallsAtTheEndOfTheLatestQuietBlockInTheLastTenSeconds) {
    // The search starts at 3,842,048 − 160,000 = 3,682,048; blocks 116–118 after
    // it lie inside the quiet stretch, block 119 only partly.
    input.push(audio(kCutLength, 3800000, 3804096));
    ASSERT_TRUE(cutDone());
    // Block 119 starts at 3,682,048 + 121,856 = 3,803,904, the end of block 118, so 3,842,048 −
    // 3,803,904 = 38,144 samples carry over.
    const size_t cut = 3682048 + 119 * 1024;
    const QStringList lines = logLines();
    const QString flushed = lines.filter("Flushed chunk").value(0);
    EXPECT_TRUE(flushed.startsWith("[Pralo] Flushed chunk 1 \u2192 ")) << flushed.toStdString();
    EXPECT_TRUE(
        flushed.endsWith(QStringLiteral("KB WAV (%1 samples carried over)").arg(kCutLength - cut)))
        << flushed.toStdString();

    // One more second lands in the second chunk, after the carried-over samples.
    input.push(audio(16000));
    const QStringList files = recorder->stopRecording();
    ASSERT_EQ(files.size(), 2);
    auto first = WavFile::read(files[0]);
    auto second = WavFile::read(files[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->samples.size(), cut);
    EXPECT_EQ(second->samples.size(), kCutLength - cut + 16000);
    EXPECT_TRUE(logged(QStringLiteral("[Pralo] Stop: %1 samples collected in 0.0s, "
                                      "engine.isRunning=true")
                           .arg(kCutLength - cut + 16000)));
}

TEST_F(ChunkCutTest, WithoutAQuietBlockTheWholeChunkIsWritten) {
    // Quiet only before the search window: it does not count.
    input.push(audio(kCutLength, 1000, 50000));
    ASSERT_TRUE(cutDone());
    // The last four space-separated words of the log line hold the carried-over count.
    EXPECT_EQ(logLines().filter("Flushed chunk").value(0).section(' ', -4),
              "(0 samples carried over)");
    const QStringList files = recorder->stopRecording();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(logged("[Pralo] Stopped with 1 flushed chunks, no remaining audio"));
}

TEST_F(ChunkCutTest, CutRecordingsSkipTheGatesAndKeepTheSpeechRatio) {
    input.push(audio(kCutLength));
    ASSERT_TRUE(cutDone());
    input.push(std::vector<float>(16384, 0.0f));  // a silent tail is still written
    const QStringList files = recorder->stopRecording();
    EXPECT_EQ(files.size(), 2);
    // Every pushed sample before the tail was loud, so the ratio stays 1.0, and the
    // silent-recording skip is not logged even though the tail is all zeros.
    EXPECT_FLOAT_EQ(recorder->speechRatio(), 1.0f);
    EXPECT_FALSE(logged("[Pralo] Recording was silent (rms=0.0000), skipping"));
}

TEST_F(ChunkCutTest, StopWaitsForACutInProgressSoTheListIsFinal) {
    input.push(audio(kCutLength));
    QCoreApplication::sendPostedEvents();  // the cut starts on its worker
    input.push(audio(8192));
    const QStringList files = recorder->stopRecording();
    ASSERT_EQ(files.size(), 2);
    auto first = WavFile::read(files[0]);
    auto second = WavFile::read(files[1]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->samples.size() + second->samples.size(), kCutLength + 8192)
        << "no sample lost or written twice";
    // Nothing arrives later for the old recording.
    QCoreApplication::processEvents();
    // Pending events have run and chunkIndex is still 1, so the stopped recording got no late cut.
    EXPECT_EQ(recorder->chunkIndex(), 1);
}

TEST_F(ChunkCutTest, SamplesArrivingDuringTheCutStayInTheNextChunk) {
    input.push(audio(kCutLength));
    QCoreApplication::sendPostedEvents();
    input.push(audio(40960));  // while the worker writes
    ASSERT_TRUE(cutDone());
    // The count carried over is exactly the 40,960 samples pushed while the worker wrote, and the
    // size in the log matches the first file stopRecording returns.
    EXPECT_TRUE(logged("[Pralo] Flushed chunk 1 \u2192 " +
                       QString::number(WavFile::sizeInKB(recorder->stopRecording().value(0))) +
                       "KB WAV (40960 samples carried over)"));
}

TEST_F(ChunkCutTest, FailedCutIsRetriedWithBackOffUntilTheFolderIsBack) {
    const QString folder = home.file("chunks");
    recorder->setChunkFolder(folder);  // not there yet: writes fail
    input.push(audio(kCutLength));
    ASSERT_TRUE(
        waitUntil([&] { return countLogged("[Pralo] ERROR: Failed to write chunk 1") == 1; }));
    // The first failed cut logs the underlying write error once.
    EXPECT_EQ(countLogged("[Pralo] ERROR: Failed to write audio: "), 1);
    // More buffers do not start more cuts while one waits for its retry.
    input.push(audio(40960));
    QCoreApplication::processEvents();
    // At 999 ms no retry has run; the extra millisecond at the next advance fires the first retry,
    // 1,000 ms after the failure.
    time.advance(milliseconds(999));
    QCoreApplication::processEvents();
    EXPECT_EQ(countLogged("[Pralo] ERROR: Failed to write chunk 1"), 1);
    time.advance(milliseconds(1));
    ASSERT_TRUE(
        waitUntil([&] { return countLogged("[Pralo] ERROR: Failed to write chunk 1") == 2; }));
    // The second retry waits twice as long.
    ASSERT_TRUE(QDir().mkpath(folder));
    time.advance(milliseconds(1999));
    QCoreApplication::processEvents();
    // At 1,999 ms after the second failure nothing has been cut yet.
    EXPECT_EQ(recorder->chunkIndex(), 0);
    time.advance(milliseconds(1));
    ASSERT_TRUE(cutDone());
    // The retry cut everything the running chunk held by then.
    EXPECT_EQ(logLines().filter("Flushed chunk 1").value(0).section(' ', -4),
              "(0 samples carried over)");
    const QStringList files = recorder->stopRecording();
    ASSERT_EQ(files.size(), 1);
    // The one file holds the retried chunk plus the 40,960 samples pushed while it waited.
    EXPECT_EQ(WavFile::read(files[0])->samples.size(), kCutLength + 40960);
}

TEST_F(ChunkCutTest, BufferIsCappedWhileCutsKeepFailing) {
    recorder->setChunkFolder(home.file("missing"));
    // Twice the chunk length is kept at most; push 8 s more than that.
    const size_t cap = size_t(16000 * 240 * 2);
    input.push(audio(cap + 8 * 16000));
    QCoreApplication::processEvents();
    ASSERT_TRUE(waitUntil([&] { return countLogged("[Pralo] ERROR: Chunk buffer full") > 0; }));
    const QStringList files = recorder->stopRecording();
    // No cut succeeded, so no file is returned, and the stop line reports exactly the capped
    // count.
    EXPECT_TRUE(files.isEmpty());
    EXPECT_TRUE(
        logged(QStringLiteral("[Pralo] Stop: %1 samples collected in 0.0s, engine.isRunning=true")
                   .arg(cap)));
}

// ---- the cut point alone ------------------------------------------------------------------

TEST(CutPoint, Table) {
    struct Case {
        const char* name;
        size_t length;
        size_t quietFrom, quietTo;
        double rate;
        size_t expected;
    };
    // Blocks are 1024 samples and the window ten seconds; a signal shorter than the window is
    // searched from 0, e.g. 5,000 quiet samples hold 4 whole blocks, cut at 4,096. At 48 kHz the
    // window is 480,000, so the search starts at 520,000, and the last whole quiet block before
    // 700,000 is block 174, ending at 520,000 + 175 × 1024 = 699,200.
    const Case cases[] = {
        {"no quiet block", 200000, 0, 0, 16000, 200000},
        {"shorter than a block", 1000, 0, 1000, 16000, 1000},
        {"whole signal quiet: last whole block", 5000, 0, 5000, 16000, 4096},
        {"quiet block at the start of a short chunk", 5000, 0, 1024, 16000, 1024},
        {"latest of two quiet stretches", 100000, 10240, 12288, 16000, 60416},
        {"window at 48 kHz", 1000000, 600000, 700000, 48000, 520000 + 175 * 1024},
    };
    for (const Case& c : cases) {
        std::vector<float> s = squareWave(c.length, 0.3f);
        for (size_t i = c.quietFrom; i < c.quietTo; ++i) s[i] = 0;
        // The second quiet stretch is exactly block 58, so the later stretch wins with a cut at
        // its end, 60,416.
        if (std::string(c.name) == "latest of two quiet stretches") {
            for (size_t i = 59392; i < 60416; ++i) s[i] = 0;
        }
        EXPECT_EQ(AudioRecorder::cutPoint(s, c.rate), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace pralo::test
