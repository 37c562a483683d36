#pragma once

#include <chrono>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "surfaces/overlay_scroll_bar.h"

class QAbstractScrollArea;
class QPainter;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace pralo {

// The rounded, outlined surface of cards, rows and the tab bar: filled with
// `fill` and stroked with the card border at one pixel, antialiased.
void paintCardShape(QPainter& painter, const QRectF& rect, double radius, const QColor& fill);

// Gives a scroll area a slim scroll indicator that lies over the right edge of
// its content instead of taking width from it, so pages keep their equal side
// insets. It shows only while there is something to scroll.
void useOverlayScrollBar(QAbstractScrollArea* area);
// The look of that indicator in the home window's colours, also for text boxes
// made steady with `makeSteadyTextBox`.
OverlayScrollBarLook homeScrollBarLook();

// A page that scrolls vertically: a frameless scroll area with that overlay
// indicator over a transparent content widget (the area's widget(): `content`
// when given, else a plain widget). `column` gets the content's vertical
// layout; its insets and spacing are the caller's. The area is no stop of
// the Tab key (the controls inside it are).
QScrollArea* makeScrollingColumn(QWidget* parent, QVBoxLayout** column, QWidget* content = nullptr);

// For such a page with nothing inside that takes the keyboard: the page is a
// stop of the Tab key while it has something to scroll (the keys then scroll
// it), and shows the focus ring round its edge while it has the focus.
void makeStopWhileScrolling(QScrollArea* page);

// A settings-style card: its content padded 16 on every side over a rounded
// rectangle (radius 12) in the card colour with the card outline, stretched to
// the full width.
class HomeCard : public QWidget {
    Q_OBJECT
public:
    explicit HomeCard(int spacing, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return layout_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* layout_;
};

// A thin line between items: vertical (a badge row) or horizontal (rows of a
// card), in the system divider colour at the given opacity.
class HomeDivider : public QWidget {
    Q_OBJECT
public:
    HomeDivider(Qt::Orientation orientation, int length, double opacity, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::Orientation orientation_;
    double opacity_;
};

// The short confirmation at the bottom of a page: white text on a dark
// capsule 16 above the host's bottom edge. `toast` shows a message at once
// (rising from the bottom edge and fading in over 0.2 s) and hides it 2.0 s
// later (0.3 s back down); a newer message replaces the text at once, and an
// earlier hide step still hides it when its time comes. Screen readers are
// told each message once, as a notification.
class HomeToast : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kShowFor{2000};
    static constexpr int kInMs = 200;
    static constexpr int kOutMs = 300;

    // Lies over `host`, following its size.
    explicit HomeToast(QWidget* host);

    void toast(const QString& message);

    const QString& message() const { return message_; }
    // Whether the toast is on screen (also while it moves in).
    bool isShown() const { return shown_; }
    // How far in it is: 0 hidden, 1 in place.
    double presence() const { return presence_; }
    // Where it rests when shown, in the host's coordinates.
    QRect restingGeometry() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setShown(bool shown);
    void place();

    QPointer<QWidget> host_;
    QString message_;
    bool shown_ = false;
    double presence_ = 0;
    QVariantAnimation* animation_;
};

}  // namespace pralo
