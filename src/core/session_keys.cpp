/*
 * Turns the session's key state (trigger kind, bound chords, paste consent, clipboard reach and
 * desktop) into every log line and user-facing text about starting a dictation and pasting. A
 * process-wide SessionKeysSource holds the callbacks installed through setSessionKeysSource and
 * setPasteConsentAsker. currentSessionKeys, refreshSessionKeys and askPasteConsent only forward to
 * those callbacks, and return a default or do nothing until they are set. pasteSentence is shared
 * by the log line, the ready notice and the settings rows, with wording that varies by Place.
 * keysAdvice decides what Add Shortcuts may add and what must be bound by hand, and
 * ShortcutsAddition remembers one click and reports what of it still stands in the desktop's
 * store.
 */
#include "core/session_keys.h"

#include "platform/desktop_shortcuts.h"

namespace pralo {

namespace {

// The desktop's custom shortcuts, as the texts name them.
QString desktopsShortcuts(SessionKeys::Desktop desktop) {
    // Only Desktop::Gnome gets a named phrase; KDE and other desktops share the generic one.
    return desktop == SessionKeys::Desktop::Gnome ? QStringLiteral("GNOME's keyboard shortcuts")
                                                  : QStringLiteral("your desktop's shortcuts");
}

QString orNone(const QString& keys) {
    // Used where an empty chord would otherwise leave a gap in a sentence.
    return keys.isEmpty() ? QStringLiteral("(none set)") : keys;
}

QString joined(const QString& first, const QString& second) {
    // Joins two sentences with one space and drops an empty side, so optional sentences can be
    // chained without stray spaces; two empty sides give an empty string.
    if (first.isEmpty()) return second;
    if (second.isEmpty()) return first;
    return first + QLatin1Char(' ') + second;
}

const QString kLeftOnClipboard =
    QStringLiteral("dictated text is left on the clipboard for you to paste with Ctrl+V.");

QString clipboardSentence(const SessionKeys& keys) {
    // Empty when the clipboard reaches apps, so joined leaves the sentence out entirely.
    if (keys.clipboardReachesApps) return QString();
    return QStringLiteral(
        "Your compositor does not let Tandril set the clipboard of Wayland apps directly, so "
        "text reaches them only where the desktop passes Xwayland's clipboard on.");
}

// Whether and how the paste keys are pressed, and what to do; `button`: the
// place offers "Allow Pasting" to ask again, `log`: a line of the log.
enum class Place { Log, Notice, Button };
// The consent part is built first, and the clipboard sentence is appended in every consent state.
// Granted itself adds no consent text.
QString pasteSentence(const SessionKeys& keys, Place place) {
    QString consent;
    switch (keys.consent) {
        case SessionKeys::Consent::Granted:
            break;
        case SessionKeys::Consent::NotAsked:
            // The log and the notice come just before the question (if the
            // desktop asks one at all): they say it once it is open.
            if (place == Place::Button) {
                consent = QStringLiteral(
                    "Tandril asks your desktop whether it may press keys, to "
                    "paste what you dictate.");
            }
            break;
        // The log gets the full question together with the answer to give; the notice and the
        // button rows get a short status line.
        case SessionKeys::Consent::Asking:
            // The card beside the question says what it is for and what to
            // answer; a window showing meanwhile says only what is under way.
            consent =
                place == Place::Log
                    ? consentQuestionText(keys.desktop)
                    : QStringLiteral("Your desktop is asking whether Tandril may press keys.");
            break;
        case SessionKeys::Consent::Refused:
            // Refused, Closed and Unavailable all end with kLeftOnClipboard, a lower-case clause
            // that continues the sentence.
            consent = QStringLiteral("You did not let Tandril press keys: ") + kLeftOnClipboard;
            break;
        case SessionKeys::Consent::Closed:
            consent = QStringLiteral(
                          "Your desktop ended Tandril's permission to press keys (its sharing "
                          "was stopped): ") +
                      kLeftOnClipboard;
            break;
        case SessionKeys::Consent::Unavailable:
            consent = QStringLiteral("Tandril cannot press keys here: ") + kLeftOnClipboard;
            break;
    }
    // Only Refused and Closed point at Allow Pasting, with wording that depends on where it
    // appears; the log line never carries the hint.
    if (keys.consent == SessionKeys::Consent::Refused ||
        keys.consent == SessionKeys::Consent::Closed) {
        if (place == Place::Button) consent += QStringLiteral(" Allow Pasting asks again.");
        if (place == Place::Notice) {
            consent += QStringLiteral(" Allow Pasting in Tandril's Settings asks again.");
        }
    }
    return joined(consent, clipboardSentence(keys));
}

bool commandRoadBound(const SessionKeys& keys) {
    // The Command trigger counts as bound only once the dictate chord is known.
    return keys.trigger == SessionKeys::Trigger::Command && !keys.dictateKeys.isEmpty();
}

// The installed callbacks; each stays empty until its setter runs.
struct SessionKeysSource {
    std::function<SessionKeys()> current;
    std::function<void()> refresh;
    std::function<void(const QString&)> ask;
};

SessionKeysSource& source() {
    // A function-local static, so the source exists before any setter or reader runs, whatever the
    // order of static initialisation.
    static SessionKeysSource installed;
    return installed;
}

}  // namespace

SessionKeys currentSessionKeys() {
    // Until a source is installed, this returns a default-constructed SessionKeys.
    return source().current ? source().current() : SessionKeys();
}

void refreshSessionKeys() {
    if (source().refresh) source().refresh();
}

// current and refresh are installed together; the consent asker is installed separately through
// setPasteConsentAsker.
void setSessionKeysSource(std::function<SessionKeys()> current, std::function<void()> refresh) {
    source().current = std::move(current);
    source().refresh = std::move(refresh);
}

void askPasteConsent(const QString& parentWindow) {
    if (source().ask) source().ask(parentWindow);
}

void setPasteConsentAsker(std::function<void(const QString& parentWindow)> ask) {
    source().ask = std::move(ask);
}

QString toggleDictationCommand(const QString& program) {
    return DesktopShortcuts::command(program, DesktopShortcuts::Action::Dictate);
}

QString toggleCommandCommand(const QString& program) {
    return DesktopShortcuts::command(program, DesktopShortcuts::Action::Command);
}

SessionKeys::Desktop SessionKeys::desktopNamed(const QString& currentDesktop) {
    // A colon-separated list such as "ubuntu:GNOME" is scanned left to right, and the first KDE or
    // GNOME entry wins, ignoring case; empty parts are skipped.
    for (const QString& name : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (name.compare(QLatin1String("KDE"), Qt::CaseInsensitive) == 0) return Desktop::Kde;
        if (name.compare(QLatin1String("GNOME"), Qt::CaseInsensitive) == 0) return Desktop::Gnome;
    }
    return Desktop::Other;
}

QString shortcutSettingsPlace(SessionKeys::Desktop desktop) {
    switch (desktop) {
        case SessionKeys::Desktop::Kde:
            return QStringLiteral("System Settings \u203A Shortcuts");
        case SessionKeys::Desktop::Gnome:
            // Said inside Tandril's own Settings too: the desktop's app is meant.
            return QStringLiteral(
                "GNOME's Settings \u203A Keyboard \u203A View and Customize Shortcuts");
        case SessionKeys::Desktop::Other:
            break;
    }
    return QStringLiteral("your desktop's keyboard shortcut settings");
}

QString customShortcutPlace(SessionKeys::Desktop desktop) {
    switch (desktop) {
        case SessionKeys::Desktop::Kde:
            return QStringLiteral(
                "System Settings \u203A Shortcuts \u203A Add New \u203A "
                "Command or Script");
        case SessionKeys::Desktop::Gnome:
            return QStringLiteral(
                "GNOME's Settings \u203A Keyboard \u203A View and Customize Shortcuts \u203A "
                "Custom Shortcuts");
        case SessionKeys::Desktop::Other:
            break;
    }
    return QStringLiteral(
        "your desktop's keyboard settings (on sway or Hyprland: a bind line "
        "in its configuration file)");
}

QString sessionTriggerName(const SessionKeys& keys) {
    switch (keys.trigger) {
        case SessionKeys::Trigger::HeldKey:
            // HeldKey has no chord to name, so callers get an empty string.
            return QString();
        case SessionKeys::Trigger::Shortcut:
            return orNone(keys.dictateKeys);
        case SessionKeys::Trigger::Pending:
        case SessionKeys::Trigger::Command:
            // Nothing is promised before the desktop has bound it.
            return keys.dictateKeys.isEmpty() ? QStringLiteral("your shortcut") : keys.dictateKeys;
    }
    return QString();
}

bool triggerBound(const SessionKeys& keys) {
    switch (keys.trigger) {
        case SessionKeys::Trigger::HeldKey:
            // A held key needs nothing from the desktop, so it always counts as bound; Pending
            // never does.
            return true;
        case SessionKeys::Trigger::Shortcut:
        case SessionKeys::Trigger::Command:
            return !keys.dictateKeys.isEmpty();
        case SessionKeys::Trigger::Pending:
            break;
    }
    return false;
}

bool triggerUnbound(const SessionKeys& keys) {
    if (triggerBound(keys)) return false;
    // Returns true when nothing is bound and the trigger is either not Command or the desktop is
    // Desktop::Gnome. For Command on any other desktop, a binding made by hand cannot be seen, so
    // the result is false.
    return keys.trigger != SessionKeys::Trigger::Command ||
           keys.desktop == SessionKeys::Desktop::Gnome;
}

bool chordMustBeAdded(const SessionKeys& keys) {
    // True exactly when the Command trigger has no chord yet and the desktop's store can take one,
    // that is, when Add Shortcuts is worth offering.
    return keys.trigger == SessionKeys::Trigger::Command && keys.dictateKeys.isEmpty() &&
           keys.canAddShortcuts;
}

QString offeredTriggerName(const SessionKeys& keys, const DesktopShortcuts* shortcuts) {
    // When the desktop could take a chord, the chord DesktopShortcuts would add is named instead
    // of the vague "your shortcut"; an empty offer falls back.
    if (keys.trigger == SessionKeys::Trigger::Command && keys.dictateKeys.isEmpty() &&
        keys.canAddShortcuts && shortcuts) {
        const QString offered = shortcuts->offer(DesktopShortcuts::Action::Dictate).keys;
        if (!offered.isEmpty()) return offered;
    }
    return sessionTriggerName(keys);
}

QString sessionCommandKeys(const SessionKeys& keys) {
    // Shortcut prints "(none set)" for a missing AI chord, Command prints nothing, and the other
    // triggers have no AI chord at all.
    switch (keys.trigger) {
        case SessionKeys::Trigger::Shortcut:
            return orNone(keys.commandKeys);
        case SessionKeys::Trigger::Command:
            return keys.commandKeys;
        case SessionKeys::Trigger::HeldKey:
        case SessionKeys::Trigger::Pending:
            break;
    }
    return QString();
}

QString consentQuestionText(SessionKeys::Desktop desktop) {
    // Only Desktop::Gnome gets an exact answer to give; every other desktop gets a plain "allow
    // it".
    const QString answer =
        desktop == SessionKeys::Desktop::Gnome
            ? QStringLiteral("turn on \u201CAllow remote interaction\u201D, then click Share")
            : QStringLiteral("allow it");
    return QStringLiteral(
               "Your desktop asks whether Tandril may press keys: %1. Tandril presses "
               "keys only to paste what you dictate (Ctrl+V) and to copy the "
               "selection for an AI command.")
        .arg(answer);
}

QString consentAnswerHint(SessionKeys::Desktop desktop) {
    return desktop == SessionKeys::Desktop::Gnome
               ? QStringLiteral(
                     "Your desktop asks: turn on \u201CAllow remote interaction\u201D, "
                     "then click Share")
               : QStringLiteral("Your desktop asks: allow Tandril to press keys");
}

QString sessionStartLine(const SessionKeys& keys) {
    QString trigger;
    // HeldKey gives no line at all. Every other trigger gets the Wayland prefix and is followed by
    // the log form of the paste sentence.
    switch (keys.trigger) {
        case SessionKeys::Trigger::HeldKey:
            return QString();
        case SessionKeys::Trigger::Shortcut:
            trigger = QStringLiteral(
                          "dictate with the desktop shortcut %1 (hold it, or press it twice in "
                          "toggle mode); an AI command runs from one press of %2 to the next. "
                          "Change them in %3.")
                          .arg(orNone(keys.dictateKeys), orNone(keys.commandKeys),
                               shortcutSettingsPlace(keys.desktop));
            break;
        case SessionKeys::Trigger::Pending:
            trigger = QStringLiteral(
                "the desktop has not bound Tandril's shortcuts yet (asked for Ctrl+Alt+Space "
                "to dictate, Ctrl+Alt+Shift+Space for an AI command).");
            break;
        case SessionKeys::Trigger::Command:
            // Either names the bound chord and the command it runs, or tells the user to bind that
            // command by hand.
            if (commandRoadBound(keys)) {
                trigger = QStringLiteral(
                              "the desktop's shortcut %1 runs \"%2\": each press "
                              "starts or stops a dictation.")
                              .arg(keys.dictateKeys, toggleDictationCommand(keys.program));
            } else {
                trigger =
                    QStringLiteral(
                        "the desktop offers no global shortcuts to applications. Bind the "
                        "command \"%1\" to a key in %2: each press starts or stops a dictation.")
                        .arg(toggleDictationCommand(keys.program),
                             customShortcutPlace(keys.desktop));
            }
            // A missing AI chord becomes the command to bind; a present one is simply named.
            trigger +=
                keys.commandKeys.isEmpty()
                    ? QStringLiteral(" For AI commands, bind \"%1\".")
                          .arg(toggleCommandCommand(keys.program))
                    : QStringLiteral(" %1 starts and ends an AI command.").arg(keys.commandKeys);
            break;
    }
    return QStringLiteral("[Pralo] Wayland session: ") +
           joined(trigger, pasteSentence(keys, Place::Log));
}

QString consentLogLine(const SessionKeys& keys) {
    // Outside Wayland there is no consent to report, so no line is returned.
    if (!keys.isWayland()) return QString();
    switch (keys.consent) {
        case SessionKeys::Consent::Granted:
            return QStringLiteral("[Pralo] The desktop lets Tandril press the paste keys.");
        case SessionKeys::Consent::NotAsked:
        case SessionKeys::Consent::Asking:
            return QStringLiteral(
                "[Pralo] The desktop's consent to press keys is not given yet \u2014 asking...");
        case SessionKeys::Consent::Refused:
        case SessionKeys::Consent::Closed:
            return QStringLiteral(
                "[Pralo] The desktop's consent to press keys is not given: dictated text stays "
                "on the clipboard.");
        case SessionKeys::Consent::Unavailable:
            return QStringLiteral(
                "[Pralo] The desktop offers no way to press keys: dictated text stays on the "
                "clipboard.");
    }
    return QString();
}

QString pasteSkippedLine(const SessionKeys& keys) {
    // Outside Wayland a skipped paste is blamed on the accessibility grant; on Wayland the text is
    // always said to be left on the clipboard.
    if (!keys.isWayland()) {
        return QStringLiteral("[Pralo] ERROR: Paste skipped: Accessibility not granted");
    }
    if (keys.consent == SessionKeys::Consent::Unavailable) {
        return QStringLiteral(
            "[Pralo] ERROR: Paste skipped: the desktop offers no way to press "
            "keys; the text is on the clipboard");
    }
    return QStringLiteral(
        "[Pralo] ERROR: Paste skipped: the desktop has not allowed Tandril to "
        "press keys; the text is on the clipboard");
}

ReadyNoticeText readyNoticeText(const SessionKeys& keys) {
    // Each result pairs a headline with a body. In every case except HeldKey, the Notice form of
    // the paste sentence closes the body.
    const QString paste = pasteSentence(keys, Place::Notice);
    // Chords are written as the set-up steps write them, without brackets.
    const QString unbound = QStringLiteral("No shortcut starts a dictation yet");
    // The AI command's chord is written as the dictation's is.
    const QString aiCommand =
        keys.commandKeys.isEmpty()
            ? QString()
            : QStringLiteral("AI command: press %1, speak, press it again.").arg(keys.commandKeys);
    switch (keys.trigger) {
        case SessionKeys::Trigger::HeldKey:
            // A held key needs no notice, so both texts stay empty.
            return {};
        case SessionKeys::Trigger::Shortcut: {
            // A Shortcut trigger without a chord can only be fixed in the desktop's settings.
            if (!triggerBound(keys)) {
                return {
                    unbound,
                    joined(
                        QStringLiteral("Set one in %1.").arg(shortcutSettingsPlace(keys.desktop)),
                        paste)};
            }
            const QString change = QStringLiteral("Change the shortcuts in %1.")
                                       .arg(shortcutSettingsPlace(keys.desktop));
            // Example: with a dictate chord bound and no AI chord, aiCommand is empty and joined
            // drops it, leaving the change hint followed by the paste sentence.
            return {
                QStringLiteral("Hold %1, speak, release \u2014 text appears").arg(keys.dictateKeys),
                joined(joined(aiCommand, change), paste)};
        }
        case SessionKeys::Trigger::Pending:
            return {
                unbound,
                joined(QStringLiteral("Tandril is asking your desktop for its shortcuts."), paste)};
        case SessionKeys::Trigger::Command: {
            if (!triggerBound(keys)) {
                const QString trigger =
                    keys.canAddShortcuts
                        ? QStringLiteral(
                              "Add one with one click in Tandril's Settings, under Hotkey.")
                        : QStringLiteral(
                              "Your desktop has no global shortcuts for apps: bind \u201C%1\u201D "
                              "to a key in %2.")
                              .arg(toggleDictationCommand(keys.program),
                                   customShortcutPlace(keys.desktop));
                // Bound by hand, if at all, where the program cannot see it.
                return {triggerUnbound(keys)
                            ? unbound
                            : QStringLiteral("Press your shortcut, speak, press it again \u2014 "
                                             "text appears"),
                        joined(trigger, paste)};
            }
            // Unlike the Shortcut case, the bound Command trigger adds no hint about where to
            // change the chord.
            return {QStringLiteral("Press %1, speak, press it again \u2014 text appears")
                        .arg(keys.dictateKeys),
                    joined(aiCommand, paste)};
        }
    }
    return {};
}

KeysAdvice keysAdvice(const SessionKeys& keys, const DesktopShortcuts* shortcuts, bool byHand) {
    KeysAdvice advice;
    // Outside Wayland every field of the advice stays empty.
    if (!keys.isWayland()) return advice;
    advice.paste = pasteSentence(keys, Place::Button);
    advice.offerConsent = keys.canAskConsent();
    switch (keys.trigger) {
        case SessionKeys::Trigger::HeldKey:
            break;
        case SessionKeys::Trigger::Shortcut:
            advice.trigger = QStringLiteral(
                                 "Your desktop's shortcuts: %1 to dictate, %2 for an "
                                 "AI command. Change them in %3.")
                                 .arg(orNone(keys.dictateKeys), orNone(keys.commandKeys),
                                      shortcutSettingsPlace(keys.desktop));
            break;
        case SessionKeys::Trigger::Pending:
            advice.trigger = QStringLiteral("Asking your desktop for Tandril's shortcuts\u2026");
            break;
        case SessionKeys::Trigger::Command: {
            QStringList bound;
            if (!keys.dictateKeys.isEmpty()) {
                bound << QStringLiteral("press %1 to start a dictation and again to stop it")
                             .arg(keys.dictateKeys);
            }
            if (!keys.commandKeys.isEmpty()) {
                bound << QStringLiteral("%1 starts and ends an AI command").arg(keys.commandKeys);
            }
            // Bound chords are listed in one sentence, joined by semicolons, with dictation first.
            if (!bound.isEmpty()) {
                advice.trigger = QStringLiteral("Your desktop runs Tandril from %1: %2.")
                                     .arg(desktopsShortcuts(keys.desktop), bound.join("; "));
            }
            const bool dictateMissing = keys.dictateKeys.isEmpty();
            const bool commandMissing = keys.commandKeys.isEmpty();
            // With both chords bound, only the place to change them is added, and nothing is
            // offered.
            if (!dictateMissing && !commandMissing) {
                advice.trigger +=
                    QStringLiteral(" Change them in %1.").arg(customShortcutPlace(keys.desktop));
                break;
            }
            // What a click can add to the desktop's settings; the rest is bound by hand.
            bool addsDictate = false;
            bool addsCommand = false;
            QString offered;
            // byHand suppresses every offer to add, so only the commands to bind by hand remain.
            if (keys.canAddShortcuts && shortcuts && !byHand) {
                using Action = DesktopShortcuts::Action;
                const DesktopShortcuts::Offer dictate = shortcuts->offer(Action::Dictate);
                const DesktopShortcuts::Offer command = shortcuts->offer(Action::Command);
                // A chord is offered only for an action that is still missing, has no entry in the
                // desktop's store, and has keys that DesktopShortcuts would use.
                addsDictate = dictateMissing && !shortcuts->entry(Action::Dictate).present &&
                              !dictate.keys.isEmpty();
                addsCommand = commandMissing && !shortcuts->entry(Action::Command).present &&
                              !command.keys.isEmpty();
                QStringList adds;
                QStringList taken;
                if (addsDictate) adds << QStringLiteral("%1 to dictate").arg(dictate.keys);
                if (addsCommand) adds << QStringLiteral("%1 for AI commands").arg(command.keys);
                // Collisions are reported only for actions that are actually being added, and they
                // are placed before the offer sentence.
                for (const auto& [adding, offer] :
                     {std::pair{addsDictate, dictate}, std::pair{addsCommand, command}}) {
                    if (!adding || offer.takenKeys.isEmpty()) continue;
                    taken << QStringLiteral("%1 is already \u201C%2\u201D")
                                 .arg(offer.takenKeys, offer.takenBy);
                }
                if (!adds.isEmpty()) {
                    advice.offerAdd = true;
                    // The user may still bind them by hand instead.
                    advice.offerByHand = true;
                    offered = QStringLiteral("Add Shortcuts puts %1 into %2.")
                                  .arg(adds.join(QStringLiteral(" and ")),
                                       desktopsShortcuts(keys.desktop));
                    if (!taken.isEmpty()) {
                        offered = taken.join(QStringLiteral("; ")) + QStringLiteral(". ") + offered;
                    }
                }
            }
            // Whatever is missing and not offered for adding must be bound by hand, so its command
            // is listed.
            const bool handDictate = dictateMissing && !addsDictate;
            const bool handCommand = commandMissing && !addsCommand;
            if (handDictate) advice.commands << toggleDictationCommand(keys.program);
            if (handCommand) advice.commands << toggleCommandCommand(keys.program);
            QString byHand;
            if (!advice.commands.isEmpty()) {
                // Example: if the dictate chord is offered for adding but the AI chord is not
                // addable, one command remains, the AI one, and the third wording is chosen.
                byHand = advice.commands.size() == 2
                             ? QStringLiteral(
                                   "Bind these commands to keys in %1: the first "
                                   "starts and stops a dictation, the second an AI "
                                   "command.")
                         : handDictate ? QStringLiteral(
                                             "Bind this command to a key in %1: "
                                             "each press starts or stops a "
                                             "dictation.")
                                       : QStringLiteral(
                                             "Bind this command to a key in %1 "
                                             "for AI commands.");
                byHand = byHand.arg(customShortcutPlace(keys.desktop));
            }
            // Said only while the dictate chord is missing; joined appends it after any sentence
            // about bound chords.
            const QString none = dictateMissing
                                     ? QStringLiteral(
                                           "Your desktop offers apps no global shortcuts: "
                                           "Tandril runs from a shortcut in the desktop's "
                                           "keyboard settings.")
                                     : QString();
            advice.trigger = joined(advice.trigger, none);
            // The Add Shortcuts sentence comes before the instruction to bind by hand; either may
            // be empty.
            advice.offer = joined(offered, byHand);
            break;
        }
    }
    return advice;
}

void ShortcutsAddition::add(DesktopShortcuts& shortcuts, const SessionKeys& keys) {
    // The keys seen before the click are kept so that text can later say which chords stayed as
    // they were.
    before_ = keys;
    // What add reports for this click; standing later filters it against what the store still
    // holds.
    added_ = shortcuts.add();
    clicked_ = true;
}

std::vector<DesktopShortcuts::Added> ShortcutsAddition::standing(
    const DesktopShortcuts& shortcuts) const {
    std::vector<DesktopShortcuts::Added> kept;
    for (const DesktopShortcuts::Added& one : added_) {
        // An added entry that the user has since removed from the desktop's store is left out.
        if (shortcuts.entry(one.action).present) kept.push_back(one);
    }
    return kept;
}

bool ShortcutsAddition::pending(const DesktopShortcuts* shortcuts) const {
    // Before any click nothing is pending, whatever the store is doing.
    return clicked_ && shortcuts && shortcuts->adding();
}

bool ShortcutsAddition::failed(const DesktopShortcuts* shortcuts) const {
    // A failure counts only once adding is over, an error is reported, and nothing from the click
    // still stands; a partial success is not a failure.
    return clicked_ && shortcuts && !shortcuts->adding() && !shortcuts->addFailure().isEmpty() &&
           standing(*shortcuts).empty();
}

QString ShortcutsAddition::text(const DesktopShortcuts* shortcuts) const {
    if (!clicked_ || !shortcuts) return {};
    // Nothing is said to have been added before the store has kept it.
    if (shortcuts->adding()) {
        return QStringLiteral("Adding to %1\u2026").arg(desktopsShortcuts(before_.desktop));
    }
    const QString failure = shortcuts->addFailure();
    const std::vector<DesktopShortcuts::Added> kept = standing(*shortcuts);
    if (kept.empty()) {
        // Refused, or nothing was free to add; gone since by the user's hand,
        // the click's outcome is old news.
        if (!failure.isEmpty()) return failure;
        // With no failure text, an empty added_ means nothing was added at all, while entries that
        // have all been removed since produce no text.
        return added_.empty() ? QStringLiteral("Nothing could be added.") : QString();
    }
    QStringList added;
    // What was bound before and stays is said too: the card tells the whole.
    QString keptDictate = before_.dictateKeys;
    QString keptCommand = before_.commandKeys;
    for (const DesktopShortcuts::Added& one : kept) {
        if (one.action == DesktopShortcuts::Action::Dictate) {
            added << QStringLiteral("%1 dictates").arg(one.keys);
            // A newly added chord replaces the one from before, so the "as before" mention for
            // that action is cleared.
            keptDictate.clear();
        } else {
            added << QStringLiteral("%1 starts an AI command").arg(one.keys);
            keptCommand.clear();
        }
    }
    QString before;
    if (!keptDictate.isEmpty()) {
        before += QStringLiteral(" %1 dictates, as before.").arg(keptDictate);
    }
    if (!keptCommand.isEmpty()) {
        before += QStringLiteral(" %1 starts an AI command, as before.").arg(keptCommand);
    }
    // What the desktop's settings did not take comes first.
    const QString failed = failure.isEmpty() ? QString() : failure + QLatin1Char(' ');
    // Example: adding only the AI chord K while dictate chord D was already bound gives "Added to
    // …: K starts an AI command. D dictates, as before. Change them in …".
    return failed + QStringLiteral("Added to %1: %2.%3 Change them in %4.")
                        .arg(desktopsShortcuts(before_.desktop), added.join(QStringLiteral(", ")),
                             before, customShortcutPlace(before_.desktop));
}

bool keysWorkFully(const SessionKeys& keys) {
    if (!keys.isWayland()) return true;
    // Full function needs a working trigger, permission to press keys and a clipboard that reaches
    // apps. Any Shortcut trigger counts as working, but Command only once it is bound.
    const bool triggerWorks =
        keys.trigger == SessionKeys::Trigger::Shortcut || commandRoadBound(keys);
    return triggerWorks && keys.pressesKeys() && keys.clipboardReachesApps;
}

QString keysCardNote(const SessionKeys& keys) {
    // Called without DesktopShortcuts, so offerAdd stays false and the note lists only the
    // commands to bind by hand.
    const KeysAdvice advice = keysAdvice(keys, nullptr);
    QString note = joined(advice.trigger, advice.offer);
    for (const QString& command : advice.commands) {
        // A command already quoted inside the note is not repeated; any other is appended in curly
        // quotes.
        if (!note.contains(command)) note += QStringLiteral(" \u201C") + command + u'\u201D';
    }
    return joined(note, advice.paste);
}

TriggerRowText triggerRowText(const SessionKeys& keys) {
    switch (keys.trigger) {
        case SessionKeys::Trigger::HeldKey:
            return {};
        case SessionKeys::Trigger::Shortcut:
            return {orNone(keys.dictateKeys),
                    QStringLiteral("Set by your desktop. AI command: %1. Change them in %2.")
                        .arg(orNone(keys.commandKeys), shortcutSettingsPlace(keys.desktop))};
        case SessionKeys::Trigger::Pending:
            return {QStringLiteral("Asking your desktop\u2026"),
                    QStringLiteral("Tandril is asking your desktop for its shortcuts.")};
        case SessionKeys::Trigger::Command:
            // The Command trigger without a chord reads "(none set)", like an unset Shortcut.
            if (commandRoadBound(keys)) {
                return {keys.dictateKeys,
                        QStringLiteral("A shortcut in %1: each press starts or stops a "
                                       "dictation. AI command: %2. Change them in %3.")
                            .arg(desktopsShortcuts(keys.desktop), orNone(keys.commandKeys),
                                 customShortcutPlace(keys.desktop))};
            }
            return {QStringLiteral("(none set)"),
                    QStringLiteral("Your desktop has no global shortcuts for apps: Tandril runs "
                                   "from a shortcut in %1.")
                        .arg(customShortcutPlace(keys.desktop))};
    }
    return {};
}

TriggerRowText pasteRowText(const SessionKeys& keys) {
    // Granted returns at once with its own explanation; every other consent state uses the Button
    // form of the paste sentence.
    if (!keys.isWayland()) return {};
    QString value;
    switch (keys.consent) {
        case SessionKeys::Consent::Granted:
            return {QStringLiteral("Allowed"),
                    joined(QStringLiteral("Tandril presses Ctrl+V to paste what you dictate."),
                           clipboardSentence(keys))};
        case SessionKeys::Consent::NotAsked:
            value = QStringLiteral("Not asked yet");
            break;
        case SessionKeys::Consent::Asking:
            value = QStringLiteral("Asking\u2026");
            break;
        case SessionKeys::Consent::Refused:
            value = QStringLiteral("Not allowed");
            break;
        case SessionKeys::Consent::Closed:
            value = QStringLiteral("Ended");
            break;
        case SessionKeys::Consent::Unavailable:
            value = QStringLiteral("Not possible here");
            break;
    }
    return {value, pasteSentence(keys, Place::Button)};
}

}  // namespace pralo
