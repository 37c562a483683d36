#pragma once

#include <optional>

#include <QString>

namespace pralo {

// Why a transcription failed, in the words the user is told (the pill, the
// History tab's rows of recordings kept for another try).
enum class TranscriptionFailure {
    NoAnswer,        // a time-out, or the connection closed before an answer
    Busy,            // the service asked to be asked later (429, 503)
    NotATranscript,  // the service answered, but not with a transcript
    ServiceError,    // the service answered with an error of its own (another 5xx)
    KeyRefused,      // the service refused the key (401, 403)
    NoKey,         // no key for the service: Try Again works once one is set
    NoConnection,  // the service could not be reached
    Rejected,      // the service answered, refusing the request itself (another 4xx)
    LocalEngine,   // the on-device engine failed (offline mode)
    Unreadable,    // the recording's audio could not be read
};

namespace TranscriptionFailureText {
// "the speech service did not answer", as a row says it after its time.
QString reason(TranscriptionFailure failure);
// "Couldn't transcribe: the speech service did not answer".
QString pill(TranscriptionFailure failure);
// A kept recording's second failure: "Still couldn't transcribe: ...".
QString pillAgain(TranscriptionFailure failure);
// A kept recording transcribed from History.
inline const QString kInHistory =
    QStringLiteral("Transcribed \u2014 in History and on the clipboard");
inline const QString kTryAgain = QStringLiteral("Try Again");
inline const QString kTryingAgain = QStringLiteral("Trying again\u2026");
}  // namespace TranscriptionFailureText

// The kind's stable name in a file ("noAnswer"), and back; none for a name
// that is no kind.
QString failureName(TranscriptionFailure failure);
std::optional<TranscriptionFailure> failureFromName(const QString& name);

}  // namespace pralo
