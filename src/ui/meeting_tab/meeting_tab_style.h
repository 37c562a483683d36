#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QMargins>
#include <QString>

#include "meeting/meeting_types.h"
#include "surfaces/painted_button.h"
#include "surfaces/style.h"
#include "ui/home/home_style.h"

class QLabel;
class QLineEdit;
class QPainter;
class QTextEdit;
class QTimer;

namespace pralo {

// Look of the Meeting tab's screens: the home palette, the text faces and the
// few controls every screen of the tab shares.
namespace MeetingLook {
QFont font(FontWeight weight, double size);
// The desktop's standard red and orange of the designs.
QColor red();
QColor orange();
// A speaker's colour: its hue at saturation 0.65 and brightness 0.75.
QColor speakerColor(const SpeakerColor& color);
// A plain-text label in a face, size and colour.
QLabel* label(const QString& text, FontWeight weight, double size, const QColor& color,
              QWidget* parent = nullptr);
// A painted row's text made selectable: laid over the painted text in the same
// face and colour, wrapped the same way, without a caret.
QLabel* selectableText(const QFont& textFont, const QColor& color, QWidget* parent);
// A speaker's avatar: a faint circle of its colour, outlined, its initial in
// the middle (diameter = rect's width).
void paintAvatar(QPainter& painter, const QRectF& rect, const Speaker& speaker);
// The look of a running transcript text: insets 20 left and right and 12 top
// and bottom, line spacing 3. Applied again after the text was replaced.
void setTranscriptLook(QTextEdit* edit);
// A one-line text field without the platform's border, on a clear background.
QLineEdit* plainField(const QString& text, FontWeight weight, double size,
                      const QString& accessibleName, QWidget* parent = nullptr);
// A running transcript text: read-only, selectable with the mouse, no frame,
// clear background, with the look of setTranscriptLook and a slim scroll bar.
QTextEdit* transcriptText(const QString& objectName, QWidget* parent);
// A horizontal divider line at `opacity`, full width.
QWidget* divider(double opacity, QWidget* parent = nullptr);
}  // namespace MeetingLook

// A button without the platform's chrome: an optional symbol (or a small
// spinner), a text and an optional trailing symbol in one row, optionally on a
// filled rounded rectangle.
// Its accessible name is its text (or the name given).
class FlatButton : public PaintedButton {
    Q_OBJECT
public:
    explicit FlatButton(const QString& text, QWidget* parent = nullptr);

    void setFont(FontWeight weight, double size);
    const QFont& textFont() const { return textFont_; }
    void setColor(const QColor& color);
    const QColor& color() const { return color_; }
    // A symbol before the text (empty: none).
    void setSymbol(const QString& symbol, double size);
    const QString& symbol() const { return symbol_; }
    // A symbol after the text (empty: none), in `color` (invalid: the button's).
    void setTrailingSymbol(const QString& symbol, double size, const QColor& color = {});
    const QString& trailingSymbol() const { return trailing_; }
    // A small turning spinner in place of the symbol.
    void setSpinning(bool spinning);
    bool isSpinning() const { return spinning_; }
    // A filled dot of `diameter` in place of the symbol (an invalid colour: none).
    void setDot(const QColor& color, double diameter);
    // A filled background (an invalid colour: none) with rounded corners.
    void setFill(const QColor& fill, double radius);
    void setOutline(const QColor& outline);
    void setPadding(const QMargins& padding);
    void setSpacing(int spacing) { spacing_ = spacing; }
    // Lay the content out from the left edge instead of the centre.
    void setAlignLeft(bool left) { alignLeft_ = left; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int leadWidth() const;
    int trailWidth() const;
    // The padding laid out: the one set, with room for the focus ring round
    // a button that has neither fill nor outline.
    QMargins contentPadding() const;

    QFont textFont_;
    QColor color_;
    QString symbol_;
    double symbolSize_ = 10;
    QString trailing_;
    double trailingSize_ = 10;
    QColor trailingColor_;
    bool spinning_ = false;
    int spinnerStep_ = 0;
    QTimer* spinnerTimer_ = nullptr;
    QColor dot_;
    double dotDiameter_ = 0;
    QColor fill_;
    QColor outline_;
    double radius_ = 0;
    QMargins padding_;
    int spacing_ = 4;
    bool alignLeft_ = false;
};

}  // namespace pralo

namespace pralo {

// A small on/off switch (the desktop's switch at 0.65 of its size), checkable,
// with room around it for the focus ring.
class MiniSwitch : public PaintedButton {
    Q_OBJECT
public:
    explicit MiniSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {36, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A white rounded panel behind a borderless text field (corner radius, card
// outline, or `outline` when given), with the field inset by `padding` on
// every side. It wears the focus ring while its field has the focus.
class FieldFrame : public QWidget {
    Q_OBJECT
public:
    FieldFrame(QWidget* field, double radius, const QMargins& padding, QWidget* parent = nullptr,
               const QColor& outline = QColor());

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
    QColor outline_;
};

}  // namespace pralo
