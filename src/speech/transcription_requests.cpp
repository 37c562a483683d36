/*
 * Builds and reads the HTTP traffic of the three cloud providers. Groq and xAI get multipart forms
 * that are split into a head and a tail around the audio bytes, so the audio can be inserted in a
 * single concatenation. Deepgram gets a query string. groqPrompt packs custom vocabulary,
 * profession terms and the tail of the previous text within kGroqPromptBudget clusters. The
 * readers turn each provider's JSON into text plus TranscriptionMeta and return nullopt when the
 * answer has the wrong shape. Small helpers remove the upload copy, excerpt error bodies and
 * format the upload log line.
 */
#include "speech/transcription_requests.h"

#include <cmath>

#include <QFile>
#include <QJsonValue>
#include <QStringDecoder>
#include <QUuid>

#include "core/http_client.h"
#include "core/log.h"
#include "core/text_units.h"
#include "rewrite/profession_tables.h"

namespace pralo {

namespace {

// Caps on how many items of each source go into one request.
constexpr qsizetype kCustomTermsTaken = 30;
constexpr qsizetype kProfessionTermsTaken = 20;
constexpr qsizetype kPrecedingTextTaken = 200;
constexpr qsizetype kDeepgramKeytermsTaken = 20;
// Deepgram words scoring below this are reported as unsure.
constexpr double kUnsureWordConfidence = 0.7;

QString twoDecimals(double value) {
    // Used by the segment log lines: 0.7 is written as "0.70".
    return QString::asprintf("%.2f", value);
}

}  // namespace

QString newMultipartBoundary() {
    // A fresh random UUID, upper-cased and without braces, so each body gets its own separator.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Writes one file part: the separator line, the disposition with field and file name, the content
// type, a blank line, then the bytes and a closing line break.
void appendFilePart(QByteArray& body, const QString& boundary, const QString& name,
                    const QString& fileName, const QString& contentType, const QByteArray& bytes) {
    body += "--" + boundary.toUtf8() + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"; filename=\"" +
            fileName.toUtf8() + "\"\r\n";
    body += "Content-Type: " + contentType.toUtf8() + "\r\n\r\n";
    body += bytes;
    body += "\r\n";
}

void appendFormField(QByteArray& body, const QString& boundary, const QString& name,
                     const QString& value) {
    body += "--" + boundary.toUtf8() + "\r\n";
    body += "Content-Disposition: form-data; name=\"" + name.toUtf8() + "\"\r\n\r\n";
    body += value.toUtf8();
    body += "\r\n";
}

// The closing separator ends with two dashes and must come after every part.
void appendClosingBoundary(QByteArray& body, const QString& boundary) {
    body += "--" + boundary.toUtf8() + "--\r\n";
}

void removeTempAudio(const QString& preprocessedPath, const QString& chunkPath) {
    // When preprocessing fell back to the chunk's own path, the chunk is left alone; the caller
    // deletes the chunk itself.
    if (preprocessedPath == chunkPath) return;
    QFile::remove(preprocessedPath);
}

QString errorBodyText(const QByteArray& body) {
    // The decoder is stateless, and any invalid UTF-8 yields "unknown" instead of a partly decoded
    // excerpt.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError()) return QStringLiteral("unknown");
    return logExcerpt(text);
}

QString uploadLogLine(qint64 bytes, const QString& provider, bool isDevApp) {
    // 150000 bytes to "Groq" in dev mode gives "[Pralo] Uploading 146KB to Groq (dev mode)...",
    // because the division truncates.
    return QStringLiteral("[Pralo] Uploading %1KB to %2%3...")
        .arg(bytes / 1024)
        .arg(provider, isDevApp ? QStringLiteral(" (dev mode)") : QString());
}

QStringList groqProfessionTerms(const QString& dictationMode, const QString& profession) {
    // Terms are added only in work mode with a named profession other than "other", and only the
    // first 20 of that profile's vocabulary are used.
    if (dictationMode != QLatin1String("work") || profession.isEmpty() ||
        profession == QLatin1String("other")) {
        return {};
    }
    return professionProfile(profession).vocabulary.mid(0, kProfessionTermsTaken);
}

QString groqPrompt(const QStringList& customVocabulary, const QStringList& professionTerms,
                   const std::optional<QString>& previousText) {
    QString prompt;
    qsizetype promptLength = 0;  // in user-perceived characters

    if (!customVocabulary.isEmpty()) {
        prompt = customVocabulary.mid(0, kCustomTermsTaken).join(QStringLiteral(", "));
        // Lengths are counted in clusters, not UTF-16 units, to match the budget.
        promptLength = text::graphemeCount(prompt);
        // Terms are dropped whole, never cut.
        if (promptLength >= kGroqPromptBudget) {
            prompt.clear();
            promptLength = 0;
        }
    }

    {
        const QString terms = professionTerms.join(QStringLiteral(", "));
        const qsizetype termsLength = text::graphemeCount(terms);
        // The extra 2 reserves room for the ", " separator even when the prompt is still empty.
        if (!terms.isEmpty() && promptLength + termsLength + 2 < kGroqPromptBudget) {
            prompt = prompt.isEmpty() ? terms : prompt + QStringLiteral(", ") + terms;
            promptLength = text::graphemeCount(prompt);
        }
    }

    if (previousText) {
        // With a large enough budget, vocabulary ["Qt", "QCoro"], profession terms ["triage"] and
        // previous text " Hello there " produce "Qt, QCoro, triage. Hello there".
        const QString trimmed = previousText->trimmed();
        if (!trimmed.isEmpty()) {
            // Only the last 200 clusters of the previous text are kept, so a long history is
            // trimmed rather than dropped.
            const QString tail = text::lastGraphemes(trimmed, kPrecedingTextTaken);
            const qsizetype tailLength = text::graphemeCount(tail);
            if (promptLength + tailLength + 2 < kGroqPromptBudget) {
                prompt = prompt.isEmpty() ? tail : prompt + QStringLiteral(". ") + tail;
            }
        }
    }
    return prompt;
}

namespace {

// The audio's part comes first in every form: the head is that part up to its
// bytes, the tail everything after them.
MultipartAround audioPartAround(const QString& boundary, const QString& fileName) {
    MultipartAround around;
    // Built with empty bytes, so that head + audio + tail gives the same bytes as appendFilePart
    // would with the audio.
    appendFilePart(around.head, boundary, QStringLiteral("file"), fileName,
                   QStringLiteral("audio/wav"), {});
    around.head.chop(2);  // the part's closing line break, which follows the audio
    // The tail starts with that line break, so the fields appended after it begin on their own
    // line.
    around.tail = "\r\n";
    return around;
}

}  // namespace

QByteArray MultipartAround::around(const QByteArray& bytes) const {
    return head + bytes + tail;
}

QByteArray groqBody(const QString& boundary, const QString& fileName, const QByteArray& audio,
                    const QString& language, const QString& prompt) {
    // The one-shot form of groqBodyAround, for when the audio is already in memory.
    return groqBodyAround(boundary, fileName, language, prompt).around(audio);
}

MultipartAround groqBodyAround(const QString& boundary, const QString& fileName,
                               const QString& language, const QString& prompt) {
    MultipartAround around = audioPartAround(boundary, fileName);
    QByteArray& body = around.tail;
    // The fields after the audio are the model, the language (omitted for "auto"), the response
    // format, the prompt (only if non-empty) and the temperature, and then the closing separator.
    appendFormField(body, boundary, QStringLiteral("model"),
                    QStringLiteral("whisper-large-v3-turbo"));
    if (language != QLatin1String("auto")) {
        appendFormField(body, boundary, QStringLiteral("language"), language);
    }
    appendFormField(body, boundary, QStringLiteral("response_format"),
                    QStringLiteral("verbose_json"));
    if (!prompt.isEmpty()) appendFormField(body, boundary, QStringLiteral("prompt"), prompt);
    appendFormField(body, boundary, QStringLiteral("temperature"), QStringLiteral("0.0"));
    appendClosingBoundary(body, boundary);
    return around;
}

GroqSegments filterGroqSegments(const QJsonArray& segments, double duration) {
    // A duration of 0 means unknown and gets the normal limits. A clip shorter than 3 s gets
    // looser ones.
    const bool shortClip = duration > 0 && duration < 3.0;
    const double noSpeechLimit = shortClip ? 0.95 : 0.7;
    const double logprobLimit = shortClip ? -1.8 : -1.0;

    QStringList kept;
    double logprobSum = 0.0;
    int logprobCount = 0;
    QStringList unsure;
    for (const QJsonValue& value : segments) {
        const QJsonObject segment = value.toObject();
        const QJsonValue textValue = segment.value(QLatin1String("text"));
        const QString segmentText =
            text::trimmedHorizontal(textValue.isString() ? textValue.toString() : QString());
        const QJsonValue noSpeechValue = segment.value(QLatin1String("no_speech_prob"));
        const QJsonValue logprobValue = segment.value(QLatin1String("avg_logprob"));
        // A missing or non-numeric value counts as 0.0, which passes both limits.
        const double noSpeech = noSpeechValue.isDouble() ? noSpeechValue.toDouble() : 0.0;
        const double logprob = logprobValue.isDouble() ? logprobValue.toDouble() : 0.0;

        // With duration 2.0, a segment with no_speech 0.9 and logprob -1.2 is kept and marked
        // unsure. With duration 5.0, the same segment is dropped because 0.9 exceeds 0.7.
        if (noSpeech > noSpeechLimit) {
            log(QStringLiteral("[Pralo] Skipping low-confidence segment (no_speech=%1, "
                               "threshold=%2): '%3'")
                    .arg(twoDecimals(noSpeech), twoDecimals(noSpeechLimit),
                         logExcerpt(segmentText)));
            continue;
        }
        if (logprob < logprobLimit) {
            log(QStringLiteral("[Pralo] Skipping low-logprob segment (avg_logprob=%1, "
                               "threshold=%2): '%3'")
                    .arg(twoDecimals(logprob), twoDecimals(logprobLimit), logExcerpt(segmentText)));
            continue;
        }
        // Empty segments are dropped only after the limit checks, so a dropped empty segment is
        // still logged.
        if (segmentText.isEmpty()) continue;

        kept.append(segmentText);
        logprobSum += logprob;
        ++logprobCount;
        if (logprob < -0.5 || noSpeech > 0.3) unsure.append(segmentText);
    }

    GroqSegments result;
    // The mean avg_logprob of the kept segments, or 0.0 when none were kept.
    result.meta.avgConfidence = logprobCount > 0 ? logprobSum / logprobCount : 0.0;
    // Each unsure segment becomes its own entry.
    result.meta.lowConfidenceRanges = unsure;
    result.text = kept.join(QLatin1Char(' ')).trimmed();
    return result;
}

const QSet<QString>& xaiLanguageCodes() {
    // A language outside this set is left out of the xAI form entirely.
    static const QSet<QString> codes = {
        "ar", "cs", "da", "nl", "en", "fil", "fr", "de", "hi", "id", "it", "ja", "ko",
        "mk", "ms", "fa", "pl", "pt", "ro",  "ru", "es", "sv", "th", "tr", "vi",
    };
    return codes;
}

QByteArray xaiBody(const QString& boundary, const QString& fileName, const QByteArray& audio,
                   const QString& language) {
    return xaiBodyAround(boundary, fileName, language).around(audio);
}

MultipartAround xaiBodyAround(const QString& boundary, const QString& fileName,
                              const QString& language) {
    MultipartAround around = audioPartAround(boundary, fileName);
    QByteArray& body = around.tail;
    // The language and format fields are sent only together; otherwise the form holds just the
    // audio.
    if (xaiLanguageCodes().contains(language)) {
        appendFormField(body, boundary, QStringLiteral("language"), language);
        appendFormField(body, boundary, QStringLiteral("format"), QStringLiteral("true"));
    }
    appendClosingBoundary(body, boundary);
    return around;
}

QByteArray deepgramQuery(const QString& language, bool isDevApp,
                         const QStringList& customVocabulary) {
    // ("en", false, ["lidar"]) gives "model=nova-3&language=en&smart_format=true&keyterm=lidar:2".
    QByteArray query = "model=nova-3";
    if (language == QLatin1String("auto")) {
        query += "&detect_language=true";
    } else {
        query += "&language=" + percentEncode(language);
    }
    // In dev mode, punctuation and smart formatting are turned off, so the text reaches
    // adaptForDeveloperTool unformatted.
    query += isDevApp ? "&punctuate=false&smart_format=false" : "&smart_format=true";
    for (const QString& term : customVocabulary.mid(0, kDeepgramKeytermsTaken)) {
        // Text that is not valid Unicode cannot be encoded faithfully.
        if (text::sanitized(term) != term) continue;
        query += "&keyterm=" + percentEncode(term) + ":2";
    }
    return query;
}

std::optional<GroqAnswer> readGroqAnswer(const QJsonObject& answer, double duration) {
    const QJsonValue segments = answer.value(QLatin1String("segments"));
    // Segments are used only when they form a non-empty array of objects; otherwise the whole
    // "text" field is read.
    bool segmentsUsable = segments.isArray() && !segments.toArray().isEmpty();
    if (segmentsUsable) {
        for (const QJsonValue& segment : segments.toArray()) {
            if (!segment.isObject()) segmentsUsable = false;
        }
    }
    if (segmentsUsable) {
        for (const QJsonValue& segment : segments.toArray()) {
            // A single segment whose text is neither a string nor missing makes the whole answer
            // unreadable.
            if (!isTextOrMissing(segment.toObject().value(QLatin1String("text")))) {
                return std::nullopt;
            }
        }
        GroqSegments filtered = filterGroqSegments(segments.toArray(), duration);
        // The filtered text may be empty when every segment was dropped.
        return GroqAnswer{std::move(filtered.text), std::move(filtered.meta)};
    }
    const QJsonValue whole = answer.value(QLatin1String("text"));
    if (!isTextOrMissing(whole)) return std::nullopt;
    // A missing text reads as empty, and the whole-text form carries no meta.
    return GroqAnswer{whole.toString().trimmed(), std::nullopt};
}

std::optional<QString> readXaiAnswer(const QJsonObject& answer) {
    const QJsonValue text = answer.value(QLatin1String("text"));
    if (!isTextOrMissing(text)) return std::nullopt;
    return text.toString().trimmed();
}

std::optional<DeepgramAnswer> parseDeepgramAnswer(const QJsonObject& answer) {
    const QJsonValue results = answer.value(QLatin1String("results"));
    // Walks results.channels[0].alternatives[0]. A wrong type at any step makes the answer
    // unreadable.
    if (!results.isObject()) return std::nullopt;
    const QJsonValue channels = results.toObject().value(QLatin1String("channels"));
    if (!channels.isArray() || channels.toArray().isEmpty() ||
        !channels.toArray().first().isObject()) {
        return std::nullopt;
    }
    const QJsonValue alternatives =
        channels.toArray().first().toObject().value(QLatin1String("alternatives"));
    if (!alternatives.isArray() || alternatives.toArray().isEmpty() ||
        !alternatives.toArray().first().isObject()) {
        return std::nullopt;
    }
    const QJsonObject alternative = alternatives.toArray().first().toObject();

    const QJsonValue transcript = alternative.value(QLatin1String("transcript"));
    if (!isTextOrMissing(transcript)) return std::nullopt;
    const QJsonValue confidenceValue = alternative.value(QLatin1String("confidence"));
    const double confidence = confidenceValue.isDouble() ? confidenceValue.toDouble() : 0.0;

    QStringList unsureWords;
    const QJsonValue words = alternative.value(QLatin1String("words"));
    if (words.isArray()) {
        for (const QJsonValue& wordValue : words.toArray()) {
            if (!wordValue.isObject()) continue;
            const QJsonObject word = wordValue.toObject();
            const QJsonValue wordConfidence = word.value(QLatin1String("confidence"));
            // A word counts as unsure only when its confidence is a number below the threshold; a
            // missing confidence never counts.
            if (!wordConfidence.isDouble() ||
                !(wordConfidence.toDouble() < kUnsureWordConfidence)) {
                continue;
            }
            const QJsonValue punctuated = word.value(QLatin1String("punctuated_word"));
            const QJsonValue plain = word.value(QLatin1String("word"));
            // The punctuated form is preferred, and a word with neither form is skipped.
            if (punctuated.isString()) {
                unsureWords.append(punctuated.toString());
            } else if (plain.isString()) {
                unsureWords.append(plain.toString());
            }
        }
    }

    DeepgramAnswer result;
    result.transcript = transcript.toString().trimmed();
    // A confidence of 0.9 becomes about -0.105. A missing or zero confidence becomes -2.0, since
    // log(0) is undefined.
    result.meta.avgConfidence = confidence > 0 ? std::log(confidence) : -2.0;
    if (!unsureWords.isEmpty()) {
        // Every unsure word goes into a single entry, unlike Groq, where each unsure segment has
        // its own entry.
        result.meta.lowConfidenceRanges = {unsureWords.join(QLatin1Char(' '))};
    }
    return result;
}

}  // namespace pralo
