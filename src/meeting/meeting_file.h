#pragma once

#include <optional>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include "meeting/meeting_types.h"

namespace pralo {

// The meeting file: a Markdown document (title, header fields, notes, the
// user's notes, the transcript) followed by a metadata block in an HTML
// comment from which the list of saved meetings is rebuilt. Writing and
// reading are plain functions of text, so the controller, the folder and the
// tests share them.

// Everything one meeting file is written from.
struct MeetingRecord {
    OptionalNotes enhancedNotes;
    QString subject;
    QDateTime date;  // the meeting's start; names the file and fills the date line
    double elapsedTime = 0;
    QList<TranscriptSegment> segments;
    SpeakerNames speakerNames;
    MeetingTemplate meetingTemplate = MeetingTemplate::general;
    MeetingMode meetingMode = MeetingMode::meeting;
    QString userNotes;
    Bookmarks bookmarks;
    // Parts whose text has not come; their audio is kept beside the file (the
    // file itself does not mention them).
    QList<MeetingPart> missingParts;
};

// "meeting_yyyy-MM-dd_HH-mm-ss.md" of a date in local time.
QString meetingFileName(const QDateTime& date);
// The date parsed from a file name of that form (".md", or ".txt" for the
// older format); the first day of year 1 when the name has another form.
QDateTime meetingDateFromFileName(const QString& fileName);
// The first day of year 1: sorts after every real date.
QDateTime distantPast();
// A date as the lists, the files and e-mails show it: the locale's medium date
// and short time, to the minute.
QString meetingDateText(const QDateTime& date);
// The time of day of that text alone ("10:42 AM" in American English).
QString meetingTimeText(const QDateTime& date);

// A text as it goes into a one-line element of a file (a title, a header or
// metadata line, a transcript line, a list item, an e-mail subject): every
// line break becomes a space, so that it stays on its line.
QString oneLine(const QString& text);

// Display names of the speakers: the custom name for the speaker's id, else
// its label; same order.
QStringList speakerDisplayNames(const QList<Speaker>& speakers, const SpeakerNames& names);
// "Speaker <id + 1>=<name>" per custom name, joined by "|".
QString speakerNamesMetadataEntries(const SpeakerNames& names);

// The document part of the file (also what "Copy Formatted" copies).
QString formattedMarkdown(const MeetingRecord& meeting);
// The notes sections ("## Summary" ... "## Follow-ups", then the additional
// sections); empty for notes with nothing in them.
QString notesMarkdownSections(const EnhancedMeetingNotes& notes);
// Two line feeds, the opening marker, the key lines and the closing marker.
QString metadataBlock(const MeetingRecord& meeting);
// The whole file: the document and its metadata block.
QString meetingFileContent(const MeetingRecord& meeting);
// The file text with its notes sections replaced by `notes` (inserted before
// "## My Notes", "## Transcript" or the metadata block, else at the end);
// everything else stays byte for byte.
QString withNotesSections(const QString& content, const EnhancedMeetingNotes& notes);

// The file text with a transcript line for a segment that came late put in
// its place by time (after the lines of the same second or earlier), the
// segment count raised, and the speaker added to the attendees when new.
// The text as it is when a line of the same second and text is there already
// (the segment was placed before). None when the text has no transcript
// section to put it in.
std::optional<QString> withPlacedSegment(const QString& content, double timestamp,
                                         const Speaker& speaker, const QString& text);

// Values of a file's metadata block.
struct MeetingMetadata {
    QString subject;
    QString duration;
    int segments = 0;
    int speakers = 0;
    QString meetingTemplate = QStringLiteral("general");
    QString mode = QStringLiteral("meeting");
    QMap<QString, QString> speakerNames;
    QSet<QString> bookmarks;
    QString userNotes;

    bool operator==(const MeetingMetadata&) const = default;
};

// The last complete metadata block of the content; without one, the subject
// from the first "# " line and the defaults.
MeetingMetadata parseMeetingMetadata(const QString& content);
// Every transcript line ("**[m:ss] Name:** text", stars removed), in order.
QList<PastMeetingSegment> parseTranscriptLines(const QString& content);
// The notes sections of a file; none when there are none.
std::optional<EnhancedMeetingNotes> parseNotesSections(const QString& content);

// The header line of the older plain-text files.
struct LegacyHeader {
    QString duration;
    int segmentCount = 0;
    int speakerCount = 0;
};
LegacyHeader parseLegacyTranscript(const QString& content);

// A saved meeting from its file name and bytes; none when the bytes are not
// UTF-8 or the name is not a meeting file's (".md" or ".txt"). The meeting
// keeps the bytes as its content.
std::optional<PastMeeting> readPastMeeting(const QString& fileName, QByteArray bytes);

// A search query as it is matched: trimmed and lower-cased.
QString normalizedSearchQuery(const QString& query);
// The meetings in which the normalised query occurs (subject, content, user
// notes, notes title or summary), order kept.
QList<PastMeeting> matchesSearch(const QList<PastMeeting>& meetings, const QString& lowerQuery);
// The first line of the meeting's content holding the query (header lines
// left out), cut to 80 characters around the match when longer than 100.
std::optional<QString> searchSnippet(const PastMeeting& meeting, const QString& query);

// Whether a file name may be touched inside the meetings folder: a bare name
// ending in ".md" or ".txt", without separators, "..", control characters
// or a leading dot.
bool isMeetingFileName(const QString& fileName);

}  // namespace pralo
