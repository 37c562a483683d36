/*
 * Checks the request and answer helpers for the speech services. It covers how the Groq prompt
 * fits a budget counted in user-perceived characters and which Groq segments are kept, flagged
 * unsure or logged as skipped. It also covers how a Deepgram answer yields its transcript and
 * confidence, and how query strings, xAI multipart bodies, error texts and boundaries are formed.
 * The builders segment, word and deepgramAnswer leave out any field passed as undefined, so a
 * missing key can be tested beside a wrong type. Log checks use the temporary-home fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "core/log.h"
#include "core/paths.h"
#include "core/text_units.h"
#include "rewrite/profession_tables.h"
#include "speech/transcription_requests.h"
#include "support/temp_home.h"

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace pralo {
namespace {

using test::readAll;

// n user-perceived characters, each an "e" with a combining acute accent (two
// code units), so a count of code units would be twice as large.
QString accented(qsizetype n) {
    QString s;
    for (qsizetype i = 0; i < n; ++i) s += QStringLiteral("e\u0301");
    return s;
}

// Distinct terms stem0 to stem<count-1>, used to go past the list caps.
QStringList terms(int count, const QString& stem = QStringLiteral("term")) {
    QStringList list;
    for (int i = 0; i < count; ++i) list << stem + QString::number(i);
    return list;
}

// The rows trace a budget of 896 clusters. Custom terms of 896 clusters stay, and 897 are dropped
// whole. Profession terms and preceding text each count a two-character separator even on an empty
// prompt, so 894 profession clusters fit (894 + 2 = 896) and 895 do not. Preceding text fits at
// 694 + 2 + 200 = 896 and is left out at 695 + 2 + 200 = 897. Profession terms at 100 + 2 + 795
// are skipped, but the short text after them still fits.
TEST(GroqPrompt, BudgetCountsUserPerceivedCharacters) {
    struct Case {
        const char* name;
        QStringList custom;
        QStringList profession;
        std::optional<QString> previous;
        QString expected;
    };
    const QString c896 = accented(896);
    const QString t894 = accented(894);
    const QString t200 = accented(200);
    const std::vector<Case> cases = {
        {"custom terms of 896 characters stay", {c896}, {}, {}, c896},
        {"custom terms of 897 characters are dropped whole", {accented(897)}, {}, {}, ""},
        {"profession terms of 894 characters are added to an empty prompt", {}, {t894}, {}, t894},
        {"profession terms of 895 characters are dropped even for an empty prompt",
         {},
         {accented(895)},
         {},
         ""},
        {"preceding text fits when prompt + text + 2 stays below the budget",
         {accented(694)},
         {},
         t200,
         accented(694) + ". " + t200},
        {"preceding text is left out at exactly the budget",
         {accented(695)},
         {},
         t200,
         accented(695)},
        {"profession terms after custom terms, preceding text after both",
         {"Kubernetes", "Helm"},
         {"API", "SDK"},
         QStringLiteral("  the end of it \n"),
         "Kubernetes, Helm, API, SDK. the end of it"},
        {"profession terms too long are skipped, preceding text still added",
         {accented(100)},
         {accented(795)},
         QStringLiteral("next"),
         accented(100) + ". next"},
        {"blank preceding text adds nothing", {}, {}, QStringLiteral(" \n\t "), ""},
        {"nothing at all gives an empty prompt", {}, {}, std::nullopt, ""},
    };
    // Terms are joined by ", ", and the trimmed preceding text follows after ". ".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString prompt = groqPrompt(c.custom, c.profession, c.previous);
        // On failure the cluster count is printed, which matters more here than the code-unit
        // length.
        EXPECT_EQ(prompt, c.expected) << "clusters: " << text::graphemeCount(prompt);
    }
}

TEST(GroqPrompt, TakesTheFirst30CustomTermsAndTheLast200PrecedingCharacters) {
    const QStringList custom = terms(31);
    // Thirty-one terms go in; only the first 30 come back, joined by ", ".
    EXPECT_EQ(groqPrompt(custom, {}, {}), custom.mid(0, 30).join(", "));

    QString previous;
    for (int i = 0; i < 500; ++i) previous += QChar(u'a' + i % 26);
    // 500 letters cycling through a to z; only the last 200 are used.
    EXPECT_EQ(groqPrompt({}, {}, previous), previous.right(200));
    // Clusters are never cut: the tail starts on a whole accented letter.
    EXPECT_EQ(groqPrompt({}, {}, accented(300)), accented(200));
}

TEST(GroqPrompt, ProfessionTermsOnlyInWorkModeWithARealProfession) {
    const QStringList developer = professionProfile("developer").vocabulary;
    ASSERT_FALSE(developer.isEmpty());
    // Only work mode with a known profession contributes terms, here the first 20 of its
    // vocabulary. Personal mode, "other" and an empty profession give none.
    EXPECT_EQ(groqProfessionTerms("work", "developer"), developer.mid(0, 20));
    EXPECT_TRUE(groqProfessionTerms("personal", "developer").isEmpty());
    EXPECT_TRUE(groqProfessionTerms("work", "other").isEmpty());
    EXPECT_TRUE(groqProfessionTerms("work", "").isEmpty());
}

// Any field passed as QJsonValue::Undefined is left out, so a row can model a missing key as well
// as a wrong type.
QJsonObject segment(const QJsonValue& text, const QJsonValue& noSpeech, const QJsonValue& logprob) {
    QJsonObject s;
    if (!text.isUndefined()) s["text"] = text;
    if (!noSpeech.isUndefined()) s["no_speech_prob"] = noSpeech;
    if (!logprob.isUndefined()) s["avg_logprob"] = logprob;
    return s;
}

class GroqSegmentFilter : public test::TempHomeTest {};

// The rows show the limits. A no_speech_prob of 0.9 is kept for clips under 3.0 s, and dropped
// from 3.0 s on or when the duration is zero or negative. An avg_logprob of -1.5 is kept at 2 s
// but dropped at 10 s. A kept segment is unsure when no_speech_prob is above 0.3 or avg_logprob is
// below -0.5. Missing fields and strings where numbers belong count as 0. A dropped segment leaves
// avgConfidence at 0.
TEST_F(GroqSegmentFilter, LimitsDependOnTheClipLength) {
    const QJsonValue none = QJsonValue::Undefined;
    struct Case {
        const char* name;
        QJsonObject segment;
        double duration;
        bool kept;
        bool unsure;
    };
    const std::vector<Case> cases = {
        {"no-speech 0.9 stays for 2.9 s", segment(" a", 0.9, -0.1), 2.9, true, true},
        {"no-speech 0.9 dropped for 3.0 s", segment(" a", 0.9, -0.1), 3.0, false, false},
        {"no-speech 0.9 dropped without a duration", segment(" a", 0.9, -0.1), 0.0, false, false},
        {"no-speech 0.9 dropped for a negative duration", segment(" a", 0.9, -0.1), -1, false,
         false},
        {"logprob -1.5 stays and is unsure for 2 s", segment(" a", 0.1, -1.5), 2.0, true, true},
        {"logprob -1.5 dropped for 10 s", segment(" a", 0.1, -1.5), 10.0, false, false},
        {"missing logprob counts as 0", segment(" a", 0.1, none), 10.0, true, false},
        {"missing logprob with no-speech above 0.3 is unsure", segment(" a", 0.31, none), 10.0,
         true, true},
        {"missing no-speech counts as 0", segment(" a", none, -0.2), 10.0, true, false},
        {"a string where a number belongs counts as 0", segment(" a", "0.99", "-5"), 10.0, true,
         false},
        {"logprob just below -0.5 is unsure", segment(" a", 0.0, -0.51), 10.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GroqSegments result = filterGroqSegments(QJsonArray{c.segment}, c.duration);
        EXPECT_EQ(result.text, c.kept ? "a" : "");
        EXPECT_EQ(result.meta.lowConfidenceRanges, c.unsure ? QStringList{"a"} : QStringList{});
        if (!c.kept) {
            EXPECT_EQ(result.meta.avgConfidence, 0.0);
        }
    }
}

TEST_F(GroqSegmentFilter, KeptSegmentsAreJoinedAndAveraged) {
    const QJsonArray segments = {
        segment(" Hello there.", 0.05, -0.2),
        segment("   ", 0.0, 0.0),                   // blank: dropped silently, not averaged
        segment(" um", 0.8, -0.1),                  // too likely silence
        segment("\tGeneral\nKenobi. ", 0.4, -0.6),  // line break inside stays
        segment(QJsonValue(5), 0.0, -0.3),          // text not text: blank
    };
    // Only the first and fourth segments survive. Blank and non-string text is dropped without a
    // log line. "um" at 0.8 is over the 0.70 limit that applies at 12 s. Kept texts are trimmed
    // and joined with one space, and inner line breaks remain. avgConfidence is the mean
    // avg_logprob of the kept segments, (-0.2 + -0.6) / 2 = -0.4, and the fourth segment is unsure
    // because -0.6 is below -0.5.
    const GroqSegments result = filterGroqSegments(segments, 12.0);
    EXPECT_EQ(result.text, "Hello there. General\nKenobi.");
    EXPECT_DOUBLE_EQ(result.meta.avgConfidence, (-0.2 + -0.6) / 2);
    EXPECT_EQ(result.meta.lowConfidenceRanges, QStringList{"General\nKenobi."});

    const QString logText = readAll(Paths::logFile());
    EXPECT_TRUE(logText.contains(
        "[Pralo] Skipping low-confidence segment (no_speech=0.80, threshold=0.70): 'um'\n"));
    EXPECT_EQ(logText.count("Skipping"), 1);
}

TEST_F(GroqSegmentFilter, LowLogprobLineNamesValueAndLimit) {
    // At 5 s the logprob limit is -1.00. Values print with two decimals, so -1.234 shows as -1.23,
    // and the quoted text is trimmed.
    filterGroqSegments(QJsonArray{segment(" mumble ", 0.1, -1.234)}, 5.0);
    EXPECT_TRUE(readAll(Paths::logFile())
                    .contains("[Pralo] Skipping low-logprob segment (avg_logprob=-1.23, "
                              "threshold=-1.00): 'mumble'\n"));
}

TEST_F(GroqSegmentFilter, ASkippedSegmentReachesTheLogAsOneShortLine) {
    // A peer decides what a segment holds: pages of it, line breaks included.
    const QString text = QStringLiteral("line one\nline two ") + QString(100000, QChar('x'));
    // One copy is skipped for no_speech_prob 0.9 and the other for avg_logprob -3.0. Exactly two
    // log lines means the line breaks became spaces. Each line stays under 100 plus
    // kLogExcerptChars, so the text is cut short.
    const GroqSegments result =
        filterGroqSegments(QJsonArray{segment(text, 0.9, 0.0), segment(text, 0.0, -3.0)}, 10.0);
    EXPECT_EQ(result.text, "");
    const QStringList lines =
        QString::fromUtf8(readAll(Paths::logFile())).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').left(500).toStdString();
    for (const QString& line : lines) {
        EXPECT_TRUE(line.startsWith("[Pralo] Skipping low-")) << line.left(100).toStdString();
        EXPECT_TRUE(line.contains("'line one line two xxx")) << line.left(200).toStdString();
        EXPECT_LT(line.size(), 100 + kLogExcerptChars);
    }
}

TEST_F(GroqSegmentFilter, AllDroppedGivesEmptyTextAndNeutralMeta) {
    const GroqSegments result =
        filterGroqSegments(QJsonArray{segment(" a", 0.9, 0.0), segment(" b", 0.0, -3.0)}, 10.0);
    EXPECT_EQ(result.text, "");
    // With nothing kept, the meta equals a zero average with no unsure ranges.
    EXPECT_EQ(result.meta, (TranscriptionMeta{0.0, {}}));
}

// Nests one alternative at results.channels[0].alternatives[0], the path parseDeepgramAnswer
// reads.
QJsonObject deepgramAnswer(const QJsonObject& alternative) {
    return QJsonObject{
        {"results", QJsonObject{{"channels", QJsonArray{QJsonObject{
                                                 {"alternatives", QJsonArray{alternative}}}}}}}};
}

QJsonObject word(const QJsonValue& confidence, const QJsonValue& punctuated,
                 const QJsonValue& plain) {
    QJsonObject w;
    if (!confidence.isUndefined()) w["confidence"] = confidence;
    if (!punctuated.isUndefined()) w["punctuated_word"] = punctuated;
    if (!plain.isUndefined()) w["word"] = plain;
    return w;
}

TEST(DeepgramAnswer, ReadsTranscriptConfidenceAndUnsureWords) {
    const QJsonValue none = QJsonValue::Undefined;
    const QJsonObject alternative{
        {"transcript", "  Hello, world out there. \n"},
        {"confidence", 1.0},
        {"words", QJsonArray{word(0.69, "Hello,", "hello"), word(0.7, "world", "world"),
                             word(0.2, none, "out"), word(0.1, none, none),
                             word("0.1", "there.", "there"), word(0.5, 7, "there")}},
    };
    const std::optional<DeepgramAnswer> parsed = parseDeepgramAnswer(deepgramAnswer(alternative));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->transcript, "Hello, world out there.");
    EXPECT_EQ(parsed->meta.avgConfidence, 0.0);
    EXPECT_EQ(parsed->meta.lowConfidenceRanges, QStringList{"Hello, out there"});
}

// Missing, zero or negative confidence gives the floor -2.0; otherwise the natural log is used, so
// 0.5 gives about -0.693. Without a words array there are no unsure entries. A missing transcript
// still parses, as empty text.
TEST(DeepgramAnswer, ConfidenceFloorAndMissingPieces) {
    struct Case {
        const char* name;
        QJsonObject alternative;
        double avgConfidence;
    };
    const std::vector<Case> cases = {
        {"confidence 0", {{"transcript", "a"}, {"confidence", 0}}, -2.0},
        {"no confidence", {{"transcript", "a"}}, -2.0},
        {"negative confidence", {{"transcript", "a"}, {"confidence", -0.5}}, -2.0},
        {"confidence 0.5", {{"transcript", "a"}, {"confidence", 0.5}}, std::log(0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseDeepgramAnswer(deepgramAnswer(c.alternative));
        ASSERT_TRUE(parsed);
        EXPECT_DOUBLE_EQ(parsed->meta.avgConfidence, c.avgConfidence);
        EXPECT_TRUE(parsed->meta.lowConfidenceRanges.isEmpty());
    }
    const auto noTranscript = parseDeepgramAnswer(deepgramAnswer({{"confidence", 0.9}}));
    ASSERT_TRUE(noTranscript);
    EXPECT_EQ(noTranscript->transcript, "");
}

// A break anywhere along results, channels, the first channel, alternatives or the first
// alternative makes the parse fail, whether the piece is missing, empty or of the wrong type.
TEST(DeepgramAnswer, WrongShapesAreRejected) {
    const std::vector<std::pair<const char*, QByteArray>> cases = {
        {"no results", R"({})"},
        {"results not an object", R"({"results":[]})"},
        {"no channels", R"({"results":{}})"},
        {"empty channels", R"({"results":{"channels":[]}})"},
        {"channel not an object", R"({"results":{"channels":[1]}})"},
        {"no alternatives", R"({"results":{"channels":[{}]}})"},
        {"empty alternatives", R"({"results":{"channels":[{"alternatives":[]}]}})"},
        {"alternative not an object", R"({"results":{"channels":[{"alternatives":["x"]}]}})"},
    };
    for (const auto& [name, json] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(parseDeepgramAnswer(QJsonDocument::fromJson(json).object()));
    }
}

// What each provider's answer yields as text: its text when there is one,
// nothing (silence) when the field is missing, and none at all, an invalid
// answer, when the field holds something that is not text: taking that as
// silence would drop the dictation without a word.
TEST(SpeechAnswers, ATextThatIsNotTextMakesTheAnswerInvalid) {
    struct Case {
        const char* name;
        QByteArray groq;      // Groq's verbose_json (xAI reads the same "text")
        QByteArray deepgram;  // Deepgram's first alternative
        std::optional<QString> text;
    };
    const std::vector<Case> cases = {
        {"text", R"({"text": "  Hello there. "})", R"({"transcript": "  Hello there. "})",
         QStringLiteral("Hello there.")},
        {"empty text", R"({"text": ""})", R"({"transcript": ""})", QString()},
        {"no text: silence", R"({})", R"({})", QString()},
        {"a number", R"({"text": 42})", R"({"transcript": 42})", std::nullopt},
        {"an object", R"({"text": {"value": "hi"}})", R"({"transcript": {"value": "hi"}})",
         std::nullopt},
        {"an array", R"({"text": ["hi"]})", R"({"transcript": ["hi"]})", std::nullopt},
        {"null", R"({"text": null})", R"({"transcript": null})", std::nullopt},
        {"true", R"({"text": true})", R"({"transcript": true})", std::nullopt},
    };
    // Fails the test when a fixture is not valid JSON, so a typo cannot pass as an empty object.
    const auto object = [](const QByteArray& json) {
        QJsonParseError error{};
        const QJsonObject parsed = QJsonDocument::fromJson(json, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
        return parsed;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject groq = object(c.groq);
        const std::optional<GroqAnswer> whole = readGroqAnswer(groq, 10.0);
        // Each answer is reduced to its text or nullopt, so all three readers compare against one
        // expected column.
        EXPECT_EQ(whole ? std::optional<QString>(whole->text) : std::nullopt, c.text);
        EXPECT_EQ(readXaiAnswer(groq), c.text);
        const std::optional<DeepgramAnswer> deepgram =
            parseDeepgramAnswer(deepgramAnswer(object(c.deepgram)));
        EXPECT_EQ(deepgram ? std::optional<QString>(deepgram->transcript) : std::nullopt, c.text);

        // In Groq's segments: one such segment spoils the answer; a segment
        // without text is passed over as before.
        QJsonObject withSegments{
            {"text", "not read when there are segments"},
            {"segments", QJsonArray{QJsonObject{{"text", " First."}, {"avg_logprob", -0.1}}, [&] {
                                        QJsonObject second = groq;
                                        second["avg_logprob"] = -0.1;
                                        return second;
                                    }()}}};
        // With segments present, the top-level text is ignored. The second segment is the row's
        // own object plus avg_logprob -0.1, so valid text is appended after "First.", and empty or
        // missing text adds nothing.
        const std::optional<GroqAnswer> segmented = readGroqAnswer(withSegments, 10.0);
        if (c.text) {
            ASSERT_TRUE(segmented);
            EXPECT_EQ(segmented->text,
                      c.text->isEmpty() ? QStringLiteral("First.") : "First. " + *c.text);
            EXPECT_TRUE(segmented->meta.has_value());
        } else {
            EXPECT_FALSE(segmented);
        }
    }
}

// Language "auto" asks for detection instead of naming a language. A true second argument adds
// punctuate=false and turns smart_format off. Each key term is percent-encoded, spaces as %20, and
// then gets ":2". 25 terms are cut to the first 20.
TEST(DeepgramQuery, OptionsAndKeyTermsInOrder) {
    EXPECT_EQ(deepgramQuery("auto", false, {}),
              "model=nova-3&detect_language=true&smart_format=true");
    EXPECT_EQ(deepgramQuery("en", true, {"Kubernetes", "New York"}),
              "model=nova-3&language=en&punctuate=false&smart_format=false"
              "&keyterm=Kubernetes:2&keyterm=New%20York:2");
    // Values cannot add parameters: "&", "=", "#" and non-ASCII text are encoded.
    EXPECT_EQ(deepgramQuery("de&x=1", false, {"R&D", "a=b#c", "Zoë"}),
              "model=nova-3&language=de%26x%3D1&smart_format=true"
              "&keyterm=R%26D:2&keyterm=a%3Db%23c:2&keyterm=Zo%C3%AB:2");

    const QByteArray many = deepgramQuery("auto", false, terms(25));
    EXPECT_EQ(many.count("&keyterm="), 20);
    EXPECT_TRUE(many.endsWith("&keyterm=term19:2"));
}

TEST(XaiRequest, LanguagePartsOnlyForKnownCodes) {
    EXPECT_EQ(xaiLanguageCodes().size(), 25);
    const QString b = "B";
    const QByteArray filePart =
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.wav\"\r\n"
        "Content-Type: audio/wav\r\n\r\nRIFF\r\n";
    // Each part ends in CRLF, and the body closes with "--B--". The language part and format=true
    // are added only for a code in xaiLanguageCodes. "auto", "zh" and upper-case "EN" add none,
    // while "fil" adds both.
    EXPECT_EQ(xaiBody(b, "a.wav", "RIFF", "auto"), filePart + "--B--\r\n");
    EXPECT_EQ(xaiBody(b, "a.wav", "RIFF", "zh"), filePart + "--B--\r\n");
    EXPECT_EQ(xaiBody(b, "a.wav", "RIFF", "EN"), filePart + "--B--\r\n");
    EXPECT_EQ(xaiBody(b, "a.wav", "RIFF", "fil"),
              filePart +
                  "--B\r\nContent-Disposition: form-data; name=\"language\"\r\n\r\nfil\r\n"
                  "--B\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\ntrue\r\n"
                  "--B--\r\n");
}

TEST(ErrorBody, InvalidUtf8BecomesUnknown) {
    // Valid UTF-8 is decoded. Bytes that are not UTF-8, or a character cut short, give "unknown",
    // and an empty body stays empty.
    EXPECT_EQ(errorBodyText("rate limited \xE2\x9C\x93"), "rate limited \u2713");
    EXPECT_EQ(errorBodyText("\xFF\xFE bad"), "unknown");
    EXPECT_EQ(errorBodyText("\xE2\x9C"), "unknown");  // cut in the middle of a character
    EXPECT_EQ(errorBodyText(""), "");
}

TEST(MultipartBoundary, IsAFreshUpperCaseUuid) {
    // Two calls must differ, and each value is an upper-case UUID in 8-4-4-4-12 hex groups,
    // without braces.
    const QString a = newMultipartBoundary();
    const QString b = newMultipartBoundary();
    EXPECT_NE(a, b);
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(a)
                    .hasMatch())
        << a.toStdString();
}

}  // namespace
}  // namespace pralo
