/*
 * Registers a Qt accessibility factory that gives assistive technologies interfaces for the home
 * window's frame, tab bar and tab buttons, chosen by class name. Tab buttons get their own
 * interface: a page tab that is selectable, is selected while checked, and whose press action
 * clicks the button. installHomeAccessibility adds the factory once however often it is called.
 */
#include "ui/home/home_accessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include "ui/home/home_view.h"
#include "ui/home/home_window_controller.h"

namespace pralo {

namespace {

class TabButtonAccessible : public QAccessibleWidget {
public:
    explicit TabButtonAccessible(HomeTabButton* button)
        : QAccessibleWidget(button, QAccessible::PageTab) {}

    HomeTabButton* button() const { return static_cast<HomeTabButton*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return button()->accessibleName();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// Non-widgets and unmatched class names yield null, so Qt goes on to its other factories for them.
QAccessibleInterface* homeFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("pralo::HomeWindowFrame")) {
        return new QAccessibleWidget(widget, QAccessible::Window);
    }
    if (className == QLatin1String("pralo::HomeTabBar")) {
        return new QAccessibleWidget(widget, QAccessible::PageTabList);
    }
    if (className == QLatin1String("pralo::HomeTabButton")) {
        return new TabButtonAccessible(static_cast<HomeTabButton*>(widget));
    }
    return nullptr;
}

}  // namespace

void installHomeAccessibility() {
    // A function-local static runs its lambda only on the first call, and C++ makes that
    // thread-safe, so the factory is installed once.
    static const bool installed = [] {
        QAccessible::installFactory(homeFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace pralo
