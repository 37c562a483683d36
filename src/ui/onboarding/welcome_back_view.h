#pragma once

#include <functional>

#include <QString>
#include <QWidget>

#include "core/app_parts.h"
#include "ui/onboarding/onboarding_look.h"

class QLabel;

namespace pralo {

// The notice shown after set-up: the application runs and how to dictate.
// 380 wide, square corners (the host window rounds them), as tall as what it
// says (a note on the desktop's keys included): the gap above its button
// matches the margin above its icon. It is laid out once: what changes after
// it was first painted never moves its button. Only its button calls
// `onDismiss`.
class WelcomeBackView : public QWidget {
    Q_OBJECT
public:
    WelcomeBackView(const QString& hotkeyDisplay, std::function<void()> onDismiss,
                    QWidget* parent = nullptr);

    const QString& hotkeyDisplay() const { return hotkeyDisplay_; }
    PillButton* button() const { return button_; }
    // The line under the key hint points at the tray icon while there is
    // one; without a tray it says how to open the program's window (which
    // has what the tray menu has); while a tray may still be starting it is
    // empty, holding the room of the longer text.
    void setTrayHint(TrayHint hint);
    TrayHint trayHint() const { return hint_; }
    // What the trigger and the paste are on this desktop: `hint` (when not
    // empty) replaces the key hint, `note` is added below it.
    void showSessionNote(const QString& hint, const QString& note);
    // "Look for the waveform icon in your system tray".
    static QString trayIconHint();
    // How to open the window where the desktop shows no tray.
    static QString noTrayHint();
    // What the line says for `hint`.
    static QString trayLine(TrayHint hint);
    // It has been painted: from then on its layout holds.
    bool laidOut() const { return laidOut_; }

    static constexpr int kWidth = 380;
    // Between the lines of text and the notice's edges.
    static constexpr int kSideMargin = 24;
    static constexpr int kGapAboveButton = 28;

protected:
    bool event(QEvent* event) override;

private:
    void fitHeight();

    QString hotkeyDisplay_;
    std::function<void()> onDismiss_;
    PillButton* button_ = nullptr;
    QLabel* keyHint_ = nullptr;
    QLabel* trayHint_ = nullptr;
    QLabel* waylandNote_ = nullptr;
    TrayHint hint_ = TrayHint::Icon;
    bool laidOut_ = false;
};

}  // namespace pralo
