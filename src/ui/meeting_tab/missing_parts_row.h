#pragma once

#include <QWidget>

class QLabel;

namespace pralo {

class FlatButton;

// The line that says how many parts of a meeting are not transcribed yet,
// with "Try Again" to send them to the speech service again. The review of
// the meeting just stopped and the view of a saved meeting both show it; it
// is hidden while no part is missing. While they are being sent the line says
// so and the button is disabled, its text "Trying Again...".
class MissingPartsRow : public QWidget {
    Q_OBJECT
public:
    // What the line says for `count` missing parts, and while they are being
    // sent.
    static QString messageFor(int count, bool sending = false);

    explicit MissingPartsRow(QWidget* parent = nullptr);

    void setCount(int count);
    int count() const { return count_; }
    void setRetrying(bool retrying);
    bool isRetrying() const { return retrying_; }

    QLabel* message() const { return message_; }
    FlatButton* retryButton() const { return retry_; }

signals:
    // "Try Again" was pressed (by click, key or a screen reader's action).
    void retryRequested();

private:
    void render();

    QLabel* message_;
    FlatButton* retry_;
    int count_ = 0;
    bool retrying_ = false;
};

}  // namespace pralo
