#pragma once

#include <optional>

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace pralo {

// Confidence summary of the last Groq or Deepgram transcription.
struct TranscriptionMeta {
    // Log-domain: 0 is certain, more negative is less sure.
    double avgConfidence = 0.0;
    // Pieces of the transcript the provider was unsure of, in order.
    QStringList lowConfidenceRanges;

    bool operator==(const TranscriptionMeta&) const = default;
};

// The building blocks of the three cloud requests, kept free of I/O so that
// their bytes can be checked exactly.

// A fresh multipart boundary: an upper-case UUID without braces.
QString newMultipartBoundary();

// One file part of a multipart form, CRLF line ends.
void appendFilePart(QByteArray& body, const QString& boundary, const QString& name,
                    const QString& fileName, const QString& contentType, const QByteArray& bytes);
// One text field of a multipart form.
void appendFormField(QByteArray& body, const QString& boundary, const QString& name,
                     const QString& value);
// The closing line of a multipart form.
void appendClosingBoundary(QByteArray& body, const QString& boundary);

// Deletes the preprocessed upload copy unless it is the chunk itself; a failed
// deletion is ignored.
void removeTempAudio(const QString& preprocessedPath, const QString& chunkPath);

// An error body for a log or error message: a one-line excerpt of the body as
// UTF-8 (logExcerpt), or "unknown" when it is not valid UTF-8.
QString errorBodyText(const QByteArray& body);

// "[Pralo] Uploading <k>KB to <provider>..." with " (dev mode)" for developer tools.
QString uploadLogLine(qint64 bytes, const QString& provider, bool isDevApp);

// Groq's prompt: custom terms, the profession's terms and the end of the text
// before this chunk, within a budget of user-perceived characters.
constexpr qsizetype kGroqPromptBudget = 897;
QString groqPrompt(const QStringList& customVocabulary, const QStringList& professionTerms,
                   const std::optional<QString>& previousText);
// The profession terms of the prompt: the first 20 of the profession's
// vocabulary in work mode with a profession other than "other"; else none.
QStringList groqProfessionTerms(const QString& dictationMode, const QString& profession);

// A multipart body without the audio's bytes: what goes before and after
// them, so that the audio can be sent from its file as it is read.
struct MultipartAround {
    QByteArray head;
    QByteArray tail;
    // The whole body around `bytes`.
    QByteArray around(const QByteArray& bytes) const;
};

// The multipart body of a Groq request, parts in their fixed order.
QByteArray groqBody(const QString& boundary, const QString& fileName, const QByteArray& audio,
                    const QString& language, const QString& prompt);
MultipartAround groqBodyAround(const QString& boundary, const QString& fileName,
                               const QString& language, const QString& prompt);

// What Groq's segment filter keeps.
struct GroqSegments {
    QString text;
    TranscriptionMeta meta;
};
// Drops segments the recogniser rated as likely silence or poorly recognised,
// with looser limits for clips shorter than 3 s. Logs each dropped segment.
GroqSegments filterGroqSegments(const QJsonArray& segments, double duration);

// What a Groq answer yields: the filtered segments when the answer has a
// non-empty list of segment objects (with their confidence summary), else its
// whole "text" trimmed (no summary), else nothing. None when a text it reads
// is not text.
struct GroqAnswer {
    QString text;
    std::optional<TranscriptionMeta> meta;
};
std::optional<GroqAnswer> readGroqAnswer(const QJsonObject& answer, double duration);

// xAI's "text", trimmed; empty when there is none, none when it is not text.
std::optional<QString> readXaiAnswer(const QJsonObject& answer);

// The 25 language codes xAI accepts.
const QSet<QString>& xaiLanguageCodes();
// The multipart body of an xAI request.
QByteArray xaiBody(const QString& boundary, const QString& fileName, const QByteArray& audio,
                   const QString& language);
MultipartAround xaiBodyAround(const QString& boundary, const QString& fileName,
                              const QString& language);

// Deepgram's query string (without "?"). Values are percent-encoded except the
// unreserved characters, so no setting can add or change a parameter.
QByteArray deepgramQuery(const QString& language, bool isDevApp,
                         const QStringList& customVocabulary);

struct DeepgramAnswer {
    QString transcript;  // trimmed
    TranscriptionMeta meta;
};
// Reads the first alternative of the first channel; none when the answer does
// not have that shape or its "transcript" is not text.
std::optional<DeepgramAnswer> parseDeepgramAnswer(const QJsonObject& answer);

}  // namespace pralo
