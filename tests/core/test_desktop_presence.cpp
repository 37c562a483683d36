// How the set-up program stays within reach, in virtual time: what a start
// ends at by how it was started and what the desktop says of its tray (the
// home window a launch asked for, the ready notice and its tray line), the
// tray's grace, the home window a sign-in after a sign-out lands at, what
// holds a window back, and which openings take the keyboard.
#include <gtest/gtest.h>

#include <optional>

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
            parts, DesktopPresence::Hooks{
                       [this] { return dictating; },
                       [this](bool focus, std::function<void()> hasKeyboard) {
                           journal.events << (focus ? "home:focused" : "home:quiet");
                           windowHasKeyboard = std::move(hasKeyboard);
                           if (keyboardAsItShows && windowHasKeyboard) windowHasKeyboard();
                       },
                       [this] {
                           journal.events
                               << QStringLiteral("tray-shown:%1").arg(presence->trayShown());
                       }});
    }

    // A new presence, whose home window journals how it opens.
    void makePresence() {
        presence = std::make_unique<DesktopPresence>(
            parts, DesktopPresence::Hooks{[this] { return dictating; },
                                          [this](bool focus, std::function<void()> hasKeyboard) {
                                              journal.events
                                                  << (focus ? "home:focused" : "home:quiet");
                                              windowHasKeyboard = std::move(hasKeyboard);
                                              if (keyboardAsItShows && windowHasKeyboard)
                                                  windowHasKeyboard();
                                          },
                                          {}});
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
    // What the home window shown last runs once it has the keyboard.
    std::function<void()> windowHasKeyboard;
    // The window has the keyboard as it shows (it had it already).
    bool keyboardAsItShows = false;
    std::unique_ptr<DesktopPresence> presence;
};

// How a start ends, by how the program was started and what the desktop
// says of its tray. The person who launched it (the applications, a
// terminal) gets, where there is no tray, the home window with the keyboard
// as soon as the desktop's first answer says so, and no notice floating over
// it; with a tray the notice. A start at login and the end of the first run
// show only the notice, never a window. The notice waits for the tray's
// answer so that its first frame says where the program is found: at login a
// panel starting beside the program gets the grace; otherwise the first
// answer decides, the grace only bounding the wait for one that never comes.
// Nothing opens later by itself, and the notice stays its whole time.
TEST_F(DesktopPresenceTest, TheStartEndsAsItsKindAndTheTrayCallFor) {
    enum class Kind { Launched, AtLogin, FirstRunEnd };
    struct Case {
        const char* name;
        Kind kind;
        bool trayShown;
        // When the desktop answers whether it shows a tray (none: never).
        std::optional<std::chrono::milliseconds> answer;
        // What comes, and when.
        std::chrono::milliseconds after;
        QStringList first;
    };
    const QStringList window = {"home:focused"};
    const QStringList notice = {"ready:show Left Control"};
    const QStringList noticeWithoutTray = {"ready:show Left Control", "ready:no-tray"};
    const auto grace = DesktopPresence::kTrayGrace;
    const Case cases[] = {
        {"launched, no tray", Kind::Launched, false, 0ms, 0ms, window},
        {"launched, no tray, answered late", Kind::Launched, false, 300ms, 300ms, window},
        {"launched, never answered", Kind::Launched, false, std::nullopt, grace, window},
        {"launched, a tray", Kind::Launched, true, 0ms, 0ms, notice},
        {"launched, a tray answered late", Kind::Launched, true, 300ms, 300ms, notice},
        {"at login, no tray", Kind::AtLogin, false, 0ms, grace, noticeWithoutTray},
        {"at login, a tray", Kind::AtLogin, true, 0ms, 0ms, notice},
        {"at login, a panel starting beside", Kind::AtLogin, true, 2s, 2s, notice},
        {"first run's end, no tray", Kind::FirstRunEnd, false, 0ms, 0ms, noticeWithoutTray},
        {"first run's end, answered late", Kind::FirstRunEnd, false, 300ms, 300ms,
         noticeWithoutTray},
        {"first run's end, a tray", Kind::FirstRunEnd, true, 0ms, 0ms, notice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.events.clear();
        QFile::remove(Paths::logFile());
        parts.desktop.startedAtLogin = c.kind == Kind::AtLogin;
        makePresence();
        tray.trayShown = c.answer == 0ms && c.trayShown;
        tray.trayKnown = c.answer == 0ms;
        if (c.kind == Kind::FirstRunEnd) presence->endFirstRun();
        setUp();
        if (c.answer && *c.answer > 0ms) {
            time.advance(*c.answer - 1ms);
            EXPECT_TRUE(journal.events.isEmpty()) << journal.events.join(u'\n').toStdString();
            time.advance(1ms);
            tray.setTray(c.trayShown);
        } else if (c.after > 0ms) {
            time.advance(c.after - 1ms);
            EXPECT_TRUE(journal.events.isEmpty()) << journal.events.join(u'\n').toStdString();
            time.advance(1ms);
        }
        EXPECT_EQ(journal.events, c.first) << "from its first frame";
        EXPECT_EQ(logText().contains("No system tray found"), !c.trayShown);
        const bool noticeShows = c.first != window;
        EXPECT_EQ(presence->hasReadyWindow(), noticeShows);
        time.advance(DesktopPresence::kReadyWindowTime - 1ms);
        EXPECT_EQ(presence->hasReadyWindow(), noticeShows) << "its whole time";
        time.advance(1ms);
        EXPECT_FALSE(presence->hasReadyWindow());
        time.advance(10min);
        EXPECT_EQ(journal.count("home:"), noticeShows ? 0 : 1)
            << "nothing opens later by itself\n"
            << journal.events.join(u'\n').toStdString();
        EXPECT_EQ(journal.count("ready:show"), noticeShows ? 1 : 0);
    }
}

// The window a launch asked for takes the keyboard with the launch's proof
// (answered as that launch); where the person has dictated into another
// window before it could open (the desktop answered late), it comes without
// the keyboard once the dictation is over. It never opens over the desktop's
// open question.
TEST_F(DesktopPresenceTest, TheLaunchedWindowComesWithTheLaunchsProofUnlessTheUserWorksElsewhere) {
    struct Case {
        const char* name;
        bool dictation;
        bool question;
        QStringList expected;
    };
    const Case cases[] = {
        {"at once", false, false, {"as the launch", "home:focused"}},
        {"after a dictation", true, false, {"home:quiet"}},
        {"after the question's answer", false, true, {"as the launch", "home:focused"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.events.clear();
        keys = SessionKeys();
        if (c.question) {
            keys.trigger = SessionKeys::Trigger::Command;
            keys.desktop = SessionKeys::Desktop::Gnome;
            keys.consent = SessionKeys::Consent::Asking;
        }
        parts.desktop.answerStart = [this](const std::function<void()>& show) {
            journal.events << "as the launch";
            show();
        };
        makePresence();
        tray.trayShown = false;
        tray.trayKnown = false;
        setUp();
        dictating = c.dictation;
        time.advance(1s);
        tray.setTray(false);  // the desktop's answer
        if (c.dictation) {
            EXPECT_EQ(journal.count("home:"), 0) << "not over the dictation";
            dictating = false;
            presence->dictationEnded();
        }
        if (c.question) {
            time.advance(1min);
            EXPECT_EQ(journal.count("home:"), 0) << "not over the question";
            answerTheQuestion(SessionKeys::Consent::Granted);
        }
        EXPECT_EQ(journal.events, c.expected);
        EXPECT_FALSE(presence->hasReadyWindow());
        time.advance(10min);
        EXPECT_EQ(journal.count("home:"), 1) << "once";
        EXPECT_EQ(journal.count("ready:show"), 0) << "no notice over the window";
    }
}

// Asked for while the notice shows (a second launch right after a start at
// login), the home window comes with the keyboard and the notice goes: it
// floats above other windows and would cover the one the user asked for.
TEST_F(DesktopPresenceTest, AskedForWhileTheNoticeShowsTheWindowTakesItsPlace) {
    parts.desktop.startedAtLogin = true;
    tray.trayShown = true;
    setUp();
    ASSERT_TRUE(presence->hasReadyWindow());
    presence->showOnRequest();
    EXPECT_FALSE(presence->hasReadyWindow());
    EXPECT_TRUE(journal.events.endsWith("home:focused"));
    EXPECT_LT(journal.events.indexOf("ready:close"), journal.events.indexOf("home:focused"));
    // The news that the tray went away does not bring the notice back over
    // the window the user asked for, which has what the tray menu has.
    tray.setTray(false);
    time.advance(DesktopPresence::kTrayGrace);
    EXPECT_TRUE(logText().contains("No system tray found"));
    EXPECT_FALSE(presence->hasReadyWindow());
    EXPECT_EQ(journal.count("ready:show"), 1);
}

// A sign-in after a sign-out: where there is no tray the home window the
// user signed out from comes back, without the keyboard (the sign-in ended
// in the browser), once nothing holds it back: the notice on screen, a
// dictation (it would open over the window the text is for), the desktop's
// open question.
TEST_F(DesktopPresenceTest, ASignInAgainEndsAtTheHomeWindowWithoutTheKeyboard) {
    struct Case {
        const char* name;
        bool dictation;
        bool question;
        bool notice;
    };
    const Case cases[] = {
        {"at once", false, false, false},
        {"after a dictation", true, false, false},
        {"after the question's answer", false, true, false},
        {"once the notice has gone", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.events.clear();
        keys = SessionKeys();
        parts.desktop.startedAtLogin = true;  // the start itself opened nothing
        makePresence();
        tray.trayShown = false;
        setUp();
        time.advance(DesktopPresence::kTrayGrace);
        if (!c.notice) lastNotice->dismiss();
        ASSERT_EQ(presence->hasReadyWindow(), c.notice);
        if (c.question) {
            keys.trigger = SessionKeys::Trigger::Command;
            keys.desktop = SessionKeys::Desktop::Gnome;
            answerTheQuestion(SessionKeys::Consent::Asking);
        }
        dictating = c.dictation;
        presence->landAtHomeWindow();
        if (c.dictation || c.question || c.notice) {
            time.advance(1s);
            EXPECT_EQ(journal.count("home:"), 0) << "held back";
        }
        if (c.dictation) {
            dictating = false;
            presence->dictationEnded();
        }
        if (c.question) answerTheQuestion(SessionKeys::Consent::Granted);
        if (c.notice) time.advance(DesktopPresence::kReadyWindowTime);
        EXPECT_EQ(journal.events.filter("home:"), QStringList{"home:quiet"})
            << journal.events.join(u'\n').toStdString();
        time.advance(10min);
        EXPECT_EQ(journal.count("home:"), 1) << "once";
    }
}

// A tray that comes is enough: a window that would have opened where there
// was none stays shut, also when the tray comes only after its grace; and a
// notice on screen says where the icon is.
TEST_F(DesktopPresenceTest, ATrayThatComesTakesTheWindowsPlace) {
    for (const std::chrono::milliseconds late :
         {std::chrono::milliseconds(1s), DesktopPresence::kTrayGrace + 1s}) {
        SCOPED_TRACE(late.count());
        journal.events.clear();
        tray.trayShown = false;
        parts.desktop.startedAtLogin = true;
        makePresence();
        setUp();
        presence->landAtHomeWindow();
        time.advance(late);
        tray.setTray(true);
        EXPECT_TRUE(presence->hasReadyWindow());
        EXPECT_EQ(journal.events.filter("ready:").last(), late < DesktopPresence::kTrayGrace
                                                              ? "ready:show Left Control"
                                                              : "ready:tray-icon");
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
        // A start at login, while the user may be typing in another window.
        parts.desktop.startedAtLogin = true;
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

// A start the person launched, where there is no tray: its window comes
// first, with the keyboard, and the question over it at a pause in the
// typing, so that the answer gives the keyboard back to the window. The
// question waits for the tray's answer, and then until the window has the
// keyboard, or the desktop has had its time to give it; with a tray, only for
// the tray's answer. Its answer brings no notice over the window.
TEST_F(QuestionAtAPause, ALaunchedStartsWindowHasTheKeyboardBeforeTheQuestionComes) {
    struct Case {
        const char* name;
        // When the desktop answers about its tray (none: never).
        std::optional<std::chrono::milliseconds> trayAnswer;
        bool trayShown;
        // When the window has the keyboard after it was shown (none: never).
        std::optional<std::chrono::milliseconds> keyboard;
    };
    const Case cases[] = {
        {"no tray, told at once", 0ms, false, 300ms},
        {"no tray, told after the pause", 800ms, false, 300ms},
        {"no tray, never told", std::nullopt, false, 300ms},
        {"the window has the keyboard as it shows", 0ms, false, 0ms},
        {"the desktop gives the window no keyboard", 0ms, false, std::nullopt},
        {"a tray, told after the pause", 800ms, true, std::nullopt},
    };
    parts.desktop.startedAtLogin = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        journal.events.clear();
        keys.consent = SessionKeys::Consent::NotAsked;
        tray.trayShown = c.trayAnswer == 0ms && c.trayShown;
        tray.trayKnown = c.trayAnswer == 0ms;
        keyboardAsItShows = c.keyboard == 0ms;
        makePresence();
        setUp();
        // The user stopped typing before the launch: the pause is there.
        ASSERT_TRUE(idle.waiting(DesktopPresence::kQuestionPause));
        idle.answerLatest(true);
        const std::chrono::milliseconds trayAt = c.trayAnswer.value_or(DesktopPresence::kTrayGrace);
        if (trayAt > 0ms) {
            time.advance(trayAt - 1ms);
            EXPECT_EQ(journal.count("ask"), 0) << "not before the tray's answer";
            time.advance(1ms);
            if (c.trayAnswer) tray.setTray(c.trayShown);
        }
        if (!c.trayShown) {
            ASSERT_EQ(journal.events.first(), QStringLiteral("home:focused"));
            if (c.keyboard > 0ms) {
                time.advance(*c.keyboard);
                EXPECT_EQ(journal.count("ask"), 0) << "not before the window has the keyboard";
                windowHasKeyboard();
            } else if (!c.keyboard) {
                time.advance(DesktopPresence::kLaunchWindowWait - 1ms);
                EXPECT_EQ(journal.count("ask"), 0) << "while the desktop may give it";
                time.advance(1ms);
            }
        }
        // At a pause in the typing, still; a window that had the keyboard as
        // it showed held nothing back.
        if (c.keyboard != 0ms) {
            ASSERT_TRUE(idle.waiting(DesktopPresence::kQuestionPause))
                << journal.events.join(u'\n').toStdString();
            EXPECT_EQ(journal.count("ask"), 0);
            idle.answerLatest(true);
        }
        EXPECT_EQ(journal.count("ask with card"), 1);
        EXPECT_EQ(journal.events.indexOf(QStringLiteral("ask with card")), c.trayShown ? 0 : 1);
        answerTheQuestion(SessionKeys::Consent::Granted);
        time.advance(10min);
        EXPECT_EQ(journal.count("ready:show"), c.trayShown ? 1 : 0);
        EXPECT_EQ(journal.count("home:"), c.trayShown ? 0 : 1);
        EXPECT_EQ(journal.count("ask"), 1);
    }
}

// A question asked while the notice shows (Allow Pasting elsewhere) comes in
// front of it: the notice goes meanwhile, and comes back with the answer
// with its whole time.
TEST_F(QuestionAtAPause, TheNoticeGivesWayToAQuestionAskedWhileItShows) {
    keys.consent = SessionKeys::Consent::Refused;  // answered at an earlier run
    tray.trayShown = true;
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
