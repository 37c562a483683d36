#pragma once

#include <QString>
#include <QWidget>

#include "core/session_keys.h"

class QLabel;

namespace pralo {

class CommandRow;
class CapsuleButton;
class TextButton;

// What the keys card says on a Wayland session, with what it can do about it:
// what starts a dictation here (with "Add Shortcuts" where the desktop's
// settings take the program's commands at a click, and below it the secondary
// "Bind them by hand instead"; or the commands to bind by hand, each on one
// line with "Copy"), and whether the paste keys are pressed (with "Allow
// Pasting" to ask the desktop again). Follows the desktop's answers as they
// arrive. What "Add Shortcuts" did is told to a screen reader as it comes;
// where the desktop's settings took none of it (at once or a moment later)
// the card says why, and "Bind them by hand instead" stays, with the
// keyboard.
class DesktopKeysPanel : public QWidget {
    Q_OBJECT
public:
    explicit DesktopKeysPanel(QWidget* parent = nullptr);
    void refresh(const SessionKeys& keys);

    QString triggerText() const;
    QString pasteText() const;
    // The user chose to bind the commands by hand rather than add them.
    bool bindsByHand() const { return byHand_; }
    // What the card offers to do now about a missing chord, as a hint
    // elsewhere on the step names it ("click Add Shortcuts above, or Bind
    // them by hand instead").
    QString chordOffers() const;

signals:
    void bindByHandChosen();

private:
    void addShortcuts();
    void allowPasting();

    SessionKeys keys_;
    ShortcutsAddition addition_;  // what "Add Shortcuts" did, said from then on
    bool byHand_ = false;
    bool failureSeen_ = false;
    QLabel* outcome_;
    QLabel* trigger_;
    CapsuleButton* add_;
    // The secondary way beside the click: the commands, to bind by hand.
    TextButton* byHandButton_;
    CommandRow* commands_[2];
    QLabel* paste_;
    CapsuleButton* allow_;
};

}  // namespace pralo
