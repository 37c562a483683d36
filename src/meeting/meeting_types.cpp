/*
 * Implements the helpers of the meeting value types. These convert modes and templates to and from
 * their raw strings, give template names and icons, hand out speaker colours and initials, order
 * segments and de-duplicate speakers, format times, and pick a saved meeting's title. All template
 * data lives in one table, kTemplates; its row order is the order of allMeetingTemplates, and
 * every lookup scans it linearly. The lists are function-local statics, built on the first call
 * and returned by reference.
 */
#include "meeting/meeting_types.h"

#include <algorithm>
#include <cmath>

namespace pralo {

namespace {

// One template row: enum value, raw key, display name and symbol image name.
struct TemplateInfo {
    MeetingTemplate value;
    const char* raw;
    const char* displayName;
    const char* icon;
};

// Each enum value needs its own row here, or info falls back to the general row for it.
constexpr TemplateInfo kTemplates[] = {
    {MeetingTemplate::general, "general", "General", "rectangle.3.group.bubble"},
    {MeetingTemplate::oneOnOne, "oneOnOne", "1:1", "person.2"},
    {MeetingTemplate::standup, "standup", "Standup", "figure.stand"},
    {MeetingTemplate::sprintPlanning, "sprintPlanning", "Sprint Planning", "list.bullet.clipboard"},
    {MeetingTemplate::salesCall, "salesCall", "Sales Call", "phone"},
    {MeetingTemplate::interview, "interview", "Interview", "person.badge.clock"},
};

// Linear scan. A value with no row gets row 0, so rawValue, displayName and icon always return a
// string.
const TemplateInfo& info(MeetingTemplate t) {
    for (const TemplateInfo& i : kTemplates) {
        if (i.value == t) return i;
    }
    return kTemplates[0];
}

}  // namespace

// Any mode other than transcription is written as "meeting".
QString rawValue(MeetingMode mode) {
    return mode == MeetingMode::transcription ? QStringLiteral("transcription")
                                              : QStringLiteral("meeting");
}

std::optional<MeetingMode> meetingModeFromRaw(const QString& raw) {
    if (raw == QLatin1String("meeting")) return MeetingMode::meeting;
    if (raw == QLatin1String("transcription")) return MeetingMode::transcription;
    return std::nullopt;
}

QString rawValue(MeetingTemplate meetingTemplate) {
    return QString::fromLatin1(info(meetingTemplate).raw);
}

// Exact, case-sensitive comparison, so "OneOnOne" or " general" gives none.
std::optional<MeetingTemplate> meetingTemplateFromRaw(const QString& raw) {
    for (const TemplateInfo& i : kTemplates) {
        if (raw == QLatin1String(i.raw)) return i.value;
    }
    return std::nullopt;
}

QString displayName(MeetingTemplate meetingTemplate) {
    return QString::fromLatin1(info(meetingTemplate).displayName);
}

QString icon(MeetingTemplate meetingTemplate) {
    return QString::fromLatin1(info(meetingTemplate).icon);
}

const QList<MeetingTemplate>& allMeetingTemplates() {
    static const QList<MeetingTemplate> all = [] {
        QList<MeetingTemplate> list;
        for (const TemplateInfo& i : kTemplates) list << i.value;
        return list;
    }();
    return all;
}

// The order decides the colours: speaker 0 is blue, speaker 1 purple, and so on, with speaker 6
// blue again.
const QList<SpeakerColor>& speakerPalette() {
    static const QList<SpeakerColor> palette = {
        {0.58, QStringLiteral("blue")},   {0.85, QStringLiteral("purple")},
        {0.08, QStringLiteral("orange")}, {0.35, QStringLiteral("green")},
        {0.0, QStringLiteral("red")},     {0.48, QStringLiteral("teal")},
    };
    return palette;
}

const QStringList& speakerInitials() {
    static const QStringList initials = {
        QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
        QStringLiteral("E"), QStringLiteral("F"), QStringLiteral("G"), QStringLiteral("H"),
    };
    return initials;
}

// The double modulo keeps the result in 0 to n-1 for negative indexes too. For example, -1 gives
// (-1 + 6) % 6 = 5 (teal), and 7 gives 1 (purple). The palette is never empty.
const SpeakerColor& paletteColor(int index) {
    const QList<SpeakerColor>& palette = speakerPalette();
    const qsizetype n = palette.size();
    return palette[((index % n) + n) % n];
}

// Example: id 0 gives "Speaker 1", "A" and blue. Id 9 gives "Speaker 10", initial "10" (past the
// eight letters) and palette entry 9 mod 6 = 3, green.
Speaker Speaker::numbered(int id) {
    Speaker s;
    s.id = id;
    s.label = QStringLiteral("Speaker ") + QString::number(id + 1);
    s.initial =
        id >= 0 && id < speakerInitials().size() ? speakerInitials()[id] : QString::number(id + 1);
    s.color = paletteColor(id);
    return s;
}

// std::sort is not stable, so segments sharing an index may come out in either order.
void sortSegmentsByIndex(QList<TranscriptSegment>& segments) {
    std::sort(
        segments.begin(), segments.end(),
        [](const TranscriptSegment& a, const TranscriptSegment& b) { return a.index < b.index; });
}

// Identity is the id alone; the kept value is the speaker of that id's first segment.
QList<Speaker> uniqueSpeakers(const QList<TranscriptSegment>& segments) {
    QList<Speaker> speakers;
    QSet<int> seen;
    for (const TranscriptSegment& segment : segments) {
        if (seen.contains(segment.speaker.id)) continue;
        seen.insert(segment.speaker.id);
        speakers << segment.speaker;
    }
    return speakers;
}

// The fraction is truncated, so 125.9 gives 125, which is "2:05", and 3700 gives "61:40".
QString minutesAndSeconds(double seconds) {
    const auto whole = static_cast<long long>(std::trunc(seconds));
    return QString::asprintf("%lld:%02lld", whole / 60, whole % 60);
}

// Notes whose title is empty fall through to the subject. A missing mode counts as a meeting.
QString PastMeeting::displayTitle() const {
    if (enhancedNotes && !enhancedNotes->title.isEmpty()) return enhancedNotes->title;
    if (!subject.isEmpty()) return subject;
    return mode == MeetingMode::transcription ? QStringLiteral("Transcription")
                                              : QStringLiteral("Meeting");
}

}  // namespace pralo
