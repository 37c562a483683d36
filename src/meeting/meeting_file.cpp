#include "meeting/meeting_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <mutex>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <QHash>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUuid>
#include <QtAlgorithms>

#include "core/text_units.h"

namespace pralo {

using namespace Qt::StringLiterals;

namespace {

const QString kOpenMarker = u"<!-- PRALO_META"_s;
const QString kCloseMarker = u"PRALO_META -->"_s;
const QString kStar = u" \u2B50"_s;
constexpr char16_t kStarChar = 0x2B50;
const QString kFileNamePattern = u"yyyy-MM-dd_HH-mm-ss"_s;

// The five fixed notes sections, in file order.
const QString kSummary = u"## Summary"_s;
const QString kKeyDecisions = u"## Key Decisions"_s;
const QString kActionItems = u"## Action Items"_s;
const QString kDiscussionPoints = u"## Discussion Points"_s;
const QString kFollowUps = u"## Follow-ups"_s;
const QStringList kNotesHeadings = {kSummary, kKeyDecisions, kActionItems, kDiscussionPoints,
                                    kFollowUps};

// Blanks and tabs at both ends (line breaks and carriage returns stay).
QStringView trimBlanks(QStringView text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text[start])) ++start;
    while (end > start && blank(text[end - 1])) --end;
    return text.mid(start, end - start);
}
QString trimBlanks(const QString& text) {
    return trimBlanks(QStringView(text)).toString();
}

// Where `first` followed by `second` (and `third`, when given) first
// stands in `text`; -1 when nowhere.
qsizetype indexOfPair(QStringView text, char16_t first, char16_t second, char16_t third = 0) {
    const qsizetype needed = third ? 3 : 2;
    for (qsizetype at = text.indexOf(QChar(first)); at >= 0 && at + needed <= text.size();
         at = text.indexOf(QChar(first), at + 1)) {
        if (text[at + 1].unicode() == second && (!third || text[at + 2].unicode() == third))
            return at;
    }
    return -1;
}

// Where `a` or `b` first stands in `text` at or after `from`; -1 when
// neither does. Eight characters are compared at a time where SSE2 is at
// hand.
qsizetype indexOfEither(QStringView text, qsizetype from, char16_t a, char16_t b) {
    const char16_t* chars = reinterpret_cast<const char16_t*>(text.data());
    const qsizetype size = text.size();
    qsizetype i = from;
#ifdef __SSE2__
    const __m128i wantA = _mm_set1_epi16(short(a));
    const __m128i wantB = _mm_set1_epi16(short(b));
    for (; i + 8 <= size; i += 8) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars + i));
        const int hits = _mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi16(block, wantA), _mm_cmpeq_epi16(block, wantB)));
        if (hits) return i + qCountTrailingZeroBits(uint(hits)) / 2;
    }
#endif
    for (; i < size; ++i)
        if (chars[i] == a || chars[i] == b) return i;
    return -1;
}

// The start of the first line at or after `from` (a line's start) whose
// first character after blanks and tabs is "#" or "<"; -1 when none is.
qsizetype nextMarkedLine(QStringView text, qsizetype from) {
    for (qsizetype at = indexOfEither(text, from, u'#', u'<'); at >= 0;
         at = indexOfEither(text, at + 1, u'#', u'<')) {
        qsizetype start = at;
        while (start > from && (text[start - 1] == u' ' || text[start - 1] == u'\t')) --start;
        if (start == from || text[start - 1] == u'\n') return start;
    }
    return -1;
}

// A random (version 4) identifier. Lines of saved meetings get new ones at
// every load, hundreds of thousands for a large folder: drawn from the
// seeded generator instead of one system call each.
QUuid randomId() {
    // One generator per thread, seeded from the shared one: the threads that
    // read a folder do not queue for its lock.
    thread_local QRandomGenerator64 generator = [] {
        quint32 seed[8];
        QRandomGenerator::global()->fillRange(seed);
        return QRandomGenerator64(seed, 8);
    }();
    quint64 bits[2];
    generator.fillRange(bits);
    QUuid id;
    id.data1 = uint(bits[0] >> 32);
    id.data2 = ushort(bits[0] >> 16);
    id.data3 = ushort((bits[0] & 0x0fff) | 0x4000);
    id.data4[0] = uchar(((bits[1] >> 56) & 0x3f) | 0x80);
    for (int i = 1; i < 8; ++i) id.data4[i] = uchar(bits[1] >> (8 * (7 - i)));
    return id;
}

// Every character that ends a line somewhere: the line feed this format
// splits at, and those other readers and editors split at.
bool isLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x85 || u == 0x2028 ||
           u == 0x2029;
}

// A line of free text in the body (the summary, the user's notes) that would
// read as a heading, a marker or a transcript line gets a Markdown escape in
// front: it shows the same and is read as plain text.
QString plainTextLine(const QString& line) {
    const QStringView t = QStringView(line).trimmed();
    if (t.startsWith(u'#') || t.startsWith(u'<') || t.startsWith(u'[') || t.startsWith(u"**["))
        return u'\\' + line;
    return line;
}

// White space and line breaks at both ends.
QString trimSpace(const QString& text) {
    return text::trimmed(text, text::isSpace);
}

// A decimal integer: an optional sign, then digits only; 0 otherwise.
int decimal(const QString& text) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    if (at == text.size()) return 0;
    qint64 value = 0;
    for (; at < text.size(); ++at) {
        const char16_t c = text[at].unicode();
        if (c < u'0' || c > u'9') return 0;
        value = value * 10 + (c - u'0');
        if (value > std::numeric_limits<int>::max()) return 0;
    }
    return int(negative ? -value : value);
}

void appendBullets(QString& out, const QStringList& items, const QString& bullet) {
    for (const QString& item : items) out += bullet + oneLine(item) + u'\n';
}

void appendListSection(QString& out, const QString& heading, const QStringList& items,
                       const QString& bullet = u"- "_s) {
    if (items.isEmpty()) return;
    out += heading + u"\n\n"_s;
    appendBullets(out, items, bullet);
    out += u'\n';
}

bool startsWithAny(const QString& text, const QStringList& prefixes) {
    for (const QString& prefix : prefixes)
        if (text.startsWith(prefix)) return true;
    return false;
}

// Where a complete metadata block's text lies: from the end of the opening
// marker to the start of the closing one.
struct BlockSpan {
    qsizetype from = -1;
    qsizetype to = -1;
};

bool atLineStart(const QString& content, qsizetype at) {
    qsizetype i = at;
    while (i > 0 && (content[i - 1] == u' ' || content[i - 1] == u'\t')) --i;
    return i == 0 || content[i - 1] == u'\n';
}

// The last complete block. Markers that open a line come first: the writer
// puts them there, while the same words inside a subject or the user's notes
// stand after a key. A file whose markers all stand inside lines (made by
// hand) is read by its first such pair.
std::optional<BlockSpan> lastMetadataBlock(const QString& content) {
    std::optional<BlockSpan> found;
    for (qsizetype open = content.indexOf(kOpenMarker); open >= 0;
         open = content.indexOf(kOpenMarker, open + 1)) {
        if (!atLineStart(content, open)) continue;
        const qsizetype from = open + kOpenMarker.size();
        qsizetype close = content.indexOf(kCloseMarker, from);
        while (close >= 0 && !atLineStart(content, close))
            close = content.indexOf(kCloseMarker, close + 1);
        if (close < 0) close = content.indexOf(kCloseMarker, from);
        if (close < 0) continue;
        found = BlockSpan{from, close};
    }
    if (found) return found;
    const qsizetype open = content.indexOf(kOpenMarker);
    if (open < 0) return std::nullopt;
    const qsizetype from = open + kOpenMarker.size();
    const qsizetype close = content.indexOf(kCloseMarker, from);
    if (close < 0) return std::nullopt;
    return BlockSpan{from, close};
}

}  // namespace

QString meetingFileName(const QDateTime& date) {
    return u"meeting_"_s + date.toLocalTime().toString(kFileNamePattern) + u".md"_s;
}

QDateTime distantPast() {
    return QDateTime(QDate(1, 1, 1), QTime(0, 0));
}

QDateTime meetingDateFromFileName(const QString& fileName) {
    QString extension;
    if (fileName.endsWith(u".md"_s)) {
        extension = u".md"_s;
    } else if (fileName.endsWith(u".txt"_s)) {
        extension = u".txt"_s;
    } else {
        return distantPast();
    }
    // The names this program writes, read by hand: two digits (four for the
    // year) at fixed places. Anything else, an impossible day or a time the
    // clock skips over, is left to the general reader below.
    const QStringView stem = QStringView(fileName).chopped(extension.size());
    static constexpr char kShape[] = "meeting_dddd-dd-dd_dd-dd-dd";
    if (stem.size() == qsizetype(sizeof kShape) - 1) {
        bool fits = true;
        for (qsizetype i = 0; fits && i < stem.size(); ++i) {
            const char16_t c = stem[i].unicode();
            fits = kShape[i] == 'd' ? c >= u'0' && c <= u'9' : c == char16_t(kShape[i]);
        }
        auto number = [&](qsizetype at, qsizetype digits) {
            int value = 0;
            for (qsizetype i = at; i < at + digits; ++i)
                value = value * 10 + (stem[i].unicode() - u'0');
            return value;
        };
        if (fits) {
            const QDate day(number(8, 4), number(13, 2), number(16, 2));
            const QTime time(number(19, 2), number(22, 2), number(25, 2));
            if (day.isValid() && time.isValid()) {
                const QDateTime date(day, time);
                if (date.isValid() && date.date() == day && date.time() == time) return date;
            }
        }
    }
    const QString format = u"'meeting_'"_s + kFileNamePattern + u"'"_s + extension + u"'"_s;
    const QDateTime date = QDateTime::fromString(fileName, format);
    return date.isValid() ? date : distantPast();
}

namespace {

// The locale's short time format without its seconds: some locales, the C
// locale among them, count seconds in their short time ("HH:mm:ss"). A
// seconds field goes together with the separator in front of it; quoted text
// stays as it is.
QString timeWithoutSeconds(const QString& format) {
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') quoted = !quoted;
        if (quoted || c != u's') {
            out += c;
            continue;
        }
        while (i + 1 < format.size() && format.at(i + 1) == u's') ++i;
        if (!out.isEmpty() && !out.back().isLetter() && out.back() != u'\'') out.chop(1);
    }
    return trimBlanks(out);
}

struct DateFormats {
    QString date;
    QString time;
};

// The locale's long date without the weekday and with the short month name
// ("Mar 7, 2025" in American English), and its short time without seconds.
// Worked out once per locale and thread (the list of saved meetings formats a
// date per file).
const DateFormats& meetingDateFormats(const QLocale& locale) {
    thread_local QString cachedLocale;
    thread_local DateFormats formats;
    if (formats.date.isEmpty() || cachedLocale != locale.name()) {
        thread_local const QRegularExpression weekday(u"d{4}[,.]?\\s*"_s);
        formats.date = locale.dateFormat(QLocale::LongFormat);
        formats.date.remove(weekday);
        formats.date.replace(u"MMMM"_s, u"MMM"_s);
        formats.date = trimBlanks(formats.date);
        formats.time = timeWithoutSeconds(locale.timeFormat(QLocale::ShortFormat));
        cachedLocale = locale.name();
    }
    return formats;
}

}  // namespace

QString meetingDateText(const QDateTime& date) {
    const QLocale locale;
    const DateFormats& formats = meetingDateFormats(locale);
    const QDateTime local = date.toLocalTime();
    return locale.toString(local.date(), formats.date) + u' ' +
           locale.toString(local.time(), formats.time);
}

QString meetingTimeText(const QDateTime& date) {
    const QLocale locale;
    return locale.toString(date.toLocalTime().time(), meetingDateFormats(locale).time);
}

QString oneLine(const QString& text) {
    QString line = text;
    line.replace(u"\r\n"_s, u" "_s);
    for (QChar& c : line)
        if (isLineBreak(c)) c = u' ';
    return line;
}

QStringList speakerDisplayNames(const QList<Speaker>& speakers, const SpeakerNames& names) {
    QStringList out;
    for (const Speaker& speaker : speakers) out << names.value(speaker.id, speaker.label);
    return out;
}

QString speakerNamesMetadataEntries(const SpeakerNames& names) {
    QStringList entries;
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        entries << u"Speaker "_s + QString::number(it.key() + 1) + u'=' + oneLine(it.value());
    return entries.join(u'|');
}

QString notesMarkdownSections(const EnhancedMeetingNotes& notes) {
    QString out;
    // The summary is read back as one paragraph: written as one line, a line
    // of it can never pass for a heading or a marker.
    if (!notes.summary.isEmpty())
        out += kSummary + u"\n\n"_s + plainTextLine(oneLine(notes.summary)) + u"\n\n"_s;
    appendListSection(out, kKeyDecisions, notes.keyDecisions);
    appendListSection(out, kActionItems, notes.actionItems, u"- [ ] "_s);
    appendListSection(out, kDiscussionPoints, notes.discussionPoints);
    appendListSection(out, kFollowUps, notes.followUps);
    for (const NoteSection& section : notes.additionalSections) {
        out += u"## "_s + oneLine(section.heading) + u"\n\n"_s;
        appendBullets(out, section.items, u"- "_s);
        out += u'\n';
    }
    return out;
}

QString formattedMarkdown(const MeetingRecord& meeting) {
    QString title = u"Meeting Notes"_s;
    if (meeting.enhancedNotes && !meeting.enhancedNotes->title.isEmpty()) {
        title = meeting.enhancedNotes->title;
    } else if (!meeting.subject.isEmpty()) {
        title = meeting.subject;
    }
    QString out = u"# "_s + oneLine(title) + u"\n\n"_s;
    out += u"**Date:** "_s + meetingDateText(meeting.date) + u"  \n"_s;
    out += u"**Duration:** "_s + minutesAndSeconds(meeting.elapsedTime) + u"  \n"_s;
    const QList<Speaker> speakers = uniqueSpeakers(meeting.segments);
    if (!speakers.isEmpty()) {
        out += u"**Attendees:** "_s +
               oneLine(speakerDisplayNames(speakers, meeting.speakerNames).join(u", "_s)) +
               u"  \n"_s;
    }
    if (meeting.meetingTemplate != MeetingTemplate::general)
        out += u"**Template:** "_s + displayName(meeting.meetingTemplate) + u"  \n"_s;
    out += u'\n';
    if (meeting.enhancedNotes) out += notesMarkdownSections(*meeting.enhancedNotes);
    const QString notes = trimSpace(meeting.userNotes);
    if (!notes.isEmpty()) {
        QStringList lines = notes.split(u'\n');
        for (QString& line : lines) line = plainTextLine(line);
        out += u"## My Notes\n\n"_s + lines.join(u'\n') + u"\n\n"_s;
    }
    out += u"## Transcript\n\n"_s;
    QList<TranscriptSegment> sorted = meeting.segments;
    sortSegmentsByIndex(sorted);
    for (const TranscriptSegment& segment : sorted) {
        out += u"**["_s + minutesAndSeconds(segment.timestamp) + u"] "_s +
               oneLine(meeting.speakerNames.value(segment.speaker.id, segment.speaker.label)) +
               u":**"_s + (meeting.bookmarks.contains(segment.index) ? kStar : QString()) + u' ' +
               oneLine(segment.text) + u"\n\n"_s;
    }
    return out;
}

QString metadataBlock(const MeetingRecord& meeting) {
    QString out = u"\n\n"_s + kOpenMarker + u'\n';
    out += u"subject: "_s + oneLine(meeting.subject) + u'\n';
    out += u"duration: "_s + minutesAndSeconds(meeting.elapsedTime) + u'\n';
    out += u"segments: "_s + QString::number(meeting.segments.size()) + u'\n';
    out += u"speakers: "_s + QString::number(uniqueSpeakers(meeting.segments).size()) + u'\n';
    out += u"template: "_s + rawValue(meeting.meetingTemplate) + u'\n';
    out += u"mode: "_s + rawValue(meeting.meetingMode) + u'\n';
    if (!meeting.speakerNames.isEmpty())
        out += u"speakerNames: "_s + speakerNamesMetadataEntries(meeting.speakerNames) + u'\n';
    if (!meeting.bookmarks.isEmpty()) {
        QList<int> indexes(meeting.bookmarks.begin(), meeting.bookmarks.end());
        std::sort(indexes.begin(), indexes.end());
        QStringList texts;
        for (int index : indexes) texts << QString::number(index);
        out += u"bookmarks: "_s + texts.join(u',') + u'\n';
    }
    QString notes = trimSpace(meeting.userNotes);
    if (!notes.isEmpty()) {
        // Every kind of line break is kept as the escaped line feed.
        notes.replace(u"\r\n"_s, u"\n"_s);
        for (QChar& c : notes)
            if (isLineBreak(c)) c = u'\n';
        out += u"userNotes: "_s + notes.replace(u'\n', u"\\n"_s) + u'\n';
    }
    out += kCloseMarker + u'\n';
    return out;
}

QString meetingFileContent(const MeetingRecord& meeting) {
    return formattedMarkdown(meeting) + metadataBlock(meeting);
}

QString withNotesSections(const QString& content, const EnhancedMeetingNotes& notes) {
    const QStringList lines = content.split(u'\n');
    QStringList kept;
    kept.reserve(lines.size());
    bool skipping = false;
    for (const QString& line : lines) {
        const QString t = trimBlanks(line);
        if (startsWithAny(t, kNotesHeadings)) {
            skipping = true;
        } else if (!skipping) {
            kept << line;
        } else if (t.startsWith(u"## Transcript"_s) || t.startsWith(u"## My Notes"_s) ||
                   t.startsWith(kOpenMarker)) {
            kept << line;
            skipping = false;
        }
    }
    qsizetype insertAt = kept.size();
    for (qsizetype i = 0; i < kept.size(); ++i) {
        const QString t = trimBlanks(kept[i]);
        if (t.startsWith(u"## Transcript"_s) || t.startsWith(u"## My Notes"_s) ||
            t.startsWith(kOpenMarker)) {
            insertAt = i;
            break;
        }
    }
    const QStringList sections = notesMarkdownSections(notes).split(u'\n');
    for (qsizetype i = 0; i < sections.size(); ++i) kept.insert(insertAt + i, sections[i]);
    return kept.join(u'\n');
}

namespace {

// The whole seconds of a transcript line's "[m:ss]" and its speaker's name;
// none for a line that is not a transcript line.
struct LineTime {
    int seconds = 0;
    QString name;
};
std::optional<LineTime> transcriptLineTime(const QString& line) {
    QStringView t = trimBlanks(QStringView(line));
    if (t.startsWith(u"**"_s)) t = t.mid(2);
    if (!t.startsWith(u'[')) return std::nullopt;
    const qsizetype close = t.indexOf(u']');
    const qsizetype colon = t.indexOf(u':');
    if (close < 0 || colon < 0 || colon > close) return std::nullopt;
    bool minutesOk = false;
    bool secondsOk = false;
    const int minutes = t.mid(1, colon - 1).toInt(&minutesOk);
    const int seconds = t.mid(colon + 1, close - colon - 1).toInt(&secondsOk);
    if (!minutesOk || !secondsOk) return std::nullopt;
    LineTime time;
    time.seconds = minutes * 60 + seconds;
    QStringView rest = trimBlanks(t.mid(close + 1));
    const qsizetype end = rest.indexOf(u":"_s);
    time.name = (end < 0 ? rest : rest.left(end)).toString();
    return time;
}

}  // namespace

std::optional<QString> withPlacedSegment(const QString& content, double timestamp,
                                         const Speaker& speaker, const QString& text) {
    QStringList lines = content.split(u'\n');
    // The metadata block is the last one; the transcript is the last
    // "## Transcript" heading before it (the user's notes come earlier).
    qsizetype metaAt = lines.size();
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        if (trimBlanks(lines[i]).startsWith(kOpenMarker)) {
            metaAt = i;
            break;
        }
    }
    qsizetype transcriptAt = -1;
    for (qsizetype i = metaAt - 1; i >= 0; --i) {
        if (trimBlanks(lines[i]) == u"## Transcript"_s) {
            transcriptAt = i;
            break;
        }
    }
    if (transcriptAt < 0) return std::nullopt;

    const MeetingMetadata meta = parseMeetingMetadata(content);
    const QString name = oneLine(meta.speakerNames.value(speaker.label, speaker.label));
    const int seconds = timestamp > 0 ? int(timestamp) : 0;
    const QString line = oneLine(text);
    const QStringView words = trimBlanks(QStringView(line));
    qsizetype insertAt = -1;
    qsizetype lastLine = -1;
    bool knownSpeaker = false;
    for (qsizetype i = transcriptAt + 1; i < metaAt; ++i) {
        const std::optional<LineTime> time = transcriptLineTime(lines[i]);
        if (!time) continue;
        // Placed before (a run that ended before it removed the audio): the
        // file stays as it is.
        if (time->seconds == seconds && parseTranscriptLines(lines[i]).value(0).text == words)
            return content;
        knownSpeaker = knownSpeaker || time->name == name;
        if (insertAt < 0 && time->seconds > seconds) insertAt = i;
        lastLine = i;
    }
    if (insertAt < 0) insertAt = std::min(metaAt, (lastLine >= 0 ? lastLine : transcriptAt) + 2);
    lines.insert(insertAt, QString());
    lines.insert(insertAt,
                 u"**["_s + minutesAndSeconds(timestamp) + u"] "_s + name + u":** "_s + line);
    metaAt += 2;

    for (qsizetype i = metaAt; i < lines.size(); ++i) {
        const QString t = trimBlanks(lines[i]);
        if (t.startsWith(u"segments: "_s)) {
            lines[i] = u"segments: "_s + QString::number(decimal(t.mid(10)) + 1);
        } else if (!knownSpeaker && t.startsWith(u"speakers: "_s)) {
            lines[i] = u"speakers: "_s + QString::number(decimal(t.mid(10)) + 1);
        }
    }
    if (!knownSpeaker) {
        // The header names every speaker of the transcript.
        qsizetype durationAt = -1;
        bool named = false;
        for (qsizetype i = 0; i < transcriptAt; ++i) {
            if (lines[i].startsWith(u"**Attendees:** "_s)) {
                QString& line = lines[i];
                const bool hardBreak = line.endsWith(u"  "_s);
                if (hardBreak) line.chop(2);
                line += u", "_s + name + (hardBreak ? u"  "_s : QString());
                named = true;
                break;
            }
            if (durationAt < 0 && lines[i].startsWith(u"**Duration:** "_s)) durationAt = i;
        }
        if (!named && durationAt >= 0)
            lines.insert(durationAt + 1, u"**Attendees:** "_s + name + u"  "_s);
    }
    return lines.join(u'\n');
}

MeetingMetadata parseMeetingMetadata(const QString& content) {
    MeetingMetadata meta;
    const std::optional<BlockSpan> block = lastMetadataBlock(content);
    if (!block) {
        for (const QString& line : content.split(u'\n')) {
            if (line.startsWith(u"# "_s)) {
                meta.subject = line.mid(2);
                break;
            }
        }
        return meta;
    }
    const QString text = content.mid(block->from, block->to - block->from);
    for (const QString& raw : text.split(u'\n')) {
        const QString line = trimBlanks(raw);
        auto rest = [&](const QString& key) { return line.mid(key.size()); };
        static const QString subject = u"subject: "_s, duration = u"duration: "_s,
                             segments = u"segments: "_s, speakers = u"speakers: "_s,
                             templ = u"template: "_s, mode = u"mode: "_s,
                             names = u"speakerNames: "_s, bookmarks = u"bookmarks: "_s,
                             notes = u"userNotes: "_s;
        if (line.startsWith(subject)) {
            meta.subject = rest(subject);
        } else if (line.startsWith(duration)) {
            meta.duration = rest(duration);
        } else if (line.startsWith(segments)) {
            meta.segments = decimal(rest(segments));
        } else if (line.startsWith(speakers)) {
            meta.speakers = decimal(rest(speakers));
        } else if (line.startsWith(templ)) {
            meta.meetingTemplate = rest(templ);
        } else if (line.startsWith(mode)) {
            meta.mode = rest(mode);
        } else if (line.startsWith(names)) {
            for (const QString& piece : rest(names).split(u'|')) {
                const QStringList parts = piece.split(u'=');
                if (parts.size() == 2) meta.speakerNames.insert(parts[0], parts[1]);
            }
        } else if (line.startsWith(bookmarks)) {
            const QStringList pieces = rest(bookmarks).split(u',');
            meta.bookmarks = QSet<QString>(pieces.begin(), pieces.end());
        } else if (line.startsWith(notes)) {
            meta.userNotes = rest(notes).replace(u"\\n"_s, u"\n"_s);
        }
    }
    return meta;
}

QList<PastMeetingSegment> parseTranscriptLines(const QString& content) {
    QList<PastMeetingSegment> segments;
    // Labels by their text; the views look into `labels`, whose strings
    // live as long as the map.
    QList<QString> labels;
    QHash<QStringView, int> speakerIndexes;
    // The line as it is read (stars and the bold markup around the time and
    // name removed), rebuilt in one buffer for every line.
    std::u16string buffer;
    // `starred`: whether the line holds a star at all.
    auto visit = [&](QStringView raw, bool starred) {
        const QStringView trimmed = trimBlanks(raw);
        // Only a line that starts with "[" (or "**[") can become a segment:
        // the star removal below needs a blank before the star.
        if (trimmed.isEmpty()) return;
        QStringView source = trimmed;
        qsizetype colon = -1;
        if (source.startsWith(u"**[")) {
            source = source.mid(2);
            colon = indexOfPair(source, u':', u'*', u'*');
        } else if (source[0] != u'[') {
            return;
        }
        // The first ":**" after the time becomes ":"; every blank-and-star
        // is dropped (it marks a bookmarked line).
        buffer.clear();
        qsizetype copied = 0;
        auto cut = [&](qsizetype at, qsizetype length, QStringView replacement) {
            buffer.append(reinterpret_cast<const char16_t*>(source.data()) + copied,
                          size_t(at - copied));
            buffer.append(reinterpret_cast<const char16_t*>(replacement.data()),
                          size_t(replacement.size()));
            copied = at + length;
        };
        bool bookmarked = false;
        for (qsizetype star = starred ? source.indexOf(QChar(kStarChar), 1) : -1; star >= 0;
             star = source.indexOf(QChar(kStarChar), star + 1)) {
            if (source[star - 1] != u' ') continue;
            if (colon >= copied && colon < star - 1) cut(colon, 3, u":");
            cut(star - 1, 2, {});
            bookmarked = true;
        }
        if (colon >= copied) cut(colon, 3, u":");
        cut(source.size(), 0, {});
        const QStringView line(buffer.data(), qsizetype(buffer.size()));
        const qsizetype close = line.indexOf(u']');
        if (close < 0) return;
        PastMeetingSegment segment;
        segment.id = randomId();
        segment.timestamp = line.mid(1, close - 1).toString();
        segment.bookmarked = bookmarked;
        const QStringView rest = trimBlanks(line.mid(close + 1));
        const qsizetype separator = indexOfPair(rest, u':', u' ');
        if (separator >= 0) {
            const QStringView label = rest.left(separator);
            auto it = speakerIndexes.constFind(label);
            if (it == speakerIndexes.constEnd()) {
                labels << label.toString();
                it = speakerIndexes.insert(QStringView(labels.last()), int(speakerIndexes.size()));
            }
            segment.speakerIndex = *it;
            segment.speakerLabel = labels[*it];
            segment.text = rest.mid(separator + 2).toString();
        } else {
            segment.speakerLabel = u"Speaker 1"_s;
            segment.speakerIndex = 0;
            segment.text = rest.toString();
        }
        segments.append(std::move(segment));
    };
    // Lines are split at line feeds (the last one after the last feed
    // included); the same search notes the stars on the way.
    const QStringView all(content);
    for (qsizetype from = 0;;) {
        bool starred = false;
        qsizetype end = indexOfEither(all, from, u'\n', kStarChar);
        while (end >= 0 && all[end] != u'\n') {
            starred = true;
            end = indexOfEither(all, end + 1, u'\n', kStarChar);
        }
        if (end < 0) {
            visit(all.mid(from), starred);
            break;
        }
        visit(all.mid(from, end - from), starred);
        from = end + 1;
    }
    return segments;
}

std::optional<EnhancedMeetingNotes> parseNotesSections(const QString& content) {
    // Whether any of the fixed headings stands anywhere in the text: looked
    // for at each "#", which only headings and titles hold.
    bool any = false;
    const QStringView all(content);
    for (qsizetype at = all.indexOf(u'#'); at >= 0 && !any; at = all.indexOf(u'#', at + 1)) {
        const QStringView from = all.mid(at);
        for (const QString& heading : kNotesHeadings) any = any || from.startsWith(heading);
    }
    if (!any) return std::nullopt;

    enum class Section { none, summary, decisions, actions, discussion, followUps, extra };
    EnhancedMeetingNotes notes;
    QList<NoteSection> extras;
    Section current = Section::none;
    // A heading or marker line (they start with "#" or "<") changes the
    // section; false for any other line.
    auto heading = [&](QStringView t) {
        if (t.startsWith(u"# ") && !t.startsWith(u"## ")) {
            notes.title = t.mid(2).toString();
        } else if (t == kSummary) {
            current = Section::summary;
        } else if (t == kKeyDecisions) {
            current = Section::decisions;
        } else if (t == kActionItems) {
            current = Section::actions;
        } else if (t == kDiscussionPoints) {
            current = Section::discussion;
        } else if (t == kFollowUps) {
            current = Section::followUps;
        } else if (t == u"## My Notes" || t == u"## Transcript" || t.startsWith(kOpenMarker)) {
            current = Section::none;
        } else if (t.startsWith(u"## ")) {
            extras << NoteSection{t.mid(3).toString(), {}};
            current = Section::extra;
        } else {
            return false;
        }
        return true;
    };
    auto visit = [&](QStringView raw) {
        const QStringView t = trimBlanks(raw);
        if (t.isEmpty()) return;
        if ((t[0] == u'#' || t[0] == u'<') && heading(t)) return;
        if (current == Section::none) return;
        const bool bullet = t.startsWith(u"- ");
        switch (current) {
            case Section::summary: {
                if (!notes.summary.isEmpty()) notes.summary += u' ';
                // The writer's escape of a line that would read as markup.
                const bool escaped = t.size() > 1 && t[0] == u'\\' &&
                                     (t[1] == u'#' || t[1] == u'<' || t[1] == u'[' || t[1] == u'*');
                notes.summary += escaped ? t.mid(1) : t;
                break;
            }
            case Section::decisions:
                if (bullet) notes.keyDecisions << t.mid(2).toString();
                break;
            case Section::actions:
                if (t.startsWith(u"- [ ] ")) {
                    notes.actionItems << t.mid(6).toString();
                } else if (bullet) {
                    notes.actionItems << t.mid(2).toString();
                }
                break;
            case Section::discussion:
                if (bullet) notes.discussionPoints << t.mid(2).toString();
                break;
            case Section::followUps:
                if (bullet) notes.followUps << t.mid(2).toString();
                break;
            case Section::extra:
                if (bullet) extras.last().items << t.mid(2).toString();
                break;
            case Section::none:
                break;
        }
    };
    // Outside a section only heading and marker lines count: the lines
    // between them (the transcript, mostly) are stepped over.
    for (qsizetype from = 0;;) {
        if (current == Section::none) from = nextMarkedLine(all, from);
        if (from < 0) break;
        const qsizetype end = all.indexOf(u'\n', from);
        if (end < 0) {
            visit(all.mid(from));
            break;
        }
        visit(all.mid(from, end - from));
        from = end + 1;
    }
    if (notes.summary.isEmpty() && notes.keyDecisions.isEmpty() && notes.actionItems.isEmpty() &&
        notes.discussionPoints.isEmpty() && notes.followUps.isEmpty() && extras.isEmpty())
        return std::nullopt;
    for (const NoteSection& section : extras)
        if (!section.items.isEmpty()) notes.additionalSections << section;
    return notes;
}

LegacyHeader parseLegacyTranscript(const QString& content) {
    LegacyHeader header;
    for (const QString& line : content.split(u'\n')) {
        if (!line.startsWith(u"Duration:"_s)) continue;
        QStringList parts = line.split(u'|');
        for (QString& part : parts) part = trimBlanks(part);
        header.duration = QString(parts.first()).remove(u"Duration: "_s);
        for (const QString& part : parts) {
            if (part.startsWith(u"Segments:"_s)) {
                header.segmentCount = decimal(QString(part).remove(u"Segments: "_s));
            } else if (part.startsWith(u"Speakers:"_s)) {
                header.speakerCount = decimal(QString(part).remove(u"Speakers: "_s));
            }
        }
        break;
    }
    return header;
}

namespace {

// The text of UTF-8 bytes, as every reader of meeting files decodes them (an
// initial byte-order mark is dropped); false when the bytes are not UTF-8.
bool decodeUtf8Into(QString& text, QByteArrayView bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    text.resize(decoder.requiredSpace(bytes.size()));
    const QChar* end = decoder.appendToBuffer(text.data(), bytes);
    text.truncate(end - text.constData());
    return !decoder.hasError();
}

constexpr quint64 kHighBits = 0x8080808080808080ULL;

// Whether lower-casing the text changes any character outside ASCII. UTF-8
// never has ASCII bytes inside a character, so each run of other bytes is
// whole characters.
bool lowerCaseChangesNonAscii(QByteArrayView utf8) {
    const char* data = utf8.data();
    const qsizetype size = utf8.size();
    qsizetype i = 0;
    while (i < size) {
        if (i + 8 <= size) {
            quint64 block;
            memcpy(&block, data + i, 8);
            if ((block & kHighBits) == 0) {
                i += 8;
                continue;
            }
        }
        if (uchar(data[i]) < 0x80) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < size && uchar(data[end]) >= 0x80) ++end;
        const QString run = QString::fromUtf8(data + i, end - i);
        if (run.toLower() != run) return true;
        i = end;
    }
    return false;
}

// UTF-8 text lower-cased: ASCII byte by byte, each run of other characters
// through Unicode. The bytes are lower-cased where they lie when not shared
// (the writing never overtakes the reading) until a character's lower case
// is longer than itself; from there on the text goes to a copy.
QByteArray lowerCasedUtf8(QByteArray source) {
    const qsizetype size = source.size();
    const char* data = source.data();
    char* out = source.data();
    QByteArray lower;  // the copy, once needed
    qsizetype written = 0;
    qsizetype i = 0;
    while (i < size) {
#ifdef __SSE2__
        // Sixteen ASCII bytes at once.
        if (i + 16 <= size) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            if (_mm_movemask_epi8(block) == 0) {
                const __m128i upper = _mm_and_si128(_mm_cmpgt_epi8(block, _mm_set1_epi8('A' - 1)),
                                                    _mm_cmplt_epi8(block, _mm_set1_epi8('Z' + 1)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written),
                                 _mm_or_si128(block, _mm_and_si128(upper, _mm_set1_epi8(0x20))));
                written += 16;
                i += 16;
                continue;
            }
        }
#endif
        // Eight ASCII bytes at once: a byte from "A" to "Z" gets 0x20 added.
        // No byte is above 0x7f, so the sums below carry into no neighbour.
        if (i + 8 <= size) {
            quint64 block;
            memcpy(&block, data + i, 8);
            if ((block & kHighBits) == 0) {
                const quint64 atLeastA = block + 0x3f3f3f3f3f3f3f3fULL;  // 0x80 - 'A'
                const quint64 aboveZ = block + 0x2525252525252525ULL;    // 0x80 - 'Z' - 1
                block |= (atLeastA & ~aboveZ & kHighBits) >> 2;
                memcpy(out + written, &block, 8);
                written += 8;
                i += 8;
                continue;
            }
        }
        const char c = data[i];
        if (uchar(c) < 0x80) {
            out[written++] = c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < size && uchar(data[end]) >= 0x80) ++end;
        const QByteArray run = QString::fromUtf8(data + i, end - i).toLower().toUtf8();
        const qsizetype needed = written + run.size();
        if (out == data && needed > end) {
            // Room for the text so far, the run and everything after it.
            lower = QByteArray(needed + (size - end), Qt::Uninitialized);
            memcpy(lower.data(), data, size_t(written));
            out = lower.data();
        } else if (out != data && needed + (size - end) > lower.size()) {
            lower.resize(needed + (size - end));
            out = lower.data();
        }
        memcpy(out + written, run.constData(), size_t(run.size()));
        written = needed;
        i = end;
    }
    if (out == data) {
        source.truncate(written);
        return source;
    }
    lower.truncate(written);
    return lower;
}

// Whether `text` holds `needle` when the text's ASCII letters are compared
// without case; `needle` is lower-cased already and every other byte
// compares as it is.
bool containsIgnoringAsciiCase(QByteArrayView text, QByteArrayView needle) {
    const qsizetype n = text.size();
    const qsizetype m = needle.size();
    if (m == 0) return true;
    if (m > n) return false;
    const auto* hay = reinterpret_cast<const uchar*>(text.data());
    const auto* want = reinterpret_cast<const uchar*>(needle.data());
    auto fold = [](uchar c) { return uchar(c - 'A') < 26 ? uchar(c | 0x20) : c; };
    auto matchesAt = [&](qsizetype at) {
        for (qsizetype k = 0; k < m; ++k)
            if (fold(hay[at + k]) != want[k]) return false;
        return true;
    };
    qsizetype at = 0;
#ifdef __SSE2__
    // Sixteen places at once where the needle's first, second and last bytes
    // stand; only those are compared whole. A byte with 0x20 set matches a
    // lower-case letter `c` exactly when it is `c` or its capital.
    struct Wanted {
        __m128i bit;
        __m128i byte;
    };
    auto bytesAt = [&](qsizetype k) {
        const uchar c = want[k];
        return Wanted{_mm_set1_epi8(char(uchar(c - 'a') < 26 ? 0x20 : 0)), _mm_set1_epi8(char(c))};
    };
    auto matching = [](const uchar* from, const Wanted& wanted) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        return _mm_cmpeq_epi8(_mm_or_si128(block, wanted.bit), wanted.byte);
    };
    const qsizetype second = m > 2 ? 1 : 0;
    const auto first = bytesAt(0), next = bytesAt(second), last = bytesAt(m - 1);
    for (; at + (m - 1) + 16 <= n; at += 16) {
        const __m128i all = _mm_and_si128(
            _mm_and_si128(matching(hay + at, first), matching(hay + at + second, next)),
            matching(hay + at + m - 1, last));
        for (unsigned bits = unsigned(_mm_movemask_epi8(all)); bits != 0; bits &= bits - 1)
            if (matchesAt(at + std::countr_zero(bits))) return true;
    }
#endif
    for (; at + m <= n; ++at)
        if (fold(hay[at]) == want[0] && matchesAt(at)) return true;
    return false;
}

// One decoded file per reading thread: the parsers read it, the meeting
// keeps the bytes. A very large file's buffer is not kept afterwards.
constexpr qsizetype kKeptBufferChars = 1024 * 1024;

}  // namespace

struct PastMeeting::Text {
    QByteArray utf8;
    QByteArray lowered;  // see searchText()
    std::once_flag parsed;
    QList<PastMeetingSegment> segments;
};

QString PastMeeting::content() const {
    QString text;
    if (text_) decodeUtf8Into(text, text_->utf8);
    return text;
}

QByteArray PastMeeting::contentUtf8() const {
    return text_ ? text_->utf8 : QByteArray();
}

void PastMeeting::setContent(const QString& content) {
    setContentUtf8(content.toUtf8());
}

void PastMeeting::setContentUtf8(QByteArray utf8) {
    auto text = std::make_shared<Text>();
    if (lowerCaseChangesNonAscii(utf8)) text->lowered = lowerCasedUtf8(utf8);
    text->utf8 = std::move(utf8);
    text_ = std::move(text);
}

const QList<PastMeetingSegment>& PastMeeting::segments() const {
    static const QList<PastMeetingSegment> none;
    if (!text_) return none;
    std::call_once(text_->parsed, [this] { text_->segments = parseTranscriptLines(content()); });
    return text_->segments;
}

QByteArray PastMeeting::searchText() const {
    return text_ ? text_->lowered : QByteArray();
}

std::optional<PastMeeting> readPastMeeting(const QString& fileName, QByteArray bytes) {
    const bool markdown = fileName.endsWith(u".md"_s);
    if (!markdown && !fileName.endsWith(u".txt"_s)) return std::nullopt;
    thread_local QString buffer;
    struct Release {
        ~Release() {
            if (buffer.capacity() > kKeptBufferChars) buffer = QString();
        }
    } release;
    if (!decodeUtf8Into(buffer, bytes)) return std::nullopt;
    const QString& content = buffer;

    PastMeeting meeting;
    meeting.id = fileName;
    meeting.date = meetingDateFromFileName(fileName);
    meeting.displayDate = meetingDateText(meeting.date);
    meeting.isMarkdown = markdown;
    if (markdown) {
        const MeetingMetadata meta = parseMeetingMetadata(content);
        meeting.subject = meta.subject;
        meeting.duration = meta.duration;
        meeting.segmentCount = meta.segments;
        meeting.speakerCount = meta.speakers;
        meeting.enhancedNotes = parseNotesSections(content);
        meeting.userNotes = meta.userNotes;
        meeting.speakerNames = meta.speakerNames;
        meeting.bookmarkedTimestamps = meta.bookmarks;
        meeting.meetingTemplate = meetingTemplateFromRaw(meta.meetingTemplate);
        meeting.mode = meetingModeFromRaw(meta.mode);
    } else {
        for (const QString& line : content.split(u'\n')) {
            if (line.startsWith(u"Subject: "_s)) {
                meeting.subject = line.mid(9);
                break;
            }
        }
        const LegacyHeader header = parseLegacyTranscript(content);
        meeting.duration = header.duration;
        meeting.segmentCount = header.segmentCount;
        meeting.speakerCount = header.speakerCount;
    }
    meeting.setContentUtf8(std::move(bytes));
    return meeting;
}

QString normalizedSearchQuery(const QString& query) {
    return trimSpace(query).toLower();
}

QList<PastMeeting> matchesSearch(const QList<PastMeeting>& meetings, const QString& lowerQuery) {
    QList<PastMeeting> found;
    const QByteArray query = lowerQuery.toUtf8();
    auto has = [&](const QString& field) { return field.toLower().contains(lowerQuery); };
    for (const PastMeeting& meeting : meetings) {
        // The content is the large field: searched in its UTF-8 bytes, or in
        // their lower-cased copy when lower-casing changes more than ASCII.
        const QByteArray lowered = meeting.searchText();
        const bool inContent =
            containsIgnoringAsciiCase(lowered.isNull() ? meeting.contentUtf8() : lowered, query);
        if (has(meeting.subject) || inContent || has(meeting.userNotes) ||
            (meeting.enhancedNotes &&
             (has(meeting.enhancedNotes->title) || has(meeting.enhancedNotes->summary))))
            found << meeting;
    }
    return found;
}

std::optional<QString> searchSnippet(const PastMeeting& meeting, const QString& query) {
    const QString q = normalizedSearchQuery(query);
    if (q.isEmpty()) return std::nullopt;
    static const QStringList skipped = {u"#"_s, u"**Date:"_s, u"**Duration:"_s, u"<!--"_s,
                                        u"PRALO_META"_s};
    for (const QString& raw : meeting.content().split(u'\n')) {
        const QString t = trimBlanks(raw);
        if (t.isEmpty() || startsWithAny(t, skipped)) continue;
        const qsizetype at = t.indexOf(q, 0, Qt::CaseInsensitive);
        if (at < 0) continue;
        if (t.size() <= 100) return t;
        return text::excerptAtWords(t, at, q.size(), 40);
    }
    return std::nullopt;
}

bool isMeetingFileName(const QString& fileName) {
    if (!fileName.endsWith(u".md"_s) && !fileName.endsWith(u".txt"_s)) return false;
    if (fileName.startsWith(u'.')) return false;
    if (fileName.contains(u'/') || fileName.contains(u'\\') || fileName.contains(u".."_s))
        return false;
    for (QChar c : fileName)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
    return true;
}

}  // namespace pralo
