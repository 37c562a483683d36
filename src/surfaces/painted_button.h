#pragma once

#include <QAbstractButton>
#include <QColor>

class QPainter;
class QRectF;

namespace pralo {

// The base of the buttons the windows paint themselves (capsules, cards,
// switches, chips, text buttons). Whatever it looks like, it behaves as one
// button: Enter and Return press it as Space does, it wears the windows' one
// focus ring when the keyboard is on it, and to assistive technologies it is
// a button, a check box, one choice of several (a radio button) or a button
// that opens and closes something, whose action does exactly what a click
// does.
class PaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PaintedButton(QWidget* parent = nullptr);

    // Whether it wears the focus ring now.
    bool showsFocusRing() const;

    // Read as one choice among several, of which one is chosen (a radio
    // button), rather than an independent on/off.
    void setSingleChoice(bool single) { singleChoice_ = single; }
    bool isSingleChoice() const;

    // Read as a button that shows and hides what belongs to it (a
    // disclosure): expanded while checked, rather than an on/off.
    void setDisclosure(bool disclosure);
    bool isDisclosure() const { return disclosure_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // Draws the focus ring on `shape` while it shows (see paintFocusRing).
    void drawFocusRing(QPainter& painter, const QRectF& shape, double radius, const QColor& fill,
                       const QColor& edge = QColor()) const;

private:
    bool singleChoice_ = false;
    bool disclosure_ = false;
};

}  // namespace pralo
