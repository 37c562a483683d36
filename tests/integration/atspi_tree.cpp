/*
 * Wraps AT-SPI accessible objects in a value type in which each copy owns one GObject reference,
 * and answers questions about another program's tree: names, roles, children, actions and a
 * depth-first search. applicationNode finds a program's root among the desktop's children by
 * process id, retrying while Qt events run. ensureInit runs only from applicationNode, so the
 * library is set up on the first call to it.
 */
#include "integration/atspi_tree.h"

#include <atspi/atspi.h>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace pralo::test {

namespace {

QString takeText(gchar* text) {
    const QString result = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return result;
}

// The static's initializer runs the lambda once per process. It also sets both AT-SPI timeouts to
// 5000 ms, so a program that does not answer makes a query give up after that long.
void ensureInit() {
    static const bool done = [] {
        atspi_init();
        atspi_set_timeout(5000, 5000);
        return true;
    }();
    (void)done;
}

}  // namespace

AccessibleNode::AccessibleNode(AtspiAccessible* accessible) : accessible_(accessible) {
    g_object_ref(accessible_);
}

AccessibleNode::~AccessibleNode() {
    g_object_unref(accessible_);
}

AccessibleNode::AccessibleNode(const AccessibleNode& other) : accessible_(other.accessible_) {
    g_object_ref(accessible_);
}

// The new reference is taken before the old one is dropped, so the object stays alive when both
// nodes already share it.
AccessibleNode& AccessibleNode::operator=(const AccessibleNode& other) {
    if (this != &other) {
        g_object_ref(other.accessible_);
        g_object_unref(accessible_);
        accessible_ = other.accessible_;
    }
    return *this;
}

void AccessibleNode::clearCache() const {
    atspi_accessible_clear_cache(accessible_);
}

QString AccessibleNode::name() const {
    return takeText(atspi_accessible_get_name(accessible_, nullptr));
}

QString AccessibleNode::description() const {
    return takeText(atspi_accessible_get_description(accessible_, nullptr));
}

QString AccessibleNode::roleName() const {
    return takeText(atspi_accessible_get_role_name(accessible_, nullptr));
}

QList<AccessibleNode> AccessibleNode::children() const {
    // Lists fill after they come on screen: never trust a cached child count.
    clearCache();
    QList<AccessibleNode> nodes;
    const gint count = atspi_accessible_get_child_count(accessible_, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible_, i, nullptr);
        if (!child) continue;
        // The constructor adds its own reference, so the one from get_child_at_index is dropped
        // right after; each node in the list owns exactly one.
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
        names << takeText(atspi_action_get_action_name(action, i, nullptr));
    g_object_unref(action);
    return names;
}

bool AccessibleNode::doAction(const QString& name) const {
    AtspiAction* action = atspi_accessible_get_action_iface(accessible_);
    if (!action) return false;
    bool done = false;
    const gint count = atspi_action_get_n_actions(action, nullptr);
    for (gint i = 0; i < count && !done; ++i) {
        // Names match without regard to case, so "press" finds "Press". The loop stops at the
        // first same-named action that reports success; a failed one lets a later one of that name
        // be tried.
        if (takeText(atspi_action_get_action_name(action, i, nullptr))
                .compare(name, Qt::CaseInsensitive) == 0) {
            done = atspi_action_do_action(action, i, nullptr);
        }
    }
    g_object_unref(action);
    return done;
}

std::optional<AccessibleNode> AccessibleNode::find(
    const std::function<bool(const AccessibleNode&)>& match, int maxDepth) const {
    // The node itself is tested before its children, so a matching root is returned as is.
    // maxDepth 0 tests only this node, and each level down lowers it by one. children() clears the
    // cache at every level, so each search asks the program afresh.
    if (match(*this)) return *this;
    if (maxDepth == 0) return std::nullopt;
    for (const AccessibleNode& child : children()) {
        if (auto found = child.find(match, maxDepth - 1)) return found;
    }
    return std::nullopt;
}

std::optional<AccessibleNode> applicationNode(qint64 pid, int timeoutMs) {
    ensureInit();
    QElapsedTimer clock;
    clock.start();
    // As a do-while, the desktop is scanned at least once even with timeoutMs 0. Between scans Qt
    // events run for up to 100 ms, so a program still starting can join the bus.
    do {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        const gint count = atspi_accessible_get_child_count(desktop, nullptr);
        for (gint i = 0; i < count; ++i) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
            if (!app) continue;
            const bool mine = atspi_accessible_get_process_id(app, nullptr) == pid;
            std::optional<AccessibleNode> node;
            // The node takes its own reference before the loop's reference is released, so the
            // returned node stays valid.
            if (mine) node.emplace(app);
            g_object_unref(app);
            if (node) {
                g_object_unref(desktop);
                return node;
            }
        }
        g_object_unref(desktop);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    } while (clock.elapsed() < timeoutMs);
    return std::nullopt;
}

}  // namespace pralo::test
