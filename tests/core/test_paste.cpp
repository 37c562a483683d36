#include <gtest/gtest.h>

#include <QFile>

#include "core/app_parts.h"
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
    EXPECT_EQ(injector.sent, (std::vector<Sent>{{KeyChord::Paste, true}, {KeyChord::Paste, false}}))
        << "the chord's halves together, held no longer than the desktop needs";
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
        time.advance(1199ms);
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

// Where the desktop takes the keys one answer at a time, the paste is over
// once it has taken them, and its restore counts from then; keys it did not
// take (a desktop that stopped answering) leave the text on the clipboard
// for the user to paste by hand, as a chord that could not be sent does.
TEST_F(PasteTest, ThePasteAwaitsItsKeysAndFailsOverToTheClipboardWhenTheyDoNotGoOut) {
    struct Case {
        const char* title;
        bool keysGoOut;
    };
    for (const Case& c : {Case{"taken", true}, Case{"not taken", false}}) {
        SCOPED_TRACE(c.title);
        failures = 0;
        injector.desktop.delay = 400ms;
        injector.keysGoOut = c.keysGoOut;
        clipboard.userCopiesText(QStringLiteral("abc"));
        auto paste = start(QStringLiteral("hello"));
        time.advance(PasteTiming::clipboardSettle + injector.hold + 399ms);
        EXPECT_FALSE(paste->outcome.done) << "the keys are still going out";
        time.advance(1ms);
        ASSERT_TRUE(paste->outcome.done);
        EXPECT_EQ(*paste->outcome.value, c.keysGoOut);
        EXPECT_EQ(failures, c.keysGoOut ? 0 : 1);
        time.advance(999ms);
        EXPECT_EQ(clipboard.text(), "hello");
        time.advance(3s);
        EXPECT_EQ(clipboard.text(), c.keysGoOut ? "abc" : "hello")
            << "restored only after keys that went out";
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

// The chord's keys stay down only as long as the desktop needs to deliver
// them as one chord: a key the user types meanwhile would become Ctrl+key.
TEST_F(PasteTest, PostCommandVHoldsTheChordOnlyAsLongAsTheDesktopNeeds) {
    for (auto hold : {0ms, 8ms}) {
        SCOPED_TRACE(hold.count());
        injector.sent.clear();
        injector.hold = hold;
        detail::Outcome<bool> outcome;
        auto driver = detail::drive(postCommandV(), &outcome);
        EXPECT_EQ(injector.sent.front(), (Sent{KeyChord::Paste, true}));
        if (hold > 0ms) {
            time.advance(hold - 1ms);
            EXPECT_EQ(injector.sent.size(), 1u) << "held while the desktop delivers it";
            time.advance(1ms);
        }
        ASSERT_TRUE(outcome.done);
        EXPECT_TRUE(*outcome.value);
        EXPECT_EQ(injector.sent,
                  (std::vector<Sent>{{KeyChord::Paste, true}, {KeyChord::Paste, false}}));
        EXPECT_EQ(clipboard.writes, 0);
    }
    injector.hold = 0ms;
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
        ASSERT_EQ(injector.sent.size(), 2u) << "the keys went";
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
    time.advance(PasteTiming::clipboardSettle + 100ms);
    clipboard.userCopiesText(QStringLiteral("copied meanwhile"));
    time.advance(PasteTiming::takenWait);
    ASSERT_TRUE(first->outcome.done);
    EXPECT_TRUE(*first->outcome.value);
    EXPECT_EQ(failures, 0);
    EXPECT_FALSE(logText().contains("paste OK")) << "nobody was seen taking it";
    time.advance(2s);
    EXPECT_EQ(clipboard.text(), "copied meanwhile");
}

// A newer paste's text goes onto the clipboard only once the earlier text
// has landed: its application has read it and then read nothing more for a
// while (a browser reads a paste's text to check it, then again to insert
// it), or the earlier paste's limit has passed (it is then told as not
// taken), or the earlier text has left the clipboard. Either way the newer
// paste takes over the earliest original, which comes back after it.
TEST_F(PasteTest, ANewerPastesTextWaitsUntilTheEarlierTextHasLanded) {
    struct Case {
        const char* title;
        std::vector<std::chrono::milliseconds> reads;  // after the earlier keys
        bool copiedOver;                               // someone copies at +100 ms
        std::chrono::milliseconds goesAt;              // the newer text, after those keys
        bool earlierTaken;
    };
    const std::vector<Case> cases = {
        {"read once", {10ms}, false, 10ms + PasteTiming::readsSettle, true},
        {"read twice, as a browser does",
         {10ms, 110ms},
         false,
         110ms + PasteTiming::readsSettle,
         true},
        {"never read", {}, false, PasteTiming::takenWait, false},
        {"copied over before it was read", {}, true, 100ms, true},
    };
    clipboard.seesReads = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        failures = 0;
        injector.sent.clear();
        QFile::remove(Paths::logFile());
        clipboard.userCopiesText(QStringLiteral("original"));
        auto first = start(QStringLiteral("one"));
        time.advance(PasteTiming::clipboardSettle);
        ASSERT_EQ(injector.sent.size(), 2u) << "the earlier keys went";
        const auto keysAt = time.monotonic();
        const auto at = [&](std::chrono::milliseconds after) {
            time.advance(std::chrono::duration_cast<std::chrono::milliseconds>(keysAt + after -
                                                                               time.monotonic()));
        };
        // The newer text is ready at once.
        auto second = start(QStringLiteral("two"));
        const QString earlier = c.copiedOver ? QStringLiteral("copied") : QStringLiteral("one");
        for (const std::chrono::milliseconds read : c.reads) {
            at(read);
            clipboard.appReads();
        }
        if (c.copiedOver) {
            at(100ms);
            clipboard.userCopiesText(earlier);
        }
        at(c.goesAt - 10ms);
        EXPECT_EQ(clipboard.text(), earlier) << "the newer text waits";
        at(c.goesAt + 2 * PasteTiming::takenStep);
        EXPECT_EQ(clipboard.text(), "two") << "and then goes";
        ASSERT_TRUE(first->outcome.done);
        EXPECT_EQ(*first->outcome.value, c.earlierTaken);
        EXPECT_EQ(failures, c.earlierTaken ? 0 : 1);
        EXPECT_EQ(logText().count("[Pralo] CGEvent paste OK\n"), c.reads.empty() ? 0 : 1);
        time.advance(PasteTiming::clipboardSettle);
        ASSERT_EQ(injector.sent.size(), 4u) << "the newer keys went";
        clipboard.appReads();
        time.advance(PasteTiming::takenStep);
        ASSERT_TRUE(second->outcome.done);
        EXPECT_TRUE(*second->outcome.value);
        time.advance(2s);
        EXPECT_EQ(clipboard.text(), c.copiedOver     ? earlier
                                    : c.earlierTaken ? "original"
                                                     : "one")
            << "the earliest original comes back (a text nothing took stays for the user)";
    }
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
        EXPECT_EQ(injector.sent.size(), 2u) << "the keys go after the usual wait";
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

// The user's clipboard is read for the restore from the press on, beside the
// recording: an owner that hands each format over slowly has the whole
// dictation for it, and what it handed over by the paste (which waits a
// little more for it) is put back even when another format did not come.
// Only an owner that gave nothing is left unread, and a clipboard that
// changed hands since the press is read again at the paste.
TEST_F(PasteTest, TheClipboardIsReadFromThePressAndWhatCameIsPutBack) {
    const Clipboard::Snapshot three{{{QStringLiteral("text/plain"), QByteArray("theirs")},
                                     {QStringLiteral("text/html"), QByteArray("<i>theirs</i>")},
                                     {QStringLiteral("image/png"), QByteArray("\x89PNG")}}};
    struct Case {
        const char* title;
        std::chrono::milliseconds pasteAfter;  // from the press
        bool ownerNever;
        bool copiedMeanwhile;  // another copy between the press and the paste
        bool tellsChanges;
        Clipboard::Snapshot restored;  // empty: the dictation stays
    };
    const Clipboard::Snapshot copied{{{QStringLiteral("text/plain"), QByteArray("copied")}}};
    const Clipboard::Snapshot firstTwo{{three.formats[0], three.formats[1]}};
    const std::vector<Case> cases = {
        {"all came during the dictation", 2s, false, false, true, three},
        {"the paste waits a little more for the rest", 500ms, false, false, true, three},
        {"what came by then", 150ms, false, false, true, firstTwo},
        {"an owner that gave nothing", 2s, true, false, true, {}},
        {"copied since the press: read again", 2s, false, true, true, copied},
        {"changes not told: read again, the same", 2s, false, false, false, three},
        {"changes not told: read again, another", 2s, false, true, false, copied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        injector.sent.clear();
        clipboard.tellsChanges = c.tellsChanges;
        clipboard.userCopies(three);
        clipboard.owner.never = c.ownerNever;
        clipboard.perFormat = 300ms;
        saveClipboardAtPress();
        EXPECT_EQ(clipboard.lastDeadline, PasteTiming::pressSaveDeadline);
        time.advance(c.pasteAfter);
        if (c.copiedMeanwhile) {
            clipboard.owner.never = false;
            clipboard.perFormat = 0ms;
            clipboard.userCopies(copied);
        }
        const int readsBefore = clipboard.readsAll;
        auto paste = start(QStringLiteral("dictated"));
        time.advance(PasteTiming::saveDeadline + PasteTiming::clipboardSettle);
        ASSERT_TRUE(paste->outcome.done);
        EXPECT_TRUE(*paste->outcome.value);
        EXPECT_EQ(clipboard.readsAll > readsBefore, c.copiedMeanwhile || !c.tellsChanges)
            << "read again only where the press's read may be out of date";
        time.advance(PasteTiming::restoreDelay);
        if (c.restored.isEmpty()) {
            EXPECT_EQ(clipboard.text(), "dictated") << "nothing unread is put back";
        } else {
            EXPECT_EQ(clipboard.content().formats, c.restored.formats);
        }
        clipboard.owner = {};
        clipboard.perFormat = 0ms;
        time.advance(PasteTiming::pressSaveDeadline);  // the press's read ends
    }
    clipboard.tellsChanges = true;
}

// A terminal that pastes only the primary selection (xterm's kind) gets the
// text there as well, and Shift+Insert: no control character reaches it. Its
// read of the primary selection is the paste; afterwards both selections
// are given back. Where the primary selection cannot be set, no key goes.
TEST_F(PasteTest, ATerminalWithoutCtrlShiftVGetsThePrimarySelectionAndShiftInsert) {
    FakeClipboard primary;
    clipboard.primary = &primary;
    clipboard.seesReads = true;
    primary.seesReads = true;
    injector.primaryOnly = true;
    for (const bool read : {true, false}) {
        SCOPED_TRACE(read);
        failures = 0;
        injector.sent.clear();
        clipboard.userCopies(textAndHtml("copied"));
        primary.userCopiesText(QStringLiteral("selected"));
        auto paste = start(QStringLiteral("dictated"));
        time.advance(PasteTiming::clipboardSettle);
        EXPECT_EQ(primary.text(), "dictated") << "on the primary selection before the keys";
        ASSERT_EQ(injector.sent.size(), 2u);
        EXPECT_EQ(pasteKeys(), "Shift+Insert");
        if (read) {
            primary.appReads();
            time.advance(PasteTiming::takenStep);
            ASSERT_TRUE(paste->outcome.done);
            EXPECT_TRUE(*paste->outcome.value) << "its read of the primary selection is the paste";
            time.advance(PasteTiming::restoreDelay);
            EXPECT_EQ(clipboard.content().formats, textAndHtml("copied").formats);
            EXPECT_EQ(primary.text(), "selected") << "given back like the clipboard";
        } else {
            time.advance(PasteTiming::takenWait);
            ASSERT_TRUE(paste->outcome.done);
            EXPECT_FALSE(*paste->outcome.value);
            time.advance(PasteTiming::restoreDelay);
            EXPECT_EQ(clipboard.text(), "dictated");
            EXPECT_EQ(primary.text(), "dictated") << "left where Shift+Insert pastes it";
            EXPECT_TRUE(logText().contains("(Shift+Insert pastes it)"));
        }
    }

    clipboard.primary = nullptr;
    injector.sent.clear();
    failures = 0;
    auto paste = start(QStringLiteral("dictated"));
    time.advance(PasteTiming::clipboardSettle);
    ASSERT_TRUE(paste->outcome.done);
    EXPECT_FALSE(*paste->outcome.value);
    EXPECT_TRUE(injector.sent.empty()) << "Shift+Insert would paste what the selection held";
    EXPECT_EQ(failures, 1);
    injector.primaryOnly = false;
}

// The primary selection, like the clipboard, is read from the press on: a
// selection owner too slow for the paste's own deadline still has its
// selection given back after a terminal's Shift+Insert.
TEST_F(PasteTest, ASlowPrimarySelectionIsReadFromThePressAndGivenBack) {
    FakeClipboard primary;
    clipboard.primary = &primary;
    clipboard.seesReads = true;
    primary.seesReads = true;
    injector.primaryOnly = true;
    primary.userCopiesText(QStringLiteral("selected"));
    primary.perFormat = PasteTiming::saveDeadline + 100ms;
    saveClipboardAtPress();
    time.advance(2s);  // the dictation
    auto paste = start(QStringLiteral("dictated"));
    time.advance(PasteTiming::clipboardSettle);
    ASSERT_EQ(injector.sent.size(), 2u);
    primary.appReads();
    time.advance(PasteTiming::takenStep);
    ASSERT_TRUE(paste->outcome.done);
    EXPECT_TRUE(*paste->outcome.value);
    time.advance(PasteTiming::restoreDelay);
    EXPECT_EQ(primary.text(), "selected") << "given back from what the press read";
    time.advance(PasteTiming::pressSaveDeadline);  // the press's reads end
    clipboard.primary = nullptr;
    injector.primaryOnly = false;
}

// The paste keys go in a pause of the user's own typing (no key for
// typingPause), waited for at most typingWait: where the desktop shows every
// key, from its last key; where it counts the pause itself (KWin), from its
// word, asked for once the clipboard has settled, so that a key it takes just
// before then, which it may report late, still holds them a whole pause.
TEST_F(PasteTest, ThePasteKeysWaitForAPauseInTheUsersTyping) {
    struct Case {
        const char* title;
        bool desktopCounts;
        std::vector<std::chrono::milliseconds> typed;  // from the paste's start
        std::chrono::milliseconds keysAt;
    };
    std::vector<std::chrono::milliseconds> steady;
    for (auto at = 0ms; at < 2s; at += 20ms) steady.push_back(at);
    const auto settle = PasteTiming::clipboardSettle;
    const std::vector<Case> cases = {
        {"keys seen, no typing", false, {}, settle},
        {"keys seen, typing ended before", false, {50ms, 90ms}, settle},
        {"keys seen, a key just before", false, {170ms}, 170ms + PasteTiming::typingPause},
        {"keys seen, typing on and on", false, steady, settle + PasteTiming::typingWait},
        {"pause counted, no typing", true, {}, settle + PasteTiming::typingPause},
        {"pause counted, a key just before", true, {190ms}, settle + PasteTiming::typingPause},
        {"pause counted, a key during the count", true, {250ms}, 250ms + PasteTiming::typingPause},
        {"pause counted, typing on and on", true, steady, settle + PasteTiming::typingWait},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        injector.sent.clear();
        keys.lastKey.reset();
        keys.countsPause = c.desktopCounts;
        auto paste = start(QStringLiteral("dictated"));
        std::optional<std::chrono::milliseconds> keysAt;
        size_t next = 0;
        for (auto now = 0ms; now <= 1s; now += 1ms) {
            while (next < c.typed.size() && c.typed[next] <= now) {
                keys.userTypes();
                ++next;
            }
            if (!keysAt && !injector.sent.empty()) keysAt = now;
            time.advance(1ms);
        }
        ASSERT_TRUE(keysAt.has_value());
        EXPECT_EQ(*keysAt, c.keysAt);
    }
    // A desktop that does not show the keys: no wait.
    keys.countsPause = false;
    keys.lastKey.reset();
    injector.sent.clear();
    auto paste = start(QStringLiteral("dictated"));
    time.advance(PasteTiming::clipboardSettle);
    EXPECT_EQ(injector.sent.size(), 2u);
}

// Keys that went to an application that neither reads the text nor answers
// the window system (stopped, frozen): the text stays on the clipboard for
// it, and the pill says that it is not responding instead of asking for
// another paste (which it would take as well, once it answers again).
TEST_F(PasteTest, AnApplicationThatDoesNotAnswerIsToldNotResponding) {
    class NoticePill : public DictationPill {
    public:
        QString shown;
        void setOnCancel(std::function<void()>) override {}
        void showRecording(bool, const QString&) override {}
        void showWarmingUp(bool, const QString&) override {}
        void showTarget(bool, const QString&) override {}
        void showCommandMode() override {}
        void showProcessing() override {}
        void showTranscriptionProgress(int, int) override {}
        void showAIResult(const QString&) override {}
        void showPasteByHand(const QString& keys) override { shown = "by hand: " + keys; }
        void showNotResponding(const QString& app) override { shown = "not responding: " + app; }
        void showMeeting() override {}
        void updateMeetingTime(double) override {}
        void hide() override {}
    };
    FakeActiveApplicationReader windows;
    ActiveApplicationReader::setShared(&windows);
    windows.app = ActiveApplication{QStringLiteral("Mousepad"), QStringLiteral("mousepad")};
    clipboard.seesReads = true;
    struct Case {
        const char* title;
        std::optional<bool> responds;
        bool readLate;  // reads the text just before the wait ends
        QString pill;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"stopped", false, false, "not responding: Mousepad",
         "[Pralo] ERROR: Mousepad is not responding; the text stays on the clipboard\n"},
        {"answers, but pastes nothing", true, false, "by hand: Ctrl+V",
         "[Pralo] ERROR: No application took the pasted text"},
        {"cannot be asked", std::nullopt, false, "by hand: Ctrl+V",
         "[Pralo] ERROR: No application took the pasted text"},
        {"slow but reads in time", false, true, "", "[Pralo] CGEvent paste OK\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        QFile::remove(Paths::logFile());
        failures = 0;
        windows.responds = c.responds;
        windows.ping.delay = PasteTiming::takenWait;
        clipboard.userCopies(textAndHtml("theirs"));
        auto paste = start(QStringLiteral("dictated"));
        time.advance(PasteTiming::clipboardSettle + PasteTiming::takenWait - 10ms);
        if (c.readLate) clipboard.appReads();
        time.advance(20ms);
        ASSERT_TRUE(paste->outcome.done);
        EXPECT_EQ(*paste->outcome.value, c.readLate);
        EXPECT_TRUE(logText().contains(QString::fromLatin1(c.logLine))) << logText().toStdString();
        NoticePill pill;
        if (!c.readLate) {
            EXPECT_EQ(failures, 1);
            tellFailedPaste(pill);
            time.advance(PasteTiming::restoreDelay);
            EXPECT_EQ(clipboard.text(), "dictated") << "waits there for the application";
        }
        EXPECT_EQ(pill.shown, c.pill);
    }
    ActiveApplicationReader::setShared(nullptr);
}
