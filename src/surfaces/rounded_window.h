#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QObject>
#include <QPainterPath>
#include <QPoint>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include "platform/compositor_watch.h"

namespace pralo {

// Gives a frameless window its rounded outline on any desktop. While a
// compositing manager runs, the window is translucent and its painter draws
// antialiased rounded edges. Without one, translucent pixels show black, so
// the window is cut to its outline with a mask instead (hard-edged but clean).
// Follows the compositing manager as it comes and goes, and the window as it
// is resized. Lives as a child of the window.
class RoundedWindowShape : public QObject {
    Q_OBJECT
public:
    // The window's outline for a size (a capsule, a rounded rectangle).
    using Outline = std::function<QPainterPath(const QSizeF& size)>;

    RoundedWindowShape(QWidget* window, Outline outline);
    ~RoundedWindowShape() override;

    // True while the window is cut to its outline.
    bool isMasked() const { return masked_; }

    // Whether the window of `widget` is cut to its outline: its painters then
    // fill their whole rectangle, since antialiased edge pixels would show
    // darkened inside the cut.
    static bool cutsWindowOf(const QWidget* widget);
    // A rectangle with rounded corners of `radius`, as an outline.
    static Outline roundedRect(double radius);
    // Whether translucent windows blend with what lies behind them; true when
    // no watch is installed (every Wayland desktop composites).
    static bool desktopComposites();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void apply();

    QPointer<QWidget> window_;
    Outline outline_;
    bool masked_ = false;
    std::optional<CompositorWatch::ObserverId> observer_;
    CompositorWatch* watch_ = nullptr;
};

// A frameless window of one colour with rounded corners (shaped by a
// `RoundedWindowShape`) that moves when its background is dragged: the window
// manager moves it where it can, else it follows the pointer. Its content
// leaves the background to it.
class RoundedWindowFrame : public QWidget {
    Q_OBJECT
public:
    RoundedWindowFrame(double radius, const QColor& fill, Qt::WindowFlags flags);

protected:
    void paintEvent(QPaintEvent* event) override;
    // Presses on the background (not on a control) arrive here.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double radius_;
    QColor fill_;
    std::optional<QPoint> dragOffset_;
};

}  // namespace pralo
