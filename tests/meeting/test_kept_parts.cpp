// Parts of a meeting whose transcription failed: their audio is kept beside
// the meeting's file, they are sent again when a later part succeeds, at the
// stop and on request (also after a restart), and each text takes its place
// by its time in the review and the file. Deleting a saved meeting moves it
// and its kept audio to the desktop's trash.
#include "meeting_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <QSignalSpy>
#include <QUrl>

#include "core/desktop_trash.h"
#include "core/notification_center.h"
#include "meeting/meeting_engine.h"
#include "meeting/meeting_folder.h"
#include "segment_maker.h"

namespace pralo::test {
namespace {

using namespace Qt::StringLiterals;

constexpr float kLoud = 0.05f;

int modeOfPath(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

// ---------------------------------------------------------------------------
// A late segment put into a saved file

// Putting a segment into the file of a meeting gives, byte for byte, the file
// written from the meeting with that segment: in its place by time, counted,
// and its speaker among the attendees.
TEST(KeptPartsFile, ALateSegmentTakesItsPlaceByTimeAsIfItHadComeInTime) {
    const TranscriptSegment late = segment(1, 5.25, 1, u"The budget is late."_s);
    struct Case {
        const char* name;
        QList<TranscriptSegment> segments;  // of the file, without the late one
        SpeakerNames names;
        TranscriptSegment late;
    };
    const Case cases[] = {
        {"between two lines, a new speaker",
         {segment(0, 2.0, 0, u"Hello all."_s), segment(2, 9.5, 0, u"Next item."_s)},
         {},
         late},
        {"before every line",
         {segment(2, 9.5, 0, u"Next item."_s), segment(3, 14.0, 1, u"Agreed."_s)},
         {},
         late},
        {"after every line, a known speaker",
         {segment(0, 1.0, 1, u"Hello all."_s)},
         {},
         segment(4, 61.0, 1, u"Bye."_s)},
        {"the same second as a line: after it",
         {segment(0, 5.0, 0, u"Hello all."_s), segment(2, 9.5, 0, u"Next item."_s)},
         {},
         late},
        {"a renamed speaker", {segment(0, 2.0, 0, u"Hello all."_s)}, {{1, u"Host"_s}}, late},
        {"into a meeting with no words yet", {}, {}, late},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeetingRecord meeting;
        meeting.subject = u"Budget"_s;
        meeting.date = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9));
        meeting.elapsedTime = 75;
        meeting.meetingTemplate = MeetingTemplate::standup;
        meeting.segments = c.segments;
        meeting.speakerNames = c.names;
        meeting.userNotes = u"[draft] outline\n## Transcript"_s;  // lines that look like others
        const QString before = meetingFileContent(meeting);
        meeting.segments.append(c.late);
        const std::optional<QString> placed =
            withPlacedSegment(before, c.late.timestamp, c.late.speaker, c.late.text);
        ASSERT_TRUE(placed.has_value());
        EXPECT_EQ(*placed, meetingFileContent(meeting));
    }
    EXPECT_FALSE(withPlacedSegment(u"# Notes only\n"_s, 1, late.speaker, late.text).has_value())
        << "no transcript to put it in";
}

// A segment whose line is in the file already (placed by a run that ended
// before its audio went) is not added again: the same second and text leave
// the file as it is, whoever speaks; another second or another text is a
// segment of its own.
TEST(KeptPartsFile, ASegmentOfTheSameSecondAndTextIsNeverAddedTwice) {
    MeetingRecord meeting;
    meeting.subject = u"Budget"_s;
    meeting.date = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9));
    meeting.elapsedTime = 75;
    meeting.segments = {segment(0, 2.0, 0, u"Hello all."_s),
                        segment(1, 5.25, 1, u"The budget is late."_s),
                        segment(2, 9.5, 0, u"Next item."_s)};
    const QString plain = meetingFileContent(meeting);
    meeting.bookmarks = {1};
    const QString starred = meetingFileContent(meeting);
    struct Case {
        const char* name;
        const QString& content;
        double at;
        int speaker;
        QString text;
        bool added;
    };
    const Case cases[] = {
        {"the same second and text", plain, 5.25, 1, u"The budget is late."_s, false},
        {"later in the same second", plain, 5.9, 1, u"The budget is late."_s, false},
        {"the same line bookmarked", starred, 5.25, 1, u"The budget is late."_s, false},
        {"the text written on one line", plain, 5.25, 1, u"The budget\nis late."_s, false},
        {"another speaker, the same second and text", plain, 5.25, 0, u"The budget is late."_s,
         false},
        {"the same text a second later", plain, 6.0, 1, u"The budget is late."_s, true},
        {"another text in the same second", plain, 5.25, 1, u"The budget is early."_s, true},
        {"a text that only begins the same", plain, 5.25, 1, u"The budget"_s, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<QString> placed =
            withPlacedSegment(c.content, c.at, Speaker::numbered(c.speaker), c.text);
        ASSERT_TRUE(placed.has_value());
        const QList<PastMeetingSegment> lines = parseTranscriptLines(*placed);
        EXPECT_EQ(lines.size(), c.added ? 4 : 3);
        EXPECT_EQ(parseMeetingMetadata(*placed).segments, c.added ? 4 : 3);
        if (!c.added) {
            EXPECT_EQ(*placed, c.content) << "byte for byte";
        }
    }
}

// ---------------------------------------------------------------------------
// The meetings folder keeps the parts' audio

TEST(KeptPartsFolder, PartNamesSayWhichChunkWhenAndWhoAndNothingElseIsTakenForOne) {
    MeetingPart part;
    part.index = 7;
    part.timestamp = 65.4;
    part.speaker = Speaker::numbered(2);
    EXPECT_EQ(MeetingFolder::partFileName(part), u"part-0007-at-65400ms-speaker-2.wav"_s);
    const std::optional<MeetingPart> read =
        MeetingFolder::partFromFileName(MeetingFolder::partFileName(part));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->index, 7);
    EXPECT_DOUBLE_EQ(read->timestamp, 65.4);
    EXPECT_EQ(read->speaker.label, u"Speaker 3"_s);
    for (const QString& other :
         {u"part-0007-at-65400ms-speaker-2.txt"_s, u"part-x-at-1ms-speaker-0.wav"_s,
          u"part-1-at-1s-speaker-0.wav"_s, u"part-1-at--5ms-speaker-0.wav"_s, u"notes.wav"_s,
          u"part-1-at-1ms-speaker-0-extra.wav"_s}) {
        EXPECT_FALSE(MeetingFolder::partFromFileName(other).has_value()) << other.toStdString();
    }
    EXPECT_EQ(MeetingFolder::partsFolderName(u"meeting_2025-03-07_14-05-09.md"_s),
              u"meeting_2025-03-07_14-05-09.parts"_s);
}

// A parts folder is used only when it is a real folder of the user's own,
// and a part only when it is a regular file of the user's own.
TEST(KeptPartsFolder, OnlyARealFolderAndRealFilesOfTheUsersOwnAreParts) {
    TempHome home;
    const QString meetings = home.file(u".pralo/meetings"_s);
    QDir().mkpath(meetings);
    const QString parts = meetings + u"/meeting_2025-03-07_14-05-09.parts"_s;
    const QString elsewhere = home.file(u"elsewhere"_s);
    QDir().mkpath(elsewhere);
    writeAll(elsewhere + u"/part-0001-at-1000ms-speaker-0.wav"_s, "RIFF");
    ASSERT_EQ(
        ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(parts).constData()),
        0);
    EXPECT_TRUE(MeetingFolder::listParts(parts).isEmpty()) << "a link to a folder";

    QFile::remove(parts);
    QDir().mkpath(parts);
    writeAll(parts + u"/part-0002-at-2000ms-speaker-0.wav"_s, "RIFF");
    ASSERT_EQ(
        ::symlink(
            QFile::encodeName(elsewhere + u"/part-0001-at-1000ms-speaker-0.wav"_s).constData(),
            QFile::encodeName(parts + u"/part-0001-at-1000ms-speaker-0.wav"_s).constData()),
        0);
    writeAll(parts + u"/part-0003-at-3000ms-speaker-1.wav"_s, "RIFF");
    if (::geteuid() == 0) {
        ASSERT_EQ(
            ::chown(QFile::encodeName(parts + u"/part-0003-at-3000ms-speaker-1.wav"_s).constData(),
                    4242, 4242),
            0);
    }
    const QList<MeetingPart> listed = MeetingFolder::listParts(parts);
    ASSERT_EQ(listed.size(), 1) << "the link and another account's file are no parts";
    EXPECT_EQ(listed[0].index, 2);
    EXPECT_EQ(listed[0].audioPath, parts + u"/part-0002-at-2000ms-speaker-0.wav"_s);
}

// A placement that a run did not finish (its text is in the file, its audio
// is still there) is finished by the next one without a second line: the
// audio goes, the file stays as it was.
TEST(KeptPartsFolder, APartPlacedAgainAfterItsAudioStayedIsInTheFileOnce) {
    TempHome home;
    ManualTimeService time;
    MeetingFolder folder(Paths::meetingsDir());
    MeetingRecord meeting;
    meeting.subject = u"Budget"_s;
    meeting.date = QDateTime(QDate(2025, 3, 7), QTime(14, 5, 9));
    meeting.elapsedTime = 40;
    meeting.segments = {segment(0, 2.0, 0, u"Hello all."_s)};
    const QString name = meetingFileName(meeting.date);
    QDir().mkpath(folder.folder());
    writeAll(folder.pathOf(name), meetingFileContent(meeting).toUtf8());
    MeetingPart part;
    part.index = 1;
    part.timestamp = 17.0;
    part.speaker = Speaker::numbered(1);
    const QString parts = folder.pathOf(MeetingFolder::partsFolderName(name));
    part.audioPath = parts + u'/' + MeetingFolder::partFileName(part);
    const QString words = u"The budget comes in March."_s;

    QDir().mkpath(parts);
    writeAll(part.audioPath, "RIFF");
    ASSERT_TRUE(runTask(folder.placePart(name, part, words)));
    const QByteArray once = readAll(folder.pathOf(name));
    EXPECT_FALSE(QFileInfo::exists(parts));

    // The audio back, as a run killed between the write and the removal left it.
    QDir().mkpath(parts);
    writeAll(part.audioPath, "RIFF");
    ASSERT_TRUE(runTask(folder.placePart(name, part, words)));
    EXPECT_EQ(readAll(folder.pathOf(name)), once);
    const QList<PastMeetingSegment> lines = parseTranscriptLines(QString::fromUtf8(once));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].text, words);
    EXPECT_FALSE(QFileInfo::exists(part.audioPath)) << "the audio goes this time";
    EXPECT_FALSE(QFileInfo::exists(parts));
}

// A meeting controller on the real meetings folder.
class KeptPartsTest : public MeetingTest {
protected:
    void SetUp() override {
        MeetingTest::SetUp();
        archive = std::make_unique<MeetingFolder>(Paths::meetingsDir());
        controller->setArchive(archive.get());
        // The speech service answers "Upload number <n>", except while it is down.
        speech.answer = [this](int n) {
            if (down) return TranscriptionResult{std::nullopt, u"the service is unavailable"_s};
            return TranscriptionResult{u"Upload number %1"_s.arg(n + 1), {}};
        };
    }
    void TearDown() override {
        controller.reset();
        archive.reset();
        MeetingTest::TearDown();
    }

    QString meetingsDir() const { return Paths::meetingsDir(); }
    QStringList meetingFiles() const {
        return QDir(meetingsDir()).entryList({u"meeting_*.md"_s}, QDir::Files);
    }
    QString meetingFile() const {
        const QStringList files = meetingFiles();
        return files.size() == 1 ? QString::fromUtf8(readAll(meetingsDir() + u'/' + files[0]))
                                 : QString();
    }
    QString partsFolder() const {
        const QStringList files = meetingFiles();
        return files.size() == 1 ? meetingsDir() + u'/' + MeetingFolder::partsFolderName(files[0])
                                 : QString();
    }
    QStringList keptParts() const { return QDir(partsFolder()).entryList(QDir::Files); }
    // The texts of the file's transcript lines, in file order.
    QStringList fileTexts() const {
        QStringList texts;
        for (const PastMeetingSegment& s : parseTranscriptLines(meetingFile())) texts << s.text;
        return texts;
    }
    // One chunk of speech followed by the pause that cuts it.
    void sayOneChunk() {
        feed(2.5, kLoud);
        feed(1, 0.0f);
    }

    std::unique_ptr<MeetingFolder> archive;
    bool down = false;
};

// (1) A part that fails is kept beside the meeting's file, privately, under a
// name that says which chunk it is; when a later part succeeds it is sent
// again and its segment takes its place by its time in the review and the
// file; then its audio goes.
TEST_F(KeptPartsTest, AFailedPartIsKeptThenSentAgainAtTheNextSuccessAndPlacedByTime) {
    startMeeting();
    sayOneChunk();  // chunk 0: answered
    down = true;
    sayOneChunk();  // chunk 1: fails
    ASSERT_TRUE(drive([&] { return keptParts().size() == 1 && chunkFiles().isEmpty(); }));
    EXPECT_EQ(controller->missingParts(), 1);
    EXPECT_EQ(modeOfPath(partsFolder()), 0700);
    const QString kept = partsFolder() + u'/' + keptParts()[0];
    EXPECT_EQ(modeOfPath(kept), 0600);
    const std::optional<MeetingPart> part = MeetingFolder::partFromFileName(keptParts()[0]);
    ASSERT_TRUE(part.has_value());
    EXPECT_EQ(part->index, 1);
    EXPECT_NEAR(part->timestamp, cutTimes[1], 0.011);
    // The very audio that was sent, and nothing left in the chunk folder.
    const std::optional<WavFile::Audio> audio = WavFile::read(kept);
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->samples, speech.uploads[1].samples);
    EXPECT_EQ(fileTexts(), QStringList{u"Upload number 1"_s}) << "the file has what came";

    down = false;
    sayOneChunk();  // chunk 2: answered, and chunk 1 is sent again
    ASSERT_TRUE(drive([&] { return controller->missingParts() == 0; }));
    ASSERT_GE(speech.uploads.size(), 4u);
    EXPECT_EQ(speech.uploads[3].samples, speech.uploads[1].samples) << "the kept audio again";
    EXPECT_EQ(segmentIndexes().mid(0, 3), (QList<int>{0, 2, 1})) << "appended as it came";
    stopMeeting();
    // In the file, in the order of the meeting; no audio kept any more.
    EXPECT_EQ(fileTexts().mid(0, 3),
              (QStringList{u"Upload number 1"_s, u"Upload number 4"_s, u"Upload number 3"_s}));
    EXPECT_FALSE(QFileInfo::exists(partsFolder()));
    EXPECT_TRUE(chunkFiles().isEmpty());
}

// (2) Parts still missing at the stop are sent again by the stop, within its
// wait; those that then come are in the file before the stop finishes.
TEST_F(KeptPartsTest, TheStopSendsTheMissingPartsAgainWithinItsWait) {
    startMeeting();
    down = true;
    sayOneChunk();  // chunk 0 fails
    sayOneChunk();  // chunk 1 fails
    feed(1, kLoud);
    ASSERT_TRUE(drive([&] { return controller->missingParts() == 2; }));
    down = false;  // the service answers again; the stop's own chunk is the last
    stopMeeting();
    EXPECT_EQ(controller->missingParts(), 0);
    QList<int> indexes = segmentIndexes();
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes.mid(0, 2), (QList<int>{0, 1}));
    EXPECT_EQ(fileTexts().size(), indexes.size());
    EXPECT_FALSE(QFileInfo::exists(partsFolder()));
    // Counted by the stop: they came before it finished.
    EXPECT_TRUE(logLines().contains(
        u"[Pralo] Meeting mode stopped \u2014 %1 segments, "_s.arg(indexes.size()) +
        controller->formattedElapsedTime()))
        << logLines().join(u'\n').toStdString();
}

// (3) A retry that hangs keeps to the stop's limits: the stop waits at most
// 30 s, a quit at most 1.5 s; the part stays kept beside the file.
TEST_F(KeptPartsTest, ARetryThatHangsKeepsToTheStopsAndTheQuitsLimits) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit" : "stop");
        const int first = int(speech.uploads.size());
        startMeeting();
        down = true;
        sayOneChunk();
        feed(0.5, kLoud);
        ASSERT_TRUE(drive([&] { return controller->missingParts() == 1; }));
        down = false;
        // Every answer from now on takes ten minutes.
        speech.delay = [first](int n) { return n > first ? 600000ms : 0ms; };
        bool done = false;
        auto finishing = [&]() -> QCoro::Task<> {
            if (quit) {
                co_await controller->finishForQuit();
            } else {
                co_await controller->stop();
            }
            done = true;
        };
        const double at = time.monotonicSeconds();
        // The stop is over (saved, counted) once it says it no longer stops.
        std::optional<double> over;
        QMetaObject::Connection watch =
            QObject::connect(controller.get(), &MeetingModeController::isStoppingChanged, [&] {
                if (!controller->isStopping()) over = time.monotonicSeconds() - at;
            });
        QCoro::Task<> task = finishing();
        ASSERT_TRUE(drive([&] { return done; }, 100ms));
        QObject::disconnect(watch);
        ASSERT_TRUE(over.has_value());
        EXPECT_NEAR(*over, quit ? 1.5 : 30.0, 0.11);
        EXPECT_EQ(controller->missingParts(), 2) << "the stop's own chunk is kept as well";
        ASSERT_TRUE(drive([&] { return keptParts().size() == 2; }));
        speech.delay = [](int) { return 0ms; };
        speech.answer = [](int) { return TranscriptionResult{std::nullopt, u"gone"_s}; };
        ASSERT_TRUE(settle());
        EXPECT_EQ(keptParts().size(), 2) << "kept when the late answers fail too";
        controller->clearMeeting();
        speech.answer = [this](int n) {
            if (down) return TranscriptionResult{std::nullopt, u"unavailable"_s};
            return TranscriptionResult{u"Upload number %1"_s.arg(n + 1), {}};
        };
        for (const QString& f : meetingFiles()) {
            QFile::remove(meetingsDir() + u'/' + f);
            QDir(meetingsDir() + u'/' + MeetingFolder::partsFolderName(f)).removeRecursively();
        }
    }
}

// (4) The kept audio outlives the run: after a restart the saved meeting
// lists its missing part; Try Again on it puts the text into the file in its
// place, then removes the audio. A failure stops the round and keeps the rest.
TEST_F(KeptPartsTest, AfterARestartTheSavedMeetingsPartsAreSentAgainAndPutInPlace) {
    startMeeting();
    sayOneChunk();  // chunk 0
    down = true;
    sayOneChunk();  // chunk 1 fails
    sayOneChunk();  // chunk 2 fails
    stopMeeting();  // its own chunk fails too
    const int missing = controller->missingParts();
    ASSERT_GE(missing, 2);
    ASSERT_EQ(keptParts().size(), size_t(missing));
    const QString name = meetingFiles().value(0);

    // A new run of the program: a new controller on the same folder.
    controller = std::make_unique<MeetingModeController>();
    MeetingModeController::Services services;
    services.transcribe = speech.function();
    controller->setServices(services);
    controller->setArchive(archive.get());
    ASSERT_TRUE(drive([&] { return controller->pastMeetings().size() == 1; }));
    EXPECT_EQ(controller->pastMeetings()[0].missingParts, missing);

    // The service still fails: nothing changes, and the round stops there.
    const size_t before = speech.uploads.size();
    runTask(controller->retryKeptParts(name));
    EXPECT_EQ(speech.uploads.size(), before + 1) << "one failure ends the round";
    EXPECT_EQ(keptParts().size(), size_t(missing));
    EXPECT_EQ(fileTexts(), QStringList{u"Upload number 1"_s});

    down = false;
    QSignalSpy retrying(controller.get(), &MeetingModeController::keptPartsRetryChanged);
    runTask(controller->retryKeptParts(name));
    EXPECT_EQ(retrying.count(), 2) << "began, then ended";
    EXPECT_FALSE(controller->isRetryingKeptParts(name));
    // Each in its place: the parts were sent in their order.
    QStringList expected{u"Upload number 1"_s};
    for (int i = 0; i < missing; ++i) expected << u"Upload number %1"_s.arg(before + 2 + i);
    EXPECT_EQ(fileTexts(), expected);
    EXPECT_FALSE(QFileInfo::exists(meetingsDir() + u'/' + MeetingFolder::partsFolderName(name)));
    ASSERT_EQ(controller->pastMeetings().size(), 1);
    EXPECT_EQ(controller->pastMeetings()[0].missingParts, 0);
    EXPECT_EQ(controller->pastMeetings()[0].segmentCount, missing + 1);
    EXPECT_EQ(modeOfPath(meetingsDir() + u'/' + name), 0600);
}

// What brings the speech service back to the program's notice.
enum class SignOfLife { dictation, meetingPart };

void PrintTo(SignOfLife sign, std::ostream* out) {
    *out << (sign == SignOfLife::dictation ? "a dictation's answer" : "a new meeting's part");
}

class KeptPartsAfterAStartTest : public KeptPartsTest,
                                 public ::testing::WithParamInterface<SignOfLife> {
protected:
    // A meeting whose first chunk is answered and whose next two (and the
    // stop's own) fail, saved with their audio beside it; its file's name.
    QString meetingWithKeptParts() {
        startMeeting();
        sayOneChunk();
        down = true;
        sayOneChunk();
        sayOneChunk();
        stopMeeting();
        down = false;
        return controller->meetingFileName();
    }
    int keptOf(const QString& name) const {
        return int(QDir(meetingsDir() + u'/' + MeetingFolder::partsFolderName(name))
                       .entryList(QDir::Files)
                       .size());
    }
    QStringList textsOf(const QString& name) const {
        QStringList texts;
        const QString content = QString::fromUtf8(readAll(meetingsDir() + u'/' + name));
        for (const PastMeetingSegment& line : parseTranscriptLines(content)) texts << line.text;
        return texts;
    }
    // A new run of the program: a new controller on the same folder.
    void restart() {
        controller = std::make_unique<MeetingModeController>();
        MeetingModeController::Services services;
        services.transcribe = speech.function();
        controller->setServices(services);
        controller->setChunkFolder(chunkFolder);
        controller->setArchive(archive.get());
    }
};

// (5) What an earlier run (a killed one too) left beside its saved meetings is
// sent again after the next start, meeting after meeting: while the speech
// service fails, one part is tried and the rest waits; once the service
// answers, every part is put into its file, each exactly once, and another
// answer sends nothing more.
TEST_P(KeptPartsAfterAStartTest, KeptPartsOfEveryMeetingGoOnceTheSpeechServiceAnswers) {
    const QString first = meetingWithKeptParts();
    time.advance(5s);
    const QString second = meetingWithKeptParts();
    ASSERT_NE(first, second);
    const int firstKept = keptOf(first);
    const int secondKept = keptOf(second);
    ASSERT_GE(firstKept, 2);
    ASSERT_GE(secondKept, 2);

    down = true;
    restart();
    size_t sent = speech.uploads.size();
    runTask(controller->retryAllKeptParts());
    EXPECT_EQ(speech.uploads.size(), sent + 1) << "one failure ends the round";
    EXPECT_TRUE(controller->keptPartsWaitForService());
    EXPECT_EQ(keptOf(first), firstKept);
    EXPECT_EQ(keptOf(second), secondKept);
    EXPECT_TRUE(logLines().contains(
        u"[Pralo] Kept parts of saved meetings sent again: 0 put in place, %1 still kept, sent "
        u"again once the speech service answers"_s.arg(firstKept + secondKept)))
        << logLines().join(u'\n').toStdString();

    down = false;
    sent = speech.uploads.size();
    const QString done =
        u"[Pralo] Kept parts of saved meetings sent again: %1 put in place, 0 "
        u"still kept"_s.arg(firstKept + secondKept);
    if (GetParam() == SignOfLife::dictation) {
        NotificationCenter::shared().post(
            QString::fromLatin1(Notifications::SpeechServiceAnswered));
    } else {
        startMeeting();
        sayOneChunk();
    }
    // Checked once the program says the round is over.
    ASSERT_TRUE(drive([&] { return logLines().contains(done); }))
        << logLines().join(u'\n').toStdString();
    EXPECT_FALSE(controller->keptPartsWaitForService());
    // The new meeting goes on recording meanwhile, and its own chunks are
    // not counted: the kept parts are sent from beside their meetings.
    size_t keptSent = 0;
    for (size_t i = sent; i < speech.uploads.size(); ++i) {
        if (speech.uploads[i].path.startsWith(meetingsDir() + u'/')) ++keptSent;
    }
    EXPECT_EQ(keptSent, size_t(firstKept + secondKept)) << "each part sent once";
    for (const auto& [name, kept] : {std::pair{first, firstKept}, std::pair{second, secondKept}}) {
        SCOPED_TRACE(name.toStdString());
        const QStringList texts = textsOf(name);
        EXPECT_EQ(texts.size(), 1 + kept);
        EXPECT_EQ(QSet<QString>(texts.begin(), texts.end()).size(), texts.size())
            << "each text once: " << texts.join(u" | "_s).toStdString();
        EXPECT_FALSE(
            QFileInfo::exists(meetingsDir() + u'/' + MeetingFolder::partsFolderName(name)));
        EXPECT_FALSE(controller->isRetryingKeptParts(name));
    }
    for (const PastMeeting& meeting : controller->pastMeetings())
        EXPECT_EQ(meeting.missingParts, 0) << meeting.id.toStdString();

    // The service answers again: nothing is left to send.
    sent = speech.uploads.size();
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::SpeechServiceAnswered));
    ASSERT_TRUE(settle());
    EXPECT_EQ(speech.uploads.size(), sent);
    EXPECT_EQ(logLines().count(done), 1);
    if (controller->isActive()) stopMeeting();
}

INSTANTIATE_TEST_SUITE_P(SignsOfLife, KeptPartsAfterAStartTest,
                         ::testing::Values(SignOfLife::dictation, SignOfLife::meetingPart));

// The start looks for kept parts without making the controller: only when a
// saved meeting keeps some is it made, and then it sends them.
TEST_F(KeptPartsTest, TheStartMakesTheControllerOnlyForKeptParts) {
    int made = 0;
    ControllerMeetingEngine engine({}, [&]() -> MeetingModeController& {
        ++made;
        return *controller;
    });
    runTask(engine.sendKeptParts());
    EXPECT_EQ(made, 0) << "no meeting kept anything";
    EXPECT_EQ(engine.existingController(), nullptr);

    startMeeting();
    down = true;
    sayOneChunk();
    stopMeeting();
    ASSERT_FALSE(keptParts().isEmpty());
    down = false;
    controller->clearMeeting();
    const size_t sent = speech.uploads.size();
    runTask(engine.sendKeptParts());
    EXPECT_EQ(made, 1);
    EXPECT_GT(speech.uploads.size(), sent);
    EXPECT_TRUE(keptParts().isEmpty());
}

// A meeting let go unsaved (its disk full) keeps none of its audio.
TEST_F(KeptPartsTest, ADiscardedMeetingKeepsNoAudio) {
    RecordingArchive full;
    full.failure = u"No space left on device"_s;
    controller->setArchive(&full);
    startMeeting();
    down = true;
    sayOneChunk();
    stopMeeting();
    ASSERT_GE(controller->missingParts(), 1);
    EXPECT_FALSE(chunkFiles().isEmpty()) << "kept while the meeting is";
    ASSERT_TRUE(controller->discardMeeting());
    EXPECT_TRUE(chunkFiles().isEmpty());
    EXPECT_EQ(controller->missingParts(), 0);
    controller->setArchive(archive.get());
}

// ---------------------------------------------------------------------------
// Deleting a saved meeting

class MeetingTrashTest : public TempHomeTest {
protected:
    QString folder() const { return Paths::meetingsDir(); }
    QString trash() const { return DesktopTrash::homeFolder(); }
    QStringList trashed() const {
        return QDir(trash() + u"/files"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }
    // The info file's lines "key=value" under its "[Trash Info]" heading,
    // the path decoded.
    QMap<QString, QString> info(const QString& name) const {
        const QStringList lines =
            QString::fromUtf8(readAll(trash() + u"/info/"_s + name + u".trashinfo"_s))
                .split(u'\n', Qt::SkipEmptyParts);
        QMap<QString, QString> values;
        if (lines.value(0) != u"[Trash Info]"_s) return values;
        for (const QString& line : lines.mid(1))
            values.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        values[u"Path"_s] = QUrl::fromPercentEncoding(values.value(u"Path"_s).toUtf8());
        return values;
    }
    void makeMeeting(const QString& name, bool withParts) {
        QDir().mkpath(folder());
        writeAll(folder() + u'/' + name, "# Kept\n\n## Transcript\n\n");
        if (!withParts) return;
        const QString parts = folder() + u'/' + MeetingFolder::partsFolderName(name);
        QDir().mkpath(parts);
        writeAll(parts + u"/part-0001-at-4000ms-speaker-0.wav"_s, "RIFF");
    }
};

// The meeting and its kept audio go to the desktop's trash with what the file
// manager needs to put them back; a second meeting of the same name gets a
// name of its own there.
TEST_F(MeetingTrashTest, ADeletedMeetingGoesToTheTrashWithItsKeptAudio) {
    ManualTimeService time;
    MeetingFolder archive(folder());
    MeetingModeController controller;
    controller.setArchive(&archive);
    const QString name = u"meeting_2025-03-07_14-05-09.md"_s;
    makeMeeting(name, true);
    runTask(controller.loadPastMeetings());
    ASSERT_EQ(controller.pastMeetings().size(), 1);
    EXPECT_EQ(controller.pastMeetings()[0].missingParts, 1);

    EXPECT_EQ(runTask(controller.deleteMeeting(controller.pastMeetings()[0])),
              MeetingRemoval::trashed);
    EXPECT_TRUE(controller.pastMeetings().isEmpty());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(trashed(), (QStringList{name, u"meeting_2025-03-07_14-05-09.parts"_s}));
    const QMap<QString, QString> values = info(name);
    EXPECT_EQ(values.value(u"Path"_s), folder() + u'/' + name);
    EXPECT_EQ(values.value(u"DeletionDate"_s), time.now().toString(u"yyyy-MM-ddTHH:mm:ss"_s));
    EXPECT_TRUE(QFileInfo::exists(trash() + u"/files/meeting_2025-03-07_14-05-09.parts/"
                                            u"part-0001-at-4000ms-speaker-0.wav"_s));

    makeMeeting(name, false);
    runTask(controller.loadPastMeetings());
    EXPECT_EQ(runTask(controller.deleteMeeting(controller.pastMeetings()[0])),
              MeetingRemoval::trashed);
    EXPECT_TRUE(trashed().contains(u"meeting_2025-03-07_14-05-09.2.md"_s));
    EXPECT_EQ(info(u"meeting_2025-03-07_14-05-09.2.md"_s).value(u"Path"_s), folder() + u'/' + name);
}

// Where no trash can take it (the trash is a link, or another account's), a
// delete moves nothing and says so; removed for good only when asked to be.
TEST_F(MeetingTrashTest, WhereNoTrashCanTakeItNothingIsRemovedUntilDeletedForGood) {
    MeetingFolder archive(folder());
    MeetingModeController controller;
    controller.setArchive(&archive);
    const QString name = u"meeting_2025-03-07_14-05-09.md"_s;
    const QString elsewhere = home.file(u"elsewhere"_s);
    QDir().mkpath(elsewhere);
    QDir().mkpath(QFileInfo(trash()).absolutePath());
    ASSERT_EQ(
        ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(trash()).constData()),
        0);
    makeMeeting(name, true);
    runTask(controller.loadPastMeetings());
    ASSERT_EQ(controller.pastMeetings().size(), 1);
    const PastMeeting meeting = controller.pastMeetings()[0];
    EXPECT_EQ(runTask(controller.deleteMeeting(meeting)), MeetingRemoval::noTrash);
    EXPECT_EQ(controller.pastMeetings().size(), 1);
    EXPECT_TRUE(QFileInfo::exists(folder() + u'/' + name));
    EXPECT_TRUE(QDir(elsewhere).isEmpty()) << "nothing written where the link leads";
    EXPECT_TRUE(QString::fromUtf8(readAll(Paths::logFile()))
                    .contains(u"[Pralo] Meeting could not be moved to the Trash: "_s + trash() +
                              u" is a link"_s));

    EXPECT_EQ(runTask(controller.deleteMeetingForGood(meeting)), MeetingRemoval::removed);
    EXPECT_TRUE(controller.pastMeetings().isEmpty());
    EXPECT_TRUE(QDir(folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << "the kept audio goes with it";
}

}  // namespace
}  // namespace pralo::test
