#pragma once

#include <functional>
#include <vector>

#include <QString>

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
    virtual std::vector<Added> add() = 0;
    // `changed` runs whenever the custom shortcuts change (the user edits
    // them in the desktop's settings, or an add).
    virtual void setOnChanged(std::function<void()> changed) = 0;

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
