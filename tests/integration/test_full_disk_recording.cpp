// The real `tandril` with its home on a disk that fills up: a dictation whose
// last chunk the disk does not take still reaches the editor, nothing of its
// end lost. Where the disk took the recording as it came, that file is the
// recording; where it took nothing, the chunk goes to the runtime folder.
// The stop's log lines say how many samples it had and how much audio it
// handed on. See end_to_end_fixture.h for what runs.
#include <QDirIterator>

#include "integration/end_to_end_fixture.h"
#include "integration/small_home.h"

namespace pralo::test {
namespace {

class FullDiskRecording : public EndToEnd {
protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(writeSettings(R"({"smart_rewrite": false})"));
        transcriptAnswer = R"({"text":"nothing of this is lost"})";
    }

    // The recording's file as it is written, on the small disk.
    qint64 liveFileSize() const {
        QDirIterator it(small.path() + "/.pralo/audio", {"*.live.wav"}, QDir::Files,
                        QDirIterator::Subdirectories);
        return it.hasNext() ? QFileInfo(it.next()).size() : 0;
    }

    SmallHome small;
};

// The bytes the stop handed on, as it logs them, against a file holding
// every sample it had: at the recording's rate, or at 16 kHz as the recorder
// converts a chunk.
struct Handed {
    qint64 loggedKB = -1;
    qint64 wholeKB = -2;
};
Handed handed(const QString& log, bool atRecordingRate) {
    const double rate = log.section("[Pralo] Recording at ", 1).section("Hz", 0, 0).toDouble();
    const qint64 samples = log.section("[Pralo] Stop: ", 1).section(" samples", 0, 0).toLongLong();
    const QString saved = log.section("[Pralo] Saved ", 1).section("\n", 0, 0);
    Handed h;
    h.loggedKB = saved.section(", ", 1).section("KB", 0, 0).toLongLong();
    const qint64 frames = atRecordingRate ? samples : qint64((16000.0 / rate) * double(samples));
    if (rate > 0 && samples > 0) h.wholeKB = (44 + frames * 4) / 1024;
    return h;
}

TEST_F(FullDiskRecording, ALastChunkTheDiskDoesNotTakeCostsNoWord) {
    struct Case {
        const char* what;
        qint64 room;           // free bytes left on the disk before the press
        qint64 releaseAtLive;  // the key is released once the recording's file is this big
        bool keptAtRecordingRate;
        QString said;
    };
    // Room for the recording's file, not for its chunk beside it (a chunk
    // holds a third of a 44.1 or 48 kHz recording's bytes).
    const Case cases[] = {
        {"room for the recording as it came", 1200 * 1024, 960 * 1024, true,
         "[Pralo] Chunk 1 could not be written; the file written as it recorded holds it ("},
        {"no room at all", 0, 0, false,
         "[Pralo] Chunk 1 could not be written on the disk; it is in the runtime folder until "
         "its text is in History ("},
    };
    ASSERT_NO_FATAL_FAILURE(small.mountIn(home.path(), environment));
    if (IsSkipped()) return;
    ASSERT_NO_FATAL_FAILURE(startEditorAndApp());
    int landed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(small.fillLeaving(c.room));
        const qsizetype before = appLog.size();
        const QString wav = speech(QStringLiteral("nothing of this is lost"));
        ASSERT_NO_FATAL_FAILURE(pressTrigger());
        ASSERT_TRUE(waitForLog("[Pralo] Recording at ", 5000));
        QProcess player;
        player.start("paplay", {"-d", "mic", wav});
        if (c.releaseAtLive > 0) {
            ASSERT_TRUE(spinUntil([&] { return liveFileSize() >= c.releaseAtLive; }, 20000))
                << liveFileSize();
        } else {
            player.waitForFinished(20000);
            spin(300);
        }
        ASSERT_NO_FATAL_FAILURE(releaseTrigger());
        player.waitForFinished(20000);
        ++landed;
        ASSERT_TRUE(editor.waitFor(
            [&] { return editor.text().count(QStringLiteral("othing of this is lost")) == landed; },
            20000))
            << editor.text().toStdString() << "\n"
            << appLog.mid(before).toStdString();
        const QString log = appLog.mid(before);
        EXPECT_TRUE(log.contains(c.said)) << log.toStdString();
        const Handed h = handed(log, c.keptAtRecordingRate);
        EXPECT_EQ(h.loggedKB, h.wholeKB) << "every sample the stop had, its end included\n"
                                         << log.toStdString();
        ASSERT_NO_FATAL_FAILURE(small.makeRoom());
    }
}

}  // namespace
}  // namespace pralo::test
