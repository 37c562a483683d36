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
    // disclosure): expandable, and expanded or collapsed as its owner says
    // (setExpanded), never a check box. Each opening and closing is told
    // once to assistive technologies. A click does not open it by itself:
    // the owner opens or closes what belongs to it and says so.
    void setDisclosure(bool disclosure);
    bool isDisclosure() const { return disclosure_; }
    void setExpanded(bool expanded);
    bool isExpanded() const { return expanded_; }

    // A screen's main action that does nothing yet: it stays a stop of the
    // Tab key, so the user meets it and hears `reason` (why it does nothing)
    // with it; a click, a key or a screen reader's action does not press it
    // (pressedWhileInert tells the screen that it was tried); it reads as
    // unavailable. The caller draws it dimmed.
    void setInert(bool inert, const QString& reason = {});
    bool isInert() const { return inert_; }
    QString inertReason() const { return inert_ ? reason_ : QString(); }

signals:
    // A click, Enter or Space on it while it was inert: the screen can say
    // again what is missing.
    void pressedWhileInert();

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    // Draws the focus ring on `shape` while it shows (see paintFocusRing).
    void drawFocusRing(QPainter& painter, const QRectF& shape, double radius, const QColor& fill,
                       const QColor& edge = QColor()) const;

private:
    bool singleChoice_ = false;
    bool disclosure_ = false;
    bool expanded_ = false;
    bool inert_ = false;
    QString reason_;
};

}  // namespace pralo
