// What the program says about the desktop's keys: which desktop runs, how the
// trigger is named, and that every text is true on each road (a held key on
// X11, the desktop's shortcuts, a command the desktop runs; the consent to
// press keys asked, given, refused or ended).
#include <gtest/gtest.h>

#include "core/session_keys.h"
#include "support/fake_desktop_shortcuts.h"

namespace pralo {
namespace {

using Consent = SessionKeys::Consent;
using Trigger = SessionKeys::Trigger;

TEST(SessionKeys, TheDesktopIsReadFromItsNameList) {
    const struct {
        const char* currentDesktop;
        SessionKeys::Desktop desktop;
    } cases[] = {
        {"KDE", SessionKeys::Desktop::Kde},
        {"GNOME", SessionKeys::Desktop::Gnome},
        {"ubuntu:GNOME", SessionKeys::Desktop::Gnome},
        {"gnome", SessionKeys::Desktop::Gnome},
        {"sway", SessionKeys::Desktop::Other},
        {"GNOME-Flashback:Unity", SessionKeys::Desktop::Other},
        {"", SessionKeys::Desktop::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.currentDesktop);
        EXPECT_EQ(SessionKeys::desktopNamed(QString::fromLatin1(c.currentDesktop)), c.desktop);
    }
}

TEST(SessionKeys, TheTriggerIsNamedAsTheDesktopDescribesItAndNeverPromisedBeforeItIsBound) {
    SessionKeys keys;
    EXPECT_EQ(sessionTriggerName(keys), QString()) << "X11: the key's own name is used";
    EXPECT_EQ(sessionStartLine(keys), QString());
    EXPECT_TRUE(keysWorkFully(keys));
    keys.trigger = Trigger::Shortcut;
    keys.dictateKeys = QStringLiteral("Meta+D");
    EXPECT_EQ(sessionTriggerName(keys), QStringLiteral("Meta+D"));
    keys.dictateKeys.clear();  // the user removed the keys
    EXPECT_EQ(sessionTriggerName(keys), QStringLiteral("(none set)"));

    // Asked for, not bound yet: nothing on screen names a chord.
    keys.trigger = Trigger::Pending;
    EXPECT_EQ(sessionTriggerName(keys), QStringLiteral("your shortcut"));
    EXPECT_FALSE(keysWorkFully(keys));
    const ReadyNoticeText notice = readyNoticeText(keys);
    for (const QString& text : {notice.hint, notice.note, triggerRowText(keys).value,
                                triggerRowText(keys).detail, keysCardNote(keys)}) {
        EXPECT_FALSE(text.contains(QStringLiteral("Ctrl+Alt"))) << text.toStdString();
    }

    // The command road names the desktop's custom shortcut once it runs the command.
    keys.trigger = Trigger::Command;
    EXPECT_EQ(sessionTriggerName(keys), QStringLiteral("your shortcut"));
    keys.dictateKeys = QStringLiteral("Ctrl+Alt+Space");
    EXPECT_EQ(sessionTriggerName(keys), QStringLiteral("Ctrl+Alt+Space"));
}

// The ready notice draws every chord one way: in brackets, as keys to press,
// the AI command's as the dictation's; where nothing is bound it says so
// plainly, with no stand-in in brackets.
TEST(SessionKeys, TheReadyNoticeWritesEveryChordAsAKeyAndNoStandIn) {
    struct Case {
        const char* name;
        Trigger trigger;
        QString dictate;
        QString command;
        QString hint;
        QString noteStart;
    };
    const Case cases[] = {
        {"shortcuts", Trigger::Shortcut, QStringLiteral("Meta+D"), QStringLiteral("Meta+Shift+D"),
         QStringLiteral("Hold Meta+D, speak, release \u2014 text appears"),
         QStringLiteral("AI command: press Meta+Shift+D, speak, press it again. Change the "
                        "shortcuts in System Settings \u203A Shortcuts.")},
        {"command road", Trigger::Command, QStringLiteral("Ctrl+Super+Space"),
         QStringLiteral("Ctrl+Alt+Shift+Space"),
         QStringLiteral("Press Ctrl+Super+Space, speak, press it again \u2014 text appears"),
         QStringLiteral("AI command: press Ctrl+Alt+Shift+Space, speak, press it again.")},
        {"command road, dictation only",
         Trigger::Command,
         QStringLiteral("Ctrl+Super+Space"),
         {},
         QStringLiteral("Press Ctrl+Super+Space, speak, press it again \u2014 text appears"),
         {}},
        {"command road, nothing bound",
         Trigger::Command,
         {},
         {},
         QStringLiteral("No shortcut starts a dictation yet"),
         QStringLiteral("Add one with one click in Tandril's Settings, under Hotkey.")},
        {"asking",
         Trigger::Pending,
         {},
         {},
         QStringLiteral("No shortcut starts a dictation yet"),
         QStringLiteral("Tandril is asking your desktop for its shortcuts.")},
        {"shortcut removed",
         Trigger::Shortcut,
         {},
         {},
         QStringLiteral("No shortcut starts a dictation yet"),
         QStringLiteral("Set one in System Settings \u203A Shortcuts.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionKeys keys;
        keys.trigger = c.trigger;
        keys.desktop =
            c.trigger == Trigger::Command ? SessionKeys::Desktop::Gnome : SessionKeys::Desktop::Kde;
        keys.canAddShortcuts = c.trigger == Trigger::Command;
        keys.dictateKeys = c.dictate;
        keys.commandKeys = c.command;
        const ReadyNoticeText notice = readyNoticeText(keys);
        EXPECT_EQ(notice.hint, c.hint);
        EXPECT_TRUE(notice.note.startsWith(c.noteStart)) << notice.note.toStdString();
        if (c.noteStart.isEmpty()) {
            EXPECT_FALSE(notice.note.contains(QStringLiteral("AI command")));
        }
    }
}

// Before the keys card, the first run's demonstration names the chord the
// card's one click will add; nothing else names a chord that is not bound.
TEST(SessionKeys, BeforeTheKeysCardTheTriggerIsTheChordTheClickWillAdd) {
    SessionKeys unbound;
    unbound.trigger = Trigger::Command;
    unbound.desktop = SessionKeys::Desktop::Gnome;
    unbound.canAddShortcuts = true;
    SessionKeys bound = unbound;
    bound.dictateKeys = QStringLiteral("Super+F9");
    SessionKeys noSettings = unbound;
    noSettings.canAddShortcuts = false;
    SessionKeys portal;
    portal.trigger = Trigger::Shortcut;
    portal.dictateKeys = QStringLiteral("Meta+D");
    const struct {
        const char* name;
        SessionKeys keys;
        QString offered;  // what the click would bind; empty: no chord is free
        bool withShortcuts;
        QString expected;
    } cases[] = {
        {"offered", unbound, QStringLiteral("Ctrl+Alt+Space"), true,
         QStringLiteral("Ctrl+Alt+Space")},
        {"preferred_taken", unbound, QStringLiteral("Ctrl+Super+Space"), true,
         QStringLiteral("Ctrl+Super+Space")},
        {"no_chord_free", unbound, QString(), true, QStringLiteral("your shortcut")},
        {"no_desktop_settings", noSettings, QStringLiteral("Ctrl+Alt+Space"), true,
         QStringLiteral("your shortcut")},
        {"no_shortcuts_object", unbound, QStringLiteral("Ctrl+Alt+Space"), false,
         QStringLiteral("your shortcut")},
        {"bound_by_the_user", bound, QStringLiteral("Ctrl+Alt+Space"), true,
         QStringLiteral("Super+F9")},
        {"portal", portal, QStringLiteral("Ctrl+Alt+Space"), true, QStringLiteral("Meta+D")},
        {"x11", SessionKeys(), QStringLiteral("Ctrl+Alt+Space"), true, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeDesktopShortcuts shortcuts;
        shortcuts.dictate.present = !c.keys.dictateKeys.isEmpty();
        shortcuts.dictate.keys = c.keys.dictateKeys;
        shortcuts.dictateOffer.keys = c.offered;
        EXPECT_EQ(offeredTriggerName(c.keys, c.withShortcuts ? &shortcuts : nullptr), c.expected);
        EXPECT_EQ(shortcuts.adds, 0) << "naming the chord adds nothing";
    }
}

// Every text of the command road, in every state of the desktop's answers,
// speaks of pressing, never of holding; and the clipboard sentence shows only
// where the clipboard does not reach the applications.
TEST(SessionKeys, OnTheCommandRoadEveryTextSaysPressAndTheClipboardSentenceOnlyWhereSo) {
    test::FakeDesktopShortcuts shortcuts;
    // GNOME's chords are read (none bound is known); a wlroots desktop's are
    // its own, and one bound by hand is not seen.
    for (const SessionKeys::Desktop desktop :
         {SessionKeys::Desktop::Gnome, SessionKeys::Desktop::Other}) {
        const bool read = desktop == SessionKeys::Desktop::Gnome;
        for (const bool bound : {false, true}) {
            for (const bool canAdd : {false, read}) {
                for (const Consent consent :
                     {Consent::NotAsked, Consent::Asking, Consent::Granted, Consent::Refused,
                      Consent::Closed, Consent::Unavailable}) {
                    for (const bool reaches : {false, true}) {
                        SessionKeys keys;
                        keys.trigger = Trigger::Command;
                        keys.desktop = desktop;
                        if (bound) keys.dictateKeys = QStringLiteral("Ctrl+Alt+Space");
                        keys.canAddShortcuts = canAdd;
                        keys.consent = consent;
                        keys.clipboardReachesApps = reaches;
                        const ReadyNoticeText notice = readyNoticeText(keys);
                        const KeysAdvice advice = keysAdvice(keys, &shortcuts);
                        const QStringList texts = {sessionStartLine(keys),
                                                   notice.hint,
                                                   notice.note,
                                                   advice.trigger,
                                                   advice.offer,
                                                   advice.paste,
                                                   triggerRowText(keys).detail,
                                                   pasteRowText(keys).detail,
                                                   keysCardNote(keys),
                                                   consentLogLine(keys)};
                        for (const QString& text : texts) {
                            SCOPED_TRACE(text.toStdString());
                            EXPECT_FALSE(
                                text.contains(QStringLiteral("hold"), Qt::CaseInsensitive));
                            EXPECT_FALSE(
                                text.contains(QStringLiteral("release"), Qt::CaseInsensitive));
                            EXPECT_FALSE(text.contains(QStringLiteral("Accessibility")));
                            // Brackets hold a key to press, never a stand-in for one.
                            EXPECT_FALSE(text.contains(QStringLiteral("[your shortcut]")));
                        }
                        const bool saysClipboard =
                            advice.paste.contains(QStringLiteral("Xwayland's clipboard"));
                        EXPECT_EQ(saysClipboard, !reaches);
                        EXPECT_EQ(notice.hint,
                                  bound ? QStringLiteral(
                                              "Press Ctrl+Alt+Space, speak, press it again \u2014 "
                                              "text appears")
                                  : read ? QStringLiteral("No shortcut starts a dictation yet")
                                         : QStringLiteral("Press your shortcut, speak, press it "
                                                          "again \u2014 text appears"));
                        EXPECT_EQ(triggerBound(keys), bound);
                        EXPECT_EQ(triggerUnbound(keys), !bound && read);
                        EXPECT_EQ(chordMustBeAdded(keys), !bound && canAdd);
                    }
                }
            }
        }
    }
}

// While the desktop's question is open the program says what it is for and
// what to answer (GNOME's own words for the switch and the button); after a
// no or an end, the places with a button offer to ask again; X11 keeps the
// accessibility lines as they are.
TEST(SessionKeys, TheConsentIsExplainedWhileAskedAndOfferedAgainAfterANo) {
    SessionKeys keys;
    keys.trigger = Trigger::Shortcut;
    keys.desktop = SessionKeys::Desktop::Gnome;
    keys.dictateKeys = QStringLiteral("Ctrl+Alt+Space");
    keys.commandKeys = QStringLiteral("Ctrl+Alt+Shift+Space");
    struct Case {
        Consent consent;
        bool offered;
        const char* paste;   // the keys card's paste line begins so
        const char* value;   // Settings' Paste Keys row
        const char* logged;  // where the accessibility check is logged
    };
    const Case cases[] = {
        {Consent::Granted, false, "", "Allowed",
         "[Pralo] The desktop lets Tandril press the paste keys."},
        {Consent::NotAsked, true, "Tandril asks your desktop whether it may press keys",
         "Not asked yet", "[Pralo] The desktop's consent to press keys is not given yet"},
        // The card beside the open question says what to answer; the keys
        // card and Settings say only that it is asked, not what to answer.
        {Consent::Asking, false, "Your desktop is asking whether Tandril may press keys.",
         "Asking\u2026", "[Pralo] The desktop's consent to press keys is not given yet"},
        {Consent::Refused, true, "You did not let Tandril press keys", "Not allowed",
         "[Pralo] The desktop's consent to press keys is not given"},
        {Consent::Closed, true, "Your desktop ended Tandril's permission to press keys", "Ended",
         "[Pralo] The desktop's consent to press keys is not given"},
        {Consent::Unavailable, false, "Tandril cannot press keys here", "Not possible here",
         "[Pralo] The desktop offers no way to press keys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        keys.consent = c.consent;
        const KeysAdvice advice = keysAdvice(keys, nullptr);
        EXPECT_EQ(advice.offerConsent, c.offered);
        if (*c.paste == '\0') {
            EXPECT_TRUE(advice.paste.isEmpty()) << "nothing to say where it works";
        } else {
            EXPECT_TRUE(advice.paste.startsWith(QString::fromUtf8(c.paste)))
                << advice.paste.toStdString();
        }
        if (c.consent == Consent::Asking) {
            EXPECT_FALSE(advice.paste.contains(QStringLiteral("Share"))) << "said by the card";
        }
        EXPECT_EQ(advice.paste.endsWith(QStringLiteral("Allow Pasting asks again.")),
                  c.consent == Consent::Refused || c.consent == Consent::Closed);
        EXPECT_EQ(pasteRowText(keys).value, QString::fromUtf8(c.value));
        EXPECT_TRUE(consentLogLine(keys).startsWith(QString::fromUtf8(c.logged)))
            << consentLogLine(keys).toStdString();
        EXPECT_FALSE(pasteSkippedLine(keys).contains(QStringLiteral("Accessibility")));
        EXPECT_EQ(keysWorkFully(keys), c.consent == Consent::Granted);
    }
    keys.consent = Consent::Refused;
    EXPECT_TRUE(readyNoticeText(keys).note.endsWith(
        QStringLiteral("Allow Pasting in Tandril's Settings asks again.")))
        << "the notice has no button of its own";
    // Another desktop's question is answered in general words.
    EXPECT_FALSE(consentQuestionText(SessionKeys::Desktop::Kde).contains(QStringLiteral("Share")));

    const SessionKeys x11;
    EXPECT_EQ(consentLogLine(x11), QString()) << "X11 logs the accessibility lines";
    EXPECT_EQ(pasteSkippedLine(x11),
              QStringLiteral("[Pralo] ERROR: Paste skipped: Accessibility not granted"));
    EXPECT_EQ(keysAdvice(x11, nullptr).paste, QString());
}

// The commands the desktop runs are shown and bound whole, on one line: by
// name where the PATH finds the program, else by its full path, quoted for
// the desktop's command line when it needs it.
TEST(SessionKeys, TheCommandsAreOneLineWithThePathTheDesktopNeeds) {
    const struct {
        const char* program;
        const char* dictate;
    } cases[] = {
        {"tandril", "tandril --toggle-dictation"},
        {"/home/ann/.local/bin/tandril", "/home/ann/.local/bin/tandril --toggle-dictation"},
        {"/opt/My Apps/tandril", "'/opt/My Apps/tandril' --toggle-dictation"},
        {"/opt/Ann's/tandril", "'/opt/Ann'\\''s/tandril' --toggle-dictation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        EXPECT_EQ(toggleDictationCommand(QString::fromUtf8(c.program)),
                  QString::fromUtf8(c.dictate));
        EXPECT_EQ(toggleCommandCommand(QString::fromUtf8(c.program)),
                  QString::fromUtf8(c.dictate).replace("--toggle-dictation", "--toggle-command"));
    }
}

// What the keys card and Settings offer on the command road: one click where
// the desktop's settings take the commands (naming a chord that is taken and
// the one taken instead), the commands by hand where they cannot, and only
// what is missing.
TEST(SessionKeys, TheAdviceOffersTheClickWhereItCanAndTheCommandsByHandElsewhere) {
    SessionKeys keys;
    keys.trigger = Trigger::Command;
    keys.desktop = SessionKeys::Desktop::Gnome;
    keys.program = QStringLiteral("/usr/local/bin/tandril");
    const QString dictate = QStringLiteral("/usr/local/bin/tandril --toggle-dictation");
    const QString command = QStringLiteral("/usr/local/bin/tandril --toggle-command");

    test::FakeDesktopShortcuts shortcuts;
    keys.canAddShortcuts = true;
    KeysAdvice advice = keysAdvice(keys, &shortcuts);
    EXPECT_TRUE(advice.offerAdd);
    EXPECT_TRUE(advice.commands.isEmpty());
    EXPECT_TRUE(advice.offer.endsWith(QStringLiteral(
        "Add Shortcuts puts Ctrl+Alt+Space to dictate and Ctrl+Alt+Shift+Space for AI commands "
        "into GNOME's keyboard shortcuts.")))
        << advice.offer.toStdString();

    // No free chord for the dictation: that one is bound by hand.
    shortcuts.dictateOffer = {QString(), QStringLiteral("Ctrl+Alt+Space"), QStringLiteral("Mine")};
    advice = keysAdvice(keys, &shortcuts);
    EXPECT_TRUE(advice.offerAdd);
    EXPECT_EQ(advice.commands, QStringList{dictate});

    // The user's own entry runs the dictation without keys: never added over.
    shortcuts.dictateOffer.keys = QStringLiteral("Ctrl+Alt+D");
    shortcuts.dictate = {true, QString()};
    advice = keysAdvice(keys, &shortcuts);
    EXPECT_EQ(advice.commands, QStringList{dictate});
    EXPECT_FALSE(advice.offer.contains(QStringLiteral("Ctrl+Alt+D")));

    // Only the AI command is missing.
    keys.dictateKeys = QStringLiteral("Super+D");
    keys.canAddShortcuts = false;
    advice = keysAdvice(keys, nullptr);
    EXPECT_FALSE(advice.offerAdd);
    EXPECT_EQ(advice.commands, QStringList{command});

    // Both bound: nothing to do.
    keys.commandKeys = QStringLiteral("Super+Shift+D");
    advice = keysAdvice(keys, &shortcuts);
    EXPECT_FALSE(advice.offerAdd);
    EXPECT_TRUE(advice.commands.isEmpty());

    // What a click added is said, with where to change it: GNOME's own
    // Settings, not Tandril's.
    test::FakeDesktopShortcuts fresh;
    SessionKeys none = keys;
    none.dictateKeys.clear();
    none.commandKeys.clear();
    ShortcutsAddition addition;
    EXPECT_EQ(addition.text(&fresh), QString()) << "nothing before the click";
    addition.add(fresh, none);
    // Nothing is said added before the store has kept it.
    fresh.storing = true;
    EXPECT_EQ(addition.text(&fresh), QStringLiteral("Adding to GNOME's keyboard shortcuts\u2026"));
    EXPECT_TRUE(addition.pending(&fresh));
    fresh.storing = false;
    EXPECT_FALSE(addition.pending(&fresh));
    const QString place = QStringLiteral(
        " Change them in GNOME's Settings \u203A Keyboard \u203A View and Customize Shortcuts "
        "\u203A Custom Shortcuts.");
    EXPECT_EQ(addition.text(&fresh),
              QStringLiteral("Added to GNOME's keyboard shortcuts: Ctrl+Alt+Space dictates, "
                             "Ctrl+Alt+Shift+Space starts an AI command.") +
                  place);
    EXPECT_FALSE(addition.failed(&fresh));
    EXPECT_EQ(fresh.adds, 1);

    // Only the dictation's was gone and comes back: the AI command's chord,
    // which stays, is still said.
    test::FakeDesktopShortcuts half;
    half.command = {true, QStringLiteral("Ctrl+Alt+Shift+Space")};
    half.dictateOffer.keys = QStringLiteral("Ctrl+Super+Space");
    SessionKeys readding = none;
    readding.commandKeys = QStringLiteral("Ctrl+Alt+Shift+Space");
    ShortcutsAddition again;
    again.add(half, readding);
    EXPECT_EQ(again.text(&half),
              QStringLiteral("Added to GNOME's keyboard shortcuts: Ctrl+Super+Space dictates. "
                             "Ctrl+Alt+Shift+Space starts an AI command, as before.") +
                  place);

    // What the desktop's settings did not take is said first, never as added;
    // where they took none of it, the click failed.
    const QString refused = QStringLiteral(
        "GNOME did not add Ctrl+Alt+Shift+Space for AI commands: custom keyboard shortcuts are "
        "locked on this computer.");
    test::FakeDesktopShortcuts refusing;
    refusing.commandRefused = refused;
    ShortcutsAddition partly;
    partly.add(refusing, none);
    EXPECT_EQ(partly.text(&refusing),
              refused +
                  QStringLiteral(" Added to GNOME's keyboard shortcuts: Ctrl+Alt+Space "
                                 "dictates.") +
                  place);
    EXPECT_FALSE(partly.failed(&refusing)) << "a chord runs Tandril";
    refusing.dictate = {};
    refusing.dictateOffer.keys.clear();
    ShortcutsAddition refusedAll;
    refusedAll.add(refusing, none);
    EXPECT_EQ(refusedAll.text(&refusing), refused);
    EXPECT_TRUE(refusedAll.failed(&refusing));

    // A store that took both at the click and dropped them a moment later:
    // from then on the click failed, and says why, never "Added".
    const QString dropped = QStringLiteral(
        "GNOME did not add Ctrl+Alt+Space for dictating and Ctrl+Alt+Shift+Space for AI "
        "commands: its settings could not be saved.");
    fresh.dictate = {};
    fresh.command = {};
    fresh.commandRefused = dropped;
    EXPECT_EQ(addition.text(&fresh), dropped);
    EXPECT_TRUE(addition.failed(&fresh));

    // Taken out later by the user's own hand: the click's outcome is old news.
    half.dictate = {};
    EXPECT_EQ(again.text(&half), QString());
    EXPECT_FALSE(again.failed(&half));
}

// Beside the click, the keys card lets a user bind the commands by hand:
// asked so, it offers both commands to copy and no click.
TEST(SessionKeys, TheCommandsCanStillBeBoundByHandWhereTheClickIsOffered) {
    SessionKeys keys;
    keys.trigger = Trigger::Command;
    keys.desktop = SessionKeys::Desktop::Gnome;
    keys.canAddShortcuts = true;
    test::FakeDesktopShortcuts shortcuts;
    KeysAdvice advice = keysAdvice(keys, &shortcuts);
    EXPECT_TRUE(advice.offerAdd);
    EXPECT_TRUE(advice.offerByHand);
    EXPECT_TRUE(advice.commands.isEmpty());

    advice = keysAdvice(keys, &shortcuts, true);
    EXPECT_FALSE(advice.offerAdd);
    EXPECT_FALSE(advice.offerByHand);
    EXPECT_EQ(advice.commands, (QStringList{QStringLiteral("tandril --toggle-dictation"),
                                            QStringLiteral("tandril --toggle-command")}));
    EXPECT_TRUE(advice.offer.contains(QStringLiteral(
        "GNOME's Settings \u203A Keyboard \u203A View and Customize Shortcuts \u203A "
        "Custom Shortcuts")))
        << advice.offer.toStdString();

    // Where nothing can be added, the commands are there anyway.
    keys.canAddShortcuts = false;
    advice = keysAdvice(keys, &shortcuts);
    EXPECT_FALSE(advice.offerByHand);
    EXPECT_EQ(advice.commands.size(), 2);
}

}  // namespace
}  // namespace pralo
