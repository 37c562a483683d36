/*
 * Unit tests for the meeting value types and transcript text helpers. They cover raw string round
 * trips for modes and templates, how numbered speakers get their labels, initials and colours,
 * segment ordering, time formatting and the fallback rules for a past meeting's title. They also
 * check filler-word cleanup and the filter that drops stock phrases and scraps. Each test is
 * table-driven, with SCOPED_TRACE or a streamed value naming the failing row.
 */
#include <gtest/gtest.h>

#include "meeting/meeting_text.h"
#include "meeting/meeting_types.h"

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pralo {
namespace {

// Parsing is exact and case-sensitive. Each raw value must come back as the same enum value, and
// every near miss in the list below must give an empty optional.
TEST(MeetingTypes, RawValuesRoundTripAndNothingElseIsAccepted) {
    for (MeetingMode mode : {MeetingMode::meeting, MeetingMode::transcription}) {
        EXPECT_EQ(meetingModeFromRaw(rawValue(mode)), mode);
    }
    EXPECT_EQ(rawValue(MeetingMode::meeting), "meeting");
    EXPECT_EQ(rawValue(MeetingMode::transcription), "transcription");

    struct Template {
        MeetingTemplate value;
        const char* raw;
        const char* displayName;
        const char* icon;
    };
    // Table order is also the order allMeetingTemplates() must return, so adding a template means
    // adding a row here in the right place.
    const Template templates[] = {
        {MeetingTemplate::general, "general", "General", "rectangle.3.group.bubble"},
        {MeetingTemplate::oneOnOne, "oneOnOne", "1:1", "person.2"},
        {MeetingTemplate::standup, "standup", "Standup", "figure.stand"},
        {MeetingTemplate::sprintPlanning, "sprintPlanning", "Sprint Planning",
         "list.bullet.clipboard"},
        {MeetingTemplate::salesCall, "salesCall", "Sales Call", "phone"},
        {MeetingTemplate::interview, "interview", "Interview", "person.badge.clock"},
    };
    QList<MeetingTemplate> order;
    for (const Template& t : templates) {
        SCOPED_TRACE(t.raw);
        EXPECT_EQ(rawValue(t.value), t.raw);
        EXPECT_EQ(meetingTemplateFromRaw(QString::fromLatin1(t.raw)), t.value);
        EXPECT_EQ(displayName(t.value), t.displayName);
        EXPECT_EQ(icon(t.value), t.icon);
        order << t.value;
    }
    // The list is built from the table in row order, so this checks both the membership and the
    // order of the templates.
    EXPECT_EQ(allMeetingTemplates(), order);

    // Rejected inputs include a trailing space, the empty string, other casings such as "General"
    // or "OneOnOne", and spaced or underscored spellings. Both parsers must refuse all of them.
    for (const char* raw : {"Meeting", "meeting ", "", "one_on_one", "OneOnOne", "oneonone",
                            "General", "sprint planning"}) {
        SCOPED_TRACE(raw);
        EXPECT_FALSE(meetingModeFromRaw(QString::fromLatin1(raw)));
        EXPECT_FALSE(meetingTemplateFromRaw(QString::fromLatin1(raw)));
    }
}

TEST(MeetingTypes, NumberedSpeakersTakeInitialAndWrappingColour) {
    struct Case {
        int id;
        const char* label;
        const char* initial;
        const char* colour;
        double hue;
    };
    // Labels count from 1 while ids count from 0. Initials run A to H for ids 0 to 7, then switch
    // to the label's number, so id 8 gives "9" and id 13 gives "14". Colours cycle through six
    // palette entries, so id 6 is blue again and id 13 (13 mod 6 = 1) is purple.
    const Case cases[] = {
        {0, "Speaker 1", "A", "blue", 0.58},   {1, "Speaker 2", "B", "purple", 0.85},
        {2, "Speaker 3", "C", "orange", 0.08}, {3, "Speaker 4", "D", "green", 0.35},
        {4, "Speaker 5", "E", "red", 0.0},     {5, "Speaker 6", "F", "teal", 0.48},
        {6, "Speaker 7", "G", "blue", 0.58},   {7, "Speaker 8", "H", "purple", 0.85},
        {8, "Speaker 9", "9", "orange", 0.08}, {13, "Speaker 14", "14", "purple", 0.85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const Speaker s = Speaker::numbered(c.id);
        EXPECT_EQ(s.id, c.id);
        EXPECT_EQ(s.label, c.label);
        EXPECT_EQ(s.initial, c.initial);
        EXPECT_EQ(s.color.name, c.colour);
        EXPECT_DOUBLE_EQ(s.color.hue, c.hue);
    }
    // Identity is the id alone.
    Speaker renamed = Speaker::numbered(1);
    renamed.label = QStringLiteral("Ada");
    renamed.color = speakerPalette()[4];
    // The label and colour were both changed, yet the speakers still compare equal because only
    // the id is compared.
    EXPECT_EQ(renamed, Speaker::numbered(1));
    EXPECT_FALSE(Speaker::numbered(1) == Speaker::numbered(2));
}

// Builds a segment with a fresh random id, so two segments are never equal by id, plus the given
// index and numbered speaker.
TranscriptSegment segment(int index, int speaker) {
    TranscriptSegment s;
    s.id = QUuid::createUuid();
    s.index = index;
    s.speaker = Speaker::numbered(speaker);
    s.text = QStringLiteral("chunk %1").arg(index);
    return s;
}

TEST(MeetingTypes, SegmentsSortByIndexAndSpeakersAreListedByFirstAppearance) {
    QList<TranscriptSegment> segments = {segment(3, 1), segment(0, 0), segment(2, 1),
                                         segment(5, 2)};
    // Sorting must keep gaps: index 1 and index 4 never existed, and none is invented.
    sortSegmentsByIndex(segments);
    QList<int> indexes;
    for (const auto& s : segments) indexes << s.index;
    EXPECT_EQ(indexes, (QList<int>{0, 2, 3, 5})) << "a gap where a chunk gave no text";

    // Speaker 1 appears first, then 0, then 1 again, then 2. The result lists each id once, in the
    // order it first appears, and an empty input gives an empty list.
    const QList<TranscriptSegment> arrival = {segment(0, 1), segment(1, 0), segment(2, 1),
                                              segment(3, 2)};
    QList<int> ids;
    for (const Speaker& s : uniqueSpeakers(arrival)) ids << s.id;
    EXPECT_EQ(ids, (QList<int>{1, 0, 2}));
    EXPECT_TRUE(uniqueSpeakers({}).isEmpty());
}

TEST(MeetingTypes, MinutesAndSecondsCutTheFractionAndKeepCountingMinutes) {
    // Fractions are cut, not rounded, so 59.99 gives "0:59". Minutes never roll into hours: 3725.9
    // s is 62 min 5.9 s, shown as "62:05".
    const std::pair<double, const char*> cases[] = {
        {0.0, "0:00"},  {0.4, "0:00"},     {59.99, "0:59"},
        {60.0, "1:00"}, {3725.9, "62:05"}, {4503.0, "75:03"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(minutesAndSeconds(seconds), text) << seconds;
    }
}

TEST(MeetingTypes, PastMeetingTitleFallsBackFromNotesToSubjectToMode) {
    EnhancedMeetingNotes titled;
    titled.title = QStringLiteral("Roadmap review");
    EnhancedMeetingNotes untitled;
    untitled.summary = QStringLiteral("We talked.");
    struct Case {
        std::optional<EnhancedMeetingNotes> notes;
        const char* subject;
        std::optional<MeetingMode> mode;
        const char* title;
    };
    // The notes' title wins when it is set. Otherwise the subject is used when it is non-empty.
    // Otherwise the mode's name is used, and a missing mode counts as "Meeting". The last two rows
    // show the rule holds whether notes are absent or only untitled.
    const Case cases[] = {
        {titled, "Weekly", MeetingMode::meeting, "Roadmap review"},
        {untitled, "Weekly", MeetingMode::meeting, "Weekly"},
        {untitled, "", MeetingMode::meeting, "Meeting"},
        {untitled, "", std::nullopt, "Meeting"},
        {untitled, "", MeetingMode::transcription, "Transcription"},
        {std::nullopt, "", MeetingMode::transcription, "Transcription"},
        {std::nullopt, "Lecture", MeetingMode::transcription, "Lecture"},
    };
    for (const Case& c : cases) {
        PastMeeting m;
        m.enhancedNotes = c.notes;
        m.subject = QString::fromUtf8(c.subject);
        m.mode = c.mode;
        EXPECT_EQ(m.displayTitle(), c.title);
    }
}

TEST(MeetingText, FillersGoAndTheWordsAroundThemStayApart) {
    // Only whole filler words go, so "Umbrellas", "duh" and "hmmm" stay. Case matters: "Um" goes
    // but "UH" stays. Two-word fillers must match whole words, so "you knowledge" stays. An aside
    // like ", like," is removed only when text follows it. Afterwards leading commas are stripped,
    // the ends are trimmed, and runs of whitespace collapse to one space while a lone tab is kept.
    const std::pair<const char*, const char*> cases[] = {
        {"Um, so, uh, we should ship", "so, we should ship"},
        {"It was, you know, fine", "It was fine"},
        {"I like it", "I like it"},
        {"Umbrellas ahead", "Umbrellas ahead"},
        {"Hmm, ah well, uh", "well,"},
        {"we need uh more tests", "we need more tests"},
        {"so, like, the build broke", "so the build broke"},
        {"it was, like, ", "it was, like,"},  // nothing follows the aside
        {"a duh moment and hmmm", "a duh moment and hmmm"},
        {"the knowledge, you knowledge", "the knowledge, you knowledge"},
        {"UH stays, Um goes", "UH stays, goes"},
        {"  spaced   out\ttext  ", "spaced out\ttext"},  // only runs of two or more
        {", , leading commas", "leading commas"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(cleanFillers(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
    }
}

TEST(MeetingText, StockPhrasesAndScrapsAreDropped) {
    // A text is dropped when it is a known stock phrase (even in quotes or with other
    // punctuation), when it has only punctuation or whitespace, or when it has fewer than three
    // characters. "été" is five UTF-8 bytes but three QString characters, so it is kept.
    const std::pair<const char*, bool> cases[] = {
        {"Thank you.", true},
        {"...", true},
        {"OK!", true},
        {"  ", true},
        {"", true},
        {"Thanks for watching!", true},
        {"\"Got it.\"", true},
        {"Yes", true},
        {"ja", true},              // fewer than three characters
        {"\u00e9t\u00e9", false},  // three characters, not a stock phrase
        {"Okay, let's start", false},
        {"Thank you all for coming", false},
        {"The budget is approved.", false},
    };
    for (const auto& [text, dropped] : cases) {
        EXPECT_EQ(isMeetingHallucination(QString::fromUtf8(text)), dropped) << text;
    }
    // This pins the size of the stock phrase list, so editing the list means updating this count.
    EXPECT_EQ(meetingHallucinationPhrases().size(), 52);
}

}  // namespace
}  // namespace pralo
