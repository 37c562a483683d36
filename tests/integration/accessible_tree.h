#pragma once

#include <functional>
#include <optional>
#include <vector>

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

typedef struct _AtspiAccessible AtspiAccessible;
typedef struct _AtspiEvent AtspiEvent;
typedef struct _AtspiEventListener AtspiEventListener;

namespace pralo::test {

// Another program's user interface as its accessibility bridge reports it
// over AT-SPI: what a screen reader reads and what an assistive tool (or a
// person with a switch device) can press.

// Starts this process's side of the bus once and asks the toolkits on it to
// expose their trees; false when there is no accessibility bus.
bool startAccessibilityClient();

// One element of the tree. Every question goes to the program, so a node
// answers for what is on screen now.
class AccessibleNode {
public:
    explicit AccessibleNode(AtspiAccessible* accessible);  // takes a reference
    ~AccessibleNode();
    AccessibleNode(const AccessibleNode& other);
    AccessibleNode& operator=(const AccessibleNode& other);

    // Forgets what the library cached of this node and those below it, so
    // children and names are asked for again (windows and lists come and go).
    void clearCache() const;

    QString name() const;
    QString description() const;
    // The whole text of a text element (a field, a label, a text view); empty
    // for other elements.
    QString text() const;
    // Where the caret of a text element is; -1 where the caret is not in it
    // (or it has no text).
    int caretOffset() const;
    QString roleName() const;  // e.g. "push button", "menu item", "label"
    QRect extents() const;     // on the screen; empty when unknown
    bool isShowing() const;    // on screen: showing and visible
    // Shown in its window, in sight or scrolled out of it (neither reads as
    // showing over the bus; a hidden element has no place on the screen).
    bool isPlaced() const;
    bool isButton() const;      // a push button, toggle button, check box or radio button
    bool isChecked() const;     // a choice or switch that is on
    bool isFocused() const;     // has the keyboard focus
    bool isEnabled() const;     // can be used now (sensitive)
    bool isExpandable() const;  // shows more when opened (a disclosure, a long row)
    bool isExpanded() const;    // opened
    bool isCollapsed() const;   // closed
    // Names another element (a label for a field or a window): a screen
    // reader says it with that element, not as a line of its own.
    bool labelsAnother() const;
    // What a progress bar or slider reads (current, lowest, highest); nothing
    // for an element without a value.
    struct Value {
        double current = 0;
        double minimum = 0;
        double maximum = 0;
    };
    std::optional<Value> value() const;
    QList<AccessibleNode> children() const;
    QStringList actions() const;
    // Performs the action of that name ("Press", ...); false when it has none.
    bool doAction(const QString& action) const;

    // Asks the program something that it answers itself, never the library's
    // cache; true once it has answered. Whatever the bus brought the program
    // before the question has been handled by then.
    bool answers() const;

    // The first node of this subtree, depth first, that `match` accepts.
    std::optional<AccessibleNode> find(const std::function<bool(const AccessibleNode&)>& match,
                                       int maxDepth = 30) const;

private:
    bool hasState(int state) const;

    AtspiAccessible* accessible_;
};

// Polls the subtree until `match` finds a node, for up to `timeoutMs`.
std::optional<AccessibleNode> waitForNode(const AccessibleNode& root,
                                          const std::function<bool(const AccessibleNode&)>& match,
                                          int timeoutMs);

// The accessibility root of the program with this process id, waiting up to
// `timeoutMs` for it to come on the bus.
std::optional<AccessibleNode> applicationNode(qint64 pid, int timeoutMs = 0);

// Every element the program shows, depth first; with `shownOnly`, only those
// on screen (and nothing below one that is not).
std::vector<AccessibleNode> accessibleNodes(qint64 pid, bool shownOnly = false);

// The first element of `pid` whose name is `name`; nothing when none.
std::optional<AccessibleNode> findAccessible(qint64 pid, const QString& name);

// The names of the buttons the program has on screen, in tree order.
QStringList shownButtons(qint64 pid);
// Presses the button named `name` once it is on screen; false when none is
// within `timeoutMs`.
bool pressShownButton(qint64 pid, const QString& name, int timeoutMs = 5000);

// What a screen reader hears of one program: the events its accessibility
// bridge sends, in order, each with its source's role and name as the
// listener reads them when it handles the event, as a screen reader does
// (Qt names the source of a name change, not the name). A source gone by
// then is heard with the role "invalid". Listens from its making to its end:
// the program knows of the listener once it is made, so nothing it tells
// after that is lost.
class HeardEvents {
public:
    struct Event {
        QString kind;  // "object:state-changed:showing", "focus:", ...
        QString role;  // of the source: "notification", "heading", ...
        QString name;
        int detail = 0;  // 1 for a state that came, 0 for one that went
        // For a notification or an alert that shows, all a screen reader tells
        // of it then: its name and every text shown inside it, in order.
        QString told;
        QString describe() const;  // "notification 'Recording' showing 1"
    };
    explicit HeardEvents(qint64 pid,
                         const QStringList& kinds = {"object:state-changed:showing",
                                                     "object:state-changed:focused",
                                                     "object:property-change:accessible-name"});
    ~HeardEvents();
    HeardEvents(const HeardEvents&) = delete;
    HeardEvents& operator=(const HeardEvents&) = delete;

    // Everything heard so far (the bus is read while the test spins).
    const std::vector<Event>& events() const { return events_; }
    // Those of `kind` from a source of `role`.
    std::vector<Event> of(const QString& kind, const QString& role) const;
    void clear() { events_.clear(); }

private:
    static void onEvent(AtspiEvent* event, void* self);

    qint64 pid_;
    QStringList kinds_;
    AtspiEventListener* listener_ = nullptr;
    std::vector<Event> events_;
};

// Popup menus are not among a program's windows on the accessibility bus; a
// menu item is announced when it gets the focus. Runs `act` (a key press in
// the open menu), waits until `pid` focuses a menu item and returns the items
// of its menu, top to bottom. Empty when none is focused within the time-out.
std::vector<AccessibleNode> menuOfNextFocusedItem(qint64 pid, const std::function<void()>& act,
                                                  int timeoutMs = 5000);

}  // namespace pralo::test
