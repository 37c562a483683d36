#pragma once

#include <functional>

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;

namespace pralo {

// The capsule button of the onboarding look: a title on a filled capsule,
// at least 246 x 52, never truncating its title.
class PillButton : public QAbstractButton {
    Q_OBJECT
public:
    PillButton(const QString& title, bool isAccent, QWidget* parent = nullptr);

    bool isAccent() const { return isAccent_; }
    bool isHovering() const { return isHovering_; }
    // The capsule's fill for the current look.
    QColor fillColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool isAccent_;
    bool isHovering_ = false;
};

// The product mark: a rounded square in the accent colour with a white waveform.
class AppIconShape : public QWidget {
    Q_OBJECT
public:
    explicit AppIconShape(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int size_;
};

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
    // Replaces the hint on the tray icon: no system tray was found, and how to quit.
    void showTrayMissing();
    bool isShowingTrayMissing() const { return trayMissing_; }

    static constexpr int kWidth = 380;
    static constexpr int kHeight = 320;

private:
    QString hotkeyDisplay_;
    std::function<void()> onDismiss_;
    PillButton* button_ = nullptr;
    QLabel* trayHint_ = nullptr;
    bool trayMissing_ = false;
};

// Onboarding palette entries the notice uses.
namespace OnboardingPalette {
QColor bg();
QColor textPrimary();
QColor textSecondary();
QColor textTertiary();
QColor accent();
QColor accentHover();
QColor accentText();
}  // namespace OnboardingPalette

}  // namespace pralo
