#pragma once

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QWidget>

#include "meeting/meeting_types.h"
#include "surfaces/painted_button.h"

class QButtonGroup;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace pralo {

class ChipScrollArea;
class FlatButton;
class MeetingModeController;
class MeetingTabState;
class MiniSwitch;

// The mode icon of a saved meeting's row: "waveform" for a transcription,
// else "sparkles" when it has AI notes, else none (empty).
QString pastMeetingModeIcon(const PastMeeting& meeting);

// A saved meeting in the start panel's recent list: its title, its date and
// duration, its mode icon and a chevron, on a card. A click opens it.
class RecentMeetingRow : public PaintedButton {
    Q_OBJECT
public:
    RecentMeetingRow(const PastMeeting& meeting, QWidget* parent = nullptr);
    const PastMeeting& meeting() const { return meeting_; }
    // The second line: the date, then " · " and the duration when there is one.
    QString dateLine() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PastMeeting meeting_;
};

// The Meeting tab's resting screen: subject, mode and template chips, the
// system-audio switch, the start button (held while the last meeting is still
// being stopped) and the three newest saved meetings.
// Every control writes the controller at once; it keeps no state of its own.
class StartPanel : public QWidget {
    Q_OBJECT
public:
    StartPanel(MeetingModeController& controller, MeetingTabState& state,
               std::function<void()> onStartMeeting, QWidget* parent = nullptr);

    QLineEdit* subjectField() const { return subject_; }
    FlatButton* transcriptionChip() const { return transcriptionChip_; }
    const QList<FlatButton*>& templateChips() const { return templateChips_; }
    MiniSwitch* systemAudioSwitch() const { return systemAudio_; }
    FlatButton* startButton() const { return start_; }
    // Null while there is no saved meeting.
    FlatButton* viewAllButton() const { return viewAll_; }
    QList<RecentMeetingRow*> recentRows() const;

private:
    // A chip became checked: the mode, then the template (when given).
    void choose(MeetingMode mode, std::optional<MeetingTemplate> meetingTemplate);
    void followMode();
    void followStartButton();
    void followSystemAudio();
    void rebuildRecent();

    MeetingModeController& controller_;
    MeetingTabState& state_;
    QLineEdit* subject_;
    FlatButton* transcriptionChip_;
    QList<FlatButton*> templateChips_;
    QButtonGroup* chipGroup_;
    ChipScrollArea* chipScroll_;
    bool choosing_ = false;
    QLabel* speakerIcon_;
    MiniSwitch* systemAudio_;
    FlatButton* start_;
    QWidget* recent_;
    FlatButton* viewAll_ = nullptr;
};

}  // namespace pralo
