#pragma once

#include <QWidget>

#include "ui/meeting_tab/meeting_tab_screens.h"

class QLabel;
class QTextEdit;

namespace pralo {

class FlatButton;
class MeetingModeController;
class MeetingTabState;
class MissingPartsRow;

// The review after a run in transcription mode: subject and status line, the
// whole text, and Clear, Email, Copy All, Export .md and New Session.
class TranscriptionReview : public QWidget {
    Q_OBJECT
public:
    TranscriptionReview(MeetingModeController& controller, MeetingTabState& state,
                        QWidget* parent = nullptr);

    // Hidden while the subject is empty.
    QLabel* subjectLabel() const { return subject_; }
    QLabel* statusLine() const { return status_; }
    QTextEdit* transcriptText() const { return text_; }
    FlatButton* clearButton() const { return clear_; }
    FlatButton* emailButton() const { return email_; }
    FlatButton* copyAllButton() const { return copyAll_; }
    FlatButton* exportButton() const { return export_; }
    FlatButton* newSessionButton() const { return newSession_; }

    // Empties the run's segments, subject, AI notes and the user's notes; the
    // view switch then leaves the review. Nothing happens while the run is
    // still finishing (the buttons are disabled then); a run that could not be
    // saved is emptied only once the user has agreed to lose it.
    void clearTranscriptionResult();
    // The export's suggested file name.
    static QString exportFileName(const MeetingModeController& controller);

private:
    void sendEmail();
    // Redraws the header and the text from the controller.
    void render();

    MeetingModeController& controller_;
    MeetingTabState& state_;
    QLabel* subject_;
    QLabel* status_;
    QTextEdit* text_;
    FlatButton* clear_;
    FlatButton* email_;
    FlatButton* copyAll_;
    FlatButton* export_;
    FlatButton* newSession_;
};

// Above either review while the meeting's stop is finishing: a spinner and
// that the last parts are still on their way.
class StoppingRow : public QWidget {
    Q_OBJECT
public:
    // What the row says.
    static QString text();
    StoppingRow(MeetingModeController& controller, QWidget* parent = nullptr);

    QLabel* message() const { return message_; }

private:
    void render();

    MeetingModeController& controller_;
    QLabel* message_;
};

// Above either review while the meeting's file could not be written: why,
// that the meeting is kept, "Discard" (after a question) and "Try Again".
class SaveProblemRow : public QWidget {
    Q_OBJECT
public:
    SaveProblemRow(MeetingModeController& controller, QWidget* parent = nullptr);

    QLabel* message() const { return message_; }
    FlatButton* discardButton() const { return discard_; }
    FlatButton* retryButton() const { return retry_; }
    // The text shown for a write into `folder` that failed with `error`, the
    // system's description of error number `errorNumber`: with what to do
    // about that cause.
    static QString messageFor(const QString& error, int errorNumber, const QString& folder);

private:
    void render();

    MeetingModeController& controller_;
    QLabel* message_;
    FlatButton* discard_;
    FlatButton* retry_;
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
    StoppingRow* stoppingRow() const { return stopping_; }
    SaveProblemRow* saveProblem() const { return saveProblem_; }
    // The meeting's parts not transcribed yet, with "Try Again"; hidden while
    // none is missing and while the stop (which sends them again) finishes.
    MissingPartsRow* missingParts() const { return missingParts_; }

private:
    StoppingRow* stopping_;
    SaveProblemRow* saveProblem_;
    MissingPartsRow* missingParts_;
    QWidget* body_;
};

}  // namespace pralo
