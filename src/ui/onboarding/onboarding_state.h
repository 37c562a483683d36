#pragma once

#include <functional>

#include <QObject>
#include <QString>

#include "ui/onboarding/onboarding_look.h"

namespace pralo {

// The observable state of one onboarding window: where the flow stands, the
// callbacks that end it and report a sign-in, the launch flags, and the fields
// of the practice dictation. Every step view reads it and moves the flow on by
// setting `step`. Main thread only.
class OnboardingState : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 step READ step NOTIFY stepChanged)
    Q_PROPERTY(PracticeState practiceState READ practiceState WRITE setPracticeState NOTIFY
                   practiceStateChanged)
    Q_PROPERTY(QString practiceText READ practiceText WRITE setPracticeText NOTIFY
                   practiceTextChanged)
    Q_PROPERTY(bool isKeyPressed READ isKeyPressed WRITE setKeyPressed NOTIFY isKeyPressedChanged)
public:
    enum class PracticeState { idle, recording, processing, success, failed };
    Q_ENUM(PracticeState)

    explicit OnboardingState(QObject* parent = nullptr);

    // The step values 0 to 10.
    static constexpr qint64 totalSteps = 11;

    qint64 step() const { return step_; }
    // Moves the flow. The views animate the change with `transition` (the
    // screens cross-fade over it); without one they swap at once.
    void setStep(qint64 step, const Transition& transition = Transition::none());
    // The transition of the latest change of `step`.
    const Transition& stepTransition() const { return stepTransition_; }

    PracticeState practiceState() const { return practiceState_; }
    void setPracticeState(PracticeState state);
    QString practiceText() const { return practiceText_; }
    void setPracticeText(const QString& text);
    bool isKeyPressed() const { return isKeyPressed_; }
    void setKeyPressed(bool pressed);

    // Launch flags. `voiceProfileOnly`: the re-run opened from the home window
    // (no progress bar; the voice-profile step ends the onboarding).
    bool voiceProfileOnly = false;
    bool skipLogin = false;

    std::function<void()> onFinish;
    std::function<void(const QString& email, const QString& name)> onLogin;

    // Ends the onboarding (when `onFinish` is set).
    void finish();
    // Reports a completed sign-in (when `onLogin` is set).
    void reportLogin(const QString& email, const QString& name);

    // The progress bar's fraction for the current step.
    double progress() const;

signals:
    void stepChanged(qint64 step);
    void practiceStateChanged();
    void practiceTextChanged();
    void isKeyPressedChanged();

private:
    qint64 step_ = 0;
    Transition stepTransition_;
    PracticeState practiceState_ = PracticeState::idle;
    QString practiceText_;
    bool isKeyPressed_ = false;
};

// 0 below the permissions step (3), then an eighth per step value above 2:
// 0.125 at 3 ... 0.875 at the contact e-mail step (9), 1.0 at the done step (10).
double onboardingProgress(qint64 step);

// The step setter the steps share.
void setOnboardingStep(OnboardingState& state, qint64 step,
                       const Transition& transition = Transition::easeInOut(200));

}  // namespace pralo
