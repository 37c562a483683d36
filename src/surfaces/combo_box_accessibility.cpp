/*
 * Gives a non-editable QComboBox an accessible interface whose name falls back to the chosen
 * entry, whose value and text are that entry, and whose one child is its list view. nameComboBox
 * installs the factory once, then sets the label as the accessible name of the box, of its list
 * and, when the list lives in a window of its own, of that pop-up too. The pop-up then gets a
 * filter that announces a model reset on the list each time it hides, so readers drop the entries
 * of a closed list.
 */
#include "surfaces/combo_box_accessibility.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>

#include "surfaces/accessible_role.h"

namespace pralo {

namespace {

class ComboBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
    QString current() const { return box()->currentText(); }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QString text(QAccessible::Text kind) const override {
        switch (kind) {
            case QAccessible::Name:
                // An empty accessible name falls back to the current text, so a box never passed
                // to nameComboBox still reads as its chosen entry.
                return box()->accessibleName().isEmpty() ? current() : box()->accessibleName();
            case QAccessible::Value:
                return current();
            default:
                return QAccessibleWidget::text(kind);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        // Expanded follows the list view's visibility, so it is true only while the pop-up is
        // open.
        s.expanded = box()->view() && box()->view()->isVisible();
        if (isOutOfSight(box())) s.offscreen = true;
        return s;
    }

    // The list it opens, as Qt's own stand-in has it.
    int childCount() const override { return box()->view() ? 1 : 0; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 && box()->view() ? QAccessible::queryAccessibleInterface(box()->view())
                                           : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && box()->view() && child->object() == box()->view() ? 0 : -1;
    }

    // Opens the list, as a click does.
    QStringList actionNames() const override {
        // A disabled box offers no actions, matching doAction, which ignores both names while the
        // box is disabled.
        return box()->isEnabled() ? QStringList{showMenuAction(), pressAction()} : QStringList();
    }
    void doAction(const QString& name) override {
        if ((name == showMenuAction() || name == pressAction()) && box()->isEnabled())
            box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    // The chosen entry as text, read only.
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    // A half-open range: text(2, 5) of "Auto-detect" takes three characters from index 2, giving
    // "to-".
    QString text(int start, int end) const override { return current().mid(start, end - start); }
    int characterCount() const override { return int(current().size()); }
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    // Reports a single run covering the whole current text, with no attributes.
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }
};

void installComboBoxAccessibility() {
    // The static initializer runs the lambda once per process, so repeated calls from nameComboBox
    // never register the factory twice.
    static const bool installed = [] {
        QAccessible::installFactory(
            [](const QString& className, QObject* object) -> QAccessibleInterface* {
                if (className != QLatin1String("QComboBox")) return nullptr;
                auto* box = qobject_cast<QComboBox*>(object);
                // Editable boxes get nullptr here and are left to Qt's own interfaces.
                return box && !box->isEditable() ? new ComboBoxAccessible(box) : nullptr;
            });
        return true;
    }();
    Q_UNUSED(installed);
}

// Forgets the entries of a list that closed: a reader that held one sees it
// gone, not focused and showing where nothing is.
class ClosedListForgetter : public QObject {
public:
    ClosedListForgetter(QAbstractItemView* view, QObject* parent) : QObject(parent), view_(view) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Announces only while assistive technology is active. Returning false lets the hide still
        // reach the pop-up.
        if (event->type() == QEvent::Hide && view_ && QAccessible::isActive()) {
            QAccessibleTableModelChangeEvent reset(view_,
                                                   QAccessibleTableModelChangeEvent::ModelReset);
            QAccessible::updateAccessibility(&reset);
        }
        return false;
    }

private:
    QAbstractItemView* view_;
};

}  // namespace

void nameComboBox(QComboBox* box, const QString& label) {
    installComboBoxAccessibility();
    box->setAccessibleName(label);
    QAbstractItemView* list = box->view();
    list->setAccessibleName(label);
    QWidget* popup = list->window();
    // When the list shares the box's window, there is no separate pop-up to name or watch. The
    // forgetter is parented to the box, so it goes away when the box does.
    if (popup != box->window()) {
        popup->setAccessibleName(label);
        popup->installEventFilter(new ClosedListForgetter(list, box));
    }
}

}  // namespace pralo
