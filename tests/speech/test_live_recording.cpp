// A dictation is on disk as it is recorded: the live file grows with the
// recording, is put on the disk itself as it goes, reads back whole after
// the run ends at any moment, starts again at each chunk the recorder cuts
// (once the chunk is on the disk), and goes once the stop's chunk files are
// on the disk; a last chunk the disk does not take leaves the live file as
// the recording.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include "core/recording_files.h"
#include "recorder_fixture.h"
#include "speech/live_recording.h"
#include "speech/wav_file.h"
#include "support/environment_guard.h"

// What this test program puts on the disk itself (fdatasync) and removes
// (unlink), in order, while a test watches: "sync <name> <bytes>",
// "unlink <name>".
namespace {
std::mutex diskEventsMutex;
bool watchingDisk = false;
QStringList diskEvents;

QString nameOf(int fd) {
    char target[4096];
    const ssize_t size =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target,
                   sizeof(target) - 1);
    return size > 0 ? QFileInfo(QString::fromLocal8Bit(target, int(size))).fileName() : QString();
}

void noteDiskEvent(const QString& event) {
    std::lock_guard lock(diskEventsMutex);
    if (watchingDisk) diskEvents << event;
}
}  // namespace

extern "C" int fdatasync(int fd) {
    struct stat st {};
    ::fstat(fd, &st);
    noteDiskEvent(QStringLiteral("sync %1 %2").arg(nameOf(fd)).arg(qint64(st.st_size)));
    return int(::syscall(SYS_fdatasync, fd));
}

extern "C" int unlink(const char* path) {
    noteDiskEvent(QStringLiteral("unlink ") + QFileInfo(QFile::decodeName(path)).fileName());
    return int(::syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

namespace pralo::test {
namespace {

using std::chrono::seconds;

// Samples that tell their place: the n-th is n / 1e6 (all below full scale).
std::vector<float> counting(size_t from, size_t count) {
    std::vector<float> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = float(from + i) * 1e-6f;
    return out;
}

// Everything a file written as it records holds; none when it does not open.
std::optional<std::vector<float>> readLive(const QString& path) {
    WavFile::Reader reader;
    if (!reader.open(path, nullptr, WavFile::Reader::End::AtTheFilesEnd)) return std::nullopt;
    std::vector<float> out(size_t(reader.frames()));
    if (!out.empty() && reader.read(out.data(), reader.frames()) != reader.frames())
        return std::nullopt;
    return out;
}

// Watches what goes to the disk and what is removed while it lives.
class DiskEvents {
public:
    DiskEvents() {
        std::lock_guard lock(diskEventsMutex);
        diskEvents.clear();
        watchingDisk = true;
    }
    ~DiskEvents() {
        std::lock_guard lock(diskEventsMutex);
        watchingDisk = false;
    }
    QStringList events() const {
        std::lock_guard lock(diskEventsMutex);
        return diskEvents;
    }
    // The place of the first event that starts with `event` (-1: none).
    qsizetype indexOf(const QString& event) const {
        const QStringList all = events();
        for (qsizetype i = 0; i < all.size(); ++i)
            if (all[i].startsWith(event)) return i;
        return -1;
    }
};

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
    DiskEvents disk;
    recorder->startRecording(true);
    std::vector<float> first = next(kCutLength);
    // A quiet stretch in the last ten seconds: the cut falls at its end.
    for (size_t i = kCutLength - 50000; i < kCutLength - 45000; ++i) first[i] = 0;
    // The live file holds audio past the cut when the cut comes: that audio
    // moves to the next live file.
    const auto beforeCut = std::ptrdiff_t(kCutLength - 1000);
    feedSamples(std::vector<float>(first.begin(), first.begin() + beforeCut));
    recorder->settleWriting();
    feedSamples(std::vector<float>(first.begin() + beforeCut, first.end()));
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
    // A power cut at any moment finds the audio on the disk: the chunk is
    // there, and so is the new live file, before the old one goes.
    const QString id = recorder->recordingId();
    const qsizetype oldGoes = disk.indexOf("unlink " + RecordingFiles::liveName(id, 1));
    ASSERT_GE(oldGoes, 0) << disk.events().join('\n').toStdString();
    EXPECT_GE(disk.indexOf("sync " + RecordingFiles::chunkName(id, 1)), 0);
    EXPECT_LT(disk.indexOf("sync " + RecordingFiles::chunkName(id, 1)), oldGoes);
    EXPECT_GE(disk.indexOf("sync ." + RecordingFiles::liveName(id, 2) + ".part"), 0);
    EXPECT_LT(disk.indexOf("sync ." + RecordingFiles::liveName(id, 2) + ".part"), oldGoes);

    const QStringList chunks = recorder->stopRecording();
    recorder->settleWriting();
    EXPECT_EQ(chunks, (QStringList{chunk(1), chunk(2)}));
    EXPECT_EQ(files().size(), 2) << files().join(' ').toStdString();
}

// Without anything asking for it, what is written reaches the disk itself
// (the writer does it at least once a second); at the stop, the chunk file
// is on the disk before the live file that held its audio goes.
TEST_F(LiveRecordingTest, TheRecordingIsPutOnTheDiskItselfAsItComes) {
    DiskEvents disk;
    recorder->startRecording(true);
    const QString id = recorder->recordingId();
    const QString liveName = RecordingFiles::liveName(id, 1);
    feedSamples(next(16000));
    recorder->settleWriting();
    qsizetype synced = -1;
    ASSERT_TRUE(waitUntil([&] { return (synced = disk.indexOf("sync " + liveName)) >= 0; }))
        << disk.events().join('\n').toStdString();
    EXPECT_GE(disk.events()[synced].section(' ', 2).toLongLong(), 44 + 16000 * 4)
        << "the second that came is on the disk";

    const QStringList chunks = recorder->stopRecording();
    recorder->settleWriting();
    ASSERT_EQ(chunks, QStringList{chunk(1)});
    const qsizetype chunkSynced = disk.indexOf("sync " + RecordingFiles::chunkName(id, 1));
    const qsizetype liveGone = disk.indexOf("unlink " + liveName);
    ASSERT_GE(chunkSynced, 0) << disk.events().join('\n').toStdString();
    ASSERT_GE(liveGone, 0);
    EXPECT_LT(chunkSynced, liveGone);
}

// The last chunk cannot be written at the stop (here a file stands at its
// name; on a full disk, the disk takes nothing more): the live file,
// finished with every sample up to the stop, is the recording's last part,
// with one chunk or after a cut alike; nothing of the end is lost.
TEST_F(LiveRecordingTest, ALastChunkThatCannotBeWrittenLeavesTheLiveFileAsTheRecording) {
    for (const bool afterACut : {false, true}) {
        SCOPED_TRACE(afterACut ? "after a cut" : "one chunk");
        fed_ = 0;
        all_.clear();
        recorder->startRecording(true);
        size_t from = 0;
        if (afterACut) {
            std::vector<float> first = next(kCutLength);
            for (size_t i = kCutLength - 50000; i < kCutLength - 45000; ++i) first[i] = 0;
            feedSamples(first);
            ASSERT_TRUE(waitUntil([&] { return recorder->chunkIndex() == 1; }));
            from = size_t(WavFile::read(chunk(1))->samples.size());
        }
        const int last = afterACut ? 2 : 1;
        feedSamples(next(20000));
        writeAll(chunk(last), "taken");
        // The end comes with the stop: nothing has taken it to the file yet.
        input.push(next(3000));
        fed_ += 3000;
        const std::vector<float> end = counting(fed_ - 3000, 3000);
        all_.insert(all_.end(), end.begin(), end.end());
        time.advance(std::chrono::milliseconds(200));

        const QStringList handed = recorder->stopRecording();
        recorder->settleWriting();
        QStringList expected;
        if (afterACut) expected << chunk(1);
        expected << live(last);
        EXPECT_EQ(handed, expected);
        const auto kept = readLive(live(last));
        ASSERT_TRUE(kept);
        EXPECT_EQ(*kept, fedFrom(from)) << "every sample from its chunk on, the end included";
        EXPECT_EQ(newLines()
                      .filter(QStringLiteral("[Pralo] Chunk %1 could not be written; the "
                                             "file written as it recorded holds it (%2)")
                                  .arg(last)
                                  .arg(RecordingFiles::liveName(recorder->recordingId(), last)))
                      .size(),
                  1);
        for (const QString& name : files()) QFile::remove(file(name));
    }
}

// Neither the chunk nor the live file could be written (the folder is
// gone): the last chunk goes to the runtime folder, whole, rather than
// nowhere.
TEST_F(LiveRecordingTest, WhereTheDiskTakesNothingTheLastChunkGoesToTheRuntimeFolder) {
    EnvironmentGuard environment;
    const QString runtime = home.file("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.setPath("XDG_RUNTIME_DIR", runtime);
    recorder->setChunkFolder(home.file("gone"));
    recorder->startRecording(true);
    feedSamples(next(24000));
    recorder->settleWriting();

    const QStringList handed = recorder->stopRecording();
    recorder->settleWriting();
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(QFileInfo(handed.first()).fileName(),
              RecordingFiles::chunkName(recorder->recordingId(), 1));
    EXPECT_EQ(QFileInfo(handed.first()).absolutePath(), Paths::runtimeAudioDir());
    EXPECT_TRUE(QFileInfo(QFileInfo(handed.first()).absolutePath())
                    .absolutePath()
                    .endsWith("/tandril-audio"))
        << handed.first().toStdString();
    const auto audio = WavFile::read(handed.first());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->samples.size(), 24000u);
    EXPECT_EQ(newLines()
                  .filter("[Pralo] Chunk 1 could not be written on the disk; it is in the "
                          "runtime folder until its text is in History (")
                  .size(),
              1);
    QFile::remove(handed.first());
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
