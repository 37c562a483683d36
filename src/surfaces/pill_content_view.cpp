#include "surfaces/pill_content_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "core/time_service.h"
#include "surfaces/accessible_factory.h"
#include "surfaces/rounded_window.h"
#include "surfaces/style.h"

namespace pralo {

namespace {

// The pill to assistive technologies: a status display named by what it
// shows (a name given to the view itself comes first).
class PillAccessible : public QAccessibleWidget {
public:
    explicit PillAccessible(PillContentView* view)
        : QAccessibleWidget(view, QAccessible::StatusBar) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<const PillContentView*>(widget())->spokenText();
        return QAccessibleWidget::text(kind);
    }
};

void installPillAccessibility() {
    installAccessibleFactory<PillContentView>(
        [](PillContentView* view) { return new PillAccessible(view); });
}

// The text with every digit taken out: what stays while a counter runs.
QString withoutDigits(QString text) {
    text.removeIf([](QChar c) { return c.isDigit(); });
    return text;
}

}  // namespace

PillContentView::PillContentView(QWidget* parent)
    : QWidget(parent),
      dotColor(pillRed()),
      glowColor(pillRedGlow()),
      displayTextColor(pillTextColor()),
      textFont_(styleFont(FontWeight::Medium, 14, /*monospacedDigits=*/true)),
      appFont_(styleFont(FontWeight::DemiBold, 11)),
      cancelFont_(styleFont(FontWeight::Regular, 10)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    installPillAccessibility();
}

QString PillContentView::spokenText() const {
    QStringList parts;
    for (const PillElement& element : layout()) {
        const bool text = element.kind == PillElement::Kind::Badge ||
                          element.kind == PillElement::Kind::MainText ||
                          element.kind == PillElement::Kind::CancelText;
        if (text && !element.text.isEmpty()) parts << element.text;
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

void PillContentView::tellChangedText() {
    const QString text = spokenText();
    if (text == toldText_ || !QAccessible::isActive()) return;
    const double now = TimeService::shared().monotonicSeconds();
    if (withoutDigits(text) == withoutDigits(toldText_) && now - toldAt_ < 1.0) return;
    toldText_ = text;
    toldAt_ = now;
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

QColor PillContentView::buttonFill() {
    return rgba(1, 1, 1, 0.92);
}

const QFont& PillContentView::fontFor(PillFont font) const {
    switch (font) {
        case PillFont::Badge:
            return appFont_;
        case PillFont::Display:
            return textFont_;
        case PillFont::Cancel:
            return cancelFont_;
    }
    return textFont_;
}

double PillContentView::textWidth(PillFont font, const QString& text) const {
    return QFontMetricsF(fontFor(font)).horizontalAdvance(text);
}

std::vector<PillElement> PillContentView::layout() const {
    PillLayoutInput input;
    input.displayText = displayText;
    input.displayTextColor = displayTextColor;
    input.useCompactDisplayFont = useCompactDisplayFont;
    input.showCancel = showCancel;
    input.cancelText = cancelText;
    input.cancelIsButton = static_cast<bool>(onAction);
    input.appLabel = appLabel;
    input.isOffline = isOffline;
    input.isReplacing = isReplacing;
    input.isCommandMode = isCommandMode;
    input.langCode = langCode;
    return layoutPill(input, [this](PillFont f, const QString& t) { return textWidth(f, t); });
}

void PillContentView::pulseStep() {
    if (!isPulsing) return;
    dotPulse += pulseDir * 0.035;
    if (dotPulse <= 0.3) {
        pulseDir = 1.0;
    } else if (dotPulse >= 1.0) {
        pulseDir = -1.0;
    }
    update();
}

void PillContentView::paintEvent(QPaintEvent*) {
    // What is drawn anew is told anew.
    tellChangedText();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const double w = width();
    const double h = height();
    const double mid = h * 0.5;

    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(0, 0, w, h), pillCornerRadius, pillCornerRadius);
    QLinearGradient gradient(0, 0, 0, h);
    gradient.setColorAt(0, pillGradientTop());
    gradient.setColorAt(1, pillGradientBottom());
    // A pill cut to its outline fills its whole rectangle: the cut rounds it.
    if (RoundedWindowShape::cutsWindowOf(this))
        painter.fillRect(rect(), gradient);
    else
        painter.fillPath(capsule, gradient);

    QPainterPath border;
    border.addRoundedRect(QRectF(0.25, 0.25, w - 0.5, h - 0.5), pillCornerRadius, pillCornerRadius);
    painter.strokePath(border, QPen(pillBorderColor(), 0.5));

    const double p = isPulsing ? dotPulse : 1.0;
    painter.setPen(Qt::NoPen);
    auto circle = [&](double radius, const QColor& color) {
        painter.setBrush(color);
        painter.drawEllipse(QRectF(pillDotX - radius, mid - radius, radius * 2, radius * 2));
    };
    // The glow colours carry a faint alpha of their own, which the glow
    // strengths replace.
    circle(9.5, withAlphaReplaced(glowColor, p * 0.35));
    circle(6.5, withAlphaReplaced(glowColor, p * 0.7));
    circle(4.5, withAlphaReplaced(dotColor, p));

    for (const PillElement& element : layout()) {
        switch (element.kind) {
            case PillElement::Kind::Separator:
                painter.setPen(Qt::NoPen);
                painter.setBrush(element.color);
                painter.drawEllipse(QRectF(element.x - 1.5, mid - 1.5, 3, 3));
                break;
            case PillElement::Kind::Divider:
                painter.fillRect(QRectF(element.x, mid - 8, 0.5, 16), element.color);
                break;
            case PillElement::Kind::Button: {
                const QFont& font = fontFor(element.font);
                const double titleWidth = QFontMetricsF(font).horizontalAdvance(element.text);
                const QRectF face(element.x, mid - pillButtonHeight * 0.5,
                                  pillButtonWidth(titleWidth), pillButtonHeight);
                painter.setPen(Qt::NoPen);
                painter.setBrush(buttonFill());
                painter.drawRoundedRect(face, face.height() * 0.5, face.height() * 0.5);
                painter.setFont(font);
                painter.setPen(element.color);
                painter.drawText(face, Qt::AlignCenter | Qt::TextSingleLine, element.text);
                break;
            }
            case PillElement::Kind::Badge:
            case PillElement::Kind::MainText:
            case PillElement::Kind::CancelText: {
                const QFont& font = fontFor(element.font);
                const QFontMetricsF metrics(font);
                const double textHeight = metrics.height();
                painter.setFont(font);
                painter.setPen(element.color);
                // Vertically centred; whatever does not fit is cut at the edge.
                painter.drawText(QRectF(element.x, mid - textHeight * 0.5,
                                        metrics.horizontalAdvance(element.text) + 1, textHeight),
                                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                                 element.text);
                break;
            }
        }
    }
}

void PillContentView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!showCancel) return;
    if (onAction) {
        onAction();
    } else if (onCancel) {
        onCancel();
    }
}

}  // namespace pralo
