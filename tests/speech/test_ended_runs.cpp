// What a run that ended before its stop (a kill, a crash, the session gone)
// left in its audio folder is kept at the next start as recordings not
// transcribed, each once; what holds no audio is set aside with a line that
// says why; folders that are not an ended run's own are never touched.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QtEndian>

#include "core/kept_recordings.h"
#include "core/paths.h"
#include "core/recording_files.h"
#include "core/stats_store.h"
#include "recorder_fixture.h"
#include "speech/ended_runs.h"
#include "speech/wav_file.h"
#include "support/environment_guard.h"
#include "support/save_failures.h"

namespace pralo::test {
namespace {

using std::chrono::milliseconds;

// A run's audio folder, as the runs of the program lay them out.
class RunFolders {
public:
    explicit RunFolders(const QString& parent) : parent_(parent) {}
    // Closing each held descriptor releases its flock, so a running folder counts as ended once
    // this object is gone.
    ~RunFolders() {
        for (int fd : held_) ::close(fd);
    }
    // A folder whose run has ended (its lock there, held by nobody), or whose
    // run goes on (`running`: the lock held, as a running program holds it).
    QString make(const QString& name, bool running = false) {
        const QString path = parent_ + '/' + name;
        EXPECT_TRUE(QDir().mkpath(path));
        // Mode 0700, the same mode the fixture gives the runtime folder.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The lock file is created with mode 0600 if missing; O_CLOEXEC keeps the descriptor out
        // of child processes.
        const int fd = ::open(QFile::encodeName(path + "/.lock").constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_GE(fd, 0);
        // An exclusive non-blocking flock marks a live run. The descriptor stays open in held_,
        // because closing it would drop the lock. An ended run's lock file exists, but nobody
        // holds it.
        if (running) {
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
            held_.push_back(fd);
        } else {
            ::close(fd);
        }
        return path;
    }

private:
    QString parent_;
    std::vector<int> held_;
};

// `seconds` of loud audio at `rate` written as the recorder writes a chunk.
void chunkFile(const QString& path, double seconds, double rate = 16000) {
    // size_t(seconds × rate) samples at amplitude 0.1, e.g. 0.5 s at 16 kHz is 8,000.
    const std::vector<float> samples = squareWave(size_t(seconds * rate), 0.1f);
    ASSERT_TRUE(WavFile::writeFloat(path, samples.data(), samples.size(), rate));
}

// A live file as a run left it: `seconds` of audio at `rate`, its header
// telling `told` seconds (it had not caught up).
void liveFile(const QString& path, double seconds, double rate, double told) {
    const std::vector<float> samples = squareWave(size_t(seconds * rate), 0.1f);
    // The header tells told × rate samples, but all seconds × rate floats follow as raw bytes. For
    // example, 2.0 s at 48 kHz writes 96,000 samples under a header for 24,000.
    writeAll(path, WavFile::header(rate, quint64(told * rate)) +
                       QByteArray(reinterpret_cast<const char*>(samples.data()),
                                  qsizetype(samples.size() * sizeof(float))));
}

class EndedRunsTest : public ::testing::Test {
protected:
    EndedRunsTest() {
        // XDG_RUNTIME_DIR and TMPDIR point into the temporary home, so the runs' folders and the
        // scan stay inside it.
        runtime = home.file("runtime");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(home.file("tmp"));
        environment.setPath("XDG_RUNTIME_DIR", runtime);
        environment.setPath("TMPDIR", home.file("tmp"));
    }

    QString logText() const { return QString::fromUtf8(readAll(Paths::logFile())); }
    // The folder this version's runs make their audio folders in.
    QString audio() const {
        // audioDir is created on demand so RunFolders can make folders in it.
        QDir().mkpath(Paths::audioDir());
        return Paths::audioDir();
    }
    static QStringList setAside() {
        // Set-aside files carry a .bad- suffix in the kept-recordings folder.
        return QDir(KeptRecordings::folder()).entryList({"*.bad-*"}, QDir::Files);
    }

    TempHome home;
    EnvironmentGuard environment;
    ManualTimeService time;
    QString runtime;
};

const QString kId = QStringLiteral("0A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
// Chunk files as older versions named them.
const QString kOlder1 = QStringLiteral("1A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");
const QString kOlder2 = QStringLiteral("2A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

QString in(const QString& folder, const QString& name) {
    return folder + '/' + name;
}

// Each case lays out one ended run's folder; the next start keeps what it
// should, once, and the folder goes unless something in it must stay.
TEST_F(EndedRunsTest, WhatAnEndedRunLeftIsKeptOnceAndWhatHoldsNoAudioIsSetAside) {
    // chunkSamples and recordings give sample counts at 16 kHz, setAside gives original file
    // names, and logLine is a substring the log must contain.
    struct Case {
        const char* what;
        std::function<void(const QString& folder)> lay;
        QList<int> chunkSamples;  // of the one recording kept (none: nothing kept)
        QStringList setAside;     // files set aside, by the name they had
        QString logLine;
        bool folderStays = false;
        // older puts the folder under the runtime folder with the older name prefix instead of
        // under audioDir.
        bool older = false;  // an older version's folder, else this version's
        // Every recording kept, as its entry and its chunks' samples, when
        // more than one is.
        QList<std::pair<QString, QList<int>>> recordings = {};
    };
    const Case cases[] = {
        {"stopped, its text not yet in History",
         [](const QString& f) {
             // Chunks of 1.0 s and 0.5 s give 16,000 and 8,000 samples.
             chunkFile(in(f, RecordingFiles::chunkName(kId, 1)), 1.0);
             chunkFile(in(f, RecordingFiles::chunkName(kId, 2)), 0.5);
         },
         {16000, 8000},
         {},
         "[Pralo] Kept a recording the last run left before it was transcribed ("},
        {"recording, its header behind its audio",
         [](const QString& f) {
             // 96,000 samples at 48 kHz sit under a header claiming 24,000. All of them are kept
             // and come out at 16 kHz as 32,000.
             liveFile(in(f, RecordingFiles::liveName(kId, 1)), 2.0, 48000, 0.5);
         },
         {32000},
         {},
         "[Pralo] Kept a recording the last run left before it was transcribed ("},
        {"recording after a cut, the next cut under way",
         [](const QString& f) {
             chunkFile(in(f, RecordingFiles::chunkName(kId, 1)), 1.0);
             // The truncated chunk 2 is passed over without being set aside; the live file with
             // index 2 supplies the second chunk, 1.5 s = 24,000 samples.
             writeAll(in(f, RecordingFiles::chunkName(kId, 2)), "RIFF\x10");  // being written
             liveFile(in(f, RecordingFiles::liveName(kId, 2)), 1.5, 16000, 1.5);
         },
         {16000, 24000},
         {},
         "[Pralo] Kept a recording the last run left before it was transcribed ("},
        {"recording for longer than a chunk",
         [](const QString& f) { liveFile(in(f, RecordingFiles::liveName(kId, 1)), 250, 16000, 0); },
         {3840000, 160000},
         {},
         "[Pralo] Kept a recording the last run left before it was transcribed ("},
        {"its text in History already",
         [](const QString& f) {
             chunkFile(in(f, RecordingFiles::chunkName(kId, 1)), 1.0);
             // An entry for kId already saved means the audio is removed and nothing is kept.
             recordDictation(QStringLiteral("Already there"), 1.0, QDateTime::currentDateTimeUtc(),
                             kId);
         },
         {},
         {},
         "[Pralo] A recording the last run left is in History already; its audio is removed (" +
             kId + ")"},
        {"its text in History only in memory (a full disk)",
         [](const QString& f) {
             chunkFile(in(f, RecordingFiles::chunkName(kId, 1)), 1.0);
             // The first save puts the stats file on disk. The second fails under the 64-byte
             // limit while full is in scope, so kId's entry exists only in memory and the chunk is
             // still kept. Stderr is captured to keep the failure's output out of the test log.
             recordDictation(QStringLiteral("Saved earlier"), 1.0);
             testing::internal::CaptureStderr();
             {
                 const FileSizeLimit full(64);
                 EXPECT_FALSE(recordDictation(QStringLiteral("Not yet on the disk"), 1.0,
                                              QDateTime::currentDateTimeUtc(), kId));
             }
             testing::internal::GetCapturedStderr();
         },
         {16000},
         {},
         "[Pralo] Kept a recording the last run left before it was transcribed ("},
        {"kept for another try already",
         [](const QString& f) {
             chunkFile(in(f, RecordingFiles::chunkName(kId, 1)), 1.0);
             chunkFile(in(f, "copy.wav"), 1.0);
             // A recording for kId is kept already, so the run's chunk counts as in History; the
             // loop drops this earlier entry before counting.
             KeptRecording kept;
             kept.entryId = kId;
             kept.chunks.append({in(f, "copy.wav"), std::nullopt});
             ASSERT_TRUE(KeptRecordings::keep(kept));
         },
         {},
         {},
         "[Pralo] A recording the last run left is in History already; its audio is removed (" +
             kId + ")"},
        {"empty", [](const QString&) {}, {}, {}, " held no recording; it is removed"},
        {"half a header",
         [](const QString& f) {
             // Only the first 20 bytes of a header.
             writeAll(in(f, RecordingFiles::liveName(kId, 1)), WavFile::header(48000, 0).left(20));
         },
         {},
         {RecordingFiles::liveName(kId, 1)},
         " cannot be read as audio (its header is cut short (20 bytes)); moved it to "},
        {"a header and no audio",
         [](const QString& f) {
             // A whole header announcing zero samples, with nothing after it.
             writeAll(in(f, RecordingFiles::liveName(kId, 1)), WavFile::header(48000, 0));
         },
         {},
         {RecordingFiles::liveName(kId, 1)},
         " holds no audio; moved it to "},
        {"a link where a chunk was",
         [this](const QString& f) {
             // The link points outside the folder; the scan removes the link unread, and its
             // target must survive.
             chunkFile(home.file("elsewhere.wav"), 1.0);
             ASSERT_TRUE(
                 QFile::link(home.file("elsewhere.wav"), in(f, RecordingFiles::chunkName(kId, 1))));
         },
         {},
         {},
         " is a link; removed it unread"},
        {"a meeting's part and a copy made for sending",
         [](const QString& f) {
             // Both files are counted among the other files removed, not kept.
             chunkFile(in(f, Paths::newAudioFileName()), 1.0);
             chunkFile(in(f, "pralo_pre_" + Paths::newAudioFileName()), 1.0);
         },
         {},
         {},
         "0 recording(s) kept for another try, 0 already in History, 0 file(s) set aside, 2 "
         "other file(s) removed"},
        {"an older version's chunks, each a dictation's",
         [](const QString& f) {
             // Files named by a bare id are each kept as their own recording with that id as the
             // entry; the prefixed file is removed as an other file.
             chunkFile(in(f, kOlder1 + ".wav"), 1.0);
             chunkFile(in(f, kOlder2 + ".wav"), 0.5);
             chunkFile(in(f, "pralo_pre_" + Paths::newAudioFileName()), 1.0);
         },
         {},
         {},
         "2 recording(s) kept for another try, 0 already in History, 0 file(s) set aside, 1 "
         "other file(s) removed",
         false,
         true,
         {{kOlder1, {16000}}, {kOlder2, {8000}}}},
        {"an older version's folder with a recording named as now",
         [](const QString& f) {
             // The file named as chunks are now is kept under kId; the bare-id file counts as an
             // other file removed.
             chunkFile(in(f, RecordingFiles::chunkName(kId, 1)), 1.0);
             chunkFile(in(f, kOlder1 + ".wav"), 1.0);  // a voice-isolated copy of it
         },
         {16000},
         {},
         "1 recording(s) kept for another try, 0 already in History, 0 file(s) set aside, 1 "
         "other file(s) removed",
         false,
         true},
        {"a chunk whose header claims a rate of 4 GHz",
         [](const QString& f) {
             chunkFile(in(f, RecordingFiles::chunkName(kId, 1)), 1.0);
             QByteArray absurd = WavFile::header(16000, 16000) + QByteArray(64000, '\0');
             // Offset 24 of the standard WAV header is the sample rate. Only chunk 2 is set aside,
             // and chunk 1 is kept alone.
             qToLittleEndian(quint32(4000000000u), absurd.data() + 24);
             writeAll(in(f, RecordingFiles::chunkName(kId, 2)), absurd);
         },
         {16000},
         {RecordingFiles::chunkName(kId, 2)},
         " cannot be read as audio (its sample rate of 4000000000 Hz is no audio rate (8000 to "
         "192000 Hz can be read)); moved it to "},
        {"a live file of 60000 channels",
         [](const QString& f) {
             QByteArray absurd = WavFile::header(16000, 16000) + QByteArray(64000, '\0');
             // Offset 22 of the standard WAV header is the channel count.
             qToLittleEndian(quint16(60000), absurd.data() + 22);
             writeAll(in(f, RecordingFiles::liveName(kId, 1)), absurd);
         },
         {},
         {RecordingFiles::liveName(kId, 1)},
         " cannot be read as audio (it has 60000 channels (1 to 8 can be read)); moved it to "},
        {"a live file of two channels",
         [](const QString& f) {
             QByteArray stereo = WavFile::header(16000, 0) + QByteArray(64000, '\1');
             // Channel count 2 with block align 8 (two 4-byte floats per frame) and non-zero data
             // make a well-formed stereo file. It is set aside only for its channel count.
             qToLittleEndian(quint16(2), stereo.data() + 22);
             qToLittleEndian(quint16(8), stereo.data() + 32);
             writeAll(in(f, RecordingFiles::liveName(kId, 1)), stereo);
         },
         {},
         {RecordingFiles::liveName(kId, 1)},
         " holds 2 channels where a recording has one; moved it to "},
        {"a live file whose header claims 4 GB",
         [](const QString& f) {
             liveFile(in(f, RecordingFiles::liveName(kId, 1)), 1.0, 16000, 0);
             QFile file(in(f, RecordingFiles::liveName(kId, 1)));
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             // The 4-byte data-size field at offset 40 is overwritten with a size near 4 GB. What
             // is kept is the 16,000 samples the file really holds.
             file.seek(40);
             const char vast[4] = {'\xf0', '\xff', '\xff', '\xff'};
             file.write(vast, 4);
         },
         {16000},
         {},
         "[Pralo] Kept a recording the last run left before it was transcribed ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Older cases use the runtime folder and the older name prefix; the others use this
        // version's audio folder.
        RunFolders runs(c.older ? runtime : audio());
        const QString folder = runs.make(c.older ? "tandril-audio-Ended1" : "run-Ended1");
        c.lay(folder);
        // An ASSERT inside lay returns only from the lambda, so the fatal failure is checked here
        // to stop the test.
        if (::testing::Test::HasFatalFailure()) return;

        const EndedRuns::Outcome outcome = EndedRuns::keepAll();

        QList<std::pair<QString, QList<int>>> expected = c.recordings;
        // When chunkSamples is given, a single recording for kId replaces the recordings list.
        if (!c.chunkSamples.isEmpty()) expected = {{kId, c.chunkSamples}};
        QList<KeptRecording> kept = KeptRecordings::list();
        // listed includes any recording kept before the scan, for the second-start check below.
        const qsizetype listed = kept.size();
        // Only the case that kept a copy beforehand has entries of another cause to drop.
        if (QString(c.what).startsWith("kept"))
            kept.removeIf(
                [](const KeptRecording& k) { return k.cause != KeptRecording::Cause::Ended; });
        EXPECT_EQ(outcome.kept, expected.size());
        ASSERT_EQ(kept.size(), expected.size());
        // Sorting by entryId matches the expected order, kOlder1 before kOlder2.
        std::sort(kept.begin(), kept.end(), [](const KeptRecording& a, const KeptRecording& b) {
            return a.entryId < b.entryId;
        });
        for (qsizetype r = 0; r < expected.size(); ++r) {
            const KeptRecording& recording = kept[r];
            const QList<int>& chunkSamples = expected[r].second;
            EXPECT_EQ(recording.cause, KeptRecording::Cause::Ended);
            EXPECT_EQ(recording.reason(), "Tandril stopped before it was transcribed");
            EXPECT_EQ(recording.entryId, expected[r].first)
                << "its text becomes the entry it was meant for";
            double seconds = 0;
            ASSERT_EQ(recording.chunks.size(), chunkSamples.size());
            for (qsizetype i = 0; i < recording.chunks.size(); ++i) {
                const auto audio = WavFile::read(recording.chunks[i].file);
                ASSERT_TRUE(audio);
                EXPECT_EQ(audio->sampleRate, 16000);
                EXPECT_EQ(audio->samples.size(), size_t(chunkSamples[i])) << i;
                EXPECT_FALSE(recording.chunks[i].text);
                // Duration is the sum of chunk lengths at 16 kHz, e.g. 16,000 + 8,000 samples =
                // 1.5 s.
                seconds += double(chunkSamples[i]) / 16000;
            }
            EXPECT_NEAR(recording.duration, seconds, 1e-6);
        }
        QStringList aside;
        // Cutting each name at .bad- recovers the name the file had before it was set aside.
        for (const QString& name : setAside()) aside << name.section(".bad-", 0, 0);
        EXPECT_EQ(aside, c.setAside);
        EXPECT_TRUE(logText().contains(c.logLine)) << logText().toStdString();
        EXPECT_EQ(QFileInfo::exists(folder), c.folderStays)
            << QDir(folder).entryList(QDir::AllEntries | QDir::Hidden).join(' ').toStdString();
        // Only the link case requires elsewhere.wav to remain.
        EXPECT_TRUE(QFileInfo::exists(home.file("elsewhere.wav")) ||
                    QString(c.what) != "a link where a chunk was")
            << "what a link leads to stays";

        // A second start finds nothing more to keep.
        EXPECT_EQ(EndedRuns::keepAll().kept, 0);
        // The kept list has neither grown nor shrunk.
        EXPECT_EQ(KeptRecordings::list().size(), listed);

        // Cleanup between cases, so each case starts with no kept recordings, stats, log or run
        // folder.
        QDir(KeptRecordings::folder()).removeRecursively();
        // What a full disk kept in memory is written, then goes with the file.
        saveUnsavedStats();
        QFile::remove(Paths::statsFile());
        QFile::remove(Paths::logFile());
        QDir(folder).removeRecursively();
    }
}

// A run that still runs (its lock held: this program's own folder among
// them), a link by a run folder's name and another account's folder are
// never read or changed.
TEST_F(EndedRunsTest, FoldersThatAreNotAnEndedRunsOwnAreLeftAlone) {
    RunFolders runs(runtime);
    QStringList untouched;
    const auto withRecording = [&](const QString& folder) {
        // Each folder gets one chunk under a fresh id and is added to untouched.
        chunkFile(in(folder, RecordingFiles::chunkName(RecordingFiles::newId(), 1)), 1.0);
        untouched << folder;
    };
    // The lock is held, so this run counts as still running.
    withRecording(runs.make("tandril-audio-Runnin", /*running=*/true));
    // The program's own temp audio folder is among the folders to leave alone.
    withRecording(Paths::tempAudioDir());
    // The target lies outside the runtime folder; the link to it bears a run folder's name.
    const QString target = RunFolders(home.path()).make("target");
    withRecording(target);
    ASSERT_TRUE(QFile::link(target, runtime + "/tandril-audio-Link01"));
    // Only root can hand a folder to another account, so this case runs only as root.
    if (::getuid() == 0) {
        const QString foreign = runs.make("tandril-audio-Frgn01");
        withRecording(foreign);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }
    // Lists every file path, hidden ones included, so any removal, rename or new file shows up as
    // a difference.
    const auto snapshot = [&] {
        QStringList all;
        for (const QString& folder : untouched) {
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
                all << folder + '/' + name;
        }
        return all;
    };
    const QStringList before = snapshot();

    const EndedRuns::Outcome outcome = EndedRuns::keepAll();
    // Every count is zero: nothing was kept, found in History, set aside or removed.
    EXPECT_EQ(outcome.kept + outcome.inHistory + outcome.setAside + outcome.others, 0);
    EXPECT_TRUE(KeptRecordings::list().isEmpty());
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(QFileInfo(runtime + "/tandril-audio-Link01").isSymLink());
}

// The recorder's files as a kill leaves them (taken as they stand, the
// recorder still recording after a cut) hold the recording whole: the next
// start keeps every sample once.
TEST_F(EndedRunsTest, WhatTheRecorderWroteBeforeAKillIsKeptWhole) {
    FakeAudioInput input;
    AudioInput::setShared(&input);
    // The scope guard resets the shared input to null on every exit, a failed ASSERT included.
    const auto shared = qScopeGuard([] { AudioInput::setShared(nullptr); });
    input.format = {16000, 1};
    RunFolders runs(audio());
    const QString folder = runs.make("run-Killed");
    {
        AudioRecorder recorder(&input);
        // Stop waits advance the manual clock instead of sleeping.
        recorder.setStopWait([this](milliseconds d) { time.advance(d); });
        recorder.setChunkFolder(folder);
        recorder.setupEngine();
        recorder.startRecording(true);
        // 938 × 4096 = 3,842,048 samples reach the first cut, and 30,000 more follow, for
        // 3,872,048 in all.
        const size_t total = 938 * 4096 + 30000;
        input.push(squareWave(938 * 4096, 0.2f));
        QElapsedTimer guard;
        guard.start();
        // Events are pumped until the first cut, for at most 20 s of real time.
        while (recorder.chunkIndex() < 1 && guard.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_EQ(recorder.chunkIndex(), 1);
        input.push(squareWave(30000, 0.2f));
        recorder.settleWriting();
        // The kill: the files as they are now.
        const QString copy = runs.make("run-Copied");
        for (const QString& name : QDir(folder).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(in(folder, name), in(copy, name)));

        // Only the copied folder is scanned.
        const EndedRuns::Outcome outcome = EndedRuns::keepFolders({copy});
        EXPECT_EQ(outcome.kept, 1);
        const QList<KeptRecording> kept = KeptRecordings::list();
        ASSERT_EQ(kept.size(), 1);
        // The kept recording carries the recorder's own id, so its text can become that entry.
        EXPECT_EQ(kept.first().entryId, recorder.recordingId());
        size_t samples = 0;
        for (const KeptRecording::Chunk& chunk : kept.first().chunks) {
            const auto audio = WavFile::read(chunk.file);
            ASSERT_TRUE(audio);
            samples += audio->samples.size();
        }
        EXPECT_EQ(samples, total) << "each sample once";
        EXPECT_FALSE(QFileInfo::exists(copy));
        // The recorder is stopped before it and the fake input go out of scope.
        recorder.stopRecording();
    }
}

// A recording found days after it was made is shown at its own time, and
// kept for the full seven days from the start that found it.
TEST_F(EndedRunsTest, AnOldRecordingShowsItsOwnTimeAndIsKeptSevenDaysFromItsRecovery) {
    RunFolders runs(audio());
    const QString folder = runs.make("run-Old001");
    const QString chunk = in(folder, RecordingFiles::chunkName(kId, 1));
    chunkFile(chunk, 2.0);
    // The chunk's access and modification times are set ten days before the manual clock's now.
    const qint64 ended = time.now().toSecsSinceEpoch() - 10 * 24 * 3600;
    const struct timeval times[2] = {{ended, 0}, {ended, 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(chunk).constData(), times), 0);

    ASSERT_EQ(EndedRuns::keepAll().kept, 1);
    QList<KeptRecording> kept = KeptRecordings::list();
    ASSERT_EQ(kept.size(), 1) << "not pruned the moment it is kept";
    // The recorded time is the file time minus its 2 s of audio.
    const QDateTime recorded = QDateTime::fromSecsSinceEpoch(ended - 2);
    EXPECT_EQ(kept.first().recorded, recorded);
    // created is the moment of recovery, and it starts the seven days.
    EXPECT_EQ(kept.first().created.toSecsSinceEpoch(), time.now().toSecsSinceEpoch());
    EXPECT_EQ(kept.first().title(), QStringLiteral("Not transcribed \u2014 %1, 0:02")
                                        .arg(recorded.toLocalTime().toString("d MMM HH:mm")));

    // Six days on it is still listed; two more days make eight, past the seven, and listing prunes
    // it with a log line.
    time.setWallClock(time.now().addDays(6));
    EXPECT_EQ(KeptRecordings::list().size(), 1) << "six days after its recovery";
    time.setWallClock(time.now().addDays(2));
    EXPECT_TRUE(KeptRecordings::list().isEmpty()) << "eight days after";
    EXPECT_TRUE(logText().contains("(Not transcribed \u2014 " +
                                   recorded.toLocalTime().toString("d MMM HH:mm") +
                                   ", 0:02): it was kept for 7 days"))
        << logText().toStdString();
}

// A chunk the disk did not take went to the runtime folder: the recording's
// files in both folders are kept as one recording, once, and both folders go.
TEST_F(EndedRunsTest, ARecordingWhoseFilesLieInTwoFoldersIsKeptAsOne) {
    // A second parent inside the runtime folder holds run folders for chunks the disk did not
    // take.
    const QString runtimeAudio = runtime + "/tandril-audio";
    ASSERT_TRUE(QDir().mkpath(runtimeAudio));
    QFile::setPermissions(runtimeAudio, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    RunFolders onDisk(audio());
    RunFolders inRuntime(runtimeAudio);
    const QString first = onDisk.make("run-Disk01");
    const QString second = inRuntime.make("run-Rtim01");
    chunkFile(in(first, RecordingFiles::chunkName(kId, 1)), 1.0);
    // Chunk 1 (16,000 samples) on disk and chunk 2 (8,000) in the runtime folder share kId.
    chunkFile(in(second, RecordingFiles::chunkName(kId, 2)), 0.5);

    const EndedRuns::Outcome outcome = EndedRuns::keepAll();
    EXPECT_EQ(outcome.kept, 1);
    // Both folders are counted, and both are removed once their chunks are kept.
    EXPECT_EQ(outcome.folders, 2);
    const QList<KeptRecording> kept = KeptRecordings::list();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(kept.first().entryId, kId);
    ASSERT_EQ(kept.first().chunks.size(), 2);
    EXPECT_EQ(WavFile::read(kept.first().chunks[0].file)->samples.size(), 16000u);
    EXPECT_EQ(WavFile::read(kept.first().chunks[1].file)->samples.size(), 8000u);
    EXPECT_NEAR(kept.first().duration, 1.5, 1e-6);
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_FALSE(QFileInfo::exists(second));
}

}  // namespace
}  // namespace pralo::test
