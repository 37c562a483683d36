/*
 * Builds the AI result card as a vertical stack: a header row with a painted dot, a purple "AI"
 * title and a round close button, then the answer in a LinkedTextView that takes the spare height,
 * then a right-aligned Copy button. The close button calls onDismiss_, and pressCopy calls onCopy_
 * before switching the button to its "Copied" look. The button goes back to "Copy" 1500 ms later
 * through the shared TimeService. paintEvent draws the card's gradient and hairline outline itself
 * on a translucent widget.
 */
#include "surfaces/ai_result_view.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/time_service.h"
#include "platform/clipboard.h"
#include "surfaces/linked_text_view.h"
#include "surfaces/rounded_window.h"
#include "surfaces/style.h"
#include "surfaces/symbols.h"

namespace pralo {

namespace {

// The single purple shared by the header dot and the title text, so the two always match.
QColor panelPurple() {
    return rgba(0.58, 0.40, 1.0, 1.0);
}

// QColor's alpha() is an integer from 0 to 255, so the fourth field is written in that range, not
// as a fraction.
QString cssColor(const QColor& c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(c.alpha());
}

// The 8 × 8 purple dot of the header.
class HeaderDot : public QWidget {
public:
    explicit HeaderDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(panelPurple());
        painter.drawEllipse(QRectF(0, 0, 8, 8));
    }
};

}  // namespace

// Uses the program's own Clipboard when one is shared; otherwise Qt's clipboard, cleared first;
// with neither, nothing is copied.
void copyResultText(const QString& text) {
    if (Clipboard* clipboard = Clipboard::shared()) {
        clipboard->setText(text);
    } else if (QClipboard* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(text);
    }
}

AIResultView::AIResultView(const QString& text, std::function<void()> onCopy,
                           std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent), text_(text), onCopy_(std::move(onCopy)), onDismiss_(std::move(onDismiss)) {
    setObjectName(QStringLiteral("aiResultView"));
    // Leaves the corners outside the rounded card see-through; paintEvent paints the whole card
    // itself.
    setAttribute(Qt::WA_TranslucentBackground);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    stack->setSpacing(12);
    // Keeps the layout from forcing its own minimum size onto the card, so the card's size is set
    // from outside.
    stack->setSizeConstraint(QLayout::SetNoConstraint);

    // Header: dot and "AI", then the close button at the far end.
    auto* header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(0);
    auto* dot = new HeaderDot(this);
    dot->setObjectName(QStringLiteral("aiDot"));
    auto* title = new QLabel(QStringLiteral("AI"), this);
    title->setObjectName(QStringLiteral("aiTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(styleFont(FontWeight::Bold, 13));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(panelPurple())));
    header->addWidget(dot, 0, Qt::AlignVCenter);
    header->addSpacing(5);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    closeButton_ = new QPushButton(this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setFixedSize(22, 22);
    closeButton_->setFlat(true);
    // Clicking the button does not take the keyboard focus away from where it was.
    closeButton_->setFocusPolicy(Qt::NoFocus);
    closeButton_->setCursor(Qt::PointingHandCursor);
    closeButton_->setIcon(
        symbolPixmap(QStringLiteral("xmark"), rgba(1, 1, 1, 0.4), 11, devicePixelRatioF()));
    closeButton_->setIconSize(QSize(11, 11));
    closeButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; border: none; border-radius: 11px; }")
            .arg(cssColor(rgba(1, 1, 1, 0.08))));
    // Checks the callback first, since calling an empty std::function throws.
    connect(closeButton_, &QPushButton::clicked, this, [this] {
        if (onDismiss_) onDismiss_();
    });
    header->addWidget(closeButton_, 0, Qt::AlignVCenter);
    stack->addLayout(header);

    textView_ = new LinkedTextView(text, this);
    textView_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // An empty answer leaves the text area (almost) nothing of the minimum panel.
    textView_->setMinimumHeight(1);
    stack->addWidget(textView_, 1);

    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(8);
    footer->addStretch(1);
    copyButton_ = new QPushButton(this);
    copyButton_->setObjectName(QStringLiteral("copyButton"));
    copyButton_->setFlat(true);
    copyButton_->setFocusPolicy(Qt::NoFocus);
    copyButton_->setCursor(Qt::PointingHandCursor);
    copyButton_->setFont(styleFont(FontWeight::DemiBold, 11));
    copyButton_->setIconSize(QSize(10, 10));
    copyButton_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                       " border-radius: 7px; padding: 7px 14px; }")
            .arg(cssColor(rgba(1, 1, 1, 0.08)), cssColor(rgba(1, 1, 1, 0.7))));
    connect(copyButton_, &QPushButton::clicked, this, &AIResultView::pressCopy);
    footer->addWidget(copyButton_);
    stack->addLayout(footer);

    // Gives the Copy button its starting text and icon; the constructor sets neither.
    setCopied(false);
}

void AIResultView::pressCopy() {
    if (onCopy_) onCopy_();
    setCopied(true);
    // Every press schedules its own reset; a later press does not postpone it.
    QPointer<AIResultView> self(this);
    // With presses at 0 ms and 1000 ms, the first reset at 1500 ms already shows "Copy" again; the
    // second repeats it at 2500 ms. The QPointer keeps a card destroyed meanwhile from being
    // touched.
    TimeService::shared().singleShot(std::chrono::milliseconds(1500), [self] {
        if (self) self->setCopied(false);
    });
}

// Keeps copied_ and the button's text and icon in step; the icon is redrawn at the current device
// pixel ratio on every call.
void AIResultView::setCopied(bool copied) {
    copied_ = copied;
    copyButton_->setText(copied ? QStringLiteral("Copied") : QStringLiteral("Copy"));
    copyButton_->setIcon(
        symbolPixmap(copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"),
                     rgba(1, 1, 1, 0.7), 10, devicePixelRatioF()));
}

void AIResultView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath card;
    card.addRoundedRect(bounds, kCornerRadius, kCornerRadius);
    // Runs top to bottom over the card's full height, from the lighter shade to the darker.
    QLinearGradient gradient(0, 0, 0, bounds.height());
    gradient.setColorAt(0, rgba(0.14, 0.14, 0.16, 0.98));
    gradient.setColorAt(1, rgba(0.08, 0.08, 0.10, 0.98));
    // A panel cut to its outline fills its whole rectangle: the cut rounds it.
    if (RoundedWindowShape::cutsWindowOf(this))
        painter.fillRect(bounds, gradient);
    else
        painter.fillPath(card, gradient);
    QPainterPath outline;
    // The 0.5-wide pen is centred on the path, so insetting by 0.25 puts its outer edge exactly on
    // the widget's edge instead of half outside it.
    outline.addRoundedRect(bounds.adjusted(0.25, 0.25, -0.25, -0.25), kCornerRadius, kCornerRadius);
    painter.strokePath(outline, QPen(rgba(1, 1, 1, 0.07), 0.5));
}

}  // namespace pralo
