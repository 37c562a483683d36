// GLib headers first: Qt's keyword macros would clash with their field names.
#include <atspi/atspi.h>

#include "accessible_tree.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QElapsedTimer>

#include "desktop_kit.h"

namespace pralo::test {

namespace {

// Takes ownership of a GLib-allocated string, converts it from UTF-8 and frees it; a null pointer
// gives a null QString.
QString take(gchar* text) {
    const QString value = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return value;
}

// A menu or a window is a few levels deep; the caps keep a cycle harmless.
constexpr int kMaxDepth = 40;
constexpr size_t kMaxNodes = 4000;

// Walks the tree depth first, parent before children, and appends each node it visits; with
// shownOnly a hidden child is skipped together with its whole subtree.
void collect(const AccessibleNode& node, int depth, bool shownOnly,
             std::vector<AccessibleNode>& out) {
    // The size check runs once per call, so a single call can still push a full set of children
    // past kMaxNodes.
    if (depth > kMaxDepth || out.size() > kMaxNodes) return;
    for (const AccessibleNode& child : node.children()) {
        if (shownOnly && !child.isShowing()) continue;
        out.push_back(child);
        collect(child, depth + 1, shownOnly, out);
    }
}

// The first menu item of one program that gets the focus.
struct FocusCatch {
    guint pid = 0;
    AtspiAccessible* item = nullptr;  // owned reference

    // Keeps the first menu item of the watched process that gains focus (detail1 nonzero), holding
    // its own reference; the event always ends with g_boxed_free.
    static void onEvent(AtspiEvent* event, void* data) {
        if (!event) return;
        auto* self = static_cast<FocusCatch*>(data);
        AtspiAccessible* source = event->source;
        if (!self->item && source && event->detail1 != 0 &&
            atspi_accessible_get_process_id(source, nullptr) == self->pid &&
            atspi_accessible_get_role(source, nullptr) == ATSPI_ROLE_MENU_ITEM) {
            self->item = static_cast<AtspiAccessible*>(g_object_ref(source));
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }
};

}  // namespace

bool startAccessibilityClient() {
    // The initialisation runs once per process; its result is cached, so a failed start is never
    // tried again.
    static const bool started = [] {
        // Toolkits expose their trees once an assistive client says it is there.
        QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                           QStringLiteral("org.freedesktop.DBus.Properties"),
                           QDBusConnection::sessionBus());
        // Toolkits expose their trees only once this flag is set on the accessibility bus.
        if (bus.isValid()) {
            bus.call(QStringLiteral("Set"), QStringLiteral("org.a11y.Status"),
                     QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true)));
        }
        // atspi_init returns 0 on a fresh start and 1 when it has already run; only larger values
        // count as failure.
        if (atspi_init() > 1) return false;
        atspi_set_timeout(5000, 5000);
        return true;
    }();
    return started;
}

// Adds its own reference, so a caller holding a new reference must still release it, as children()
// does.
AccessibleNode::AccessibleNode(AtspiAccessible* accessible) : accessible_(accessible) {
    g_object_ref(accessible_);
}

AccessibleNode::~AccessibleNode() {
    g_object_unref(accessible_);
}

AccessibleNode::AccessibleNode(const AccessibleNode& other) : accessible_(other.accessible_) {
    g_object_ref(accessible_);
}

// The new pointer is referenced before the old one is released, so assigning a node that shares
// the same object never frees it in between.
AccessibleNode& AccessibleNode::operator=(const AccessibleNode& other) {
    if (this != &other) {
        g_object_ref(other.accessible_);
        g_object_unref(accessible_);
        accessible_ = other.accessible_;
    }
    return *this;
}

// Drops the cached properties so that the next reads ask the program again.
void AccessibleNode::clearCache() const {
    atspi_accessible_clear_cache(accessible_);
}

QString AccessibleNode::name() const {
    return take(atspi_accessible_get_name(accessible_, nullptr));
}

// Reads the whole text from offset 0 up to the character count; a node without a text interface
// gives an empty string.
QString AccessibleNode::text() const {
    AtspiText* text = atspi_accessible_get_text_iface(accessible_);
    if (!text) return {};
    const gint count = atspi_text_get_character_count(text, nullptr);
    QString content = take(atspi_text_get_text(text, 0, count, nullptr));
    g_object_unref(text);
    return content;
}

// Gives -1 when the node has no text interface.
int AccessibleNode::caretOffset() const {
    AtspiText* text = atspi_accessible_get_text_iface(accessible_);
    if (!text) return -1;
    const gint offset = atspi_text_get_caret_offset(text, nullptr);
    g_object_unref(text);
    return offset;
}

QString AccessibleNode::description() const {
    return take(atspi_accessible_get_description(accessible_, nullptr));
}

QString AccessibleNode::roleName() const {
    return take(atspi_accessible_get_role_name(accessible_, nullptr));
}

// Screen coordinates; without a component interface or extents the rectangle stays empty.
QRect AccessibleNode::extents() const {
    QRect area;
    AtspiComponent* component = atspi_accessible_get_component_iface(accessible_);
    if (!component) return area;
    if (AtspiRect* rect =
            atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
        area = QRect(rect->x, rect->y, rect->width, rect->height);
        g_free(rect);
    }
    g_object_unref(component);
    return area;
}

// Both SHOWING and VISIBLE must be set; a missing state set counts as not shown.
bool AccessibleNode::isShowing() const {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible_);
    if (!states) return false;
    const bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) &&
                         atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
    g_object_unref(states);
    return showing;
}

// True when any relation is LABEL_FOR; each relation is released and the array is freed after the
// scan.
bool AccessibleNode::labelsAnother() const {
    GArray* relations = atspi_accessible_get_relation_set(accessible_, nullptr);
    if (!relations) return false;
    bool labels = false;
    for (guint i = 0; i < relations->len; ++i) {
        AtspiRelation* relation = g_array_index(relations, AtspiRelation*, i);
        labels |= atspi_relation_get_relation_type(relation) == ATSPI_RELATION_LABEL_FOR;
        g_object_unref(relation);
    }
    g_array_free(relations, TRUE);
    return labels;
}

bool AccessibleNode::isPlaced() const {
    return !extents().isEmpty();
}

// The state comes in as an int and is cast to AtspiStateType.
bool AccessibleNode::hasState(int state) const {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible_);
    if (!states) return false;
    const bool has = atspi_state_set_contains(states, AtspiStateType(state));
    g_object_unref(states);
    return has;
}

bool AccessibleNode::isChecked() const {
    return hasState(ATSPI_STATE_CHECKED);
}

bool AccessibleNode::isFocused() const {
    return hasState(ATSPI_STATE_FOCUSED);
}

// A node counts as enabled only when it is both sensitive and enabled.
bool AccessibleNode::isEnabled() const {
    return hasState(ATSPI_STATE_SENSITIVE) && hasState(ATSPI_STATE_ENABLED);
}

// Gives nullopt when the node has no value interface.
std::optional<AccessibleNode::Value> AccessibleNode::value() const {
    AtspiValue* face = atspi_accessible_get_value_iface(accessible_);
    if (!face) return std::nullopt;
    Value v;
    v.current = atspi_value_get_current_value(face, nullptr);
    v.minimum = atspi_value_get_minimum_value(face, nullptr);
    v.maximum = atspi_value_get_maximum_value(face, nullptr);
    g_object_unref(face);
    return v;
}

bool AccessibleNode::isExpanded() const {
    return hasState(ATSPI_STATE_EXPANDED);
}

bool AccessibleNode::isCollapsed() const {
    return hasState(ATSPI_STATE_COLLAPSED);
}

bool AccessibleNode::isExpandable() const {
    return hasState(ATSPI_STATE_EXPANDABLE);
}

// Push, toggle, check-box and radio roles all count as buttons.
bool AccessibleNode::isButton() const {
    const AtspiRole role = atspi_accessible_get_role(accessible_, nullptr);
    return role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_TOGGLE_BUTTON ||
           role == ATSPI_ROLE_CHECK_BOX || role == ATSPI_ROLE_RADIO_BUTTON;
}

// Each child arrives with a new reference; the AccessibleNode takes its own, and the original is
// released right after.
QList<AccessibleNode> AccessibleNode::children() const {
    QList<AccessibleNode> nodes;
    const gint count = atspi_accessible_get_child_count(accessible_, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible_, i, nullptr);
        if (!child) continue;
        nodes.append(AccessibleNode(child));
        g_object_unref(child);
    }
    return nodes;
}

QStringList AccessibleNode::actions() const {
    QStringList names;
    AtspiAction* action = atspi_accessible_get_action_iface(accessible_);
    if (!action) return names;
    const gint count = atspi_action_get_n_actions(action, nullptr);
    for (gint i = 0; i < count; ++i)
        names << take(atspi_action_get_action_name(action, i, nullptr));
    g_object_unref(action);
    return names;
}

// Names are compared case-insensitively; if one matching action fails, the loop keeps trying later
// ones with the same name until one succeeds.
bool AccessibleNode::doAction(const QString& name) const {
    AtspiAction* action = atspi_accessible_get_action_iface(accessible_);
    if (!action) return false;
    bool done = false;
    const gint count = atspi_action_get_n_actions(action, nullptr);
    for (gint i = 0; i < count && !done; ++i) {
        if (take(atspi_action_get_action_name(action, i, nullptr))
                .compare(name, Qt::CaseInsensitive) == 0) {
            GError* error = nullptr;
            done = atspi_action_do_action(action, i, &error);
            if (error) g_error_free(error);
        }
    }
    g_object_unref(action);
    return done;
}

// A round trip to the program: true when asking for the localised role name raises no error.
bool AccessibleNode::answers() const {
    GError* error = nullptr;
    gchar* role = atspi_accessible_get_localized_role_name(accessible_, &error);
    g_free(role);
    if (!error) return true;
    g_error_free(error);
    return false;
}

// Searches depth first with the parent before its children; maxDepth 0 checks only this node, and
// a negative maxDepth never reaches zero, so the whole subtree is searched.
std::optional<AccessibleNode> AccessibleNode::find(
    const std::function<bool(const AccessibleNode&)>& match, int maxDepth) const {
    if (match(*this)) return *this;
    if (maxDepth == 0) return std::nullopt;
    for (const AccessibleNode& child : children()) {
        if (auto found = child.find(match, maxDepth - 1)) return found;
    }
    return std::nullopt;
}

// Clears the root's cache before each search and polls every 100 ms; it searches at least once,
// even with a zero timeout.
std::optional<AccessibleNode> waitForNode(const AccessibleNode& root,
                                          const std::function<bool(const AccessibleNode&)>& match,
                                          int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    do {
        root.clearCache();
        if (auto found = root.find(match)) return found;
        spin(100);
    } while (clock.elapsed() < timeoutMs);
    return std::nullopt;
}

// Scans the first desktop's applications for the process id and takes the first match, retrying
// every 100 ms until the timeout.
std::optional<AccessibleNode> applicationNode(qint64 pid, int timeoutMs) {
    if (!startAccessibilityClient()) return std::nullopt;
    QElapsedTimer clock;
    clock.start();
    while (true) {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (desktop) {
            std::optional<AccessibleNode> found;
            const gint count = atspi_accessible_get_child_count(desktop, nullptr);
            for (gint i = 0; i < count && !found; ++i) {
                AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
                if (!app) continue;
                if (qint64(atspi_accessible_get_process_id(app, nullptr)) == pid)
                    found.emplace(app);
                g_object_unref(app);
            }
            g_object_unref(desktop);
            if (found) {
                // Its windows come and go: nothing cached of an earlier look.
                found->clearCache();
                return found;
            }
        }
        if (clock.elapsed() >= timeoutMs) return std::nullopt;
        spin(100);
    }
}

// Gives an empty list when the application is not found.
std::vector<AccessibleNode> accessibleNodes(qint64 pid, bool shownOnly) {
    std::vector<AccessibleNode> nodes;
    const std::optional<AccessibleNode> application = applicationNode(pid);
    if (application) collect(*application, 0, shownOnly, nodes);
    return nodes;
}

// Only an exact name match counts, and the search goes no deeper than kMaxDepth.
std::optional<AccessibleNode> findAccessible(qint64 pid, const QString& name) {
    const std::optional<AccessibleNode> application = applicationNode(pid);
    if (!application) return std::nullopt;
    return application->find([&](const AccessibleNode& node) { return node.name() == name; },
                             kMaxDepth);
}

QStringList shownButtons(qint64 pid) {
    QStringList names;
    for (const AccessibleNode& node : accessibleNodes(pid, true))
        if (node.isButton()) names << node.name();
    return names;
}

// Only the first shown button with that name is tried; its result is returned without looking at
// others of the same name.
bool pressShownButton(qint64 pid, const QString& name, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        for (const AccessibleNode& node : accessibleNodes(pid, true)) {
            if (!node.isButton() || node.name() != name) continue;
            // A button that stays down (a choice) is toggled.
            return node.doAction(QStringLiteral("Press")) ||
                   node.doAction(QStringLiteral("Toggle"));
        }
        if (clock.elapsed() >= timeoutMs) return false;
        spin(100);
    }
}

namespace {

// A notification's name, then the text of every label shown inside it that
// names nothing else (as Orca reads one).
QString toldOf(const AccessibleNode& notification) {
    // Hidden subtrees are skipped, the walk stops 20 levels down, and the parts are joined with
    // single spaces.
    QStringList told = {notification.name()};
    std::function<void(const AccessibleNode&, int)> collect = [&](const AccessibleNode& node,
                                                                  int depth) {
        if (depth > 20) return;
        for (const AccessibleNode& child : node.children()) {
            if (!child.isShowing()) continue;
            if (child.roleName() == QStringLiteral("label") && !child.name().isEmpty() &&
                !child.labelsAnother()) {
                told << child.name();
            }
            collect(child, depth + 1);
        }
    };
    collect(notification, 0);
    return told.join(u' ');
}

}  // namespace

// The state is the last colon-separated part of kind: kind "object:state-changed:focused", role
// "push button", name "OK" and detail 1 give "push button 'OK' focused 1".
QString HeardEvents::Event::describe() const {
    QString state = kind.section(u':', -1);
    return role + QStringLiteral(" '") + name + QStringLiteral("' ") + state + u' ' +
           QString::number(detail);
}

// If the client cannot start, the constructor returns before creating a listener and nothing is
// registered.
HeardEvents::HeardEvents(qint64 pid, const QStringList& kinds) : pid_(pid), kinds_(kinds) {
    if (!startAccessibilityClient()) return;
    listener_ = atspi_event_listener_new(&HeardEvents::onEvent, this, nullptr);
    for (const QString& kind : kinds_) {
        atspi_event_listener_register(listener_, kind.toUtf8().constData(), nullptr);
    }
    // A toolkit sends only the kinds of event someone listens to, and hears
    // of a new listener from the registry in its own time: a state shown at
    // once would otherwise go unsent. The registry tells the program before
    // it answers the registration, so once the program has answered a
    // question asked after that, it sends what is listened to here.
    if (const std::optional<AccessibleNode> program = applicationNode(pid_)) program->answers();
}

// Deregisters the same kinds the constructor registered, then releases the listener.
HeardEvents::~HeardEvents() {
    if (!listener_) return;
    for (const QString& kind : kinds_) {
        atspi_event_listener_deregister(listener_, kind.toUtf8().constData(), nullptr);
    }
    g_object_unref(listener_);
}

// Only events from the watched process are kept; the source's cache is cleared first so its role
// and name are current.
void HeardEvents::onEvent(AtspiEvent* event, void* data) {
    if (!event) return;
    auto* self = static_cast<HeardEvents*>(data);
    AtspiAccessible* source = event->source;
    if (source && qint64(atspi_accessible_get_process_id(source, nullptr)) == self->pid_) {
        atspi_accessible_clear_cache(source);
        Event heard;
        heard.kind = QString::fromUtf8(event->type);
        heard.role = take(atspi_accessible_get_role_name(source, nullptr));
        heard.name = take(atspi_accessible_get_name(source, nullptr));
        heard.detail = event->detail1;
        // A notification or alert with detail 1 also gets the text a screen reader would speak for
        // it.
        if (heard.detail == 1 && (heard.role == QStringLiteral("notification") ||
                                  heard.role == QStringLiteral("alert"))) {
            heard.told = toldOf(AccessibleNode(source));
        }
        self->events_.push_back(heard);
    }
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

// Matches kind and role exactly and keeps the order in which the events arrived.
std::vector<HeardEvents::Event> HeardEvents::of(const QString& kind, const QString& role) const {
    std::vector<Event> found;
    for (const Event& event : events_) {
        if (event.kind == kind && event.role == role) found.push_back(event);
    }
    return found;
}

// The listener is registered before act() runs, so a focus change caused by act() is not missed.
std::vector<AccessibleNode> menuOfNextFocusedItem(qint64 pid, const std::function<void()>& act,
                                                  int timeoutMs) {
    std::vector<AccessibleNode> items;
    if (!startAccessibilityClient()) return items;
    const char* kind = "object:state-changed:focused";
    FocusCatch focus{guint(pid)};
    AtspiEventListener* listener = atspi_event_listener_new(&FocusCatch::onEvent, &focus, nullptr);
    atspi_event_listener_register(listener, kind, nullptr);
    act();
    // Waits up to timeoutMs for the callback to catch a menu item; if none arrives, the listener
    // is removed and an empty list is returned.
    spinUntil([&] { return focus.item != nullptr; }, timeoutMs);
    atspi_event_listener_deregister(listener, kind, nullptr);
    g_object_unref(listener);
    if (!focus.item) return items;
    if (AtspiAccessible* menu = atspi_accessible_get_parent(focus.item, nullptr)) {
        // The parent's children are the focused item's whole menu, the focused item itself
        // included.
        for (const AccessibleNode& item : AccessibleNode(menu).children()) items.push_back(item);
        g_object_unref(menu);
    }
    g_object_unref(focus.item);
    return items;
}

}  // namespace pralo::test
