#include "surfaces/rounded_window.h"

#include <QEvent>
#include <QRegion>
#include <QWidget>

namespace pralo {

RoundedWindowShape::RoundedWindowShape(QWidget* window, Outline outline)
    : QObject(window), window_(window), outline_(std::move(outline)) {
    window->installEventFilter(this);
    watch_ = CompositorWatch::shared();
    if (watch_) {
        QPointer<RoundedWindowShape> self(this);
        observer_ = watch_->addObserver([self] {
            if (self) self->apply();
        });
    }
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
    const auto* shape =
        window ? window->findChild<RoundedWindowShape*>(QString(), Qt::FindDirectChildrenOnly)
               : nullptr;
    return shape && shape->isMasked();
}

bool RoundedWindowShape::desktopComposites() {
    const CompositorWatch* watch = CompositorWatch::shared();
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
        const QPolygon outline = outline_(QSizeF(window_->size())).toFillPolygon().toPolygon();
        window_->setMask(QRegion(outline));
    } else if (masked_) {
        window_->clearMask();
    }
    if (mask != masked_) {
        masked_ = mask;
        window_->update();
    }
}

}  // namespace pralo
