#include "surfaces/application_accessibility.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QWidget>

namespace pralo {

namespace {

// The program: its windows, as Qt lists them, then the popup menus open now,
// which Qt leaves out.
class ProgramAccessible : public QAccessibleApplication {
public:
    int childCount() const override {
        return QAccessibleApplication::childCount() + int(openPopups().size());
    }
    QAccessibleInterface* child(int index) const override {
        const int windows = QAccessibleApplication::childCount();
        if (index < windows) return QAccessibleApplication::child(index);
        const QList<QWidget*> popups = openPopups();
        index -= windows;
        return index < popups.size() ? QAccessible::queryAccessibleInterface(popups[index])
                                     : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const int window = QAccessibleApplication::indexOfChild(child);
        if (window >= 0 || !child) return window;
        const qsizetype popup = openPopups().indexOf(qobject_cast<QWidget*>(child->object()));
        return popup < 0 ? -1 : QAccessibleApplication::childCount() + int(popup);
    }

private:
    static QList<QWidget*> openPopups() {
        QList<QWidget*> popups;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowType() == Qt::Popup && widget->isVisible()) popups << widget;
        }
        return popups;
    }
};

// A widget that hands its focus on to another (a scroll area's viewport to
// the text box or list around it): Qt says it has the focus whenever that
// other one has it, so two elements would read as focused.
class HandingOnAccessible : public QAccessibleWidget {
public:
    explicit HandingOnAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.focused = QApplication::focusWidget() == widget();
        return s;
    }
};

QAccessibleInterface* programFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QApplication") && object == qApp) {
        return new ProgramAccessible;
    }
    // Asked for a plain widget only: widgets of a class of their own keep
    // the stand-ins made for them.
    if (className == QLatin1String("QWidget") && object && object->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(object);
        if (widget->focusProxy()) return new HandingOnAccessible(widget);
    }
    return nullptr;
}

}  // namespace

void installApplicationAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(programFactory);
        // A stand-in Qt made before this one was there goes, so that the
        // next question gets this one.
        if (qApp) {
            QAccessibleInterface* program = QAccessible::queryAccessibleInterface(qApp);
            if (program && !dynamic_cast<ProgramAccessible*>(program)) {
                QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(program));
            }
        }
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace pralo
