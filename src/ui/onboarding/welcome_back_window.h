#pragma once

#include <functional>

#include <QPointer>
#include <QPropertyAnimation>
#include <QRect>
#include <QWidget>

#include "core/app_parts.h"
#include "ui/onboarding/welcome_back_view.h"

namespace pralo {

class WelcomeBackView;

// The ready window: a borderless floating window hosting WelcomeBackView with
// rounded corners, centred horizontally 100 pixels above the screen's centre.
class WelcomeBackWindow : public ReadyWindow {
public:
    WelcomeBackWindow();
    ~WelcomeBackWindow() override;

    bool show(const ReadyNotice& notice, std::function<void()> onDismiss) override;
    void fadeOut(std::function<void()> done) override;
    void close() override;
    void setTrayHint(TrayHint hint) override;
    void showSessionNote(const QString& hint, const QString& note) override;

    QWidget* window() const { return window_; }
    WelcomeBackView* view() const { return view_; }

    // Where a window of this size goes on a screen with this geometry.
    static QRect placement(const QRect& screen, const QSize& size);

private:
    // Centres the window by the height of what it says, until it is seen.
    void place();

    QPointer<QWidget> window_;
    QPointer<WelcomeBackView> view_;
    QPointer<QPropertyAnimation> fade_;
};

}  // namespace pralo
