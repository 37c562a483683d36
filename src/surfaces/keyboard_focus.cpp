#include "surfaces/keyboard_focus.h"

#include <algorithm>
#include <cmath>

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "surfaces/accessible_role.h"
#include "surfaces/window_palette.h"

namespace pralo {

namespace {

// Sees every event before its receiver does: a navigation key press marks the
// time until the events already posted have run, which is after the press
// and whatever focus change it made; any other input ends it at once. It also
// keeps which control wears the focus ring in each window, so a window under
// a sheet or a dialog has its ring back when the focus returns to it.
class FocusKeyWatch : public QObject {
public:
    explicit FocusKeyWatch(QObject* parent) : QObject(parent) {}

    bool navigating() const { return navigating_; }

    QWidget* ringedIn(const QWidget* window) const {
        for (const QPointer<QWidget>& widget : ringed_) {
            if (widget && widget->window() == window) return widget;
        }
        return nullptr;
    }

    // Gives `widget` the ring of its window, or takes the ring of `window`
    // away when `widget` is null.
    void giveRing(const QWidget* window, QWidget* widget) {
        if (widget) window = widget->window();
        QWidget* old = ringedIn(window);
        if (old == widget) return;
        ringed_.removeIf([window](const QPointer<QWidget>& ringed) {
            return !ringed || ringed->window() == window;
        });
        if (widget) ringed_.append(widget);
        repaint(old);
        repaint(widget);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const int key = static_cast<QKeyEvent*>(event)->key();
                navigating_ = isNavigationKey(key);
                if (navigating_ && !endPending_) {
                    endPending_ = true;
                    QMetaObject::invokeMethod(
                        this,
                        [this] {
                            endPending_ = false;
                            navigating_ = false;
                        },
                        Qt::QueuedConnection);
                }
                // A key used on a control that a click had focused shows
                // where the keyboard is now.
                QWidget* focus = QApplication::focusWidget();
                if (!isModifier(key) && focus && watched == focus) giveRing(nullptr, focus);
                break;
            }
            case QEvent::KeyRelease:
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::TouchBegin:
            case QEvent::Wheel:
                navigating_ = false;
                break;
            case QEvent::FocusIn:
                if (watched->isWidgetType()) {
                    focusIn(static_cast<QWidget*>(watched), static_cast<QFocusEvent*>(event));
                    repaint(static_cast<QWidget*>(watched));
                }
                break;
            case QEvent::FocusOut:
                if (watched->isWidgetType()) {
                    auto* widget = static_cast<QWidget*>(watched);
                    if (ringedIn(widget->window()) == widget &&
                        !keepsRing(static_cast<QFocusEvent*>(event)->reason())) {
                        giveRing(widget->window(), nullptr);
                    }
                    repaint(widget);
                }
                break;
            default:
                break;
        }
        return false;
    }

private:
    static bool isNavigationKey(int key) {
        return key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Left ||
               key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    }
    static bool isModifier(int key) {
        return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
               key == Qt::Key_Meta || key == Qt::Key_AltGr || key == Qt::Key_Super_L ||
               key == Qt::Key_Super_R || key == Qt::Key_CapsLock || key == Qt::Key_unknown;
    }
    // The focus leaves and comes back with its window (or a popup of it): the
    // control is the same, and so is its ring.
    static bool keepsRing(Qt::FocusReason reason) {
        return reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
    }
    // Draws the widget again with every control around it: a text field
    // wears its ring on a frame further out. An update of the window alone
    // would not do: the window draws only what no opaque child of it covers
    // (a scrolling page's content does), and leaves those children as they
    // were.
    static void repaint(QWidget* widget) {
        for (; widget; widget = widget->isWindow() ? nullptr : widget->parentWidget()) {
            widget->update();
        }
    }

    void focusIn(QWidget* widget, const QFocusEvent* event) {
        if (navigating_ &&
            (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)) {
            bringIntoView(widget);
            giveRing(nullptr, widget);
        } else if (!(keepsRing(event->reason()) && ringedIn(widget->window()) == widget)) {
            giveRing(widget->window(), nullptr);
        }
    }

    bool navigating_ = false;
    bool endPending_ = false;
    // At most one control of each window.
    QList<QPointer<QWidget>> ringed_;
};

QPointer<FocusKeyWatch>& watch() {
    static QPointer<FocusKeyWatch> installed;
    return installed;
}

// Relative luminance of an sRGB colour laid over white.
double luminanceOverWhite(const QColor& color) {
    const double alpha = color.alphaF();
    auto linear = [alpha](double v) {
        v = v * alpha + (1.0 - alpha);
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
           0.0722 * linear(color.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminanceOverWhite(a), lb = luminanceOverWhite(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

bool isTabStop(const QWidget* widget) {
    const QWidget* window = widget->window();
    return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy() && widget->isEnabled() &&
           widget->isVisibleTo(window);
}

void setShownKeepingFocus(const QList<std::pair<QWidget*, bool>>& changes) {
    QList<QWidget*> going;
    for (const auto& [widget, shown] : changes) {
        if (shown) {
            widget->setVisible(true);
        } else if (!widget->isHidden()) {
            going << widget;
        }
    }
    const auto goes = [&](const QWidget* widget) {
        return std::any_of(going.cbegin(), going.cend(), [widget](const QWidget* gone) {
            return gone == widget || gone->isAncestorOf(widget);
        });
    };
    QWidget* focus = QApplication::focusWidget();
    if (focus && goes(focus)) {
        for (QWidget* w = focus->nextInFocusChain(); w && w != focus; w = w->nextInFocusChain()) {
            if (w->window() != focus->window() || goes(w) || !isTabStop(w)) continue;
            if (showsFocusRing(focus)) {
                focusWithRing(w);
            } else {
                w->setFocus(Qt::OtherFocusReason);
            }
            break;
        }
    }
    for (QWidget* widget : std::as_const(going)) widget->setVisible(false);
}

bool focusFirstStop(QWidget* area, bool withRing) {
    if (!area) return false;
    QWidget* window = area->window();
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        if (!isTabStop(w) || !(w == area || area->isAncestorOf(w))) continue;
        if (withRing) {
            focusWithRing(w);
        } else {
            w->setFocus(Qt::OtherFocusReason);
        }
        return true;
    }
    return false;
}

void focusScreenStart(QWidget* area, bool withRing) {
    if (!area) return;
    // The heading highest on the screen, where reading starts.
    QWidget* heading = nullptr;
    int top = 0;
    for (QWidget* w : area->findChildren<QWidget*>()) {
        if (!isHeading(w) || !w->isVisibleTo(area)) continue;
        const int y = w->mapTo(area, QPoint(0, 0)).y();
        if (!heading || y < top) {
            heading = w;
            top = y;
        }
    }
    if (heading) {
        heading->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!focusFirstStop(area, withRing)) area->setFocus(Qt::OtherFocusReason);
}

bool focusNextInParts(const QList<QWidget*>& parts, bool next) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || parts.isEmpty()) return false;
    QWidget* window = focus->window();
    QList<QWidget*> stops;
    for (QWidget* part : parts) {
        if (!part || part->window() != window || !part->isVisibleTo(window)) continue;
        for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
            if (isTabStop(w) && (w == part || part->isAncestorOf(w))) stops << w;
        }
    }
    const qsizetype at = stops.indexOf(focus);
    if (at < 0) return false;
    const qsizetype to = (at + (next ? 1 : stops.size() - 1)) % stops.size();
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

namespace {

// One choice of several, as one stop with arrows that choose.
class ChoiceKeys : public QObject {
public:
    ChoiceKeys(const QList<QAbstractButton*>& choices, QObject* parent)
        : QObject(parent), choices_(choices.begin(), choices.end()) {
        for (QAbstractButton* choice : choices) {
            choice->installEventFilter(this);
            connect(choice, &QAbstractButton::toggled, this, [this] { placeStop(); });
        }
        placeStop();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::KeyPress: {
                const auto* press = static_cast<QKeyEvent*>(event);
                const int key = press->key();
                const bool arrow = key == Qt::Key_Up || key == Qt::Key_Down ||
                                   key == Qt::Key_Left || key == Qt::Key_Right;
                if (!arrow || (press->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
                    return false;
                auto* from = qobject_cast<QAbstractButton*>(watched);
                const bool rightToLeft = from && from->layoutDirection() == Qt::RightToLeft;
                const bool forward = key == Qt::Key_Down ||
                                     (key == Qt::Key_Right && !rightToLeft) ||
                                     (key == Qt::Key_Left && rightToLeft);
                move(from, forward);
                return true;
            }
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::EnabledChange:
                placeStop();
                break;
            default:
                break;
        }
        return false;
    }

private:
    QList<QAbstractButton*> usable() const {
        QList<QAbstractButton*> shown;
        for (const QPointer<QAbstractButton>& choice : choices_) {
            if (choice && choice->isEnabled() && !choice->isHidden()) shown << choice;
        }
        return shown;
    }
    void move(QAbstractButton* from, bool forward) {
        const QList<QAbstractButton*> shown = usable();
        const qsizetype at = shown.indexOf(from);
        if (at < 0 || shown.size() < 2) return;
        QAbstractButton* to = shown[(at + (forward ? 1 : shown.size() - 1)) % shown.size()];
        QPointer<QAbstractButton> target(to);
        // Focus first: the click may rebuild what shows the choice.
        to->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        to->click();
        if (target && !target->isChecked()) target->setChecked(true);
        placeStop();
    }
    void placeStop() {
        const QList<QAbstractButton*> shown = usable();
        QAbstractButton* stop = nullptr;
        for (QAbstractButton* choice : shown) {
            if (choice->isChecked()) stop = choice;
        }
        if (!stop && !shown.isEmpty()) stop = shown.first();
        for (const QPointer<QAbstractButton>& choice : choices_) {
            if (!choice) continue;
            const Qt::FocusPolicy policy = choice == stop ? Qt::StrongFocus : Qt::ClickFocus;
            if (choice->focusPolicy() != policy) choice->setFocusPolicy(policy);
        }
    }

    QList<QPointer<QAbstractButton>> choices_;
};

}  // namespace

void makeChoiceGroup(const QList<QAbstractButton*>& choices) {
    if (choices.isEmpty()) return;
    new ChoiceKeys(choices, choices.first());
}

void bringIntoView(QWidget* widget, const QRect& area) {
    if (!widget) return;
    const QRect shown = area.isEmpty() ? widget->rect() : area;
    for (QWidget* parent = widget->parentWidget(); parent && !parent->isWindow();
         parent = parent->parentWidget()) {
        auto* page = qobject_cast<QScrollArea*>(parent);
        if (!page || !page->widget() || !page->widget()->isAncestorOf(widget)) continue;
        // Mapped afresh for each page: an inner one may just have scrolled.
        const QRect onPage(widget->mapTo(page->widget(), shown.topLeft()), shown.size());
        if (area.isEmpty()) {
            page->ensureWidgetVisible(widget);
            continue;
        }
        // Its top in view first, where it is taller than the page.
        const int margin = (std::min(onPage.height(), page->viewport()->height()) + 1) / 2;
        page->ensureVisible(onPage.center().x(), onPage.top() + margin, onPage.width() / 2, margin);
    }
}

void watchKeyboardFocus() {
    QCoreApplication* app = QCoreApplication::instance();
    if (watch() || !app) return;
    watch() = new FocusKeyWatch(app);
    app->installEventFilter(watch());
}

bool focusFromKeyboard(const QFocusEvent* event) {
    const bool tabbed =
        event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    return tabbed && watch() && watch()->navigating();
}

bool showsFocusRing(const QWidget* widget) {
    return widget && watch() && watch()->ringedIn(widget->window()) == widget && widget->hasFocus();
}

bool focusIsWithin(const QWidget* frame) {
    const QWidget* focus = QApplication::focusWidget();
    const bool textField =
        focus && (focus->inherits("QLineEdit") || focus->inherits("QPlainTextEdit") ||
                  focus->inherits("QTextEdit"));
    return textField && frame != focus && frame->isAncestorOf(focus) && frame->isActiveWindow();
}

void focusWithRing(QWidget* widget) {
    if (!widget) return;
    watchKeyboardFocus();
    widget->setFocus(Qt::OtherFocusReason);
    // Also while its window is not active yet: the ring shows when it is.
    if (watch()) watch()->giveRing(nullptr, widget);
}

FocusRingLayer::FocusRingLayer(QWidget* control, double radius, const QColor& fill)
    : QWidget(control), control_(control), radius_(radius), fill_(fill) {
    watchKeyboardFocus();
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    control->installEventFilter(this);
    place();
    if (control->isVisible()) show();
}

void FocusRingLayer::place(const QRect& area) {
    wholeControl_ = area.isEmpty();
    setGeometry(wholeControl_ ? control_->rect() : area);
    raise();
}

bool FocusRingLayer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != control_) return false;
    switch (event->type()) {
        case QEvent::Resize:
            if (wholeControl_) place();
            break;
        case QEvent::ChildAdded:
            // A part added later (a scroll bar) stays under the ring.
            raise();
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::KeyPress:
            // The ring comes and goes with the focus, and with a key used on
            // the control after a click.
            update();
            break;
        default:
            break;
    }
    return false;
}

void FocusRingLayer::paintEvent(QPaintEvent*) {
    if (!showsFocusRing(control_)) return;
    QPainter painter(this);
    paintFocusRing(painter, QRectF(rect()), radius_, fill_);
}

void paintFocusRing(QPainter& painter, const QRectF& shape, double radius, const QColor& fill,
                    const QColor& edge, const QColor& ring) {
    constexpr double kWidth = 2.0;
    const QColor accent = ring.isValid() ? ring : WindowPalette::accent();
    // On a fill the accent does not stand out from, the ring is white.
    const bool onDark = fill.isValid() && contrast(fill, accent) < 3.0;
    const QColor color = onDark ? WindowPalette::accentText() : accent;
    // Where the edge already is the ring's colour, a band of the fill
    // between them keeps the ring apart from it.
    const bool edgeTaken = onDark || (edge.isValid() && contrast(edge, accent) < 3.0);
    const double inset = (edgeTaken ? 2.0 : 0.0) + kWidth / 2;
    painter.save();
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(color, kWidth));
    const QRectF line = shape.adjusted(inset, inset, -inset, -inset);
    const double r =
        std::max(0.0, std::min(radius - inset, std::min(line.width(), line.height()) / 2));
    painter.drawRoundedRect(line, r, r);
    painter.restore();
}

}  // namespace pralo
