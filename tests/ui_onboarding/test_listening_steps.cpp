// The practice dictation and the voice profile: the trigger key watched in the
// onboarding's own window, recordings with the step's own recorder, the tick
// that counts speech, and the global listener paused exactly as long as a
// step is on screen, however it is left.
#include <QAccessible>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QPointer>
#include <QStyle>
#include <QVariantAnimation>

#include "core/config.h"
#include "core/toggle_receivers.h"
#include "support/fake_desktop_shortcuts.h"
#include "support/session_keys_guard.h"
#include "surfaces/accessible_role.h"
#include "ui/onboarding/practice_step.h"
#include "ui/onboarding/trigger_key.h"
#include "ui/onboarding/voice_profile_step.h"
#include "ui/onboarding/welcome_step.h"
#include "ui_onboarding/setup_steps_kit.h"

using namespace pralo;
using namespace pralo::test;
using namespace std::chrono_literals;

namespace {

class PracticeTest : public SetupStepsTest {
protected:
    void SetUp() override {
        view = openAt(5);
        step = qobject_cast<PracticeStep*>(view->stepView());
        ASSERT_NE(step, nullptr);
    }
    // One try: the key held while the microphone hears something, then let go.
    void speakAndRelease() {
        pressKey();
        microphone.pushLevel(1.0, 0.05f);
        time.advance(1s);
        releaseKey();
        QCoreApplication::sendPostedEvents();
    }
    QString button() const {
        return child<QAbstractButton>(view.get(), QStringLiteral("practiceButton"))->text();
    }

    std::unique_ptr<OnboardingView> view;
    QPointer<PracticeStep> step;
};

class VoiceProfileTest : public SetupStepsTest {
protected:
    void open(bool voiceProfileOnly = false) {
        view = openAt(6, voiceProfileOnly);
        step = qobject_cast<VoiceProfileStep*>(view->stepView());
        ASSERT_NE(step, nullptr);
    }
    // `ticks` ticks of the 1/30 s timer, the microphone hearing speech or not.
    void read(int ticks, bool speech = true) {
        for (int i = 0; i < ticks && step && step->isTicking(); ++i) {
            microphone.pushLevel(0.01, speech ? 0.05f : 0.002f);
            time.advance(VoiceProfileStep::kTick);
        }
    }

    std::unique_ptr<OnboardingView> view;
    QPointer<VoiceProfileStep> step;
};

}  // namespace

TEST(TriggerKey, FlagsOfEachKey) {
    using namespace ModifierFlag;
    struct Case {
        const char* key;
        quint64 held;  // the flag that holds it; 0: never held
    };
    const Case cases[] = {
        {"ctrl_l", Control}, {"ctrl_r", Control},  {"shift_l", Shift}, {"cmd_l", Command},
        {"cmd_r", Command},  {"option_r", Option}, {"fn", Function},   {"space_bar", 0},
    };
    const quint64 all[] = {Shift, Control, Option, Command, Function};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const QString key = QString::fromLatin1(c.key);
        for (quint64 flag : all) {
            EXPECT_EQ(triggerKeyIsDown(flag, key), flag == c.held) << flag;
            // Other modifiers held with it do not matter.
            EXPECT_EQ(triggerKeyIsDown(flag | Shift, key), flag == c.held || c.held == Shift);
        }
        EXPECT_FALSE(triggerKeyIsDown(0, key));
    }
}

// ---- practice dictation -------------------------------------------------------------------

TEST_F(PracticeTest, ATryShowsTheTranscriptAndDeletesItsRecording) {
    // The key named as the tray menu and the settings name it, in a sentence.
    EXPECT_EQ(step->statusText(), QStringLiteral("Hold Left Control down, speak, then release"));
    EXPECT_EQ(labelText(view.get(), "practiceStatus"), step->statusText());
    EXPECT_EQ(child<KeyCapView>(view.get(), "practiceKey")->label(),
              QStringLiteral("Left Control"));
    screenshot(view.get(), QStringLiteral("practice_idle"));

    pressKey();
    EXPECT_TRUE(step->isRecording());
    EXPECT_TRUE(view->state().isKeyPressed());
    EXPECT_EQ(view->state().practiceState(), OnboardingState::PracticeState::recording);
    EXPECT_EQ(step->statusText(), QStringLiteral("listening... keep holding and speak!"));
    EXPECT_EQ(step->statusColor(), OnboardingPalette::accent());
    microphone.pushLevel(1.0, 0.05f);
    time.advance(1s);
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("practice_recording"));
    pressKey();  // Shift or a second Control changes nothing while held
    keys.flagsChanged(ModifierFlag::Control | ModifierFlag::Shift, VirtualKey::LeftShift);
    EXPECT_TRUE(step->isRecording());

    releaseKey();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(transcribed.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(transcribed.first())) << "the chunk is deleted after the try";
    EXPECT_FALSE(step->isRecording());
    EXPECT_EQ(view->state().practiceState(), OnboardingState::PracticeState::success);
    EXPECT_EQ(step->transcribedText(), QStringLiteral("hello there"));
    EXPECT_EQ(step->statusText(), QStringLiteral("nice!"));
    EXPECT_EQ(step->statusColor(), OnboardingPalette::success());
    EXPECT_EQ(button(), QStringLiteral("Continue"));
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("practice_success"));

    // Once it worked, further presses take nothing.
    pressKey();
    EXPECT_FALSE(step->isRecording());
    EXPECT_FALSE(view->state().isKeyPressed());
    releaseKey();
    EXPECT_EQ(transcribed.size(), 1);

    click(view.get(), QStringLiteral("practiceButton"));
    settle(view.get());
    EXPECT_EQ(view->state().step(), 6);
}

TEST_F(PracticeTest, TriesThatFailSayWhyAndStayIdle) {
    const QString missed = QStringLiteral("didn't catch that \u2014 try again");
    struct Case {
        const char* name;
        std::optional<QString> answer;
        bool silent;  // nothing recorded at all
        QString status;
    };
    const Case cases[] = {
        {"blank", QStringLiteral(" \t  "), false, missed},
        {"failed", std::nullopt, false, QStringLiteral("something went wrong \u2014 try again")},
        {"nothing recorded", QStringLiteral("unused"), true, missed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer = c.answer;
        transcribed.clear();
        pressKey();
        if (!c.silent) microphone.pushLevel(1.0, 0.05f);
        time.advance(1s);
        releaseKey();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(transcribed.size(), c.silent ? 0 : 1);
        for (const QString& file : transcribed) EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_EQ(step->statusText(), c.status);
        EXPECT_EQ(step->statusColor(), OnboardingPalette::textSecondary());
        EXPECT_EQ(view->state().practiceState(), OnboardingState::PracticeState::idle);
        EXPECT_TRUE(step->transcribedText().isEmpty());
        EXPECT_EQ(button(), QStringLiteral("Skip"));
        finishAnimations(view.get());
        screenshot(
            view.get(),
            QStringLiteral("practice_%1").arg(QString::fromLatin1(c.name).replace(' ', '_')));
    }
}

TEST_F(PracticeTest, APressDuringATryRecordsAgainUntilTheEarlierTrySucceeds) {
    holdAnswers = true;
    speakAndRelease();
    EXPECT_EQ(view->state().practiceState(), OnboardingState::PracticeState::processing);
    EXPECT_TRUE(practiceProcessingTexts().contains(step->statusText()));
    EXPECT_EQ(step->triesInFlight(), 1);
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("practice_processing"));

    pressKey();
    microphone.pushLevel(0.5, 0.05f);
    EXPECT_TRUE(step->isRecording());
    EXPECT_EQ(view->state().practiceState(), OnboardingState::PracticeState::recording);
    time.advance(1s);  // the first try's answer arrives
    ASSERT_TRUE(spinUntil([&] { return step->triesInFlight() == 0; }));
    EXPECT_EQ(view->state().practiceState(), OnboardingState::PracticeState::success);
    // The success ends the second recording: the microphone is not left on.
    EXPECT_FALSE(step->isRecording());
    EXPECT_FALSE(view->state().isKeyPressed());
    releaseKey();
    EXPECT_EQ(transcribed.size(), 1) << "the dropped recording is not transcribed";
}

TEST_F(PracticeTest, KeysOnlyCountInItsOwnWindowAndLosingItEndsTheRecording) {
    QWidget other;
    other.resize(100, 100);
    other.show();
    activate(&other);
    pressKey();
    EXPECT_FALSE(step->isRecording()) << "a key held in another window is not ours";
    releaseKey();

    activate(view.get());
    pressKey();
    microphone.pushLevel(1.0, 0.05f);
    time.advance(1s);
    ASSERT_TRUE(step->isRecording());
    // The key's release will not be seen once another window has the keyboard.
    activate(&other);
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(step->isRecording());
    EXPECT_FALSE(view->state().isKeyPressed());
    EXPECT_EQ(transcribed.size(), 1) << "losing the window counts as letting go";
    EXPECT_EQ(pauses(), 1);
    EXPECT_EQ(resumes(), 0) << "the step is still on screen";
}

TEST_F(PracticeTest, LeavingWhileTheKeyIsHeldDropsTheRecording) {
    pressKey();
    microphone.pushLevel(1.0, 0.05f);
    time.advance(1s);
    ASSERT_TRUE(step->isRecording());
    click(view.get(), QStringLiteral("practiceButton"));
    EXPECT_FALSE(step) << "the step is gone";
    EXPECT_EQ(microphone.liveEngines(), 0) << "the microphone is not left recording";
    EXPECT_FALSE(view->state().isKeyPressed());
    EXPECT_TRUE(transcribed.isEmpty());
    EXPECT_EQ(resumes(), 1);
    settle(view.get());
    EXPECT_EQ(view->state().step(), 6);
}

TEST_F(PracticeTest, TheKeyNamesFollowTheSetting) {
    struct Case {
        const char* hotkey;
        quint64 flag;
        const char* name;  // in the status line and on the key cap
    };
    for (const Case& c :
         {Case{"cmd_l", ModifierFlag::Command, "Left Super"},
          Case{"option_r", ModifierFlag::Option, "Right Alt"},
          Case{"shift_l", ModifierFlag::Shift, "Left Shift"},
          Case{"fn", ModifierFlag::Function, "Fn"}, Case{"f13", ModifierFlag::Control, "f13"}}) {
        SCOPED_TRACE(c.hotkey);
        Config::shared().hotkey = QString::fromLatin1(c.hotkey);
        view->state().setStep(4);
        settle(view.get());
        view->state().setStep(5);
        settle(view.get());
        auto* practice = qobject_cast<PracticeStep*>(view->stepView());
        ASSERT_NE(practice, nullptr);
        EXPECT_EQ(child<KeyCapView>(view.get(), "practiceKey")->label(),
                  QString::fromLatin1(c.name));
        EXPECT_EQ(practice->statusText(), QStringLiteral("Hold ") + QString::fromLatin1(c.name) +
                                              QStringLiteral(" down, speak, then release"));
        keys.flagsChanged(c.flag, VirtualKey::Unknown);
        EXPECT_EQ(practice->isRecording(), QString::fromLatin1(c.hotkey) != QLatin1String("f13"));
        keys.flagsChanged(0, VirtualKey::Unknown);
        QCoreApplication::sendPostedEvents();
        view->state().setPracticeState(OnboardingState::PracticeState::idle);
    }
}

// ---- pause and resume balance --------------------------------------------------------------

TEST_F(SetupStepsTest, EachListeningStepResumesTheListenerOnceHoweverItIsLeft) {
    struct Way {
        const char* name;
        std::function<void(OnboardingView&)> leave;
    };
    const Way ways[] = {
        {"its button",
         [](OnboardingView& v) {
             auto* button = v.stepView()->findChild<PillButton*>();
             ASSERT_NE(button, nullptr);
             QTest::mouseClick(button, Qt::LeftButton);
         }},
        {"back", [](OnboardingView& v) { setOnboardingStep(v.state(), 4); }},
        {"window hidden", [](OnboardingView& v) { v.hide(); }},
        {"window closed", [](OnboardingView& v) { v.close(); }},
        {"focus lost, then the button",
         [](OnboardingView& v) {
             QWidget other;
             other.show();
             other.activateWindow();
             EXPECT_TRUE(QTest::qWaitForWindowActive(&other));
             QTest::mouseClick(v.stepView()->findChild<PillButton*>(), Qt::LeftButton);
         }},
    };
    for (const qint64 stepValue : {5, 6}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(QStringLiteral("step %1, %2").arg(stepValue).arg(way.name).toStdString());
            posted.clear();
            auto view = openAt(stepValue);
            EXPECT_EQ(pauses(), 1);
            pressKey();  // a recording runs while the step goes
            microphone.pushLevel(0.2, 0.05f);
            way.leave(*view);
            settle(view.get());
            EXPECT_EQ(resumes(), 1);
            // The practice step's button leads to the voice profile, which
            // pauses again for itself; nothing else does.
            const bool nextListens =
                view->isVisible() && view->state().step() == 6 && stepValue == 5;
            EXPECT_EQ(pauses(), nextListens ? 2 : 1);
            EXPECT_EQ(microphone.liveEngines(), 0) << "no microphone is left recording";
            view.reset();
            EXPECT_EQ(pauses(), resumes()) << "every pause has its resume";
            EXPECT_EQ(keys.subscriberCount(), 0u) << "no key watch is left behind";
            releaseKey();
        }
    }
}

TEST_F(SetupStepsTest, AWindowHiddenAndShownAgainPausesAgain) {
    auto view = openAt(5);
    view->hide();
    view->show();
    activate(view.get());
    EXPECT_EQ(pauses(), 2);
    EXPECT_EQ(resumes(), 1);
    view.reset();
    EXPECT_EQ(resumes(), 2);
}

// The trigger has one name on every step that shows it (the welcome demo's
// key, the practice's status and key cap, the voice profile's key cap): the
// key's name from the key table on X11, the desktop's chord where the desktop
// binds it, as it describes it; where the desktop runs a command for it, the
// steps say press, not hold. The caps widen for a chord. Where no chord runs
// it yet, the practice and the voice profile show no key cap (nothing stands
// in for a key) but the way to a chord.
TEST_F(SetupStepsTest, TheTriggerHasOneNameOnEveryStep) {
    const SessionKeysGuard keysGuard;
    const auto holdsItsLabel = [](KeyCapView* key, double fontSize) {
        const QFontMetricsF metrics(onboardingFont(FontWeight::DemiBold, fontSize));
        return metrics.horizontalAdvance(key->label()) + 2 * 8 <= key->frameRect().width();
    };
    SessionKeys shortcut;
    shortcut.trigger = SessionKeys::Trigger::Shortcut;
    shortcut.dictateKeys = QStringLiteral("Ctrl+Alt+Space");
    const SessionKeys bound = gnomeCommandRoad();
    const SessionKeys unbound = gnomeCommandRoad(QString());
    struct Case {
        const char* name;
        const char* hotkey;
        SessionKeys keys;
        QString trigger;
        QString practiceStatus;
        QString voiceVerb;
    };
    const Case cases[] = {
        {"x11", "cmd_l", SessionKeys(), "Left Super", "Hold Left Super down, speak, then release",
         "Hold"},
        {"x11_default", "ctrl_l", SessionKeys(), "Left Control",
         "Hold Left Control down, speak, then release", "Hold"},
        {"wayland", "ctrl_l", shortcut, "Ctrl+Alt+Space",
         "Hold Ctrl+Alt+Space down, speak, then release", "Hold"},
        {"wayland_command", "ctrl_l", bound, "Ctrl+Alt+Space",
         "Press Ctrl+Alt+Space, speak, then press it again", "Press"},
        {"wayland_command_unbound", "ctrl_l", unbound, "your shortcut", QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Config::shared().hotkey = QString::fromLatin1(c.hotkey);
        sessionKeys = c.keys;
        setSessionKeysSource([keys = c.keys] { return keys; }, {});
        {
            auto view = openAt(1);
            auto* demoKey = child<DemoKey>(view.get(), "demoKey");
            demoKey->setHeld(false, false);
            EXPECT_EQ(demoKey->shownText(), c.trigger);
        }
        {
            auto view = openAt(5);
            auto* practice = qobject_cast<PracticeStep*>(view->stepView());
            ASSERT_NE(practice, nullptr);
            EXPECT_EQ(practice->statusText(), c.practiceStatus);
            const bool chord = !c.practiceStatus.isEmpty();
            auto* key = child<KeyCapView>(view.get(), "practiceKey");
            EXPECT_EQ(shown(view.get(), "practiceKey"), chord);
            EXPECT_EQ(shown(view.get(), "chordOffer"), !chord);
            // Where each press starts or stops, the status line says how with
            // the chord's name: the line above does not say it again.
            EXPECT_EQ(shown(view.get(), "practiceSubtitle"), !(c.keys.toggles() && chord));
            if (chord) {
                EXPECT_EQ(key->label(), c.trigger);
                EXPECT_TRUE(holdsItsLabel(key, 24));
            }
            screenshot(view.get(), QStringLiteral("practice_idle_") + QString::fromLatin1(c.name));
        }
        {
            auto view = openAt(6);
            const bool chord = !c.voiceVerb.isEmpty();
            auto* key = child<KeyCapView>(view->stepView(), "voiceKey");
            EXPECT_EQ(shown(view.get(), "voiceKey"), chord);
            EXPECT_EQ(shown(view.get(), "voiceHold"), chord);
            EXPECT_EQ(shown(view.get(), "chordOffer"), !chord);
            if (chord) {
                EXPECT_EQ(key->label(), c.trigger);
                EXPECT_TRUE(holdsItsLabel(key, 14));
                EXPECT_EQ(labelText(view.get(), "voiceHold"), c.voiceVerb);
                // Where each press starts or stops, each line is a sentence of
                // its own: "Press [key] to start", then what to do.
                const bool presses = c.voiceVerb == QStringLiteral("Press");
                EXPECT_EQ(shown(view.get(), "voiceToStart"), presses);
                EXPECT_EQ(labelText(view.get(), "voiceStatus"),
                          presses
                              ? QStringLiteral("Read aloud for 10 seconds, then press it again.")
                              : QStringLiteral("and keep reading for 10 seconds"));
            }
            screenshot(view.get(), QStringLiteral("voice_profile_") + QString::fromLatin1(c.name));
        }
    }
    setSessionKeysSource({}, {});
}

// With no chord bound on GNOME (the keys card's hand way taken), the practice
// and the voice profile offer Add Shortcuts in place of the key cap; once the
// desktop binds the chord, the step names it on its key cap and is practised
// with it.
TEST_F(SetupStepsTest, WithoutAChordThePracticeAndTheVoiceProfileOfferToAddOne) {
    const SessionKeysGuard keysGuard;
    for (const int at : {5, 6}) {
        SCOPED_TRACE(at == 5 ? "practice" : "voice profile");
        test::FakeDesktopShortcuts desktop;
        desktop.dictateOffer.keys = QStringLiteral("Ctrl+Super+Space");
        DesktopShortcuts::setShared(&desktop);
        sessionKeys = gnomeCommandRoad(QString());
        sessionKeys.canAddShortcuts = true;
        setSessionKeysSource([this] { return sessionKeys; }, {});
        desktop.setOnChanged([this, &desktop] {
            sessionKeys.dictateKeys = desktop.dictate.keys;
            sessionKeys.commandKeys = desktop.command.keys;
            sessionKeys.canAddShortcuts = false;
            NotificationCenter::shared().post(
                QString::fromLatin1(Notifications::SessionKeysChanged));
        });
        auto view = openAt(at);
        const char* keyName = at == 5 ? "practiceKey" : "voiceKey";
        ASSERT_TRUE(shown(view.get(), "chordOffer"));
        EXPECT_FALSE(shown(view.get(), keyName));
        EXPECT_EQ(labelText(view.get(), "chordOfferText"),
                  at == 5 ? QStringLiteral("No shortcut starts Tandril yet: add one to practise.")
                          : QStringLiteral("No shortcut starts Tandril yet: add one to record your "
                                           "voice profile."));
        for (QLabel* label : view->findChildren<QLabel*>()) {
            EXPECT_FALSE(label->isVisible() &&
                         label->text().contains(QStringLiteral("your shortcut")))
                << label->text().toStdString();
        }
        finishAnimations(view.get());
        screenshot(view.get(), at == 5 ? QStringLiteral("practice_add_shortcuts")
                                       : QStringLiteral("voice_profile_add_shortcuts"));

        click(view.get(), QStringLiteral("chordOfferAdd"));
        EXPECT_EQ(desktop.adds, 1);
        // The offer goes; what the click added stays said beside the key, a
        // notification to screen readers.
        EXPECT_FALSE(shown(view.get(), "chordOfferAdd"));
        EXPECT_FALSE(shown(view.get(), "chordOfferText"));
        ASSERT_TRUE(shown(view.get(), "chordOfferOutcome"));
        const QString added = labelText(view.get(), "chordOfferOutcome");
        EXPECT_TRUE(added.startsWith(
            QStringLiteral("Added to GNOME's keyboard shortcuts: Ctrl+Super+Space dictates")))
            << added.toStdString();
        EXPECT_EQ(QAccessible::queryAccessibleInterface(child(view.get(), "chordOfferOutcome"))
                      ->role(),
                  QAccessible::Notification);
        ASSERT_TRUE(shown(view.get(), keyName));
        EXPECT_EQ(child<KeyCapView>(view->stepView(), keyName)->label(),
                  QStringLiteral("Ctrl+Super+Space"));
        if (at == 5) {
            auto* practice = qobject_cast<PracticeStep*>(view->stepView());
            EXPECT_EQ(practice->statusText(),
                      QStringLiteral("Press Ctrl+Super+Space, speak, then press it again"));
        } else {
            EXPECT_EQ(labelText(view.get(), "voiceHold"), QStringLiteral("Press"));
        }
        DesktopShortcuts::setShared(nullptr);
    }
}

// Where the desktop runs the command from keys the program cannot read (a
// wlroots desktop), a key bound by hand is not seen: the practice and the voice
// profile say which command to press, or where to bind it, and claim no chord
// either way; nothing offers a click that cannot add one.
TEST_F(SetupStepsTest, WhereTheDesktopsKeysAreNotSeenTheStepsSayWhatToPress) {
    const SessionKeysGuard keysGuard;
    struct Case {
        const char* name;
        int at;
        const char* keyName;
        QString offer;
    };
    const QString place = QStringLiteral(
        "your desktop's keyboard settings (on sway or Hyprland: a bind line in its configuration "
        "file)");
    const Case cases[] = {
        {"practice", 5, "practiceKey",
         QStringLiteral("Press the key you bound to \u201Ctandril --toggle-dictation\u201D to "
                        "practise, or bind one in %1.")
             .arg(place)},
        {"voice profile", 6, "voiceKey",
         QStringLiteral("Press the key you bound to \u201Ctandril --toggle-dictation\u201D to "
                        "record your voice profile, or bind one in %1.")
             .arg(place)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sessionKeys = gnomeCommandRoad(QString());
        sessionKeys.desktop = SessionKeys::Desktop::Other;
        setSessionKeysSource([this] { return sessionKeys; }, {});
        auto view = openAt(c.at);
        ASSERT_TRUE(shown(view.get(), "chordOffer"));
        EXPECT_FALSE(shown(view.get(), c.keyName));
        EXPECT_FALSE(shown(view.get(), "chordOfferAdd"));
        EXPECT_EQ(labelText(view.get(), "chordOfferText"), c.offer);
        for (QLabel* label : view->findChildren<QLabel*>()) {
            EXPECT_FALSE(label->isVisible() &&
                         (label->text().contains(QStringLiteral("your shortcut")) ||
                          label->text().contains(QStringLiteral("No shortcut"))))
                << label->text().toStdString();
        }
        finishAnimations(view.get());
        screenshot(view.get(), c.at == 5 ? QStringLiteral("practice_keys_not_seen")
                                         : QStringLiteral("voice_profile_keys_not_seen"));
    }
}

// On a desktop whose settings take the shortcuts at a click, the demonstration
// (before the keys card) names the chord that click will add, as the steps
// after the card name it once added.
TEST_F(SetupStepsTest, TheDemonstrationNamesTheChordTheKeysCardWillAdd) {
    const SessionKeysGuard keysGuard;
    test::FakeDesktopShortcuts desktop;
    DesktopShortcuts::setShared(&desktop);
    SessionKeys unbound = gnomeCommandRoad(QString());
    unbound.canAddShortcuts = true;
    sessionKeys = unbound;
    setSessionKeysSource([unbound] { return unbound; }, {});
    {
        auto view = openAt(1);
        auto* demoKey = child<DemoKey>(view.get(), "demoKey");
        demoKey->setHeld(false, false);
        EXPECT_EQ(demoKey->shownText(), QStringLiteral("Ctrl+Alt+Space"));
        screenshot(view.get(), QStringLiteral("welcome_wayland_command_offered"));
    }
    EXPECT_EQ(desktop.adds, 0);
    DesktopShortcuts::setShared(nullptr);
    setSessionKeysSource({}, {});
}

// Where the desktop runs a command for the trigger, the steps are passed
// with it: each command the door carries (press, speak, press) starts and
// ends a try, whichever window has the keyboard; a step that is not on
// screen takes none.
TEST_F(SetupStepsTest, TheDesktopsCommandPassesThePracticeAndTheVoiceProfile) {
    const SessionKeysGuard keysGuard;
    const SessionKeys command = gnomeCommandRoad();
    sessionKeys = command;
    setSessionKeysSource([command] { return command; }, {});
    {
        auto view = openAt(5);
        auto* practice = qobject_cast<PracticeStep*>(view->stepView());
        ASSERT_NE(practice, nullptr);
        EXPECT_EQ(labelText(view.get(), "practiceStatus"),
                  QStringLiteral("Press Ctrl+Alt+Space, speak, then press it again"));
        ASSERT_TRUE(ToggleReceivers::deliver()) << "the step takes the command";
        EXPECT_TRUE(practice->isRecording());
        EXPECT_EQ(practice->statusText(), QStringLiteral("listening... speak, then press again!"));
        microphone.pushLevel(1.0, 0.05f);
        time.advance(1s);
        ASSERT_TRUE(ToggleReceivers::deliver());
        QCoreApplication::sendPostedEvents();
        EXPECT_FALSE(practice->isRecording());
        ASSERT_TRUE(spinUntil(
            [&] { return practice->transcribedText() == QStringLiteral("hello there"); }));
        EXPECT_EQ(view->state().practiceState(), OnboardingState::PracticeState::success);
        screenshot(view.get(), QStringLiteral("practice_success_wayland_command"));
        click(view.get(), QStringLiteral("practiceButton"));
        settle(view.get());
        ASSERT_EQ(view->state().step(), 6);

        auto* voice = qobject_cast<VoiceProfileStep*>(view->stepView());
        ASSERT_NE(voice, nullptr);
        ASSERT_TRUE(ToggleReceivers::deliver());
        EXPECT_TRUE(voice->isRecording());
        for (int i = 0; i < 11 * 30 && voice->isTicking(); ++i) {
            microphone.pushLevel(0.01, 0.05f);
            time.advance(VoiceProfileStep::kTick);
        }
        EXPECT_EQ(voice->statusText(),
                  QStringLiteral("enough captured! press it again or keep going"));
        // While it records, the row says what the next press does, and the
        // key is not drawn held: nothing is.
        EXPECT_EQ(labelText(view.get(), "voiceHold"), QStringLiteral("Press"));
        EXPECT_EQ(labelText(view.get(), "voiceToStart"), QStringLiteral("to stop"));
        EXPECT_FALSE(child<KeyCapView>(view->stepView(), "voiceKey")->isPressed());
        screenshot(view.get(), QStringLiteral("voice_profile_recording_wayland_command"));
        ASSERT_TRUE(ToggleReceivers::deliver());
        ASSERT_TRUE(spinUntil([&] { return voice->isDone(); }));
        screenshot(view.get(), QStringLiteral("voice_profile_done_wayland_command"));
        // Left, the steps take no more commands.
        view->hide();
        settle(view.get());
    }
    EXPECT_FALSE(ToggleReceivers::deliver());
    setSessionKeysSource({}, {});
}

// The gaps around a key cap are measured from the key's own frame; its glow
// and ring reach beyond the frame without taking room from them.
TEST_F(SetupStepsTest, KeyCapsSitAtTheirGapsFromTheFrame) {
    const auto frameIn = [](QWidget* step, KeyCapView* key) {
        return QRectF(key->mapTo(step, key->frameRect().topLeft().toPoint()),
                      key->frameRect().size());
    };
    const auto below = [](QWidget* step, QWidget* widget) {
        return widget->mapTo(step, QPoint(0, widget->height())).y();
    };
    {
        SCOPED_TRACE("practice");
        auto view = openAt(5);
        QWidget* step = view->stepView();
        auto* key = child<KeyCapView>(step, "practiceKey");
        const QRectF frame = frameIn(step, key);
        EXPECT_EQ(frame.size(), QSizeF(200, 84));
        EXPECT_EQ(frame.top() - below(step, child(step, "practiceExample")), 24);
        pressKey();
        microphone.pushLevel(1.0, 0.05f);
        time.advance(1s);
        releaseKey();
        QCoreApplication::sendPostedEvents();
        settle(view.get());
        QWidget* transcript = child(step, "practiceTranscript");
        ASSERT_TRUE(transcript->isVisible());
        EXPECT_EQ(transcript->mapTo(step, QPoint(0, 0)).y() - frame.bottom(), 40);
    }
    {
        SCOPED_TRACE("voice profile");
        auto view = openAt(6);
        QWidget* step = view->stepView();
        auto* key = child<KeyCapView>(step, "voiceKey");
        const QRectF frame = frameIn(step, key);
        // The key's name (the same as on every step) widens the cap beyond 90.
        EXPECT_EQ(frame.height(), 36);
        EXPECT_GE(frame.width(), 90);
        // "Hold" and the status keep their gaps to the held key's glow.
        QLabel* hold = child<QLabel>(step, "voiceHold");
        ASSERT_NE(hold, nullptr);
        EXPECT_EQ(hold->text(), QStringLiteral("Hold"));
        const int holdRight = hold->mapTo(step, QPoint(hold->width(), 0)).x();
        EXPECT_EQ(frame.left() - key->glowReach().left() - holdRight, 4);
        EXPECT_EQ(child(step, "voiceStatus")->mapTo(step, QPoint(0, 0)).y() - frame.bottom() -
                      key->glowReach().bottom(),
                  6);

        // Held, the glow shows all round the key, not cut off by what holds it.
        pressKey();
        finishAnimations(view.get());
        const QImage image = screenshot(view.get(), QStringLiteral("voice_profile_key_held"));
        const QPoint origin = step->mapTo(view.get(), QPoint(0, 0));
        const QColor bg = OnboardingPalette::bg();
        for (const QPointF& outside : {QPointF(frame.center().x(), frame.top() - 6),
                                       QPointF(frame.center().x(), frame.bottom() + 6),
                                       QPointF(frame.right() + 6, frame.center().y())}) {
            const QPoint at = origin + outside.toPoint();
            EXPECT_GT(bg.green() - pixelAt(image, at.x(), at.y()).green(), 15)
                << "glow at " << at.x() << "," << at.y();
        }
        releaseKey();
    }
}

// The glow of the held key, at its fullest breath, leaves the letters of
// "Hold" and of the status under the key alone: measured on the painted step,
// with the labels' ink taken away so that only the glow and the key remain.
TEST_F(SetupStepsTest, TheHeldKeysGlowLeavesTheLabelsAlone) {
    auto view = openAt(6);
    QWidget* step = view->stepView();
    auto* key = child<KeyCapView>(step, "voiceKey");
    auto* hold = child<QLabel>(step, "voiceHold");
    auto* status = child<QLabel>(step, "voiceStatus");
    ASSERT_TRUE(key && hold && status);
    pressKey();
    finishAnimations(view.get());
    ASSERT_TRUE(key->isPressed());
    // The breath at its peak: the glow at its widest.
    for (auto* breath : key->findChildren<QVariantAnimation*>()) {
        if (breath->loopCount() < 0) breath->setCurrentTime(breath->duration() / 2);
    }
    // Where each label's text lies, as the label places it.
    const auto textRect = [step](QLabel* label) {
        const QSize size = QFontMetrics(label->font()).size(0, label->text());
        const QRect placed = QStyle::alignedRect(label->layoutDirection(), label->alignment(), size,
                                                 label->contentsRect());
        return QRect(label->mapTo(step, placed.topLeft()), placed.size());
    };
    const QRect holdText = textRect(hold);
    const QRect statusText = textRect(status);
    EXPECT_EQ(status->text(), QStringLiteral("listening..."));

    for (QLabel* label : step->findChildren<QLabel*>()) setLabelColor(label, Qt::transparent);
    // The step as the window shows it, on the window's background.
    const QImage painted = view->grab(QRect(step->mapTo(view.get(), QPoint()), step->size()))
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
    // Everything painted near the key that is not the step's background.
    const QRect frame(key->mapTo(step, QPoint()), key->size());
    const QRect near = frame.adjusted(-30, -24, 30, 24) & painted.rect();
    QRect halo;
    for (int y = near.top(); y <= near.bottom(); ++y) {
        for (int x = near.left(); x <= near.right(); ++x) {
            if (!pralo::test::near(painted.pixelColor(x, y), OnboardingPalette::bg(), 2)) {
                halo |= QRect(x, y, 1, 1);
            }
        }
    }
    EXPECT_GT(frame.left() - halo.left(), 4) << "the glow reaches beyond the key";
    EXPECT_GT(halo.bottom() - frame.bottom(), 4);
    EXPECT_FALSE(halo.intersects(holdText)) << "glow " << halo.left() << ".." << halo.right()
                                            << ", \"Hold\" ends at " << holdText.right();
    EXPECT_FALSE(halo.intersects(statusText))
        << "glow ends at " << halo.bottom() << ", the status starts at " << statusText.top();
    releaseKey();
}

// ---- voice profile -------------------------------------------------------------------------

TEST_F(VoiceProfileTest, SpeechIsCountedInWholeTicksAndMovesThroughThePassage) {
    open();
    EXPECT_EQ(step->statusText(), QStringLiteral("and keep reading for 10 seconds"));
    EXPECT_EQ(labelText(view.get(), "passageLine"), voiceProfilePassage().at(0));
    EXPECT_EQ(labelText(view.get(), "passagePosition"), QStringLiteral("1 / 20"));
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("voice_profile_ready"));

    pressKey();
    EXPECT_TRUE(step->isRecording());
    EXPECT_EQ(step->statusText(), QStringLiteral("listening..."));
    read(10, false);  // silence counts nothing
    EXPECT_EQ(step->speechTicks(), 0);
    EXPECT_EQ(step->statusText(), QStringLiteral("keep reading... 10s"));

    struct Mark {
        int ticks;  // speech ticks so far
        int line;
        QString status;
    };
    const Mark marks[] = {
        {1, 0, QStringLiteral("keep reading... 9s")},
        {59, 0, QStringLiteral("keep reading... 8s")},
        {60, 1, QStringLiteral("keep reading... 8s")},
        {270, 4, QStringLiteral("keep reading... 1s")},
        {271, 4, QStringLiteral("keep reading... 0s")},
        {299, 4, QStringLiteral("keep reading... 0s")},
        {300, 5, QStringLiteral("enough captured! release hotkey or keep going")},
    };
    for (const Mark& mark : marks) {
        SCOPED_TRACE(mark.ticks);
        read(mark.ticks - step->speechTicks());
        EXPECT_EQ(step->speechTicks(), mark.ticks);
        EXPECT_EQ(step->chunkIndex(), mark.line);
        EXPECT_EQ(step->statusText(), mark.status);
        EXPECT_EQ(labelText(view.get(), "passageLine"), voiceProfilePassage().at(mark.line));
        EXPECT_EQ(labelText(view.get(), "passagePosition"),
                  QStringLiteral("%1 / 20").arg(mark.line + 1));
    }
    EXPECT_EQ(step->statusColor(), OnboardingPalette::success());
    EXPECT_TRUE(child<SpeechRing>(view.get(), "speechRing")->isFull());
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("voice_profile_enough"));

    // Reading on: the last line stays, and at 38 s the step finishes by itself.
    read(1139 - 300);
    EXPECT_EQ(step->chunkIndex(), 18);
    EXPECT_TRUE(profileSources.isEmpty());
    read(1);
    EXPECT_EQ(step->chunkIndex(), 19);
    EXPECT_EQ(labelText(view.get(), "passagePosition"), QStringLiteral("20 / 20"));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(profileSources.size(), 1) << "finished without a release";
    EXPECT_TRUE(profileFileExisted);
    EXPECT_FALSE(QFileInfo::exists(profileSources.first()));
    EXPECT_TRUE(step->isDone());
    EXPECT_FALSE(step->isTicking());
    EXPECT_FALSE(step->hasMicrophoneOpen());
}

TEST_F(VoiceProfileTest, AReleaseNeedsFiveSecondsOfSpeech) {
    open();
    pressKey();
    read(149);
    releaseKey();
    EXPECT_FALSE(step->isRecording());
    EXPECT_FALSE(step->isTicking());
    EXPECT_EQ(step->statusText(),
              QStringLiteral("need a bit more \u2014 hold hotkey and keep reading"));
    EXPECT_EQ(step->statusColor(), rgba(0.96, 0.56, 0.30));
    EXPECT_EQ(step->speechTicks(), 149) << "the count carries over to the next press";
    EXPECT_EQ(step->chunkIndex(), 2);
    EXPECT_TRUE(profileSources.isEmpty());
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("voice_profile_need_more"));

    pressKey();
    read(30);  // the profile is made from this last recording alone
    releaseKey();
    EXPECT_EQ(step->statusText(), QStringLiteral("creating voice profile..."));
    EXPECT_TRUE(step->isCreating());
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("voice_profile_creating"));
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(profileSources.size(), 1);
    EXPECT_TRUE(step->isDone());
    EXPECT_EQ(labelText(view.get(), "profileLine"), QStringLiteral("Male \u00B7 118Hz"));
    EXPECT_EQ(configFile()["voice_isolation"], true);
    auto* button = child<PillButton>(view.get(), "voiceButton");
    EXPECT_EQ(button->text(), QStringLiteral("Continue"));
    EXPECT_TRUE(button->isAccent());
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("voice_profile_created"));

    pressKey();  // done: presses take nothing
    EXPECT_FALSE(step->isRecording());
    releaseKey();
    click(view.get(), QStringLiteral("voiceButton"));
    settle(view.get());
    EXPECT_EQ(view->state().step(), 7);
}

// A screen reader is told how the recording goes, once a state and never a
// count a second (the seconds stay on the screen): keep reading, a bit more
// or enough, and the result with all it says; a profile that could not be
// made says so. What is told is the name of the notification on show, noted
// after every tick and once what stands at a release has settled.
TEST_F(VoiceProfileTest, EachStateOfTheRecordingIsToldOnce) {
    const QString result =
        QStringLiteral("Voice Profile Created. Male \u00B7 118Hz. Voice isolation is now enabled");
    // The step's first words are told as it shows; "listening..." gives way
    // to "keep reading..." at the first tick and "creating voice profile..."
    // to the result at once here: neither stands long enough to be read.
    const QString idle = QStringLiteral("and keep reading for 10 seconds");
    const struct {
        const char* name;
        bool profileMade;
        QStringList told;
    } cases[] = {
        {"made on the second try",
         true,
         {idle, "keep reading...", "need a bit more \u2014 hold hotkey and keep reading",
          "keep reading...", "enough captured! release hotkey or keep going", result}},
        {"not made",
         false,
         {idle, "keep reading...", "need a bit more \u2014 hold hotkey and keep reading",
          "keep reading...", "enough captured! release hotkey or keep going",
          "couldn't create profile \u2014 try again"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open();
        if (!c.profileMade) profileAnswer.reset();
        auto* status = child<QLabel>(view.get(), "voiceStatus");
        QWidget* created = child<QWidget>(view.get(), "voiceResult");
        for (QWidget* notification : {static_cast<QWidget*>(status), created}) {
            EXPECT_EQ(QAccessible::queryAccessibleInterface(notification)->role(),
                      QAccessible::Notification);
        }
        QStringList told;
        const auto note = [&] {
            QWidget* shown = created->isVisible() ? created : static_cast<QWidget*>(status);
            const QString name =
                QAccessible::queryAccessibleInterface(shown)->text(QAccessible::Name);
            if (told.isEmpty() || told.last() != name) told << name;
        };
        const auto readFor = [&](int ticks) {
            for (int i = 0; i < ticks && step->isTicking(); ++i) {
                read(1);
                note();
            }
        };
        // What stands once the step stops ticking, told after it settled.
        const auto settleAndNote = [&] {
            QCoreApplication::sendPostedEvents();
            time.advance(kStatusSettle);
            note();
        };
        note();
        pressKey();
        readFor(100);
        EXPECT_EQ(status->text(), QStringLiteral("keep reading... 6s")) << "the seconds show";
        readFor(49);
        releaseKey();
        settleAndNote();
        pressKey();
        readFor(170);
        releaseKey();
        settleAndNote();
        EXPECT_EQ(step->isDone(), c.profileMade);
        EXPECT_EQ(told, c.told);
        view.reset();
    }
}

TEST_F(VoiceProfileTest, WithoutAProfileTheCountsStartOver) {
    open();
    profileAnswer.reset();
    pressKey();
    read(200);
    releaseKey();
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(profileSources.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(profileSources.first()));
    EXPECT_EQ(step->statusText(), QStringLiteral("couldn't create profile \u2014 try again"));
    EXPECT_EQ(step->statusColor(), rgba(0.96, 0.56, 0.30));
    EXPECT_EQ(step->speechTicks(), 0);
    EXPECT_EQ(step->chunkIndex(), 0);
    EXPECT_FALSE(step->isDone());
    EXPECT_FALSE(Config::shared().voiceIsolation);
    EXPECT_EQ(child<PillButton>(view.get(), "voiceButton")->text(), QStringLiteral("Skip"));
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("voice_profile_failed"));
}

TEST_F(VoiceProfileTest, ACancelledProfileSavesNothing) {
    open(true);
    auto* button = child<PillButton>(view.get(), "voiceButton");
    EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
    EXPECT_FALSE(view->isProgressBarShown());
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("voice_profile_rerun"));
    const QByteArray before = readAll(Paths::configFile());
    pressKey();
    read(200);
    releaseKey();
    // The step is left before the profile is made.
    step->advance();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(profileSources.isEmpty());
    EXPECT_EQ(finishes, 1);
    EXPECT_FALSE(Config::shared().voiceIsolation);
    EXPECT_EQ(readAll(Paths::configFile()), before);
}

TEST_F(VoiceProfileTest, TheReRunEndsWithDone) {
    open(true);
    pressKey();
    read(160);
    releaseKey();
    QCoreApplication::sendPostedEvents();
    auto* button = child<PillButton>(view.get(), "voiceButton");
    EXPECT_EQ(button->text(), QStringLiteral("Done"));
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("voice_profile_rerun_done"));
    click(view.get(), QStringLiteral("voiceButton"));
    EXPECT_EQ(finishes, 1);
    EXPECT_EQ(view->state().step(), 6);
}
