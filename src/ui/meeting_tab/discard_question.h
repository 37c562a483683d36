#pragma once

#include <optional>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;

namespace pralo {

class FlatButton;
class MeetingModeController;

// The question asked before a meeting whose file could not be written is let
// go, in the Meeting tab's own look: a card over the dimmed review with the
// question, where an earlier part of the meeting stays (when one was saved),
// "Discard" and "Keep". While it is open it keeps the keyboard and the mouse
// to itself: Tab, Shift+Tab and the arrow keys move between its buttons,
// Return, Enter and Space press the one with the focus (Keep when it opens),
// Escape keeps. The meeting's auto-send countdown waits meanwhile. It closes
// by itself, changing nothing, when the meeting no longer needs it (saved by
// a Try Again still under way, or emptied elsewhere).
class DiscardQuestion : public QWidget {
    Q_OBJECT
public:
    // "This meeting is not saved. Discard it?"
    static QString question();
    // What the question adds when a write of the meeting that succeeded
    // before the disk filled left part of it in its file at `savedAt`; empty
    // when nothing of it was saved.
    static QString savedPartText(const std::optional<QDateTime>& savedAt);

    // Opens the question over the review `from` belongs to (its review frame,
    // else its window), or gives the focus back to the one open there.
    static DiscardQuestion* ask(QWidget* from, MeetingModeController& controller);
    // The question open over the review `from` belongs to; null when none is.
    static DiscardQuestion* openOver(QWidget* from);

    ~DiscardQuestion() override;

    QWidget* card() const { return card_; }
    QLabel* questionLabel() const { return question_; }
    // Hidden when nothing of the meeting was saved.
    QLabel* savedPartLabel() const { return savedPart_; }
    FlatButton* keepButton() const { return keep_; }
    FlatButton* discardButton() const { return discard_; }

    // The answers: the meeting stays, or it is let go. Either closes the
    // question and lets the countdown go on.
    void keep();
    void discard();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DiscardQuestion(QWidget* host, MeetingModeController& controller);
    // Closes the question once: the countdown goes on, the focus returns to
    // where it was when `restoreFocus` (the meeting stays on show).
    void finish(bool restoreFocus);
    // Closes it, changing nothing, once the meeting needs no question.
    void followMeeting();
    // Over the whole host, the card at most 360 wide.
    void place();
    static QWidget* hostOf(QWidget* from);

    QPointer<QWidget> host_;
    QPointer<MeetingModeController> controller_;
    QPointer<QWidget> focusBefore_;
    QWidget* card_;
    QLabel* question_;
    QLabel* savedPart_;
    FlatButton* discard_;
    FlatButton* keep_;
    QMetaObject::Connection focusTrap_;
    bool finished_ = false;
};

}  // namespace pralo
