#pragma once

#include <memory>
#include <optional>

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace pralo {

// The value types of the meeting engine: plain values, copied on assignment.

// What a recording is: a meeting (speakers told apart by voice, AI notes
// afterwards) or a long transcription (one speaker, short chunks).
enum class MeetingMode { meeting, transcription };

QString rawValue(MeetingMode mode);
// Exactly "meeting" or "transcription"; any other text gives none.
std::optional<MeetingMode> meetingModeFromRaw(const QString& raw);

// The note templates, in their declaration order.
enum class MeetingTemplate { general, oneOnOne, standup, sprintPlanning, salesCall, interview };

QString rawValue(MeetingTemplate meetingTemplate);
// One of the six raw values exactly (case-sensitive); anything else gives none.
std::optional<MeetingTemplate> meetingTemplateFromRaw(const QString& raw);
QString displayName(MeetingTemplate meetingTemplate);
// The symbol image's name; the meeting tab maps it to a theme icon.
QString icon(MeetingTemplate meetingTemplate);
// Every template, in declaration order.
const QList<MeetingTemplate>& allMeetingTemplates();

struct SpeakerColor {
    double hue = 0;  // 0 to 1 on the colour wheel
    QString name;    // a lower-case colour word

    bool operator==(const SpeakerColor&) const = default;
};

// The six speaker colours; speaker n gets entry n mod 6.
const QList<SpeakerColor>& speakerPalette();
// "A" to "H", the initials of the first eight speakers.
const QStringList& speakerInitials();
// The palette entry for a speaker number or a saved line's speaker index.
const SpeakerColor& paletteColor(int index);

// One voice of a meeting. Two speakers are the same speaker when their ids
// are; a custom name never changes the value (names live with the controller).
struct Speaker {
    int id = 0;  // 0-based, in order of creation; always 0 in transcription mode
    QString label;
    QString initial;
    SpeakerColor color;

    // The speaker with this id: "Speaker <id + 1>", its initial and colour.
    static Speaker numbered(int id);

    bool operator==(const Speaker& other) const { return id == other.id; }
};

// One transcribed chunk of the running meeting. Never changed after creation.
struct TranscriptSegment {
    QUuid id;
    int index = 0;         // the chunk's number within the meeting (may have gaps)
    double timestamp = 0;  // seconds from the start to the chunk's cut
    QString text;          // never empty
    Speaker speaker;
};

// A part of a meeting whose text has not come: its transcription failed (or
// was still under way when the stop stopped waiting). Its audio is kept, so
// that it can be sent again, until its text is in the meeting's file.
struct MeetingPart {
    int index = 0;         // the chunk's number within the meeting
    double timestamp = 0;  // seconds from the start to the chunk's cut
    Speaker speaker;
    QString audioPath;  // its WAV file

    bool operator==(const MeetingPart&) const = default;
};

// Sorts by chunk index, ascending: the order of cutting, whatever order the
// transcriptions finished in.
void sortSegmentsByIndex(QList<TranscriptSegment>& segments);
// One speaker per id, in order of first appearance.
QList<Speaker> uniqueSpeakers(const QList<TranscriptSegment>& segments);

// Whole seconds (fraction cut off) as "m:ss"; minutes grow past 59.
QString minutesAndSeconds(double seconds);

struct NoteSection {
    QString heading;
    QStringList items;

    bool operator==(const NoteSection&) const = default;
};

// Structured AI notes of one meeting; list items are bullet texts without
// the bullet.
struct EnhancedMeetingNotes {
    QString title;
    QStringList attendees;
    QString summary;
    QStringList keyDecisions;
    QStringList actionItems;
    QStringList discussionPoints;
    QStringList followUps;
    QList<NoteSection> additionalSections;  // in the order they appeared

    bool operator==(const EnhancedMeetingNotes&) const = default;
};

// One transcript line of a saved meeting.
struct PastMeetingSegment {
    QUuid id;
    QString timestamp;  // "m:ss" as written
    QString speakerLabel;
    int speakerIndex = 0;  // order of first appearance of the label in the file
    QString text;
    bool bookmarked = false;  // the line carried the bookmark star
};

}  // namespace pralo
// Lists of saved lines grow by moving their bytes, not line by line.
Q_DECLARE_TYPEINFO(pralo::PastMeetingSegment, Q_RELOCATABLE_TYPE);
namespace pralo {

// A saved meeting as read back from its file.
struct PastMeeting {
    QString id;  // the file name
    QDateTime date;
    QString displayDate;
    QString subject;
    QString duration;  // "m:ss" as written
    int segmentCount = 0;
    int speakerCount = 0;
    std::optional<EnhancedMeetingNotes> enhancedNotes;
    QString userNotes;
    QMap<QString, QString> speakerNames;  // label to custom name
    QSet<QString> bookmarkedTimestamps;
    std::optional<MeetingTemplate> meetingTemplate;
    std::optional<MeetingMode> mode;
    bool isMarkdown = true;
    // Parts of the meeting whose audio is kept beside its file because their
    // transcription did not come.
    int missingParts = 0;

    // The notes' title, else the subject, else "Transcription" or "Meeting".
    QString displayTitle() const;

    // The whole file as read. A folder of long meetings is held as the files'
    // UTF-8 bytes (half the size of the text) and decoded when a view asks.
    QString content() const;
    // The content's UTF-8 bytes.
    QByteArray contentUtf8() const;
    void setContent(const QString& content);
    // Bytes already checked to be UTF-8, as the reader has them.
    void setContentUtf8(QByteArray utf8);

    // The transcript lines of the content, in file order. They are parsed
    // when first asked for (only a meeting that is opened needs them) and
    // then shared by every copy of this meeting; each load's lines have new
    // identifiers.
    const QList<PastMeetingSegment>& segments() const;

    // The content lower-cased in UTF-8 when lower-casing changes more than
    // ASCII letters; null when the content's bytes themselves are searched
    // with ASCII letters compared without case.
    QByteArray searchText() const;

private:
    struct Text;
    std::shared_ptr<Text> text_;
};

// Types of the controller's published properties.
using SpeakerNames = QMap<int, QString>;
using Bookmarks = QSet<int>;
using OptionalNotes = std::optional<EnhancedMeetingNotes>;

}  // namespace pralo

Q_DECLARE_METATYPE(pralo::TranscriptSegment)
Q_DECLARE_METATYPE(pralo::PastMeeting)
Q_DECLARE_METATYPE(pralo::EnhancedMeetingNotes)
Q_DECLARE_METATYPE(pralo::OptionalNotes)
