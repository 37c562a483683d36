/*
 * Builds the small widgets the meeting review screens are made of: symbol labels, styled flat
 * buttons, painted rounded panels and placeholder bars, a card shown while notes are generated,
 * frameless fields, a scrolling column, and two containers that show or hide content.
 * DisclosureGroup pairs a painted toggle with content the caller hands it later, and its one
 * expanded flag drives the triangle, the signal and the content's visibility. RevealBox animates
 * its own height from a start height to zero or to the content's full height. It reports each step
 * through heightForWidth, so the surrounding layout re-reads it, while the content stays at full
 * height and is clipped; settle ends every change and emits settled.
 */
#include "ui/meeting_tab/meeting_review_controls.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "surfaces/symbols.h"
#include "surfaces/window_palette.h"
#include "ui/home/home_controls.h"
#include "ui/home/home_style.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/onboarding/onboarding_look.h"

namespace pralo {

QLabel* reviewSymbol(const QString& symbol, const QColor& color, int pixelSize, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The pixmap is drawn at the parent's pixel density; without a parent it is drawn at 1.0.
    const qreal ratio = parent ? parent->devicePixelRatioF() : 1.0;
    QPixmap pixmap = symbolPixmap(symbol, color, pixelSize, ratio);
    label->setPixmap(pixmap);
    // Two pixels larger than the symbol, so a 12-pixel symbol sits centred in a 14 by 14 label.
    label->setFixedSize(pixelSize + 2, pixelSize + 2);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// ---------------------------------------------------------------------------

FlatButton* makeButton(const ButtonLook& look, QWidget* parent) {
    auto* button = new FlatButton(look.text, parent);
    button->setFont(look.weight, look.textSize);
    button->setColor(look.color);
    // An empty symbol gives a text-only button, and an invalid fill leaves padding as the only
    // shape.
    if (!look.symbol.isEmpty()) button->setSymbol(look.symbol, look.symbolSize);
    if (look.fill.isValid()) button->setFill(look.fill, look.radius);
    button->setPadding(look.padding);
    button->setSpacing(look.spacing);
    return button;
}

// ---------------------------------------------------------------------------

RoundedPanel::RoundedPanel(double radius, QColor fill, QColor outline, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fill), outline_(outline) {}

void RoundedPanel::setColors(QColor fill, QColor outline) {
    fill_ = fill;
    outline_ = outline;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the one-pixel outline stroke falls inside the widget instead of
    // being half clipped at its edges.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(shape, radius_, radius_);
    painter.fillPath(path, fill_);
    // A default-constructed or fully transparent outline colour draws the fill alone.
    if (outline_.isValid() && outline_.alpha() > 0) {
        painter.setPen(QPen(outline_, 1));
        painter.drawPath(path);
    }
}

// ---------------------------------------------------------------------------

PlaceholderBar::PlaceholderBar(QColor fill, QWidget* parent) : QWidget(parent), fill_(fill) {
    setFixedHeight(12);
    // Expanding across and fixed down, so each bar spans the column's width at its 12-pixel
    // height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PlaceholderBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 4, 4);
    painter.fillPath(path, fill_);
}

// ---------------------------------------------------------------------------

QWidget* makeGeneratingCard(const QString& text, int bars, bool onPanel, QWidget* parent) {
    const QColor accent = HomePalette::accent();
    // onPanel picks a radius-10 panel with a faint accent fill and outline; otherwise the card is
    // a plain widget with no background.
    QWidget* card =
        onPanel ? new RoundedPanel(10, withAlpha(accent, 0.03), withAlpha(accent, 0.08), parent)
                : new QWidget(parent);
    // A fixed vertical policy keeps the card at its layout's height instead of taking spare space
    // in the column.
    card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // The stretches on both sides centre the spinner and the text.
    row->addStretch();
    row->addWidget(new BusyIndicator(12, accent, card));
    row->addWidget(MeetingLook::label(text, FontWeight::Medium, 13, accent, card));
    row->addStretch();
    column->addLayout(row);
    // A bar count of zero or less adds no bars.
    for (int i = 0; i < bars; ++i)
        column->addWidget(new PlaceholderBar(withAlpha(accent, 0.06), card));
    return card;
}

QLineEdit* makeBorderlessField(const QString& placeholder, double pixelSize, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setFrame(false);
    field->setPlaceholderText(placeholder);
    field->setFont(styleFont(FontWeight::Regular, pixelSize));
    // Together with setFrame(false), the field shows whatever panel it sits on.
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    // The placeholder doubles as the accessible name, so the field still has a name once text
    // replaces the placeholder.
    field->setAccessibleName(placeholder);
    return field;
}

namespace {

// A column of blocks whose text wraps, as tall as the blocks are at the width
// it is given. Each block works out its own size hint at a width of its own
// choosing; the scroll area would otherwise take the sum of those hints as the
// least height of the column and leave blank space below its last block.
class WrappingColumn : public QWidget {
public:
    using QWidget::QWidget;
    QSize minimumSizeHint() const override {
        QSize size = QWidget::minimumSizeHint();
        // Only a layout with height-for-width drops the least height to 0; other layouts keep the
        // usual hint.
        if (layout() && layout()->hasHeightForWidth()) size.setHeight(0);
        return size;
    }
};

}  // namespace

QScrollArea* makeContentScroll(QWidget* parent, QVBoxLayout** column) {
    // *column must have been set by makeScrollingColumn before it is dereferenced on the next
    // lines.
    QScrollArea* scroll = makeScrollingColumn(parent, column, new WrappingColumn());
    (*column)->setContentsMargins(20, 12, 20, 12);
    (*column)->setSpacing(16);
    return scroll;
}

void clearLayout(QLayout* layout) {
    // takeAt(0) is called until it returns null; spacer items have no widget, and deleting a null
    // widget does nothing.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// ---------------------------------------------------------------------------

namespace {

// The expand/collapse triangle and the heading beside it, one button.
class DisclosureToggle : public PaintedButton {
public:
    DisclosureToggle(QWidget* heading, QWidget* parent) : PaintedButton(parent) {
        setDisclosure(true);
        setCursor(Qt::PointingHandCursor);
        // The left inset of 18 also clears the triangle, which is painted between x 5 and 13.
        auto* row = new QHBoxLayout(this);
        // Room round the heading for the focus ring.
        row->setContentsMargins(18, 3, 6, 3);
        row->setSpacing(0);
        heading->setParent(this);
        // Clicks on the heading pass through to the toggle, so the whole row acts as one button.
        heading->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(heading);
        row->addStretch();
    }
    // The heading's size plus the row's margins.
    QSize sizeHint() const override { return layout()->sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(initTextPrimaryShade(0.55));
        // Expanded draws a downward triangle, collapsed a rightward one. At a height of 20, cy is
        // 10, and the downward points are (5,7.5), (13,7.5) and (9,13).
        const double cy = height() / 2.0;
        QPolygonF triangle;
        if (isExpanded()) {
            triangle << QPointF(5, cy - 2.5) << QPointF(13, cy - 2.5) << QPointF(9, cy + 3);
        } else {
            triangle << QPointF(7, cy - 4) << QPointF(12.5, cy) << QPointF(7, cy + 4);
        }
        painter.drawPolygon(triangle);
        // Drawn last so the ring sits above the triangle and the heading area.
        drawFocusRing(painter, QRectF(rect()), 6, QColor());
    }
};

}  // namespace

DisclosureGroup::DisclosureGroup(QWidget* heading, QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    toggle_ = new DisclosureToggle(heading, this);
    layout_->addWidget(toggle_);
    // Clicks go through setExpanded, so the signal and the content's visibility follow every
    // toggle.
    connect(toggle_, &QAbstractButton::clicked, this, [this] { setExpanded(!expanded_); });
}

void DisclosureGroup::setExpanded(bool expanded) {
    // An unchanged value returns here, so expandedChanged fires only on a real change.
    if (expanded == expanded_) {
        return;
    }
    expanded_ = expanded;
    toggle_->setExpanded(expanded);
    // Emitted before the content check, so a listener may call setContent now; setContent then
    // shows the new content because expanded_ is already true.
    emit expandedChanged(expanded);
    // Without content only the flag and the triangle change.
    if (content_) {
        content_->setVisible(expanded);
    }
}

void DisclosureGroup::setContent(QWidget* content) {
    // Passing the current content again returns early, so it is not deleted and re-added.
    if (content_ == content) {
        return;
    }
    // The group owns its content: the old widget is deleted, and passing nullptr just removes it.
    delete content_;
    content_ = content;
    if (content_) {
        content_->setParent(this);
        layout_->addWidget(content_);
        // Content set while collapsed stays hidden until the group is expanded.
        content_->setVisible(expanded_);
        // Made after everything else on the page, it still comes right after
        // its heading for the Tab key.
        QWidget::setTabOrder(toggle_, content_);
    }
}

// ---------------------------------------------------------------------------

RevealBox::RevealBox(QWidget* content, int durationMs, QWidget* parent)
    : QWidget(parent),
      content_(content),
      animation_(new QVariantAnimation(this)),
      durationMs_(durationMs) {
    // With a fixed vertical policy, the height the layout gives the box is the one heightForWidth
    // reports.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    content_->setParent(this);
    // Watching the content's LayoutRequest lets the box follow changes in the content's own size.
    content_->installEventFilter(this);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    // Each step makes the layout ask heightForWidth again, which reads the animation's current
    // value.
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { updateGeometry(); });
    connect(animation_, &QVariantAnimation::finished, this, &RevealBox::settle);
    // The base setVisible is called directly, so the box starts hidden.
    QWidget::setVisible(false);
}

bool RevealBox::isAnimating() const {
    return animation_->state() == QAbstractAnimation::Running;
}

void RevealBox::setShown(bool shown, bool animated) {
    if (shown == shown_) return;
    const bool onScreen = parentWidget() && parentWidget()->isVisible();
    // Read before shown_ changes, because heightForWidth depends on it. A reversal midway starts
    // from the current interpolated height; otherwise the box starts from its visible height, or 0
    // when hidden.
    const int from = isAnimating() ? heightForWidth(width()) : (isVisible() ? height() : 0);
    shown_ = shown;
    // Stopping does not emit finished, so the abandoned change does not call settle.
    animation_->stop();
    // Unanimated changes, a parent not on screen or a zero duration settle at once.
    if (!animated || !onScreen || durationMs_ <= 0) {
        settle();
        return;
    }
    startHeight_ = from;
    animation_->setDuration(durationMs_);
    // Visible even while hiding, so the shrinking is drawn; settle hides the box at the end.
    QWidget::setVisible(true);
    animation_->start();
    updateGeometry();
}

void RevealBox::settle() {
    animation_->stop();
    QWidget::setVisible(shown_);
    placeContent();
    updateGeometry();
    emit settled(shown_);
}

int RevealBox::contentHeight(int width) const {
    // A zero width, or content without height-for-width, falls back to the content's size hint.
    if (width > 0 && content_->hasHeightForWidth()) return content_->heightForWidth(width);
    return content_->sizeHint().height();
}

int RevealBox::heightForWidth(int width) const {
    const int full = contentHeight(width);
    // At rest the box is the full height when shown and 0 when hidden.
    if (!isAnimating()) return shown_ ? full : 0;
    const double progress = animation_->currentValue().toDouble();
    const int target = shown_ ? full : 0;
    // currentValue already has the easing applied. Showing from 0 to 120 at progress 0.25 gives
    // 30; hiding from 120 to 0 at 0.25 gives 90.
    return qRound(startHeight_ + (target - startHeight_) * progress);
}

QSize RevealBox::sizeHint() const {
    // The width comes from the content, and the height from heightForWidth at the box's own width.
    return {content_->sizeHint().width(), heightForWidth(width())};
}

QSize RevealBox::minimumSizeHint() const {
    return {content_->minimumSizeHint().width(), heightForWidth(width())};
}

// The content always gets the box's full width and its height at that width.
void RevealBox::placeContent() {
    // The content keeps its full height; the box's edge clips it.
    content_->setGeometry(0, 0, width(), contentHeight(width()));
}

bool RevealBox::eventFilter(QObject* watched, QEvent* event) {
    // Changes inside the content update the box's reported height and the content's geometry; the
    // event is still passed on.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        placeContent();
    }
    return QWidget::eventFilter(watched, event);
}

void RevealBox::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width can change the content's height for that width, so the content is placed again.
    placeContent();
}

void RevealBox::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Off screen nothing moves: a change under way ends where it was going.
    if (isAnimating()) settle();
}

}  // namespace pralo
