/*
 * Tests SystemAudioCapture with fake system audio sources. toMono converts raw sample buffers into
 * mono floats, start and stop open and close the source's stream, and buffered samples are
 * collected with takeBuffer. Stops run in the background on the global thread pool, so tests wait
 * for it before counting the source's stops. A slow source exposes semaphores so that a test can
 * call stop while a start is still opening the stream. Log lines are read from the temporary
 * home's log file.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <semaphore>

#include <QTest>
#include <QThreadPool>

#include "core/paths.h"
#include "speech/system_audio_capture.h"
#include "support/fake_audio_input.h"
#include "support/run_task.h"
#include "support/temp_home.h"

namespace pralo::test {
namespace {

// Each test gets a fresh fake source, shared with the capture under test, so the test can inspect
// starts, stops and running afterwards.
class SystemAudioTest : public TempHomeTest {
protected:
    // SkipEmptyParts keeps the trailing newline from adding an empty entry.
    QStringList logLines() const {
        return QString::fromUtf8(readAll(Paths::logFile())).split('\n', Qt::SkipEmptyParts);
    }
    std::shared_ptr<FakeSystemAudioSource> source = std::make_shared<FakeSystemAudioSource>();
};

// Each case gives raw bytes and a format (float flag, bits, channels, rate). nullopt means the
// buffer is rejected.
TEST(SystemAudioConversion, Table) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        SampleFormat format;
        std::optional<std::vector<float>> out;
    };
    // floats and shorts copy the values' bytes in host order, which is the layout the converter
    // reads.
    auto floats = [](std::vector<float> v) {
        std::vector<unsigned char> b(v.size() * 4);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    auto shorts = [](std::vector<int16_t> v) {
        std::vector<unsigned char> b(v.size() * 2);
        std::memcpy(b.data(), v.data(), b.size());
        return b;
    };
    // Int16 samples are divided by 32768, so -32768 gives -1.0 and 32767 just under 1.0. Stereo
    // frames are averaged, so 0.2 and 0.4 give 0.3, and a trailing partial frame is ignored.
    // 24-bit integers, 64-bit floats, zero channels, under 8 bits and empty data are all rejected.
    const Case cases[] = {
        {"mono float as is",
         floats({0.1f, -0.2f, 0.3f}),
         {true, 32, 1, 48000},
         std::vector<float>{0.1f, -0.2f, 0.3f}},
        {"stereo float averaged",
         floats({0.2f, 0.4f, -1.0f, 0.0f}),
         {true, 32, 2, 48000},
         std::vector<float>{0.3f, -0.5f}},
        {"stereo int16 opposite",
         shorts({16384, -16384}),
         {false, 16, 2, 48000},
         std::vector<float>{0.0f}},
        {"stereo int16 equal",
         shorts({16384, 16384}),
         {false, 16, 2, 48000},
         std::vector<float>{0.5f}},
        {"mono int16 full scale",
         shorts({-32768, 32767}),
         {false, 16, 1, 48000},
         std::vector<float>{-1.0f, 32767.0f / 32768}},
        {"partial frame ignored",
         floats({0.1f, 0.2f, 0.3f}),
         {true, 32, 2, 48000},
         std::vector<float>{0.15f}},
        {"24-bit integer dropped",
         std::vector<unsigned char>(6, 0),
         {false, 24, 1, 48000},
         std::nullopt},
        {"64-bit float dropped",
         std::vector<unsigned char>(16, 0),
         {true, 64, 1, 48000},
         std::nullopt},
        {"no channels dropped", floats({0.1f}), {true, 32, 0, 48000}, std::nullopt},
        {"under 8 bits dropped",
         std::vector<unsigned char>(4, 0),
         {false, 4, 1, 48000},
         std::nullopt},
        {"no data dropped", {}, {true, 32, 1, 48000}, std::nullopt},
    };
    for (const Case& c : cases) {
        // An empty case passes a null pointer with zero length, which toMono must accept and
        // reject as no data.
        const auto out = SystemAudioCapture::toMono(c.bytes.empty() ? nullptr : c.bytes.data(),
                                                    c.bytes.size(), c.format);
        ASSERT_EQ(out.has_value(), c.out.has_value()) << c.name;
        if (!out) continue;
        ASSERT_EQ(out->size(), c.out->size()) << c.name;
        for (size_t i = 0; i < out->size(); ++i) EXPECT_FLOAT_EQ((*out)[i], (*c.out)[i]) << c.name;
    }
    // 480 mono float frames arrive unchanged.
    std::vector<float> block(480);
    // A 480-frame block with distinct values checks that the mono float path keeps both size and
    // values exactly.
    for (size_t i = 0; i < block.size(); ++i) block[i] = float(i) / 480;
    EXPECT_EQ(*SystemAudioCapture::toMono(block.data(), block.size() * 4, {true, 32, 1, 48000}),
              block);
}

// start returning an empty optional means success. A second start while capturing also succeeds
// but opens no second stream.
TEST_F(SystemAudioTest, StartCapturesUntilStopAndStartingTwiceOpensOneStream) {
    SystemAudioCapture capture(source);
    EXPECT_FALSE(runTask(capture.start()));
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_FALSE(runTask(capture.start()));
    EXPECT_EQ(source->starts, 1);
    EXPECT_EQ(logLines(), QStringList{"[Pralo] System audio capture started"});

    const float block[] = {0.1f, 0.2f, 0.3f};
    // Two deliveries of 3 samples accumulate into one buffer of 6, and takeBuffer empties it.
    source->deliver(block, sizeof block, {true, 32, 1, 48000});
    source->deliver(block, sizeof block, {true, 32, 1, 48000});
    EXPECT_EQ(capture.takeBuffer().size(), 6u);
    EXPECT_TRUE(capture.takeBuffer().empty());

    source->deliver(block, sizeof block, {true, 32, 1, 48000});
    // stop discards samples still buffered, and later appendSampleBuffer calls add nothing.
    capture.stop();
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_TRUE(capture.takeBuffer().empty()) << "samples left at the stop are discarded";
    capture.appendSampleBuffer(block, sizeof block, {true, 32, 1, 48000});
    EXPECT_TRUE(capture.takeBuffer().empty()) << "late buffers are dropped";
    EXPECT_EQ(logLines().value(1), "[Pralo] System audio capture stopped");
    // The source's stop runs on the thread pool, so the count is checked only after waitForDone.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(source->stops, 1);
}

// A StartError whose flag is true maps to noDisplay and one whose flag is false to platform. The
// description is passed through unchanged, and the capture writes no log line.
TEST_F(SystemAudioTest, FailuresLeaveTheCaptureIdle) {
    struct Case {
        SystemAudioSource::StartError error;
        SystemAudioError expected;
    };
    for (const Case& c : {Case{{true, "no default output"}, SystemAudioError::noDisplay},
                          Case{{false, "Connection refused"}, SystemAudioError::platform}}) {
        source->failWith = c.error;
        SystemAudioCapture capture(source);
        const auto failure = runTask(capture.start());
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->error, c.expected);
        EXPECT_EQ(failure->description, c.error.description);
        EXPECT_FALSE(capture.isCapturing());
    }
    EXPECT_TRUE(logLines().isEmpty()) << "the caller logs failures";
}

// The background close from the first stop must not close the stream opened by the second start.
// Once the pool is done, the source is still running with two starts and one stop.
TEST_F(SystemAudioTest, StartRightAfterStopIsNotUndoneByThatStop) {
    SystemAudioCapture capture(source);
    ASSERT_FALSE(runTask(capture.start()));
    capture.stop();
    ASSERT_FALSE(runTask(capture.start()));
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_TRUE(source->running);
    EXPECT_EQ(source->starts, 2);
    EXPECT_EQ(source->stops, 1);
}

// stop without a prior start neither logs nor touches the source.
TEST_F(SystemAudioTest, StopWhileIdleDoesNothing) {
    SystemAudioCapture capture(source);
    capture.stop();
    EXPECT_TRUE(logLines().isEmpty());
    EXPECT_EQ(source->stops, 0);
}

// Parameters, not lambda captures: a coroutine outlives the lambda object.
QCoro::Task<> startInto(SystemAudioCapture* capture,
                        std::optional<std::optional<SystemAudioFailure>>* result) {
    *result = co_await capture->start();
}

// The test waits on entered until start is inside the slow source, calls stop, then lets the
// source go on. start must then report no failure, leave the capture idle, close the stream it
// opened late, and log nothing.
TEST_F(SystemAudioTest, StopDuringStartCancelsTheStart) {
    auto slow = std::make_shared<SlowSystemAudioSource>();
    SystemAudioCapture capture(slow);
    std::optional<std::optional<SystemAudioFailure>> result;
    auto task = startInto(&capture, &result);
    slow->entered.acquire();
    capture.stop();
    slow->proceed.release();
    // qWaitFor runs the event loop for up to 5000 ms so the coroutine can resume and store its
    // result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 5000));
    // *result is the inner optional, and empty means start reported no failure.
    EXPECT_FALSE(*result);
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(slow->running) << "the stream opened late is closed again";
    EXPECT_TRUE(logLines().isEmpty());
}

// The destructor stops the stream before it returns, so a later delivery reaches no capture.
TEST_F(SystemAudioTest, DestroyingTheCaptureStopsItsStreamFirst) {
    {
        SystemAudioCapture capture(source);
        ASSERT_FALSE(runTask(capture.start()));
        ASSERT_TRUE(source->running);
    }
    EXPECT_FALSE(source->running);
    const float block[] = {0.5f};
    source->deliver(block, sizeof block, {true, 32, 1, 48000});  // nobody listens any more
}

// Leaving the scope right after stop requires the destructor to wait for the background close
// rather than start a second one.
TEST_F(SystemAudioTest, DestroyingAStoppedCaptureWaitsForItsStopAndStopsNothingTwice) {
    {
        SystemAudioCapture capture(source);
        ASSERT_FALSE(runTask(capture.start()));
        capture.stop();  // closes the stream in the background
    }
    // The stop had finished when the capture was gone, and the source was
    // never stopped twice (two stops at once would race on it).
    EXPECT_EQ(source->stops, 1);
    EXPECT_FALSE(source->running);
}

}  // namespace
}  // namespace pralo::test
