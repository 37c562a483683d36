#pragma once

#include <functional>
#include <memory>

#include <QPointer>
#include <QRect>
#include <QWidget>

#include "core/app_parts.h"
#include "surfaces/rounded_window.h"
#include "ui/onboarding/onboarding_view.h"

namespace pralo {

// The borderless onboarding window: no close control (only the flow ends
// it), rounded corners, movable by its background.
class OnboardingWindow : public RoundedWindowFrame {
    Q_OBJECT
public:
    explicit OnboardingWindow(QWidget* content);
    static constexpr int kCornerRadius = 10;

protected:
    void closeEvent(QCloseEvent* event) override;
};

// Opens the onboarding: the root view in a 560 x 720 window in the middle of
// the primary screen. One onboarding window is up at a time in the process:
// `show` while one is up (opened by anyone) only brings it to the front and
// keeps its state and callbacks. When the flow finishes, the window goes and
// then the opener's `onFinish` runs.
class OnboardingWindowController : public Onboarding {
public:
    OnboardingWindowController();
    ~OnboardingWindowController() override;

    void show(int initialStep, bool voiceProfileOnly, bool skipLogin,
              std::function<void(QString email, QString name)> onLogin,
              std::function<void()> onFinish) override;

    // The voice-profile re-run: the voice profile step alone, without sign-in
    // or progress bar; its Cancel or Done ends the onboarding and then runs
    // `onFinish`. While any onboarding window is up it only comes forward.
    void showVoiceProfile(std::function<void()> onFinish) override;

    // The window of the last `show`, until its onboarding finishes.
    QWidget* window() const { return window_; }
    OnboardingView* view() const { return view_; }

    // The onboarding window that is up, whoever opened it.
    static QWidget* openWindow();
    // Where the window goes on a screen with this geometry.
    static QRect placement(const QRect& screen);

private:
    QPointer<QWidget> window_;
    QPointer<OnboardingView> view_;
    std::shared_ptr<OnboardingWindowController*> self_;
};

}  // namespace pralo
