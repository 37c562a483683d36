#pragma once

#include <memory>
#include <optional>

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

#include "core/time_service.h"
#include "speech/voice_profile.h"

class QHBoxLayout;
class QLabel;

namespace pralo {

class AudioRecorder;
class ChordOffer;
class KeyCapView;
class OnboardingState;
class PillButton;
class StepKeyWatch;

// The passage the user reads for the voice profile, line by line.
const QStringList& voiceProfilePassage();

// The ring that fills as speech is heard: a faint track, the arc of the
// captured fraction (in the success colour once full), and in the middle a
// waveform while recording or a microphone otherwise.
class SpeechRing : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal shownFraction READ shownFraction WRITE setShownFraction)
public:
    explicit SpeechRing(QWidget* parent = nullptr);
    void set(qreal fraction, bool full, bool recording);
    qreal fraction() const { return fraction_; }
    bool isFull() const { return full_; }
    qreal shownFraction() const { return shown_; }
    void setShownFraction(qreal fraction);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal fraction_ = 0;
    qreal shown_ = 0;
    bool full_ = false;
    bool recording_ = false;
};

// The voice profile: the user holds the trigger key and reads the passage;
// a 1/30 s tick counts the ticks in which the microphone hears speech. A
// release after 5 s of speech, or reading on to the last line with at least
// 10 s, turns the recording into the voice profile, saves it and switches
// voice isolation on. Listens like the practice step: the global listener is
// paused while the step is on screen, and a running recording ends when the
// key is released or the window stops being active.
class VoiceProfileStep : public QWidget {
    Q_OBJECT
public:
    explicit VoiceProfileStep(OnboardingState& state, QWidget* parent = nullptr);
    ~VoiceProfileStep() override;

    // Speech is counted in whole ticks of 1/30 s.
    static constexpr int kTicksPerSecond = 30;
    static constexpr int kMinSpeechTicks = 300;  // 10 s: enough, may finish by itself
    static constexpr int kAttemptTicks = 150;    // 5 s: a release makes a profile
    static constexpr int kTicksPerLine = 60;     // 2 s of speech a line
    static constexpr int kLastLine = 19;
    static constexpr float kSpeechLevel = 0.06f;
    static constexpr TimeService::Duration kTick{33};

    int speechTicks() const { return speechTicks_; }
    double speechAccumulated() const { return double(speechTicks_) / kTicksPerSecond; }
    int chunkIndex() const { return chunkIndex_; }
    bool isKeyPressed() const { return isKeyPressed_; }
    bool isRecording() const { return isRecording_; }
    bool hasMicrophoneOpen() const { return recorder_ != nullptr; }
    bool isDone() const { return isDone_; }
    bool isTicking() const { return timer_.has_value(); }
    bool isCreating() const { return creating_; }
    bool isListening() const;
    const std::optional<VoiceProfileData>& profileResult() const { return profileResult_; }
    QString statusText() const { return statusText_; }
    QColor statusColor() const { return statusColor_; }
    // The line under the result title: "Male · 118Hz".
    static QString profileLine(const VoiceProfileData& profile);

    void beginListening();
    void endListening();
    void handleFlagsChanged(quint64 flags, const QString& keyName);
    void startRecording();
    void tick();
    void finishRecording();
    void handleResult(const std::optional<VoiceProfileData>& profile);
    void advance();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // The status before reading: what to do once the trigger is pressed.
    QString idleStatus() const;
    // The key cap names the chord the desktop binds now; with none bound on
    // a desktop that runs a command for the trigger, a way to one instead.
    void followTrigger();
    // Shows `text`; a screen reader is told `told` (the text when empty) when
    // it differs from what it was told last.
    void setStatus(const QString& text, const QColor& color, const QString& told = {});
    void stopTicking();
    void createProfile();
    void resetCounts();
    void refresh();

    OnboardingState& state_;
    std::unique_ptr<AudioRecorder> recorder_;
    // Each press of the desktop's shortcut starts or stops (a command it runs).
    bool toggles_ = false;
    StepKeyWatch* watch_;
    bool isKeyPressed_ = false;
    bool isRecording_ = false;
    bool isDone_ = false;
    bool creating_ = false;
    std::optional<VoiceProfileData> profileResult_;
    QString statusText_;
    QColor statusColor_;
    int speechTicks_ = 0;
    int chunkIndex_ = 0;
    std::optional<TimeService::TimerId> timer_;
    QStringList pendingFiles_;  // the recording a profile is being made from

    QWidget* reading_;
    QLabel* status_;
    QLabel* hold_ = nullptr;
    QLabel* toStart_ = nullptr;
    QHBoxLayout* holdRow_ = nullptr;
    KeyCapView* key_;
    ChordOffer* offer_ = nullptr;
    SpeechRing* ring_;
    QLabel* currentLine_;
    QLabel* nextLine_;
    QLabel* position_;
    QWidget* result_;
    QLabel* resultLine_;
    PillButton* button_;
};

QWidget* makeVoiceProfileStep(OnboardingState& state);

}  // namespace pralo
