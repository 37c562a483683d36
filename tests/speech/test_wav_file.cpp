// The one reader and writer of WAV files: what the writer makes (whole, or
// as a recording comes) reads back sample for sample; files of other writers
// read as they sound; a file a run's end cut short gives what it holds; and
// a header that lies is refused with its reason, never believed.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>

#include <QFileInfo>
#include <QtEndian>

#include "core/paths.h"
#include "speech/audio_recorder.h"
#include "speech/wav_file.h"
#include "support/save_failures.h"
#include "support/temp_home.h"
#include "support/voice_signals.h"

// Every close(2) of this test program passes through here, so a test can see
// a descriptor being closed twice: the second close of a number fails with
// EBADF (or, worse, closes a file opened under that number meanwhile).
namespace {
std::atomic<bool> watchingCloses{false};
std::atomic<int> closesOfClosedDescriptors{0};
}  // namespace

extern "C" int close(int fd) {
    const long result = ::syscall(SYS_close, fd);
    if (result != 0 && errno == EBADF && watchingCloses) ++closesOfClosedDescriptors;
    return int(result);
}

namespace pralo::test {
namespace {

// Samples that tell their place: the n-th is n / 1e6 (all below full scale).
std::vector<float> counting(size_t from, size_t count) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = float(from + i) * 1e-6f;
    return out;
}

QByteArray floatBytes(const std::vector<float>& samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()),
                      qsizetype(samples.size() * sizeof(float)));
}

// Everything the reader gives of a file; none when it does not open.
std::optional<std::vector<float>> readAllOf(
    const QString& path, QString* why = nullptr,
    WavFile::Reader::End end = WavFile::Reader::End::AsTheHeaderSays) {
    WavFile::Reader reader;
    if (!reader.open(path, why, end)) return std::nullopt;
    std::vector<float> out(size_t(reader.frames()) * size_t(reader.channels()));
    if (!out.empty() && reader.read(out.data(), reader.frames(), why) != reader.frames())
        return std::nullopt;
    return out;
}

class WavTest : public TempHomeTest {
protected:
    QStringList logLines() const {
        return QString::fromUtf8(readAll(Paths::logFile())).split('\n', Qt::SkipEmptyParts);
    }
};

// What the writer makes, whole or as a recording comes, reads back as it was
// written, private to the user; 16-bit to within a step of the 16-bit scale.
TEST_F(WavTest, WhatTheWriterMakesReadsBackAsWritten) {
    const std::vector<float> samples = {0.0f, 0.25f, -0.5f, 1.0f, -1.0f, 1e-6f, 0.7071f, -0.3f};
    struct Case {
        const char* what;
        WavFile::Sample sample;
        double rate;
        bool inPieces;  // appended as a recording comes, three at a time
        float within;
    };
    const Case cases[] = {
        {"float at 16 kHz, whole", WavFile::Sample::Float32, 16000, false, 0},
        {"float at 48 kHz, as it comes", WavFile::Sample::Float32, 48000, true, 0},
        {"16-bit at 16 kHz, whole", WavFile::Sample::Pcm16, 16000, false, 1.0f / 32768},
        {"16-bit at 8 kHz, as it comes", WavFile::Sample::Pcm16, 8000, true, 1.0f / 32768},
        {"float at 192 kHz", WavFile::Sample::Float32, 192000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = home.file(QStringLiteral("%1.wav").arg(c.what));
        WavFile::Writer writer;
        QString why;
        ASSERT_TRUE(writer.create(path, c.rate, c.sample, false, &why)) << why.toStdString();
        for (size_t at = 0; at < samples.size(); at += c.inPieces ? 3 : samples.size()) {
            const size_t n = std::min<size_t>(c.inPieces ? 3 : samples.size(), samples.size() - at);
            ASSERT_TRUE(writer.append(samples.data() + at, n, &why)) << why.toStdString();
            // Whole at any moment: the header follows each append.
            const auto sofar = WavFile::read(path, &why);
            ASSERT_TRUE(sofar) << why.toStdString();
            EXPECT_EQ(sofar->samples.size(), at + n);
        }
        ASSERT_TRUE(writer.close());
        EXPECT_EQ(modeOf(path), 0600);
        const auto audio = WavFile::read(path, &why);
        ASSERT_TRUE(audio) << why.toStdString();
        EXPECT_EQ(audio->sampleRate, c.rate);
        EXPECT_EQ(audio->channels, 1);
        ASSERT_EQ(audio->samples.size(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i)
            EXPECT_NEAR(audio->samples[i], samples[i], c.within) << i;
        // Exactly the header the writer is said to make.
        EXPECT_EQ(readAll(path).left(44), WavFile::header(c.rate, samples.size(), c.sample));
    }
}

// Files of another writer (libsndfile): every sample width and both float
// widths, several channels and rates, read as they were written.
TEST_F(WavTest, FilesOfAnotherWriterReadAsWritten) {
    const std::vector<float> samples = sine(440, 2000, 0.5f);
    struct Case {
        const char* what;
        int format;
        int rate;
        int channels;
        float within;
    };
    const Case cases[] = {
        {"8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 16000, 1, 1.0f / 128},
        {"16-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 1.0f / 32768},
        {"24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 1, 1.0f / 8388608},
        {"32-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 22050, 1, 1e-6f},
        {"float, 6 channels", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 16000, 6, 0},
        {"double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 96000, 1, 1e-7f},
        {"extensible 16-bit", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 16000, 1, 1.0f / 32768},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = home.file(QStringLiteral("%1.wav").arg(c.what));
        ASSERT_TRUE(writeWav(path, samples, c.rate, c.channels, c.format));
        QString why;
        const auto audio = WavFile::read(path, &why);
        ASSERT_TRUE(audio) << why.toStdString();
        EXPECT_EQ(audio->sampleRate, c.rate);
        EXPECT_EQ(audio->channels, c.channels);
        ASSERT_EQ(audio->frames(), samples.size());
        for (size_t i = 0; i < samples.size(); ++i) {
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_NEAR(audio->samples[i * size_t(c.channels) + size_t(ch)], samples[i],
                            c.within)
                    << i;
        }
    }
}

// A file as a run left it, byte by byte: what it holds is read, as the header
// says or (for a file written as it recorded) to its end, however far behind
// the header's sizes are; nothing of what a header claims beyond the file is
// read or allocated.
TEST_F(WavTest, AFileCutShortGivesWhatItHolds) {
    using End = WavFile::Reader::End;
    const std::vector<float> samples = counting(1, 1000);
    const QByteArray data = floatBytes(samples);
    QByteArray unknownSize = WavFile::header(16000, 0) + data;
    qToLittleEndian(quint32(0xffffffff), unknownSize.data() + 40);
    QByteArray vast = WavFile::header(16000, 0) + data;
    qToLittleEndian(quint32(0xfffffff0), vast.data() + 40);
    struct Case {
        const char* what;
        QByteArray bytes;
        size_t asTheHeaderSays;
        size_t toTheEnd;
    };
    const Case cases[] = {
        {"sizes up to date", WavFile::header(16000, 1000) + data, 1000, 1000},
        {"sizes behind the samples (ended before their update)", WavFile::header(16000, 400) + data,
         400, 1000},
        {"sizes never written", WavFile::header(16000, 0) + data, 0, 1000},
        {"size unknown", unknownSize, 1000, 1000},
        {"a size far beyond the file", vast, 1000, 1000},
        {"half a sample at the end", WavFile::header(16000, 0) + data + QByteArray("\x01\x02", 2),
         0, 1000},
        {"cut in its samples", WavFile::header(16000, 1000) + data.left(2002), 500, 500},
        {"a header and no audio yet", WavFile::header(16000, 0), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = home.file("case.wav");
        QFile::remove(path);
        writeAll(path, c.bytes);
        for (const auto& [end, frames] : {std::pair{End::AsTheHeaderSays, c.asTheHeaderSays},
                                          std::pair{End::AtTheFilesEnd, c.toTheEnd}}) {
            QString why;
            const auto read = readAllOf(path, &why, end);
            ASSERT_TRUE(read) << why.toStdString();
            ASSERT_EQ(read->size(), frames);
            EXPECT_TRUE(std::equal(read->begin(), read->end(), samples.begin()));
        }
    }
    // The whole-file read holds only what is there.
    writeAll(home.file("vast.wav"), vast);
    const auto audio = WavFile::read(home.file("vast.wav"));
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->samples.capacity(), 1000u);
}

// What is no audio the reader takes is refused with the reason, before any
// sample is read: the rate, the channels and the sizes are bounded.
TEST_F(WavTest, AHeaderThatIsNoAudioIsRefusedWithItsReason) {
    const QByteArray data = floatBytes(counting(0, 100));
    const auto with = [&](int offset, auto value) {
        QByteArray bytes = WavFile::header(16000, 100) + data;
        qToLittleEndian(value, bytes.data() + offset);
        return bytes;
    };
    QByteArray dataFirst = WavFile::header(16000, 100) + data;
    dataFirst.replace(12, 4, "junk");
    QByteArray manyParts = QByteArray("RIFF\0\0\0\0WAVE", 12);
    for (int i = 0; i < 70; ++i) manyParts += QByteArray("LIST\0\0\0\0", 8);
    manyParts += WavFile::header(16000, 100).mid(12) + data;
    struct Case {
        const char* what;
        QByteArray bytes;
        QString reason;
    };
    const Case cases[] = {
        {"nothing", QByteArray(), "its header is cut short (0 bytes)"},
        {"the first bytes only", QByteArray("RIFF\0\0", 6), "its header is cut short (6 bytes)"},
        {"half a header", WavFile::header(16000, 0).left(20), "its header is cut short (20 bytes)"},
        {"text", QByteArray("hello, this is text and no audio at all..."), "it is not a WAV file"},
        {"a rate of 4 GHz", with(24, quint32(4000000000u)),
         "its sample rate of 4000000000 Hz is no audio rate (8000 to 192000 Hz can be read)"},
        {"a rate of zero", with(24, quint32(0)),
         "its sample rate of 0 Hz is no audio rate (8000 to 192000 Hz can be read)"},
        {"a rate just past the highest", with(24, quint32(192001)),
         "its sample rate of 192001 Hz is no audio rate (8000 to 192000 Hz can be read)"},
        {"65535 channels", with(22, quint16(65535)), "it has 65535 channels (1 to 8 can be read)"},
        {"no channel", with(22, quint16(0)), "it has 0 channels (1 to 8 can be read)"},
        {"12-bit samples", with(34, quint16(12)),
         "it holds audio of another kind (format 3, 12 bits)"},
        {"a compressed format", with(20, quint16(2)),
         "it holds audio of another kind (format 2, 32 bits)"},
        {"frames that do not fit", with(32, quint16(3)),
         "its frames of 3 bytes do not hold 1 channel(s) of 32 bits"},
        {"its data before its format", dataFirst, "its header has no format"},
        {"a format part that claims 4 GB", with(16, quint32(0xffffffff)),
         "its header is cut short (444 bytes)"},
        {"parts without end", manyParts, "its header holds more than 64 parts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = home.file("bad.wav");
        QFile::remove(path);
        writeAll(path, c.bytes);
        QString why;
        EXPECT_FALSE(WavFile::read(path, &why));
        EXPECT_EQ(why, c.reason);
    }
    QString why;
    EXPECT_FALSE(WavFile::read(home.file("missing.wav"), &why));
    EXPECT_EQ(why, "No such file or directory");
    ASSERT_TRUE(QDir().mkpath(home.file("folder.wav")));
    EXPECT_FALSE(WavFile::read(home.file("folder.wav"), &why));
    EXPECT_EQ(why, "it is not a regular file");
}

// The reader never goes through a link, and the writer never writes through
// one, nor over a file already there unless told to replace it.
TEST_F(WavTest, NeitherReaderNorWriterGoesThroughALink) {
    const std::vector<float> samples = counting(0, 400);
    const QString target = home.file("target.wav");
    ASSERT_TRUE(WavFile::writeFloat(target, samples.data(), samples.size(), 16000));
    const QByteArray before = readAll(target);
    ASSERT_TRUE(QFile::link(target, home.file("link.wav")));
    QString why;
    EXPECT_FALSE(WavFile::read(home.file("link.wav"), &why));
    EXPECT_FALSE(why.isEmpty());
    for (bool replace : {false, true}) {
        WavFile::Writer writer;
        EXPECT_FALSE(writer.create(home.file("link.wav"), 16000, WavFile::Sample::Float32, replace))
            << replace;
    }
    EXPECT_FALSE(WavFile::writeFloat(target, samples.data(), 10, 16000, &why))
        << "an existing file is never overwritten";
    EXPECT_EQ(readAll(target), before) << "what the link leads to is untouched";

    WavFile::Writer writer;
    ASSERT_TRUE(writer.create(target, 16000, WavFile::Sample::Float32, /*replace=*/true));
    EXPECT_EQ(readAll(target), WavFile::header(16000, 0)) << "a file of our own is replaced";
}

// A disk that does not take the samples: the append says so, and the same
// samples appended again once it does land once, in their place.
TEST_F(WavTest, AnAppendTheDiskRefusesCanBeTriedAgain) {
    const QString path = home.file("growing.wav");
    WavFile::Writer writer;
    ASSERT_TRUE(writer.create(path, 16000));
    const std::vector<float> first = counting(0, 100);
    const std::vector<float> second = counting(100, 100);
    ASSERT_TRUE(writer.append(first.data(), first.size()));
    {
        FileSizeLimit full(44 + 150 * 4);  // as on a full disk
        QString why;
        EXPECT_FALSE(writer.append(second.data(), second.size(), &why));
        EXPECT_EQ(why, "File too large");
        EXPECT_EQ(writer.frames(), 100u);
    }
    ASSERT_TRUE(writer.append(second.data(), second.size()));
    ASSERT_TRUE(writer.sync());
    ASSERT_TRUE(writer.close());
    const auto audio = WavFile::read(path);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->samples, counting(0, 200));
}

TEST_F(WavTest, AChunkThatCannotBeWrittenIsLoggedOnceAndLeavesNoFile) {
    const QString missing = home.file("no/such/folder/a.wav");
    EXPECT_FALSE(AudioRecorder::writeWAV({0.1f, 0.2f}, missing, 16000));
    EXPECT_FALSE(QFileInfo::exists(missing));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_TRUE(logLines()[0].startsWith("[Pralo] ERROR: Failed to write audio: "));
    EXPECT_TRUE(logLines()[0].contains("No such file or directory"));

    EXPECT_FALSE(AudioRecorder::writeWAV({}, home.file("empty.wav"), 16000));
    EXPECT_EQ(logLines().value(1), "[Pralo] ERROR: Failed to create audio buffer");
    EXPECT_FALSE(QFileInfo::exists(home.file("empty.wav")));

    {
        FileSizeLimit full(1000);
        EXPECT_FALSE(
            AudioRecorder::writeWAV(std::vector<float>(4000, 0.1f), home.file("full.wav"), 16000));
    }
    EXPECT_FALSE(QFileInfo::exists(home.file("full.wav"))) << "no partial file";
    EXPECT_TRUE(logLines().value(2).contains("File too large"));
}

TEST_F(WavTest, EveryWriteClosesItsFileExactlyOnce) {
    struct Case {
        const char* name;
        double rate;
        bool written;
    };
    const std::vector<float> samples(1000, 0.1f);
    for (const Case& c :
         {Case{"written", 16000, true}, Case{"rate refused", -1, false},
          Case{"rate of zero", 0, false}, Case{"past the highest", 384000, false}}) {
        SCOPED_TRACE(c.name);
        const QString path = home.file(QStringLiteral("%1.wav").arg(c.rate));
        closesOfClosedDescriptors = 0;
        watchingCloses = true;
        QString error;
        const bool floatWritten =
            WavFile::writeFloat(path, samples.data(), samples.size(), c.rate, &error);
        const bool pcmWritten =
            WavFile::writePcm16(path + ".pcm", samples.data(), samples.size(), c.rate, &error);
        {
            FileSizeLimit full(100);
            EXPECT_FALSE(
                WavFile::writeFloat(path + ".full", samples.data(), samples.size(), c.rate));
        }
        watchingCloses = false;
        EXPECT_EQ(closesOfClosedDescriptors, 0);
        EXPECT_EQ(floatWritten, c.written) << error.toStdString();
        EXPECT_EQ(pcmWritten, c.written);
        EXPECT_EQ(QFileInfo::exists(path), c.written) << "a failed write leaves no file";
        EXPECT_FALSE(QFileInfo::exists(path + ".full"));
    }
}

TEST(Pcm16, ConversionClipsInsteadOfWrapping) {
    struct Case {
        float in;
        int16_t out;
    };
    const Case cases[] = {{0.0f, 0},       {0.5f, 16384},     {-0.5f, -16384},    {1.0f, 32767},
                          {-1.0f, -32768}, {1.5f, 32767},     {-3.0f, -32768},    {1e9f, 32767},
                          {NAN, 0},        {INFINITY, 32767}, {-INFINITY, -32768}};
    for (const Case& c : cases) EXPECT_EQ(WavFile::toPcm16(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pralo::test
