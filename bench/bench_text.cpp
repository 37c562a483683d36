// Cost of tidying one long dictation: the transcript filter's clean-up followed
// by the dictation clean-up, on the text of a 240 s recording (about 700 words);
// and of joining it to the text around the cursor (the spaces on each side).
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include "core/dictation_spacing.h"
#include "core/text_cleanup.h"
#include "rewrite/profession_tables.h"
#include "speech/transcript_filters.h"

namespace {

QString dictation() {
    // Ordinary speech with spoken punctuation and commands mixed in, the way a
    // speech service returns it (its own commas and periods included).
    const QStringList sentences = {
        "so the plan for this week is to finish the migration comma then review the open "
        "pull requests period",
        "new paragraph we talked to the team on Monday and they said the numbers look good "
        "question mark",
        "I think we should move the release to Thursday, because the build server was down "
        "for most of the afternoon.",
        "open quote let's ship it close quote was the answer from Maria dash which surprised "
        "everyone full stop",
        "next line the costs are listed below colon hosting comma storage comma and support "
        "semicolon nothing else period",
        "honestly ellipsis I am not sure it matters exclamation mark new line please check the "
        "numbers again",
        "we need a follow up with the design team about the onboarding screens and the new "
        "icons period",
        "make sure the tests pass open paren all of them close paren before merging anything "
        "into main period",
    };
    QString text;
    int words = 0;
    for (int i = 0; words < 700; ++i) {
        const QString& s = sentences[i % sentences.size()];
        text += s + QLatin1Char(' ');
        words += s.count(QLatin1Char(' ')) + 1;
    }
    return text;
}

void BM_CleanLongDictation(benchmark::State& state) {
    const QString raw = dictation();
    const pralo::CleanupOptions options{
        true, pralo::professionProfile(QStringLiteral("developer")).shortcuts};
    for (auto _ : state) {
        const QString filtered = pralo::cleanTranscript(raw, false, true);
        auto result = pralo::cleanUpTranscript(filtered, QStringLiteral("thunderbird"), options);
        benchmark::DoNotOptimize(result);
    }
    state.counters["words"] =
        static_cast<double>(raw.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
    state.counters["chars"] = static_cast<double>(raw.size());
}
BENCHMARK(BM_CleanLongDictation)->Unit(benchmark::kMillisecond);

// A sentence after a sentence, before a word: both sides get a space. The
// dictation ends in an emoji and closing quotes, so its end is looked at
// cluster by cluster.
void BM_SpaceAroundLongDictation(benchmark::State& state) {
    const QString text = dictation() + QStringLiteral("\"'👍🏽\"");
    const std::optional<pralo::TextAtCursor> cursor =
        pralo::TextAtCursor{QStringLiteral("We sent the report."), QStringLiteral("alpha omega")};
    for (auto _ : state) {
        auto spacing = pralo::spacingAt(cursor, text, QStringLiteral("org.gnome.gedit"));
        benchmark::DoNotOptimize(spacing);
    }
}
BENCHMARK(BM_SpaceAroundLongDictation)->Unit(benchmark::kMicrosecond);

}  // namespace
