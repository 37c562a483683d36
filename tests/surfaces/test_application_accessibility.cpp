// The program as a screen reader sees it: only the element with the keyboard
// reads as focused (not the inner widget of a text box or list beside it), an
// open popup menu is among the program's windows, with its entries, and a
// status line's name holds each status it tells long enough to be read.
#include <gtest/gtest.h>

#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

#include "support/manual_time_service.h"
#include "surfaces/accessible_role.h"
#include "surfaces/application_accessibility.h"

namespace pralo {
namespace {

// Every element under `node` that reads as focused.
void collectFocused(QAccessibleInterface* node, QList<QAccessibleInterface*>& focused,
                    int depth = 0) {
    if (!node || depth > 20) return;
    if (node->state().focused) focused << node;
    for (int i = 0; i < node->childCount(); ++i) collectFocused(node->child(i), focused, depth + 1);
}

TEST(ApplicationAccessibility, OnlyTheElementWithTheKeyboardReadsAsFocused) {
    installApplicationAccessibility();
    const struct {
        const char* name;
        std::function<QWidget*(QWidget* window)> make;
    } cases[] = {
        {"notes box", [](QWidget* w) { return new QPlainTextEdit(QStringLiteral("Ask Ann"), w); }},
        {"rich text box", [](QWidget* w) { return new QTextEdit(QStringLiteral("Budget"), w); }},
        {"list",
         [](QWidget* w) {
             auto* list = new QListWidget(w);
             list->addItems({QStringLiteral("One"), QStringLiteral("Two")});
             return list;
         }},
        {"page that scrolls",
         [](QWidget* w) {
             auto* page = new QScrollArea(w);
             page->setFocusPolicy(Qt::StrongFocus);
             page->setWidget(new QWidget);
             return page;
         }},
        {"one-line field", [](QWidget* w) { return new QLineEdit(QStringLiteral("Sub"), w); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->addWidget(new QLineEdit(&window));
        QWidget* target = c.make(&window);
        column->addWidget(target);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        target->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_TRUE(target->hasFocus());

        // The widgets that read as focused: the one with the keyboard alone
        // (a list's current row, no widget of its own, may say so beside it).
        QList<QAccessibleInterface*> focused;
        collectFocused(QAccessible::queryAccessibleInterface(&window), focused);
        QObjectList widgets;
        QStringList seen;
        for (QAccessibleInterface* node : focused) {
            if (!node->object()) continue;
            widgets << node->object();
            seen << QString::fromLatin1(node->object()->metaObject()->className()) + u' ' +
                        node->object()->objectName();
        }
        EXPECT_EQ(widgets, QObjectList{target}) << seen.join(", ").toStdString();
    }
}

TEST(ApplicationAccessibility, AnOpenPopupMenuIsAmongTheProgramsWindows) {
    installApplicationAccessibility();
    QAccessibleInterface* program = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_TRUE(program);
    const int windows = program->childCount();

    QMenu menu;
    menu.addAction(QStringLiteral("Open Tandril"));
    menu.addAction(QStringLiteral("Quit Tandril"));
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    ASSERT_EQ(program->childCount(), windows + 1);
    QAccessibleInterface* shown = program->child(program->childCount() - 1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->object(), &menu);
    EXPECT_EQ(program->indexOfChild(shown), program->childCount() - 1);
    EXPECT_EQ(shown->parent(), program);
    QStringList entries;
    for (int i = 0; i < shown->childCount(); ++i)
        entries << shown->child(i)->text(QAccessible::Name);
    EXPECT_EQ(entries, (QStringList{"Open Tandril", "Quit Tandril"}));

    menu.close();
    QCoreApplication::processEvents();
    EXPECT_EQ(program->childCount(), windows) << "a closed menu is gone from the windows";
}

// A status line tells a status once it has stood a moment: one replaced
// sooner (nobody could read it) is never its name, and its name keeps the
// status last told until the next is told, never changing under a reader
// that reads it a moment after the event. The same status set again, with
// its running figure left out of what is told, is not told anew, nor is one
// that stood on a line gone meanwhile.
TEST(ApplicationAccessibility, AStatusLineHoldsEachStatusItTellsAndSkipsWhatDidNotStand) {
    test::ManualTimeService time;
    QWidget window;
    auto* line = new QLabel(QStringLiteral("Press the key"), &window);
    markNotification(line);
    tellStatus(line, line->text());
    window.show();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(line);
    ASSERT_EQ(face->role(), QAccessible::Notification);
    const auto name = [&] { return face->text(QAccessible::Name); };
    EXPECT_EQ(name(), "Press the key") << "its first status is its name as it shows";

    const auto set = [&](const QString& shown, const QString& told) {
        line->setText(shown);
        tellStatus(line, told);
    };
    set(QStringLiteral("listening..."), QStringLiteral("listening..."));
    time.advance(std::chrono::milliseconds(33));
    set(QStringLiteral("keep reading... 10s"), QStringLiteral("keep reading..."));
    EXPECT_EQ(name(), "Press the key") << "nothing new stood yet";
    time.advance(kStatusSettle - std::chrono::milliseconds(1));
    set(QStringLiteral("keep reading... 9s"), QStringLiteral("keep reading..."));
    EXPECT_EQ(name(), "Press the key");
    time.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(name(), "keep reading...") << "told once it stood, without its seconds";
    set(QStringLiteral("keep reading... 8s"), QStringLiteral("keep reading..."));
    time.advance(kStatusSettle * 2);
    EXPECT_EQ(name(), "keep reading...");
    set(QStringLiteral("creating voice profile..."), QStringLiteral("creating voice profile..."));
    time.advance(kStatusSettle / 2);
    EXPECT_EQ(name(), "keep reading...") << "held while the next one stands";
    time.advance(kStatusSettle / 2);
    EXPECT_EQ(name(), "creating voice profile...");

    // A status still standing when the line goes (its result shown in its
    // place) is not told.
    set(QStringLiteral("need a bit more"), QStringLiteral("need a bit more"));
    line->hide();
    time.advance(kStatusSettle);
    EXPECT_EQ(name(), "creating voice profile...");
}

}  // namespace
}  // namespace pralo
