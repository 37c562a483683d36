// GLib headers first: Qt's keyword macros would clash with their field names.
#include <atspi/atspi.h>

#include "integration/atspi_client.h"

#include <functional>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QElapsedTimer>

namespace pralo::test {

namespace {

// Turns a string the library hands over into a QString and frees the buffer, so callers never hold
// the raw pointer; a null pointer gives an empty QString.
QString takeString(gchar* text) {
    QString value = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return value;
}

// A node counts as on screen only when its state set holds both SHOWING and VISIBLE. Without a
// state set it counts as hidden. The set is released before returning.
bool isShowing(AtspiAccessible* accessible) {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (!states) return false;
    const bool showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING) &&
                         atspi_state_set_contains(states, ATSPI_STATE_VISIBLE);
    g_object_unref(states);
    return showing;
}

// The application node of a process, with a new reference (null when none).
AtspiAccessible* applicationOf(qint64 pid) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* found = nullptr;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    // The loop stops at the first application whose process id matches. That child keeps the
    // reference the library returned, for the caller to release, and every other child is released
    // at once.
    for (gint i = 0; i < count && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        if (qint64(atspi_accessible_get_process_id(app, nullptr)) == pid) {
            found = app;
        } else {
            g_object_unref(app);
        }
    }
    g_object_unref(desktop);
    return found;
}

// Visits the shown part of the tree under `node`; `visit` returns false to stop.
bool walkShown(AtspiAccessible* node, int depth,
               const std::function<bool(AtspiAccessible*)>& visit) {
    // Past depth 40 this branch is cut off but reports "keep going", so a very deep subtree is
    // skipped without ending the whole walk.
    if (depth > 40) return true;
    const gint count = atspi_accessible_get_child_count(node, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, nullptr);
        if (!child) continue;
        bool go = true;
        // A hidden child is neither visited nor descended into, so nothing under a hidden
        // container is seen. A false from visit or from the deeper walk ends the walk all the way
        // up, after the child's reference is dropped.
        if (isShowing(child)) go = visit(child) && walkShown(child, depth + 1, visit);
        g_object_unref(child);
        if (!go) return false;
    }
    return true;
}

// Push buttons, toggle buttons and check boxes count as buttons here; every other role, radio
// buttons included, does not.
bool isButton(AtspiAccessible* accessible) {
    const AtspiRole role = atspi_accessible_get_role(accessible, nullptr);
    return role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_TOGGLE_BUTTON ||
           role == ATSPI_ROLE_CHECK_BOX;
}

}  // namespace

AtspiClient::AtspiClient() {
    // Toolkits expose their tree once an assistive client says it is there.
    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.freedesktop.DBus.Properties"),
                       QDBusConnection::sessionBus());
    // Sets IsEnabled through the bus's properties interface; when that service is not on the
    // session bus the call is skipped.
    if (bus.isValid()) {
        bus.call(QStringLiteral("Set"), QStringLiteral("org.a11y.Status"),
                 QStringLiteral("IsEnabled"), QVariant::fromValue(QDBusVariant(true)));
    }
    const int status = atspi_init();
    // Both 0 and 1 from atspi_init count as usable, so a second client made in the same process
    // still reports itself available.
    available_ = status == 0 || status == 1;
    // The tree of the application changes with every step: no caching.
}

AtspiClient::~AtspiClient() = default;

QStringList AtspiClient::buttonsShown(qint64 pid) {
    QStringList names;
    AtspiAccessible* app = applicationOf(pid);
    if (!app) return names;
    // Cached children and names are dropped first, so the walk sees the windows as they are now.
    atspi_accessible_clear_cache(app);
    walkShown(app, 0, [&](AtspiAccessible* node) {
        if (isButton(node)) names << takeString(atspi_accessible_get_name(node, nullptr));
        return true;
    });
    g_object_unref(app);
    return names;
}

QStringList AtspiClient::labelsShown(qint64 pid) {
    QStringList texts;
    AtspiAccessible* app = applicationOf(pid);
    if (!app) return texts;
    atspi_accessible_clear_cache(app);
    walkShown(app, 0, [&](AtspiAccessible* node) {
        if (atspi_accessible_get_role(node, nullptr) == ATSPI_ROLE_LABEL) {
            texts << takeString(atspi_accessible_get_name(node, nullptr));
        }
        return true;
    });
    g_object_unref(app);
    return texts;
}

bool AtspiClient::press(qint64 pid, const QString& name) {
    AtspiAccessible* app = applicationOf(pid);
    if (!app) return false;
    atspi_accessible_clear_cache(app);
    bool pressed = false;
    walkShown(app, 0, [&](AtspiAccessible* node) {
        // A non-button, or a button with another name, lets the walk go on. The first match ends
        // the walk whether or not it has an action interface, so a second button of the same name
        // is never tried.
        if (!isButton(node) || takeString(atspi_accessible_get_name(node, nullptr)) != name) {
            return true;
        }
        AtspiAction* action = atspi_accessible_get_action_iface(node);
        if (action) {
            GError* error = nullptr;
            // Action index 0 is the button's first action; on failure the GError is freed and
            // pressed stays false.
            pressed = atspi_action_do_action(action, 0, &error);
            if (error) g_error_free(error);
            g_object_unref(action);
        }
        return false;
    });
    g_object_unref(app);
    return pressed;
}

bool AtspiClient::pressWhenShown(qint64 pid, const QString& name, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // Tries once per 100 ms, running Qt events in 20 ms slices in between so the test's own event
    // loop keeps moving. A timeoutMs of 0 or less returns false without one try.
    while (clock.elapsed() < timeoutMs) {
        if (press(pid, name)) return true;
        QElapsedTimer pause;
        pause.start();
        while (pause.elapsed() < 100) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return false;
}

}  // namespace pralo::test
