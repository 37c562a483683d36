// How the set-up program stays within reach, in virtual time: the ready
// notice and its tray line, the tray's grace, the home window that a set-up
// ends at where the desktop shows no tray (and never at a mere start), what
// holds that window back, and which openings take the keyboard.
#include <gtest/gtest.h>

#include <QFile>

#include "core/desktop_presence.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "support/file_state.h"
#include "support/manual_time_service.h"
#include "support/temp_home.h"

using namespace std::chrono_literals;

namespace pralo {
namespace {

struct Journal {
    QStringList events;
    int count(const QString& prefix) const {
        int n = 0;
        for (const QString& e : events) n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

class FakeNotice : public ReadyWindow {
public:
    explicit FakeNotice(Journal& journal) : journal_(journal) {}
    bool show(const QString& display, std::function<void()> onDismiss) override {
        journal_.events << "notice:show " + display;
        dismiss = std::move(onDismiss);
        return true;
    }
    void fadeOut(std::function<void()> done) override {
        journal_.events << "notice:fade";
        done();
    }
    void close() override { journal_.events << "notice:close"; }
    void setTrayHint(TrayHint hint) override {
        journal_.events << (hint == TrayHint::Missing   ? "notice:no-tray"
                            : hint == TrayHint::Pending ? "notice:tray-pending"
                                                        : "notice:tray-icon");
    }
    void showSessionNote(const QString&, const QString&) override {}
    void askConsentBeside() override { journal_.events << "notice:ask"; }
    std::function<void()> dismiss;

private:
    Journal& journal_;
};

class FakeTray : public StatusMenu {
public:
    void setCallbacks(std::function<void()>, std::function<void()>,
                      std::function<void()>) override {}
    void setStatusIcon(int) override {}
    void buildMenu() override {}
    bool isTrayAvailable() const override { return shown; }
    void setOnTrayAvailabilityChanged(std::function<void()> changed) override {
        changed_ = std::move(changed);
    }
    void set(bool tray) {
        shown = tray;
        if (changed_) changed_();
    }
    bool shown = false;

private:
    std::function<void()> changed_;
};

class DesktopPresenceTest : public pralo::test::TempHomeTest {
protected:
    DesktopPresenceTest() {
        parts.makeReadyWindow = [this] {
            auto notice = std::make_unique<FakeNotice>(journal);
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
    FakeTray tray;
    FakeNotice* lastNotice = nullptr;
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
              (QStringList{"tray-shown:1", "tray-shown:0", "notice:show Left Control"}));
    EXPECT_TRUE(journal.events.contains("notice:tray-pending"));
    time.advance(DesktopPresence::kTrayGrace - 1ms);
    EXPECT_FALSE(logText().contains("No system tray found"));
    time.advance(1ms);
    EXPECT_TRUE(logText().contains(
        "[Pralo] No system tray found: Tandril's tray icon and menu cannot be shown on this "
        "desktop. Start Tandril again to open its window, with Settings and Quit Tandril\n"));
    EXPECT_TRUE(journal.events.endsWith("notice:no-tray"));
    time.advance(DesktopPresence::kReadyWindowTime - 1ms);
    EXPECT_TRUE(presence->hasReadyWindow()) << "the news gets the notice's whole time";
    time.advance(1ms);
    EXPECT_FALSE(presence->hasReadyWindow());
    time.advance(10min);
    EXPECT_EQ(journal.count("home:"), 0) << journal.events.join(u'\n').toStdString();
    EXPECT_EQ(journal.count("notice:show"), 1);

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
    EXPECT_LT(journal.events.indexOf("notice:close"), journal.events.indexOf("home:focused"));
}

// At the end of a set-up the user went through (the first run, a sign-in
// after a sign-out), a desktop without a tray lands at the home window. It
// never takes the keyboard, and it waits for whatever holds it back: the tray's
// grace, the notice on screen, a dictation (it would be opened over the
// window the text is for), the desktop's open question.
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
        EXPECT_EQ(journal.events.filter("home:"), QStringList{"home:quiet"})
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
        tray.shown = false;
        presence = std::make_unique<DesktopPresence>(
            parts,
            DesktopPresence::Hooks{
                {},
                [this](bool focus) { journal.events << (focus ? "home:focused" : "home:quiet"); },
                {}});
        presence->landAtHomeWindow();
        setUp();
        time.advance(late);
        tray.set(true);
        EXPECT_TRUE(journal.events.endsWith("notice:tray-icon"));
        time.advance(10min);
        EXPECT_EQ(journal.count("home:"), 0);
    }
}

// The window without a tray is told whether the tray menu can be reached, as
// that changes: before the tray's grace is over too.
TEST_F(DesktopPresenceTest, WhetherTheTrayShowsIsToldAsItChanges) {
    tray.shown = true;
    setUp();
    EXPECT_TRUE(presence->trayShown());
    tray.set(false);
    EXPECT_FALSE(presence->trayShown()) << "gone, grace or not";
    EXPECT_TRUE(journal.events.endsWith("tray-shown:0"));
    tray.set(true);
    EXPECT_TRUE(journal.events.endsWith("tray-shown:1"));

    // A build without a tray menu never has one to reach.
    DesktopPresence bare(parts, {});
    bare.watchTray(nullptr);
    EXPECT_FALSE(bare.trayShown());
}

}  // namespace
}  // namespace pralo
