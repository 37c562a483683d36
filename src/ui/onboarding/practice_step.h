#pragma once

#include <memory>

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace pralo {

class AudioRecorder;
class ChordOffer;
class KeyCapView;
class OnboardingState;
class PillButton;
class StepKeyWatch;

// The status texts of a try being transcribed; each try shows one at random.
const QStringList& practiceProcessingTexts();

// The practice dictation: the user holds the trigger key, speaks and lets
// go (or, where the desktop runs a command for the trigger, presses it, speaks
// and presses it again), and sees what the speech service made of it. While on screen the step
// keeps the global listener paused, watches the key in its own window,
// records with a recorder of its own and sends the first chunk of each
// recording to the shared transcriber. A running recording ends when the key
// is released or the window stops being active, and is dropped when the step
// goes; after a success the microphone is never left recording.
class PracticeStep : public QWidget {
    Q_OBJECT
public:
    explicit PracticeStep(OnboardingState& state, QWidget* parent = nullptr);
    ~PracticeStep() override;

    QString statusText() const { return statusText_; }
    QColor statusColor() const { return statusColor_; }
    QString transcribedText() const { return transcribedText_; }
    bool isRecording() const { return recorder_ != nullptr; }
    bool isListening() const;
    // Tries sent to the transcriber whose answer has not come back yet.
    int triesInFlight() const { return *triesInFlight_; }

    void beginListening();
    void endListening();
    void handleFlagsChanged(quint64 flags, const QString& keyName);
    void startRecording();
    void stopAndTranscribe();
    void handleResult(const QString& text);
    void handleFailure();
    void advance();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The status before a try: press (or hold) the trigger named so.
    QString idleStatus(const QString& name) const;
    // The key cap names the chord the desktop binds now; with none bound on
    // a desktop that runs a command for the trigger, a way to one instead.
    void followTrigger();
    void setStatus(const QString& text, const QColor& color);
    void setTranscribed(const QString& text);
    void refreshButton();

    OnboardingState& state_;
    // Each press of the desktop's shortcut starts or stops (a command it runs).
    bool toggles_ = false;
    std::unique_ptr<AudioRecorder> recorder_;
    StepKeyWatch* watch_;
    QString statusText_;
    QColor statusColor_;
    QString transcribedText_;
    std::shared_ptr<int> triesInFlight_ = std::make_shared<int>(0);
    // How the trigger is used; where a command starts and stops (the
    // status line names its chord), said by the status line alone.
    QLabel* subtitle_;
    QLabel* status_;
    QLabel* transcribed_;
    KeyCapView* key_;
    ChordOffer* offer_;
    PillButton* button_;
};

QWidget* makePracticeStep(OnboardingState& state);

}  // namespace pralo
