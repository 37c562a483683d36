#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace pralo {

class FlatButton;

// A question asked before something of a meeting is lost, in the Meeting
// tab's own look: a card over the dimmed view `host` with the question, an
// optional line below it, the answer that loses it (red) and the one that
// keeps it (the filled default). While it is open it keeps the keyboard and
// the mouse to itself: Tab, Shift+Tab and the arrow keys move between its
// buttons, Return, Enter and Space press the one with the focus (the keeping
// one when it opens), Escape keeps. Screen readers hear it as an alert.
class MeetingQuestion : public QWidget {
    Q_OBJECT
public:
    ~MeetingQuestion() override;

    QWidget* card() const { return card_; }
    QLabel* questionLabel() const { return question_; }
    // Hidden when the question has no further line.
    QLabel* detailLabel() const { return detail_; }
    FlatButton* keepButton() const { return keep_; }
    FlatButton* loseButton() const { return lose_; }
    bool isFinished() const { return finished_; }

    // The answers: each closes the question once and says so.
    void keep();
    void lose();

signals:
    void kept();
    void lost();

protected:
    // Builds the question over the whole of `host` (a child of it); the
    // caller shows it with open().
    MeetingQuestion(QWidget* host, const QString& question, const QString& detail,
                    const QString& loseText, const QString& keepText);
    // Shows it on top with the keeping answer focused, and tells screen readers.
    void open();
    // Closes it once, answering nothing: the focus returns to where it was
    // when `restoreFocus`.
    void finish(bool restoreFocus);
    // Called once as the question closes, before the answer's signal.
    virtual void closing() {}

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget* host() const { return host_; }

private:
    // Over the whole host, the card at most 360 wide.
    void place();

    QPointer<QWidget> host_;
    QPointer<QWidget> focusBefore_;
    QWidget* card_;
    QLabel* question_;
    QLabel* detail_;
    FlatButton* lose_;
    FlatButton* keep_;
    QMetaObject::Connection focusTrap_;
    bool finished_ = false;
};

// The question before a saved meeting is deleted where no trash can take it:
// "Delete this meeting for good?", why, "Delete" and "Keep".
class DeleteMeetingQuestion : public MeetingQuestion {
    Q_OBJECT
public:
    static QString question();
    static QString detail();
    // Opens the question over `host`, or gives the focus back to the one open
    // there.
    static DeleteMeetingQuestion* ask(QWidget* host);
    static DeleteMeetingQuestion* openOver(QWidget* host);

private:
    explicit DeleteMeetingQuestion(QWidget* host);
};

}  // namespace pralo
