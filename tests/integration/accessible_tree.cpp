#include "accessible_tree.h"

#include <atspi/atspi.h>

#include "desktop_kit.h"

namespace pralo::test {

namespace {

QString take(gchar* text) {
    const QString value = QString::fromUtf8(text ? text : "");
    g_free(text);
    return value;
}

AccessibleNode describe(AtspiAccessible* node) {
    AccessibleNode entry;
    entry.role = take(atspi_accessible_get_role_name(node, nullptr));
    entry.name = take(atspi_accessible_get_name(node, nullptr));
    if (AtspiComponent* component = atspi_accessible_get_component_iface(node)) {
        if (AtspiRect* rect =
                atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, nullptr)) {
            entry.extents = QRect(rect->x, rect->y, rect->width, rect->height);
            g_free(rect);
        }
        g_object_unref(component);
    }
    return entry;
}

void collect(AtspiAccessible* node, int depth, std::vector<AccessibleNode>& out) {
    // A menu or a window is a few levels deep; the cap keeps a cycle harmless.
    if (depth > 16 || out.size() > 4000) return;
    out.push_back(describe(node));
    const gint children = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < children; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child) continue;
        collect(child, depth + 1, out);
        g_object_unref(child);
    }
}

bool startAtspi() {
    if (atspi_init() > 1) return false;
    atspi_set_timeout(2000, 2000);
    return true;
}

// The first menu item of one program that gets the focus.
struct FocusCatch {
    guint pid = 0;
    AtspiAccessible* item = nullptr;  // owned reference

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

std::vector<AccessibleNode> menuOfNextFocusedItem(qint64 pid, const std::function<void()>& act,
                                                  int timeoutMs) {
    std::vector<AccessibleNode> items;
    if (!startAtspi()) return items;
    const char* kind = "object:state-changed:focused";
    FocusCatch focus{guint(pid)};
    AtspiEventListener* listener = atspi_event_listener_new(&FocusCatch::onEvent, &focus, nullptr);
    atspi_event_listener_register(listener, kind, nullptr);
    act();
    spinUntil([&] { return focus.item != nullptr; }, timeoutMs);
    atspi_event_listener_deregister(listener, kind, nullptr);
    g_object_unref(listener);
    if (!focus.item) return items;
    if (AtspiAccessible* menu = atspi_accessible_get_parent(focus.item, nullptr)) {
        const gint count = atspi_accessible_get_child_count(menu, nullptr);
        for (gint i = 0; i < count; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(menu, i, nullptr);
            if (!child) continue;
            items.push_back(describe(child));
            g_object_unref(child);
        }
        g_object_unref(menu);
    }
    g_object_unref(focus.item);
    return items;
}

std::vector<AccessibleNode> accessibleNodes(qint64 pid) {
    std::vector<AccessibleNode> nodes;
    if (!startAtspi()) return nodes;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nodes;
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint a = 0; a < apps; ++a) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
        if (!app) continue;
        if (atspi_accessible_get_process_id(app, nullptr) == guint(pid)) collect(app, 0, nodes);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return nodes;
}

std::optional<AccessibleNode> findAccessible(qint64 pid, const QString& name) {
    for (const AccessibleNode& node : accessibleNodes(pid)) {
        if (node.name == name) return node;
    }
    return std::nullopt;
}

}  // namespace pralo::test
