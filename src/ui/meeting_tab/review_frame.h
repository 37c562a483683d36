#pragma once

#include <QWidget>

#include "ui/meeting_tab/meeting_tab_screens.h"

class QLabel;
class QTextEdit;

namespace pralo {

class FlatButton;
class MeetingModeController;
class MeetingTabState;

// The review after a run in transcription mode: subject and status line, the
// whole text, and Clear, Email, Copy All, Export .md and New Session.
class TranscriptionReview : public QWidget {
    Q_OBJECT
public:
    TranscriptionReview(MeetingModeController& controller, MeetingTabState& state,
                        QWidget* parent = nullptr);

    // Null when the subject is empty.
    QLabel* subjectLabel() const { return subject_; }
    QLabel* statusLine() const { return status_; }
    QTextEdit* transcriptText() const { return text_; }
    FlatButton* clearButton() const { return clear_; }
    FlatButton* emailButton() const { return email_; }
    FlatButton* copyAllButton() const { return copyAll_; }
    FlatButton* exportButton() const { return export_; }
    FlatButton* newSessionButton() const { return newSession_; }

    // Empties the run's segments, subject, AI notes and the user's notes; the
    // view switch then leaves the review.
    static void clearTranscriptionResult(MeetingModeController& controller);
    // The export's suggested file name.
    static QString exportFileName(const MeetingModeController& controller);

private:
    void sendEmail();

    MeetingModeController& controller_;
    MeetingTabState& state_;
    QLabel* subject_ = nullptr;
    QLabel* status_;
    QTextEdit* text_;
    FlatButton* clear_;
    FlatButton* email_;
    FlatButton* copyAll_;
    FlatButton* export_;
    FlatButton* newSession_;
};

// The review frame: the transcription review after a run in transcription
// mode, the meeting review (built by `meetingReview`) otherwise. The mode is
// the finished run's; nothing in the review changes it.
class ReviewFrame : public QWidget {
    Q_OBJECT
public:
    ReviewFrame(MeetingModeController& controller, MeetingTabState& state,
                const MeetingTabScreens::MeetingReviewFactory& meetingReview,
                QWidget* parent = nullptr);

    QWidget* body() const { return body_; }

private:
    QWidget* body_;
};

}  // namespace pralo
