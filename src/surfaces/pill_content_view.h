#pragma once

#include <functional>

#include <QColor>
#include <QFont>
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
    std::function<void()> onCancel;
    // The hint after the divider, and what a click on the pill does while it
    // shows (the cancel, unless an action of its own is set).
    QString cancelText = kTapToStop;
    std::function<void()> onAction;
    // The fill of the capsule an action ("Allow Pasting") is drawn on.
    static QColor buttonFill();
    double pulseDir = -1.0;

    const QFont& textFont() const { return textFont_; }
    const QFont& appFont() const { return appFont_; }
    const QFont& cancelFont() const { return cancelFont_; }

    // One breath step of the dot (30 per second while pulsing), then a redraw.
    virtual void pulseStep();

    // The layout of the current fields with this view's fonts.
    std::vector<PillElement> layout() const;
    // What the pill shows, as a screen reader reads it: its badges, main text
    // and hint in order, joined by " · " ("Meeting · 0:03").
    QString spokenText() const;
    // Width of `text` in one of this view's fonts.
    double textWidth(PillFont font, const QString& text) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    const QFont& fontFor(PillFont font) const;
    // Tells assistive technologies what the pill now shows: at once when
    // more than a counter's digits changed, else at most once a second.
    void tellChangedText();

    QFont textFont_;
    QFont appFont_;
    QFont cancelFont_;
    QString toldText_;
    double toldAt_ = -1e9;  // monotonic seconds
};

}  // namespace pralo
