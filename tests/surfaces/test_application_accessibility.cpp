// The program as a screen reader sees it: only the element with the keyboard
// reads as focused (not the inner widget of a text box or list beside it), and
// an open popup menu is among the program's windows, with its entries.
#include <gtest/gtest.h>

#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QTextEdit>
#include <QVBoxLayout>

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

}  // namespace
}  // namespace pralo
