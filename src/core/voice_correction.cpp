#include "core/voice_correction.h"

#include <utility>

#include <QCoreApplication>
#include <QSet>
#include <QThread>

#include "core/config.h"
#include "core/log.h"
#include "core/text_units.h"
#include "core/time_service.h"
#include "platform/key_injector.h"

namespace pralo {

namespace {

const QString kHistoryPrefix = QStringLiteral("(correction) ");

bool isPunctuation(char32_t c) {
    return text::isPunctuation(c);
}

QString withoutEdgePunctuation(const QString& s) {
    return text::trimmed(s, isPunctuation);
}

// Settings are written on the main thread only; work elsewhere hands its
// change there. On the main thread the change is made at once.
void onMainThread(std::function<void()> change) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        change();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(change), Qt::QueuedConnection);
}

void keepNewest(QStringList& list) {
    if (list.size() > kVocabularyLimit) list.remove(0, list.size() - kVocabularyLimit);
}

QSet<QString> knownTerms(const Config& config) {
    QSet<QString> known;
    for (const QString& term : config.customVocabulary) known.insert(term.toLower());
    for (const QString& term : config.professionVocabulary) known.insert(term.toLower());
    return known;
}

bool startsUpperCase(const QString& s) {
    return QChar::isUpper(text::firstCodePoint(s));
}

// Splits at every run of white space (line breaks included). Even indexes are
// words, odd indexes the separators between them, so joining the pieces gives
// the text back exactly. The first and last piece may be empty.
QStringList splitKeepingSeparators(const QString& s) {
    QStringList pieces;
    qsizetype start = 0;
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        if (!text::isSpace(s.at(i).unicode())) {
            ++i;
            continue;
        }
        qsizetype end = i;
        while (end < n && text::isSpace(s.at(end).unicode())) ++end;
        pieces.append(s.mid(start, i - start));
        pieces.append(s.mid(i, end - i));
        start = i = end;
    }
    pieces.append(s.mid(start));
    return pieces;
}

// Words at white space and line breaks, punctuation cut from both ends, empty
// pieces dropped.
QStringList cleanWords(const QString& s) {
    QStringList words;
    const QStringList pieces = splitKeepingSeparators(s);
    for (qsizetype i = 0; i < pieces.size(); i += 2) {
        const QString word = withoutEdgePunctuation(pieces[i]);
        if (!word.isEmpty()) words.append(word);
    }
    return words;
}

void learnCorrection(const QString& correction) {
    onMainThread([correction] {
        Config& config = Config::shared();
        if (knownTerms(config).contains(correction.toLower())) return;
        config.professionVocabulary.append(correction);
        keepNewest(config.professionVocabulary);
        config.save();
        log(QStringLiteral("[Pralo] Voice correction learned: '%1'").arg(logExcerpt(correction)));
    });
}

QCoro::Task<> pasteCorrection(QString corrected, Spacing spacing, double duration,
                              VoiceCorrectionHooks hooks) {
    if (hooks.isCancelled && hooks.isCancelled()) co_return;
    bool pasted = false;
    if (hooks.pasteText) pasted = co_await hooks.pasteText(spacing.around(corrected));
    if (pasted && hooks.setLastInsertion) {
        hooks.setLastInsertion(corrected, TimeService::shared().monotonic());
    }
    // Kept whatever became of the paste, as every dictation is.
    if (hooks.recordDictation && !hooks.recordDictation(kHistoryPrefix + corrected, duration) &&
        pasted && hooks.keepOnClipboard) {
        hooks.keepOnClipboard(corrected);
    }
    if (hooks.syncStats) hooks.syncStats();
    if (hooks.hideOverlay) hooks.hideOverlay();
    // A failed paste has already sounded its own beep.
    if (pasted && hooks.playEndCue) hooks.playEndCue();
    if (hooks.rebuildMenu) hooks.rebuildMenu();
}

}  // namespace

const QStringList& correctionPrefixes() {
    static const QStringList prefixes = {
        QStringLiteral("no i meant "),      QStringLiteral("i meant "),
        QStringLiteral("i said "),          QStringLiteral("fix that to "),
        QStringLiteral("correct that to "), QStringLiteral("change that to "),
        QStringLiteral("replace with "),
    };
    return prefixes;
}

std::optional<QString> detectVoiceCorrection(const QString& transcript, const LastInsertion& last) {
    if (!last.pasteTime) return std::nullopt;
    if (TimeService::shared().monotonic() - *last.pasteTime >= kCorrectionWindow) {
        return std::nullopt;
    }

    // The prefix is looked for after the leading punctuation, and the
    // correction is cut from the spoken text after that same punctuation.
    const QString spoken = text::trimmedStart(text::sanitized(transcript), isPunctuation);
    const QString probe = withoutEdgePunctuation(spoken).toLower();
    const text::GraphemeBoundaries probeBounds(probe);
    const text::GraphemeBoundaries spokenBounds(spoken);
    qsizetype cut = -1;
    for (const QString& prefix : correctionPrefixes()) {
        const qsizetype m = prefix.size();
        // Prefixes are ASCII, so the spoken text's first m characters are the
        // ones the probe's prefix came from.
        if (probe.startsWith(prefix) && probeBounds.isBoundary(m) &&
            spoken.left(m).toLower() == prefix && spokenBounds.isBoundary(m)) {
            cut = m;
            break;
        }
    }
    if (cut < 0) return std::nullopt;

    const QString correction = withoutEdgePunctuation(text::trimmedHorizontal(spoken.mid(cut)));
    if (correction.isEmpty()) return std::nullopt;

    log(QStringLiteral("[Pralo] Voice correction: '%1' \u2192 replacing with correction '%2'")
            .arg(logExcerpt(last.text), logExcerpt(correction)));

    if (startsUpperCase(correction) && text::graphemeCount(correction) >= 3) {
        learnCorrection(correction);
    }
    return correction;
}

QString correctedText(const QString& lastText, const QString& correction) {
    const QStringList correctionWords =
        correction.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (correctionWords.size() > 3) return correction;

    QStringList pieces = splitKeepingSeparators(lastText);
    int looked = 0;
    // Words sit at even indexes, and the last piece is always a word.
    for (qsizetype i = pieces.size() - 1; i >= 0 && looked < 5; i -= 2) {
        const QString& word = pieces[i];
        if (word.isEmpty()) continue;
        ++looked;
        const QString bare = withoutEdgePunctuation(word.toLower());
        if (text::graphemeCount(bare) <= 2 || correctionWords.contains(bare)) continue;
        QString marks;
        for (const QChar c : word) {
            if (QStringView(u".,!?;:").contains(c)) marks += c;
        }
        pieces[i] = correction + marks;
        return pieces.join(QString());
    }
    return lastText + QLatin1Char(' ') + correction;
}

void applyVoiceCorrection(const QString& correction, double duration, const QString& lastText,
                          const VoiceCorrectionHooks& hooks, const Spacing& spacing) {
    const QString corrected = correctedText(lastText, correction);
    log(QStringLiteral("[Pralo] Voice correction: '%1' \u2192 '%2'")
            .arg(logExcerpt(lastText), logExcerpt(corrected)));

    // One Shift+Left per character the user sees, the spaces pasted with it
    // included.
    KeyInjector* injector = hooks.injector ? hooks.injector : KeyInjector::shared();
    if (injector) {
        injector->selectBackward(static_cast<int>(text::graphemeCount(spacing.around(lastText))));
    }

    // The pause before the paste counts from the selection's last key.
    const bool guarded = !hooks.owner.isNull();
    [](KeyInjector* injector, QString corrected, Spacing spacing, double duration,
       VoiceCorrectionHooks hooks, bool guarded) -> QCoro::Task<> {
        if (injector) co_await injector->keysSent();
        if (guarded && hooks.owner.isNull()) co_return;
        TimeService::shared().singleShot(kCorrectionPasteDelay,
                                         [corrected, spacing, duration, hooks, guarded] {
                                             if (guarded && hooks.owner.isNull()) return;
                                             pasteCorrection(corrected, spacing, duration, hooks);
                                         });
    }(injector, corrected, spacing, duration, hooks, guarded);
}

void learnVocabularyFromRewrite(const QString& before, const QString& after) {
    const QStringList beforeList = cleanWords(text::sanitized(before).toLower());
    const QSet<QString> beforeWords(beforeList.begin(), beforeList.end());
    const QStringList afterWords = cleanWords(text::sanitized(after));

    onMainThread([beforeWords, afterWords] {
        Config& config = Config::shared();
        const QSet<QString> known = knownTerms(config);
        QStringList terms;
        for (const QString& word : afterWords) {
            const QString lower = word.toLower();
            if (beforeWords.contains(lower) || known.contains(lower)) continue;
            if (text::graphemeCount(word) < 4 || !startsUpperCase(word)) continue;
            if (!terms.contains(word)) terms.append(word);
        }
        if (terms.isEmpty()) return;
        config.professionVocabulary.append(terms);
        keepNewest(config.professionVocabulary);
        config.save();
        log(QStringLiteral("[Pralo] Auto-learned %1 term(s): %2")
                .arg(terms.size())
                .arg(logExcerpt(terms.join(QStringLiteral(", ")))));
    });
}

}  // namespace pralo
