// What a screen reader sees of a program on the GNOME session, for the
// integration tests. The accessibility library keeps one bus per process,
// and the tests' own is the X11 desktop's, so the GNOME session's programs
// (the desktop's consent question, the shell's top bar, Tandril started
// there) are read and pressed from this small program, run in that session.
//
//   pralo_gnome_a11y (--app NAME | --pid PID) [--wait MS] COMMAND ...
//     dump                       every element: depth, role, name, states, extents
//     find NAME [ROLE]           "x y width height" of the first element with that name
//                                (on the screen for the shell, in its window for others)
//     act NAME ACTION [ROLE]     performs the action ("click", "toggle", "Press", ...)
//     checked NAME [ROLE]        exit 0 when that element is checked (a switch that is on)
//     listen MS KIND...          the events of those kinds from the program (--pid),
//                                one a line as they come: kind, role, name, detail
//                                and, for a notification or an alert that shows, all
//                                it tells (tab-separated), after a line "listening";
//                                for MS
//
// Exit status: 0 done, 1 not found (within --wait), 2 usage.

#include <atspi/atspi.h>

#include <cstdio>
#include <optional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include "accessible_tree.h"
#include "desktop_kit.h"

using pralo::test::AccessibleNode;

namespace {

std::optional<AccessibleNode> application(const QString& name, qint64 pid) {
    if (pid > 0) return pralo::test::applicationNode(pid);
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return std::nullopt;
    std::optional<AccessibleNode> found;
    const gint count = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < count && !found; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        AccessibleNode node(app);
        g_object_unref(app);
        if (node.name() == name) found = node;
    }
    g_object_unref(desktop);
    if (found) found->clearCache();
    return found;
}

void dump(const AccessibleNode& node, int depth, QTextStream& out) {
    if (depth > 40) return;
    const QRect box = node.extents();
    out << QString(depth * 2, u' ') << node.roleName() << '\t' << node.name() << '\t'
        << (node.isShowing() ? "showing " : "") << (node.isChecked() ? "checked " : "")
        << (node.isFocused() ? "focused " : "") << (node.isExpandable() ? "expandable " : "")
        << (node.isExpanded() ? "expanded " : "") << (node.isCollapsed() ? "collapsed " : "")
        << '\t' << box.x() << ' ' << box.y() << ' '
        << box.width() << ' ' << box.height() << '\n';
    for (const AccessibleNode& child : node.children()) dump(child, depth + 1, out);
}

// GTK 4 names a button with a mnemonic by its label twice, the first with its
// underscore ("_Share Share"); a person reads "Share".
bool namedAs(const AccessibleNode& node, const QString& name) {
    const QString own = node.name();
    if (own == name) return true;
    QString plain = own;
    plain.remove(u'_');
    return plain == name + u' ' + name;
}

int usage() {
    std::fputs(
        "usage: pralo_gnome_a11y (--app NAME | --pid PID) [--wait MS] "
        "dump | find NAME [ROLE] | act NAME ACTION [ROLE] | checked NAME [ROLE] | "
        "listen MS KIND...\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString appName;
    qint64 pid = 0;
    int waitMs = 0;
    while (arguments.size() >= 2 && arguments.first().startsWith(QStringLiteral("--"))) {
        const QString option = arguments.takeFirst();
        const QString value = arguments.takeFirst();
        if (option == QStringLiteral("--app"))
            appName = value;
        else if (option == QStringLiteral("--pid"))
            pid = value.toLongLong();
        else if (option == QStringLiteral("--wait"))
            waitMs = value.toInt();
        else
            return usage();
    }
    if (arguments.isEmpty() || (appName.isEmpty() && pid <= 0)) return usage();
    const QString command = arguments.takeFirst();
    if (!pralo::test::startAccessibilityClient()) {
        std::fputs("pralo_gnome_a11y: no accessibility bus\n", stderr);
        return 1;
    }
    QTextStream out(stdout);
    if (command == QStringLiteral("listen")) {
        if (pid <= 0 || arguments.size() < 2) return usage();
        const int forMs = arguments.takeFirst().toInt();
        pralo::test::HeardEvents heard(pid, arguments);
        out << "listening\n";
        out.flush();
        QElapsedTimer clock;
        clock.start();
        std::size_t told = 0;
        while (clock.elapsed() < forMs) {
            pralo::test::spin(50);
            for (; told < heard.events().size(); ++told) {
                const pralo::test::HeardEvents::Event& event = heard.events()[told];
                out << event.kind << '\t' << event.role << '\t'
                    << QString(event.name).replace(u'\n', u' ') << '\t' << event.detail << '\t'
                    << QString(event.told).replace(u'\n', u' ') << '\n';
            }
            out.flush();
        }
        return 0;
    }
    if (command == QStringLiteral("dump")) {
        const auto root = application(appName, pid);
        if (!root) return 1;
        dump(*root, 0, out);
        return 0;
    }
    if (arguments.isEmpty()) return usage();
    const QString name = arguments.takeFirst();
    QString action;
    if (command == QStringLiteral("act")) {
        if (arguments.isEmpty()) return usage();
        action = arguments.takeFirst();
    } else if (command != QStringLiteral("find") && command != QStringLiteral("checked")) {
        return usage();
    }
    const QString role = arguments.value(0);
    // GTK 4 tells whether a window shows, not whether each of its elements
    // does: one shown is taken first, else one that does not say.
    const auto match = [&](bool shown) {
        return [&, shown](const AccessibleNode& node) {
            return namedAs(node, name) && (role.isEmpty() || node.roleName() == role) &&
                   (!shown || node.isShowing());
        };
    };
    QElapsedTimer clock;
    clock.start();
    std::optional<AccessibleNode> node;
    while (true) {
        if (const auto root = application(appName, pid)) {
            node = root->find(match(true), 40);
            if (!node) node = root->find(match(false), 40);
        }
        if (node || clock.elapsed() >= waitMs) break;
        pralo::test::spin(100);
    }
    if (!node) return 1;
    if (command == QStringLiteral("find")) {
        const QRect box = node->extents();
        out << box.x() << ' ' << box.y() << ' ' << box.width() << ' ' << box.height() << '\n';
        return 0;
    }
    if (command == QStringLiteral("checked")) return node->isChecked() ? 0 : 1;
    return node->doAction(action) ? 0 : 1;
}
