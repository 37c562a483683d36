#include "ui/home/home_controls.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "core/time_service.h"
#include "surfaces/accessible_role.h"
#include "surfaces/keyboard_focus.h"
#include "surfaces/overlay_scroll_bar.h"
#include "ui/home/home_style.h"

namespace pralo {

void paintCardShape(QPainter& painter, const QRectF& rect, double radius, const QColor& fill) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The stroke sits on the half pixel so its one pixel stays sharp.
    const QRectF shape = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, radius, radius);
    painter.fillPath(path, fill);
    painter.setPen(QPen(HomePalette::cardBorder(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.restore();
}

// ---------------------------------------------------------------------------

OverlayScrollBarLook homeScrollBarLook() {
    return {initTextPrimaryShade(0.22), initTextPrimaryShade(0.4)};
}

void useOverlayScrollBar(QAbstractScrollArea* area) {
    addOverlayScrollBar(area, homeScrollBarLook());
}

namespace {

// A scrolling page. The keys of the control inside it that has the focus
// scroll it (Page Up and Page Down come up to it), so it is no stop of the
// Tab key itself. A page with nothing that takes the keyboard may be one
// while it has something to scroll; it then wears the ring round its edge,
// drawn over its content (which would cover a ring drawn beneath it).
class PageScrollArea : public QScrollArea {
public:
    explicit PageScrollArea(QWidget* parent) : QScrollArea(parent) {
        setFocusPolicy(Qt::NoFocus);
        watchKeyboardFocus();
    }

    void becomeStopWhileScrolling() {
        if (ring_) return;
        ring_ = new FocusRingLayer(this, HomeMetrics::kCardRadius, HomePalette::bg());
        placeRing();
        const auto follow = [this] {
            setFocusPolicy(verticalScrollBar()->maximum() > 0 ? Qt::StrongFocus : Qt::NoFocus);
        };
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, follow);
        follow();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QScrollArea::resizeEvent(event);
        placeRing();
    }

private:
    // Round what the page shows, over its content (which would cover a ring
    // drawn beneath it).
    void placeRing() {
        if (ring_) ring_->place(viewport()->geometry());
    }

    FocusRingLayer* ring_ = nullptr;
};

}  // namespace

QScrollArea* makeScrollingColumn(QWidget* parent, QVBoxLayout** column, QWidget* content) {
    auto* scroll = new PageScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    useOverlayScrollBar(scroll);
    if (!content) content = new QWidget(scroll);
    *column = new QVBoxLayout(content);
    scroll->setWidget(content);
    return scroll;
}

void makeStopWhileScrolling(QScrollArea* page) {
    if (auto* scrolling = dynamic_cast<PageScrollArea*>(page))
        scrolling->becomeStopWhileScrolling();
}

// ---------------------------------------------------------------------------

HomeCard::HomeCard(int spacing, QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    const int padding = HomeMetrics::kCardPadding;
    layout_->setContentsMargins(padding, padding, padding, padding);
    layout_->setSpacing(spacing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void HomeCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCardShape(painter, rect(), HomeMetrics::kCardRadius, HomePalette::bgCard());
}

// ---------------------------------------------------------------------------

HomeDivider::HomeDivider(Qt::Orientation orientation, int length, double opacity, QWidget* parent)
    : QWidget(parent), orientation_(orientation), opacity_(opacity) {
    if (orientation == Qt::Vertical) {
        setFixedSize(1, length);
    } else {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void HomeDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The desktop's separator: the text colour, faint.
    painter.fillRect(rect(), initTextPrimaryShade(0.5 * opacity_));
}

// ---------------------------------------------------------------------------

namespace {
constexpr int kToastPaddingX = 16;
constexpr int kToastPaddingY = 10;
constexpr int kToastBottomGap = 16;
constexpr int kToastSideMargin = 24;
}  // namespace

HomeToast::HomeToast(QWidget* host)
    : QWidget(host), host_(host), animation_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("toast"));
    // Screen readers speak a notification as it shows: the confirmation is
    // told wherever the focus is.
    markNotification(this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFont(styleFont(FontWeight::DemiBold, 12));
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        presence_ = value.toDouble();
        place();
        update();
    });
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (!shown_) hide();
    });
    host->installEventFilter(this);
    hide();
}

QRect HomeToast::restingGeometry() const {
    if (!host_) return {};
    const QFontMetrics metrics(font());
    const int maxText = std::max(1, host_->width() - 2 * kToastSideMargin - 2 * kToastPaddingX);
    // A message too long for one line wraps inside the page's margins.
    const QRect text =
        metrics.boundingRect(QRect(0, 0, maxText, 10000), Qt::TextWordWrap, message_);
    const int width = text.width() + 2 * kToastPaddingX;
    const int height = text.height() + 2 * kToastPaddingY;
    return {(host_->width() - width) / 2, host_->height() - kToastBottomGap - height, width,
            height};
}

void HomeToast::place() {
    if (!host_) return;
    QRect target = restingGeometry();
    // Out of view the capsule sits just below the host's bottom edge.
    const int hiddenY = host_->height();
    target.moveTop(qRound(hiddenY + (target.top() - hiddenY) * presence_));
    setGeometry(target);
    raise();
}

void HomeToast::toast(const QString& message) {
    message_ = message;
    setAccessibleName(message);
    place();
    update();
    // One that shows already (or still, on its way out) is told anew; one
    // that comes is told as it shows.
    const bool wasShowing = isVisible();
    setShown(true);
    if (wasShowing) tellShown(this);
    QPointer<HomeToast> self(this);
    TimeService::shared().singleShot(kShowFor, [self] {
        if (self) self->setShown(false);
    });
}

void HomeToast::setShown(bool shown) {
    if (shown == shown_) return;
    shown_ = shown;
    animation_->stop();
    animation_->setDuration(shown ? kInMs : kOutMs);
    animation_->setStartValue(presence_);
    animation_->setEndValue(shown ? 1.0 : 0.0);
    if (shown) show();
    animation_->start();
}

bool HomeToast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == host_ && event->type() == QEvent::Resize) place();
    return QWidget::eventFilter(watched, event);
}

void HomeToast::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(presence_);
    const QRectF area = rect();
    // A capsule for one line; a wrapped message keeps the same round ends.
    const double oneLine = QFontMetrics(font()).height() + 2 * kToastPaddingY;
    const double radius = std::min({area.height(), area.width(), oneLine}) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.75f));
    painter.drawRoundedRect(area, radius, radius);
    painter.setPen(Qt::white);
    painter.drawText(
        area.adjusted(kToastPaddingX, kToastPaddingY, -kToastPaddingX, -kToastPaddingY),
        Qt::AlignCenter | Qt::TextWordWrap, message_);
}

}  // namespace pralo
