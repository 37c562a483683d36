/*
 * Tests the voice-correction feature end to end: spotting a spoken correction prefix shortly after
 * a paste, working out the corrected text, selecting the earlier insertion in a fake text field
 * and pasting over it, and learning vocabulary from corrections and rewrites. Each test runs in a
 * temporary home with both vocabularies emptied by SetUp, so the log and config files it reads
 * back hold only its own output. Time comes from a ManualTimeService that moves only when a test
 * advances it, so delayed pastes fire exactly when the test reaches their moment. The hooks from
 * hooksFor write every callback into a HookLog, which lets the tests check both the order of the
 * calls and their arguments.
 */
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include <QCoreApplication>
#include <QThread>

#include "core/config.h"
#include "core/paths.h"
#include "core/voice_correction.h"
#include "support/fake_text_field.h"
#include "support/manual_time_service.h"
#include "support/temp_home.h"

using namespace pralo;
using namespace std::chrono_literals;

// Readable text in failure messages.
static void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace {

class VoiceCorrectionTest : public pralo::test::TempHomeTest {
protected:
    // Config::shared() is one object for the whole run, so terms learned in one test would
    // otherwise leak into the next.
    void SetUp() override {
        Config& config = Config::shared();
        config.professionVocabulary.clear();
        config.customVocabulary.clear();
    }

    // The last paste happened `ago` before now.
    LastInsertion pastedAgo(std::chrono::milliseconds ago, QString text = "Send it to John.") {
        // The paste time is taken before the clock moves, so the insertion is exactly `ago` old
        // when detection runs: pastedAgo(4999ms) gives an age of 4999 ms.
        const auto pasteTime = time.monotonic();
        time.advance(ago);
        return LastInsertion{std::move(text), pasteTime};
    }

    // Decoded as UTF-8 so that expected lines holding the arrow character compare correctly.
    QString logText() const { return QString::fromUtf8(pralo::test::readAll(Paths::logFile())); }
    // Returns a reference so that tests can fill the learned list directly and read it back after
    // each call.
    QStringList& learned() { return Config::shared().professionVocabulary; }

    pralo::test::ManualTimeService time;
};

}  // namespace

// Each case gets a fresh insertion one second old, so only the wording of the transcript decides
// the outcome.
TEST_F(VoiceCorrectionTest, DetectsPrefixesInsideTheWindow) {
    const struct {
        QString transcript;
        std::optional<QString> expected;
    } cases[] = {
        {"no I meant Jon", "Jon"},
        {"No, I meant Jon", std::nullopt},  // the comma breaks the prefix
        {"I MEANT tuesday.", "tuesday"},
        {"...i said Bob!", "Bob"},  // leading punctuation is cut from both
        {"\u00bfi said Bob?", "Bob"},
        {"change that to   the new plan.", "the new plan"},
        {"fix that to\tx", std::nullopt},  // the prefix needs its space
        {"i meant .", std::nullopt},       // nothing after the prefix
        {"replace with", std::nullopt},
        {"hello there", std::nullopt},
        {"i meant \u0301x", std::nullopt},  // a combining mark joins the space
        {"i meant \U0001F44D", "\U0001F44D"},
        {"i meant \u05D9\u05D5\u05DD", "\u05D9\u05D5\u05DD"},
        {QString(QChar(0xDC00)) + "i meant x", std::nullopt},
    };
    // Every accepted case writes a log line; the check below looks for the first case's line,
    // which carries the default pasted text.
    for (const auto& c : cases) {
        const LastInsertion last = pastedAgo(1s);
        EXPECT_EQ(detectVoiceCorrection(c.transcript, last), c.expected)
            << c.transcript.toStdString();
    }
    EXPECT_TRUE(logText().contains(
        "[Pralo] Voice correction: 'Send it to John.' \u2192 replacing with correction 'Jon'\n"));
}

// The window is half-open: 4999 ms still counts and 5000 ms does not, and an insertion with no
// paste time never counts.
TEST_F(VoiceCorrectionTest, WindowIsFiveSecondsAfterThePaste) {
    EXPECT_EQ(detectVoiceCorrection("i meant Jon", LastInsertion{"x", std::nullopt}), std::nullopt);
    EXPECT_EQ(detectVoiceCorrection("i meant Jon", pastedAgo(4999ms)), QString("Jon"));
    EXPECT_EQ(detectVoiceCorrection("i meant Jon", pastedAgo(5000ms)), std::nullopt);
    EXPECT_EQ(detectVoiceCorrection("i meant Jon", pastedAgo(60s)), std::nullopt);
}

// Each learned term is saved to the config file and logged once.
TEST_F(VoiceCorrectionTest, CorrectionsAreLearnedOnce) {
    EXPECT_EQ(detectVoiceCorrection("i meant Acme", pastedAgo(1s)), QString("Acme"));
    EXPECT_EQ(learned(), QStringList{"Acme"});
    EXPECT_TRUE(pralo::test::readAll(Paths::configFile()).contains("\"Acme\""));
    EXPECT_TRUE(logText().contains("[Pralo] Voice correction learned: 'Acme'\n"));

    // These are still corrections, but a term that differs only in case, or a short one such as
    // "Al" or "Xy", adds nothing to the learned list.
    for (const char* again : {"i meant ACME", "i meant acme", "i meant Al", "i meant Xy."}) {
        EXPECT_TRUE(detectVoiceCorrection(again, pastedAgo(1s)).has_value()) << again;
    }
    EXPECT_EQ(learned(), QStringList{"Acme"});

    // A term already in the custom vocabulary, in any case, is not learned a second time.
    Config::shared().customVocabulary = {"kubernetes"};
    detectVoiceCorrection("i meant Kubernetes", pastedAgo(1s));
    EXPECT_EQ(learned(), QStringList{"Acme"});
}

// Filling the list to kVocabularyLimit and then adding one more drops the oldest entry: Term0 goes
// and Term1 becomes first.
TEST_F(VoiceCorrectionTest, VocabularyKeepsTheNewest200) {
    for (int i = 0; i < kVocabularyLimit; ++i) learned().append(QStringLiteral("Term%1").arg(i));
    detectVoiceCorrection("i meant Zebra", pastedAgo(1s));
    ASSERT_EQ(learned().size(), kVocabularyLimit);
    EXPECT_EQ(learned().first(), "Term1");
    EXPECT_EQ(learned().last(), "Zebra");

    // Two new terms from a rewrite push out Term1 and Term2, so Term3 leads and the two new terms
    // end the list in order.
    learnVocabularyFromRewrite("a b", "Alpha Bravo");
    ASSERT_EQ(learned().size(), kVocabularyLimit);
    EXPECT_EQ(learned().first(), "Term3");
    EXPECT_EQ(learned().mid(kVocabularyLimit - 2), (QStringList{"Alpha", "Bravo"}));
}

// The cases show the observed behaviour: the correction replaces a run among the last five words
// while separators stay as they were, and when no run qualifies it is appended after a space, so
// "" with "x" gives " x".
TEST_F(VoiceCorrectionTest, CorrectedText) {
    const struct {
        QString last;
        QString correction;
        QString expected;
    } cases[] = {
        {"Send it to John.", "Jon", "Send it to Jon."},
        {"hi John", "John", "hi John John"},  // no word qualifies
        {"one two three", "four five six seven", "four five six seven"},
        {"Really, Jonn?!", "John", "Really, John?!"},
        {"meet at noon", "the cafe", "meet at the cafe"},
        // Only the last five words are candidates.
        {"alpha bravo charlie delta echo ab cd ef gh ij", "zed",
         "alpha bravo charlie delta echo ab cd ef gh ij zed"},
        {"alpha bravo charlie delta echo foxtrot ab cd ef gh", "zed",
         "alpha bravo charlie delta echo zed ab cd ef gh"},
        // Separators, line breaks included, stay as they were.
        {"Call Tom  tomorrow\n", "Tim", "Call Tom  Tim\n"},
        {"Dear Ann,\n\nthanks", "Thank you", "Dear Ann,\n\nThank you"},
        {"", "x", " x"},
        {"Ship it to Zoe\u0308", "Zoey", "Ship it to Zoey"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(correctedText(c.last, c.correction), c.expected) << c.last.toStdString();
    }
}

namespace {

// calls holds the order in which the hooks ran; the other fields keep the arguments of the latest
// call.
struct HookLog {
    QStringList calls;
    QString lastText;
    std::optional<std::chrono::nanoseconds> lastPasteTime;
    QString recorded;
    double duration = 0;
};

// The lambdas capture the field and the log by reference, so both must outlive any paste that is
// still pending.
VoiceCorrectionHooks hooksFor(pralo::test::FakeTextField& field, HookLog& log,
                              bool pasteWorks = true) {
    VoiceCorrectionHooks hooks;
    hooks.injector = &field.injector;
    // A failing paste returns false before touching the clipboard, so the field keeps its text;
    // otherwise the result is whatever sending the paste chord returns.
    hooks.pasteText = [&field, &log, pasteWorks](QString text) -> QCoro::Task<bool> {
        log.calls << "paste";
        if (!pasteWorks) co_return false;
        field.clipboard.setText(text);
        co_return field.injector.sendChord(KeyChord::Paste);
    };
    hooks.setLastInsertion = [&log](const QString& text, std::chrono::nanoseconds at) {
        log.calls << "last";
        log.lastText = text;
        log.lastPasteTime = at;
    };
    hooks.recordDictation = [&log](const QString& text, double duration) {
        log.calls << "record";
        log.recorded = text;
        log.duration = duration;
        // Reports the dictation as recorded every time, so these tests never exercise a failed
        // History write.
        return true;
    };
    hooks.syncStats = [&log] { log.calls << "sync"; };
    hooks.hideOverlay = [&log] { log.calls << "hide"; };
    hooks.playEndCue = [&log] { log.calls << "cue"; };
    hooks.rebuildMenu = [&log] { log.calls << "menu"; };
    return hooks;
}

}  // namespace

// Sixteen presses: "Ship it " is 8, the thumbs-up with its skin tone is 1, " to " is 4 and "Zoe"
// plus the combining umlaut is 3.
TEST_F(VoiceCorrectionTest, SelectsThePreviousInsertionAndPastesOverIt) {
    // A thumbs-up with a skin tone and a decomposed umlaut: one Shift+Left
    // each, although they take four and two code units.
    const QString last = QStringLiteral("Ship it \U0001F44D\U0001F3FD to Zoe\u0308");
    pralo::test::FakeTextField field(QStringLiteral("Note: ") + last);
    HookLog log;

    // The selection is made at once, but the paste waits 50 ms; at 49 ms no hook has run yet.
    applyVoiceCorrection("Zoey", 2.5, last, hooksFor(field, log));
    EXPECT_EQ(field.selectedText(), last);
    EXPECT_EQ(field.injector.sent.count(KeyChord::ShiftLeft), 16);
    time.advance(49ms);
    EXPECT_TRUE(log.calls.isEmpty());

    time.advance(1ms);
    const QString corrected = QStringLiteral("Ship it \U0001F44D\U0001F3FD to Zoey");
    EXPECT_EQ(field.text(), QStringLiteral("Note: ") + corrected);
    // On success the hooks run in this order, and the last insertion is stamped with the clock at
    // the moment of the paste.
    EXPECT_EQ(log.calls, (QStringList{"paste", "last", "record", "sync", "hide", "cue", "menu"}));
    EXPECT_EQ(log.lastText, corrected);
    EXPECT_EQ(log.lastPasteTime, time.monotonic());
    EXPECT_EQ(log.recorded, "(correction) " + corrected);
    EXPECT_EQ(log.duration, 2.5);
    EXPECT_TRUE(logText().contains(
        QStringLiteral("[Pralo] Voice correction: '%1' \u2192 '%2'\n").arg(last, corrected)));
}

// A dictation pasted with spaces joining it to its neighbours: the correction
// selects those spaces with it and pastes them again around the corrected
// text, so the neighbours stay as they were; the last text and History hold
// the corrected text alone.
TEST_F(VoiceCorrectionTest, TheSpacesPastedAroundTheLastTextStayAroundTheCorrection) {
    // spacing is the text pasted before and after the dictation; around() wraps a string in it.
    struct Case {
        const char* title;
        QString before;  // the field's text before the dictation's paste
        QString after;
        Spacing spacing;
        QString expected;
    };
    const QString last = QStringLiteral("Send it to Jon.");
    const std::vector<Case> cases = {
        {"a space in front",
         "We sent the report.",
         "",
         {" ", ""},
         "We sent the report. Send it to John."},
        {"a space after", "", "alpha omega", {"", " "}, "Send it to John. alpha omega"},
        {"a space on each side", "one", "two", {" ", " "}, "one Send it to John. two"},
        {"no space", "Dear Sam, ", "", {}, "Dear Sam, Send it to John."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        pralo::test::FakeTextField field(c.before + c.spacing.around(last) + c.after);
        // The cursor sits just after the dictation and its trailing space, before `after`: for
        // "one" + " Send it to Jon. " + "two" it lands in front of "two".
        const qsizetype cursor = field.text().size() - c.after.size();
        field.select(cursor, cursor);
        HookLog log;
        // The selection must cover the spaces as well, which is why the spacing is passed along
        // with the last text.
        applyVoiceCorrection("John", 1.0, last, hooksFor(field, log), c.spacing);
        EXPECT_EQ(field.selectedText(), c.spacing.around(last));
        time.advance(50ms);
        EXPECT_EQ(field.text(), c.expected);
        EXPECT_EQ(log.lastText, "Send it to John.");
        EXPECT_EQ(log.recorded, "(correction) Send it to John.");
    }
}

// Where the desktop takes the selection's keys one answer at a time (300
// characters are 600 presses), the pause before the paste counts from the
// last of them, so the paste never lands before the selection is made.
TEST_F(VoiceCorrectionTest, ThePasteWaitsUntilTheSelectionsKeysHaveGoneOut) {
    // The fake desktop delays the selection keys by 300 ms, so the paste comes at 350 ms: 300 for
    // the keys plus the usual 50.
    pralo::test::FakeTextField field(QStringLiteral("hello wrld"));
    field.injector.desktop.delay = 300ms;
    HookLog log;
    applyVoiceCorrection("world", 1.0, "hello wrld", hooksFor(field, log));
    time.advance(349ms);
    EXPECT_TRUE(log.calls.isEmpty());
    time.advance(1ms);
    EXPECT_EQ(log.calls, (QStringList{"paste", "last", "record", "sync", "hide", "cue", "menu"}));
    EXPECT_EQ(field.text(), "hello world");
}

// A correction whose paste failed is kept in History like every dictation,
// but is no insertion a later correction could follow, and no end cue plays.
TEST_F(VoiceCorrectionTest, AFailedPasteIsRecordedButSetsNoLastInsertion) {
    pralo::test::FakeTextField field(QStringLiteral("hello wrld"));
    HookLog log;
    // On a failed paste both "last" and "cue" drop out of the hook order, and the field is left
    // unchanged.
    applyVoiceCorrection("world", 1.0, "hello wrld", hooksFor(field, log, false));
    time.advance(50ms);
    EXPECT_EQ(log.calls, (QStringList{"paste", "record", "sync", "hide", "menu"}));
    EXPECT_EQ(log.recorded, "(correction) hello world");
    EXPECT_FALSE(log.lastPasteTime.has_value());
    EXPECT_EQ(field.text(), "hello wrld");
}

// Both checks happen when the delayed paste comes due: a cancellation or a destroyed owner at that
// moment means no hook runs.
TEST_F(VoiceCorrectionTest, DelayedPasteIsDroppedWhenCancelledOrOwnerGone) {
    pralo::test::FakeTextField field(QStringLiteral("hello wrld"));
    HookLog log;
    bool cancelled = false;
    VoiceCorrectionHooks hooks = hooksFor(field, log);
    hooks.isCancelled = [&cancelled] { return cancelled; };
    applyVoiceCorrection("world", 1.0, "hello wrld", hooks);
    cancelled = true;
    time.advance(50ms);
    EXPECT_TRUE(log.calls.isEmpty());

    auto owner = std::make_unique<QObject>();
    hooks = hooksFor(field, log);
    hooks.owner = owner.get();
    applyVoiceCorrection("world", 1.0, "hello wrld", hooks);
    owner.reset();
    time.advance(50ms);
    EXPECT_TRUE(log.calls.isEmpty());
}

// Learning from a rewrite keeps a capitalised word only when it is new compared with the original
// transcript and long enough.
TEST_F(VoiceCorrectionTest, RewriteLearning) {
    // Meet is a word from before, Tim too short, café not capitalised.
    learnVocabularyFromRewrite("meet tim at the cafe", "Meet Tim at the caf\u00e9.");
    EXPECT_TRUE(learned().isEmpty());

    // "Kubernetes" appears twice but is learned once, and terms keep the order of their first
    // appearance.
    learnVocabularyFromRewrite("ask kuber netties about it",
                               "Ask Kubernetes about \"Kubernetes\".\nThanks, Grafana!");
    EXPECT_EQ(learned(), (QStringList{"Kubernetes", "Thanks", "Grafana"}));
    EXPECT_TRUE(
        logText().contains("[Pralo] Auto-learned 3 term(s): Kubernetes, Thanks, Grafana\n"));
    EXPECT_TRUE(pralo::test::readAll(Paths::configFile()).contains("\"Grafana\""));

    // Known terms, in any case, are not learned again.
    Config::shared().customVocabulary = {"POSTGRES"};
    // POSTGRES is already in the custom vocabulary and KUBERNETES is already learned, so the count
    // stays at 3.
    learnVocabularyFromRewrite("use postgres", "Use Postgres and KUBERNETES");
    EXPECT_EQ(learned().size(), 3);
}

// A change made on the worker is posted to the main thread and takes effect only once
// processEvents delivers it.
TEST_F(VoiceCorrectionTest, LearningOffTheMainThreadIsHandedToIt) {
    QThread* worker = QThread::create(
        [] { learnVocabularyFromRewrite("call the vendor", "Call Initech, the vendor."); });
    worker->start();
    ASSERT_TRUE(worker->wait(10000));
    delete worker;
    EXPECT_TRUE(learned().isEmpty());  // not yet: the main thread makes the change
    QCoreApplication::processEvents();
    EXPECT_EQ(learned(), QStringList{"Initech"});
}
