#include "surfaces/accessible_role.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace pralo {

namespace {

constexpr const char* kRoleProperty = "pralo_accessibleRole";

// Where a progress line's value comes from.
class ProgressSource : public QObject {
public:
    ProgressSource(std::function<double()> percent, QObject* parent)
        : QObject(parent), percent_(std::move(percent)) {
        setObjectName(QStringLiteral("pralo_progressSource"));
    }
    double percent() const { return percent_ ? percent_() : 0.0; }

private:
    std::function<double()> percent_;
};

ProgressSource* progressSourceOf(const QObject* widget) {
    return widget->findChild<ProgressSource*>(QStringLiteral("pralo_progressSource"),
                                              Qt::FindDirectChildrenOnly);
}

class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            if (const auto* label = qobject_cast<const QLabel*>(widget())) return label->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

class ProgressAccessible : public RoleAccessible, public QAccessibleValueInterface {
public:
    explicit ProgressAccessible(QWidget* bar) : RoleAccessible(bar, QAccessible::ProgressBar) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return RoleAccessible::interface_cast(type);
    }
    QVariant currentValue() const override {
        const ProgressSource* source = progressSourceOf(widget());
        return source ? source->percent() : 0.0;
    }
    void setCurrentValue(const QVariant&) override {}  // it only shows
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (progressSourceOf(widget)) return new ProgressAccessible(widget);
    const QVariant role = widget->property(kRoleProperty);
    if (!role.isValid()) return nullptr;
    return new RoleAccessible(widget, QAccessible::Role(role.toInt()));
}

void installRoleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(roleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

// An interface Qt made for the widget before it was given its role (a
// label's text set first) would stand: it goes, so the next question makes
// the right one.
void dropEarlierInterface(QWidget* widget, QAccessible::Role role) {
    if (!QAccessible::isActive()) return;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (face && face->role() != role) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
    }
}

}  // namespace

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    installRoleFactory();
    widget->setProperty(kRoleProperty, int(role));
    dropEarlierInterface(widget, role);
}

void exposeAsProgressBar(QWidget* bar, std::function<double()> percent) {
    installRoleFactory();
    new ProgressSource(std::move(percent), bar);
    dropEarlierInterface(bar, QAccessible::ProgressBar);
}

void announceProgress(QWidget* bar) {
    if (!QAccessible::isActive()) return;
    const ProgressSource* source = progressSourceOf(bar);
    if (!source) return;
    QAccessibleValueChangeEvent changed(bar, source->percent());
    QAccessible::updateAccessibility(&changed);
}

}  // namespace pralo
