/*
 * Tests the speech audio helpers: writing and reading WAV files, converting floats to 16-bit
 * samples, resampling and normalizing. The file replaces the process's close() so a test can count
 * closes of descriptors that were already closed, but only while it has switched watching on.
 * Tests that touch files run in a temporary home from TempHomeTest, whose log file holds the error
 * lines the writers produce.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

#include <QFileInfo>

#include "core/paths.h"
#include "speech/audio_recorder.h"
#include "speech/wav_file.h"
#include "support/temp_home.h"

// Every close(2) of this test program passes through here, so a test can see
// a descriptor being closed twice: the second close of a number fails with
// EBADF (or, worse, closes a file opened under that number meanwhile).
namespace {
// Counting is switched on only around the calls under test, so closes made by gtest or Qt
// elsewhere do not count.
std::atomic<bool> watchingCloses{false};
// Reset to zero before each watched case; any value above zero means a descriptor was closed
// twice.
std::atomic<int> closesOfClosedDescriptors{0};
}  // namespace

// Calls the raw syscall rather than libc's close, which would resolve back to this function and
// recurse; syscall returns -1 and sets errno on failure, so errno is read only when the result is
// nonzero.
extern "C" int close(int fd) {
    const long result = ::syscall(SYS_close, fd);
    if (result != 0 && errno == EBADF && watchingCloses) ++closesOfClosedDescriptors;
    return int(result);
}

namespace pralo::test {
namespace {

class WavTest : public TempHomeTest {
protected:
    // Skipping empty parts keeps the trailing newline from adding an empty entry, so size() equals
    // the number of logged lines.
    QStringList logLines() const {
        return QString::fromUtf8(readAll(Paths::logFile())).split('\n', Qt::SkipEmptyParts);
    }
};

TEST_F(WavTest, FloatFileRoundTripsExactlyWithPrivateMode) {
    const std::vector<float> samples = {0.0f, 0.25f, -0.5f, 1.0f, -1.0f, 1e-6f, 0.7071f};
    const QString path = home.file("a.wav");
    ASSERT_TRUE(AudioRecorder::writeWAV(samples, path, 16000));
    // The written file must be readable and writable by its owner alone.
    EXPECT_EQ(modeOf(path), 0600);
    QString error;
    auto audio = WavFile::read(path, &error);
    ASSERT_TRUE(audio) << error.toStdString();
    EXPECT_EQ(audio->sampleRate, 16000);
    EXPECT_EQ(audio->channels, 1);
    // Exact equality holds because the samples are stored as IEEE floats, with no 16-bit rounding.
    EXPECT_EQ(audio->samples, samples);
    // RIFF/WAVE with IEEE float data.
    const QByteArray bytes = readAll(path);
    EXPECT_TRUE(bytes.startsWith("RIFF"));
    // Bytes 0 to 3 hold "RIFF" and bytes 4 to 7 the RIFF size, so "WAVE" starts at byte 8.
    EXPECT_EQ(bytes.mid(8, 4), "WAVE");
}

TEST_F(WavTest, WriteFailuresReturnFalseWithOneErrorLineAndNoFile) {
    const QString missing = home.file("no/such/folder/a.wav");
    EXPECT_FALSE(AudioRecorder::writeWAV({0.1f, 0.2f}, missing, 16000));
    EXPECT_FALSE(QFileInfo::exists(missing));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("[Pralo] ERROR: Failed to write audio: "));
    EXPECT_TRUE(logLines()[0].contains("No such file or directory"));

    // An empty sample list fails with its own message, which becomes the second log line.
    EXPECT_FALSE(AudioRecorder::writeWAV({}, home.file("empty.wav"), 16000));
    EXPECT_EQ(logLines().value(1), "[Pralo] ERROR: Failed to create audio buffer");
    EXPECT_FALSE(QFileInfo::exists(home.file("empty.wav")));
}

TEST_F(WavTest, EveryWriteClosesItsFileExactlyOnce) {
    struct Case {
        const char* name;
        double rate;  // one the WAV writer refuses fails after the file was opened
        bool written;
    };
    const std::vector<float> samples(1000, 0.1f);
    for (const Case& c : {Case{"written", 16000, true}, Case{"format refused", -1, false},
                          Case{"rate of zero", 0, false}}) {
        SCOPED_TRACE(c.name);
        // Each rate gives its own name, such as "16000.wav" or "-1.wav", so a file left by one
        // case cannot decide another.
        const QString path = home.file(QStringLiteral("%1.wav").arg(c.rate));
        closesOfClosedDescriptors = 0;
        watchingCloses = true;
        QString error;
        const bool floatWritten =
            WavFile::writeFloat(path, samples.data(), samples.size(), c.rate, &error);
        const bool pcmWritten =
            WavFile::writePcm16(path + ".pcm", samples.data(), samples.size(), c.rate, &error);
        watchingCloses = false;
        EXPECT_EQ(closesOfClosedDescriptors, 0);
        EXPECT_EQ(floatWritten, c.written) << error.toStdString();
        EXPECT_EQ(pcmWritten, c.written);
        // Only the float file's presence is checked; the 16-bit one is checked through its return
        // value alone.
        EXPECT_EQ(QFileInfo::exists(path), c.written) << "a failed write leaves no file";
    }
}

TEST_F(WavTest, ReadingSomethingThatIsNotAWavFails) {
    struct Case {
        const char* name;
        QByteArray content;
    };
    const QString good = home.file("good.wav");
    ASSERT_TRUE(WavFile::writeFloat(good, std::vector<float>(1000, 0.1f).data(), 1000, 16000));
    const Case cases[] = {
        {"text", "this is not audio at all, just some words"},
        {"header only", readAll(good).left(20)},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        const QString path = home.file(QString("bad-%1.wav").arg(c.name));
        writeAll(path, c.content);
        QString error;
        EXPECT_FALSE(WavFile::read(path, &error)) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
    QString error;
    EXPECT_FALSE(WavFile::read(home.file("missing.wav"), &error));
}

TEST_F(WavTest, TruncatedDataReadsWhatIsThere) {
    const QString path = home.file("cut.wav");
    ASSERT_TRUE(WavFile::writeFloat(path, std::vector<float>(1000, 0.1f).data(), 1000, 16000));
    QByteArray bytes = readAll(path);
    // Float samples take 4 bytes each, so 400 bytes is 100 samples, and 1000 − 100 = 900 are
    // expected even though the header still says 1000.
    bytes.chop(400);  // 100 samples gone
    writeAll(path, bytes);
    auto audio = WavFile::read(path);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->samples.size(), 900u);
}

TEST(Pcm16, ConversionClipsInsteadOfWrapping) {
    struct Case {
        float in;
        int16_t out;
    };
    // Scaling is by 32768, so 0.5 gives 16384, while 1.0 would give 32768 and is clipped to 32767;
    // NaN gives 0.
    const Case cases[] = {{0.0f, 0},       {0.5f, 16384},     {-0.5f, -16384},    {1.0f, 32767},
                          {-1.0f, -32768}, {1.5f, 32767},     {-3.0f, -32768},    {1e9f, 32767},
                          {NAN, 0},        {INFINITY, 32767}, {-INFINITY, -32768}};
    for (const Case& c : cases) EXPECT_EQ(WavFile::toPcm16(c.in), c.out) << c.in;
}

TEST(Resample, LengthsAndValues) {
    struct Case {
        const char* name;
        std::vector<float> in;
        double from, to;
        std::vector<float> out;
    };
    // The output length is int(n × to / from): 3 × 16000 / 48000 = 1, 2 × 16000 / 48000 = 0.67,
    // which truncates to 0, and 3 × 32000 / 8000 = 12.
    const Case cases[] = {
        {"3 samples 48k→16k gives the first", {0.3f, 0.6f, 0.9f}, 48000, 16000, {0.3f}},
        {"1 sample 16k→48k repeats it", {0.4f}, 16000, 48000, {0.4f, 0.4f, 0.4f}},
        {"doubling interpolates and holds the last",
         {0.0f, 1.0f},
         16000,
         32000,
         {0.0f, 0.5f, 1.0f, 1.0f}},
        {"2 samples 48k→16k is empty", {0.1f, 0.2f}, 48000, 16000, {}},
        {"empty stays empty", {}, 44100, 16000, {}},
        {"quarter steps",
         {0.0f, 1.0f, 0.0f},
         8000,
         32000,
         {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.75f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        const auto out = AudioRecorder::resample(c.in, c.from, c.to);
        ASSERT_EQ(out.size(), c.out.size()) << c.name;
        for (size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], c.out[i], 1e-6) << c.name;
    }
    // 44.1 kHz to 16 kHz: Int(16000 / 44100 × n) samples.
    for (size_t n : {44100u, 44101u, 12345u, 1u}) {
        EXPECT_EQ(AudioRecorder::resample(std::vector<float>(n, 0.1f), 44100, 16000).size(),
                  size_t((16000.0 / 44100.0) * double(n)))
            << n;
    }
}

TEST(Normalize, GainOnlyWhenWorthItAndNeverOnNearSilence) {
    struct Case {
        float peak;
        float expectedPeak;
    };
    // Gain is 0.707 / peak, applied only when it is above 1.05 and the peak is above 0.001; 0.707
    // / 0.673 ≈ 1.0505 just passes.
    const Case cases[] = {
        {0.1f, 0.707f},      // × 7.07
        {0.7f, 0.7f},        // gain 1.01 is not above 1.05
        {0.673f, 0.707f},    // gain 1.0505
        {0.9f, 0.9f},        // never attenuated
        {0.0005f, 0.0005f},  // near-silence is left alone
        {0.001f, 0.001f},    // the limit itself is not above 0.001
    };
    for (const Case& c : cases) {
        // The peak sits at index 2, and index 1 is minus half of it, so one gain applied to every
        // sample keeps the ratio at −0.5.
        std::vector<float> in = {0.0f, c.peak / 2, -c.peak, c.peak / 4};
        const auto out = AudioRecorder::normalize(in);
        EXPECT_NEAR(std::abs(out[2]), c.expectedPeak, 1e-5) << c.peak;
        EXPECT_NEAR(out[1] / out[2], -0.5f, 1e-6) << "shape kept " << c.peak;
    }
    EXPECT_TRUE(AudioRecorder::normalize({}).empty());
}

}  // namespace
}  // namespace pralo::test
