/*
 * Shapes frameless windows so they look rounded whether or not the desktop composites. A
 * RoundedWindowShape, a child object of the window, reapplies its shape when it is built, on each
 * resize of the window, and whenever the shared compositor watch reports a change. apply() either
 * sets a mask from the outline's polygon or clears it. RoundedWindowFrame attaches such a shape,
 * and its paintEvent asks cutsWindowOf whether to fill its plain rectangle or to paint antialiased
 * rounded edges.
 */
#include "surfaces/rounded_window.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegion>
#include <QWindow>

namespace pralo {

RoundedWindowShape::RoundedWindowShape(QWidget* window, Outline outline)
    : QObject(window), window_(window), outline_(std::move(outline)) {
    window->installEventFilter(this);
    watch_ = CompositorWatch::shared();
    if (watch_) {
        // The observer can outlive this object, so it captures a guarded pointer and does nothing
        // once the shape has been deleted.
        QPointer<RoundedWindowShape> self(this);
        observer_ = watch_->addObserver([self] {
            if (self) self->apply();
        });
    }
    // Applied at once, so the window has its shape before any resize or compositor change arrives.
    apply();
}

RoundedWindowShape::~RoundedWindowShape() {
    // The watch installed at construction is the one that knows the observer.
    if (observer_ && watch_ && CompositorWatch::shared() == watch_)
        watch_->removeObserver(*observer_);
}

RoundedWindowShape::Outline RoundedWindowShape::roundedRect(double radius) {
    return [radius](const QSizeF& size) {
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(0, 0), size), radius, radius);
        return path;
    };
}

bool RoundedWindowShape::cutsWindowOf(const QWidget* widget) {
    const QWidget* window = widget ? widget->window() : nullptr;
    // Only a direct child of the top-level window is found, which is where the constructor places
    // it; a null widget, or a window without a shape, counts as not cut.
    const auto* shape =
        window ? window->findChild<RoundedWindowShape*>(QString(), Qt::FindDirectChildrenOnly)
               : nullptr;
    return shape && shape->isMasked();
}

bool RoundedWindowShape::desktopComposites() {
    const CompositorWatch* watch = CompositorWatch::shared();
    // With no watch installed this is true, so apply never sets a mask.
    return !watch || watch->isCompositing();
}

bool RoundedWindowShape::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Resize) apply();
    return QObject::eventFilter(watched, event);
}

void RoundedWindowShape::apply() {
    if (!window_) return;
    const bool mask = !desktopComposites();
    if (mask) {
        // The outline is flattened to an integer polygon, so the mask has hard, unantialiased
        // edges.
        const QPolygon outline = outline_(QSizeF(window_->size())).toFillPolygon().toPolygon();
        window_->setMask(QRegion(outline));
    } else if (masked_) {
        window_->clearMask();
    }
    // Repaints only on a change, since paintEvent chooses its fill by isMasked.
    if (mask != masked_) {
        masked_ = mask;
        window_->update();
    }
}

RoundedWindowFrame::RoundedWindowFrame(double radius, const QColor& fill, Qt::WindowFlags flags)
    : QWidget(nullptr, flags | Qt::FramelessWindowHint), radius_(radius), fill_(fill) {
    setAttribute(Qt::WA_TranslucentBackground);
    // Owned by this window as its QObject child; no pointer is kept, because cutsWindowOf finds it
    // again.
    new RoundedWindowShape(this, RoundedWindowShape::roundedRect(radius));
}

void RoundedWindowFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // A window cut to its outline fills its whole rectangle: the cut rounds it.
    if (RoundedWindowShape::cutsWindowOf(this)) {
        painter.fillRect(rect(), fill_);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(rounded, fill_);
}

void RoundedWindowFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    // When the window system moves the window itself, no offset is stored, so mouseMoveEvent
    // passes moves on to QWidget.
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    // This is the pointer's offset from the window's top-left corner. For example, a pointer at
    // (500,300) on a window at (400,250) keeps (100,50), and each move then places the window at
    // the pointer minus that offset.
    dragOffset_ = event->globalPosition().toPoint() - pos();
}

void RoundedWindowFrame::mouseMoveEvent(QMouseEvent* event) {
    if (!dragOffset_) return QWidget::mouseMoveEvent(event);
    move(event->globalPosition().toPoint() - *dragOffset_);
}

void RoundedWindowFrame::mouseReleaseEvent(QMouseEvent* event) {
    dragOffset_.reset();
    QWidget::mouseReleaseEvent(event);
}

}  // namespace pralo
