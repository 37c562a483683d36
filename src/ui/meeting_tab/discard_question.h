#pragma once

#include <optional>

#include <QDateTime>
#include <QPointer>
#include <QString>

#include "ui/meeting_tab/meeting_question.h"

namespace pralo {

class MeetingModeController;

// The question asked before a meeting whose file could not be written is let
// go, over the dimmed review: the question, where an earlier part of the
// meeting stays (when one was saved), "Discard" and "Keep" (see
// MeetingQuestion for the keyboard). The meeting's auto-send countdown waits
// meanwhile. It closes by itself, changing nothing, when the meeting no
// longer needs it (saved by a Try Again still under way, or emptied
// elsewhere).
class DiscardQuestion : public MeetingQuestion {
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

    // Hidden when nothing of the meeting was saved.
    QLabel* savedPartLabel() const { return detailLabel(); }
    FlatButton* discardButton() const { return loseButton(); }

    // The answers: the meeting stays, or it is let go. Either closes the
    // question and lets the countdown go on.
    void discard() { lose(); }

protected:
    void closing() override;

private:
    DiscardQuestion(QWidget* host, MeetingModeController& controller);
    // Closes it, changing nothing, once the meeting needs no question.
    void followMeeting();
    static QWidget* hostOf(QWidget* from);

    QPointer<MeetingModeController> controller_;
    bool released_ = false;
};

}  // namespace pralo
