/*
 * Drives HotkeyListener through a scripted FakeKeyEventSource and checks the callbacks it fires,
 * the public state it keeps, the log lines it writes and how it subscribes and unsubscribes. Each
 * script is a list of Steps that play() feeds to the source as flags-changed or key-down events,
 * or sends to the listener as a retarget. Recorder hooks every callback and writes a fixed name
 * into one ordered vector, so a whole hold can be compared with a single expected list. The table
 * test builds a fresh listener per case on the fixture's one source, and it needs every case to
 * end with the keys up and the source free of subscribers before the next case runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hotkey_listener.h"
#include "core/paths.h"
#include "support/fake_platform.h"
#include "support/temp_home.h"

using namespace pralo;
using pralo::test::FakeKeyEventSource;

namespace {

// Modifier bits as a flags-changed event carries them. OR-ing them, as kCtrl | kShift, models
// several modifiers held at once in one flags word.
constexpr quint64 kCtrl = ModifierFlag::Control;
constexpr quint64 kShift = ModifierFlag::Shift;
constexpr quint64 kAlt = ModifierFlag::Option;
constexpr quint64 kFn = ModifierFlag::Function;

// One scripted input. Flags passes the whole modifier word plus the code of the key that changed.
// Key passes only a code to keyDown. Retarget uses only `name`. Fields a kind does not use keep
// their defaults.
struct Step {
    enum Kind { Flags, Key, Retarget } kind;
    quint64 flags = 0;
    quint16 code = 0;
    const char* name = nullptr;
};
// Builds a flags-changed step, where `flags` is the complete modifier state after the change and
// not a delta, so F(0, 59) means every modifier is up.
Step F(quint64 flags, quint16 code) {
    return {Step::Flags, flags, code, nullptr};
}
Step K(quint16 code) {
    return {Step::Key, 0, code, nullptr};
}
Step R(const char* name) {
    return {Step::Retarget, 0, 0, name};
}

// `key` is the trigger name handed to the constructor. `calls` is the exact, ordered list of
// callback names, and an empty list asserts that no callback fired at all.
struct Case {
    const char* title;
    const char* key;
    std::vector<Step> steps;
    std::vector<std::string> calls;
};

// Each lambda captures this Recorder by pointer, so the Recorder must outlive any event the
// listener can still deliver. Constructing it replaces any callbacks already set on the listener.
class Recorder {
public:
    explicit Recorder(HotkeyListener& listener) {
        listener.onPress = [this] { calls.push_back("press"); };
        listener.onRelease = [this] { calls.push_back("release"); };
        listener.onCommandActivated = [this] { calls.push_back("command"); };
        listener.onCommandRelease = [this] { calls.push_back("commandRelease"); };
        listener.onChordDetected = [this] { calls.push_back("chord"); };
    }
    std::vector<std::string> calls;
};

// Retarget steps call the listener directly rather than going through the source, so the switch
// lands exactly between the two events around it in the script.
void play(FakeKeyEventSource& source, HotkeyListener& listener, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        switch (step.kind) {
            case Step::Flags:
                source.flagsChanged(step.flags, step.code);
                break;
            case Step::Key:
                source.keyDown(step.code);
                break;
            case Step::Retarget:
                listener.retarget(QString::fromLatin1(step.name));
                break;
        }
    }
}

// Reads the whole log file as UTF-8 on each call, so counts taken from it include every line
// written since the test began.
QString logText() {
    return QString::fromUtf8(pralo::test::readAll(Paths::logFile()));
}

}  // namespace

// Each test gets a fresh fake source. Listeners built with it subscribe there instead of to the
// shared source.
class HotkeyListenerTest : public pralo::test::TempHomeTest {
protected:
    FakeKeyEventSource source;
};

TEST_F(HotkeyListenerTest, KeySequencesGiveTheCallbacksOfTheStateTable) {
    // Example trace of the case named "release is recognised by the bit": F(kCtrl, 59) sets the
    // trigger's bit with the trigger's own code, so press fires. F(0, 62) then clears the Control
    // bit through another key's code, and release still fires, because release is judged by the
    // bit.
    const std::vector<Case> cases = {
        {"plain hold", "ctrl_l", {F(kCtrl, 59), F(0, 59)}, {"press", "release"}},
        {"right Control alone is not the trigger", "ctrl_l", {F(kCtrl, 62), F(0, 62)}, {}},
        {"left Control pressed while right Control is held",
         "ctrl_l",
         {F(kCtrl, 62), F(kCtrl, 59), F(kCtrl, 59), F(0, 62)},
         {"press", "release"}},
        {"release is recognised by the bit, whichever key clears it",
         "ctrl_l",
         {F(kCtrl, 59), F(0, 62)},
         {"press", "release"}},
        {"right Alt: left Alt does nothing, release needs both Alt keys up",
         "option_r",
         {F(kAlt, 58), F(kAlt, 61), F(kAlt, 61), F(0, 58)},
         {"press", "release"}},
        {"Space then another key: command mode only",
         "ctrl_l",
         {F(kCtrl, 59), K(49), K(0), F(0, 59)},
         {"press", "command", "commandRelease"}},
        {"another key then Space: chord only, next hold starts clean",
         "ctrl_l",
         {F(kCtrl, 59), K(0), K(49), F(0, 59), F(kCtrl, 59), F(0, 59)},
         {"press", "chord", "press", "release"}},
        {"auto-repeat of another key is one chord",
         "ctrl_l",
         {F(kCtrl, 59), K(7), K(7), K(7), K(7), F(0, 59)},
         {"press", "chord"}},
        {"repeated Space is one command activation",
         "ctrl_l",
         {F(kCtrl, 59), K(49), K(49), F(0, 59)},
         {"press", "command", "commandRelease"}},
        {"a second modifier during the hold changes nothing",
         "ctrl_l",
         {F(kCtrl, 59), F(kCtrl | kShift, 56), F(kCtrl, 56), F(0, 59)},
         {"press", "release"}},
        {"a repeated press event while held is no second press",
         "ctrl_l",
         {F(kCtrl, 59), F(kCtrl, 59), F(0, 59)},
         {"press", "release"}},
        {"key downs with the trigger up never call back", "ctrl_l", {K(49), K(0), K(7)}, {}},
        {"command mode does not leak into the next hold",
         "ctrl_l",
         {F(kCtrl, 59), K(49), F(0, 59), F(kCtrl, 59), F(0, 59)},
         {"press", "command", "commandRelease", "press", "release"}},
        {"re-targeting to fn during a hold: no release, Fn presses next",
         "ctrl_l",
         {F(kCtrl, 59), R("fn"), F(0, 59), F(kCtrl, 59), F(kFn, 63), F(0, 63)},
         {"press", "press", "release"}},
        {"re-targeting keeps command mode until the next press",
         "ctrl_l",
         {F(kCtrl, 59), K(49), R("shift_l"), K(0), F(kShift, 56), K(0), F(0, 56)},
         {"press", "command", "press", "chord"}},
        {"left Super and left Shift",
         "cmd_l",
         {F(ModifierFlag::Command, 55), F(0, 55), F(kShift, 56), F(0, 56)},
         {"press", "release"}},
        {"a name outside the table never calls back",
         "ctrl_r",
         {F(kCtrl, 59), K(49), F(0, 59), F(kCtrl, 62), F(0, 62)},
         {}},
        {"re-targeting to a name outside the table silences the listener",
         "ctrl_l",
         {R("nope"), F(kCtrl, 59), F(0, 59)},
         {}},
    };
    // Every case builds a new listener on the same source. stop() must bring the subscriber count
    // back to zero, or later cases would also feed this case's destroyed listener.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        HotkeyListener listener(QString::fromLatin1(c.key), &source);
        Recorder recorder(listener);
        listener.start();
        play(source, listener, c.steps);
        EXPECT_EQ(recorder.calls, c.calls);
        // A check on state as well as callbacks: a listener that missed a release would still show
        // pressed here even if its callbacks matched.
        EXPECT_FALSE(listener.pressed) << "every case ends with the keys up";
        listener.stop();
        EXPECT_EQ(source.subscriberCount(), 0u);
    }
}

// Compares the parsed target with {kCtrl, 59} and walks the public flags through two holds. The
// first hold enters command mode only, the second enters chord only, and each release clears the
// flag that hold set.
TEST_F(HotkeyListenerTest, StateFlagsFollowTheHold) {
    HotkeyListener listener(QStringLiteral("ctrl_l"), &source);
    EXPECT_EQ(listener.target, (HotkeyTarget{kCtrl, 59}));
    listener.start();
    source.flagsChanged(kCtrl, 59);
    EXPECT_TRUE(listener.pressed);
    source.keyDown(49);
    EXPECT_TRUE(listener.commandMode);
    EXPECT_FALSE(listener.chordDetected);
    source.flagsChanged(0, 59);
    EXPECT_FALSE(listener.pressed);
    EXPECT_FALSE(listener.commandMode);

    source.flagsChanged(kCtrl, 59);
    source.keyDown(0);
    EXPECT_TRUE(listener.chordDetected);
    source.flagsChanged(0, 59);
    EXPECT_FALSE(listener.chordDetected);
}

// With no callbacks assigned, the state still moves with press, command mode and release, so empty
// callbacks must not stop the state machine.
TEST_F(HotkeyListenerTest, MissingCallbacksStillChangeTheState) {
    HotkeyListener listener(QStringLiteral("ctrl_l"), &source);
    listener.start();
    source.flagsChanged(kCtrl, 59);
    source.keyDown(49);
    EXPECT_TRUE(listener.pressed);
    EXPECT_TRUE(listener.commandMode);
    source.flagsChanged(0, 59);
    EXPECT_FALSE(listener.pressed);
}

// Two holds, one entering command mode and one a chord. Each must log its line exactly once, even
// though the release that ends the hold comes afterwards.
TEST_F(HotkeyListenerTest, CommandModeAndChordAreLogged) {
    HotkeyListener listener(QStringLiteral("ctrl_l"), &source);
    listener.start();
    source.flagsChanged(kCtrl, 59);
    source.keyDown(49);
    source.flagsChanged(0, 59);
    source.flagsChanged(kCtrl, 59);
    source.keyDown(8);
    source.flagsChanged(0, 59);
    const QString log = logText();
    EXPECT_EQ(log.count("[Pralo] Command mode activated (Space pressed)\n"), 1);
    EXPECT_EQ(log.count("[Pralo] Chord detected (hotkey + key), cancelling recording\n"), 1);
}

// A single start yields two subscriptions on the fake source. A second start adds none, and a
// second stop is harmless.
TEST_F(HotkeyListenerTest, StartTwiceSubscribesOnceAndStopStartDeliversOnce) {
    HotkeyListener listener(QStringLiteral("ctrl_l"), &source);
    Recorder recorder(listener);
    listener.start();
    listener.start();
    EXPECT_EQ(source.subscriberCount(), 2u);
    listener.stop();
    listener.stop();
    EXPECT_EQ(source.subscriberCount(), 0u);
    // While stopped, events reach no callback. The release that follows puts the source's key
    // state back to all-up before the restart.
    source.flagsChanged(kCtrl, 59);
    EXPECT_TRUE(recorder.calls.empty()) << "no delivery while stopped";
    source.flagsChanged(0, 59);

    listener.start();
    source.flagsChanged(kCtrl, 59);
    source.keyDown(0);
    source.flagsChanged(0, 59);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"press", "chord"}));
    // Two "registered" lines: one for the first start and one for the restart, and none for the
    // redundant start call.
    EXPECT_EQ(logText().count(
                  "[Pralo] Hotkey monitors registered: global=true, local=true, eventTap=true\n"),
              2);
}

// With key-down subscription refused, the log reports that one source as false and flags events
// still drive press and release. The Space key-down is never delivered, so no command callbacks
// appear.
TEST_F(HotkeyListenerTest, RefusedSubscriptionsAreLoggedAndTheRestWorks) {
    source.refuseKeyDown = true;
    HotkeyListener listener(QStringLiteral("ctrl_l"), &source);
    Recorder recorder(listener);
    listener.start();
    source.flagsChanged(kCtrl, 59);
    source.keyDown(49);  // not delivered: no command mode without key presses
    source.flagsChanged(0, 59);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"press", "release"}));
    EXPECT_TRUE(logText().contains(
        "[Pralo] Hotkey monitors registered: global=true, local=true, eventTap=false\n"));
}

// With no shared source and none passed in, start and stop still run and log every source as
// false.
TEST_F(HotkeyListenerTest, WithoutAnySourceEverythingIsLoggedAsFalse) {
    KeyEventSource::setShared(nullptr);
    HotkeyListener listener(QStringLiteral("ctrl_l"));
    listener.start();
    listener.stop();
    EXPECT_TRUE(logText().contains(
        "[Pralo] Hotkey monitors registered: global=false, local=false, eventTap=false\n"));
}

// Without a source argument the listener takes the shared one. Destroying it without calling stop
// must still unsubscribe it, which the zero count and the event sent after the scope check.
TEST_F(HotkeyListenerTest, UsesTheSharedSourceByDefaultAndUnsubscribesOnDestruction) {
    KeyEventSource::setShared(&source);
    {
        HotkeyListener listener(QStringLiteral("option_r"));
        Recorder recorder(listener);
        listener.start();
        source.flagsChanged(kAlt, 61);
        EXPECT_EQ(recorder.calls, std::vector<std::string>{"press"});
    }
    EXPECT_EQ(source.subscriberCount(), 0u);
    source.flagsChanged(0, 61);  // must not reach the destroyed listener
    // Clears the shared pointer so it does not keep pointing at this fixture's source after the
    // test ends.
    KeyEventSource::setShared(nullptr);
}
