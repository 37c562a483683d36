#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QFont>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "surfaces/pill_layout.h"

namespace pralo {

// The hand-drawn pill: capsule, status dot with its glow, badges, main text and
// the cancel hint. It only holds what to draw; `OverlayWindow` sets the fields
// and calls update().
class PillContentView : public QWidget {
    Q_OBJECT
public:
    explicit PillContentView(QWidget* parent = nullptr);

    QColor dotColor;
    QColor glowColor;  // only its red, green and blue are used
    QString displayText = QStringLiteral("0.00s");
    QColor displayTextColor;
    bool useCompactDisplayFont = false;
    double dotPulse = 1.0;
    bool isPulsing = false;
    bool showCancel = false;
    QString appLabel;
    bool isOffline = false;
    bool isReplacing = false;
    bool isCommandMode = false;
    QString langCode;
    // What the pill's state is called for someone who does not see its dot
    // ("Recording", "Processing"); empty where its text says it.
    QString stateText;
    // Whether the main text is said with the state (not a counter frozen
    // under "Processing", nor a text an earlier state left).
    bool sayDisplayText = true;
    std::function<void()> onCancel;
    // The hint after the divider, and what a click on the pill does while it
    // shows (the cancel, unless an action of its own is set).
    QString cancelText = kTapToStop;
    std::function<void()> onAction;
    // The fill of the capsule an action ("Allow Pasting") is drawn on.
    static QColor buttonFill();
    double pulseDir = -1.0;

    const QFont& textFont() const { return fontFor(PillFont::Display); }
    const QFont& appFont() const { return fontFor(PillFont::Badge); }
    const QFont& cancelFont() const { return fontFor(PillFont::Cancel); }

    // One breath step of the dot (30 per second while pulsing), then a redraw.
    virtual void pulseStep();

    // The current fields, as the layout takes them.
    PillLayoutInput layoutInput() const;
    // The layout of the current fields with this view's fonts.
    std::vector<PillElement> layout() const;
    // The width this view needs to draw what it shows whole.
    double neededWidth() const;
    // What the pill shows, as a screen reader reads it: its badges, main text
    // and hint in order, joined by " · " ("Meeting · 0:03"). A running
    // counter is read here, whenever asked, and as the display's value text;
    // it is no value to set (no Increase or Decrease).
    QString spokenText() const;
    // What the pill says: its state, main text and the action offered with
    // it, without a running counter or the hint to stop that joins a state
    // that lasts ("Recording", "Couldn't transcribe… · Try Again"). Told to
    // screen readers once each time it changes (the pill's window is a
    // notification named by it); the counter is read on demand, never told.
    QString message() const;
    // The seconds a running counter shows ("1.25s", "1:15"); none for a text.
    std::optional<double> counterSeconds() const;
    static bool isRunningCounter(const QString& text);

    // The pill's own actions: "Allow Pasting" or whatever button it shows,
    // and "tap to stop" while it shows. Buttons to assistive technologies.
    struct Action {
        QString name;
        QRectF rect;  // in the view
    };
    QList<Action> actions() const;
    // Does what a click on that action does.
    void pressAction(int index);

    // Tells screen readers what the pill says now, if it changed; the owner
    // calls it before the pill first shows (the showing is told then), and a
    // redraw calls it for every later change.
    void tellChanges();
    // Width of `text` in one of this view's fonts.
    double textWidth(PillFont font, const QString& text) const { return measureText(font, text); }
    // The same without a view: every pill draws in the same fonts.
    static double measureText(PillFont font, const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    static const QFont& fontFor(PillFont font);
    QString toldMessage_;
};

}  // namespace pralo
