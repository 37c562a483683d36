#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

class QAbstractButton;
class QLineEdit;

namespace pralo {

// A command for the user to bind in the desktop's settings, with its Copy
// button beside it (made by the window, in its own look): the command shown
// whole on one line (never broken inside it), selectable and read-only; the
// button, not the field, is the keyboard's stop. Its parts are named
// "keysCommand<index>" and "copyCommand<index>".
class CommandRow : public QWidget {
    Q_OBJECT
public:
    CommandRow(int index, const QFont& font, const QColor& color, QAbstractButton* copy,
               QWidget* parent = nullptr);
    void setCommand(const QString& command);
    QString command() const;

private:
    QLineEdit* field_;
    QAbstractButton* copy_;
};

}  // namespace pralo
