#pragma once

#include <functional>

#include <QPointer>
#include <QWidget>

#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/onboarding_state.h"

namespace pralo {

// What an opener hands the onboarding.
struct OnboardingLaunchOptions {
    std::function<void()> onFinish;
    std::function<void(const QString& email, const QString& name)> onLogin;
    qint64 initialStep = 0;
    bool voiceProfileOnly = false;
    bool skipLogin = false;
};

// The root view of the onboarding window, 560 x 720: the background, the
// progress bar from the permissions step on (not in the voice-profile re-run)
// and the view of the current step, which replaces the previous one with a
// cross-fade. When first shown it applies the launch options and then reports
// the current step; every later step change is reported as it happens.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingView(OnboardingLaunchOptions options, QWidget* parent = nullptr);
    ~OnboardingView() override;

    static constexpr int kWidth = 560;
    static constexpr int kHeight = 720;

    OnboardingState& state() { return *state_; }
    ProgressBarView* progressBar() const { return progressBar_; }
    // The view of the current step (null for a value without one).
    QWidget* stepView() const;
    // The step whose view is on screen.
    qint64 shownStep() const { return shownStep_; }
    bool isProgressBarShown() const;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyLaunchOptions();
    void showCurrentStep();
    void updateProgressBar(const Transition& transition);

    OnboardingLaunchOptions options_;
    OnboardingState* state_;
    ProgressBarView* progressBar_;
    CrossFade* stepArea_;
    bool launched_ = false;
    qint64 shownStep_ = -1;
    LaterOnce swap_;
};

}  // namespace pralo
