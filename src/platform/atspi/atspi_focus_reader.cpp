// GLib headers first: Qt's keyword macros would clash with their field names.
#include <atspi/atspi.h>

#include "platform/atspi/atspi_focus_reader.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>

namespace pralo {

namespace {

constexpr const char* kFocusEvent = "object:state-changed:focused";
// Budget of the search for the focused element when no focus event was seen.
constexpr qint64 kSearchBudgetMs = 300;
constexpr int kSearchNodeLimit = 2000;

QString takeString(gchar* text) {
    QString value = text ? QString::fromUtf8(text) : QString();
    g_free(text);
    return value;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType type) {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (!states) return false;
    const bool result = atspi_state_set_contains(states, type);
    g_object_unref(states);
    return result;
}

// Accessibility is off in many toolkits until an assistive client asks for
// it through the bus's status property.
void announceAssistiveClient() {
    QDBusInterface bus(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                       QStringLiteral("org.freedesktop.DBus.Properties"),
                       QDBusConnection::sessionBus());
    if (!bus.isValid()) return;
    bus.call(QStringLiteral("Set"), QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
             QVariant::fromValue(QDBusVariant(true)));
}

// libatspi subscribes every client to the children, state and property events
// of every application on the bus, to keep a cache of their trees. This
// program reads what it needs when it needs it (the library's cache is not
// used for reads without its own main loop) and follows only the focus, so
// those events would only wake it up. They also broke the library: GTK 4 (the
// desktop portal's questions) names an application's own root as the child
// it adds or removes, and on that removal libatspi drops the application's
// table while the application goes on sending events, each one a
// GLib-CRITICAL "g_hash_table_lookup: assertion 'hash_table != NULL' failed".
void followOnlyTheFocus() {
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!bus) return;
    for (const char* member : {"ChildrenChanged", "PropertyChange", "StateChanged"}) {
        const QByteArray rule =
            QByteArrayLiteral("type='signal',interface='org.a11y.atspi.Event.Object',member='") +
            member + '\'';
        // Asynchronous: a library that never added the rule answers with an
        // error nobody waits for.
        dbus_bus_remove_match(bus, rule.constData(), nullptr);
    }
}

}  // namespace

struct AtspiFocusReader::State {
    bool available = false;
    AtspiEventListener* listener = nullptr;
    AtspiAccessible* focused = nullptr;  // owned reference

    void setFocused(AtspiAccessible* accessible) {
        if (accessible) g_object_ref(accessible);
        if (focused) g_object_unref(focused);
        focused = accessible;
    }

    static void onFocusEvent(AtspiEvent* event, void* data) {
        if (!event) return;
        auto* self = static_cast<State*>(data);
        if (event->source && event->detail1 != 0) {
            self->setFocused(event->source);
        } else if (event->source && event->source == self->focused) {
            self->setFocused(nullptr);
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }
};

AtspiFocusReader::AtspiFocusReader() : state_(std::make_unique<State>()) {
    if (atspi_init() > 1) return;
    atspi_set_timeout(callTimeoutMs, callTimeoutMs);
    followOnlyTheFocus();
    announceAssistiveClient();
    state_->listener = atspi_event_listener_new(&State::onFocusEvent, state_.get(), nullptr);
    GError* error = nullptr;
    state_->available = atspi_event_listener_register(state_->listener, kFocusEvent, &error);
    if (error) g_error_free(error);
}

AtspiFocusReader::~AtspiFocusReader() {
    if (state_->listener) {
        atspi_event_listener_deregister(state_->listener, kFocusEvent, nullptr);
        g_object_unref(state_->listener);
    }
    state_->setFocused(nullptr);
}

bool AtspiFocusReader::isAvailable() const {
    return state_->available;
}

namespace {

// Depth-first search for the focused element below `root`, bounded in nodes
// and time so a huge or hung tree cannot stall the caller.
AtspiAccessible* findFocused(AtspiAccessible* root, int* budget, const QElapsedTimer& clock) {
    if (--*budget < 0 || clock.elapsed() > kSearchBudgetMs) return nullptr;
    if (hasState(root, ATSPI_STATE_FOCUSED))
        return static_cast<AtspiAccessible*>(g_object_ref(root));
    const gint count = atspi_accessible_get_child_count(root, nullptr);
    for (gint i = 0; i < count; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(root, i, nullptr);
        if (!child) continue;
        AtspiAccessible* found = findFocused(child, budget, clock);
        g_object_unref(child);
        if (found) return found;
        if (*budget < 0) break;
    }
    return nullptr;
}

AtspiAccessible* searchActiveWindow() {
    QElapsedTimer clock;
    clock.start();
    int budget = kSearchNodeLimit;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* result = nullptr;
    const gint apps = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint a = 0; a < apps && !result; ++a) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, a, nullptr);
        if (!app) continue;
        const gint windows = atspi_accessible_get_child_count(app, nullptr);
        for (gint w = 0; w < windows && !result; ++w) {
            AtspiAccessible* window = atspi_accessible_get_child_at_index(app, w, nullptr);
            if (!window) continue;
            if (hasState(window, ATSPI_STATE_ACTIVE)) result = findFocused(window, &budget, clock);
            g_object_unref(window);
        }
        g_object_unref(app);
    }
    g_object_unref(desktop);
    return result;
}

std::optional<FocusedRole> roleOf(AtspiAccessible* accessible, AtspiRole role, GError* error) {
    if (error) return std::nullopt;
    switch (role) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT:
            return FocusedRole::TextField;
        case ATSPI_ROLE_TEXT:
            return hasState(accessible, ATSPI_STATE_SINGLE_LINE) ? FocusedRole::TextField
                                                                 : FocusedRole::TextArea;
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_TERMINAL:
            return FocusedRole::TextArea;
        case ATSPI_ROLE_COMBO_BOX:
            return FocusedRole::ComboBox;
        default:
            return FocusedRole::Other;
    }
}

// Whether an element's Text interface holds its value (an editor, a
// terminal) rather than a label's caption.
bool textIsValue(AtspiAccessible* accessible, AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_DOCUMENT_TEXT:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_PARAGRAPH:
        case ATSPI_ROLE_TERMINAL:
            return true;
        default:
            return hasState(accessible, ATSPI_STATE_EDITABLE);
    }
}

// The program's own windows answer on the bus only from this (their) thread,
// so a bus call to them would wait out its time-out on itself: while one of
// them has the focus, its focused element is read here, through the same
// accessibility interface the bus would have asked.
bool ownWindowHasFocus() {
    return QGuiApplication::focusWindow() != nullptr;
}

std::optional<FocusedElement> ownFocusedElement(int tailLimit) {
    QObject* object = QGuiApplication::focusObject();
    QAccessibleInterface* accessible =
        object ? QAccessible::queryAccessibleInterface(object) : nullptr;
    if (!accessible || !accessible->isValid()) return std::nullopt;
    FocusedElement element;
    const QAccessible::State state = accessible->state();
    const QAccessible::Role role = accessible->role();
    switch (role) {
        case QAccessible::EditableText:
            element.role = state.multiLine ? FocusedRole::TextArea : FocusedRole::TextField;
            break;
        case QAccessible::ComboBox:
            element.role = FocusedRole::ComboBox;
            break;
        case QAccessible::Document:
        case QAccessible::Paragraph:
        case QAccessible::Terminal:
            element.role = FocusedRole::TextArea;
            break;
        default:
            element.role = FocusedRole::Other;
            break;
    }
    element.isPassword = state.passwordEdit;
    if (element.isPassword) return element;
    QAccessibleTextInterface* text = accessible->textInterface();
    if (!text) return element;
    if (role == QAccessible::EditableText || role == QAccessible::Terminal || state.editable) {
        const int count = text->characterCount();
        element.value = text->text(std::max(0, count - tailLimit), count);
    }
    element.selectedText = QString();
    if (text->selectionCount() > 0) {
        int start = 0;
        int end = 0;
        text->selection(0, &start, &end);
        if (end > start) element.selectedText = text->text(start, end);
    }
    return element;
}

}  // namespace

void* AtspiFocusReader::takeFocused() {
    if (!state_->available) return nullptr;
    AtspiAccessible* accessible = nullptr;
    if (state_->focused && hasState(state_->focused, ATSPI_STATE_FOCUSED)) {
        accessible = static_cast<AtspiAccessible*>(g_object_ref(state_->focused));
    } else {
        accessible = searchActiveWindow();
        state_->setFocused(accessible);
    }
    return accessible;
}

std::optional<FocusedElement> AtspiFocusReader::focusedElement() {
    if (ownWindowHasFocus()) return ownFocusedElement(textTailLimit);
    auto* accessible = static_cast<AtspiAccessible*>(takeFocused());
    if (!accessible) return std::nullopt;

    FocusedElement element;
    readElement(accessible, &element);
    g_object_unref(accessible);
    return element;
}

std::optional<AtspiFocusReader::FocusedApplication> AtspiFocusReader::focusedApplication() {
    if (ownWindowHasFocus()) {
        // As the bus announces this program.
        QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
        return FocusedApplication{application ? application->text(QAccessible::Name)
                                              : QCoreApplication::applicationName(),
                                  QCoreApplication::applicationPid()};
    }
    auto* accessible = static_cast<AtspiAccessible*>(takeFocused());
    if (!accessible) return std::nullopt;
    std::optional<FocusedApplication> result;
    GError* error = nullptr;
    AtspiAccessible* application = atspi_accessible_get_application(accessible, &error);
    if (!error && application) {
        FocusedApplication found;
        found.name = takeString(atspi_accessible_get_name(application, &error));
        g_clear_error(&error);
        found.pid = atspi_accessible_get_process_id(accessible, &error);
        if (error) found.pid = 0;
        result = found;
    }
    g_clear_error(&error);
    if (application) g_object_unref(application);
    g_object_unref(accessible);
    return result;
}

void AtspiFocusReader::readElement(void* object, FocusedElement* element) {
    auto* accessible = static_cast<AtspiAccessible*>(object);
    // The first failed call (usually a time-out of a busy application) ends
    // the read: every further call would wait just as long.
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    element->role = roleOf(accessible, role, error);
    if (error) {
        g_error_free(error);
        return;
    }
    element->isPassword = role == ATSPI_ROLE_PASSWORD_TEXT;
    if (element->isPassword) return;

    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (!text) return;
    auto finish = [&] {
        g_clear_error(&error);
        g_object_unref(text);
    };
    if (textIsValue(accessible, role)) {
        const gint count = atspi_text_get_character_count(text, &error);
        if (error) return finish();
        const gint start = count > textTailLimit ? count - textTailLimit : 0;
        gchar* value = atspi_text_get_text(text, start, count, &error);
        if (error) {
            g_free(value);
            return finish();
        }
        element->value = takeString(value);
    }
    const gint selections = atspi_text_get_n_selections(text, &error);
    if (error) return finish();
    element->selectedText = QString();
    if (selections > 0) {
        AtspiRange* range = atspi_text_get_selection(text, 0, &error);
        if (!error && range && range->end_offset > range->start_offset) {
            gchar* selected =
                atspi_text_get_text(text, range->start_offset, range->end_offset, &error);
            if (!error)
                element->selectedText = takeString(selected);
            else
                g_free(selected);
        }
        g_free(range);
    }
    finish();
}

}  // namespace pralo
