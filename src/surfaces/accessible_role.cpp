#include "surfaces/accessible_role.h"

#include <cmath>
#include <optional>

#include <QAccessibleWidget>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include "core/time_service.h"

namespace pralo {

namespace {

constexpr const char* kRoleProperty = "pralo_accessibleRole";
constexpr const char* kHeadingName = "pralo_headingName";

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

// Where a counting text's value comes from.
ProgressSource* valueSourceOf(const QObject* widget) {
    return widget->findChild<ProgressSource*>(QStringLiteral("pralo_valueSource"),
                                              Qt::FindDirectChildrenOnly);
}

// The texts of the labels a heading is made of that show, in their order;
// a piece that does not end a sentence is set off from the next by a comma
// ("Weekly Sync, Meeting ended").
QString labelsText(const QWidget* widget) {
    QString text;
    for (const QLabel* label : widget->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisibleTo(widget)) continue;
        if (!text.isEmpty()) {
            const QChar last = text.back();
            text += (last == u'.' || last == u'!' || last == u'?' || last == u':')
                        ? QStringLiteral(" ")
                        : QStringLiteral(", ");
        }
        text += label->text();
    }
    return text;
}

class RoleAccessible : public QAccessibleWidget {
public:
    RoleAccessible(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    // A heading or a text made of several pieces (a symbol and a label)
    // reads as one.
    bool readsAsOne() const {
        return (role() == QAccessible::Heading || role() == QAccessible::StaticText) &&
               !qobject_cast<const QLabel*>(widget());
    }

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            const QString heading = widget()->property(kHeadingName).toString();
            if (!heading.isEmpty()) return heading;
            if (const auto* label = qobject_cast<const QLabel*>(widget())) return label->text();
            if (readsAsOne()) return labelsText(widget());
        }
        return QAccessibleWidget::text(kind);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        // The screen's start: the focus comes here when the screen changes.
        if (role() == QAccessible::Heading) s.focusable = true;
        if (isOutOfSight(widget())) s.offscreen = true;
        return s;
    }
    int childCount() const override { return readsAsOne() ? 0 : QAccessibleWidget::childCount(); }
    QAccessibleInterface* child(int index) const override {
        return readsAsOne() ? nullptr : QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return readsAsOne() ? -1 : QAccessibleWidget::indexOfChild(child);
    }
};

// A progress line: its name says how far it is. A value would bring the
// bridge's Increase and Decrease along, which a progress line does not take.
class ProgressAccessible : public RoleAccessible {
public:
    explicit ProgressAccessible(QWidget* bar) : RoleAccessible(bar, QAccessible::ProgressBar) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return progressBarName(widget());
        return RoleAccessible::text(kind);
    }
};

// A counting text: a label with a value, read, never set.
class ValueAccessible : public RoleAccessible, public QAccessibleValueInterface {
public:
    explicit ValueAccessible(QWidget* widget) : RoleAccessible(widget, QAccessible::StaticText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return RoleAccessible::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Value) {
            if (const auto* label = qobject_cast<const QLabel*>(widget())) return label->text();
        }
        return RoleAccessible::text(kind);
    }
    QVariant currentValue() const override {
        const ProgressSource* source = valueSourceOf(widget());
        return source ? source->percent() : 0.0;
    }
    void setCurrentValue(const QVariant&) override {}  // it only shows
    QVariant maximumValue() const override { return currentValue(); }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }
};

QAccessibleInterface* roleFactory(const QString&, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (progressSourceOf(widget)) return new ProgressAccessible(widget);
    if (valueSourceOf(widget)) return new ValueAccessible(widget);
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

// What a status line last told, and what waits to be told.
class StatusTelling : public QObject {
public:
    explicit StatusTelling(QWidget* line, const QString& told) : QObject(line), line_(line) {
        setObjectName(QStringLiteral("pralo_statusTelling"));
        told_ = told;
        line->setAccessibleName(told);
    }
    ~StatusTelling() override { stopWaiting(); }

    void say(const QString& told) {
        if (timer_ && told == waiting_) return;  // standing, still
        stopWaiting();
        waiting_ = told;
        if (told == told_) return;
        QPointer<StatusTelling> self(this);
        timer_ = TimeService::shared().singleShot(kStatusSettle, [self] {
            if (self) self->settle();
        });
    }

private:
    void stopWaiting() {
        if (timer_) TimeService::shared().cancel(*timer_);
        timer_.reset();
    }
    void settle() {
        timer_.reset();
        // A line that went meanwhile (its step showed its result in its
        // place) tells nothing more: its name stays as it was last told.
        if (!line_->isVisible()) return;
        told_ = waiting_;
        line_->setAccessibleName(told_);
        if (!told_.isEmpty()) tellShown(line_);
    }

    QWidget* line_;
    QString waiting_;
    QString told_;
    std::optional<TimeService::TimerId> timer_;
};

// The application an AT-SPI event comes from, as the bus names it: the
// sender's connection and the root of its tree.
struct AtspiApplication {
    QString bus;
    QDBusObjectPath root;
};

QDBusArgument& operator<<(QDBusArgument& out, const AtspiApplication& application) {
    out.beginStructure();
    out << application.bus << application.root;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, AtspiApplication& application) {
    in.beginStructure();
    in >> application.bus >> application.root;
    in.endStructure();
    return in;
}

// An interface Qt made for the widget before it was given its role (a
// label's text set first) would stand: it goes, so the next question makes
// the right one.
// (Qt makes one as a widget is built, whether a reader listens or not.)
void dropEarlierInterface(QWidget* widget, QAccessible::Role role) {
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

void markHeading(QWidget* widget, const QString& name) {
    if (!name.isEmpty()) widget->setProperty(kHeadingName, name);
    setAccessibleRole(widget, QAccessible::Heading);
}

bool isHeading(const QWidget* widget) {
    return widget && widget->property(kRoleProperty).toInt() == int(QAccessible::Heading);
}

void markGroup(QWidget* widget, const QString& name) {
    widget->setAccessibleName(name);
    setAccessibleRole(widget, QAccessible::Grouping);
}

void markNotification(QWidget* widget) {
    setAccessibleRole(widget, QAccessible::Notification);
}

void tellShown(QWidget* widget) {
    if (!widget || !widget->isVisible() || !QAccessible::isActive()) return;
    QAccessibleEvent shown(widget, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

void tellStatus(QWidget* line, const QString& told) {
    auto* telling = line->findChild<StatusTelling*>(QStringLiteral("pralo_statusTelling"),
                                                    Qt::FindDirectChildrenOnly);
    if (!telling) {
        // Its first status is its name, told as it shows.
        if (!line->isVisible()) {
            new StatusTelling(line, told);
            return;
        }
        telling = new StatusTelling(line, QString());
    }
    telling->say(told);
}

void setExpansionState(QAccessible::State& state, bool expanded) {
    state.expandable = true;
    state.expanded = expanded;
    state.collapsed = !expanded;
    state.checkable = false;
    state.checked = false;
}

void tellExpansionChanged(QAccessibleInterface* face) {
    if (!face || !face->isValid()) return;
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(face, changed);
    QAccessible::updateAccessibility(&event);
    if (!QAccessible::isActive()) return;

    // The connection Qt's bridge opened to the accessibility bus, by its
    // name: the event comes from the program's own bus name and the path the
    // bridge gives the element, so a reader takes it for that element.
    QDBusConnection bus(QStringLiteral("a11y"));
    if (!bus.isConnected()) return;
    static const QMetaType registered = qDBusRegisterMetaType<AtspiApplication>();
    Q_UNUSED(registered);
    const QString path =
        QStringLiteral("/org/a11y/atspi/accessible/") + QString::number(QAccessible::uniqueId(face));
    QDBusMessage signal = QDBusMessage::createSignal(path, QStringLiteral("org.a11y.atspi.Event.Object"),
                                                     QStringLiteral("StateChanged"));
    const AtspiApplication application{
        bus.baseService(), QDBusObjectPath(QStringLiteral("/org/a11y/atspi/accessible/root"))};
    signal << QStringLiteral("expanded") << int(face->state().expanded ? 1 : 0) << 0
           << QVariant::fromValue(QDBusVariant(0)) << QVariant::fromValue(application);
    bus.send(signal);
}

bool isOutOfSight(const QWidget* widget) {
    return widget && widget->isVisible() && !widget->isWindow() &&
           widget->visibleRegion().isEmpty();
}

void exposeAsProgressBar(QWidget* bar, std::function<double()> percent) {
    installRoleFactory();
    new ProgressSource(std::move(percent), bar);
    dropEarlierInterface(bar, QAccessible::ProgressBar);
}

QString progressBarName(QWidget* bar) {
    const ProgressSource* source = progressSourceOf(bar);
    const QString name = bar->accessibleName();
    if (!source) return name;
    const QString percent = QString::number(std::lround(source->percent())) + u'%';
    return name.isEmpty() ? percent : name + QStringLiteral(", ") + percent;
}

void exposeAsValue(QWidget* widget, std::function<double()> value) {
    installRoleFactory();
    (new ProgressSource(std::move(value), widget))
        ->setObjectName(QStringLiteral("pralo_valueSource"));
    dropEarlierInterface(widget, QAccessible::StaticText);
}

void announceProgress(QWidget* bar) {
    if (!QAccessible::isActive() || !progressSourceOf(bar)) return;
    QAccessibleEvent changed(bar, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

}  // namespace pralo
