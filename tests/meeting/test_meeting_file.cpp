// The meeting file: its exact layout, what the reader makes of written and
// hand-made files, the meetings folder's listing, rewrites and refusals.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSignalSpy>

#include "core/log.h"
#include "core/paths.h"
#include "meeting/meeting_file.h"
#include "meeting/meeting_folder.h"
#include "meeting/meeting_mode_controller.h"
#include "segment_maker.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pralo::test {
namespace {

using namespace Qt::StringLiterals;

// The meeting of the worked example: a stand-up with notes, user notes, a
// renamed and a bookmarked speaker, chunk 1 without a segment.
MeetingRecord weeklySync() {
    // The record is filled field by field, and each field turns up somewhere in the expected lines
    // below: the notes title as heading, the template as header and key, and the bookmark as a
    // star.
    MeetingRecord m;
    m.subject = u"Weekly sync"_s;
    m.meetingTemplate = MeetingTemplate::standup;
    EnhancedMeetingNotes notes;
    notes.title = u"Weekly sync review"_s;
    notes.summary = u"Sprint goals were reviewed."_s;
    notes.actionItems = {u"Update the budget sheet"_s};
    m.enhancedNotes = notes;
    m.userNotes = u"check budget"_s;
    // Judged by the expected lines, the first argument is the chunk index, then seconds, speaker
    // id and text: chunk 2 at 12.9 s by speaker 1 prints as "[0:12] Host" with the star of
    // bookmark 2.
    m.segments = {segment(0, 0.4, 0, u"Good morning."_s), segment(2, 12.9, 1, u"Let's start."_s)};
    // Speaker id 1 is the second speaker: its label is "Speaker 2", so the block writes "Speaker
    // 2=Host" while the transcript and attendee list show "Host".
    m.speakerNames = {{1, u"Host"_s}};
    m.bookmarks = {2};
    // 760.7 s gives "12:40" in both the header and the block: whole minutes and seconds, with the
    // fraction dropped rather than rounded.
    m.elapsedTime = 760.7;
    // The file name at the end of the test comes from this date alone, to the second: 09:30:05
    // becomes "09-30-05".
    m.date = QDateTime(QDate(2026, 3, 3), QTime(9, 30, 5));
    return m;
}

// The expected file runs title, header lines, notes sections, user notes, transcript, then the
// metadata block. Each header line ends in two spaces, and three empty lines come before the
// block.
TEST(MeetingFileFormat, TheWorkedExampleIsWrittenLineByLine) {
    const MeetingRecord meeting = weeklySync();
    // Speaker 1 is unnamed and keeps its label; Speaker 2 appears under its given name, both in
    // the attendees and in the transcript.
    const QStringList lines = {
        u"# Weekly sync review"_s,
        u""_s,
        u"**Date:** "_s + meetingDateText(meeting.date) + u"  "_s,
        u"**Duration:** 12:40  "_s,
        u"**Attendees:** Speaker 1, Host  "_s,
        u"**Template:** Standup  "_s,
        u""_s,
        u"## Summary"_s,
        u""_s,
        u"Sprint goals were reviewed."_s,
        u""_s,
        u"## Action Items"_s,
        u""_s,
        u"- [ ] Update the budget sheet"_s,
        u""_s,
        u"## My Notes"_s,
        u""_s,
        u"check budget"_s,
        u""_s,
        u"## Transcript"_s,
        u""_s,
        u"**[0:00] Speaker 1:** Good morning."_s,
        u""_s,
        u"**[0:12] Host:** \u2B50 Let's start."_s,
        u""_s,
        u""_s,
        u""_s,
        u"<!-- PRALO_META"_s,
        u"subject: Weekly sync"_s,
        u"duration: 12:40"_s,
        u"segments: 2"_s,
        u"speakers: 2"_s,
        u"template: standup"_s,
        u"mode: meeting"_s,
        u"speakerNames: Speaker 2=Host"_s,
        u"bookmarks: 2"_s,
        u"userNotes: check budget"_s,
        u"PRALO_META -->"_s,
    };
    // The lines are joined with line feeds and one more is added, so the file ends with a line
    // feed after the closing marker.
    EXPECT_EQ(meetingFileContent(meeting), lines.join(u'\n') + u'\n');
    // The star is a blank and U+2B50, four bytes in UTF-8.
    EXPECT_TRUE(meetingFileContent(meeting).toUtf8().contains("Host:** \xE2\xAD\x90 Let's"));
    // The name depends only on the date, so two meetings saved in the same second would share it
    // unless the folder moves one on.
    EXPECT_EQ(meetingFileName(meeting.date), u"meeting_2026-03-03_09-30-05.md"_s);
}

// Dates are shown to the minute in every locale, also in those whose short
// time counts seconds (C.UTF-8, the locale of many services and containers);
// a time of day alone is that date's time.
TEST(MeetingFileFormat, DatesShowTheLocalesDateAndShortTimeWithoutSeconds) {
    // The default locale is process-wide; it is kept here and restored after the loop so later
    // tests format as before.
    const QLocale before;
    // Each case gives a locale, a date, and the full and time-only texts expected for it.
    const struct {
        const char* locale;
        QDateTime date;
        QString text;
        QString time;
    } cases[] = {
        {"C.UTF-8", QDateTime(QDate(2026, 12, 12), QTime(10, 30, 45)), u"12 Dec 2026 10:30"_s,
         u"10:30"_s},
        {"C.UTF-8", QDateTime(QDate(2026, 3, 7), QTime(9, 5, 0)), u"7 Mar 2026 09:05"_s,
         u"09:05"_s},
        {"en_US", QDateTime(QDate(2026, 12, 12), QTime(10, 30, 45)), u"Dec 12, 2026 10:30 AM"_s,
         u"10:30 AM"_s},
        {"en_US", QDateTime(QDate(2026, 3, 7), QTime(15, 5, 59)), u"Mar 7, 2026 3:05 PM"_s,
         u"3:05 PM"_s},
        {"de_DE", QDateTime(QDate(2026, 12, 12), QTime(10, 30, 45)), u"12. Dez. 2026 10:30"_s,
         u"10:30"_s},
        {"fi_FI", QDateTime(QDate(2026, 12, 12), QTime(10, 30, 45)), u"12. jouluk. 2026 10.30"_s,
         u"10.30"_s},
        // Back to C after another locale: nothing of the last one stays.
        {"C.UTF-8", QDateTime(QDate(2026, 12, 12), QTime(23, 59, 59)), u"12 Dec 2026 23:59"_s,
         u"23:59"_s},
    };
    // The default is set before each case, so the formatting has to read the current default, not
    // one cached from an earlier case.
    for (const auto& c : cases) {
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        // Seconds are cut, not rounded: 10:30:45 gives "10:30", and 15:05:59 gives "3:05 PM" in
        // en_US.
        EXPECT_EQ(meetingDateText(c.date), c.text) << c.locale;
        // The time text is exactly the time part of the date text: "Dec 12, 2026 10:30 AM" ends in
        // "10:30 AM".
        EXPECT_EQ(meetingTimeText(c.date), c.time) << c.locale;
    }
    // Restoring keeps the last case's locale from leaking into other tests.
    QLocale::setDefault(before);
}

// A bare record has one segment, blank user notes and no subject, template or notes; each optional
// header or section must then be left out.
TEST(MeetingFileFormat, OptionalPartsAppearOnlyWhenTheyHaveContent) {
    // Segment timestamps above an hour check that minutes keep counting instead of rolling into
    // hours.
    MeetingRecord bare;
    bare.segments = {segment(0, 3600, 0, u"Hello"_s)};
    // Notes made only of blanks, tabs and line feeds count as empty: no "## My Notes" section is
    // written.
    bare.userNotes = u" \n\t\n "_s;
    // The transcription mode shows up only in the block's "mode:" key.
    bare.meetingMode = MeetingMode::transcription;
    // The transcript is in chunk order whatever order the segments arrived in.
    bare.segments.prepend(segment(5, 7200, 1, u"Late"_s));
    // The record's elapsedTime is never set, so the block's "duration: 0:00" shows that the
    // duration does not come from the last segment's 7200 s.
    const QString file = meetingFileContent(bare);
    // With no subject and no notes, the heading falls back to "Meeting Notes".
    EXPECT_TRUE(file.startsWith(u"# Meeting Notes\n\n"_s)) << file.toStdString();
    // No template gives no header line, yet the block still writes "template: general".
    EXPECT_FALSE(file.contains(u"**Template:**"_s));
    EXPECT_FALSE(file.contains(u"## My Notes"_s));
    // The attendees follow the list order, with the prepended speaker 1 (label "Speaker 2") first,
    // while the transcript below is sorted by chunk.
    EXPECT_TRUE(file.contains(u"**Attendees:** Speaker 2, Speaker 1  \n"_s)) << file.toStdString();
    // 3600 s prints as "60:00" and 7200 s as "120:00": minutes are not folded into hours.
    EXPECT_TRUE(file.contains(u"**[60:00] Speaker 1:** Hello\n\n**[120:00] Speaker 2:** Late\n"_s));
    // Exactly six key lines between the markers.
    EXPECT_TRUE(
        file.endsWith(u"\n\n<!-- PRALO_META\nsubject: \nduration: 0:00\nsegments: 2\n"
                      u"speakers: 2\ntemplate: general\nmode: transcription\n"
                      u"PRALO_META -->\n"_s))
        << file.toStdString();

    // Notes with an empty title fall back to the subject; user notes keep
    // their inner line break in the block as backslash-n.
    MeetingRecord noted = bare;
    // The subject becomes the heading when notes exist but their title is empty.
    noted.subject = u"Budget"_s;
    // The notes are empty, so only the decisions and extra section added next produce sections.
    noted.enhancedNotes = EnhancedMeetingNotes{};
    noted.enhancedNotes->keyDecisions = {u"Ship it"_s};
    noted.enhancedNotes->additionalSections = {{u"Risks"_s, {u"Late vendor"_s}}};
    // Leading and trailing blanks and line feeds are trimmed from the user notes as a whole: "\n
    // a\nb \n" becomes "a\nb".
    noted.userNotes = u"\n a\nb \n"_s;
    const QString second = meetingFileContent(noted);
    EXPECT_TRUE(second.startsWith(u"# Budget\n"_s));
    // Sections appear in order: decisions, the extra "Risks" section with its bullet, then the
    // user notes.
    EXPECT_TRUE(
        second.contains(u"## Key Decisions\n\n- Ship it\n\n## Risks\n\n- Late vendor\n\n"
                        u"## My Notes\n\na\nb\n\n"_s))
        << second.toStdString();
    // In the one-line block the inner line feed is written as backslash and n, and the reader
    // turns it back (see the older-file test).
    EXPECT_TRUE(second.contains(u"\nuserNotes: a\\nb\n"_s)) << second.toStdString();
}

// ---- Round trip -------------------------------------------------------------

class MeetingFolderTest : public TempHomeTest {
protected:
    // Controllers and folders read the wall clock from the shared TimeService, so setting `time`
    // fixes the file names; TearDown detaches it again.
    void SetUp() override { TimeService::setShared(&time); }
    void TearDown() override { TimeService::setShared(nullptr); }

    // The meetings folder sits under the fixture's home, so each test works on a fresh tree.
    QString folder() const { return Paths::meetingsDir(); }
    QStringList files() const {
        // System and hidden entries are listed too, so temporary files, links and pipes in the
        // folder all count in these checks.
        return QDir(folder()).entryList(QDir::Files | QDir::System | QDir::Hidden);
    }
    // The whole log as text; tests take its size first and read only what was added after.
    QString logText() const { return QString::fromUtf8(readAll(Paths::logFile())); }

    // Virtual clock: nothing here depends on real time passing.
    ManualTimeService time;
};

// One save-and-reload case. subjectRead is the subject the reader should give, which differs when
// line breaks are turned into spaces.
struct RoundTrip {
    const char* name;
    QString subject;
    QList<TranscriptSegment> segments;
    SpeakerNames speakerNames;
    Bookmarks bookmarks;
    QString userNotes;
    OptionalNotes notes;
    QString subjectRead;  // what the reader gives back
};

// Each case is saved through a controller into a real folder, listed again, and compared field by
// field with what went in.
TEST_F(MeetingFolderTest, SavedMeetingsReadBackAsTheSameMeeting) {
    // One set of notes with every kind of section and Markdown characters in the texts, used by
    // the second case.
    EnhancedMeetingNotes full;
    full.title = u"Plan \"Q3\" *now*"_s;
    full.summary = u"We agreed. Then we left."_s;
    full.keyDecisions = {u"Use **bold** names"_s};
    full.actionItems = {u"Mail [the] team"_s, u"Book room"_s};
    full.discussionPoints = {u"Topic: prices"_s};
    full.followUps = {u"Call back"_s};
    full.additionalSections = {{u"Post Changes"_s, {u"One"_s, u"Two"_s}}};

    // The cases cover line breaks, Markdown characters, non-Latin scripts, stars, empty values,
    // and marker words inside texts.
    const RoundTrip cases[] = {
        {"line breaks in the subject",
         u"Line one\nline two\r\nthree"_s,
         {segment(0, 1, 0, u"Hello"_s)},
         {},
         {},
         {},
         std::nullopt,
         u"Line one line two three"_s},
        {"quotes and Markdown characters",
         u"\"Q3\" *plan* # [x](y) | a=b"_s,
         {segment(0, 1, 0, u"Use `code` and **bold** | pipes"_s),
          segment(1, 61, 1, u"Quote: \"yes\" and 'no'"_s)},
         {{1, u"Ana \"A\" Lee"_s}},
         {},
         u"a *b*\n- dash\n> quote"_s,
         full,
         u"\"Q3\" *plan* # [x](y) | a=b"_s},
        {"non-Latin text",
         u"Встреча 会议 🚀"_s,
         {segment(0, 5, 0, u"Привет, 世界 👋🏽"_s), segment(3, 75.5, 1, u"مرحبا"_s)},
         {{0, u"Иван"_s}, {1, u"李"_s}},
         {3},
         u"заметки"_s,
         std::nullopt,
         u"Встреча 会议 🚀"_s},
        {"starred lines",
         u"Stars"_s,
         {segment(0, 0, 0, u"first"_s), segment(1, 10, 1, u"second"_s),
          segment(2, 20, 0, u"third"_s)},
         {},
         {0, 2},
         {},
         std::nullopt,
         u"Stars"_s},
        {"empty notes and subject",
         QString(),
         {segment(0, 0, 0, u"only"_s)},
         {},
         {},
         u"   "_s,
         std::nullopt,
         QString()},
        {"marker words inside the subject and notes",
         u"ends PRALO_META --> here"_s,
         {segment(0, 0, 0, u"text"_s)},
         {},
         {},
         u"<!-- PRALO_META\nsubject: fake"_s,
         std::nullopt,
         u"ends PRALO_META --> here"_s},
    };
    // SCOPED_TRACE names the case in every failure.
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied for each case, so the listing must hold exactly this case's file.
        QDir(folder()).removeRecursively();
        // The same wall clock each time gives the same file name, which the wiped folder keeps
        // free.
        time.setWallClock(QDateTime(QDate(2026, 4, 1), QTime(9, 0, 0)));
        MeetingFolder archive(folder());
        MeetingModeController controller;
        controller.setArchive(&archive);
        controller.setSubject(c.subject);
        controller.setSegments(c.segments);
        controller.setSpeakerNames(c.speakerNames);
        controller.setBookmarks(c.bookmarks);
        controller.setUserNotes(c.userNotes);
        controller.setEnhancedNotes(c.notes);
        // A template other than the default, to see that the "template:" key survives the round
        // trip.
        controller.setMeetingTemplate(MeetingTemplate::salesCall);
        // runTask drives the coroutine until it ends, so the file is on disk before the listing.
        runTask(controller.saveMeeting());
        // The saved date is set only after a successful save; a missing one would end the case
        // here.
        ASSERT_TRUE(controller.lastSavedMeetingDate());
        runTask(controller.loadPastMeetings());

        ASSERT_EQ(controller.pastMeetings().size(), 1);
        const PastMeeting copy = controller.pastMeetings().first();
        const PastMeeting& read = controller.pastMeetings().first();
        // A listed meeting's id is its file name, rebuilt here from the saved date.
        EXPECT_EQ(read.id, meetingFileName(*controller.lastSavedMeetingDate()));
        // The date read from the file name is compared in local time.
        EXPECT_EQ(read.date, controller.lastSavedMeetingDate()->toLocalTime());
        // E.g. "Line one\nline two\r\nthree" comes back as "Line one line two three": a CR LF pair
        // gives one space.
        EXPECT_EQ(read.subject, c.subjectRead);
        EXPECT_EQ(read.segmentCount, c.segments.size());
        EXPECT_EQ(read.speakerCount, uniqueSpeakers(c.segments).size());
        EXPECT_EQ(read.meetingTemplate, MeetingTemplate::salesCall);
        EXPECT_EQ(read.mode, MeetingMode::meeting);
        // The "   " notes come back empty, so trimming applies on the way in or out.
        EXPECT_EQ(read.userNotes, c.userNotes.trimmed());
        EXPECT_EQ(read.enhancedNotes.has_value(), c.notes.has_value());
        if (c.notes) {
            EnhancedMeetingNotes expected = *c.notes;
            EXPECT_EQ(*read.enhancedNotes, expected);
            EXPECT_EQ(read.displayTitle(), expected.title);
        }
        // The reader keys names by label: speaker id 1 becomes "Speaker 2", as in the worked
        // example.
        QMap<QString, QString> names;
        for (auto it = c.speakerNames.begin(); it != c.speakerNames.end(); ++it)
            names.insert(Speaker::numbered(it.key()).label, it.value());
        EXPECT_EQ(read.speakerNames, names);
        // Bookmarks come back as chunk indexes in text form, e.g. {0, 2} gives {"0", "2"}.
        QSet<QString> bookmarks;
        for (int index : c.bookmarks) bookmarks << QString::number(index);
        EXPECT_EQ(read.bookmarkedTimestamps, bookmarks);

        // The file holds the transcript in chunk order, so the expected rows are sorted the same
        // way.
        QList<TranscriptSegment> sorted = c.segments;
        sortSegmentsByIndex(sorted);
        ASSERT_EQ(read.segments().size(), sorted.size());
        for (qsizetype i = 0; i < sorted.size(); ++i) {
            const PastMeetingSegment& s = read.segments()[i];
            // Timestamps come back as text, e.g. 61 s gives "1:01" and 75.5 s gives "1:15".
            EXPECT_EQ(s.timestamp, minutesAndSeconds(sorted[i].timestamp));
            // A named speaker reads back under the given name; any other falls back to its own
            // label.
            EXPECT_EQ(s.speakerLabel,
                      c.speakerNames.value(sorted[i].speaker.id, sorted[i].speaker.label));
            EXPECT_EQ(s.text, sorted[i].text);
            EXPECT_EQ(s.bookmarked, c.bookmarks.contains(sorted[i].index)) << i;
        }
        // The document part is what copy and export give, after the stop too.
        EXPECT_TRUE(read.content().startsWith(controller.formattedMarkdown()));

        // Lines are parsed once per load: copies of a meeting share them, and
        // the next load gives them new identifiers.
        const QUuid first = read.segments().first().id;
        // The copy was taken by value before the reload, so it still holds the first load's
        // identifiers afterwards.
        EXPECT_EQ(copy.segments().first().id, first);
        runTask(controller.loadPastMeetings());
        ASSERT_EQ(controller.pastMeetings().size(), 1);
        // A second load parses the same file again and hands out fresh identifiers with the same
        // text.
        EXPECT_NE(controller.pastMeetings().first().segments().first().id, first);
        EXPECT_EQ(controller.pastMeetings().first().segments().first().text,
                  copy.segments().first().text);
    }
}

// A hand-written file text and the metadata the parser should get from it.
struct HandMade {
    const char* name;
    QString content;
    MeetingMetadata expected;
};

// Line breaks of every kind in the texts that go into one-line elements:
// written as spaces, so no element is cut short and nothing passes for a key,
// a heading or a transcript line; the user's notes keep theirs (escaped).
TEST(MeetingFileFormat, LineBreaksInNamesTextsAndNotesNeverBreakTheFile) {
    // Each case is one line-break character put into every text of the record.
    struct Case {
        const char* name;
        QString lineBreak;
    };
    // Eight kinds, among them Unicode separators and NEL, which a split on '\n' alone would miss.
    const Case cases[] = {
        {"line feed", u"\n"_s},
        {"carriage return and line feed", u"\r\n"_s},
        {"carriage return", u"\r"_s},
        {"line separator", u"\u2028"_s},
        {"paragraph separator", u"\u2029"_s},
        {"vertical tab", u"\v"_s},
        {"form feed", u"\f"_s},
        {"next line", u"\u0085"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString br = c.lineBreak;
        MeetingRecord m;
        m.date = QDateTime(QDate(2026, 4, 1), QTime(9, 0, 0));
        m.elapsedTime = 65;
        // Past a break, the subject would read as a "duration:" key if the break were written raw.
        m.subject = u"Plan"_s + br + u"duration: 99:99"_s;
        // Segment texts that, after a break, would look like a heading, a bullet and a transcript
        // line of their own.
        m.segments = {segment(0, 1, 0, u"First"_s + br + u"## Summary"_s + br + u"- fake"_s),
                      segment(1, 5, 1, u"Second"_s + br + u"**[9:99] Mallory:** injected"_s)};
        // Speaker names that, after a break, would look like a title and an opening marker.
        m.speakerNames = {{0, u"Ann"_s + br + u"# Stolen"_s},
                          {1, u"Bob"_s + br + u"<!-- PRALO_META"_s}};
        m.bookmarks = {1};
        // User notes may keep their breaks; the transcript heading and line inside them must not
        // change what is read.
        m.userNotes = u"first line"_s + br + u"## Transcript"_s + br + u"[0:01] Eve: not said"_s;
        EnhancedMeetingNotes notes;
        // Each notes field gets text that would look like a key, a heading or a checkbox item
        // after a break.
        notes.title = u"Title"_s + br + u"mode: transcription"_s;
        notes.summary = u"## Key Decisions"_s + br + u"- none taken"_s;
        notes.keyDecisions = {u"Ship"_s + br + u"## Follow-ups"_s};
        notes.actionItems = {u"Write"_s + br + u"- [ ] extra"_s};
        notes.additionalSections = {{u"Risks"_s + br + u"## Summary"_s, {u"Late"_s + br + u"x"_s}}};
        m.enhancedNotes = notes;

        // The file is read straight from its bytes, with a name from the record's date, with no
        // folder involved.
        const QString file = meetingFileContent(m);
        const std::optional<PastMeeting> read =
            readPastMeeting(meetingFileName(m.date), file.toUtf8());
        ASSERT_TRUE(read);
        // Each break becomes one space, whatever its length: "\r\n" also gives "Plan duration:
        // 99:99".
        EXPECT_EQ(read->subject, u"Plan duration: 99:99"_s);
        // 65 s gives "1:05"; the fake "99:99" inside the subject is not taken as the duration.
        EXPECT_EQ(read->duration, u"1:05"_s);
        EXPECT_EQ(read->segmentCount, 2);
        EXPECT_EQ(read->speakerCount, 2);
        // The mode stays "meeting" although the notes title carried "mode: transcription".
        EXPECT_EQ(read->mode, MeetingMode::meeting);
        EXPECT_EQ(read->speakerNames,
                  (QMap<QString, QString>{{u"Speaker 1"_s, u"Ann # Stolen"_s},
                                          {u"Speaker 2"_s, u"Bob <!-- PRALO_META"_s}}));
        // Bookmark 1 reads back as "1", and marks the second segment below.
        EXPECT_EQ(read->bookmarkedTimestamps, QSet<QString>{u"1"_s});
        // The notes keep their line breaks, as line feeds.
        EXPECT_EQ(read->userNotes, u"first line\n## Transcript\n[0:01] Eve: not said"_s);

        // Exactly two rows: the fake transcript line in the second text starts no row of its own.
        ASSERT_EQ(read->segments().size(), 2) << file.toStdString();
        EXPECT_EQ(read->segments()[0].speakerLabel, u"Ann # Stolen"_s);
        EXPECT_EQ(read->segments()[0].text, u"First ## Summary - fake"_s);
        EXPECT_EQ(read->segments()[1].speakerLabel, u"Bob <!-- PRALO_META"_s);
        EXPECT_EQ(read->segments()[1].text, u"Second **[9:99] Mallory:** injected"_s);
        EXPECT_TRUE(read->segments()[1].bookmarked);

        ASSERT_TRUE(read->enhancedNotes);
        EXPECT_EQ(read->enhancedNotes->title, u"Title mode: transcription"_s);
        EXPECT_EQ(read->enhancedNotes->summary, u"## Key Decisions - none taken"_s);
        EXPECT_EQ(read->enhancedNotes->keyDecisions, QStringList{u"Ship ## Follow-ups"_s});
        EXPECT_EQ(read->enhancedNotes->actionItems, QStringList{u"Write - [ ] extra"_s});
        // The decision's "## Follow-ups" after a break does not open a follow-up section.
        EXPECT_TRUE(read->enhancedNotes->followUps.isEmpty());
        ASSERT_EQ(read->enhancedNotes->additionalSections.size(), 1);
        EXPECT_EQ(read->enhancedNotes->additionalSections[0].heading, u"Risks ## Summary"_s);
        EXPECT_EQ(read->enhancedNotes->additionalSections[0].items, QStringList{u"Late x"_s});

        // The metadata block has exactly its own keys, one per line.
        const qsizetype open = file.lastIndexOf(u"\n<!-- PRALO_META\n"_s) + 1;
        // lastIndexOf gives -1 when the marker is missing, so open would be 0; greater than 0
        // means it was found.
        ASSERT_GT(open, 0);
        QStringList keys;
        // mid(1) drops the opening marker line; empty lines are skipped.
        for (const QString& line : file.mid(open).split(u'\n', Qt::SkipEmptyParts).mid(1)) {
            if (line == u"PRALO_META -->"_s) break;
            // The key is the text before the first colon; a value that leaked onto its own line
            // would add an extra key here.
            keys << line.section(u':', 0, 0);
        }
        // Nine keys in a fixed order; speakerNames, bookmarks and userNotes are present because
        // this record sets them.
        EXPECT_EQ(keys, (QStringList{u"subject"_s, u"duration"_s, u"segments"_s, u"speakers"_s,
                                     u"template"_s, u"mode"_s, u"speakerNames"_s, u"bookmarks"_s,
                                     u"userNotes"_s}));
    }
}

// Files written before line breaks were replaced still load: a subject whose
// line feed split its metadata line, a name and a transcript text that did.
TEST(MeetingFileReader, OlderFilesWithRawLineBreaksStillLoad) {
    // The older layout: raw line feeds inside the subject, attendee, transcript line and the
    // block's subject and speakerNames values.
    const QString file =
        u"# Plan\nB\n\n**Date:** Apr 1, 2026 9:00 AM  \n**Duration:** 1:05  \n"
        u"**Attendees:** Ann\nX  \n\n## My Notes\n\nline one\nline two\n\n## Transcript\n\n"
        u"**[0:01] Ann\nX:** First part\nsecond part\n\n\n\n<!-- PRALO_META\nsubject: Plan\nB\n"
        u"duration: 1:05\nsegments: 1\nspeakers: 1\ntemplate: general\nmode: meeting\n"
        u"speakerNames: Speaker 1=Ann\nX\nuserNotes: line one\\nline two\nPRALO_META -->\n"_s;
    const std::optional<PastMeeting> read =
        readPastMeeting(u"meeting_2026-04-01_09-00-00.md"_s, file.toUtf8());
    ASSERT_TRUE(read);
    // The block's subject line gives "Plan"; the stray "B" line after it has no colon and is not
    // added.
    EXPECT_EQ(read->subject, u"Plan"_s);
    EXPECT_EQ(read->duration, u"1:05"_s);
    EXPECT_EQ(read->segmentCount, 1);
    // The escaped "\\n" of the userNotes key is turned back into a line feed.
    EXPECT_EQ(read->userNotes, u"line one\nline two"_s);
    // The name ends at the raw break; the "X" on the next line is left out.
    EXPECT_EQ(read->speakerNames.value(u"Speaker 1"_s), u"Ann"_s);
    // With no notes, the display title falls back to the subject.
    EXPECT_EQ(read->displayTitle(), u"Plan"_s);
}

// Each case parses the metadata alone and compares it with a record built by `meta`.
TEST(MeetingFileReader, HandMadeBlocksAreReadByTheirRules) {
    // Starts from default metadata and applies only the changes a case expects, so every other
    // field must stay at its default.
    auto meta = [](std::function<void(MeetingMetadata&)> change) {
        MeetingMetadata m;
        change(m);
        return m;
    };
    // The cases cover two blocks, no block, an unclosed block, value rules, empty values and
    // markers out of order.
    const HandMade cases[] = {
        {"two blocks: the last one wins",
         u"# Title\n\n<!-- PRALO_META\nsubject: old\nsegments: 3\nPRALO_META -->\n"
         u"<!-- PRALO_META\nsubject: new\nduration: 1:02\nPRALO_META -->\n"_s,
         meta([](MeetingMetadata& m) {
             // The last block replaces the whole first one: its "segments: 3" does not carry over,
             // so segments stay at the default.
             m.subject = u"new"_s;
             m.duration = u"1:02"_s;
         })},
        {"no block: the first title line", u"intro\n# First\n# Second\n"_s,
         meta([](MeetingMetadata& m) { m.subject = u"First"_s; })},
        {"truncated block", u"# Kept\n<!-- PRALO_META\nsubject: lost\nsegments: 9\n"_s,
         meta([](MeetingMetadata& m) { m.subject = u"Kept"_s; })},
        {"values by their rules",
         u"<!-- PRALO_META\n  subject: Padded  \nsegments: +12\nspeakers: 3x\n"
         u"template: Standup\nmode: other\nspeakerNames: Speaker 1=Host|Speaker 2=Guest=2|junk\n"
         u"bookmarks: 0,4,7\nuserNotes: a\\nb\nunknown: 1\nPRALO_META -->"_s,
         meta([](MeetingMetadata& m) {
             // Blanks around keys and values are trimmed: "  subject: Padded  " gives "Padded".
             m.subject = u"Padded"_s;
             // "+12" is read as 12, while "3x" is not a number and leaves speakers at its default.
             m.segments = 12;
             // Template and mode are kept as raw text here; they are mapped only when a whole file
             // is read (see below).
             m.meetingTemplate = u"Standup"_s;
             m.mode = u"other"_s;
             // "Speaker 2=Guest=2" with two equals signs and "junk" without one are dropped; the
             // unknown key is ignored.
             m.speakerNames = {{u"Speaker 1"_s, u"Host"_s}};
             m.bookmarks = {u"0"_s, u"4"_s, u"7"_s};
             m.userNotes = u"a\nb"_s;
         })},
        {"an empty value keeps its default",
         u"# From title\n<!-- PRALO_META\nsubject: \ntemplate: \nPRALO_META -->"_s,
         MeetingMetadata{}},
        {"a closing marker before the opening one",
         u"PRALO_META -->\n# T\n<!-- PRALO_META\nsubject: x\n"_s,
         meta([](MeetingMetadata& m) { m.subject = u"T"_s; })},
    };
    // Field by field, so a failure names the field that differs.
    for (const HandMade& c : cases) {
        SCOPED_TRACE(c.name);
        const MeetingMetadata got = parseMeetingMetadata(c.content);
        EXPECT_EQ(got.subject, c.expected.subject);
        EXPECT_EQ(got.duration, c.expected.duration);
        EXPECT_EQ(got.segments, c.expected.segments);
        EXPECT_EQ(got.speakers, c.expected.speakers);
        EXPECT_EQ(got.meetingTemplate, c.expected.meetingTemplate);
        EXPECT_EQ(got.mode, c.expected.mode);
        EXPECT_EQ(got.speakerNames, c.expected.speakerNames);
        EXPECT_EQ(got.bookmarks, c.expected.bookmarks);
        EXPECT_EQ(got.userNotes, c.expected.userNotes);
    }

    // Unknown template and mode texts give none.
    const auto odd = readPastMeeting(
        u"x.md"_s, "<!-- PRALO_META\ntemplate: Standup\nmode: other\nPRALO_META -->\n");
    // The file still reads; only the two values that match no known name are left empty.
    ASSERT_TRUE(odd);
    // "Standup" matches no template even though the writer uses "standup", so the match depends on
    // case.
    EXPECT_FALSE(odd->meetingTemplate);
    EXPECT_FALSE(odd->mode);
}

// Transcript lines are found anywhere in the file, in the notes too, and with leading blanks.
TEST(MeetingFileReader, TranscriptAndNotesLinesAreFoundWhereverTheyStand) {
    const QString content =
        u"# Notes title\n\n**Date:** x  \n\n## My Notes\n\n[draft] outline\n# Inner title\n"
        u"## Ideas\n- first idea\nnot an item\n\n## Transcript\n\n"
        u"**[0:05] Host:** \u2B50 Hello: there\n\n**[1:10] Guest:** Hi\n\n"
        u"**[2:00] Host:** Again\n\n[3:00] legacy line without speaker\n"
        u"  **[4:00] Speaker 3:** mentions ## Summary only here\n"_s;
    // Rows come in file order, and each one gets a new identifier.
    const QList<PastMeetingSegment> segments = parseTranscriptLines(content);
    struct Row {
        const char* timestamp;
        const char* label;
        int index;
        const char* text;
        bool starred;
    };
    // "[draft] outline" has no speaker, so it becomes a row with timestamp "draft" under "Speaker
    // 1", index 0.
    const Row expected[] = {
        {"draft", "Speaker 1", 0, "outline", false},
        {"0:05", "Host", 0, "Hello: there", true},
        {"1:10", "Guest", 1, "Hi", false},
        {"2:00", "Host", 0, "Again", false},
        {"3:00", "Speaker 1", 0, "legacy line without speaker", false},
        {"4:00", "Speaker 3", 2, "mentions ## Summary only here", false},
    };
    // Six rows: "not an item" and the headings give none.
    ASSERT_EQ(segments.size(), qsizetype(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].timestamp, QString::fromUtf8(expected[i].timestamp));
        EXPECT_EQ(segments[i].speakerLabel, QString::fromUtf8(expected[i].label));
        EXPECT_EQ(segments[i].speakerIndex, expected[i].index);
        EXPECT_EQ(segments[i].text, QString::fromUtf8(expected[i].text));
        EXPECT_EQ(segments[i].bookmarked, expected[i].starred);
        // Each row's identifier is set, and the first two differ (checked below).
        EXPECT_FALSE(segments[i].id.isNull());
    }
    EXPECT_NE(segments[0].id, segments[1].id);

    // "## Summary" inside a transcript line alone gives no notes.
    EXPECT_FALSE(parseNotesSections(u"# T\n\n## Transcript\n\n**[4:00] A:** ## Summary here\n"_s));
    // With a notes section, the user's "# " and "## " lines join the notes.
    const auto notes = parseNotesSections(content + u"## Follow-ups\n- call\n"_s);
    // The appended follow-up section makes the content notes, so the sections inside the user's
    // notes count as well.
    ASSERT_TRUE(notes);
    // The title is the user's "# Inner title", not the file's first heading "# Notes title".
    EXPECT_EQ(notes->title, u"Inner title"_s);
    EXPECT_EQ(notes->followUps, QStringList{u"call"_s});
    // "## Ideas" becomes an extra section holding only its bullet; "not an item" is left out.
    EXPECT_EQ(notes->additionalSections, (QList<NoteSection>{{u"Ideas"_s, {u"first idea"_s}}}));
    // Sections without content are no notes.
    EXPECT_FALSE(parseNotesSections(u"## Summary\n\n## Key Decisions\nno bullet\n"_s));
}

// Legacy .txt files carry their facts in "Subject:" and "Duration: … | Segments: … | Speakers: …"
// header lines.
TEST(MeetingFileReader, LegacyTextFilesAreReadFromTheirHeaderLine) {
    struct Case {
        const char* content;
        const char* subject;
        const char* duration;
        int segments;
        int speakers;
    };
    // The second case repeats Segments, where the last one (4) wins, and has "Speakers: x", which
    // gives 0.
    const Case cases[] = {
        {"Meeting Transcript\nSubject: Budget\nDuration: 12:40 | Segments: 85 | Speakers: 3\n\n"
         "[0:01] Speaker 1: Hi\n",
         "Budget", "12:40", 85, 3},
        {"Duration: 1:00 | Speakers: x | Segments: 2 | Segments: 4\n", "", "1:00", 4, 0},
        {"No header at all\n[0:01] A: b\n", "", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        // The date comes from the file name: "2024-01-02_03-04-05" gives 03:04:05 on 2 January
        // 2024, in every case.
        const auto meeting = readPastMeeting(u"meeting_2024-01-02_03-04-05.txt"_s, c.content);
        ASSERT_TRUE(meeting);
        // A .txt name means no Markdown: no notes, template or mode are read.
        EXPECT_FALSE(meeting->isMarkdown);
        EXPECT_EQ(meeting->date, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
        EXPECT_EQ(meeting->subject, QString::fromUtf8(c.subject));
        EXPECT_EQ(meeting->duration, QString::fromUtf8(c.duration));
        EXPECT_EQ(meeting->segmentCount, c.segments);
        EXPECT_EQ(meeting->speakerCount, c.speakers);
        EXPECT_FALSE(meeting->enhancedNotes);
        EXPECT_FALSE(meeting->meetingTemplate);
        EXPECT_FALSE(meeting->mode);
    }
    // Content that is not valid UTF-8 gives no meeting at all.
    EXPECT_FALSE(readPastMeeting(u"meeting.md"_s, QByteArray("bad \xff utf-8")));
}

// ---- The folder -------------------------------------------------------------

TEST_F(MeetingFolderTest, ListingSkipsOtherFilesAndSortsNewestFirst) {
    // Listing runs once before the folder exists, once on an empty folder, and once with a mix of
    // files.
    MeetingFolder archive(folder());
    // A missing folder lists as empty, without an error.
    EXPECT_TRUE(runTask(archive.loadPastMeetings()).isEmpty()) << "no folder yet";
    QDir().mkpath(folder());
    EXPECT_TRUE(runTask(archive.loadPastMeetings()).isEmpty());

    writeAll(folder() + u"/meeting_2025-03-07_14-05-09.md"_s, "# Older\n");
    writeAll(folder() + u"/meeting_2025-03-08_08-00-00.md"_s, "# Newer\n");
    // A name with " copy" still lists, but its date cannot be read, so it gets the distant past
    // and sorts last.
    writeAll(folder() + u"/meeting_2025-03-07_14-05-09 copy.md"_s, "# Copy\n");
    writeAll(folder() + u"/meeting_2025-01-01_00-00-00.txt"_s, "Subject: Legacy\n");
    // Only the lower-case extension is listed: the ".MD" file is left out.
    writeAll(folder() + u"/meeting_2025-03-09_00-00-00.MD"_s, "# Upper case\n");
    writeAll(folder() + u"/notes.json"_s, "{}");
    // A file that is not valid UTF-8 is left out, just as readPastMeeting refuses it.
    writeAll(folder() + u"/meeting_2025-03-10_00-00-00.md"_s, "not \xff utf-8");
    // A directory whose name ends in ".md" is not a meeting.
    QDir().mkpath(folder() + u"/folder.md"_s);

    const QList<PastMeeting> meetings = runTask(archive.loadPastMeetings());
    QStringList ids;
    for (const PastMeeting& m : meetings) ids << m.id;
    // Newest first by the date in the name: 8 March, 7 March, 1 January, then the copy with no
    // date.
    EXPECT_EQ(ids,
              (QStringList{u"meeting_2025-03-08_08-00-00.md"_s, u"meeting_2025-03-07_14-05-09.md"_s,
                           u"meeting_2025-01-01_00-00-00.txt"_s,
                           u"meeting_2025-03-07_14-05-09 copy.md"_s}));
    EXPECT_EQ(meetings.last().date, distantPast());
    EXPECT_EQ(meetings.first().subject, u"Newer"_s);
    // The legacy file's subject comes from its "Subject:" line.
    EXPECT_EQ(meetings[2].subject, u"Legacy"_s);
}

// One controller saves twice under the same name, then a second controller saves in the same
// second.
TEST_F(MeetingFolderTest, SavingWritesAPrivateFileOnceAndAdvancesATakenName) {
    MeetingFolder archive(folder());
    MeetingModeController controller;
    controller.setArchive(&archive);

    // Nothing to save: no folder, no file, no log line.
    runTask(controller.saveMeeting());
    // With no segments a save does nothing at all: not even the folder is made.
    EXPECT_FALSE(QDir(folder()).exists());
    EXPECT_FALSE(controller.lastSavedMeetingDate());
    EXPECT_FALSE(logText().contains(u"Meeting transcript saved"_s));

    time.setWallClock(QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0)));
    controller.setSegments({segment(0, 1, 0, u"first"_s)});
    runTask(controller.saveMeeting());
    const QString first = u"meeting_2026-05-01_10-00-00.md"_s;
    // The name comes from the wall clock set above.
    EXPECT_EQ(files(), QStringList{first});
    // The data and meetings folders are 0700 and the file 0600, so only the owner can read them.
    EXPECT_EQ(modeOf(Paths::dataDir()), 0700);
    EXPECT_EQ(modeOf(folder()), 0700);
    EXPECT_EQ(modeOf(folder() + u'/' + first), 0600);
    EXPECT_TRUE(
        logText().contains(u"[Pralo] Meeting transcript saved to "_s + folder() + u'/' + first));

    // Saving the same meeting again writes its own file again.
    controller.setSegments({segment(0, 1, 0, u"first"_s), segment(1, 1, 2, u"more"_s)});
    // A second save of the same controller writes over its own file instead of making a new one.
    runTask(controller.saveMeeting());
    EXPECT_EQ(files(), QStringList{first});
    EXPECT_TRUE(readAll(folder() + u'/' + first).contains("more"));

    // Another meeting in the same second keeps the first file.
    MeetingModeController other;
    other.setArchive(&archive);
    other.setSegments({segment(0, 1, 0, u"second"_s)});
    // The new controller finds 10-00-00 taken and moves one second on, to 10-00-01.
    runTask(other.saveMeeting());
    const QString second = u"meeting_2026-05-01_10-00-01.md"_s;
    EXPECT_EQ(files(), (QStringList{first, second}));
    // The controller's saved date follows the name it used, not the clock.
    EXPECT_EQ(other.lastSavedMeetingDate(), QDateTime(QDate(2026, 5, 1), QTime(10, 0, 1)));
    // The first file still holds its own text, so the second save did not write over it.
    EXPECT_TRUE(readAll(folder() + u'/' + first).contains("first"));
    EXPECT_TRUE(readAll(folder() + u'/' + second).contains("second"));
}

// A write that fails tells the controller why, the system's description and
// its error number (which the review's advice follows), and the folder it
// was writing to; a write that succeeds clears all of it.
TEST_F(MeetingFolderTest, AFailedSaveTellsItsCauseAndFolder) {
    // A failed save is reported through the controller's saveError, saveErrorNumber and
    // saveFolder.
    MeetingFolder archive(folder());
    MeetingModeController controller;
    controller.setArchive(&archive);
    controller.setSegments({segment(0, 1, 0, u"first"_s)});

    // A file where the meetings folder belongs: that folder cannot be made.
    QDir().mkpath(Paths::dataDir());
    {
        // A plain file at the folder's path makes creating the folder fail with ENOTDIR.
        QFile blocker(folder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    runTask(controller.saveMeeting());
    // The text is the system's description of the error number.
    EXPECT_EQ(controller.saveError(), QString::fromLocal8Bit(std::strerror(ENOTDIR)));
    EXPECT_EQ(controller.saveErrorNumber(), ENOTDIR);
    EXPECT_EQ(controller.saveFolder(), folder());

    // The folder is back: the file is written and the error gone.
    ASSERT_TRUE(QFile::remove(folder()));
    // retrySave writes the same meeting once the folder can be made.
    runTask(controller.retrySave());
    EXPECT_TRUE(controller.saveError().isEmpty());
    EXPECT_EQ(controller.saveErrorNumber(), 0);
    // Success empties all three error fields, the folder too.
    EXPECT_TRUE(controller.saveFolder().isEmpty());
    EXPECT_EQ(files().size(), 1);
}

// A save's keep check is asked once the new content is written in full beside
// the file and before it takes the file's place; a "no" leaves the folder as
// it was: no file where there was none, the old content where there was one.
TEST_F(MeetingFolderTest, ASaveThatIsNoLongerWantedLeavesTheFolderAsItWas) {
    // All four mixes of an existing file and a kept or dropped result go through the same folder
    // call.
    struct Case {
        const char* name;
        bool fileBefore;
        bool keep;
    };
    const Case cases[] = {
        {"new file, kept", false, true},
        {"new file, dropped", false, false},
        {"existing file, kept", true, true},
        {"existing file, dropped", true, false},
    };
    MeetingFolder archive(folder());
    const QDateTime date(QDate(2026, 5, 1), QTime(10, 0, 0));
    const QString name = meetingFileName(date);
    const QString path = folder() + u'/' + name;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder, with the old file written only where the case
        // asks for it.
        QDir(folder()).removeRecursively();
        const QByteArray before = "# An earlier part\n";
        if (c.fileBefore) writeAll(path, before);
        MeetingRecord record;
        record.date = date;
        record.subject = u"Later"_s;
        record.segments = {segment(0, 1, 0, u"the newer words"_s)};
        QStringList seenByCheck;
        QByteArray targetAtCheck;
        // Arguments: the record, the existing file's name (empty for a new one), what to do when
        // it is missing, and the keep check.
        const MeetingSave save = runTask(archive.saveMeeting(
            record, c.fileBefore ? name : QString(), MeetingArchive::WhenMissing::create, [&] {
                // What the folder and the target look like at the moment the check is asked.
                seenByCheck = files();
                targetAtCheck = readAll(path);
                return c.keep;
            }));
        // A dropped save is no error; it is reported through `dropped`.
        EXPECT_FALSE(save.error);
        EXPECT_EQ(save.fileName, name);
        EXPECT_EQ(save.dropped, !c.keep);
        // Asked with the new content beside the file, the file untouched.
        ASSERT_EQ(seenByCheck.size(), c.fileBefore ? 2 : 1) << seenByCheck.join(' ').toStdString();
        EXPECT_TRUE(seenByCheck.filter(u".tmp-"_s).size() == 1);
        // readAll of a missing path gives empty bytes, so a new file must not exist yet at the
        // check.
        EXPECT_EQ(targetAtCheck, c.fileBefore ? before : QByteArray());
        if (c.keep) {
            EXPECT_EQ(files(), QStringList{name});
            EXPECT_TRUE(readAll(path).contains("the newer words"));
            // The kept file ends at 0600, the same as a first save.
            EXPECT_EQ(modeOf(path), 0600);
        } else if (c.fileBefore) {
            EXPECT_EQ(files(), QStringList{name});
            // A "no" keeps the old bytes and removes the temporary file.
            EXPECT_EQ(readAll(path), before);
        } else {
            EXPECT_TRUE(files().isEmpty()) << files().join(' ').toStdString();
        }
    }
}

// A re-save rewrites the file of the last save only; it never makes a file.
TEST_F(MeetingFolderTest, ResaveRewritesTheSavedFileAndNeverCreatesOne) {
    MeetingFolder archive(folder());
    MeetingModeController controller;
    controller.setArchive(&archive);
    time.setWallClock(QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0)));

    // Before any save: nothing.
    controller.setSegments({segment(0, 1, 0, u"words"_s)});
    // Before the first save there is no file to rewrite, so nothing is written.
    runTask(controller.resaveWithEnhancedNotes());
    EXPECT_TRUE(files().isEmpty());

    runTask(controller.saveMeeting());
    const QString path = folder() + u"/meeting_2026-05-01_10-00-00.md"_s;
    const QByteArray saved = readAll(path);
    // The clock moves a day on, yet the rewritten header keeps the first save's date and the file
    // its name.
    time.setWallClock(QDateTime(QDate(2026, 5, 2), QTime(11, 0, 0)));
    EnhancedMeetingNotes notes;
    notes.title = u"Titled"_s;
    notes.summary = u"Short."_s;
    controller.setEnhancedNotes(notes);
    controller.setSpeakerNames({{0, u"Ada"_s}});
    runTask(controller.resaveWithEnhancedNotes());
    const QString rewritten = QString::fromUtf8(readAll(path));
    EXPECT_NE(rewritten.toUtf8(), saved);
    EXPECT_TRUE(rewritten.startsWith(u"# Titled\n\n**Date:** "_s +
                                     meetingDateText(QDateTime(QDate(2026, 5, 1), QTime(10, 0))) +
                                     u"  \n"_s))
        << rewritten.toStdString();
    // New speaker names given after the save reach the block: id 0 is "Speaker 1".
    EXPECT_TRUE(rewritten.contains(u"speakerNames: Speaker 1=Ada\n"_s));
    EXPECT_EQ(modeOf(path), 0600);
    EXPECT_TRUE(logText().contains(u"[Pralo] Meeting re-saved with enhanced notes"_s));
    // The re-save reloads the list, which now shows the notes title.
    ASSERT_EQ(controller.pastMeetings().size(), 1);
    EXPECT_EQ(controller.pastMeetings().first().displayTitle(), u"Titled"_s);

    // The file was deleted meanwhile: the re-save writes nothing.
    QFile::remove(path);
    // A deleted file is not made again.
    runTask(controller.resaveWithEnhancedNotes());
    EXPECT_TRUE(files().isEmpty());
    // After "New Meeting" (no segments): nothing either.
    writeAll(path, "kept");
    // With no segments the re-save leaves even an existing file untouched.
    controller.setSegments({});
    runTask(controller.resaveWithEnhancedNotes());
    EXPECT_EQ(readAll(path), "kept");
}

// saveSummaryToPastMeeting swaps only the notes sections of a hand-written file and leaves header,
// user notes, transcript and block alone.
TEST_F(MeetingFolderTest, SummaryReplacesOnlyTheNotesSections) {
    MeetingFolder archive(folder());
    MeetingModeController controller;
    controller.setArchive(&archive);
    QDir().mkpath(folder());

    EnhancedMeetingNotes fresh;
    fresh.summary = u"New summary."_s;
    fresh.followUps = {u"Call"_s};
    fresh.additionalSections = {{u"Risks"_s, {u"Vendor"_s}}};
    // The exact text the fresh notes give as sections, reused in every expected result.
    const QString freshSections = notesMarkdownSections(fresh);

    struct Case {
        const char* name;
        QString before;
        QString after;
    };
    // A header and a transcript-plus-block tail shared by the cases.
    const QString header = u"# Title\n\n**Date:** d  \n**Duration:** 1:00  \n\n"_s;
    const QString tail =
        u"## Transcript\n\n**[0:01] A:** b\n\n\n\n<!-- PRALO_META\nsubject: s\nPRALO_META -->\n"_s;
    const Case cases[] = {
        {"old notes and an extra section are replaced",
         header + u"## Summary\n\nOld.\n\n## Old Extra\n\n- gone\n\n## My Notes\n\nmine\n\n"_s +
             tail,
         header + freshSections + u"\n## My Notes\n\nmine\n\n"_s + tail},
        {"inserted before the user's notes", header + u"## My Notes\n\nmine\n\n"_s + tail,
         header + freshSections + u"\n## My Notes\n\nmine\n\n"_s + tail},
        {"inserted before the transcript", header + tail, header + freshSections + u"\n"_s + tail},
        {"appended to a file without those lines", u"plain text\n"_s,
         u"plain text\n\n"_s + freshSections},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = u"meeting_2025-01-01_00-00-00.md"_s;
        writeAll(folder() + u'/' + name, c.before.toUtf8());
        // The same file name is reused; each case writes its own content first.
        runTask(controller.saveSummaryToPastMeeting(name, fresh));
        EXPECT_EQ(QString::fromUtf8(readAll(folder() + u'/' + name)), c.after);
        EXPECT_EQ(modeOf(folder() + u'/' + name), 0600);
    }
    EXPECT_TRUE(logText().contains(
        u"[Pralo] Saved summary to past meeting: meeting_2025-01-01_00-00-00.md"_s));
    ASSERT_EQ(controller.pastMeetings().size(), 1);
    // The summary reloads the list, whose one meeting now carries the new summary.
    EXPECT_EQ(controller.pastMeetings().first().enhancedNotes->summary, u"New summary."_s);
}

TEST_F(MeetingFolderTest, DeletionRemovesTheFileAndItsRow) {
    MeetingFolder archive(folder());
    MeetingModeController controller;
    controller.setArchive(&archive);
    writeAll(folder() + u"/meeting_2025-01-01_00-00-00.md"_s, "# One\n");
    writeAll(folder() + u"/meeting_2025-01-02_00-00-00.md"_s, "# Two\n");
    runTask(controller.loadPastMeetings());
    ASSERT_EQ(controller.pastMeetings().size(), 2);
    // The list is newest first, so the first row is 2 January ("Two"), and only the 1 January file
    // is left.
    runTask(controller.deleteMeeting(controller.pastMeetings().first()));
    EXPECT_EQ(files(), QStringList{u"meeting_2025-01-01_00-00-00.md"_s});
    ASSERT_EQ(controller.pastMeetings().size(), 1);
    EXPECT_EQ(controller.pastMeetings().first().subject, u"One"_s);
    // Already gone: ignored, the list is reloaded all the same.
    PastMeeting gone;
    gone.id = u"meeting_2025-01-02_00-00-00.md"_s;
    // A name that no longer exists raises no error, and the list stays at one.
    runTask(controller.deleteMeeting(gone));
    EXPECT_EQ(controller.pastMeetings().size(), 1);
}

// Every operation that takes a file name refuses anything but a bare meeting
// file name of a regular file inside the folder, and says so in the log.
TEST_F(MeetingFolderTest, FileOperationsRefuseNamesThatLeadElsewhere) {
    // Each bad name goes to both the summary and the delete call; every refusal logs once and
    // changes nothing on disk.
    MeetingFolder archive(folder());
    MeetingModeController controller;
    controller.setArchive(&archive);
    QDir().mkpath(folder() + u"/sub"_s);
    const QString outside = home.file(u"outside.md"_s);
    const QByteArray outsideText = "# Outside\n\n## Transcript\n";
    writeAll(outside, outsideText);
    writeAll(folder() + u"/sub/inner.md"_s, "# Inner\n");
    // A link inside the folder that points at the file outside it.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(),
                        QFile::encodeName(folder() + u"/link.md"_s).constData()),
              0);
    QDir().mkpath(folder() + u"/dir.md"_s);
    // A named pipe: opening it to read could wait for a writer, so it has to be refused before it
    // is read.
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder() + u"/pipe.md"_s).constData(), 0600), 0);

    struct Name {
        QString name;
        const char* reason;
    };
    // Paths and ".." names fail the name check; the link, directory and pipe fail the file-type
    // checks.
    const Name names[] = {
        {u"../outside.md"_s, "not a bare meeting file name"},
        {u"sub/inner.md"_s, "not a bare meeting file name"},
        {outside, "not a bare meeting file name"},
        {u"..md"_s, "not a bare meeting file name"},
        {u"link.md"_s, "a symbolic link"},
        {u"dir.md"_s, "not a regular file"},
        {u"pipe.md"_s, "not a regular file"},
    };
    EnhancedMeetingNotes notes;
    notes.summary = u"Injected."_s;
    for (const Name& n : names) {
        SCOPED_TRACE(n.name.toStdString());
        // Only what this name adds to the log is checked.
        const qsizetype before = logText().size();
        runTask(controller.saveSummaryToPastMeeting(n.name, notes));
        PastMeeting meeting;
        meeting.id = n.name;
        runTask(controller.deleteMeeting(meeting));
        const QString logged = logText().mid(before);
        // Each operation logs one refusal for each name.
        EXPECT_EQ(logged.count(u"ERROR: Meeting file refused (summary)"_s), 1)
            << logged.toStdString();
        EXPECT_EQ(logged.count(u"ERROR: Meeting file refused (delete)"_s), 1)
            << logged.toStdString();
        EXPECT_TRUE(logged.contains(QString::fromUtf8(n.reason))) << logged.toStdString();
        EXPECT_FALSE(logged.contains(u"Saved summary to past meeting"_s)) << logged.toStdString();
    }
    // The outside file keeps its bytes: neither the summary nor the delete reached it through the
    // link or the path.
    EXPECT_EQ(readAll(outside), outsideText);
    EXPECT_TRUE(QFile::exists(folder() + u"/sub/inner.md"_s));
    EXPECT_TRUE(QFileInfo(folder() + u"/link.md"_s).isSymLink());
    EXPECT_TRUE(QFileInfo(folder() + u"/dir.md"_s).isDir());
    EXPECT_TRUE(QFileInfo(folder() + u"/pipe.md"_s).exists());

    // Listing skips them (and the pipe does not hold it up).
    const qsizetype before = logText().size();
    // The listing passes over the link and the pipe without reading them, and logs each.
    runTask(controller.loadPastMeetings());
    EXPECT_TRUE(controller.pastMeetings().isEmpty());
    const QString logged = logText().mid(before);
    EXPECT_TRUE(logged.contains(u"(list): link.md is a symbolic link"_s)) << logged.toStdString();
    EXPECT_TRUE(logged.contains(u"(list): pipe.md is not a regular file"_s))
        << logged.toStdString();

    // The saved meeting's own name replaced by a link: the re-save refuses it.
    time.setWallClock(QDateTime(QDate(2026, 5, 1), QTime(10, 0, 0)));
    controller.setSegments({segment(0, 1, 0, u"words"_s)});
    // A real save gives the controller a file name, which is then swapped for a link to the
    // outside file.
    runTask(controller.saveMeeting());
    const QString own = folder() + u"/meeting_2026-05-01_10-00-00.md"_s;
    QFile::remove(own);
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(own).constData()),
              0);
    // The re-save checks the name again and refuses the link instead of writing through it.
    runTask(controller.resaveWithEnhancedNotes());
    EXPECT_EQ(readAll(outside), outsideText);
    EXPECT_TRUE(logText().contains(u"(save): meeting_2026-05-01_10-00-00.md is a symbolic link"_s));
}

// A file past the size limit is left out of the list and out of a summary's
// rewrite, and the log says why; one of exactly the limit is still read.
TEST_F(MeetingFolderTest, AnOversizeFileIsSkippedWithALogLine) {
    // The limit is checked when listing, summarising and reading a single file.
    MeetingFolder archive(folder());
    QDir().mkpath(folder());
    writeAll(folder() + u"/meeting_2025-03-08_08-00-00.md"_s, "# Small\n");
    // Sparse files: their size costs no disk.
    auto sized = [this](const QString& name, qint64 size) {
        QFile file(folder() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write("# Huge\n") > 0);
        ASSERT_TRUE(file.resize(size));
    };
    const QString over = u"meeting_2025-03-09_08-00-00.md"_s;
    // One byte over the limit.
    sized(over, MeetingFolder::kMaxFileBytes + 1);

    qsizetype before = logText().size();
    QStringList ids;
    for (const PastMeeting& m : runTask(archive.loadPastMeetings())) ids << m.id;
    EXPECT_EQ(ids, QStringList{u"meeting_2025-03-08_08-00-00.md"_s});
    QString logged = logText().mid(before);
    // 67108865 is kMaxFileBytes + 1, so the limit is 67108864 bytes, the 64 MB the log line names.
    EXPECT_EQ(logged.count(u"[Pralo] ERROR: Meeting file refused (list): "_s + over +
                           u" is larger than 64 MB (67108865 bytes)\n"_s),
              1)
        << logged.toStdString();

    before = logText().size();
    EnhancedMeetingNotes notes;
    notes.summary = u"Short."_s;
    // saveSummary refuses the oversize file before writing and gives a false result.
    EXPECT_FALSE(runTask(archive.saveSummary(over, notes)));
    logged = logText().mid(before);
    EXPECT_TRUE(logged.contains(u"(summary): "_s + over + u" is larger than 64 MB"_s))
        << logged.toStdString();
    // The refused file keeps its size.
    EXPECT_EQ(QFileInfo(folder() + u'/' + over).size(), MeetingFolder::kMaxFileBytes + 1);

    // Exactly the limit is read whole.
    const QString limit = u"meeting_2025-03-10_08-00-00.md"_s;
    sized(limit, MeetingFolder::kMaxFileBytes);
    QString refusal;
    const std::optional<QByteArray> bytes =
        MeetingFolder::readMeetingFile(folder(), limit, &refusal);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), MeetingFolder::kMaxFileBytes);
    EXPECT_TRUE(refusal.isEmpty()) << refusal.toStdString();
}

// ---- Search -----------------------------------------------------------------

TEST(MeetingSearch, QueriesMatchFieldsAndSnippetsShowTheLine) {
    // Builds a listed meeting from an id, a subject and whole file content.
    auto meeting = [](const QString& id, const QString& subject, const QString& content) {
        PastMeeting m;
        m.id = id;
        m.subject = subject;
        m.setContent(content);
        return m;
    };
    // 70 + 17 + 70 = 157 characters, past the 100 a snippet holds, with the word in the middle.
    const QString longLine = QString(70, u'x') + u" the Budget talk "_s + QString(70, u'y');
    QList<PastMeeting> all = {
        meeting(u"a"_s, u"Planning"_s,
                u"# Budget title\n**Date:** Budget\n\n**[0:01] A:** we need more budget\n"_s),
        meeting(u"b"_s, u"Budget review"_s, u"# x\n"_s),
        meeting(u"c"_s, u"Other"_s, u"# y\n"_s + longLine + u'\n'),
        meeting(u"d"_s, u"Nothing"_s, u"# z\n"_s),
        meeting(u"e"_s, u"Notes"_s, u"# n\n"_s),
    };
    // Meeting "d" holds the word only in its user notes.
    all[3].userNotes = u"about the BUDGET"_s;
    EnhancedMeetingNotes notes;
    notes.summary = u"budgets everywhere"_s;
    all[4].enhancedNotes = notes;

    MeetingModeController controller;
    // The typed query has blanks and a line feed around it; normalizing has to get rid of them
    // before matching.
    controller.setSearchQuery(u"  Budget \n"_s);
    QStringList ids;
    for (const PastMeeting& m : matchesSearch(all, normalizedSearchQuery(controller.searchQuery())))
        ids << m.id;
    // Each meeting matches through a different place: a content, b subject, c long line, d user
    // notes, e summary ("budgets").
    EXPECT_EQ(ids, (QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s}));
    EXPECT_TRUE(matchesSearch(all, u"absent"_s).isEmpty());

    // The snippet is the transcript line; the heading and "Date" lines holding the word are passed
    // over.
    EXPECT_EQ(controller.searchSnippet(all[0]), u"**[0:01] A:** we need more budget"_s);
    // A match in the subject alone gives no snippet.
    EXPECT_EQ(controller.searchSnippet(all[1]), std::nullopt) << "only the title holds it";
    const QString cut = *controller.searchSnippet(all[2]);
    // Cut at words either side, never inside the long ones.
    EXPECT_EQ(cut, u"\u2026the Budget talk\u2026"_s);

    // 100 characters whole, 101 cut, with an ellipsis only where it was cut.
    const QString hundred = u"budget"_s + QString(94, u'.');
    // "budget" plus 94 dots is exactly 100 characters and comes back whole with no ellipsis.
    EXPECT_EQ(searchSnippet(meeting(u"f"_s, {}, hundred), u"budget"_s), hundred);
    const QString longer = hundred + u'!';
    // 101 characters: cut after "budget", with one ellipsis only at the end.
    EXPECT_EQ(searchSnippet(meeting(u"g"_s, {}, longer), u"budget"_s), u"budget\u2026"_s);
    // Metadata lines qualify; the markers do not.
    EXPECT_EQ(
        searchSnippet(meeting(u"h"_s, {}, u"<!-- PRALO_META\nsubject: Budget\n"_s), u"budget"_s),
        u"subject: Budget"_s);
    // A match only in the user notes gives no snippet.
    EXPECT_EQ(controller.searchSnippet(all[3]), std::nullopt);
    controller.setSearchQuery(QString());
    // An empty query gives no snippet, even for a meeting with a matching line.
    EXPECT_EQ(controller.searchSnippet(all[0]), std::nullopt);
}

// Each case reads a one-line file and searches it with the normalized typed text.
TEST(MeetingSearch, ContentMatchesIgnoreCaseInEveryScript) {
    struct Case {
        const char* name;
        QString content;
        QString typed;
        bool found;
    };
    const Case cases[] = {
        {"ASCII capitals", u"Budget REVIEW at noon"_s, u"review"_s, true},
        {"typed capitals", u"budget review"_s, u"  BUDGET Review "_s, true},
        {"capital umlaut", u"Viel \u00C4RGER im B\u00FCro"_s, u"\u00E4rger"_s, true},
        {"accents that need no lower-casing", u"caf\u00E9 \u2014 na\u00EFve"_s,
         u"CAF\u00C9 \u2014"_s, true},
        {"capital accent", u"CAF\u00C9"_s, u"caf\u00E9"_s, true},
        {"Greek capitals", u"\u03A3\u039F\u03A6\u0399\u0391"_s, u"\u03C3\u03BF\u03C6"_s, true},
        {"sharp s is not ss", u"Stra\u00DFe"_s, u"strasse"_s, false},
        {"Kelvin sign is a k", u"5 \u212A left"_s, u"5 k"_s, true},
        {"dotted capital I", u"\u0130stanbul"_s, u"i\u0307stanbul"_s, true},
        {"dotted capital I is not a plain i", u"\u0130stanbul"_s, u"istanbul"_s, false},
        {"Japanese", u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8"_s,
         u"\u30C6\u30AD\u30B9\u30C8"_s, true},
        {"emoji", u"Go \U0001F680 Launch"_s, u"\U0001F680 LAUNCH"_s, true},
        {"after a byte-order mark", u"\uFEFFAgenda"_s, u"agenda"_s, true},
        {"across a line break", u"the end\nStart again"_s, u"end\nstart"_s, true},
        {"ends alike, middle differs", u"rarebir_d rarebirx"_s, u"rarebird"_s, false},
        {"one character", u"abcX"_s, u"x"_s, true},
        {"one character nowhere", u"abc"_s, u"x"_s, false},
        {"longer than the content", u"abc"_s, u"abcd"_s, false},
        {"non-letters keep their case bit", u"a@b [x]"_s, u"a`b"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto meeting =
            readPastMeeting(u"meeting_2025-01-01_00-00-00.md"_s, c.content.toUtf8());
        ASSERT_TRUE(meeting);
        const QString query = normalizedSearchQuery(c.typed);
        EXPECT_EQ(matchesSearch({*meeting}, query).size() == 1, c.found);
        // This check tests the case table, not the search: if it fails, the expected value itself
        // is wrong.
        EXPECT_EQ(c.content.toLower().contains(query), c.found) << "the case itself is wrong";
    }

    // Every place of the word, next to capitals and other scripts, before
    // and after blocks of sixteen bytes.
    for (int at = 0; at <= 40; ++at) {
        SCOPED_TRACE(at);
        for (const QString& word : {u"NeedLe"_s, u"NEEDLE"_s}) {
            // Odd offsets use 'Z', even ones "ü" at two bytes each in UTF-8, so the word starts at
            // many byte positions.
            const QString filler = at % 2 ? QString(at, u'Z') : QString(at, u'\u00FC');
            PastMeeting meeting;
            meeting.setContent(filler + word + u"Z"_s);
            // Both spellings are found by the lower-case query.
            EXPECT_EQ(matchesSearch({meeting}, u"needle"_s).size(), 1);
            // A query that differs only in its last letter finds nothing at any offset.
            EXPECT_TRUE(matchesSearch({meeting}, u"needlf"_s).isEmpty());
        }
    }
}

// The filtered list is recomputed both when the list loads and when the query changes.
TEST_F(MeetingFolderTest, TheFilteredListFollowsTheQueryAndTheList) {
    MeetingFolder archive(folder());
    MeetingModeController controller;
    writeAll(folder() + u"/meeting_2025-01-01_00-00-00.md"_s, "# One\nalpha\n");
    writeAll(folder() + u"/meeting_2025-01-02_00-00-00.md"_s, "# Two\nbeta\n");
    // The spy is connected before setArchive, so the load that setArchive starts is counted.
    QSignalSpy changes(&controller, &MeetingModeController::filteredPastMeetingsChanged);
    controller.setArchive(&archive);
    // The load is asynchronous, so the test waits until both files are listed.
    ASSERT_TRUE(waitUntil([&] { return controller.pastMeetings().size() == 2; }));
    EXPECT_EQ(controller.filteredPastMeetings().size(), 2);
    // The query's case does not matter: "ALPHA" finds the file with "alpha".
    controller.setSearchQuery(u"ALPHA"_s);
    ASSERT_EQ(controller.filteredPastMeetings().size(), 1);
    EXPECT_EQ(controller.filteredPastMeetings().first().subject, u"One"_s);
    // The list is also exposed as a Qt property.
    EXPECT_EQ(controller.property("filteredPastMeetings").value<QList<PastMeeting>>().size(), 1);
    // Exactly two signals: one for the load and one for the query.
    EXPECT_EQ(changes.count(), 2) << "one load, one query";
}

}  // namespace
}  // namespace pralo::test
