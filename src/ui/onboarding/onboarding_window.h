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
// it), rounded corners, movable by its background. A close request from the
// window manager (Alt+F4, a task bar's close) goes to `onCloseRequest`; without
// one it is refused.
class OnboardingWindow : public RoundedWindowFrame {
    Q_OBJECT
public:
    explicit OnboardingWindow(QWidget* content, std::function<void()> onCloseRequest = {});
    static constexpr int kCornerRadius = 10;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void()> onCloseRequest_;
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
    void setOnCloseRequest(std::function<void()> onClosed) override;
    bool bringToFront() override;
    void close() override;

    // The window of the last `show`, until its onboarding ends.
    QWidget* window() const;
    OnboardingView* view() const { return view_; }

    // The onboarding window that is up, whoever opened it.
    static QWidget* openWindow();
    // Where the window goes on a screen with this geometry.
    static QRect placement(const QRect& screen);

private:
    // One window's run: it ends once, by its finish or by a close.
    struct Run {
        bool ended = false;
        QPointer<QWidget> window;
        // Takes the window away; true when this call ended the run.
        bool end();
    };

    std::shared_ptr<Run> run_;
    QPointer<OnboardingView> view_;
    std::function<void()> onCloseRequest_;
};

}  // namespace pralo
