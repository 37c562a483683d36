#pragma once

#include "platform/desktop_shortcuts.h"

namespace pralo::test {

// A desktop whose keyboard settings take custom shortcuts, as the test sets
// them: what runs each command, what an add would bind, and the adds asked for.
class FakeDesktopShortcuts : public DesktopShortcuts {
public:
    Entry dictate;
    Entry command;
    Offer dictateOffer{QStringLiteral("Ctrl+Alt+Space"), {}, {}};
    Offer commandOffer{QStringLiteral("Ctrl+Alt+Shift+Space"), {}, {}};
    int adds = 0;
    // When set, the desktop's settings do not take the AI command's shortcut,
    // and this says why.
    QString commandRefused;
    // When set, they take neither, and this says why (also when set after an
    // add: a store that dropped what it took).
    QString refused;
    // The store has not answered for the last add yet.
    bool storing = false;

    Entry entry(Action action) const override {
        return action == Action::Dictate ? dictate : command;
    }
    Offer offer(Action action) const override {
        return action == Action::Dictate ? dictateOffer : commandOffer;
    }
    std::vector<Added> add() override {
        ++adds;
        std::vector<Added> added;
        if (!refused.isEmpty()) return added;
        if (!dictate.present && !dictateOffer.keys.isEmpty()) {
            dictate = {true, dictateOffer.keys};
            added.push_back({Action::Dictate, dictateOffer.keys});
        }
        if (!command.present && !commandOffer.keys.isEmpty() && commandRefused.isEmpty()) {
            command = {true, commandOffer.keys};
            added.push_back({Action::Command, commandOffer.keys});
        }
        if (changed_) changed_();
        return added;
    }
    QString addFailure() const override { return !refused.isEmpty() ? refused : commandRefused; }
    bool adding() const override { return storing; }
    void setOnChanged(std::function<void()> changed) override { changed_ = std::move(changed); }

private:
    std::function<void()> changed_;
};

}  // namespace pralo::test
