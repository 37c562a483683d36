// The permissions, microphone mode, features, contact e-mail and done steps,
// and the voice-profile re-run from the settings.
#include <QAccessible>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>

#include "core/config.h"
#include "core/keychain.h"
#include "core/notification_center.h"
#include "rewrite/profession_tables.h"
#include "support/contrast.h"
#include "support/environment_guard.h"
#include "support/fake_desktop_shortcuts.h"
#include "support/session_keys_guard.h"
#include "surfaces/keyboard_focus.h"
#include "ui/onboarding/closing_steps.h"
#include "ui/onboarding/mic_mode_step.h"
#include "ui/onboarding/onboarding_marker.h"
#include "ui/onboarding/permissions_step.h"
#include "ui/onboarding/step_parts.h"
#include "ui/onboarding/voice_profile_step.h"
#include "ui_onboarding/setup_steps_kit.h"

using namespace pralo;
using namespace pralo::test;
using namespace std::chrono_literals;

namespace {

// The darkest pixel in `area` of `image`: the ink of the text there.
QColor darkestInk(const QImage& image, const QRect& area) {
    QColor darkest = Qt::white;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (luminance(c) < luminance(darkest)) darkest = c;
        }
    }
    return darkest;
}

// A translucent colour over an opaque one.
QColor blend(const QColor& over, const QColor& under) {
    const double a = over.alphaF();
    return QColor::fromRgbF(float(over.redF() * a + under.redF() * (1 - a)),
                            float(over.greenF() * a + under.greenF() * (1 - a)),
                            float(over.blueF() * a + under.blueF() * (1 - a)));
}

// The last box above Continue (the privacy note, or the help line below it)
// ends at least the step's gap above it, and nothing is squeezed.
void expectRoomAboveContinue(QWidget* view) {
    QWidget* next = view->findChild<QWidget*>("continue");
    QWidget* privacy = view->findChild<QWidget*>("privacyNote");
    ASSERT_TRUE(next && privacy);
    int bottom = privacy->mapTo(view, QPoint(0, privacy->height())).y();
    if (QWidget* help = view->findChild<QWidget*>("helpLine"); help && help->isVisible()) {
        bottom = std::max(bottom, help->mapTo(view, QPoint(0, help->height())).y());
    }
    const int top = next->mapTo(view, QPoint()).y();
    EXPECT_GE(top - bottom, PermissionsStep::kGapAboveContinue) << top << " " << bottom;
    EXPECT_GE(privacy->height(), privacy->minimumSizeHint().height()) << "nothing squeezed";
}

}  // namespace

// ---- permissions -----------------------------------------------------------------------------

TEST_F(SetupStepsTest, PermissionsLeadOnOnlyWhenBothAreGranted) {
    struct Case {
        const char* name;
        bool mic;
        bool accessibility;
    };
    const Case cases[] = {{"none", false, false},
                          {"mic_only", true, false},
                          {"accessibility_only", false, true},
                          {"granted", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        micReady = c.mic;
        accessibilityReady = c.accessibility;
        auto view = openAt(3);
        auto* step = qobject_cast<PermissionsStep*>(view->stepView());
        ASSERT_NE(step, nullptr);
        const bool both = c.mic && c.accessibility;
        EXPECT_EQ(shown(view.get(), "microphoneGranted"), c.mic);
        EXPECT_EQ(shown(view.get(), "microphoneEnable"), !c.mic);
        EXPECT_EQ(shown(view.get(), "accessibilityGranted"), c.accessibility);
        EXPECT_EQ(shown(view.get(), "accessibilityEnable"), !c.accessibility);
        // What to do shows at once, without pressing anything.
        EXPECT_EQ(shown(view.get(), "microphoneGuidance"), !c.mic);
        EXPECT_EQ(shown(view.get(), "accessibilityGuidance"), !c.accessibility);
        EXPECT_EQ(shown(view.get(), "permissionsHint"), !both);
        auto* next = child<PillButton>(view.get(), "continue");
        EXPECT_EQ(next->isAccent(), both);
        EXPECT_DOUBLE_EQ(next->drawOpacity(), both ? 1.0 : 0.4);
        EXPECT_TRUE(view->isProgressBarShown());
        EXPECT_DOUBLE_EQ(view->progressBar()->progress(), 0.125);
        finishAnimations(view.get());
        screenshot(view.get(), QStringLiteral("permissions_%1").arg(QString::fromLatin1(c.name)));
        click(view.get(), QStringLiteral("continue"));
        settle(view.get());
        EXPECT_EQ(view->state().step(), both ? 5 : 3) << "never the microphone-mode step";
    }
}

TEST_F(SetupStepsTest, PermissionsAreWatchedOnlyWhileTheStepIsShown) {
    micReady = false;
    accessibilityReady = true;
    auto view = openAt(3);
    auto* step = qobject_cast<PermissionsStep*>(view->stepView());
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->isPolling());

    micReady = true;  // a microphone is plugged in
    time.advance(999ms);
    EXPECT_FALSE(step->micGranted());
    time.advance(1ms);
    EXPECT_TRUE(step->micGranted());
    EXPECT_FALSE(shown(view.get(), "permissionsHint"));
    EXPECT_FALSE(shown(view.get(), "microphoneGuidance"));
    accessibilityReady = false;  // and the other goes away again
    time.advance(1s);
    EXPECT_FALSE(step->accessibilityGranted());
    EXPECT_TRUE(shown(view.get(), "accessibilityEnable"));
    EXPECT_TRUE(shown(view.get(), "accessibilityGuidance"));

    setOnboardingStep(view->state(), 4);
    settle(view.get());
    EXPECT_EQ(time.pendingTimers(), 0u) << "the poll ends with the step";
    click(view.get(), QStringLiteral("back"));
    settle(view.get());
    step = qobject_cast<PermissionsStep*>(view->stepView());
    ASSERT_NE(step, nullptr);
    EXPECT_TRUE(step->isPolling()) << "and starts again when it is back";
    EXPECT_EQ(time.pendingTimers(), 1u);
}

// Enable opens the desktop's settings program where one is installed and
// starts; where none does, the card says so in place, under its guidance.
TEST_F(SetupStepsTest, EnableAlwaysHasAVisibleResult) {
    micReady = false;
    accessibilityReady = false;
    const QString noProgram = QStringLiteral(
        "No sound settings program could be opened here (GNOME Settings, pavucontrol or KDE "
        "System Settings). Set up the microphone as the line above says.");
    struct Case {
        const char* name;
        QStringList installed;
        bool starts;
        QString started;  // none: nothing opened
    };
    const Case cases[] = {
        {"gnome",
         {"gnome-control-center", "pavucontrol"},
         true,
         "/usr/bin/gnome-control-center sound"},
        {"pavucontrol", {"pavucontrol"}, true, "/usr/bin/pavucontrol --tab=4"},
        {"none installed", {}, true, {}},
        {"installed but failing", {"pavucontrol"}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        installed = c.installed;
        programsStart = c.starts;
        started.clear();
        auto view = openAt(3);
        EXPECT_FALSE(shown(view.get(), "microphoneNote"));
        EXPECT_FALSE(shown(view.get(), "accessibilityNote"));
        click(view.get(), QStringLiteral("microphoneEnable"));
        if (c.starts) {
            EXPECT_EQ(started, c.started.isEmpty() ? QStringList{} : QStringList{c.started});
        }
        EXPECT_EQ(shown(view.get(), "microphoneNote"), c.started.isEmpty());
        if (c.started.isEmpty()) {
            EXPECT_EQ(labelText(view.get(), "microphoneNote"), noProgram);
        }
        EXPECT_TRUE(shown(view.get(), "microphoneGuidance")) << "the guidance stays";

        // Watching and typing keys has no settings page anywhere: the card says
        // what to do instead, whatever is installed.
        const int before = int(started.size());
        click(view.get(), QStringLiteral("accessibilityEnable"));
        EXPECT_EQ(started.size(), before);
        EXPECT_TRUE(shown(view.get(), "accessibilityNote"));
        EXPECT_EQ(labelText(view.get(), "accessibilityNote"),
                  QStringLiteral("No settings page can grant this on Linux. Log in to an X11 "
                                 "session as the line above says."));
        EXPECT_TRUE(shown(view.get(), "accessibilityGuidance"));
        if (c.started.isEmpty()) {
            finishAnimations(view.get());
            screenshot(view.get(), QStringLiteral("permissions_no_settings_program"));
        }

        // Granted after all: the card keeps nothing of it.
        micReady = accessibilityReady = true;
        time.advance(1s);
        EXPECT_FALSE(shown(view.get(), "microphoneNote"));
        EXPECT_FALSE(shown(view.get(), "accessibilityNote"));
        micReady = accessibilityReady = false;
    }
}

// Enable stays under the pointer however its card grows, and every click on
// it is answered on screen: the line that says nothing opened lights up and
// fades back.
TEST_F(SetupStepsTest, EnableHoldsStillAndAnswersEveryClick) {
    micReady = false;
    accessibilityReady = false;
    installed = {};  // no settings program opens
    auto view = openAt(3);
    for (const QString& key : {QStringLiteral("microphone"), QStringLiteral("accessibility")}) {
        SCOPED_TRACE(key.toStdString());
        auto* card = child<PermissionCard>(view.get(), key + "Card");
        auto* enable = child<QAbstractButton>(view.get(), key + "Enable");
        auto* note = child<QLabel>(view.get(), key + "Note");
        ASSERT_TRUE(card && enable && note);
        const QPoint where = enable->mapTo(view.get(), QPoint(0, 0));
        for (int clicks = 1; clicks <= 3; ++clicks) {
            SCOPED_TRACE(clicks);
            const QImage before = card->grab().toImage();
            click(view.get(), key + "Enable");
            QCoreApplication::sendPostedEvents();  // the card's new layout
            EXPECT_EQ(enable->mapTo(view.get(), QPoint(0, 0)), where) << "the button held still";
            ASSERT_TRUE(note->isVisibleTo(view.get()));
            const QImage after = card->grab().toImage();
            EXPECT_NE(after, before) << "the click is seen";
            // Beside the line's first letter, where the card is plain once settled.
            const QRect text = note->geometry().marginsRemoved(note->contentsMargins());
            const QPoint beside(text.left() - 3, text.center().y());
            EXPECT_FALSE(near(pixelAt(after, beside.x(), beside.y()), OnboardingPalette::bgCard()))
                << "the line is lit up";
            if (key == u"microphone" && clicks == 2) {
                screenshot(view.get(), QStringLiteral("permissions_enable_clicked_again"));
            }
            finishAnimations(view.get());
            EXPECT_TRUE(near(pixelAt(card->grab().toImage(), beside.x(), beside.y()),
                             OnboardingPalette::bgCard()))
                << "and fades back";
            EXPECT_EQ(enable->mapTo(view.get(), QPoint(0, 0)), where);
        }
    }
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("permissions_enable_answered"));
}

// On a Wayland desktop the keys card speaks of the desktop's shortcut rather
// than of a key heard in any app, says what works there and what to do, and
// leads on: a dictation is always possible there (the shortcut or a bound
// command; the paste, or Ctrl+V by hand). On X11 it says nothing of it.
TEST_F(SetupStepsTest, OnAWaylandDesktopTheKeysCardSaysWhatWorks) {
    const test::SessionKeysGuard keysGuard;
    const QString x11Text = QStringLiteral(
        "Tandril needs an X11 session with the XInput2 and XTest extensions. Log in to an X11 "
        "(Xorg) session and start Tandril again.");
    SessionKeys bound;
    bound.trigger = SessionKeys::Trigger::Shortcut;
    bound.desktop = SessionKeys::Desktop::Kde;
    bound.dictateKeys = QStringLiteral("Ctrl+Alt+Space");
    bound.commandKeys = QStringLiteral("Ctrl+Alt+Shift+Space");
    SessionKeys noKeys = bound;
    noKeys.consent = SessionKeys::Consent::Unavailable;
    // GNOME 43: no shortcut portal, the user's own custom shortcuts bound
    // by hand, the consent asked and given.
    SessionKeys gnome;
    gnome.trigger = SessionKeys::Trigger::Command;
    gnome.desktop = SessionKeys::Desktop::Gnome;
    gnome.dictateKeys = QStringLiteral("Super+D");
    gnome.commandKeys = QStringLiteral("Super+Shift+D");
    SessionKeys gnomeRefused = gnome;
    gnomeRefused.consent = SessionKeys::Consent::Refused;
    // A desktop that has neither (a wlroots desktop), the program run from
    // where the PATH does not find it.
    SessionKeys other;
    other.trigger = SessionKeys::Trigger::Command;
    other.consent = SessionKeys::Consent::Unavailable;
    other.program = QStringLiteral("/home/ann/.local/bin/tandril");
    struct Case {
        const char* name;
        SessionKeys keys;
        bool keysReady;         // the key source and injector work
        const char* shownMark;  // the card's mark: "Granted", "Limited" or "Enable"
        QString guidance;       // X11: the guidance shown; empty: none
        QString trigger;        // Wayland: what starts a dictation there
        QString paste;          // and what becomes of the text
        bool allow;             // "Allow Pasting" shows
        QStringList commands;   // the commands to bind by hand
        int stepAfterContinue;
    };
    const QString clipboard =
        QStringLiteral("dictated text is left on the clipboard for you to paste with Ctrl+V.");
    const Case cases[] = {
        {"x11", SessionKeys(), true, "Granted", {}, {}, {}, false, {}, 5},
        {"x11_without_keys", SessionKeys(), false, "Enable", x11Text, {}, {}, false, {}, 3},
        {"wayland_shortcut",
         bound,
         true,
         "Granted",
         {},
         "Your desktop's shortcuts: Ctrl+Alt+Space to dictate, Ctrl+Alt+Shift+Space for an AI "
         "command. Change them in System Settings \u203A Shortcuts.",
         {},
         false,
         {},
         5},
        {"wayland_no_key_presses",
         noKeys,
         false,
         "Limited",
         {},
         "Your desktop's shortcuts: Ctrl+Alt+Space to dictate, Ctrl+Alt+Shift+Space for an AI "
         "command. Change them in System Settings \u203A Shortcuts.",
         "Tandril cannot press keys here: " + clipboard,
         false,
         {},
         5},
        {"wayland_gnome_bound",
         gnome,
         false,
         "Granted",
         {},
         "Your desktop runs Tandril from GNOME's keyboard shortcuts: press Super+D to start a "
         "dictation and again to stop it; Super+Shift+D starts and ends an AI command. Change "
         "them in GNOME's Settings \u203A Keyboard \u203A View and Customize Shortcuts \u203A "
         "Custom Shortcuts.",
         {},
         false,
         {},
         5},
        {"wayland_gnome_refused",
         gnomeRefused,
         false,
         "Limited",
         {},
         "Your desktop runs Tandril from GNOME's keyboard shortcuts: press Super+D to start a "
         "dictation and again to stop it; Super+Shift+D starts and ends an AI command. Change "
         "them in GNOME's Settings \u203A Keyboard \u203A View and Customize Shortcuts \u203A "
         "Custom Shortcuts.",
         "You did not let Tandril press keys: " + clipboard + " Allow Pasting asks again.",
         true,
         {},
         5},
        {"wayland_toggle_command",
         other,
         false,
         "Limited",
         {},
         "Your desktop offers apps no global shortcuts: Tandril runs from a shortcut in the "
         "desktop's keyboard settings. Bind these commands to keys in your desktop's keyboard "
         "settings (on "
         "sway or Hyprland: a bind line in its configuration file): the first starts and stops a "
         "dictation, the second an AI command.",
         "Tandril cannot press keys here: " + clipboard,
         false,
         {"/home/ann/.local/bin/tandril --toggle-dictation",
          "/home/ann/.local/bin/tandril --toggle-command"},
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sessionKeys = c.keys;
        setSessionKeysSource([keys = c.keys] { return keys; }, {});
        micReady = true;
        accessibilityReady = c.keysReady;
        auto view = openAt(3);
        auto* step = qobject_cast<PermissionsStep*>(view->stepView());
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->keysLimited(), QString::fromLatin1(c.shownMark) == u"Limited");
        for (const char* mark : {"Granted", "Limited", "Enable"}) {
            EXPECT_EQ(shown(view.get(), QStringLiteral("accessibility") + mark),
                      QString::fromLatin1(mark) == QString::fromLatin1(c.shownMark))
                << mark;
        }
        EXPECT_EQ(shown(view.get(), "accessibilityGuidance"), !c.guidance.isEmpty());
        if (!c.guidance.isEmpty()) {
            EXPECT_EQ(labelText(view.get(), "accessibilityGuidance"), c.guidance);
        }
        const bool wayland = c.keys.isWayland();
        EXPECT_EQ(shown(view.get(), "desktopKeys"), wayland);
        if (wayland) {
            EXPECT_EQ(labelText(view.get(), "keysTrigger"), c.trigger);
            EXPECT_EQ(shown(view.get(), "keysPaste"), !c.paste.isEmpty());
            EXPECT_EQ(labelText(view.get(), "keysPaste"), c.paste);
            EXPECT_EQ(shown(view.get(), "allowPasting"), c.allow);
            EXPECT_FALSE(shown(view.get(), "addShortcuts")) << "no desktop settings to add to";
            for (int i = 0; i < 2; ++i) {
                const QString name = QStringLiteral("keysCommand%1").arg(i);
                EXPECT_EQ(shown(view.get(), name), i < c.commands.size());
                if (i < c.commands.size()) {
                    EXPECT_EQ(child<QLineEdit>(view.get(), name)->text(), c.commands.at(i))
                        << "on one line, whole";
                }
            }
        }
        // No permission named here is missing on Wayland, and no text on
        // the card promises a key heard in any app or speaks of holding.
        bool promises = false;
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (!label->isVisibleTo(view.get())) continue;
            if (label->text().contains(QStringLiteral("detect your hotkey in any app"))) {
                promises = true;
            }
            if (c.keys.toggles()) {
                EXPECT_FALSE(label->text().contains(QStringLiteral("hold"), Qt::CaseInsensitive))
                    << label->text().toStdString();
            }
        }
        EXPECT_EQ(promises, !wayland);
        EXPECT_EQ(labelText(view.get(), "accessibilityName"),
                  wayland ? QStringLiteral("Keyboard") : QStringLiteral("Accessibility"));
        auto* card = child<PermissionCard>(view.get(), "accessibilityCard");
        EXPECT_EQ(card->border() == withAlpha(OnboardingPalette::success(), 0.3),
                  QString::fromLatin1(c.shownMark) == u"Granted")
            << "the green outline only where everything works";
        // The microphone knows nothing of the session.
        EXPECT_TRUE(shown(view.get(), "microphoneGranted"));
        EXPECT_FALSE(shown(view.get(), "microphoneGuidance"));
        EXPECT_EQ(shown(view.get(), "permissionsHint"), c.stepAfterContinue != 5);
        finishAnimations(view.get());
        if (wayland) {
            screenshot(view.get(),
                       QStringLiteral("permissions_%1").arg(QString::fromLatin1(c.name)));
        }
        click(view.get(), QStringLiteral("continue"));
        settle(view.get());
        EXPECT_EQ(view->state().step(), c.stepAfterContinue);
    }
}

// The desktop's question about pressing keys is asked once, over the
// onboarding's window, when the keys card comes on screen; while it is open
// the card beside the question says what to answer, the keys card only that
// it is open; after a no (or an ended session) it is asked again only from
// the card's "Allow Pasting", never by coming back to the step.
TEST_F(SetupStepsTest, TheKeysCardAsksTheDesktopOnceAndAgainOnlyFromItsButton) {
    const test::SessionKeysGuard keysGuard;
    sessionKeys.trigger = SessionKeys::Trigger::Command;
    sessionKeys.desktop = SessionKeys::Desktop::Gnome;
    sessionKeys.dictateKeys = QStringLiteral("Ctrl+Alt+Space");
    sessionKeys.consent = SessionKeys::Consent::NotAsked;
    setSessionKeysSource([this] { return sessionKeys; }, {});
    int asked = 0;
    setPasteConsentAsker([this, &asked](const QString&) {
        ++asked;
        sessionKeys.consent = SessionKeys::Consent::Asking;
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
    });
    const auto answer = [this](SessionKeys::Consent consent) {
        sessionKeys.consent = consent;
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
        QCoreApplication::sendPostedEvents();
    };
    auto view = openAt(3);
    // Asked beside the window once that is in front.
    ASSERT_TRUE(spinUntil([&asked] { return asked == 1; }));
    QCoreApplication::sendPostedEvents();
    // What to answer is the card's beside the question, said once: the keys
    // card says only that the question is open.
    EXPECT_NE(labelText(view.get(), "keysPaste"), consentQuestionText(SessionKeys::Desktop::Gnome));
    EXPECT_TRUE(labelText(view.get(), "keysPaste")
                    .startsWith(QStringLiteral("Your desktop is asking whether Tandril may press "
                                               "keys")));
    EXPECT_FALSE(labelText(view.get(), "keysPaste").contains(QStringLiteral("click Share")));
    EXPECT_FALSE(shown(view.get(), "allowPasting")) << "the question is open";
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("permissions_wayland_gnome_asking"));

    answer(SessionKeys::Consent::Refused);
    time.advance(3s);  // the card's poll asks nothing
    EXPECT_EQ(asked, 1);
    ASSERT_TRUE(shown(view.get(), "allowPasting"));
    // Back and forth: the step on screen again asks nothing by itself.
    setOnboardingStep(view->state(), 4);
    settle(view.get());
    setOnboardingStep(view->state(), 3);
    settle(view.get());
    EXPECT_EQ(asked, 1);
    click(view.get(), QStringLiteral("allowPasting"));
    ASSERT_TRUE(spinUntil([&asked] { return asked == 2; }));
    answer(SessionKeys::Consent::Granted);
    EXPECT_FALSE(shown(view.get(), "allowPasting"));
    EXPECT_TRUE(shown(view.get(), "accessibilityGranted"));

    // The sharing indicator's × ends it: the button is back.
    answer(SessionKeys::Consent::Closed);
    EXPECT_TRUE(shown(view.get(), "allowPasting"));
    EXPECT_TRUE(
        labelText(view.get(), "keysPaste")
            .startsWith(QStringLiteral("Your desktop ended Tandril's permission to press keys")));
}

// Where the desktop's settings take the program's commands (GNOME), one
// click adds them, on the chords offered, and the card then says what it
// added; a chord the user or the desktop holds is named before the click
// with the one taken instead.
TEST_F(SetupStepsTest, AddShortcutsBindsTheCommandsAtOneClickAndSaysWhatItAdded) {
    const test::SessionKeysGuard keysGuard;
    test::FakeDesktopShortcuts desktop;
    desktop.dictateOffer = {QStringLiteral("Ctrl+Super+Space"), QStringLiteral("Ctrl+Alt+Space"),
                            QStringLiteral("Terminal")};
    DesktopShortcuts::setShared(&desktop);
    sessionKeys.trigger = SessionKeys::Trigger::Command;
    sessionKeys.desktop = SessionKeys::Desktop::Gnome;
    sessionKeys.canAddShortcuts = true;
    setSessionKeysSource([this] { return sessionKeys; }, {});
    auto view = openAt(3);
    EXPECT_EQ(
        labelText(view.get(), "keysTrigger"),
        QStringLiteral("Your desktop offers apps no global shortcuts: Tandril runs from a "
                       "shortcut in the desktop's keyboard settings. Ctrl+Alt+Space is already "
                       "\u201CTerminal\u201D. Add Shortcuts puts Ctrl+Super+Space to dictate "
                       "and Ctrl+Alt+Shift+Space for AI commands into GNOME's keyboard "
                       "shortcuts."));
    ASSERT_TRUE(shown(view.get(), "addShortcuts"));
    EXPECT_FALSE(shown(view.get(), "keysCommand0")) << "nothing to bind by hand";
    EXPECT_EQ(desktop.adds, 0) << "nothing is added without the click";
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("permissions_wayland_gnome_add_shortcuts"));

    // From the keyboard: the button goes, and so does the way beside it; the
    // focus goes straight on to what stays, through nothing that goes.
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    child(view.get(), "addShortcuts")->setFocus(Qt::TabFocusReason);
    QList<QPointer<QWidget>> focusPath;
    const QMetaObject::Connection following =
        QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
            if (now) focusPath << now;
        });
    click(view.get(), QStringLiteral("addShortcuts"));
    QObject::disconnect(following);
    EXPECT_EQ(desktop.adds, 1);
    ASSERT_EQ(focusPath.size(), 1) << "the focus passed through what went";
    ASSERT_TRUE(focusPath.first());
    EXPECT_TRUE(focusPath.first()->isVisible());
    EXPECT_TRUE(isTabStop(focusPath.first()));
    EXPECT_EQ(focusPath.first(), QApplication::focusWidget());
    // The desktop's settings changed: what it binds now counts.
    sessionKeys.dictateKeys = desktop.dictate.keys;
    sessionKeys.commandKeys = desktop.command.keys;
    sessionKeys.canAddShortcuts = false;
    time.advance(1s);
    EXPECT_FALSE(shown(view.get(), "addShortcuts"));
    EXPECT_FALSE(shown(view.get(), "keysTrigger")) << "the offer is done with";
    // Told to a screen reader as it shows.
    ASSERT_TRUE(shown(view.get(), "keysAdded"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(child(view.get(), "keysAdded"))->role(),
              QAccessible::Notification);
    EXPECT_EQ(labelText(view.get(), "keysAdded"),
              QStringLiteral("Added to GNOME's keyboard shortcuts: Ctrl+Super+Space dictates, "
                             "Ctrl+Alt+Shift+Space starts an AI command. Change them in GNOME's "
                             "Settings \u203A Keyboard \u203A View and Customize Shortcuts \u203A "
                             "Custom Shortcuts."));
    EXPECT_TRUE(shown(view.get(), "accessibilityGranted"));
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("permissions_wayland_gnome_shortcuts_added"));
    DesktopShortcuts::setShared(nullptr);
}

// Where no chord runs the program yet and one click can add it (GNOME), the
// first run does not go on without one: Continue waits, dimmed, and says
// why; a user who binds the commands by hand takes the secondary way, which
// shows them and lets Continue lead on. Added at the click, a chord lets it
// lead on at once.
TEST_F(SetupStepsTest, OnGnomeTheKeysCardWaitsForAChordOrForTheCommandsByHand) {
    const test::SessionKeysGuard keysGuard;
    for (const bool byHand : {true, false}) {
        SCOPED_TRACE(byHand ? "bound by hand" : "added at a click");
        test::FakeDesktopShortcuts desktop;
        DesktopShortcuts::setShared(&desktop);
        sessionKeys = gnomeCommandRoad(QString());
        sessionKeys.canAddShortcuts = true;
        sessionKeys.consent = SessionKeys::Consent::Granted;
        setSessionKeysSource([this] { return sessionKeys; }, {});
        micReady = true;
        OnboardingState* state = nullptr;
        auto view = openAt(3);
        state = &view->state();
        auto* step = qobject_cast<PermissionsStep*>(view->stepView());
        ASSERT_NE(step, nullptr);
        auto* next = child<PillButton>(view.get(), "continue");
        EXPECT_FALSE(step->accessibilityGranted());
        EXPECT_FALSE(next->isAccent());
        EXPECT_DOUBLE_EQ(next->drawOpacity(), 0.4);
        // What is missing; what to do about it is the card's to say, once.
        EXPECT_EQ(labelText(view.get(), "permissionsHint"),
                  QStringLiteral("No shortcut starts Tandril yet"));
        EXPECT_TRUE(shown(view.get(), "addShortcuts"));
        EXPECT_TRUE(shown(view.get(), "bindByHand")) << "the secondary way on";
        EXPECT_FALSE(shown(view.get(), "keysCommand0"));
        if (byHand) {
            finishAnimations(view.get());
            screenshot(view.get(), QStringLiteral("permissions_wayland_gnome_continue_waits"));
        }
        // Its hint is read at a glance: its ink against the step's background.
        const QImage page = view->grab().toImage();
        QWidget* hint = child(view.get(), "permissionsHint");
        const QColor ink = darkestInk(page, QRect(hint->mapTo(view.get(), QPoint()), hint->size()));
        EXPECT_GE(contrastRatio(ink, OnboardingPalette::bg()), 4.5) << ink.name().toStdString();
        EXPECT_GE(contrastRatio(blend(PermissionsStep::hintColor(), OnboardingPalette::bg()),
                                OnboardingPalette::bg()),
                  4.5);
        click(view.get(), QStringLiteral("continue"));
        EXPECT_EQ(state->step(), 3) << "no chord, no way on by Continue";
        // The click is answered: the line says what is missing and what to do,
        // lit up at every click.
        EXPECT_EQ(labelText(view.get(), "permissionsHint"),
                  QStringLiteral("No shortcut starts Tandril yet: click Add Shortcuts above, or "
                                 "Bind them by hand instead"));
        EXPECT_DOUBLE_EQ(step->hintFlash(), 1.0);
        finishAnimations(view.get());
        EXPECT_DOUBLE_EQ(step->hintFlash(), 0.0);
        if (byHand) {
            step->setHintFlash(0.6);  // seen as it fades
            screenshot(view.get(), QStringLiteral("permissions_wayland_gnome_continue_answered"));
            step->setHintFlash(0);
        }
        click(view.get(), QStringLiteral("continue"));
        EXPECT_DOUBLE_EQ(step->hintFlash(), 1.0) << "again at the next click";
        finishAnimations(view.get());

        if (byHand) {
            click(view.get(), QStringLiteral("bindByHand"));
            EXPECT_FALSE(shown(view.get(), "addShortcuts"));
            EXPECT_FALSE(shown(view.get(), "bindByHand"));
            ASSERT_TRUE(shown(view.get(), "keysCommand0"));
            EXPECT_EQ(child<QLineEdit>(view.get(), "keysCommand0")->text(),
                      QStringLiteral("tandril --toggle-dictation"));
            EXPECT_EQ(child<QLineEdit>(view.get(), "keysCommand1")->text(),
                      QStringLiteral("tandril --toggle-command"));
            EXPECT_TRUE(labelText(view.get(), "keysTrigger")
                            .contains(QStringLiteral("GNOME's Settings \u203A Keyboard")));
            EXPECT_EQ(desktop.adds, 0);
            finishAnimations(view.get());
            screenshot(view.get(), QStringLiteral("permissions_wayland_gnome_by_hand"));
            expectRoomAboveContinue(view.get());
        } else {
            click(view.get(), QStringLiteral("addShortcuts"));
            sessionKeys.dictateKeys = desktop.dictate.keys;
            sessionKeys.commandKeys = desktop.command.keys;
            sessionKeys.canAddShortcuts = false;
            NotificationCenter::shared().post(
                QString::fromLatin1(Notifications::SessionKeysChanged));
        }
        EXPECT_TRUE(step->accessibilityGranted());
        EXPECT_TRUE(next->isAccent());
        EXPECT_FALSE(shown(view.get(), "permissionsHint"));
        click(view.get(), QStringLiteral("continue"));
        EXPECT_EQ(state->step(), 5);
        DesktopShortcuts::setShared(nullptr);
    }
}

// "Add Shortcuts" that GNOME's settings do not take, at the click (a locked
// key) or a moment later (a store that took the writes and then did not keep
// them): the card says so and why, told as it comes and never as added; "Add
// Shortcuts" goes, "Bind them by hand instead" stays with the keyboard, and
// Continue says what is missing until the commands are bound by hand.
TEST_F(SetupStepsTest, AddShortcutsThatGnomeDoesNotTakeIsToldAndLeadsOnByHand) {
    const test::SessionKeysGuard keysGuard;
    const QString locked = QStringLiteral(
        "GNOME did not add Ctrl+Alt+Space for dictating and Ctrl+Alt+Shift+Space for AI "
        "commands: custom keyboard shortcuts are locked on this computer.");
    const QString notSaved = QStringLiteral(
        "GNOME did not add Ctrl+Alt+Space for dictating and Ctrl+Alt+Shift+Space for AI "
        "commands: its settings could not be saved.");
    const struct {
        const char* name;
        bool later;  // taken at the click, dropped a moment after
        QString failure;
        const char* shot;
    } cases[] = {
        {"refused at the click", false, locked, "permissions_wayland_gnome_add_refused"},
        {"dropped a moment later", true, notSaved, "permissions_wayland_gnome_add_dropped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDesktopShortcuts desktop;
        if (!c.later) desktop.refused = c.failure;
        DesktopShortcuts::setShared(&desktop);
        sessionKeys = gnomeCommandRoad(QString());
        sessionKeys.canAddShortcuts = true;
        sessionKeys.consent = SessionKeys::Consent::Granted;
        setSessionKeysSource([this] { return sessionKeys; }, {});
        micReady = true;
        auto view = openAt(3);
        auto* step = qobject_cast<PermissionsStep*>(view->stepView());
        ASSERT_NE(step, nullptr);
        auto* next = child<PillButton>(view.get(), "continue");
        QWidget* byHand = child(view.get(), "bindByHand");
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        child(view.get(), "addShortcuts")->setFocus(Qt::TabFocusReason);
        click(view.get(), QStringLiteral("addShortcuts"));
        if (c.later) {
            // As GNOME's store answers: it kept neither, and the desktop
            // says its shortcuts changed.
            EXPECT_TRUE(shown(view.get(), "keysAdded"));
            sessionKeys.dictateKeys = desktop.dictate.keys;
            sessionKeys.commandKeys = desktop.command.keys;
            NotificationCenter::shared().post(
                QString::fromLatin1(Notifications::SessionKeysChanged));
            EXPECT_TRUE(step->accessibilityGranted()) << "added, as far as anyone knew";
            desktop.dictate = {};
            desktop.command = {};
            desktop.refused = c.failure;
            sessionKeys.dictateKeys.clear();
            sessionKeys.commandKeys.clear();
            NotificationCenter::shared().post(
                QString::fromLatin1(Notifications::SessionKeysChanged));
        }
        // Told, and why, never as added.
        ASSERT_TRUE(shown(view.get(), "keysAdded"));
        EXPECT_EQ(labelText(view.get(), "keysAdded"), c.failure);
        EXPECT_EQ(QAccessible::queryAccessibleInterface(child(view.get(), "keysAdded"))->role(),
                  QAccessible::Notification);
        for (QLabel* label : view->findChildren<QLabel*>()) {
            if (label->isVisible()) {
                EXPECT_FALSE(label->text().contains(QStringLiteral("Added")));
            }
        }
        EXPECT_FALSE(shown(view.get(), "addShortcuts"));
        ASSERT_TRUE(shown(view.get(), "bindByHand"));
        EXPECT_EQ(QApplication::focusWidget(), byHand) << "the way on has the keyboard";
        EXPECT_FALSE(step->accessibilityGranted());
        EXPECT_FALSE(next->isAccent());
        // Continue says what is missing, met by Tab and at a click.
        EXPECT_EQ(labelText(view.get(), "permissionsHint"),
                  QStringLiteral("No shortcut starts Tandril yet"));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(next)->text(QAccessible::Description),
                  QStringLiteral("No shortcut starts Tandril yet"));
        click(view.get(), QStringLiteral("continue"));
        EXPECT_EQ(view->state().step(), 3);
        EXPECT_EQ(labelText(view.get(), "permissionsHint"),
                  QStringLiteral("No shortcut starts Tandril yet: Bind them by hand instead, "
                                 "above"));
        finishAnimations(view.get());
        screenshot(view.get(), QString::fromUtf8(c.shot));

        // By hand: the commands, and the way on.
        click(view.get(), QStringLiteral("bindByHand"));
        EXPECT_EQ(labelText(view.get(), "keysAdded"), c.failure) << "still said";
        ASSERT_TRUE(shown(view.get(), "keysCommand0"));
        EXPECT_EQ(child<QLineEdit>(view.get(), "keysCommand0")->text(),
                  QStringLiteral("tandril --toggle-dictation"));
        EXPECT_TRUE(step->accessibilityGranted());
        EXPECT_TRUE(next->isAccent());
        finishAnimations(view.get());
        screenshot(view.get(), QString::fromUtf8(c.shot) + QStringLiteral("_by_hand"));
        click(view.get(), QStringLiteral("continue"));
        EXPECT_EQ(view->state().step(), 5);
        EXPECT_EQ(desktop.adds, 1);
        DesktopShortcuts::setShared(nullptr);
    }
}

// However much the keys card says (the commands by hand, the paste's note
// and Allow Pasting, a help line), the privacy note never touches Continue.
TEST_F(SetupStepsTest, ThePrivacyNoteKeepsItsDistanceFromContinue) {
    const test::SessionKeysGuard keysGuard;
    test::EnvironmentGuard environment;
    environment.set("PRALO_SUPPORT_EMAIL", "help@example.com");
    test::FakeDesktopShortcuts desktop;
    DesktopShortcuts::setShared(&desktop);
    sessionKeys = gnomeCommandRoad(QString());
    sessionKeys.canAddShortcuts = true;
    sessionKeys.consent = SessionKeys::Consent::Refused;
    setSessionKeysSource([this] { return sessionKeys; }, {});
    micReady = false;
    auto view = openAt(3);
    click(view.get(), QStringLiteral("bindByHand"));
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("permissions_wayland_gnome_by_hand_crowded"));
    expectRoomAboveContinue(view.get());
    DesktopShortcuts::setShared(nullptr);
}

// A command to bind by hand is copied whole with its button.
TEST_F(SetupStepsTest, ACommandToBindByHandIsCopiedWhole) {
    const test::SessionKeysGuard keysGuard;
    test::FakeClipboard clipboard;
    Clipboard::setShared(&clipboard);
    sessionKeys.trigger = SessionKeys::Trigger::Command;
    sessionKeys.program = QStringLiteral("/opt/My Apps/tandril");
    setSessionKeysSource([this] { return sessionKeys; }, {});
    auto view = openAt(3);
    click(view.get(), QStringLiteral("copyCommand1"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("'/opt/My Apps/tandril' --toggle-command"));
    EXPECT_EQ(child<QAbstractButton>(view.get(), "copyCommand1")->text(), QStringLiteral("Copied"));
    Clipboard::setShared(nullptr);
}

// ---- microphone mode ------------------------------------------------------------------------

TEST_F(SetupStepsTest, MicModeStoresTheSwitchOnContinueOnly) {
    struct Case {
        const char* before;
        std::vector<bool> flips;  // switch positions set in turn
        const char* stored;
    };
    const Case cases[] = {
        {"airpods", {}, "studio"},
        {"studio", {true}, "airpods"},
        {"studio", {true, false}, "studio"},
        {"studio", {}, "studio"},  // the same value is saved and announced all the same
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Config::shared().micMode = QString::fromLatin1(c.before);
        Config::shared().save();
        auto view = openAt(4);
        auto* step = qobject_cast<MicModeStep*>(view->stepView());
        ASSERT_NE(step, nullptr);
        EXPECT_FALSE(step->useExternalMic()) << "the switch always starts off";
        posted.clear();
        const QByteArray before = readAll(Paths::configFile());
        for (bool on : c.flips) step->setUseExternalMic(on);
        EXPECT_EQ(readAll(Paths::configFile()), before) << "nothing is stored while switching";
        if (c.flips.size() == 1) {
            finishAnimations(view.get());
            screenshot(view.get(), QStringLiteral("mic_mode_external"));
        }
        click(view.get(), QStringLiteral("continue"));
        EXPECT_EQ(configFile()["mic_mode"], QString::fromLatin1(c.stored));
        EXPECT_EQ(posted.count("PraloMicModeChanged"), 1);
        settle(view.get());
        EXPECT_EQ(view->state().step(), 5);
    }
}

TEST_F(SetupStepsTest, MicModeBackStoresNothing) {
    Config::shared().micMode = QStringLiteral("airpods");
    Config::shared().save();
    auto view = openAt(4);
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("mic_mode"));
    qobject_cast<MicModeStep*>(view->stepView())->setUseExternalMic(false);
    const QByteArray before = readAll(Paths::configFile());
    click(view.get(), QStringLiteral("back"));
    settle(view.get());
    EXPECT_EQ(view->state().step(), 3);
    EXPECT_EQ(readAll(Paths::configFile()), before);
    EXPECT_FALSE(posted.contains("PraloMicModeChanged"));
    EXPECT_EQ(micModeBenefits().size(), 3);
}

// ---- features -------------------------------------------------------------------------------

TEST_F(SetupStepsTest, FeaturesNameTheProfession) {
    struct Case {
        const char* profession;
        const char* phrase;
    };
    for (const Case& c :
         {Case{"developer", "software developer"}, Case{"support", "customer support agent"},
          Case{"doctor", "doctor"}, Case{"Other", "other"}, Case{"", ""}}) {
        SCOPED_TRACE(c.profession);
        const QList<FeatureItem> items = featureItems(QString::fromLatin1(c.profession));
        ASSERT_EQ(items.size(), 6);
        EXPECT_EQ(items.at(1).desc, QStringLiteral("Work mode uses your %1 profile. Switch to "
                                                   "Personal for casual use.")
                                        .arg(QString::fromLatin1(c.phrase)));
    }
    Config::shared().profession = QStringLiteral("developer");
    auto view = openAt(7);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(shown(view.get(), QStringLiteral("feature%1").arg(i)));
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("features"));
    click(view.get(), QStringLiteral("continue"));
    settle(view.get());
    EXPECT_EQ(view->state().step(), 9);
    EXPECT_DOUBLE_EQ(view->progressBar()->progress(), 0.875);
}

// ---- contact e-mail -------------------------------------------------------------------------

TEST_F(SetupStepsTest, TheContactStepSkipsItselfOnlyForAUsableAddress) {
    struct Case {
        std::optional<QString> stored;
        bool stays;
    };
    const Case cases[] = {
        {QStringLiteral("ada@example.com"), false},
        {QStringLiteral("x7k2@privaterelay.appleid.com"), true},
        {QString(), true},
        {std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("(none)").toStdString());
        if (c.stored) {
            keychainSave(QStringLiteral("google_user_email"), *c.stored);
        } else {
            keychainDelete(QStringLiteral("google_user_email"));
        }
        EXPECT_EQ(EmailCollectionStep::hasUsableStoredEmail(), !c.stays);
        auto view = openAt(9);
        settle(view.get());
        EXPECT_EQ(view->state().step(), c.stays ? 9 : 10);
    }
    auto view = openAt(9);
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("contact_email"));
}

TEST_F(SetupStepsTest, AValidAddressIsStoredTrimmedAndSent) {
    keychainSave(QStringLiteral("google_user_name"), QStringLiteral("Ada Lovelace"));
    auto view = openAt(9);
    auto* field = child<QLineEdit>(view.get(), "emailField");
    auto* step = qobject_cast<EmailCollectionStep*>(view->stepView());
    ASSERT_NE(step, nullptr);
    for (const char* invalid : {"", "ada@example", "ada.example.com", "   "}) {
        SCOPED_TRACE(invalid);
        field->setText(QString::fromLatin1(invalid));
        click(view.get(), QStringLiteral("continue"));
        EXPECT_EQ(step->errorMessage(), QStringLiteral("Please enter a valid email"));
        EXPECT_EQ(view->state().step(), 9);
        EXPECT_EQ(field->text(), QString::fromLatin1(invalid)) << "the field keeps the entry";
    }
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("contact_email_invalid"));
    EXPECT_FALSE(keychainItem("google_user_email").has_value());

    field->setText(QStringLiteral("  Ada.Lovelace@Example.COM \n"));
    QTest::keyClick(field, Qt::Key_Return);  // Return does what Continue does
    EXPECT_EQ(keychainItem("google_user_email"), QStringLiteral("ada.lovelace@example.com"));
    EXPECT_TRUE(logged().contains("[Pralo] Collected email: ada.lovelace@example.com\n"));
    ASSERT_TRUE(spinUntil([&] { return !backend.logins().isEmpty(); }));
    EXPECT_EQ(backend.logins().first()["email"], "ada.lovelace@example.com");
    EXPECT_EQ(backend.logins().first()["name"], "Ada Lovelace");
    settle(view.get());
    EXPECT_EQ(view->state().step(), 10);
}

TEST_F(SetupStepsTest, SkippingTheContactStepStoresAndSendsNothing) {
    keychainSave(QStringLiteral("google_user_email"),
                 QStringLiteral("me@privaterelay.appleid.com"));
    auto view = openAt(9);
    child<QLineEdit>(view.get(), "emailField")->setText(QStringLiteral("typed@example.com"));
    click(view.get(), QStringLiteral("skip"));
    settle(view.get());
    EXPECT_EQ(view->state().step(), 10);
    EXPECT_EQ(keychainItem("google_user_email"), QStringLiteral("me@privaterelay.appleid.com"));
    ASSERT_TRUE(spinUntil([] { return onboardingRequestsInFlight() == 0; }));
    EXPECT_EQ(backend.requestCount("/login"), 0u);
}

// ---- done -----------------------------------------------------------------------------------

TEST_F(SetupStepsTest, DoneShowsTheProfessionsTipsAndTheVersion) {
    struct Case {
        const char* profession;
        const char* version;
        const char* versionLine;
    };
    for (const Case& c : {Case{"", "", "v?"}, Case{"nobody-knows", "1.4.2", "v1.4.2"},
                          Case{"lawyer", "2.0", "v2.0"}}) {
        SCOPED_TRACE(c.profession);
        Config::shared().profession = QString::fromLatin1(c.profession);
        QCoreApplication::setApplicationVersion(QString::fromLatin1(c.version));
        auto view = openAt(10);
        const auto tips = professionProfile(Config::shared().profession).tips;
        ASSERT_EQ(tips.size(), 3);
        QStringList titles;
        for (QLabel* label : view->findChildren<QLabel*>(QStringLiteral("tipTitle"))) {
            titles << label->text();
        }
        QStringList expected;
        for (const auto& tip : tips) expected << tip.title;
        EXPECT_EQ(titles, expected);
        if (QString::fromLatin1(c.profession).isEmpty()) {
            EXPECT_EQ(titles.first(), QStringLiteral("Hold, speak, release"));
        }
        EXPECT_EQ(labelText(view.get(), "version"), QString::fromLatin1(c.versionLine));
        EXPECT_EQ(child<QWidget>(view.get(), "tip0")->width(), 472);
        finishAnimations(view.get());
        screenshot(view.get(),
                   QStringLiteral("done_%1").arg(c.profession[0] ? c.profession : "generic"));
    }
    ASSERT_TRUE(spinUntil([] { return onboardingRequestsInFlight() == 0; }));
    EXPECT_TRUE(backend.profiles().isEmpty()) << "showing the step sends nothing";
}

// Without a tray, the tips that point to its icon name the home window.
TEST_F(SetupStepsTest, DoneTipsNameTheHomeWindowWithoutATray) {
    trayShown = false;
    const struct {
        const char* profession;
        int tip;
        const char* title;
        const char* text;
    } cases[] = {
        {"", 1, "Use the home window", "Change settings anytime in Tandril's home window"},
        {"student", 2, "Review your dictations",
         "Check History in Tandril's home window to find and reuse text from earlier sessions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profession);
        Config::shared().profession = QString::fromLatin1(c.profession);
        auto view = openAt(10);
        QWidget* tip = child(view.get(), QStringLiteral("tip%1").arg(c.tip));
        ASSERT_NE(tip, nullptr);
        QStringList texts;
        for (QLabel* label : tip->findChildren<QLabel*>()) texts << label->text();
        EXPECT_EQ(texts, (QStringList{c.title, c.text}));
        for (QLabel* label : view->findChildren<QLabel*>()) {
            const QString text = label->text();
            EXPECT_FALSE(text.contains(QStringLiteral("tray"), Qt::CaseInsensitive) ||
                         text.contains(QStringLiteral("icon"), Qt::CaseInsensitive))
                << text.toStdString();
        }
        finishAnimations(view.get());
        screenshot(
            view.get(),
            QStringLiteral("done_%1_no_tray").arg(c.profession[0] ? c.profession : "generic"));
    }
}

// Where the desktop runs a command for the trigger, the tips that speak of
// holding say press and name the trigger as every step names it; where the
// desktop has not allowed the paste keys, "Works everywhere" says where the
// text waits.
TEST_F(SetupStepsTest, OnTheCommandRoadTheDoneTipsSayPressAndNameTheChord) {
    const SessionKeys bound = gnomeCommandRoad();
    const SessionKeys unbound = gnomeCommandRoad(QString());
    SessionKeys refused = bound;
    refused.consent = SessionKeys::Consent::Refused;
    const struct {
        const char* name;
        const char* profession;
        SessionKeys keys;
        int tip;
        QStringList texts;
    } cases[] = {
        {"generic_title",
         "",
         bound,
         0,
         {"Press, speak, press again",
          "Press Ctrl+Alt+Space to start and again when done \u2014 text appears then"}},
        {"generic_unbound",
         "",
         unbound,
         0,
         {"Press, speak, press again",
          "Press the shortcut below to start and again when done \u2014 text appears then"}},
        {"generic_refused",
         "",
         refused,
         2,
         {"Works everywhere",
          "Email, notes, chat \u2014 the text waits on the clipboard: press "
          "Ctrl+V where your cursor is"}},
        {"pm",
         "pm",
         bound,
         1,
         {"Standup updates",
          "Press Ctrl+Alt+Space and speak your update \u2014 Tandril formats "
          "it cleanly for Slack or your standup tool"}},
        {"designer",
         "designer",
         bound,
         2,
         {"Design review notes",
          "Press Ctrl+Alt+Space during design critiques to capture feedback in real time"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config::shared().profession = QString::fromLatin1(c.profession);
        sessionKeys = c.keys;
        auto view = openAt(10);
        QWidget* tip = child(view.get(), QStringLiteral("tip%1").arg(c.tip));
        ASSERT_NE(tip, nullptr);
        QStringList texts;
        for (QLabel* label : tip->findChildren<QLabel*>()) texts << label->text();
        EXPECT_EQ(texts, c.texts);
        for (QLabel* label : view->findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("hold"), Qt::CaseInsensitive))
                << label->text().toStdString();
        }
        finishAnimations(view.get());
        screenshot(view.get(), QStringLiteral("done_command_road_") + QString::fromLatin1(c.name));
    }
}

// With nothing bound on the command road the last step offers the shortcut
// its tips speak of: Add Shortcuts where one click adds it (and, once added,
// the tips name the chord and the offer says what was added), else the
// command to bind by hand; never "your shortcut". With a chord bound, no
// offer.
TEST_F(SetupStepsTest, WithNothingBoundTheLastStepOffersTheShortcutItsTipsSpeakOf) {
    const SessionKeysGuard keysGuard;
    test::FakeDesktopShortcuts desktop;
    DesktopShortcuts::setShared(&desktop);
    SessionKeys unbound = gnomeCommandRoad(QString());
    unbound.canAddShortcuts = true;
    sessionKeys = unbound;
    setSessionKeysSource([this] { return sessionKeys; }, {});
    {
        auto view = openAt(10);
        auto* offer = child<ChordOffer>(view.get(), "chordOffer");
        ASSERT_NE(offer, nullptr);
        EXPECT_TRUE(offer->isVisible());
        EXPECT_EQ(offer->text(),
                  QStringLiteral("No shortcut starts Tandril yet: add one to start dictating."));
        EXPECT_TRUE(offer->addButton()->isVisible());
        for (QLabel* label : view->findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("your shortcut")))
                << label->text().toStdString();
        }
        finishAnimations(view.get());
        screenshot(view.get(), QStringLiteral("done_nothing_bound"));

        offer->addButton()->click();
        EXPECT_EQ(desktop.adds, 1);
        sessionKeys = gnomeCommandRoad(QStringLiteral("Ctrl+Alt+Space"));
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(labelText(child(view.get(), "tip0"), "tipTitle"),
                  QStringLiteral("Press, speak, press again"));
        QStringList texts;
        for (QLabel* label : child(view.get(), "tip0")->findChildren<QLabel*>()) {
            texts << label->text();
        }
        EXPECT_TRUE(texts.contains(QStringLiteral(
            "Press Ctrl+Alt+Space to start and again when done \u2014 text appears then")))
            << texts.join(u'\n').toStdString();
        // A chord runs it now: the offer goes, and what the click added is
        // said in its place.
        EXPECT_FALSE(offer->addButton()->isVisible());
        EXPECT_TRUE(offer->isVisible());
        EXPECT_TRUE(offer->text().startsWith(QStringLiteral("Added to GNOME's keyboard shortcuts: ")))
            << offer->text().toStdString();
        finishAnimations(view.get());
        screenshot(view.get(), QStringLiteral("done_after_add_shortcuts"));
    }
    // Where no click can add it: the command to bind, by its place.
    DesktopShortcuts::setShared(nullptr);
    sessionKeys = gnomeCommandRoad(QString());
    {
        auto view = openAt(10);
        auto* offer = child<ChordOffer>(view.get(), "chordOffer");
        ASSERT_NE(offer, nullptr);
        EXPECT_TRUE(offer->isVisible());
        EXPECT_TRUE(offer->text().contains(QStringLiteral("--toggle-dictation")))
            << offer->text().toStdString();
        EXPECT_FALSE(offer->addButton()->isVisible());
        finishAnimations(view.get());
        screenshot(view.get(), QStringLiteral("done_nothing_bound_by_hand"));
    }
    sessionKeys = gnomeCommandRoad();
    {
        auto view = openAt(10);
        auto* offer = child<ChordOffer>(view.get(), "chordOffer");
        ASSERT_NE(offer, nullptr);
        EXPECT_FALSE(offer->isVisible());
    }
    setSessionKeysSource({}, {});
}

// A developer's last tip names the developer tools the dictation recognises
// on this platform, none of another's.
TEST_F(SetupStepsTest, TheDevelopersTipNamesToolsOfThisPlatform) {
    Config::shared().profession = QStringLiteral("developer");
    auto view = openAt(10);
    QWidget* tip = child(view.get(), QStringLiteral("tip2"));
    ASSERT_NE(tip, nullptr);
    QStringList texts;
    for (QLabel* label : tip->findChildren<QLabel*>()) texts << label->text();
    EXPECT_EQ(texts, (QStringList{"Works in your IDE",
                                  "Tandril detects when you're in VS Code, a JetBrains IDE, or a "
                                  "terminal and switches to technical mode"}));
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("done_developer"));
}

TEST_F(SetupStepsTest, StartVoiceTypingMarksTheRunDoneBeforeItEnds) {
    Config::shared().profession = QStringLiteral("developer");
    bool markedBeforeFinish = false;
    OnboardingLaunchOptions options{{}, {}, 10, false, true};
    options.onFinish = [&] {
        markedBeforeFinish = isOnboarded();
        ++finishes;
    };
    auto view = open(std::move(options));
    settle(view.get());
    ASSERT_FALSE(isOnboarded());
    click(view.get(), QStringLiteral("startVoiceTyping"));
    EXPECT_EQ(finishes, 1);
    EXPECT_TRUE(markedBeforeFinish);
    EXPECT_EQ(readAll(Paths::onboardedMarker()), QByteArray("1"));
    EXPECT_EQ(modeOf(Paths::onboardedMarker()), 0600);
    ASSERT_TRUE(spinUntil([&] { return backend.profiles().size() == 1; }));
    EXPECT_EQ(backend.profiles().first()["profession"], "developer");
}

// ---- the voice-profile re-run ---------------------------------------------------------------

// As the settings open it: at the microphone mode, without sign-in or progress
// bar; on through the practice to the voice profile, whose button ends it.
TEST_F(SetupStepsTest, TheSettingsReRunGoesFromTheMicrophoneModeToTheVoiceProfile) {
    Config::shared().micMode = QStringLiteral("studio");
    Config::shared().save();
    int calls = 0;
    OnboardingWindowController controller;
    controller.show(4, true, true, {}, [&] {
        EXPECT_FALSE(OnboardingWindowController::openWindow()) << "the window goes first";
        ++calls;
    });
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    settle(window);
    OnboardingView* view = controller.view();
    EXPECT_EQ(stepViewType(*view), QStringLiteral("MicModeStep"));
    EXPECT_TRUE(view->state().voiceProfileOnly);
    EXPECT_FALSE(view->isProgressBarShown());
    finishAnimations(window);
    screenshot(window, QStringLiteral("window_voice_profile_rerun"));

    qobject_cast<MicModeStep*>(view->stepView())->setUseExternalMic(true);
    click(window, QStringLiteral("continue"));
    EXPECT_EQ(configFile()["mic_mode"], "airpods");
    settle(window);
    EXPECT_EQ(stepViewType(*view), QStringLiteral("PracticeStep"));
    click(window, QStringLiteral("practiceButton"));  // "Skip"
    settle(window);
    EXPECT_EQ(stepViewType(*view), QStringLiteral("VoiceProfileStep"));
    EXPECT_FALSE(view->isProgressBarShown());
    EXPECT_EQ(pauses(), 2);
    click(window, QStringLiteral("voiceButton"));  // "Cancel"
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(resumes(), 2);
    EXPECT_EQ(controller.window(), nullptr);
    EXPECT_FALSE(isOnboarded()) << "a re-run marks no first run";
    EXPECT_FALSE(Config::shared().voiceIsolation);
}

TEST_F(SetupStepsTest, BackFromTheReRunsFirstStepShowsThePermissionsWhichLeadToThePractice) {
    OnboardingWindowController controller;
    controller.show(4, true, true, {}, [] {});
    QWidget* window = controller.window();
    ASSERT_NE(window, nullptr);
    settle(window);
    click(window, QStringLiteral("back"));
    settle(window);
    EXPECT_EQ(stepViewType(*controller.view()), QStringLiteral("PermissionsStep"));
    EXPECT_FALSE(controller.view()->isProgressBarShown());
    click(window, QStringLiteral("continue"));
    settle(window);
    EXPECT_EQ(stepViewType(*controller.view()), QStringLiteral("PracticeStep"))
        << "the microphone mode is not shown twice";
    controller.close();
}

// A close request (Alt+F4, the window manager's close) goes where the opener
// says: the window goes at once, nothing of it is kept and its finish is not
// called; the trigger key goes back to the application.
TEST_F(SetupStepsTest, ACloseRequestEndsTheWindowAsItsOpenerSays) {
    int finishes = 0;
    int closes = 0;
    OnboardingWindowController controller;
    controller.setOnCloseRequest([&] {
        EXPECT_FALSE(OnboardingWindowController::openWindow()) << "the window goes first";
        ++closes;
    });
    controller.show(6, true, true, {}, [&] { ++finishes; });
    QPointer<QWidget> window = controller.window();
    ASSERT_TRUE(window);
    activate(window);
    settle(window);
    auto* step = qobject_cast<VoiceProfileStep*>(controller.view()->stepView());
    ASSERT_NE(step, nullptr);
    // Enough speech for a profile, released: the profile is about to be made.
    pressKey();
    for (int i = 0; i < 200 && step->isTicking(); ++i) {
        microphone.pushLevel(0.01, 0.05f);
        time.advance(VoiceProfileStep::kTick);
    }
    releaseKey();
    ASSERT_TRUE(step->isCreating());

    window->close();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(finishes, 0);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(controller.window(), nullptr);
    EXPECT_FALSE(controller.bringToFront()) << "nothing left to bring forward";
    EXPECT_EQ(resumes(), pauses());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(window) << "released";
    EXPECT_TRUE(profileSources.isEmpty()) << "no profile made";
    EXPECT_FALSE(QFileInfo::exists(Paths::voiceProfileFile()));
    EXPECT_FALSE(Config::shared().voiceIsolation);

    // Closing by the opener's hand calls no one.
    controller.show(4, true, true, {}, [&] { ++finishes; });
    ASSERT_TRUE(controller.bringToFront());
    controller.close();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(finishes, 0);
    EXPECT_EQ(OnboardingWindowController::openWindow(), nullptr);
}
