// Meeting files as the list of saved meetings reads them (".md" and the older
// ".txt"), the search over them, the splice of new notes into a file, and the
// texts the e-mails and the models get of a file. Any file that is UTF-8
// yields an entry.
#include <QStringDecoder>

#include "meeting/meeting_file.h"
#include "meeting/meeting_notes.h"
#include "support/fuzz_support.h"

using namespace pralo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(input);
    const bool utf8 = !decoder.hasError();

    for (const char* name : {"meeting_2025-03-07_14-05-09.md", "meeting_2025-03-07_14-05-09.txt"}) {
        const std::optional<PastMeeting> meeting =
            readPastMeeting(QString::fromLatin1(name), input);
        fuzz::check(meeting.has_value() == utf8, "a UTF-8 meeting file gave no entry");
        if (!meeting) continue;
        meeting->displayTitle();
        matchesSearch({*meeting}, QStringLiteral("budget"));
        searchSnippet(*meeting, QStringLiteral("e"));
        searchSnippet(*meeting, text.left(8));
    }
    if (!utf8) return 0;

    // Search over the content finds what lower-casing the whole text finds.
    PastMeeting meeting;
    meeting.setContent(text);
    const QString lowered = text.toLower();
    for (const QString& piece : {text.mid(text.size() / 3, 3), text.mid(text.size() / 2, 8),
                                 text.left(5).toUpper()}) {
        const QString query = normalizedSearchQuery(piece);
        if (query.isEmpty() || query.front().isLowSurrogate() || query.back().isHighSurrogate())
            continue;
        const bool found = !matchesSearch({meeting}, query).isEmpty();
        fuzz::check(found == lowered.contains(query), "search disagrees with lower-casing");
    }

    EnhancedMeetingNotes notes;
    notes.summary = QStringLiteral("New.");
    notes.additionalSections = {{QStringLiteral("Risks"), {QStringLiteral("one")}}};
    const QString spliced = withNotesSections(text, notes);
    const std::optional<EnhancedMeetingNotes> read = parseNotesSections(spliced);
    fuzz::check(read.has_value(), "spliced notes were not found again");
    stripMetadataLines(text);
    withoutMetadataBlock(text);
    parseEnhancedNotes(text, QStringLiteral("fallback"));
    parseLegacySummary(text);
    parseLegacyTranscript(text);
    return 0;
}
