/*
 * Tests preprocessAudio, which reads a WAV file and either writes a new 16 kHz mono 16-bit copy
 * into the temp audio directory, or returns the input path unchanged. The copy is trimmed to its
 * speech plus 0.3 s either side. The fixture writes 16 kHz float chunks whose background and
 * louder span are square waves. It also reads the log file, so each case can check the single line
 * a call leaves, or that none was written. Clips under 3 s are converted without trimming; silent,
 * flat, empty and unreadable inputs come back as they are.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <sndfile.h>
#include <QFile>
#include <QFileInfo>

#include "core/paths.h"
#include "speech/audio_preprocess.h"
#include "speech/wav_file.h"
#include "support/fake_audio_input.h"
#include "support/temp_home.h"

namespace pralo::test {
namespace {

class PreprocessTest : public TempHomeTest {
protected:
    QStringList logLines() const {
        return QString::fromUtf8(readAll(Paths::logFile())).split('\n', Qt::SkipEmptyParts);
    }
    // A 16 kHz float chunk: background at RMS `floor`, and `level` in [from, to) seconds.
    QString chunk(const QString& name, double seconds, float floor, float level = 0,
                  double from = 0, double to = 0) {
        // Rounded to whole samples: 2.9 s gives 46400.
        const size_t n = size_t(std::lround(seconds * 16000));
        std::vector<float> s = squareWave(n, floor);
        // The span overwrites samples [from·16000, to·16000), so 1.0–1.5 s is samples 16000 to
        // 23999. The loop stops at n, so a span past the end is cut off.
        for (size_t i = size_t(from * 16000); i < size_t(to * 16000) && i < n; ++i) {
            s[i] = (i % 2 == 0) ? level : -level;
        }
        const QString path = home.file(name);
        EXPECT_TRUE(WavFile::writeFloat(path, s.data(), s.size(), 16000));
        return path;
    }
    std::vector<float> samplesOf(const QString& path) {
        auto audio = WavFile::read(path);
        EXPECT_TRUE(audio);
        return audio ? audio->samples : std::vector<float>{};
    }
};

TEST_F(PreprocessTest, ShortClipIsConvertedWholeTo16BitWithoutTrimming) {
    const QString in = chunk("short.wav", 2.9, 0.001f, 0.05f, 1.0, 1.5);
    const QString out = preprocessAudio(in);
    ASSERT_NE(out, in);
    EXPECT_TRUE(QFileInfo(out).fileName().startsWith("pralo_pre_"));
    EXPECT_EQ(QFileInfo(out).absolutePath(), QFileInfo(Paths::tempAudioDir()).absoluteFilePath());
    EXPECT_EQ(modeOf(out), 0600);
    QString error;
    auto audio = WavFile::read(out, &error);
    ASSERT_TRUE(audio) << error.toStdString();
    EXPECT_EQ(audio->sampleRate, 16000);
    EXPECT_EQ(audio->channels, 1);
    // 2.9 s × 16000 = 46400 samples, all kept because the clip is under 3 s.
    EXPECT_EQ(audio->samples.size(), 46400u);
    // A 44-byte header followed by 2 bytes per sample.
    EXPECT_EQ(QFileInfo(out).size(), 44 + 46400 * 2) << "16-bit PCM";
    EXPECT_EQ(
        logLines(),
        QStringList{QStringLiteral("[Pralo] Preprocess: %1KB \u2192 %2KB (16kHz mono, VAD skipped "
                                   "\u2014 short clip)")
                        .arg(QFileInfo(in).size() / 1024)
                        .arg(QFileInfo(out).size() / 1024)});
    EXPECT_TRUE(QFileInfo::exists(in)) << "the input is never touched";
}

TEST_F(PreprocessTest, SpeechIsKeptWithThreeHundredMillisecondsAroundIt) {
    struct Case {
        const char* name;
        double seconds, from, to;
        size_t first, last;  // kept sample range [first, last)
    };
    // Frames are 320 samples (20 ms), and 15 frames of padding make the 0.3 s. Speech at 4.0–6.0 s
    // covers frames 200–299, so frames 185 to 314 are kept, which is samples 59200 to 100800.
    // Speech at either edge is padded only inward, and a clip of exactly 3.0 s is already long
    // enough to be trimmed.
    const Case cases[] = {
        {"speech 4.0-6.0 s in 10 s", 10, 4.0, 6.0, 59200, 100800},
        {"speech in the first frame", 10, 0.0, 0.02, 0, 16 * 320},
        {"speech in the last whole frame", 10, 9.98, 10.0, (499 - 15) * 320, 160000},
        {"exactly 3.0 s is trimmed", 3.0, 1.0, 2.0, 35 * 320, 115 * 320},
    };
    for (const Case& c : cases) {
        const QString in = chunk(QString(c.name) + ".wav", c.seconds, 0.001f, 0.05f, c.from, c.to);
        const QString out = preprocessAudio(in);
        ASSERT_NE(out, in) << c.name;
        const auto kept = samplesOf(out);
        EXPECT_EQ(kept.size(), c.last - c.first) << c.name;
        EXPECT_TRUE(logLines().last().endsWith("(16kHz mono, VAD-trimmed)")) << c.name;
    }
}

TEST_F(PreprocessTest, KeptRangeHoldsTheOriginalAudioAsSixteenBit) {
    const QString in = chunk("range.wav", 10, 0.001f, 0.05f, 4.0, 6.0);
    const auto kept = samplesOf(preprocessAudio(in));
    // 100800 − 59200 = 41600 samples.
    ASSERT_EQ(kept.size(), 41600u);
    // Sample 59200 of the input is background, 64000 the start of speech.
    EXPECT_NEAR(std::abs(kept[0]), 0.001f, 1.0f / 32768);
    EXPECT_NEAR(std::abs(kept[64000 - 59200]), 0.05f, 1.0f / 32768);
}

TEST_F(PreprocessTest, NothingToGainReturnsTheInputWithoutALogLine) {
    struct Case {
        const char* name;
        float floor;
    };
    // Every frame below 0.003; every frame the same (threshold twice the level).
    for (const Case& c : {Case{"quiet", 0.002f}, Case{"flat", 0.05f}, Case{"digital silence", 0}}) {
        const QString in = chunk(QString(c.name) + ".wav", 10, c.floor);
        EXPECT_EQ(preprocessAudio(in), in) << c.name;
    }
    // All three calls together leave no log line at all.
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(PreprocessTest, UnreadableInputLogsTheFailureAndReturnsIt) {
    const QString corrupt = home.file("corrupt.wav");
    // Text that opens like a RIFF/WAVE header but holds no valid format data.
    writeAll(corrupt, "RIFF....WAVEnot really");
    EXPECT_EQ(preprocessAudio(corrupt), corrupt);
    const QString missing = home.file("missing.wav");
    EXPECT_EQ(preprocessAudio(missing), missing);
    const QStringList lines = logLines();
    // One failure line for each call: the corrupt file and the one that does not exist.
    ASSERT_EQ(lines.size(), 2);
    for (const QString& l : lines) {
        EXPECT_TRUE(l.startsWith("[Pralo] Preprocess failed (")) << l.toStdString();
        EXPECT_TRUE(l.endsWith(") \u2014 using original audio")) << l.toStdString();
    }
}

TEST_F(PreprocessTest, EmptyFileIsReturnedAsItIs) {
    const QString in = home.file("empty.wav");
    // A valid WAV file holding zero samples.
    ASSERT_TRUE(WavFile::writeFloat(in, nullptr, 0, 16000));
    EXPECT_EQ(preprocessAudio(in), in);
    EXPECT_TRUE(logLines().isEmpty());
}

TEST_F(PreprocessTest, OtherRatesAndChannelsBecome16kMono) {
    // 4 s of stereo at 48 kHz: a 440 Hz tone left, silence right, from 1 s to 3 s.
    const QString in = home.file("stereo48k.wav");
    // 192000 frames at 48 kHz is 4 s, stored as interleaved left/right pairs.
    std::vector<float> interleaved(192000 * 2, 0.0f);
    // Frames 48000 to 143999 are 1.0 s to 3.0 s; only the even (left) slots are written.
    for (size_t i = 48000; i < 144000; ++i) {
        interleaved[2 * i] = 0.5f * float(std::sin(2 * M_PI * 440 * double(i) / 48000));
    }
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(QFile::encodeName(in).constData(), SFM_WRITE, &info);
    ASSERT_TRUE(f);
    ASSERT_EQ(sf_writef_float(f, interleaved.data(), 192000), 192000);
    sf_close(f);

    const QString out = preprocessAudio(in);
    ASSERT_NE(out, in);
    auto audio = WavFile::read(out);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate, 16000);
    EXPECT_EQ(audio->channels, 1);
    // Speech from 1.0 s to 3.0 s plus 0.3 s either side, give or take the
    // converter's edge frames.
    EXPECT_NEAR(double(audio->samples.size()), 2.6 * 16000, 2 * 320);
    float peak = 0;
    for (float v : audio->samples) peak = std::max(peak, std::abs(v));
    // The left tone peaks at 0.5 and the right channel is 0, so their mean peaks at 0.25.
    EXPECT_NEAR(peak, 0.25f, 0.01f) << "the two channels are averaged";
}

TEST_F(PreprocessTest, OutputClipsLoudSamples) {
    const QString in = home.file("loud.wav");
    // One second at RMS 1.6, above full scale; because it is under 3 s, it is converted without
    // trimming.
    std::vector<float> s = squareWave(16000, 1.6f);
    ASSERT_TRUE(WavFile::writeFloat(in, s.data(), s.size(), 16000));
    const auto out = samplesOf(preprocessAudio(in));
    ASSERT_EQ(out.size(), 16000u);
    // 16-bit samples reach 32767 on the positive side but −32768 on the negative. The clipped
    // square wave therefore reads back as 32767/32768 and exactly −1.
    EXPECT_NEAR(out[0], 32767.0f / 32768, 1e-6);
    EXPECT_EQ(out[1], -1.0f);
}

TEST_F(PreprocessTest, EachCallWritesItsOwnFileAndLogsWholeKibibytes) {
    // 2.0 s at RMS 0.2 is a short clip, so both calls convert it whole.
    const QString in = chunk("twice.wav", 2.0, 0.2f);
    const QString a = preprocessAudio(in);
    const QString b = preprocessAudio(in);
    EXPECT_NE(a, b);
    EXPECT_TRUE(QFileInfo::exists(a) && QFileInfo::exists(b));
    // 32,000 samples: 128 KB of floats in, 62.5 KB of 16-bit out, logged truncated.
    EXPECT_EQ(logLines().value(1),
              QStringLiteral("[Pralo] Preprocess: %1KB \u2192 62KB (16kHz mono, VAD skipped "
                             "\u2014 short clip)")
                  .arg(QFileInfo(in).size() / 1024));
}

}  // namespace
}  // namespace pralo::test
