#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include <QString>
#include <QStringView>

namespace pralo {

// The desktop's own keyboard settings, where they can hold custom shortcuts
// that run a command (GNOME's keyboard settings): the program's two toggle
// commands are added there at the user's click, on chords nothing else holds.
// Main thread.
class DesktopShortcuts {
public:
    enum class Action { Dictate, Command };

    // What the desktop holds for one of the program's commands.
    struct Entry {
        bool present = false;  // a custom shortcut runs the command
        QString keys;          // its chord as shown ("Ctrl+Alt+Space"); empty when it has none
        bool operator==(const Entry&) const = default;
    };

    // The chord an add would bind for an action. When the preferred chord is
    // taken, which one and by what ("Activate the window menu", or the name
    // of a custom shortcut).
    struct Offer {
        QString keys;  // empty when no chord the program proposes is free
        QString takenKeys;
        QString takenBy;
        bool operator==(const Offer&) const = default;
    };

    struct Added {
        Action action;
        QString keys;
        bool operator==(const Added&) const = default;
    };

    virtual ~DesktopShortcuts() = default;

    virtual Entry entry(Action action) const = 0;
    virtual Offer offer(Action action) const = 0;
    // Adds a custom shortcut for each action that none runs yet, on its
    // offered chord; returns what was added (nothing when nothing could be).
    // A shortcut the desktop's settings did not take is not added, and
    // addFailure() says why. Never waits for the settings' store: one that
    // answers later and did not keep a shortcut has it taken out then,
    // addFailure() saying why, and the change is announced (setOnChanged).
    virtual std::vector<Added> add() = 0;
    // What the last add could not write, in a sentence for the person; empty
    // when it wrote all it meant to.
    virtual QString addFailure() const { return {}; }
    // An add whose writes the settings' store has not answered for yet; its
    // end is announced (setOnChanged).
    virtual bool adding() const { return false; }
    // `changed` runs whenever the custom shortcuts change (the user edits
    // them in the desktop's settings, or an add).
    virtual void setOnChanged(std::function<void()> changed) = 0;

    // The option that makes a launch of the program an action's command.
    static QString option(Action action) {
        return action == Action::Dictate ? QStringLiteral("--toggle-dictation")
                                         : QStringLiteral("--toggle-command");
    }
    // The command that runs `program` for `action`, as a shell reads it: the
    // program quoted where it holds more than plain path characters.
    static QString command(const QString& program, Action action) {
        const bool plain =
            !program.isEmpty() && std::all_of(program.begin(), program.end(), [](QChar c) {
                return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                       (c >= u'0' && c <= u'9') || QStringView(u"_./+-").contains(c);
            });
        QString quoted = program;
        if (!plain) {
            quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
            quoted = QLatin1Char('\'') + quoted + QLatin1Char('\'');
        }
        return quoted + QLatin1Char(' ') + option(action);
    }

    // Where the desktop's settings can take the shortcuts; null elsewhere.
    static DesktopShortcuts* shared() { return slot(); }
    static void setShared(DesktopShortcuts* shortcuts) { slot() = shortcuts; }

private:
    static DesktopShortcuts*& slot() {
        static DesktopShortcuts* instance = nullptr;
        return instance;
    }
};

}  // namespace pralo
