#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "core/session_keys.h"

class QLabel;

namespace pralo {

class CommandRow;
class TextLinkButton;
class ValueRow;

// The Hotkey card's rows on a Wayland session: the trigger as the desktop
// binds it ("Add Shortcuts" where its settings take the program's commands at
// a click, else the commands to bind by hand, each on one line with "Copy"),
// and the paste keys with the desktop's consent ("Allow Pasting" asks it
// again). Follows the desktop's answers as they arrive.
class DesktopKeysSection : public QWidget {
    Q_OBJECT
public:
    explicit DesktopKeysSection(std::function<SessionKeys()> sessionKeys,
                                QWidget* parent = nullptr);
    void refresh();

    ValueRow* triggerRow() const { return trigger_; }
    ValueRow* pasteRow() const { return paste_; }

private:
    void addShortcuts();

    std::function<SessionKeys()> sessionKeys_;
    SessionKeys keys_;
    ShortcutsAddition addition_;  // what "Add Shortcuts" did, said from then on
    ValueRow* trigger_;
    QWidget* offerRow_;
    QLabel* offer_;
    TextLinkButton* add_;
    CommandRow* commands_[2];
    ValueRow* paste_;
    TextLinkButton* allow_;
};

}  // namespace pralo
