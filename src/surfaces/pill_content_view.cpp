/*
 * Draws the pill widget from its public fields and presents what it shows to assistive
 * technologies. Painting, the action rectangles and the spoken text all come from layout(), which
 * passes the current fields to layoutPill and measures with the static fonts that painting also
 * uses. The constructor installs an accessible factory that gives each view a PillAccessible. Its
 * children are PillActionAccessible objects that find their action by index in actions().
 * paintEvent calls tellChanges before drawing, so a changed message() renames and re-announces the
 * pill's window only when a redraw happens.
 */
#include "surfaces/pill_content_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>

#include "core/time_service.h"
#include "surfaces/accessible_factory.h"
#include "surfaces/accessible_role.h"
#include "surfaces/rounded_window.h"
#include "surfaces/style.h"

namespace pralo {

namespace {

class PillAccessible;

// One of the pill's own actions, a button to assistive technologies; it
// stands for the action at its place while the pill shows one there.
class PillActionAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Holds only the view and a position. The action is looked up again on every call, so the
    // interface follows whatever the pill shows at that index and becomes invalid when fewer
    // actions remain.
    PillActionAccessible(PillContentView* view, int index) : view_(view), index_(index) {}

    // Returns the action at index_ in the view's current actions(). It returns nothing once the
    // view is gone or shows fewer actions. The name, rectangle, state and action names all depend
    // on this lookup.
    std::optional<PillContentView::Action> action() const {
        if (!view_) return std::nullopt;
        const QList<PillContentView::Action> actions = view_->actions();
        if (index_ >= actions.size()) return std::nullopt;
        return actions[index_];
    }
    bool isValid() const override { return action().has_value(); }
    // No QObject backs an action; the parent registers this interface and keeps its id.
    QObject* object() const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QString text(QAccessible::Text kind) const override {
        const auto shown = action();
        return kind == QAccessible::Name && shown ? shown->name : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto shown = action();
        if (!shown) return {};
        // Action rectangles are in view coordinates, but an accessible rectangle is in global
        // screen coordinates, so the aligned top left is mapped through the view.
        const QRect area = shown->rect.toAlignedRect();
        return QRect(view_->mapToGlobal(area.topLeft()), area.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) s.invalid = true;
        // Reported as invisible while the pill is hidden, even when the action at this index still
        // exists.
        if (!view_ || !view_->isVisible()) s.invisible = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override {
        return isValid() ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& name) override {
        if (name != pressAction() || !isValid()) return;
        // From the event loop, as a click comes: the action may close the pill.
        QPointer<PillContentView> view = view_;
        const int index = index_;
        // The view is the queued call's context and is also checked through the QPointer before
        // pressing, so a pill destroyed in the meantime is not touched.
        QMetaObject::invokeMethod(
            view_,
            [view, index] {
                if (view) view->pressAction(index);
            },
            Qt::QueuedConnection);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // A QPointer, so a deleted view reads as null and every lookup reports the action as invalid.
    QPointer<PillContentView> view_;
    int index_;
};

// The pill's display to assistive technologies: a status display named by
// what it shows (a name given to the view itself comes first), with the
// pill's actions as its buttons. A running counter is read in its name and
// is its value text; it carries no value interface, which the bridge would
// offer to step up and down and would still ask once the counter stopped.
class PillAccessible : public QAccessibleWidget {
public:
    explicit PillAccessible(PillContentView* view)
        : QAccessibleWidget(view, QAccessible::StatusBar) {}
    // The action interfaces are registered lazily by child(); their ids are released together with
    // the display's interface.
    ~PillAccessible() override {
        for (const QAccessible::Id id : std::as_const(actions_)) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    PillContentView* view() const { return static_cast<PillContentView*>(widget()); }

    // Without an explicit accessible name, the name is spokenText(). The value text is the display
    // text only while it parses as a running counter (for example "1.25s"), and empty otherwise.
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty())
            return view()->spokenText();
        if (kind == QAccessible::Value)
            return view()->counterSeconds() ? view()->displayText : QString();
        return QAccessibleWidget::text(kind);
    }

    // The children follow actions() live: none unless showCancel is set, otherwise one for each
    // Button or CancelText element.
    int childCount() const override { return int(view()->actions().size()); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // Interfaces are registered up to the requested index on first use. The ids are kept and
        // reused, so child(i) returns the same interface each time, and a shrinking action list
        // only leaves the extra interfaces invalid.
        while (actions_.size() <= index) {
            actions_ << QAccessible::registerAccessibleInterface(
                new PillActionAccessible(view(), int(actions_.size())));
        }
        return QAccessible::accessibleInterface(actions_[index]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // An id not found gives -1. An id whose position is past the current count also gives -1,
        // because its action is no longer shown.
        const qsizetype index =
            actions_.indexOf(QAccessible::uniqueId(const_cast<QAccessibleInterface*>(child)));
        return index < childCount() ? int(index) : -1;
    }
    // Hit-tests global coordinates against each action's mapped rectangle in order; the first
    // rectangle that contains the point wins.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y)) return c;
        }
        return nullptr;
    }

private:
    // Mutable because the const child() fills it on demand; entry i always holds the interface
    // created for position i.
    mutable QList<QAccessible::Id> actions_;
};

void installPillAccessibility() {
    installAccessibleFactory<PillContentView>(
        [](PillContentView* view) { return new PillAccessible(view); });
}

}  // namespace

PillContentView::PillContentView(QWidget* parent)
    : QWidget(parent),
      dotColor(pillRed()),
      glowColor(pillRedGlow()),
      displayTextColor(pillTextColor()) {
    // The widget paints no background of its own; paintEvent draws the whole capsule over a
    // translucent window.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    installPillAccessibility();
}

// Walks the same layout that is painted and keeps the non-empty text elements in drawing order.
// Separators, dividers and Button titles are left out; a button is reached as an accessible child
// instead.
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

// Matches whole strings only: digits, a point, exactly two decimals and "s", or digits, a colon
// and exactly two digits. So "1.5s" and "0:3" count as plain text.
bool PillContentView::isRunningCounter(const QString& text) {
    // "1.25s" while recording, "1:15" in a meeting.
    static const QRegularExpression counter(QStringLiteral("^(\\d+\\.\\d\\ds|\\d+:\\d\\d)$"));
    return counter.match(text).hasMatch();
}

// "1.25s" drops the s and gives 1.25. "1:15" splits at the colon into 1*60+15 = 75. Any text that
// does not match the counter pattern gives nothing.
std::optional<double> PillContentView::counterSeconds() const {
    if (!isRunningCounter(displayText)) return std::nullopt;
    if (displayText.endsWith(u's')) return displayText.chopped(1).toDouble();
    const qsizetype colon = displayText.indexOf(u':');
    return displayText.left(colon).toDouble() * 60 + displayText.mid(colon + 1).toDouble();
}

QString PillContentView::message() const {
    // The badges that only describe where the text goes (the application,
    // "Replace", the language) are read with the display, not told.
    QStringList parts;
    // The state comes first, then "AI" in command mode, in the same order as the leading badge.
    if (!stateText.isEmpty()) parts << stateText;
    if (isCommandMode) parts << QStringLiteral("AI");
    for (const PillElement& element : layout()) {
        // "tap to stop" joins a state that lasts: the same state, with a
        // button to find, not news. An action that comes with a result
        // ("Try Again") is part of what it says.
        const bool said = (element.kind == PillElement::Kind::MainText && sayDisplayText &&
                           !isRunningCounter(element.text)) ||
                          element.kind == PillElement::Kind::Button;
        // Texts already present are skipped, so a main text equal to the state text is said only
        // once.
        if (said && !element.text.isEmpty() && !parts.contains(element.text)) parts << element.text;
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

// Empty unless showCancel is set. Otherwise the rectangles are rebuilt from the layout. A button's
// capsule is centred vertically at pillButtonHeight, so a 60 px title gives a capsule 78 px wide.
// A cancel hint spans the full height over its text width.
QList<PillContentView::Action> PillContentView::actions() const {
    QList<Action> actions;
    if (!showCancel) return actions;
    const double mid = height() * 0.5;
    for (const PillElement& element : layout()) {
        const double titleWidth = textWidth(element.font, element.text);
        if (element.kind == PillElement::Kind::Button) {
            actions << Action{element.text, QRectF(element.x, mid - pillButtonHeight * 0.5,
                                                   pillButtonWidth(titleWidth), pillButtonHeight)};
        } else if (element.kind == PillElement::Kind::CancelText) {
            actions << Action{element.text, QRectF(element.x, 0, titleWidth, height())};
        }
    }
    return actions;
}

void PillContentView::pressAction(int index) {
    // The index is checked against the live action count. It only gates the call, because every
    // action does the same thing as a click on the pill.
    if (index < 0 || index >= actions().size()) return;
    // Every action is the pill's click while it shows one.
    if (onAction) {
        onAction();
    } else if (onCancel) {
        onCancel();
    }
}

void PillContentView::tellChanges() {
    const QString said = message();
    // Compared with the last message told, so repeated paints with unchanged content announce
    // nothing.
    if (said == toldMessage_) return;
    toldMessage_ = said;
    // The pill's window is the notification a screen reader speaks: named by
    // what the pill says, and shown anew for each new thing it says.
    QWidget* pill = window();
    // A view that is its own window has no separate notification window; the message is still
    // recorded as told, so it is not retried on the next paint.
    if (pill == this) return;
    pill->setAccessibleName(said);
    tellShown(pill);
}

QColor PillContentView::buttonFill() {
    return rgba(1, 1, 1, 0.92);
}

// Each font is built once, on first use, and shared by every pill; the final return covers an enum
// value outside the three cases.
const QFont& PillContentView::fontFor(PillFont font) {
    static const QFont display = styleFont(FontWeight::Medium, 14, /*monospacedDigits=*/true);
    static const QFont badge = styleFont(FontWeight::DemiBold, 11);
    static const QFont cancel = styleFont(FontWeight::Regular, 10);
    switch (font) {
        case PillFont::Badge:
            return badge;
        case PillFont::Display:
            return display;
        case PillFont::Cancel:
            return cancel;
    }
    return display;
}

// Static so layoutPill can measure without a view, using the same fonts paintEvent draws with.
double PillContentView::measureText(PillFont font, const QString& text) {
    return QFontMetricsF(fontFor(font)).horizontalAdvance(text);
}

PillLayoutInput PillContentView::layoutInput() const {
    PillLayoutInput input;
    input.displayText = displayText;
    input.displayTextColor = displayTextColor;
    input.useCompactDisplayFont = useCompactDisplayFont;
    input.showCancel = showCancel;
    input.cancelText = cancelText;
    // The hint is laid out as a button exactly when an action callback of the pill's own is set.
    input.cancelIsButton = static_cast<bool>(onAction);
    input.appLabel = appLabel;
    input.isOffline = isOffline;
    input.isReplacing = isReplacing;
    input.isCommandMode = isCommandMode;
    input.langCode = langCode;
    return input;
}

std::vector<PillElement> PillContentView::layout() const {
    return layoutPill(layoutInput(), &PillContentView::measureText);
}

double PillContentView::neededWidth() const {
    return pillWidthFor(layoutInput(), &PillContentView::measureText);
}

// Moves 0.035 per step between about 0.3 and 1.0 and reverses once a bound is crossed. Going from
// 1.0 down to 0.3 takes about 20 steps, so at 30 steps a second a full breath lasts about 1.3 s.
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
    tellChanges();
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
    // Inset by half the 0.5 px pen width, so the hairline stays inside the widget's bounds.
    border.addRoundedRect(QRectF(0.25, 0.25, w - 0.5, h - 0.5), pillCornerRadius, pillCornerRadius);
    painter.strokePath(border, QPen(pillBorderColor(), 0.5));

    // A dot that is not pulsing is drawn at full strength, whatever value dotPulse was left at.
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
                // A 3 px dot centred on x, matching how the layout places separators.
                painter.drawEllipse(QRectF(element.x - 1.5, mid - 1.5, 3, 3));
                break;
            case PillElement::Kind::Divider:
                // A hairline 0.5 px wide and 16 px tall, centred vertically at x.
                painter.fillRect(QRectF(element.x, mid - 8, 0.5, 16), element.color);
                break;
            case PillElement::Kind::Button: {
                const QFont& font = fontFor(element.font);
                // Measured with the same font metrics as measureText, so the painted capsule
                // matches the rectangle that actions() reports.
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
    // Always accepted, so the press does not reach the parent. It acts only while the hint shows,
    // and a press anywhere on the pill counts, not just one on an action's rectangle.
    event->accept();
    if (!showCancel) return;
    if (onAction) {
        onAction();
    } else if (onCancel) {
        onCancel();
    }
}

}  // namespace pralo
