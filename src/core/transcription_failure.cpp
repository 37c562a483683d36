/*
 * Maps each TranscriptionFailure kind to a stable name and a user-facing reason through one table;
 * the reason, pill and name functions look rows up by kind, and failureFromName scans the table by
 * name.
 */
#include "core/transcription_failure.h"

#include <array>
#include <utility>

namespace pralo {

namespace {

struct FailureWords {
    TranscriptionFailure failure;
    const char* name;
    const char* reason;
};

// One row per kind; names must stay distinct because failureFromName returns the first row whose
// name matches, and names read back from files go through it.
constexpr std::array<FailureWords, 10> kWords{{
    {TranscriptionFailure::NoAnswer, "noAnswer", "the speech service did not answer"},
    {TranscriptionFailure::Busy, "busy", "the speech service is busy"},
    {TranscriptionFailure::NotATranscript, "notATranscript",
     "the speech service answered with something that is not a transcript"},
    {TranscriptionFailure::ServiceError, "serviceError", "the speech service had an error"},
    {TranscriptionFailure::KeyRefused, "keyRefused", "the speech service refused the key"},
    {TranscriptionFailure::NoKey, "noKey", "no key for the speech service"},
    {TranscriptionFailure::NoConnection, "noConnection", "no connection"},
    {TranscriptionFailure::Rejected, "rejected", "the speech service refused the recording"},
    {TranscriptionFailure::LocalEngine, "localEngine", "the on-device engine failed"},
    {TranscriptionFailure::Unreadable, "unreadable", "the recording could not be read"},
}};

const FailureWords& wordsOf(TranscriptionFailure failure) {
    for (const FailureWords& words : kWords) {
        if (words.failure == failure) return words;
    }
    // A kind with no row falls back to the first row, so its texts read as noAnswer.
    return kWords.front();
}

}  // namespace

namespace TranscriptionFailureText {

QString reason(TranscriptionFailure failure) {
    return QString::fromLatin1(wordsOf(failure).reason);
}

QString pill(TranscriptionFailure failure) {
    return QStringLiteral("Couldn't transcribe: ") + reason(failure);
}

QString pillAgain(TranscriptionFailure failure) {
    return QStringLiteral("Still couldn't transcribe: ") + reason(failure);
}

}  // namespace TranscriptionFailureText

QString failureName(TranscriptionFailure failure) {
    return QString::fromLatin1(wordsOf(failure).name);
}

std::optional<TranscriptionFailure> failureFromName(const QString& name) {
    for (const FailureWords& words : kWords) {
        // The comparison is exact and case-sensitive: "NoAnswer" finds no kind and gives nullopt.
        if (name == QLatin1String(words.name)) return words.failure;
    }
    return std::nullopt;
}

}  // namespace pralo
