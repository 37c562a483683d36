/*
 * Gives every painted button the keyboard and assistive-technology behaviour of one ordinary
 * button, built on QAbstractButton. The constructor installs an accessibility factory once, at the
 * first construction. That factory gives each object of exactly this class a
 * PaintedButtonAccessible, which reads role, text, state and actions from the button at every
 * query, so later changes to checkable, single-choice, disclosure or inert show without remaking
 * it. The inert flag is honoured in three places that must agree: hitButton turns pointer presses
 * away, the key handlers swallow Enter, Return and Space, and the accessible action refuses to
 * click. Where the user tried, the mouse and key handlers emit pressedWhileInert instead.
 */
#include "surfaces/painted_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QKeyEvent>
#include <QMouseEvent>

#include "surfaces/accessible_role.h"
#include "surfaces/keyboard_focus.h"

namespace pralo {

namespace {

// What assistive technologies see of a painted button. Its action is a click,
// so a switch toggled by a screen reader saves and shows what depends on it,
// exactly as when the pointer toggles it (Qt's own stand-in toggles the
// switch without a click, which nothing listening for clicks hears).
class PaintedButtonAccessible : public QAccessibleWidget {
public:
    explicit PaintedButtonAccessible(PaintedButton* button)
        : QAccessibleWidget(button, roleOf(button)) {}

    // widget() is the button given to the constructor, so the cast always holds.
    PaintedButton* button() const { return static_cast<PaintedButton*>(widget()); }

    // Worked out at each query rather than kept from the constructor, so a button made checkable
    // or single-choice later reads as a check box or radio button.
    QAccessible::Role role() const override { return roleOf(button()); }

    QString text(QAccessible::Text kind) const override {
        // Without an accessible name of its own, the visible text names the button.
        if (kind == QAccessible::Name && button()->accessibleName().isEmpty()) {
            return button()->text();
        }
        // Why it does nothing, where the user meets it.
        if (kind == QAccessible::Description && button()->isInert()) {
            const QString own = QAccessibleWidget::text(kind);
            const QString why = button()->inertReason();
            // An own description "Sends the form" and the reason "Add a name first" give "Sends
            // the form Add a name first"; an own description equal to the reason is given once,
            // and an empty reason leaves the own description alone.
            if (own.isEmpty() || own == why) return why;
            return why.isEmpty() ? own : own + QStringLiteral(" ") + why;
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // A disclosure reports its expansion instead of a checked state, even when it is
        // checkable.
        if (button()->isDisclosure()) {
            setExpansionState(s, button()->isExpanded());
        } else if (button()->isCheckable()) {
            s.checkable = true;
            s.checked = button()->isChecked();
        }
        s.pressed = button()->isDown();
        // An inert button stays enabled for Qt, so it keeps its Tab stop, yet reads as disabled
        // here.
        if (button()->isInert()) s.disabled = true;
        if (isOutOfSight(button())) s.offscreen = true;
        return s;
    }

    QStringList actionNames() const override {
        QStringList names;
        // Only an enabled, non-inert button offers an action: a switch offers toggle, any other
        // button offers press, listed before the base widget's actions.
        if (button()->isEnabled() && !button()->isInert())
            names << (switches(button()) ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        const bool offered =
            name == pressAction() || (name == toggleAction() && switches(button()));
        if (offered) {
            // Pressed now and clicked a moment later, as Qt's own buttons
            // do: the request returns before the click changes the window
            // (it may close it).
            if (button()->isEnabled() && !button()->isInert()) button()->animateClick();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    // No key is reported for any action, the base widget's included.
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // A checkable disclosure is not a switch.
    static bool switches(const PaintedButton* button) {
        return button->isCheckable() && !button->isDisclosure();
    }
    static QAccessible::Role roleOf(const PaintedButton* button) {
        if (!switches(button)) return QAccessible::Button;
        return button->isSingleChoice() ? QAccessible::RadioButton : QAccessible::CheckBox;
    }
};

void installPaintedButtonAccessibility() {
    // A static local is initialised once, so the factory is installed at the first construction
    // only, however many buttons are made.
    static const bool installed = [] {
        QAccessible::installFactory(
            [](const QString& className, QObject* object) -> QAccessibleInterface* {
                // Asked for the most derived class first: a kind of button
                // with a stand-in of its own keeps it.
                if (className != QLatin1String(PaintedButton::staticMetaObject.className()))
                    return nullptr;
                auto* button = qobject_cast<PaintedButton*>(object);
                return button ? new PaintedButtonAccessible(button) : nullptr;
            });
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace

PaintedButton::PaintedButton(QWidget* parent) : QAbstractButton(parent) {
    watchKeyboardFocus();
    installPaintedButtonAccessibility();
}

bool PaintedButton::showsFocusRing() const {
    return pralo::showsFocusRing(this);
}

void PaintedButton::setDisclosure(bool disclosure) {
    // Only records the flag; role() and state() read it at the next query.
    if (disclosure_ == disclosure) return;
    disclosure_ = disclosure;
}

void PaintedButton::setExpanded(bool expanded) {
    if (expanded_ == expanded) return;
    expanded_ = expanded;
    update();
    // The repaint happens either way; assistive technologies hear of the change only for a
    // disclosure.
    if (disclosure_) tellExpansionChanged(QAccessible::queryAccessibleInterface(this));
}

bool PaintedButton::isSingleChoice() const {
    // Any of three things makes it one choice: the explicit flag, autoExclusive, or membership of
    // an exclusive QButtonGroup.
    if (singleChoice_ || autoExclusive()) return true;
    const QButtonGroup* buttons = group();
    return buttons && buttons->exclusive();
}

void PaintedButton::setInert(bool inert, const QString& reason) {
    // The same flag and the same reason change nothing, and no event is sent.
    if (inert_ == inert && reason_ == reason) return;
    inert_ = inert;
    reason_ = reason;
    // A button held down when it turns inert is released without a click, so the release that
    // follows does not press it.
    if (inert && isDown()) setDown(false);
    if (!QAccessible::isActive()) return;
    // The state change names the disabled flag, which state() derives from inert_; the description
    // event follows because text() folds the reason into the description.
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    QAccessibleEvent described(this, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&described);
}

bool PaintedButton::hitButton(const QPoint& pos) const {
    // Refusing every point while inert keeps QAbstractButton from setting the button down on a
    // press or clicking it on a release.
    return !inert_ && QAbstractButton::hitButton(pos);
}

void PaintedButton::mouseReleaseEvent(QMouseEvent* event) {
    // Only a left-button release inside the button counts as a try; the base handler still runs,
    // and with hitButton false it does not click.
    if (inert_ && isEnabled() && event->button() == Qt::LeftButton &&
        rect().contains(event->position().toPoint())) {
        emit pressedWhileInert();
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void PaintedButton::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Keypad Enter carries KeypadModifier, so that modifier is masked out; any other modifier lets
    // the key fall through to the base.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // Enter and Return click at once on the press, while Space is left to QAbstractButton. The
    // event is accepted even when it repeats or the button is disabled, so no parent acts on it
    // too.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && plain) {
        if (!event->isAutoRepeat() && isEnabled()) {
            if (inert_) {
                emit pressedWhileInert();
            } else {
                click();
            }
        }
        event->accept();
        return;
    }
    // While inert, the Space press is swallowed so the base never sets the button down; the
    // release below emits pressedWhileInert.
    if (key == Qt::Key_Space && inert_) {
        event->accept();
        return;
    }
    const bool arrow =
        key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    // Only a button outside autoExclusive sets and button groups, whose arrows QAbstractButton
    // already handles.
    if (arrow && plain && !autoExclusive() && !group()) {
        // The arrows stay in the button's own row (its siblings), round its
        // ends; they never jump into another part of the window.
        QList<QWidget*> row;
        if (QWidget* parent = parentWidget()) {
            // Siblings are gathered in focus-chain order, starting after the window and stopping
            // when the chain comes back to it.
            for (QWidget* w = window()->nextInFocusChain(); w && w != window();
                 w = w->nextInFocusChain()) {
                if (w->parentWidget() == parent && isTabStop(w)) row << w;
            }
        }
        const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
        // Down and the reading direction's forward arrow move on; Up and the other arrow move
        // back.
        const bool forward = key == Qt::Key_Down || (key == Qt::Key_Right && !rightToLeft) ||
                             (key == Qt::Key_Left && rightToLeft);
        const qsizetype at = row.indexOf(this);
        if (at >= 0 && row.size() > 1) {
            // Adding size - 1 steps back without a negative index: in a row of 4, back from 0
            // gives (0 + 3) % 4 = 3, and forward from 3 gives (3 + 1) % 4 = 0.
            const qsizetype to = (at + (forward ? 1 : row.size() - 1)) % row.size();
            row[to]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        }
        // Accepted even when nothing moved, for a button alone in its row or without a parent.
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PaintedButton::keyReleaseEvent(QKeyEvent* event) {
    // While inert, the Space release, which would click, is swallowed; a repeat or a disabled
    // button emits nothing.
    if (inert_ && event->key() == Qt::Key_Space) {
        if (!event->isAutoRepeat() && isEnabled()) emit pressedWhileInert();
        event->accept();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void PaintedButton::drawFocusRing(QPainter& painter, const QRectF& shape, double radius,
                                  const QColor& fill, const QColor& edge) const {
    if (showsFocusRing()) paintFocusRing(painter, shape, radius, fill, edge);
}

}  // namespace pralo
