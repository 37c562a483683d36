// The Wayland session's trigger and paste keys against a stand-in for the
// desktop portal on a private bus: what is bound and under which session
// token, how the desktop's Activated / Deactivated (repeated while a chord is
// held) become the hotkey listener's press and release, and which key codes
// a chord sends.
#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <map>
#include <optional>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include "core/hotkey_listener.h"
#include "core/paths.h"
#include "platform/wayland/portal_key_event_source.h"
#include "platform/wayland/portal_key_injector.h"

#include "support/fake_platform.h"
#include "support/fake_portal.h"
#include "support/manual_time_service.h"
#include "support/private_bus.h"
#include "support/run_task.h"
#include "support/spin.h"
#include "support/temp_home.h"

namespace pralo {
namespace {

using test::FakePortal;
using test::spinUntil;

// Lets whatever the bus has for us arrive.
void settle() {
    test::spin(150);
}

// A desktop of its own for one case: a bus and a portal on it, answering as
// the case says.
struct OwnDesktop {
    test::PrivateBus bus{/*startsServices=*/false};
    FakePortal portal;
    bool serve() { return bus.started() && portal.serve(bus.connection(QStringLiteral("portal"))); }
    QDBusConnection app() { return bus.connection(QStringLiteral("app")); }
};

class PortalKeysTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.started()) << "dbus-daemon is needed"; }

    bool servePortal() { return portal.serve(bus.connection(QStringLiteral("portal"))); }
    QDBusConnection appBus() { return bus.connection(QStringLiteral("app")); }

    test::PrivateBus bus{/*startsServices=*/false};
    FakePortal portal;
};

// ---- the trigger ----------------------------------------------------------------------------

class ShortcutSourceTest : public PortalKeysTest {
protected:
    // A source bound on the fake desktop, with a listener on it as the
    // application has one (left Control is the configured trigger key).
    void bind(bool toggles = false) {
        if (!served) {
            ASSERT_TRUE(servePortal());
        }
        served = true;
        PortalKeyEventSource::Options options;
        options.bus = appBus();
        options.newConnection = [this] {
            return bus.connection(QStringLiteral("app-again-%1").arg(++reconnections));
        };
        options.triggerKey = [] {
            return std::optional(FlagsChangedEvent{ModifierFlag::Control, VirtualKey::LeftControl});
        };
        options.toggles = [this] { return toggleMode; };
        options.backEnd = backEnd;
        toggleMode = toggles;
        source = std::make_unique<PortalKeyEventSource>(std::move(options));
        listener = std::make_unique<HotkeyListener>(QStringLiteral("ctrl_l"), source.get());
        listener->onPress = [this] { calls << "press"; };
        listener->onRelease = [this] { calls << "release"; };
        listener->onCommandActivated = [this] { calls << "command"; };
        listener->onCommandRelease = [this] { calls << "command-release"; };
        listener->onChordDetected = [this] { calls << "chord"; };
        listener->start();
        source->start();
        ASSERT_TRUE(spinUntil(
            [this] { return source->binding() != PortalKeyEventSource::Binding::Pending; }));
    }

    bool served = false;
    bool toggleMode = false;
    QString backEnd;  // the portal's back end, watched where set
    int reconnections = 0;
    std::unique_ptr<PortalKeyEventSource> source;
    std::unique_ptr<HotkeyListener> listener;
    QStringList calls;
};

TEST_F(ShortcutSourceTest, BindsBothShortcutsUnderOneStableTokenAndTellsTheirKeys) {
    bind();
    EXPECT_EQ(source->binding(), PortalKeyEventSource::Binding::Bound);
    EXPECT_TRUE(source->isAvailable());
    const FakePortal::Received received = portal.received();
    // The desktop keeps the user's keys under the session's token: the same
    // token every run, or a later run would find its keys taken.
    EXPECT_EQ(received.createOptions.value(QStringLiteral("session_handle_token")).toString(),
              QStringLiteral("tandril"));
    EXPECT_TRUE(received.createOptions.contains(QStringLiteral("shortcuts")))
        << "some desktops take the shortcuts from the session's creation";
    EXPECT_EQ(received.boundIds,
              (QStringList{QStringLiteral("dictate"), QStringLiteral("command")}));
    EXPECT_EQ(received.preferredTriggers, (QStringList{QStringLiteral("CTRL+ALT+space"),
                                                       QStringLiteral("CTRL+ALT+SHIFT+space")}));
    EXPECT_EQ(source->shortcutKeys(PortalKeyEventSource::kDictate),
              QStringLiteral("Ctrl+Alt+Space"));
    EXPECT_EQ(source->shortcutKeys(PortalKeyEventSource::kCommand),
              QStringLiteral("Ctrl+Alt+Shift+Space"));

    // The user changes the keys in the desktop's settings.
    int changes = 0;
    QObject::connect(source.get(), &PortalKeyEventSource::keysChanged, [&changes] { ++changes; });
    portal.changeTriggers({{QStringLiteral("dictate"), QStringLiteral("Meta+D")},
                           {QStringLiteral("command"), QStringLiteral("Meta+Shift+D")}});
    ASSERT_TRUE(spinUntil([&] { return changes == 1; }));
    EXPECT_EQ(source->shortcutKeys(PortalKeyEventSource::kDictate), QStringLiteral("Meta+D"));
    // A desktop that does not announce it is asked again.
    source->refreshKeys();
    ASSERT_TRUE(spinUntil([&] { return portal.received().listCalls == 1; }));
    settle();
    EXPECT_EQ(changes, 1) << "the same keys change nothing";
}

// The desktop's signals, in order, and what the listener makes of them.
struct Signal {
    bool activated;
    const char* id;
};

TEST_F(ShortcutSourceTest, ChordsBecomeOneHoldEachWhateverTheDesktopRepeats) {
    const Signal A_dictate{true, "dictate"}, D_dictate{false, "dictate"};
    const Signal A_command{true, "command"}, D_command{false, "command"};
    struct Case {
        const char* name;
        bool toggles;
        std::vector<Signal> sent;
        QStringList calls;
    };
    const Case cases[] = {
        // The desktop repeats Activated about 25 times a second while held.
        {"a held chord",
         false,
         {A_dictate, A_dictate, A_dictate, A_dictate, D_dictate},
         {"press", "release"}},
        {"two holds",
         false,
         {A_dictate, D_dictate, A_dictate, A_dictate, D_dictate},
         {"press", "release", "press", "release"}},
        {"a stray release", false, {D_dictate, D_command}, {}},
        // The copy command mode sends ends the chord for the desktop at once,
        // so the command ends at the next press of either chord.
        {"a command",
         false,
         {A_command, A_command, D_command, A_command, A_command, D_command},
         {"press", "command", "command-release"}},
        {"a command ended with the dictate chord",
         false,
         {A_command, D_command, A_dictate, A_dictate, D_dictate},
         {"press", "command", "command-release"}},
        {"after a command, a dictation",
         false,
         {A_command, D_command, A_command, D_command, A_dictate, D_dictate},
         {"press", "command", "command-release", "press", "release"}},
        // Toggle mode stops on a press: every release is reported as it comes.
        {"toggle mode",
         true,
         {A_dictate, A_dictate, D_dictate, A_dictate, D_dictate},
         {"press", "release", "press", "release"}},
        {"toggle mode command",
         true,
         {A_command, D_command, A_command, D_command},
         {"press", "command", "command-release", "press", "command", "command-release"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!source) bind(c.toggles);
        toggleMode = c.toggles;
        calls.clear();
        for (const Signal& s : c.sent) {
            if (s.activated) {
                portal.activate(QString::fromLatin1(s.id));
            } else {
                portal.deactivate(QString::fromLatin1(s.id));
            }
        }
        settle();
        EXPECT_EQ(calls, c.calls) << calls.join(u' ').toStdString();
        // The next case starts from no chord held.
        listener.reset();
        source.reset();
    }
}

// The paste waits for the chord: the desktop tells its press and its key's
// release, and the modifiers go up a moment after that key.
TEST_F(ShortcutSourceTest, AChordCountsAsHeldUntilAMomentAfterItsRelease) {
    bind();
    test::ManualTimeService time;
    EXPECT_FALSE(source->chordHeld());
    portal.activate(QStringLiteral("dictate"));
    ASSERT_TRUE(spinUntil([this] { return source->chordHeld(); }));
    portal.deactivate(QStringLiteral("dictate"));
    ASSERT_TRUE(spinUntil([this] { return calls.contains("release"); }));
    EXPECT_TRUE(source->chordHeld()) << "its modifiers may still be down";
    time.advance(PortalKeyEventSource::kModifierRelease);
    EXPECT_FALSE(source->chordHeld());
}

TEST_F(ShortcutSourceTest, SignalsOfAnotherSessionOrShortcutChangeNothing) {
    bind();
    portal.activate(QStringLiteral("dictate"),
                    QStringLiteral("/org/freedesktop/portal/desktop/session/1_99/other"));
    portal.activate(QStringLiteral("something-else"));
    settle();
    EXPECT_TRUE(calls.isEmpty()) << calls.join(u' ').toStdString();
    portal.activate(QStringLiteral("dictate"));
    portal.deactivate(QStringLiteral("dictate"));
    settle();
    EXPECT_EQ(calls, (QStringList{"press", "release"}));
}

TEST_F(ShortcutSourceTest, ADesktopWithoutTheShortcutsOrThatRefusesThemBindsNothing) {
    struct Case {
        const char* name;
        uint version;
        uint bindResponse;
        PortalKeyEventSource::Binding binding;
    };
    const Case cases[] = {
        {"no GlobalShortcuts portal", 0, 0, PortalKeyEventSource::Binding::Unavailable},
        {"the user said no", 1, 1, PortalKeyEventSource::Binding::Refused},
        {"the portal failed", 1, 2, PortalKeyEventSource::Binding::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OwnDesktop desktop;
        desktop.portal.globalShortcutsVersion = c.version;
        desktop.portal.bindResponse = c.bindResponse;
        ASSERT_TRUE(desktop.serve());
        PortalKeyEventSource::Options options;
        options.bus = desktop.app();
        PortalKeyEventSource refused(std::move(options));
        refused.start();
        ASSERT_TRUE(
            spinUntil([&] { return refused.binding() != PortalKeyEventSource::Binding::Pending; }));
        EXPECT_EQ(refused.binding(), c.binding);
        EXPECT_FALSE(refused.isAvailable());
        EXPECT_EQ(refused.addFlagsChangedHandler([](const FlagsChangedEvent&) {}), 0u)
            << "a listener started now is told it hears nothing";
    }
}

// An update restarts the portal, or the desktop closes the session: the
// shortcuts are gone with it. The source notices, says so, ends a hold the
// desktop can no longer end, and binds the shortcuts again under the same
// token, so the chord works as before.
TEST_F(ShortcutSourceTest, ARestartedPortalOrAClosedSessionIsBoundAgainUnderTheSameToken) {
    bind();
    int changes = 0;
    QObject::connect(source.get(), &PortalKeyEventSource::bindingChanged,
                     [&changes] { ++changes; });

    const QString first = portal.received().shortcutSession;
    portal.closeShortcutSession();
    ASSERT_TRUE(spinUntil([&] { return portal.received().shortcutSessions == 2; }));
    ASSERT_TRUE(spinUntil([&] { return source->isAvailable(); }));
    EXPECT_EQ(changes, 2) << "pending, then bound again";
    EXPECT_EQ(portal.received().createOptions.value(QStringLiteral("session_handle_token")),
              QStringLiteral("tandril"));
    EXPECT_NE(portal.received().shortcutSession, first)
        << "from a connection of its own: a back end may still hold the old path";

    // A chord held while the portal goes: no release will come from it.
    portal.activate(QStringLiteral("dictate"));
    ASSERT_TRUE(spinUntil([&] { return calls == QStringList{"press"}; }));
    portal.stop();
    ASSERT_TRUE(spinUntil([&] {
        return calls == (QStringList{"press", "release"});
    })) << calls.join(u' ').toStdString();
    EXPECT_EQ(source->binding(), PortalKeyEventSource::Binding::Pending);

    // The new portal gets the shortcuts under the token the desktop keeps
    // the user's keys under.
    FakePortal restarted;
    ASSERT_TRUE(restarted.serve(bus.connection(QStringLiteral("restarted-portal"))));
    ASSERT_TRUE(spinUntil([&] { return source->isAvailable(); }));
    EXPECT_EQ(restarted.received().createOptions.value(QStringLiteral("session_handle_token")),
              QStringLiteral("tandril"));
    EXPECT_EQ(restarted.received().shortcutSessions, 1) << "one binding, not one per notice";
    EXPECT_EQ(portal.received().shortcutSessions, 2) << "nothing more asked of the old portal";
    EXPECT_EQ(source->shortcutKeys(PortalKeyEventSource::kDictate),
              QStringLiteral("Ctrl+Alt+Space"));
    calls.clear();
    restarted.activate(QStringLiteral("dictate"));
    restarted.deactivate(QStringLiteral("dictate"));
    ASSERT_TRUE(spinUntil([&] {
        return calls == (QStringList{"press", "release"});
    })) << calls.join(u' ').toStdString();
}

// The portal's back end, which holds the shortcut session, restarts (an
// update, a crash): the portal says nothing, and no chord would come. The
// source notices its name changing hands, ends a hold the desktop can no
// longer end, and binds the shortcuts again under the same token.
TEST_F(ShortcutSourceTest, ARestartedBackEndTakesTheShortcutsAndTheyAreBoundAgain) {
    backEnd = QStringLiteral("org.freedesktop.impl.portal.desktop.test");
    test::FakePortalBackEnd holder(portal);
    ASSERT_TRUE(holder.serve(bus.connection(QStringLiteral("back-end")), backEnd));
    bind();
    ASSERT_TRUE(source->isAvailable());
    portal.activate(QStringLiteral("dictate"));
    ASSERT_TRUE(spinUntil([&] { return calls == QStringList{"press"}; }));

    holder.stop();
    test::FakePortalBackEnd restarted(portal);
    ASSERT_TRUE(restarted.serve(bus.connection(QStringLiteral("back-end-2")), backEnd));
    ASSERT_TRUE(spinUntil([&] {
        return calls == (QStringList{"press", "release"});
    })) << calls.join(u' ').toStdString();
    ASSERT_TRUE(spinUntil([&] { return portal.received().shortcutSessions == 2; }));
    ASSERT_TRUE(spinUntil([&] { return source->isAvailable(); }));
    EXPECT_EQ(portal.received().createOptions.value(QStringLiteral("session_handle_token")),
              QStringLiteral("tandril"));
    calls.clear();
    portal.activate(QStringLiteral("dictate"));
    portal.deactivate(QStringLiteral("dictate"));
    ASSERT_TRUE(spinUntil([&] {
        return calls == (QStringList{"press", "release"});
    })) << calls.join(u' ').toStdString();
    settle();
    EXPECT_EQ(portal.received().shortcutSessions, 2) << "bound once again, not once a notice";
}

// A portal that goes and does not come back is asked for after a moment
// (where the bus can start it, that brings it back); on a bus that starts
// none, nothing answers, and the source says the shortcuts are not there.
TEST(PortalGone, APortalThatDoesNotComeBackLeavesTheShortcutsUnavailable) {
    test::PrivateBus bus(/*startsServices=*/false);
    ASSERT_TRUE(bus.started()) << "dbus-daemon is needed";
    FakePortal portal;
    ASSERT_TRUE(portal.serve(bus.connection(QStringLiteral("portal"))));
    PortalKeyEventSource::Options options;
    options.bus = bus.connection(QStringLiteral("app"));
    options.newConnection = [&bus] { return bus.connection(QStringLiteral("app-again")); };
    PortalKeyEventSource source(std::move(options));
    source.start();
    ASSERT_TRUE(spinUntil([&] { return source.isAvailable(); }));
    test::ManualTimeService time;
    portal.stop();
    ASSERT_TRUE(
        spinUntil([&] { return source.binding() == PortalKeyEventSource::Binding::Pending; }));
    test::spin(200);
    EXPECT_EQ(source.binding(), PortalKeyEventSource::Binding::Pending) << "it may come back";
    time.advance(PortalKeyEventSource::kPortalReturnWait);
    ASSERT_TRUE(
        spinUntil([&] { return source.binding() == PortalKeyEventSource::Binding::Unavailable; }));
    EXPECT_FALSE(source.isAvailable());
}

// ---- the paste keys -------------------------------------------------------------------------

class KeyInjectorTest : public PortalKeysTest {
protected:
    void open() {
        ASSERT_TRUE(servePortal());
        injector = std::make_unique<PortalKeyInjector>(appBus(), &applications);
        injector->ask(QString());
        ASSERT_TRUE(spinUntil(
            [this] { return injector->session() != PortalKeyInjector::Session::Pending; }));
    }

    test::FakeActiveApplicationReader applications;
    std::unique_ptr<PortalKeyInjector> injector;
};

std::vector<FakePortal::Key> releasedModifiers() {
    std::vector<FakePortal::Key> keys;
    for (int code : PortalKeyInjector::modifierKeycodes()) keys.push_back({code, false});
    return keys;
}

TEST_F(KeyInjectorTest, ChordsAreKeyCodesWithTheUsersModifiersLetGoFirst) {
    open();
    ASSERT_EQ(injector->session(), PortalKeyInjector::Session::Started);
    EXPECT_TRUE(injector->isAvailable());
    struct Case {
        const char* name;
        KeyChord chord;
        QString application;
        std::vector<int> keys;
    };
    const Case cases[] = {
        {"paste", KeyChord::Paste, QStringLiteral("Kate"), {KEY_LEFTCTRL, KEY_V}},
        {"paste in a terminal",
         KeyChord::Paste,
         QStringLiteral("Konsole"),
         {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_V}},
        {"copy", KeyChord::Copy, QStringLiteral("Kate"), {KEY_LEFTCTRL, KEY_C}},
        {"copy in a terminal",
         KeyChord::Copy,
         QStringLiteral("gnome-terminal-server"),
         {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_C}},
        // xterm on Xwayland has no Ctrl+Shift+V (it would type ^V): the
        // primary selection with Shift+Insert.
        {"paste in xterm", KeyChord::Paste, QStringLiteral("XTerm"), {KEY_LEFTSHIFT, KEY_INSERT}},
        {"cut, even in a terminal",
         KeyChord::Cut,
         QStringLiteral("Konsole"),
         {KEY_LEFTCTRL, KEY_X}},
        {"select all", KeyChord::SelectAll, QStringLiteral("Kate"), {KEY_LEFTCTRL, KEY_A}},
        {"one character back",
         KeyChord::ShiftLeft,
         QStringLiteral("Kate"),
         {KEY_LEFTSHIFT, KEY_LEFT}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        applications.app = ActiveApplication{c.application, c.application.toLower()};
        portal.clearKeys();
        ASSERT_TRUE(injector->sendChord(c.chord));
        EXPECT_TRUE(test::runTask(injector->keysSent()));
        std::vector<FakePortal::Key> expected = releasedModifiers();
        for (int code : c.keys) expected.push_back({code, true});
        for (auto it = c.keys.rbegin(); it != c.keys.rend(); ++it) expected.push_back({*it, false});
        EXPECT_EQ(portal.received().keys, expected);
    }
    // Its Ctrl+Shift+C is a control character there: no copy chord at all.
    applications.app = ActiveApplication{QStringLiteral("XTerm"), QStringLiteral("xterm")};
    portal.clearKeys();
    EXPECT_FALSE(injector->sendChord(KeyChord::Copy));
    EXPECT_TRUE(test::runTask(injector->keysSent()));
    EXPECT_TRUE(portal.received().keys.empty());
    EXPECT_EQ(injector->chordKeys(KeyChord::Paste), QStringLiteral("Shift+Insert"));
}

const QString kBackEnd = QStringLiteral("org.freedesktop.impl.portal.desktop.test");

// A key session on a desktop of its own whose portal (answering each key
// `delayMs` late) has a back end that takes keys in order, where `backEnd`.
struct KeyDesktop {
    explicit KeyDesktop(bool backEnd, int delayMs = 0) {
        if (backEnd) desktop.portal.backEndName = kBackEnd;
        desktop.portal.keyAnswerDelayMs = delayMs;
        ready = desktop.serve();
        keys = std::make_unique<PortalKeyInjector>(desktop.app());
        if (backEnd) keys->setInOrderBackEnd(kBackEnd);
        keys->ask(QString());
        ready = ready &&
                spinUntil([&] { return keys->session() == PortalKeyInjector::Session::Started; });
    }
    OwnDesktop desktop;
    std::unique_ptr<PortalKeyInjector> keys;
    bool ready = false;
};

// Where the portal's back end takes keys in order, a chord's keys, the press
// and the release, go to it together and in order, before it has answered
// any of them (one after the other's answer, Control would stay down for
// several round trips, and a letter the user types meanwhile would become
// Ctrl+letter). The portal itself passes keys sent together on out of
// order: through it, each key waits for the answer to the one before.
// Nothing waits for the answers: a chord returns with its keys still to go,
// and keysSent() tells when they were all taken. Keys asked for while some
// await their answers go out once those came, whole.
TEST_F(KeyInjectorTest, AChordGoesOutAtOnceAndInOrderWhereTheBackEndKeepsTheOrder) {
    struct Case {
        const char* name;
        bool backEnd;
    };
    for (const Case& c :
         {Case{"a back end that keeps the order", true}, Case{"the portal alone", false}}) {
        SCOPED_TRACE(c.name);
        KeyDesktop desk(c.backEnd, 10);
        ASSERT_TRUE(desk.ready);
        EXPECT_EQ(desk.keys->sendsChordsAtOnce(), c.backEnd);
        FakePortal& portal = desk.desktop.portal;
        ASSERT_TRUE(desk.keys->sendChord(KeyChord::Paste));
        EXPECT_TRUE(portal.received().keys.empty()) << "the chord returned before its keys went";
        EXPECT_TRUE(test::runTask(desk.keys->keysSent()));
        std::vector<FakePortal::Key> expected = releasedModifiers();
        expected.insert(
            expected.end(),
            {{KEY_LEFTCTRL, true}, {KEY_V, true}, {KEY_V, false}, {KEY_LEFTCTRL, false}});
        EXPECT_EQ(portal.received().keys, expected);
        EXPECT_EQ(portal.received().keysToBackEnd, c.backEnd ? int(expected.size()) : 0);
        EXPECT_EQ(portal.received().keysBeforeAnswer, c.backEnd ? int(expected.size()) - 1 : 0)
            << (c.backEnd ? "every key came before the first answer"
                          : "no key came before the last was answered");
        EXPECT_TRUE(test::runTask(desk.keys->keysSent())) << "nothing more to send";

        // A second chord while the first waits for its answers.
        portal.clearKeys();
        ASSERT_TRUE(desk.keys->sendChord(KeyChord::Paste));
        ASSERT_TRUE(spinUntil([&] { return !portal.received().keys.empty(); }));
        ASSERT_TRUE(desk.keys->sendChord(KeyChord::SelectAll));
        EXPECT_TRUE(test::runTask(desk.keys->keysSent()));
        std::vector<FakePortal::Key> both = expected;
        both.insert(both.end(), expected.begin(), expected.end() - 4);
        both.insert(both.end(),
                    {{KEY_LEFTCTRL, true}, {KEY_A, true}, {KEY_A, false}, {KEY_LEFTCTRL, false}});
        EXPECT_EQ(portal.received().keys, both) << "the second chord after the first, whole";
    }
}

TEST(PortalBackEnds, KdesAndGnomesAreKnownToKeepTheKeysInOrder) {
    const QString kde = QStringLiteral("org.freedesktop.impl.portal.desktop.kde");
    const QString gnome = QStringLiteral("org.freedesktop.impl.portal.desktop.gnome");
    const std::pair<const char*, QString> cases[] = {
        {"KDE", kde},
        {"ubuntu:KDE", kde},
        {"GNOME", gnome},
        {"ubuntu:GNOME", gnome},
        {"GNOME-Classic:GNOME", gnome},
        {"gnome", gnome},
        {"XFCE", QString()},
        {"", QString()},
    };
    for (const auto& [desktop, backEnd] : cases) {
        EXPECT_EQ(PortalKeyInjector::inOrderBackEndOf(QString::fromLatin1(desktop)), backEnd)
            << desktop;
    }
}

// A back end named for this desktop that does not answer: the keys go one
// at a time through the portal.
TEST_F(KeyInjectorTest, ABackEndThatIsNotThereLeavesTheKeysToThePortal) {
    OwnDesktop desktop;
    ASSERT_TRUE(desktop.serve());
    PortalKeyInjector keys(desktop.app());
    keys.setInOrderBackEnd(kBackEnd);
    keys.ask(QString());
    ASSERT_TRUE(spinUntil([&] { return keys.session() == PortalKeyInjector::Session::Started; }));
    EXPECT_FALSE(keys.sendsChordsAtOnce());
    ASSERT_TRUE(keys.sendChord(KeyChord::Paste));
    EXPECT_TRUE(test::runTask(keys.keysSent()));
    EXPECT_EQ(desktop.portal.received().keys.size(),
              PortalKeyInjector::modifierKeycodes().size() + 4);
}

// A key session on a desktop whose portal's back end is a process of its
// own (KDE's, GNOME's), which holds the session and takes its keys in order.
struct BackEndDesktop {
    BackEndDesktop() {
        ready = desktop.serve() &&
                backEnd.serve(desktop.bus.connection(QStringLiteral("back-end")), kBackEnd);
        keys = std::make_unique<PortalKeyInjector>(desktop.app());
        keys->setInOrderBackEnd(kBackEnd);
        keys->ask(QString());
        ready = ready && started();
    }
    bool started() {
        return spinUntil([&] { return keys->session() == PortalKeyInjector::Session::Started; });
    }
    OwnDesktop desktop;
    test::FakePortalBackEnd backEnd{desktop.portal};
    std::unique_ptr<PortalKeyInjector> keys;
    bool ready = false;
};

std::vector<FakePortal::Key> pasteChord() {
    std::vector<FakePortal::Key> keys = releasedModifiers();
    keys.insert(keys.end(),
                {{KEY_LEFTCTRL, true}, {KEY_V, true}, {KEY_V, false}, {KEY_LEFTCTRL, false}});
    return keys;
}

// Whether every key pressed was let go again, the last word on each being a release.
bool noKeyLeftDown(const std::vector<FakePortal::Key>& keys) {
    std::map<int, bool> down;
    for (const FakePortal::Key& key : keys) down[key.code] = key.pressed;
    return std::none_of(down.begin(), down.end(), [](const auto& key) { return key.second; });
}

// The back end that holds the session goes away (an update, a crash) and
// another takes its name: the session went with it, and neither the portal
// nor the new back end says so. The chord on its way fails and is told as
// such; no key goes to the new back end or through the portal for the old
// session (GNOME's back end dies of a key for a session it does not hold);
// the session is to be asked for again, and the new one's keys go to the
// new back end, together.
TEST(BackEndRestart, TheSessionIsAskedForAgainAndItsKeysGoToTheNewBackEnd) {
    test::TempHome home;
    BackEndDesktop desk;
    ASSERT_TRUE(desk.ready);
    ASSERT_TRUE(desk.keys->sendsChordsAtOnce());
    ASSERT_TRUE(desk.keys->sendChord(KeyChord::Paste));
    ASSERT_TRUE(test::runTask(desk.keys->keysSent()));
    EXPECT_EQ(desk.backEnd.keys, pasteChord());

    // It goes; a chord is asked for before the program hears of it.
    desk.backEnd.stop();
    ASSERT_TRUE(desk.keys->sendChord(KeyChord::Paste));
    EXPECT_FALSE(test::runTask(desk.keys->keysSent())) << "the chord on its way is told as failed";
    ASSERT_TRUE(
        spinUntil([&] { return desk.keys->session() == PortalKeyInjector::Session::NotAsked; }));
    EXPECT_FALSE(desk.keys->sendChord(KeyChord::Paste)) << "no session to press keys through";
    const QString log = QString::fromUtf8(test::readAll(Paths::logFile()));
    EXPECT_EQ(log.count(QStringLiteral(
                  "[Pralo] ERROR: The desktop's key service "
                  "(org.freedesktop.impl.portal.desktop.test) went away with Tandril's key "
                  "session; asking for a new one\n")),
              1)
        << log.toStdString();

    // Asked for while the back end is not back yet: asked of it once it answers.
    const QString old = desk.desktop.portal.received().keySession;
    desk.keys->ask(QString());
    settle();
    EXPECT_EQ(desk.keys->session(), PortalKeyInjector::Session::Pending);
    EXPECT_EQ(desk.desktop.portal.received().keySession, old) << "nothing asked of the portal yet";
    test::FakePortalBackEnd restarted(desk.desktop.portal);
    ASSERT_TRUE(
        restarted.serve(desk.desktop.bus.connection(QStringLiteral("back-end-2")), kBackEnd));
    ASSERT_TRUE(desk.started());
    EXPECT_NE(desk.desktop.portal.received().keySession, old) << "a new session";
    EXPECT_TRUE(desk.desktop.portal.received().keys.empty()) << "nothing through the portal";
    EXPECT_EQ(restarted.keysForOtherSessions, 0) << "nothing for the old session";
    EXPECT_TRUE(desk.keys->sendsChordsAtOnce()) << "the new back end holds it";
    ASSERT_TRUE(desk.keys->sendChord(KeyChord::Paste));
    EXPECT_TRUE(test::runTask(desk.keys->keysSent()));
    EXPECT_EQ(restarted.keys, pasteChord());
    EXPECT_EQ(restarted.keysForOtherSessions, 0);
}

// The back end answers a key with an error: the chord is told as failed and
// no key it may hold is left down. Where it still holds the session, the
// keys go through the portal from then on, one at a time; where it no
// longer does, the session is gone and is to be asked for again.
TEST(BackEndRestart, ABackEndThatRefusesAKeyLeavesTheKeysToThePortalOrANewSession) {
    struct Case {
        const char* name;
        bool stillHolds;
        PortalKeyInjector::Session after;
        const char* line;
    };
    const Case cases[] = {
        {"it still holds the session", true, PortalKeyInjector::Session::Started,
         "[Pralo] The desktop's key service (org.freedesktop.impl.portal.desktop.test) still "
         "holds Tandril's key session: the keys go through the desktop portal from now on\n"},
        {"it no longer holds it", false, PortalKeyInjector::Session::NotAsked,
         "[Pralo] ERROR: The desktop's key service (org.freedesktop.impl.portal.desktop.test) "
         "no longer holds Tandril's key session; asking for a new one\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        BackEndDesktop desk;
        ASSERT_TRUE(desk.ready);
        desk.backEnd.keyError = QStringLiteral("org.freedesktop.DBus.Error.Failed");
        if (!c.stillHolds) desk.backEnd.dropSession();
        ASSERT_TRUE(desk.keys->sendChord(KeyChord::Paste));
        EXPECT_FALSE(test::runTask(desk.keys->keysSent()));
        ASSERT_TRUE(spinUntil([&] {
            return QString::fromUtf8(test::readAll(Paths::logFile())).contains(c.line);
        })) << test::readAll(Paths::logFile()).toStdString();
        EXPECT_EQ(desk.keys->session(), c.after);
        EXPECT_FALSE(desk.keys->sendsChordsAtOnce());
        if (c.stillHolds) {
            EXPECT_TRUE(noKeyLeftDown(desk.backEnd.keys)) << "what it may hold is let go";
            ASSERT_TRUE(desk.keys->sendChord(KeyChord::Paste));
            EXPECT_TRUE(test::runTask(desk.keys->keysSent()));
            EXPECT_EQ(desk.desktop.portal.received().keys, pasteChord());
            EXPECT_EQ(desk.desktop.portal.received().keysBeforeAnswer, 0) << "one at a time";
        } else {
            EXPECT_FALSE(desk.keys->sendChord(KeyChord::Paste));
            settle();
            EXPECT_TRUE(desk.desktop.portal.received().keys.empty());
        }
    }
}

// The way out lets go of every key the portal may hold down (a chord cut
// short by the quit) and waits for the portal's answers, within its limit
// when the portal does not answer; keys not sent yet stay unsent.
TEST_F(KeyInjectorTest, TheWayOutReleasesHeldKeysAndAwaitsTheAnswersWithinItsLimit) {
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "a portal that does not answer" : "a portal that answers");
        KeyDesktop desk(true, 20);
        ASSERT_TRUE(desk.ready);
        OwnDesktop& desktop = desk.desktop;
        PortalKeyInjector& keys = *desk.keys;
        // Control and V pressed, their release not asked for yet.
        ASSERT_TRUE(keys.pressChord(KeyChord::Paste));
        ASSERT_TRUE(spinUntil([&] { return desktop.portal.received().keys.size() >= 10; }));
        desktop.portal.keysUnanswered = silent;
        ASSERT_TRUE(keys.selectBackward(3));  // queued behind, never sent
        // The paste waiting for its keys is not held up by the way out.
        std::optional<bool> sent;
        [](PortalKeyInjector& keys, std::optional<bool>& sent) -> QCoro::Task<> {
            sent = co_await keys.keysSent();
        }(keys, sent);
        bool done = false;
        [](PortalKeyInjector& keys, bool& done) -> QCoro::Task<> {
            co_await keys.releaseHeld(std::chrono::milliseconds(400));
            done = true;
        }(keys, done);
        ASSERT_TRUE(sent.has_value()) << "told as the way out began";
        EXPECT_FALSE(*sent) << "the selection never went out";
        ASSERT_TRUE(spinUntil([&] { return done; }, 3000));
        std::vector<FakePortal::Key> expected = releasedModifiers();
        expected.insert(
            expected.end(),
            {{KEY_LEFTCTRL, true}, {KEY_V, true}, {KEY_V, false}, {KEY_LEFTCTRL, false}});
        EXPECT_EQ(desktop.portal.received().keys, expected);
        if (!silent) {
            EXPECT_EQ(desktop.portal.received().keysAnswered, int(expected.size()))
                << "the answers came before the way out ended";
        }
        settle();
        EXPECT_EQ(desktop.portal.received().keys, expected) << "nothing after it";
    }
}

// A selection lets the user's modifiers go once and holds Shift for all its
// Left presses: 300 characters are 602 keys, not 300 chords with their
// modifiers let go each time.
TEST_F(KeyInjectorTest, ASelectionHoldsShiftOnceForAllItsCharacters) {
    open();
    ASSERT_EQ(injector->session(), PortalKeyInjector::Session::Started);
    for (int count : {0, 1, 300}) {
        SCOPED_TRACE(count);
        portal.clearKeys();
        ASSERT_TRUE(injector->selectBackward(count));
        EXPECT_TRUE(test::runTask(injector->keysSent()));
        std::vector<FakePortal::Key> expected;
        if (count > 0) {
            expected = releasedModifiers();
            expected.push_back({KEY_LEFTSHIFT, true});
            for (int i = 0; i < count; ++i) {
                expected.push_back({KEY_LEFT, true});
                expected.push_back({KEY_LEFT, false});
            }
            expected.push_back({KEY_LEFTSHIFT, false});
        }
        EXPECT_EQ(portal.received().keys, expected);
    }
    EXPECT_EQ(portal.received().keysBeforeAnswer, 0);
}

// A back end that stops answering fails the keys within the injector's own
// limit (the bus's would be 25 s a key): what was still to go is dropped,
// no key is left down, the log says so, and the failure is told once: keys
// sent after it go out when the portal answers again.
TEST_F(KeyInjectorTest, KeysThePortalDoesNotAnswerFailInTimeAndLeaveNoKeyDown) {
    struct Case {
        const char* name;
        int answered;  // keys answered before the portal falls silent
    };
    const Case cases[] = {
        {"silent from the first key", 0},
        {"silent once Control is down", 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;
        KeyDesktop desk(true);
        ASSERT_TRUE(desk.ready);
        OwnDesktop& desktop = desk.desktop;
        PortalKeyInjector& keys = *desk.keys;
        desktop.portal.keysLeftToAnswer = c.answered;
        ASSERT_TRUE(keys.sendChord(KeyChord::Paste));
        ASSERT_TRUE(spinUntil([&] { return desktop.portal.received().keys.size() >= 12; }));
        ASSERT_TRUE(keys.selectBackward(2));  // queued behind the chord: dropped
        // The guard stops a hung test only; the limit is the injector's.
        EXPECT_FALSE(test::runTask(keys.keysSent(), std::chrono::seconds(5)));
        settle();
        std::vector<FakePortal::Key> chord = releasedModifiers();
        chord.insert(chord.end(),
                     {{KEY_LEFTCTRL, true}, {KEY_V, true}, {KEY_V, false}, {KEY_LEFTCTRL, false}});
        EXPECT_EQ(desktop.portal.received().keys, chord) << "the chord went out whole, alone";
        EXPECT_TRUE(noKeyLeftDown(desktop.portal.received().keys));
        const QString log = QString::fromUtf8(test::readAll(Paths::logFile()));
        EXPECT_EQ(log.count(QStringLiteral(
                      "[Pralo] ERROR: The desktop did not take the key presses (no answer in "
                      "time)\n")),
                  1)
            << log.toStdString();

        desktop.portal.keysLeftToAnswer = -1;
        desktop.portal.clearKeys();
        ASSERT_TRUE(keys.sendChord(KeyChord::Copy));
        EXPECT_TRUE(test::runTask(keys.keysSent())) << "only the new keys count";
        EXPECT_EQ(desktop.portal.received().keys.size(),
                  PortalKeyInjector::modifierKeycodes().size() + 4);
    }
}

// The log says what happened; the user's own Cancel is an answer, not an error.
TEST_F(KeyInjectorTest, NoKeysGoWhereTheDesktopRefusesOrEndsTheSession) {
    struct Case {
        const char* name;
        uint version;
        uint startResponse;
        bool closeAfterStart;
        PortalKeyInjector::Session session;
        const char* line;
    };
    const Case cases[] = {
        {"no RemoteDesktop portal", 0, 0, false, PortalKeyInjector::Session::Unavailable,
         "[Pralo] The desktop offers no way to press keys (RemoteDesktop portal); dictated text "
         "stays on the clipboard\n"},
        {"the user said no", 1, 1, false, PortalKeyInjector::Session::Refused,
         "[Pralo] You did not let Tandril press keys (the desktop's question was cancelled); "
         "dictated text stays on the clipboard\n"},
        {"the portal failed", 1, 2, false, PortalKeyInjector::Session::Refused,
         "[Pralo] ERROR: The desktop did not allow Tandril to press keys (2); dictated text "
         "stays on the clipboard\n"},
        {"the desktop closed it", 1, 0, true, PortalKeyInjector::Session::Closed,
         "[Pralo] ERROR: The desktop closed Tandril's key session; dictated text stays on the "
         "clipboard\n"},
        // Its sessions go with it, without a word: one is to be asked for again.
        {"the portal went away", 1, 0, true, PortalKeyInjector::Session::NotAsked,
         "[Pralo] ERROR: The desktop portal went away with Tandril's key session; asking for a "
         "new one\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempHome home;  // the log starts empty
        OwnDesktop desktop;
        desktop.portal.remoteDesktopVersion = c.version;
        desktop.portal.startResponse = c.startResponse;
        ASSERT_TRUE(desktop.serve());
        PortalKeyInjector keys(desktop.app());
        keys.ask(QString());
        ASSERT_TRUE(
            spinUntil([&] { return keys.session() != PortalKeyInjector::Session::Pending; }));
        if (c.closeAfterStart) {
            ASSERT_EQ(keys.session(), PortalKeyInjector::Session::Started);
            if (QString::fromLatin1(c.name).contains(u"went away")) {
                // Its sessions go with it, without a word.
                desktop.portal.stop();
            } else {
                desktop.portal.closeKeySession();
            }
            ASSERT_TRUE(
                spinUntil([&] { return keys.session() != PortalKeyInjector::Session::Started; }));
        }
        EXPECT_EQ(keys.session(), c.session);
        EXPECT_FALSE(keys.isAvailable());
        EXPECT_FALSE(keys.sendChord(KeyChord::Paste));
        EXPECT_TRUE(desktop.portal.received().keys.empty());
        const QString log = QString::fromUtf8(test::readAll(Paths::logFile()));
        EXPECT_TRUE(log.contains(QString::fromUtf8(c.line))) << log.toStdString();
    }
}

// ---- the desktop's consent ------------------------------------------------------------------

// The question comes when asked for, over the window that asks, and never
// by itself: learning whether keys can be pressed asks nothing; a "no" or an
// ended session is asked again only when the program asks again.
TEST_F(KeyInjectorTest, TheQuestionIsAskedOverTheAskingWindowAndAgainOnlyWhenAskedAgain) {
    portal.holdStart = true;
    ASSERT_TRUE(servePortal());
    PortalKeyInjector keys(appBus());
    keys.start();
    ASSERT_TRUE(spinUntil([&] { return keys.hasProbed(); }));
    settle();
    EXPECT_EQ(keys.session(), PortalKeyInjector::Session::NotAsked);
    EXPECT_EQ(portal.received().startCalls, 0) << "nothing is asked before a window asks";

    keys.ask(QStringLiteral("x11:4a00007"));
    ASSERT_TRUE(spinUntil([&] { return portal.startHeld(); }));
    EXPECT_EQ(keys.session(), PortalKeyInjector::Session::Pending);
    EXPECT_EQ(portal.received().startParent, QStringLiteral("x11:4a00007"));
    keys.ask(QStringLiteral("x11:4a00007"));  // a second click while it is open
    settle();
    EXPECT_EQ(portal.received().startCalls, 1);

    portal.answerStart(1);  // Cancel
    ASSERT_TRUE(spinUntil([&] { return keys.session() == PortalKeyInjector::Session::Refused; }));
    settle();
    EXPECT_EQ(portal.received().startCalls, 1) << "a refusal is not asked again by itself";

    keys.ask(QStringLiteral("x11:5c00003"));  // Allow Pasting, from another window
    ASSERT_TRUE(spinUntil([&] { return portal.startHeld(); }));
    EXPECT_EQ(portal.received().startParent, QStringLiteral("x11:5c00003"));
    portal.answerStart(0);  // Share
    ASSERT_TRUE(spinUntil([&] { return keys.session() == PortalKeyInjector::Session::Started; }));
    EXPECT_TRUE(keys.sendChord(KeyChord::Paste));
    EXPECT_TRUE(test::runTask(keys.keysSent()));

    // The × of the desktop's sharing indicator ends it; asked again, it works again.
    portal.closeKeySession();
    ASSERT_TRUE(spinUntil([&] { return keys.session() == PortalKeyInjector::Session::Closed; }));
    EXPECT_EQ(portal.received().startCalls, 2);
    keys.ask(QString());
    ASSERT_TRUE(spinUntil([&] { return portal.startHeld(); }));
    portal.answerStart(0);
    ASSERT_TRUE(spinUntil([&] { return keys.session() == PortalKeyInjector::Session::Started; }));
    portal.clearKeys();
    EXPECT_TRUE(keys.sendChord(KeyChord::Paste));
    EXPECT_TRUE(test::runTask(keys.keysSent()));
    EXPECT_FALSE(portal.received().keys.empty()) << "through the new session";
}

// Where the portal can remember the answer (version 2), the question is asked
// once: the permission it gives is kept for the next start and replaced by
// each new one; one it no longer honours falls back to the question. A
// version 1 portal, or one that cannot keep sessions, asks at every start.
TEST_F(KeyInjectorTest, ARememberedAnswerSkipsTheQuestionAtTheNextStartWhereThePortalCan) {
    struct Case {
        const char* name;
        uint version;
        bool persistFails;
        bool remembered;  // the second start asks nothing
    };
    const Case cases[] = {
        {"version 1", 1, false, false},
        {"version 2", 2, false, true},
        {"version 2 that cannot keep sessions", 2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir state;
        const QString tokenFile = state.filePath(QStringLiteral("desktop-keys.token"));
        OwnDesktop desktop;
        desktop.portal.remoteDesktopVersion = c.version;
        desktop.portal.persistFails = c.persistFails;
        ASSERT_TRUE(desktop.serve());
        // One start of the program, then the next.
        for (int run = 0; run < 2; ++run) {
            PortalKeyInjector keys(desktop.app());
            keys.setRestoreTokenFile(tokenFile);
            keys.ask(QString());
            ASSERT_TRUE(
                spinUntil([&] { return keys.session() == PortalKeyInjector::Session::Started; }));
        }
        const FakePortal::Received received = desktop.portal.received();
        EXPECT_EQ(received.startCalls, 2);
        EXPECT_EQ(received.questions, c.remembered ? 1 : 2);
        if (c.remembered) {
            // The newest permission is kept, private to the user.
            QFile file(tokenFile);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(file.readAll()), received.issuedToken);
            EXPECT_EQ(pralo::test::modeOf(tokenFile), 0600);
            EXPECT_EQ(received.selectOptions.value(QStringLiteral("persist_mode")).toUInt(), 2u);
        } else {
            EXPECT_FALSE(QFileInfo::exists(tokenFile));
        }
    }
}

TEST_F(KeyInjectorTest, APermissionTheDesktopNoLongerHonoursFallsBackToTheQuestion) {
    // Desktops either ask as if none was given, or fail the session.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the session fails" : "the desktop asks");
        QTemporaryDir state;
        const QString tokenFile = state.filePath(QStringLiteral("desktop-keys.token"));
        pralo::test::writeAll(tokenFile, "restore-revoked");  // revoked in the desktop's settings
        OwnDesktop desktop;
        desktop.portal.remoteDesktopVersion = 2;
        desktop.portal.unknownTokenFails = fails;
        ASSERT_TRUE(desktop.serve());
        PortalKeyInjector keys(desktop.app());
        keys.setRestoreTokenFile(tokenFile);
        keys.ask(QString());
        ASSERT_TRUE(
            spinUntil([&] { return keys.session() != PortalKeyInjector::Session::Pending; }));
        EXPECT_EQ(keys.session(), PortalKeyInjector::Session::Started);
        EXPECT_EQ(desktop.portal.received().questions, 1);
        QFile file(tokenFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(file.readAll()), desktop.portal.received().issuedToken)
            << "replaced by the new one";
    }
}

}  // namespace
}  // namespace pralo
