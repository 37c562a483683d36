#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "core/app_parts.h"
#include "ui/onboarding/onboarding_look.h"

class QLabel;

namespace pralo {

// The notice shown after set-up: the application runs and how to dictate.
// 380 x 320, square corners (the host window rounds them); without the tray
// line it is shorter by that line, and a note on the desktop's keys makes it
// taller by its own, so the gap above the button stays. Only its button calls `onDismiss`.
class WelcomeBackView : public QWidget {
    Q_OBJECT
public:
    WelcomeBackView(const QString& hotkeyDisplay, std::function<void()> onDismiss,
                    QWidget* parent = nullptr);

    const QString& hotkeyDisplay() const { return hotkeyDisplay_; }
    PillButton* button() const { return button_; }
    // The line under the key hint: where the tray icon is, nothing while a
    // tray may still be starting, or that there is none, how to bring the
    // window back and how to quit.
    void setTrayHint(TrayHint hint);
    TrayHint trayHint() const { return hint_; }
    // What the trigger and the paste are on this desktop: `hint` (when not
    // empty) replaces the key hint, `note` is added below it.
    void showSessionNote(const QString& hint, const QString& note);

    static constexpr int kWidth = 380;
    static constexpr int kHeight = 320;

private:
    // Height for what is shown: see the class comment.
    void fitHeight();

    QString hotkeyDisplay_;
    std::function<void()> onDismiss_;
    PillButton* button_ = nullptr;
    QLabel* keyHint_ = nullptr;
    QLabel* trayHint_ = nullptr;
    QLabel* waylandNote_ = nullptr;
    // Height of the tray line with its gap, as the notice's 320 counts it.
    int trayLineHeight_ = 0;
    TrayHint hint_ = TrayHint::Icon;
};

}  // namespace pralo
