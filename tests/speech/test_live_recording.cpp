// A dictation is on disk as it is recorded: the live file grows with the
// recording, reads back whole after the run ends at any moment, starts again
// at each chunk the recorder cuts, and goes once the stop has written the
// chunk files. What a run left is read back by a reader that takes the
// header's sizes as they were when the run ended.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include "core/recording_files.h"
#include "recorder_fixture.h"
#include "speech/live_recording.h"
#include "speech/wav_file.h"

namespace pralo::test {
namespace {

using std::chrono::seconds;

// Samples that tell their place: the n-th is n / 1e6 (all below full scale).
std::vector<float> counting(size_t from, size_t count) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = float(from + i) * 1e-6f;
    return out;
}

// Everything a reader gives of a file; none when it does not open.
std::optional<std::vector<float>> readLive(const QString& path, QString* why = nullptr,
                                           double* rate = nullptr) {
    LiveWav::Reader reader;
    if (!reader.open(path, why)) return std::nullopt;
    if (rate) *rate = reader.sampleRate();
    std::vector<float> out(reader.frames());
    if (!out.empty() && reader.read(out.data(), out.size()) != qint64(out.size()))
        return std::nullopt;
    return out;
}

QByteArray floatBytes(const std::vector<float>& samples) {
    return QByteArray(reinterpret_cast<const char*>(samples.data()),
                      qsizetype(samples.size() * sizeof(float)));
}

// What the reader makes of a file as a run left it, written byte by byte.
TEST(LiveWavReader, TakesTheSamplesAsFarAsTheFileHoldsThemWhateverTheHeaderSays) {
    TempHome home;
    const std::vector<float> samples = counting(1, 1000);
    QByteArray whole = LiveWav::header(16000, samples.size()) + floatBytes(samples);
    QByteArray stale = LiveWav::header(16000, 400) + floatBytes(samples);
    QByteArray unpatched = LiveWav::header(16000, 0) + floatBytes(samples);
    QByteArray halfSample = unpatched + QByteArray("\x01\x02", 2);
    QByteArray noSize = unpatched;
    qToLittleEndian(quint32(0xffffffff), noSize.data() + 40);
    struct Case {
        const char* what;
        QByteArray bytes;
        size_t frames;      // what is read
        const char* error;  // or why it is not
    };
    const Case cases[] = {
        {"sizes brought up to date", whole, 1000, nullptr},
        {"sizes behind the data (ended before the header's update)", stale, 1000, nullptr},
        {"sizes never written", unpatched, 1000, nullptr},
        {"size unknown", noSize, 1000, nullptr},
        {"half a sample at the end", halfSample, 1000, nullptr},
        {"a header and no audio yet", LiveWav::header(16000, 0), 0, nullptr},
        {"half a header", LiveWav::header(16000, 0).left(20), 0,
         "its header is cut short (20 bytes)"},
        {"the header's first bytes only", QByteArray("RIFF\0\0", 6), 0,
         "its header is cut short (6 bytes)"},
        {"nothing", QByteArray(), 0, "its header is cut short (0 bytes)"},
        {"not a WAV file", QByteArray("hello, this is text and no audio at all..."), 0,
         "it is not a WAV file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = home.file("case.wav");
        QFile::remove(path);
        writeAll(path, c.bytes);
        QString why;
        double rate = 0;
        const auto read = readLive(path, &why, &rate);
        if (c.error) {
            EXPECT_FALSE(read);
            EXPECT_EQ(why, QString::fromLatin1(c.error));
            continue;
        }
        ASSERT_TRUE(read) << why.toStdString();
        EXPECT_EQ(rate, 16000);
        ASSERT_EQ(read->size(), c.frames);
        EXPECT_TRUE(std::equal(read->begin(), read->end(), samples.begin()));
    }
}

// The chunk files the recorder writes, float or 16-bit, read as they were
// written; a link or audio of another kind is not read.
TEST(LiveWavReader, ReadsTheChunkFilesTandrilWritesAndNothingElse) {
    TempHome home;
    const std::vector<float> samples = counting(0, 4000);
    ASSERT_TRUE(WavFile::writeFloat(home.file("float.wav"), samples.data(), samples.size(), 16000));
    ASSERT_TRUE(WavFile::writePcm16(home.file("pcm.wav"), samples.data(), samples.size(), 16000));
    const auto floats = readLive(home.file("float.wav"));
    ASSERT_TRUE(floats);
    EXPECT_EQ(*floats, samples);
    const auto pcm = readLive(home.file("pcm.wav"));
    ASSERT_TRUE(pcm);
    ASSERT_EQ(pcm->size(), samples.size());
    EXPECT_NEAR(pcm->back(), samples.back(), 1.0 / 32768);

    // Two channels are no recording of Tandril's.
    QByteArray stereo = LiveWav::header(16000, 0) + floatBytes(samples);
    qToLittleEndian(quint16(2), stereo.data() + 22);
    writeAll(home.file("stereo.wav"), stereo);
    QString why;
    EXPECT_FALSE(readLive(home.file("stereo.wav"), &why));
    EXPECT_EQ(why, "it holds audio of another kind (format 3, 2 channel(s), 32 bits, 16000 Hz)");

    ASSERT_TRUE(QFile::link(home.file("float.wav"), home.file("link.wav")));
    EXPECT_FALSE(readLive(home.file("link.wav"), &why)) << "a link is never followed";
}

class LiveRecordingTest : public RecorderTest {
protected:
    void SetUp() override {
        RecorderTest::SetUp();
        input.format = {16000, 1};
        ASSERT_TRUE(QDir().mkpath(folder()));
        recorder->setChunkFolder(folder());
        recorder->setupEngine();
    }
    QString folder() const { return home.file("audio"); }
    QString file(const QString& name) const { return folder() + '/' + name; }
    QStringList files() const {
        return QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    QString live(int number) const {
        return file(RecordingFiles::liveName(recorder->recordingId(), number));
    }
    QString chunk(int number) const {
        return file(RecordingFiles::chunkName(recorder->recordingId(), number));
    }
    // Feeds the samples in tap-sized buffers with the time they take.
    void feedSamples(const std::vector<float>& samples) {
        input.push(samples);
        fed_ += samples.size();
        all_.insert(all_.end(), samples.begin(), samples.end());
        time.advance(std::chrono::milliseconds(qint64(double(samples.size()) / 16.0)));
    }
    std::vector<float> next(size_t count) { return counting(fed_, count); }
    // What was fed from `from` on.
    std::vector<float> fedFrom(size_t from) const {
        return std::vector<float>(all_.begin() + std::ptrdiff_t(from), all_.end());
    }
    size_t fed_ = 0;
    std::vector<float> all_;
};

// What is on disk after each second of a dictation: the recording so far,
// sample for sample, its header up to date.
TEST_F(LiveRecordingTest, TheRecordingIsOnDiskAsItComes) {
    recorder->startRecording(/*writeAsItRecords=*/true);
    ASSERT_FALSE(recorder->recordingId().isEmpty());
    for (int second = 1; second <= 3; ++second) {
        SCOPED_TRACE(second);
        feedSamples(next(16000));
        recorder->settleWriting();
        EXPECT_EQ(files(), QStringList{RecordingFiles::liveName(recorder->recordingId(), 1)});
        const auto onDisk = readLive(live(1));
        ASSERT_TRUE(onDisk);
        EXPECT_EQ(*onDisk, fedFrom(0));
        const QByteArray head = readAll(live(1)).left(44);
        EXPECT_EQ(qFromLittleEndian<quint32>(head.constData() + 40), fed_ * 4) << "sizes patched";
        EXPECT_EQ(modeOf(live(1)), 0600);
    }
    // The stop writes the chunk file; what was written as it recorded goes.
    const QStringList chunks = recorder->stopRecording();
    recorder->settleWriting();
    EXPECT_EQ(chunks, QStringList{chunk(1)});
    EXPECT_EQ(files(), QStringList{RecordingFiles::chunkName(recorder->recordingId(), 1)});
}

// A recorder that goes during a recording (the program ends without the
// stop) leaves everything that came in the file; the next recording has an
// id and files of its own.
TEST_F(LiveRecordingTest, ARecordingThatNeverStoppedKeepsWhatCame) {
    recorder->startRecording(true);
    const QString first = recorder->recordingId();
    feedSamples(next(24000));
    recorder.reset();
    const auto onDisk = readLive(file(RecordingFiles::liveName(first, 1)));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->size(), 24000u);

    makeRecorder();
    recorder->setChunkFolder(folder());
    recorder->setupEngine();
    recorder->startRecording(true);
    EXPECT_NE(recorder->recordingId(), first);
    feedSamples(next(100));
    recorder->settleWriting();
    EXPECT_TRUE(QFileInfo::exists(live(1)));
    EXPECT_TRUE(QFileInfo::exists(file(RecordingFiles::liveName(first, 1))));
}

// Every way a recording ends without its text (too short, silent, cut off
// by a chord) takes its live file along; a meeting's or onboarding's
// recording is not written as it records.
TEST_F(LiveRecordingTest, RecordingsThatEndWithoutChunksLeaveNothingAndOthersWriteNothing) {
    struct Case {
        const char* what;
        std::vector<float> audio;
        bool writing;
    };
    const Case cases[] = {
        {"too short", squareWave(1600, 0.2f), true},
        {"silent", std::vector<float>(16000, 0.0f), true},
        {"not written as it records", squareWave(16000, 0.2f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder->startRecording(c.writing);
        EXPECT_EQ(recorder->recordingId().isEmpty(), !c.writing);
        input.push(c.audio);
        time.advance(std::chrono::milliseconds(qint64(c.audio.size() / 16)));
        recorder->settleWriting();
        EXPECT_EQ(files().filter(".live.wav").size(), c.writing ? 1 : 0);
        const QStringList chunks = recorder->stopRecording();
        recorder->settleWriting();
        EXPECT_TRUE(files().filter(".live.wav").isEmpty());
        EXPECT_EQ(files().size(), chunks.size());
        for (const QString& made : chunks) {
            // Named by the recording when it was written as it recorded.
            EXPECT_EQ(RecordingFiles::parse(QFileInfo(made).fileName()).has_value(), c.writing);
            QFile::remove(made);
        }
    }
    // The meeting's drain ends a recording without chunk files.
    recorder->startRecording(true);
    feedSamples(next(16000));
    recorder->takeCurrentChunkData();
    recorder->endRecordingWithoutChunks();
    recorder->settleWriting();
    EXPECT_TRUE(files().isEmpty()) << files().join(' ').toStdString();
}

// At 16 kHz a chunk is cut at 938 × 4096 samples (see test_chunk_cut.cpp).
constexpr size_t kCutLength = 938 * 4096;

// Once a chunk file is cut, the live file starts again where the cut fell:
// the chunk files and the live file hold the recording between them, each
// sample once, and the old live file is gone.
TEST_F(LiveRecordingTest, AfterACutTheLiveFileStartsAgainWhereTheChunkEnds) {
    recorder->startRecording(true);
    std::vector<float> first = next(kCutLength);
    // A quiet stretch in the last ten seconds: the cut falls at its end.
    for (size_t i = kCutLength - 50000; i < kCutLength - 45000; ++i) first[i] = 0;
    feedSamples(first);
    ASSERT_TRUE(waitUntil([&] { return recorder->chunkIndex() == 1; }));
    feedSamples(next(8000));
    recorder->settleWriting();

    EXPECT_FALSE(QFileInfo::exists(live(1)));
    const auto cut = WavFile::read(chunk(1));
    const auto rest = readLive(live(2));
    ASSERT_TRUE(cut && rest);
    const size_t split = cut->samples.size();
    EXPECT_LT(split, kCutLength);
    EXPECT_EQ(*rest, fedFrom(split)) << "the recording from the cut on";
    EXPECT_EQ(files(), (QStringList{RecordingFiles::chunkName(recorder->recordingId(), 1),
                                    RecordingFiles::liveName(recorder->recordingId(), 2)}));

    const QStringList chunks = recorder->stopRecording();
    recorder->settleWriting();
    EXPECT_EQ(chunks, (QStringList{chunk(1), chunk(2)}));
    EXPECT_EQ(files().size(), 2) << files().join(' ').toStdString();
}

// A disk that does not take the recording: the failure is logged once, at
// most the backlog's length of audio waits in memory (the oldest goes,
// logged), and once the disk takes it again the file holds the newest audio.
TEST_F(LiveRecordingTest, AWriteThatFailsIsTriedAgainWithOnlySoMuchWaiting) {
    const QString missing = home.file("not-yet");
    recorder->setChunkFolder(missing);
    recorder->startRecording(true);
    const qint64 backlog = 16000 * LiveRecordingWriter::kBacklog.count();
    for (int i = 0; i < 40; ++i) {
        feedSamples(next(16000));
        recorder->settleWriting();
    }
    EXPECT_EQ(countLogged("[Pralo] ERROR: The recording could not be written to disk as it "
                          "records (No such file or directory); trying again"),
              1);
    EXPECT_EQ(countLogged("[Pralo] ERROR: The disk does not take the recording"), 1);

    ASSERT_TRUE(QDir().mkpath(missing));
    const QString path = missing + '/' + RecordingFiles::liveName(recorder->recordingId(), 1);
    ASSERT_TRUE(waitUntil([&] {
        recorder->settleWriting();
        return QFileInfo::exists(path);
    }));
    recorder->settleWriting();
    const auto onDisk = readLive(path);
    ASSERT_TRUE(onDisk);
    ASSERT_GE(onDisk->size(), size_t(backlog));
    EXPECT_EQ(onDisk->back(), counting(fed_ - 1, 1).front()) << "the newest audio is there";
    EXPECT_LE(onDisk->size(), size_t(backlog) + 16000);
    EXPECT_TRUE(logged("[Pralo] The recording is written to disk again as it records"));
    recorder->stopRecording();
}

}  // namespace
}  // namespace pralo::test
