#include "ui/onboarding/welcome_back_view.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "surfaces/style.h"

namespace pralo {

namespace OnboardingPalette {
QColor bg() {
    return rgba(1.0, 0.94, 0.90);
}
QColor textPrimary() {
    return rgba(0.12, 0.12, 0.22);
}
QColor textSecondary() {
    return withAlpha(textPrimary(), 0.5);
}
QColor textTertiary() {
    return withAlpha(textPrimary(), 0.25);
}
QColor accent() {
    return rgba(0.16, 0.20, 0.52);
}
QColor accentHover() {
    return rgba(0.12, 0.16, 0.44);
}
QColor accentText() {
    return rgba(1.0, 1.0, 1.0);
}
}  // namespace OnboardingPalette

namespace {

QLabel* makeLabel(const QString& text, FontWeight weight, double size, const QColor& color,
                  QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(styleFont(weight, size));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

}  // namespace

// ---------------------------------------------------------------------------

PillButton::PillButton(const QString& title, bool isAccent, QWidget* parent)
    : QAbstractButton(parent), isAccent_(isAccent) {
    setText(title);
    setFont(styleFont(FontWeight::DemiBold, 15));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor PillButton::fillColor() const {
    if (isAccent_)
        return isHovering_ ? OnboardingPalette::accentHover() : OnboardingPalette::accent();
    return QColor::fromRgbF(0, 0, 0, isHovering_ ? 0.06f : 0.03f);
}

QSize PillButton::sizeHint() const {
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    return {std::max(190, textWidth) + 56, 52};
}

void PillButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = rect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(fillColor());
    painter.drawRoundedRect(area, area.height() / 2, area.height() / 2);
    painter.setPen(isAccent_ ? OnboardingPalette::accentText()
                             : OnboardingPalette::textSecondary());
    painter.setFont(font());
    painter.drawText(area, Qt::AlignCenter, text());
}

void PillButton::enterEvent(QEnterEvent* event) {
    isHovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PillButton::leaveEvent(QEvent* event) {
    isHovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// ---------------------------------------------------------------------------

AppIconShape::AppIconShape(int size, QWidget* parent) : QWidget(parent), size_(size) {
    setFixedSize(size, size);
}

void AppIconShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(OnboardingPalette::accent());
    const double radius = size_ * 0.22;
    painter.drawRoundedRect(QRectF(0, 0, size_, size_), radius, radius);

    // The waveform: five rounded bars, about as tall as the symbol's point size.
    const double glyph = size_ * 0.42;
    const double heights[] = {0.45, 0.8, 1.0, 0.7, 0.4};
    const double barWidth = glyph * 0.12;
    const double step = glyph * 0.2;
    const double left = (size_ - (4 * step + barWidth)) / 2;
    painter.setBrush(Qt::white);
    for (int i = 0; i < 5; ++i) {
        const double h = glyph * heights[i];
        const QRectF bar(left + i * step, (size_ - h) / 2, barWidth, h);
        painter.drawRoundedRect(bar, barWidth / 2, barWidth / 2);
    }
}

// ---------------------------------------------------------------------------

WelcomeBackView::WelcomeBackView(const QString& hotkeyDisplay, std::function<void()> onDismiss,
                                 QWidget* parent)
    : QWidget(parent), hotkeyDisplay_(hotkeyDisplay), onDismiss_(std::move(onDismiss)) {
    setObjectName(QStringLiteral("welcomeBackView"));
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, OnboardingPalette::bg());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addSpacing(32);
    column->addWidget(new AppIconShape(60, this), 0, Qt::AlignHCenter);
    column->addSpacing(16);

    auto* title = makeLabel(QStringLiteral("Tandril is running"), FontWeight::Bold, 22,
                            OnboardingPalette::textPrimary(), this);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    column->addSpacing(6);
    auto* hint = makeLabel(
        QStringLiteral("Hold [%1], speak, release \u2014 text appears").arg(hotkeyDisplay),
        FontWeight::Medium, 14, OnboardingPalette::textSecondary(), this);
    hint->setObjectName(QStringLiteral("hint"));
    column->addWidget(hint);
    column->addSpacing(12);
    trayHint_ = makeLabel(QStringLiteral("Look for the waveform icon in your system tray"),
                          FontWeight::Medium, 12, OnboardingPalette::textTertiary(), this);
    trayHint_->setObjectName(QStringLiteral("menuHint"));
    column->addWidget(trayHint_);

    column->addStretch(1);
    button_ = new PillButton(QStringLiteral("Got it"), true, this);
    button_->setObjectName(QStringLiteral("gotIt"));
    connect(button_, &QAbstractButton::clicked, this, [this] {
        if (onDismiss_) onDismiss_();
    });
    column->addWidget(button_, 0, Qt::AlignHCenter);
    column->addSpacing(28);
}

void WelcomeBackView::showTrayMissing() {
    trayMissing_ = true;
    trayHint_->setText(
        QStringLiteral("No system tray was found.\nTo quit Tandril, run "
                       "\u201Cpkill -x tandril\u201D in a terminal."));
    // Not a hint any more: what the user needs to know, as readable as the key hint.
    QPalette palette = trayHint_->palette();
    palette.setColor(QPalette::WindowText, OnboardingPalette::textSecondary());
    trayHint_->setPalette(palette);
}

}  // namespace pralo
