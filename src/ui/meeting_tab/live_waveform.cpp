/*
 * Draws live audio levels as eased bars, pulses a widget's opacity, and eases a scroll area to its
 * end. LiveWaveformView keeps three lists in step: history_ holds the levels at rest, from_ the
 * values the bars had when the last change came, and shown_ what is painted. Its animation blends
 * shown_ from from_ towards history_. PulseEffect drives an opacity effect with a looping keyframe
 * animation, which a Show/Hide filter starts, pauses and resumes. scrollTranscriptToEnd runs one
 * named animation per area, which stops as soon as the bar is moved by anything else or the area
 * takes focus.
 */
#include "ui/meeting_tab/live_waveform.h"

#include <memory>

#include <QAbstractScrollArea>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QVariantAnimation>

namespace pralo {

namespace {
double barHeight(double h) {
    return std::max(4.0, h * 36 + 4);
}
// Level 0 draws at 0.3 and level 1 at 1.0; the clamp keeps levels above 1 fully opaque and very
// negative ones at 0.
double barOpacityOf(double h) {
    return std::clamp(h * 0.7 + 0.3, 0.0, 1.0);
}
}  // namespace

LiveWaveformView::LiveWaveformView(QList<float> history, int barCount, const QColor& barColor,
                                   QWidget* parent)
    : QWidget(parent),
      history_(std::move(history)),
      barCount_(barCount),
      barColor_(barColor),
      animation_(new QVariantAnimation(this)) {
    // value() gives 0 for an index past the history's end, so missing entries start as flat bars.
    for (int i = 0; i < barCount_; ++i) {
        shown_ << history_.value(i);
        from_ << history_.value(i);
    }
    animation_->setDuration(kAnimationMs);
    animation_->setEasingCurve(QEasingCurve::OutQuad);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    // Each step blends every bar from where it stood towards its rest value: going from 0.2 to
    // 0.6, eased progress 0.5 shows 0.4.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const double t = value.toDouble();
        for (int i = 0; i < barCount_; ++i) {
            shown_[i] = from_[i] + (double(history_[i]) - from_[i]) * t;
        }
        update();
    });
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void LiveWaveformView::setLevel(float level) {
    // An unchanged level does not shift the history, so repeated equal readings add no new bar.
    if (level == level_) return;
    level_ = level;
    if (history_.isEmpty()) return;
    history_.removeFirst();
    history_.append(level);
    // Starting from the values on screen lets a change that lands mid-animation carry on without a
    // jump.
    for (int i = 0; i < barCount_; ++i) from_[i] = shown_[i];
    if (isVisible()) {
        animation_->stop();
        animation_->start();
    } else {
        // Hidden, the bars take their rest values at once and no animation runs.
        for (int i = 0; i < barCount_; ++i) shown_[i] = history_[i];
    }
    update();
}

int LiveWaveformView::barsWidth() const {
    // 30 bars take 30 × 4 + 29 × 3 = 207 pixels; no bars take none.
    return barCount_ > 0 ? barCount_ * kBarWidth + (barCount_ - 1) * kBarSpacing : 0;
}

QRectF LiveWaveformView::barRect(int i) const {
    const double h = barHeight(history_.value(i));
    // The bars sit centred as in paint: in a view 307 wide with 207 pixels of bars, bar 0 starts
    // at 50 and bar 1 at 57.
    const double left = (width() - barsWidth()) / 2.0 + i * (kBarWidth + kBarSpacing);
    return {left, (height() - h) / 2.0, double(kBarWidth), h};
}

double LiveWaveformView::barOpacity(int i) const {
    return barOpacityOf(history_.value(i));
}

double LiveWaveformView::shownValue(int i) const {
    return shown_.value(i);
}

QSize LiveWaveformView::sizeHint() const {
    return {barsWidth(), 40};
}

void LiveWaveformView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double left = (width() - barsWidth()) / 2.0;
    for (int i = 0; i < barCount_; ++i) {
        const double h = barHeight(shown_[i]);
        const QRectF bar(left + i * (kBarWidth + kBarSpacing), (height() - h) / 2.0, kBarWidth, h);
        QColor colour = barColor_;
        // The bar colour's own alpha scales the level's opacity: alpha 0.8 at level 0 paints at
        // 0.24.
        colour.setAlphaF(float(barOpacityOf(shown_[i]) * barColor_.alphaF()));
        painter.setBrush(colour);
        painter.drawRoundedRect(bar, 2, 2);
    }
}

// ---------------------------------------------------------------------------

PulseEffect::PulseEffect(QWidget* target)
    : QObject(target),
      target_(target),
      effect_(new QGraphicsOpacityEffect(target)),
      animation_(new QPropertyAnimation(effect_, "opacity", this)) {
    effect_->setOpacity(1.0);
    target->setGraphicsEffect(effect_);
    // Two halves of 1000 ms make one 2000 ms loop.
    animation_->setDuration(kHalfCycleMs * 2);
    // Out and back within one loop: 1.0 → 0.4 in the first second, back in the next.
    animation_->setKeyValueAt(0.0, 1.0);
    animation_->setKeyValueAt(0.5, kLowOpacity);
    animation_->setKeyValueAt(1.0, 1.0);
    QEasingCurve curve;
    // Each half is eased on its own, so the fade slows near both 1.0 and 0.4: progress 0.25 stays
    // 0.25, while 0.1 becomes InOutQuad(0.2) / 2 = 0.04.
    curve.setCustomType([](qreal t) {
        // Ease in and out on each half.
        const qreal half = t < 0.5 ? t * 2 : (t - 0.5) * 2;
        const qreal eased = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(half);
        return t < 0.5 ? eased / 2 : 0.5 + eased / 2;
    });
    animation_->setEasingCurve(curve);
    // A loop count of -1 repeats for as long as the effect exists.
    animation_->setLoopCount(-1);
    target->installEventFilter(this);
    // A target not yet on screen starts the loop on its first Show event instead.
    if (target->isVisible()) {
        started_ = true;
        animation_->start();
    }
}

double PulseEffect::opacity() const {
    return effect_->opacity();
}

bool PulseEffect::isRunning() const {
    return animation_->state() == QAbstractAnimation::Running;
}

bool PulseEffect::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_) {
        if (event->type() == QEvent::Show) {
            // started_ tells the first Show, which starts the loop from its beginning, from later
            // ones, which resume where Hide paused it.
            if (!started_) {
                started_ = true;
                animation_->start();
            } else if (animation_->state() == QAbstractAnimation::Paused) {
                animation_->resume();
            }
        } else if (event->type() == QEvent::Hide) {
            if (animation_->state() == QAbstractAnimation::Running) animation_->pause();
        }
    }
    // The event is never consumed here, so the target still receives its own Show and Hide.
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------

void scrollTranscriptToEnd(QAbstractScrollArea* area, int ms) {
    QScrollBar* bar = area->verticalScrollBar();
    const QString key = QStringLiteral("scrollToEndAnimation");
    // Only direct children carrying the name are earlier scrolls; clearing the name leaves it on
    // the running scroll alone, and stopping them deletes them through DeleteWhenStopped.
    for (auto* previous : area->findChildren<QVariantAnimation*>(key, Qt::FindDirectChildrenOnly)) {
        previous->setObjectName(QString());
        previous->stop();
    }
    auto* animation = new QVariantAnimation(area);
    animation->setObjectName(key);
    animation->setDuration(ms);
    animation->setEasingCurve(QEasingCurve::OutQuad);
    animation->setStartValue(bar->value());
    // The end is taken afresh on each step: content laid out meanwhile counts.
    QPointer<QScrollBar> target(bar);
    const int start = bar->value();
    // Where the scroll last put the bar: anything else moved it since (the
    // reader, most likely), and then the reader's place wins; so it does as
    // soon as the reader's keyboard is in the area (a key may put the bar
    // just where the scroll began).
    auto placed = std::make_shared<int>(start);
    QPointer<QAbstractScrollArea> reading(area);
    QObject::connect(
        animation, &QVariantAnimation::valueChanged, bar,
        [target, reading, animation, start, placed](const QVariant&) {
            if (!target) return;
            if (target->value() != *placed || (reading && reading->hasFocus())) {
                animation->stop();
                return;
            }
            // The animation's own value is not used: progress comes from elapsed time through the
            // easing curve, and the distance is measured to the bar's current maximum each step.
            // With start 100 and eased progress 0.75, a maximum of 500 gives 400; if it grows to
            // 700, the same step gives 550.
            const double t = animation->easingCurve().valueForProgress(
                double(animation->currentTime()) / animation->duration());
            target->setValue(start + int(std::lround((target->maximum() - start) * t)));
            *placed = target->value();
        });
    // The end value only gives the animation a range; the steps read the maximum themselves.
    animation->setEndValue(bar->maximum());
    QObject::connect(animation, &QVariantAnimation::finished, bar, [target, reading, placed] {
        // The last step may land short of the end, so finishing puts the bar at its maximum, under
        // the same checks that let the reader's place win.
        if (target && target->value() == *placed && !(reading && reading->hasFocus()))
            target->setValue(target->maximum());
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace pralo
