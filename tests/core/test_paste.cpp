#include <gtest/gtest.h>

#include <QFile>

#include "core/paste.h"
#include "core/paths.h"
#include "support/fake_platform.h"
#include "support/manual_time_service.h"
#include "support/run_task.h"
#include "support/temp_home.h"

using namespace pralo;
using namespace pralo::test;
using namespace std::chrono_literals;

namespace {

Clipboard::Snapshot textAndHtml(const char* text) {
    return {{{QStringLiteral("text/plain"), QByteArray(text)},
             {QStringLiteral("text/html"), QByteArray("<b>") + text + "</b>"}}};
}

const Clipboard::Snapshot kImage{{{QStringLiteral("image/png"), QByteArray("\x89PNG\r\n")}}};

QString logText() {
    return QString::fromUtf8(readAll(Paths::logFile()));
}

}  // namespace

class PasteTest : public TempHomeTest {
protected:
    ManualTimeService time;
    FakeKeyEventSource keys;
    FakeKeyInjector injector;
    FakeClipboard clipboard;
    SharedPlatform platform{&keys, &injector, &clipboard};
    int failures = 0;

    void SetUp() override {
        setPasteFailureHook([this] { ++failures; });
    }
    void TearDown() override {
        time.advance(5s);  // let every pending restore run before the fakes go
        setPasteFailureHook(nullptr);
    }

    // Starts a paste; the outcome is filled when the coroutine finishes.
    struct Running {
        detail::Outcome<bool> outcome;
        QCoro::Task<> driver;
    };
    std::unique_ptr<Running> start(const QString& text) {
        auto running = std::make_unique<Running>();
        running->driver = detail::drive(pasteText(text), &running->outcome);
        return running;
    }
    using Sent = FakeKeyInjector::Sent;
};

TEST_F(PasteTest, PastesAfterTheWaitAndRestoresEveryFormatASecondLater) {
    clipboard.userCopies(textAndHtml("abc"));
    auto paste = start(QStringLiteral("hello"));
    EXPECT_EQ(clipboard.text(), "hello");
    EXPECT_TRUE(injector.sent.empty());

    time.advance(199ms);
    EXPECT_TRUE(injector.sent.empty()) << "no key before the clipboard settled";
    time.advance(1ms);
    EXPECT_EQ(injector.sent, (std::vector<Sent>{{KeyChord::Paste, true}}));
    time.advance(49ms);
    EXPECT_FALSE(paste->outcome.done);
    time.advance(1ms);
    EXPECT_EQ(injector.sent,
              (std::vector<Sent>{{KeyChord::Paste, true}, {KeyChord::Paste, false}}));
    ASSERT_TRUE(paste->outcome.done);
    EXPECT_TRUE(*paste->outcome.value);

    time.advance(999ms);
    EXPECT_EQ(clipboard.text(), "hello");
    time.advance(1ms);
    EXPECT_EQ(clipboard.content().formats, textAndHtml("abc").formats);
    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(logText().contains("[Pralo] Clipboard set to: hello...\n"));
    EXPECT_TRUE(logText().contains("[Pralo] CGEvent paste OK\n"));
}

TEST_F(PasteTest, RestoresWhatWasThereEvenWithoutText) {
    struct Case {
        const char* title;
        Clipboard::Snapshot before;
    };
    for (const Case& c : {Case{"image only", kImage}, Case{"empty clipboard", {}}}) {
        SCOPED_TRACE(c.title);
        clipboard.userCopies(c.before);
        auto paste = start(QStringLiteral("dictated"));
        time.advance(1250ms);
        ASSERT_TRUE(paste->outcome.done);
        EXPECT_EQ(clipboard.content().formats, c.before.formats);
        EXPECT_EQ(clipboard.text(), std::nullopt) << "no empty text left behind";
    }
}

TEST_F(PasteTest, EmptyTextChangesNothing) {
    clipboard.userCopiesText(QStringLiteral("abc"));
    auto paste = start(QString());
    ASSERT_TRUE(paste->outcome.done);
    EXPECT_TRUE(*paste->outcome.value);
    time.advance(2s);
    EXPECT_EQ(clipboard.writes, 0);
    EXPECT_TRUE(injector.sent.empty());
    EXPECT_FALSE(logText().contains("Clipboard set to"));
}

TEST_F(PasteTest, LogShowsTheFirst60CharactersAndAlwaysThePeriods) {
    QString text;
    for (int i = 0; i < 100; ++i) text += QChar(u'a' + i % 26);
    auto paste = start(text);
    time.advance(250ms);
    EXPECT_TRUE(logText().contains("[Pralo] Clipboard set to: " + text.left(60) + "...\n"));
    EXPECT_FALSE(logText().contains(text.left(61)));
}

TEST_F(PasteTest, SomethingCopiedMeanwhileIsNotOverwritten) {
    clipboard.userCopiesText(QStringLiteral("abc"));
    auto paste = start(QStringLiteral("hello"));
    time.advance(600ms);
    clipboard.userCopiesText(QStringLiteral("hello"));  // same text, but another owner
    time.advance(1s);
    EXPECT_EQ(clipboard.text(), "hello");
    EXPECT_FALSE(clipboard.ownsContent());
}

TEST_F(PasteTest, OverlappingPastesRestoreTheEarliestOriginalOnceAfterTheLast) {
    for (auto gap : {500ms, 100ms}) {  // after the first key press, and during its wait
        SCOPED_TRACE(gap.count());
        injector.sent.clear();
        clipboard.userCopies(textAndHtml("original"));
        auto first = start(QStringLiteral("one"));
        time.advance(gap);
        auto second = start(QStringLiteral("two"));
        EXPECT_EQ(clipboard.text(), "two");
        time.advance(1249ms);
        EXPECT_EQ(clipboard.text(), "two") << "no restore while the last paste may still read it";
        time.advance(1ms);
        EXPECT_EQ(clipboard.content().formats, textAndHtml("original").formats);
        ASSERT_TRUE(first->outcome.done && second->outcome.done);
        EXPECT_TRUE(*first->outcome.value && *second->outcome.value);
        EXPECT_EQ(injector.sent.size(), 4u);
        const int writes = clipboard.writes;
        time.advance(3s);
        EXPECT_EQ(clipboard.writes, writes) << "restored once";
    }
}

TEST_F(PasteTest, APasteThatCannotBeSentFailsAndKeepsTheText) {
    struct Case {
        const char* title;
        bool available;
        bool failPress;
        bool failRelease;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"not trusted", false, false, false,
         "[Pralo] ERROR: Paste skipped: Accessibility not granted\n"},
        {"press fails", true, true, false, "[Pralo] ERROR: CGEvent: failed to create events\n"},
        {"release fails", true, false, true, "[Pralo] ERROR: CGEvent: failed to create events\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        failures = 0;
        injector.available = c.available;
        injector.failPress = c.failPress;
        injector.failRelease = c.failRelease;
        clipboard.userCopiesText(QStringLiteral("abc"));
        auto paste = start(QStringLiteral("hello"));
        time.advance(250ms);
        ASSERT_TRUE(paste->outcome.done);
        EXPECT_FALSE(*paste->outcome.value);
        EXPECT_EQ(failures, 1);
        time.advance(3s);
        EXPECT_EQ(clipboard.text(), "hello") << "left for the user to paste by hand";
        EXPECT_TRUE(logText().contains(c.logLine));
    }
}

// Where a key the user lets go of would end the paste chord too (a Wayland
// desktop keeps one state of each key for all keyboards), the paste waits
// for the user's keys to go up, but not for ever.
TEST_F(PasteTest, ThePasteWaitsAMomentForKeysTheUserStillHolds) {
    // The user lets go 300 ms into the wait: the paste follows at once.
    injector.userHolding = true;
    auto paste = start(QStringLiteral("hello"));
    time.advance(PasteTiming::clipboardSettle + 300ms);
    EXPECT_TRUE(injector.sent.empty()) << "no key while the user holds the chord";
    injector.userHolding = false;
    time.advance(PasteTiming::heldKeysStep);
    ASSERT_FALSE(injector.sent.empty());
    EXPECT_EQ(injector.sent.front(), (FakeKeyInjector::Sent{KeyChord::Paste, true}));
    time.advance(2s);
    ASSERT_TRUE(paste->outcome.done);
    EXPECT_TRUE(*paste->outcome.value);

    // Keys held on and on: the paste goes when the wait is over.
    injector.sent.clear();
    injector.userHolding = true;
    paste = start(QStringLiteral("hello again"));
    time.advance(PasteTiming::clipboardSettle + PasteTiming::heldKeysWait - 40ms);
    EXPECT_TRUE(injector.sent.empty());
    time.advance(60ms);
    EXPECT_FALSE(injector.sent.empty());
    time.advance(2s);
    ASSERT_TRUE(paste->outcome.done);
    EXPECT_TRUE(*paste->outcome.value);
    injector.userHolding = false;
}

// A desktop that shows no program the keys (a Wayland desktop without a
// shortcut portal, where a command the user bound starts the dictation) still
// lets the paste keys go.
TEST_F(PasteTest, ThePasteNeedsOnlyAWayToPressKeys) {
    keys.available = false;
    clipboard.userCopiesText(QStringLiteral("abc"));
    auto paste = start(QStringLiteral("hello"));
    time.advance(250ms);
    ASSERT_TRUE(paste->outcome.done);
    EXPECT_TRUE(*paste->outcome.value);
    EXPECT_EQ(injector.sent.size(), 2u) << "the paste chord went";
}

TEST_F(PasteTest, CopyToClipboardLogsAndIsNeverRestored) {
    clipboard.userCopiesText(QStringLiteral("abc"));
    copyToClipboard(QStringLiteral("the last text"));
    EXPECT_EQ(clipboard.text(), "the last text");
    EXPECT_TRUE(logText().contains("[Pralo] Copied to clipboard: the last text...\n"));
    time.advance(3s);
    EXPECT_EQ(clipboard.text(), "the last text");
}

TEST_F(PasteTest, CopyRightAfterAPasteIsNotUndoneByItsRestore) {
    clipboard.userCopiesText(QStringLiteral("abc"));
    auto paste = start(QStringLiteral("same"));
    time.advance(400ms);
    copyToClipboard(QStringLiteral("same"));
    time.advance(3s);
    EXPECT_EQ(clipboard.text(), "same");
}

TEST_F(PasteTest, PostCommandVSendsOnePasteChordWithTheKeyGap) {
    detail::Outcome<bool> outcome;
    auto driver = detail::drive(postCommandV(), &outcome);
    EXPECT_EQ(injector.sent, (std::vector<Sent>{{KeyChord::Paste, true}}));
    time.advance(50ms);
    ASSERT_TRUE(outcome.done);
    EXPECT_TRUE(*outcome.value);
    EXPECT_EQ(injector.sent.size(), 2u);
    EXPECT_EQ(clipboard.writes, 0);
}

// Where the clipboard sees who reads it, keys that went out are not yet a
// paste: the application must read the text after them. One that does ends
// the wait at once and gets the usual restore; keys that land where nothing
// pastes (or a read that came before them, a clipboard manager's copy of every
// change) leave the dictation on the clipboard, unrestored, for the keys the
// pill names.
TEST_F(PasteTest, WhereReadsAreSeenOnlyATextReadAfterTheKeysIsAPaste) {
    struct Case {
        const char* title;
        bool terminal;
        std::optional<std::chrono::milliseconds> readAfterKeys;  // none: never read then
        bool readBeforeKeys;
        bool pasted;
        const char* keys;
    };
    const std::vector<Case> cases = {
        {"read at once", false, 0ms, false, true, "Ctrl+V"},
        {"read late in the wait", true, PasteTiming::takenWait - 60ms, false, true, "Ctrl+Shift+V"},
        {"never read", false, std::nullopt, false, false, "Ctrl+V"},
        {"read by a clipboard manager before the keys", false, std::nullopt, true, false, "Ctrl+V"},
        {"never read, in a terminal", true, std::nullopt, false, false, "Ctrl+Shift+V"},
    };
    clipboard.seesReads = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        failures = 0;
        injector.sent.clear();
        injector.terminal = c.terminal;
        QFile::remove(Paths::logFile());
        clipboard.userCopies(textAndHtml("abc"));
        auto paste = start(QStringLiteral("dictated"));
        if (c.readBeforeKeys) {
            time.advance(100ms);
            clipboard.appReads();
            time.advance(PasteTiming::clipboardSettle - 100ms);
        } else {
            time.advance(PasteTiming::clipboardSettle);
        }
        ASSERT_EQ(injector.sent.size(), 1u) << "the keys went";
        time.advance(PasteTiming::keyGap);
        if (c.readAfterKeys) {
            time.advance(*c.readAfterKeys);
            EXPECT_FALSE(paste->outcome.done) << "not before the read";
            clipboard.appReads();
            time.advance(PasteTiming::takenStep);
            ASSERT_TRUE(paste->outcome.done) << "the read ends the wait";
        } else {
            time.advance(PasteTiming::takenWait - 1ms);
            EXPECT_FALSE(paste->outcome.done);
            time.advance(PasteTiming::takenStep);
            ASSERT_TRUE(paste->outcome.done);
        }
        EXPECT_EQ(*paste->outcome.value, c.pasted);
        EXPECT_EQ(pasteKeys(), QString::fromLatin1(c.keys));
        EXPECT_EQ(logText().contains("[Pralo] CGEvent paste OK\n"), c.pasted);
        time.advance(3s);
        if (c.pasted) {
            EXPECT_EQ(failures, 0);
            EXPECT_EQ(clipboard.content().formats, textAndHtml("abc").formats) << "put back";
        } else {
            EXPECT_EQ(failures, 1);
            EXPECT_EQ(clipboard.text(), "dictated") << "left for the user, not restored over";
            EXPECT_TRUE(logText().contains(
                QStringLiteral("[Pralo] ERROR: No application took the pasted text; it stays on "
                               "the clipboard (%1 pastes it)\n")
                    .arg(QString::fromLatin1(c.keys))));
        }
    }
    injector.terminal = false;
}

// While the paste waits for its text to be read, a copy elsewhere or a newer
// paste makes the clipboard no longer the paste's to judge by: it claims
// nothing and, as always, puts nothing back over the newer content.
TEST_F(PasteTest, ACopyOrANewerPasteDuringTheWaitEndsItWithoutAVerdict) {
    clipboard.seesReads = true;
    clipboard.userCopiesText(QStringLiteral("abc"));
    auto first = start(QStringLiteral("one"));
    time.advance(PasteTiming::clipboardSettle + PasteTiming::keyGap + 100ms);
    clipboard.userCopiesText(QStringLiteral("copied meanwhile"));
    time.advance(PasteTiming::takenWait);
    ASSERT_TRUE(first->outcome.done);
    EXPECT_TRUE(*first->outcome.value);
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(logText().contains("paste OK")) << "nobody was seen taking it";
    time.advance(2s);
    EXPECT_EQ(clipboard.text(), "copied meanwhile");

    // A newer paste takes over the clipboard and the earlier one's original.
    clipboard.userCopiesText(QStringLiteral("original"));
    first = start(QStringLiteral("one"));
    time.advance(PasteTiming::clipboardSettle + PasteTiming::keyGap + 100ms);
    auto second = start(QStringLiteral("two"));
    time.advance(PasteTiming::takenStep);
    ASSERT_TRUE(first->outcome.done) << "its wait ends with the newer paste's start";
    EXPECT_TRUE(*first->outcome.value);
    time.advance(PasteTiming::clipboardSettle + PasteTiming::keyGap);
    clipboard.appReads();
    time.advance(PasteTiming::takenStep);
    ASSERT_TRUE(second->outcome.done);
    EXPECT_TRUE(*second->outcome.value);
    time.advance(2s);
    EXPECT_EQ(clipboard.text(), "original");
    EXPECT_EQ(failures, 0);
}

// The clipboard's owner hands its content over for the restore within the
// paste's own deadline, or not at all: the paste goes on by then, and what
// it could not read is not put back (the dictation stays on the clipboard),
// while one that came in time is put back as usual. Nothing of it holds the
// keys back more than the deadline.
TEST_F(PasteTest, AnOwnerThatDoesNotHandItsContentOverInTimeIsNotPutBack) {
    struct Case {
        const char* title;
        bool never;
        std::chrono::milliseconds delay;
        std::chrono::milliseconds saved;  // when the text goes onto the clipboard
        bool restored;
    };
    const std::vector<Case> cases = {
        {"answers at once", false, 0ms, 0ms, true},
        {"answers just in time", false, PasteTiming::saveDeadline, PasteTiming::saveDeadline, true},
        {"answers too late", false, PasteTiming::saveDeadline + 100ms, PasteTiming::saveDeadline,
         false},
        {"never answers", true, 0ms, PasteTiming::saveDeadline, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        injector.sent.clear();
        QFile::remove(Paths::logFile());
        clipboard.userCopies(textAndHtml("theirs"));
        clipboard.owner.never = c.never;
        clipboard.owner.delay = c.delay;
        auto paste = start(QStringLiteral("dictated"));
        if (c.saved > 0ms) {
            time.advance(c.saved - 1ms);
            EXPECT_NE(clipboard.text(), "dictated") << "still asking the owner";
            time.advance(1ms);
        }
        EXPECT_EQ(clipboard.text(), "dictated");
        EXPECT_LE(clipboard.lastDeadline, PasteTiming::saveDeadline);
        time.advance(PasteTiming::clipboardSettle);
        EXPECT_EQ(injector.sent.size(), 1u) << "the keys go after the usual wait";
        time.advance(PasteTiming::keyGap);
        ASSERT_TRUE(paste->outcome.done);
        EXPECT_TRUE(*paste->outcome.value) << "the paste itself went";
        time.advance(3s);
        if (c.restored) {
            EXPECT_EQ(clipboard.content().formats, textAndHtml("theirs").formats);
        } else {
            EXPECT_EQ(clipboard.text(), "dictated") << "nothing unread is put back";
            EXPECT_TRUE(
                logText().contains("[Pralo] The clipboard's content could not be read in "
                                   "time; the dictation stays on the clipboard after the "
                                   "paste\n"));
        }
        EXPECT_EQ(failures, 0);
        clipboard.owner = {};
    }
}
