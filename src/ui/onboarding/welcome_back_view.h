#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "ui/onboarding/onboarding_look.h"

namespace pralo {

// The notice shown after set-up: the application runs and how to dictate.
// 380 x 320, square corners (the host window rounds them). Only its button
// calls `onDismiss`.
class WelcomeBackView : public QWidget {
    Q_OBJECT
public:
    WelcomeBackView(const QString& hotkeyDisplay, std::function<void()> onDismiss,
                    QWidget* parent = nullptr);

    const QString& hotkeyDisplay() const { return hotkeyDisplay_; }
    PillButton* button() const { return button_; }

    static constexpr int kWidth = 380;
    static constexpr int kHeight = 320;

private:
    QString hotkeyDisplay_;
    std::function<void()> onDismiss_;
    PillButton* button_ = nullptr;
};

}  // namespace pralo
