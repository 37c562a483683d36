// How the set-up program stays within reach, in virtual time: the ready
// notice and its tray line, the tray's grace, the home window that a set-up
// ends at where the desktop shows no tray (and never at a mere start), what
// holds that window back, and which openings take the keyboard.
#include <gtest/gtest.h>

#include <QFile>

#include "core/desktop_presence.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "core/session_keys.h"
#include "platform/idle_monitor.h"
#include "support/fake_app_parts.h"
#include "support/file_state.h"
#include "support/manual_time_service.h"
#include "support/temp_home.h"

using namespace std::chrono_literals;

namespace pralo {
namespace {

using test::FakeMenu;
using test::FakeReadyWindow;
using test::Journal;

class DesktopPresenceTest : public pralo::test::TempHomeTest {
protected:
    DesktopPresenceTest() {
        tray.trayShown = false;  // a desktop without a tray, unless a test says otherwise
        parts.makeReadyWindow = [this] {
            auto notice = std::make_unique<FakeReadyWindow>(journal);
            lastNotice = notice.get();
            return notice;
        };
        // Only whether the build has a home window matters here.
        parts.makeHomeWindow = [] { return std::unique_ptr<HomeWindow>(); };
        parts.desktop.sessionKeys = [this] { return keys; };
        presence = std::make_unique<DesktopPresence>(
            parts,
            DesktopPresence::Hooks{
                [this] { return dictating; },
                [this](bool focus) { journal.events << (focus ? "home:focused" : "home:quiet"); },
                [this] {
                    journal.events << QStringLiteral("tray-shown:%1").arg(presence->trayShown());
                }});
    }

    // Set-up is done: the tray menu is made and the notice shows.
    void setUp() {
        presence->watchTray(&tray);
        presence->announceReady(QStringLiteral("Left Control"));
    }

    void answerTheQuestion(SessionKeys::Consent consent) {
        keys.consent = consent;
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
    }

    QString logText() const { return QString::fromUtf8(pralo::test::readAll(Paths::logFile())); }

    pralo::test::ManualTimeService time;
    Journal journal;
    AppParts parts;
    SessionKeys keys;
    FakeMenu tray{journal};
    FakeReadyWindow* lastNotice = nullptr;
    bool dictating = false;
    std::unique_ptr<DesktopPresence> presence;
};

// A mere start on a desktop without a tray (a login, a launch): nothing opens
// by itself. The notice, while the tray may still be starting, says nothing
// of it; once the grace is over it says how to open the program's window, and
// gets its whole time from then on to be read.
TEST_F(DesktopPresenceTest, AtAStartWithoutATrayNothingOpensAndTheNoticeSaysHowToOpenTheWindow) {
    setUp();
    EXPECT_EQ(journal.events.mid(0, 3),
              (QStringList{"tray-shown:1", "tray-shown:0", "ready:show Left Control"}));
    EXPECT_TRUE(journal.events.contains("ready:tray-pending"));
    time.advance(DesktopPresence::kTrayGrace - 1ms);
    EXPECT_FALSE(logText().contains("No system tray found"));
    time.advance(1ms);
    EXPECT_TRUE(logText().contains(
        "[Pralo] No system tray found: Tandril's tray icon and menu cannot be shown on this "
        "desktop. Start Tandril again to open its window, with Settings and Quit Tandril\n"));
    EXPECT_TRUE(journal.events.endsWith("ready:no-tray"));
    time.advance(DesktopPresence::kReadyWindowTime - 1ms);
    EXPECT_TRUE(presence->hasReadyWindow()) << "the news gets the notice's whole time";
    time.advance(1ms);
    EXPECT_FALSE(presence->hasReadyWindow());
    time.advance(10min);
    EXPECT_EQ(journal.count("home:"), 0) << journal.events.join(u'\n').toStdString();
    EXPECT_EQ(journal.count("ready:show"), 1);

    // The user asks for it (a second launch): it opens, with the keyboard.
    presence->showOnRequest();
    EXPECT_TRUE(journal.events.endsWith("home:focused"));
}

// Asked for while the notice shows (a second launch right after the start),
// the home window comes with the keyboard and the notice goes: it floats
// above other windows and would cover the one the user asked for.
TEST_F(DesktopPresenceTest, AskedForWhileTheNoticeShowsTheWindowTakesItsPlace) {
    setUp();
    ASSERT_TRUE(presence->hasReadyWindow());
    presence->showOnRequest();
    EXPECT_FALSE(presence->hasReadyWindow());
    EXPECT_TRUE(journal.events.endsWith("home:focused"));
    EXPECT_LT(journal.events.indexOf("ready:close"), journal.events.indexOf("home:focused"));
    // The news that there is no tray does not bring the notice back over
    // the window the user asked for, which has what the tray menu has.
    time.advance(DesktopPresence::kTrayGrace);
    EXPECT_TRUE(logText().contains("No system tray found"));
    EXPECT_FALSE(presence->hasReadyWindow());
    EXPECT_EQ(journal.count("ready:show"), 1);
}

// At the end of a set-up the user went through (the first run, a sign-in
// after a sign-out), a desktop without a tray lands at the home window. The
// set-up's last click asked for it: it comes with the keyboard, once nothing
// holds it back: the tray's grace, the notice on screen, a dictation (it would
// be opened over the window the text is for, and the user works there now:
// it then leaves the keyboard there), the desktop's open question.
TEST_F(DesktopPresenceTest, ASetUpTheUserWentThroughEndsAtTheHomeWindowOnceNothingHoldsItBack) {
    struct Case {
        const char* name;
        bool dictation;
        bool question;
        bool dismissNotice;
    };
    const Case cases[] = {
        {"the notice's time", false, false, false},
        {"a dictation across the notice's end", true, false, false},
        {"the question open across the notice's end", false, true, false},
        {"the notice dismissed before the grace ends", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.events.clear();
        keys = SessionKeys();
        presence = std::make_unique<DesktopPresence>(
            parts,
            DesktopPresence::Hooks{
                [this] { return dictating; },
                [this](bool focus) { journal.events << (focus ? "home:focused" : "home:quiet"); },
                {}});
        if (c.question) {
            keys.trigger = SessionKeys::Trigger::Command;
            keys.desktop = SessionKeys::Desktop::Gnome;
            keys.consent = SessionKeys::Consent::Asking;
        }
        presence->landAtHomeWindow();  // the first run has ended: set-up follows
        EXPECT_EQ(journal.count("home:"), 0) << "the tray is not known yet";
        setUp();
        dictating = c.dictation;
        if (c.dismissNotice) {
            time.advance(1s);
            lastNotice->dismiss();
        }
        time.advance(DesktopPresence::kTrayGrace);
        if (!c.dismissNotice) {
            EXPECT_EQ(journal.count("home:"), 0) << "not under the notice";
        }
        time.advance(DesktopPresence::kReadyWindowTime);
        if (c.dictation || c.question) {
            EXPECT_EQ(journal.count("home:"), 0);
            time.advance(1min);
            EXPECT_EQ(journal.count("home:"), 0) << "still held back";
            if (c.dictation) {
                dictating = false;
                presence->dictationEnded();
            }
            if (c.question) {
                answerTheQuestion(SessionKeys::Consent::Granted);
                EXPECT_EQ(journal.count("home:"), 0) << "the notice says the answer first";
                time.advance(DesktopPresence::kReadyWindowTime);
            }
        }
        // A dictation meanwhile: the user works in another window now.
        EXPECT_EQ(journal.events.filter("home:"),
                  QStringList{c.dictation ? "home:quiet" : "home:focused"})
            << journal.events.join(u'\n').toStdString();
        time.advance(10min);
        EXPECT_EQ(journal.count("home:"), 1) << "once";
    }
}

// A tray that comes is enough: a set-up that would have landed at the home
// window leaves it shut, also when the tray comes only after its grace; and
// a desktop with a tray says so on the notice.
TEST_F(DesktopPresenceTest, ATrayThatComesTakesTheWindowsPlace) {
    for (const std::chrono::milliseconds late :
         {std::chrono::milliseconds(1s), DesktopPresence::kTrayGrace + 1s}) {
        SCOPED_TRACE(late.count());
        journal.events.clear();
        tray.trayShown = false;
        presence = std::make_unique<DesktopPresence>(
            parts,
            DesktopPresence::Hooks{
                {},
                [this](bool focus) { journal.events << (focus ? "home:focused" : "home:quiet"); },
                {}});
        presence->landAtHomeWindow();
        setUp();
        time.advance(late);
        tray.setTray(true);
        EXPECT_TRUE(journal.events.endsWith("ready:tray-icon"));
        time.advance(10min);
        EXPECT_EQ(journal.count("home:"), 0);
    }
}

// The window without a tray is told whether the tray menu can be reached, as
// that changes: before the tray's grace is over too.
TEST_F(DesktopPresenceTest, WhetherTheTrayShowsIsToldAsItChanges) {
    tray.trayShown = true;
    setUp();
    EXPECT_TRUE(presence->trayShown());
    tray.setTray(false);
    EXPECT_FALSE(presence->trayShown()) << "gone, grace or not";
    EXPECT_TRUE(journal.events.endsWith("tray-shown:0"));
    tray.setTray(true);
    EXPECT_TRUE(journal.events.endsWith("tray-shown:1"));

    // A build without a tray menu never has one to reach.
    DesktopPresence bare(parts, {});
    bare.watchTray(nullptr);
    EXPECT_FALSE(bare.trayShown());
}

// The desktop's idle monitor as a test drives it: each wait asked for, with
// the pause it waits for, answered when the test says.
class FakeIdleMonitor : public IdleMonitor {
public:
    struct Asked {
        std::chrono::milliseconds pause;
        Done done;
        bool* cancelled;
    };
    class FakeWait : public Wait {
    public:
        explicit FakeWait(bool* cancelled) : cancelled_(cancelled) {}
        ~FakeWait() override { *cancelled_ = true; }

    private:
        bool* cancelled_;
    };
    std::unique_ptr<Wait> whenIdle(std::chrono::milliseconds idle, Done done) override {
        cancels.push_back(std::make_unique<bool>(false));
        waits.push_back({idle, std::move(done), cancels.back().get()});
        return std::make_unique<FakeWait>(cancels.back().get());
    }
    // The latest wait, still waiting.
    bool waiting(std::chrono::milliseconds pause) const {
        return !waits.empty() && waits.back().pause == pause && !*waits.back().cancelled;
    }
    void answerLatest(bool paused) {
        ASSERT_FALSE(waits.empty());
        const Done done = waits.back().done;
        done(paused);
    }
    std::vector<Asked> waits;
    std::vector<std::unique_ptr<bool>> cancels;
};

class QuestionAtAPause : public DesktopPresenceTest {
protected:
    QuestionAtAPause() {
        IdleMonitor::setShared(&idle);
        keys.trigger = SessionKeys::Trigger::Command;
        keys.desktop = SessionKeys::Desktop::Gnome;
        keys.dictateKeys = QStringLiteral("Ctrl+Alt+Space");
        keys.consent = SessionKeys::Consent::NotAsked;
        setPasteConsentAsker([this](const QString& parent) {
            journal.events << "ask " + parent;
            answerTheQuestion(SessionKeys::Consent::Asking);
        });
        parts.desktop.askConsentWithCard = [this] {
            journal.events << QStringLiteral("ask with card");
            answerTheQuestion(SessionKeys::Consent::Asking);
        };
    }
    ~QuestionAtAPause() override {
        IdleMonitor::setShared(nullptr);
        setPasteConsentAsker({});
    }
    FakeIdleMonitor idle;
};

// At a start (a login, while the user types in another window) the desktop's
// question, which takes the keyboard, waits for a pause in the typing: it
// comes with the program's card beside it once the user has not typed for a
// moment. The ready notice waits for its answer, whatever the answer, and
// then has its whole time to be read: it never stands under the question.
TEST_F(QuestionAtAPause, TheQuestionComesAtAPauseAndTheNoticeOnceItIsAnswered) {
    for (const SessionKeys::Consent answer :
         {SessionKeys::Consent::Granted, SessionKeys::Consent::Refused}) {
        SCOPED_TRACE(answer == SessionKeys::Consent::Granted ? "granted" : "refused");
        journal.events.clear();
        keys.consent = SessionKeys::Consent::NotAsked;
        presence = std::make_unique<DesktopPresence>(parts, DesktopPresence::Hooks{});
        setUp();
        EXPECT_EQ(journal.count("ask"), 0) << "not while the user may be typing";
        EXPECT_EQ(journal.count("ready:show"), 0) << "the notice waits for the question";
        EXPECT_TRUE(presence->questionWaiting());
        ASSERT_TRUE(idle.waiting(DesktopPresence::kQuestionPause));
        time.advance(5s);
        EXPECT_EQ(journal.count("ask"), 0);
        idle.answerLatest(true);
        EXPECT_EQ(journal.count("ask with card"), 1) << journal.events.join(u'\n').toStdString();
        EXPECT_FALSE(presence->questionWaiting());
        time.advance(1min);
        EXPECT_FALSE(presence->hasReadyWindow()) << "not under the open question";

        answerTheQuestion(answer);
        ASSERT_TRUE(presence->hasReadyWindow());
        EXPECT_EQ(journal.count("ready:show"), 1);
        time.advance(DesktopPresence::kReadyWindowTime - 1ms);
        EXPECT_TRUE(presence->hasReadyWindow()) << "its time counts from when it shows";
        time.advance(1ms);
        EXPECT_FALSE(presence->hasReadyWindow());
        time.advance(DesktopPresence::kQuestionWaitLimit);
        EXPECT_EQ(journal.count("ask"), 1) << "asked once";
        EXPECT_EQ(journal.count("ready:show"), 1);
    }
}

// A question asked while the notice shows (Allow Pasting elsewhere) comes in
// front of it: the notice goes meanwhile, and comes back with the answer
// with its whole time.
TEST_F(QuestionAtAPause, TheNoticeGivesWayToAQuestionAskedWhileItShows) {
    keys.consent = SessionKeys::Consent::Refused;  // answered at an earlier run
    setUp();
    ASSERT_TRUE(presence->hasReadyWindow()) << "no question due: the notice shows at once";
    time.advance(3s);
    answerTheQuestion(SessionKeys::Consent::Asking);
    EXPECT_FALSE(presence->hasReadyWindow());
    EXPECT_TRUE(journal.events.endsWith("ready:close"));
    time.advance(1min);
    EXPECT_FALSE(presence->hasReadyWindow());
    answerTheQuestion(SessionKeys::Consent::Granted);
    ASSERT_TRUE(presence->hasReadyWindow());
    EXPECT_EQ(journal.count("ready:show"), 2);
    time.advance(DesktopPresence::kReadyWindowTime - 1ms);
    EXPECT_TRUE(presence->hasReadyWindow());
    time.advance(1ms);
    EXPECT_FALSE(presence->hasReadyWindow());
}

// The question comes with the program's card beside it, once; one asked
// meanwhile from elsewhere (Allow Pasting) ends the wait.
TEST_F(QuestionAtAPause, TheQuestionComesWithTheCardAndOnceOnly) {
    setUp();
    time.advance(DesktopPresence::kTrayGrace + DesktopPresence::kReadyWindowTime);
    ASSERT_FALSE(presence->hasReadyWindow());
    idle.answerLatest(true);
    EXPECT_EQ(journal.count("ask with card"), 1);
    EXPECT_EQ(journal.count("ask"), 1);

    journal.events.clear();
    keys.consent = SessionKeys::Consent::NotAsked;
    presence = std::make_unique<DesktopPresence>(parts, DesktopPresence::Hooks{});
    setUp();
    ASSERT_TRUE(idle.waiting(DesktopPresence::kQuestionPause));
    answerTheQuestion(SessionKeys::Consent::Asking);  // asked from the keys card
    EXPECT_FALSE(presence->questionWaiting());
    EXPECT_FALSE(idle.waiting(DesktopPresence::kQuestionPause)) << "the wait ends";
    time.advance(DesktopPresence::kQuestionWaitLimit);
    EXPECT_EQ(journal.count("ask"), 0);
}

// No pause within the limit (the user types on): from then on the question
// waits only until no key is held. A dictation before the question waits
// for its end, then comes once no key is held.
TEST_F(QuestionAtAPause, TheQuestionWaitsAtMostTheLimitAndForADictationToEnd) {
    setUp();
    time.advance(DesktopPresence::kQuestionWaitLimit - 1ms);
    EXPECT_TRUE(idle.waiting(DesktopPresence::kQuestionPause));
    time.advance(1ms);
    EXPECT_TRUE(idle.waiting(DesktopPresence::kNoKeyHeld)) << "only until no key is held";
    EXPECT_EQ(journal.count("ask"), 0);
    idle.answerLatest(true);
    EXPECT_EQ(journal.count("ask"), 1);

    journal.events.clear();
    keys.consent = SessionKeys::Consent::NotAsked;
    presence = std::make_unique<DesktopPresence>(
        parts, DesktopPresence::Hooks{[this] { return dictating; }, {}, {}});
    setUp();
    dictating = true;  // the user dictates (no key is typed meanwhile)
    idle.answerLatest(true);
    EXPECT_EQ(journal.count("ask"), 0) << "not over a dictation";
    time.advance(DesktopPresence::kQuestionWaitLimit);
    EXPECT_EQ(journal.count("ask"), 0);
    dictating = false;
    presence->dictationEnded();
    ASSERT_TRUE(idle.waiting(DesktopPresence::kNoKeyHeld));
    idle.answerLatest(true);
    EXPECT_EQ(journal.count("ask"), 1);
}

// The desktop lost the consent it had given without the user's word (its
// key service restarted, the session went with it): it is asked for again
// as at set-up, at a pause in the typing, with the card, once. A session the
// user ended (the desktop's ×) or a refusal is asked again only from the
// program.
TEST_F(QuestionAtAPause, AConsentTheDesktopLostIsAskedForAgainAtAPause) {
    struct Case {
        const char* name;
        SessionKeys::Consent after;
        bool askedAgain;
    };
    const Case cases[] = {
        {"lost with the desktop's service", SessionKeys::Consent::NotAsked, true},
        {"ended by the user", SessionKeys::Consent::Closed, false},
        {"refused", SessionKeys::Consent::Refused, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.events.clear();
        keys.consent = SessionKeys::Consent::Granted;
        presence = std::make_unique<DesktopPresence>(parts, DesktopPresence::Hooks{});
        setUp();
        time.advance(DesktopPresence::kReadyWindowTime);
        answerTheQuestion(c.after);
        EXPECT_EQ(presence->questionWaiting(), c.askedAgain);
        EXPECT_EQ(journal.count("ask"), 0) << "not while the user may be typing";
        if (c.askedAgain) {
            ASSERT_TRUE(idle.waiting(DesktopPresence::kQuestionPause));
            idle.answerLatest(true);
        }
        EXPECT_EQ(journal.count("ask with card"), c.askedAgain ? 1 : 0)
            << journal.events.join(u'\n').toStdString();
        time.advance(DesktopPresence::kQuestionWaitLimit);
        EXPECT_EQ(journal.count("ask"), c.askedAgain ? 1 : 0) << "asked once at most";
    }
}

// Where the desktop cannot tell when the user last typed (no such service)
// or has no idle monitor at all, the question comes at once, as before.
TEST_F(QuestionAtAPause, WhereTheDesktopCannotTellTheQuestionComesAtOnce) {
    setUp();
    idle.answerLatest(false);
    EXPECT_EQ(journal.count("ask"), 1);

    journal.events.clear();
    keys.consent = SessionKeys::Consent::NotAsked;
    IdleMonitor::setShared(nullptr);
    presence = std::make_unique<DesktopPresence>(parts, DesktopPresence::Hooks{});
    setUp();
    EXPECT_EQ(journal.count("ask"), 1);
}

}  // namespace
}  // namespace pralo
