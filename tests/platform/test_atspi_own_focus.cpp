// While one of the program's own windows has the focus, the focus reader
// reads that element in the process, as the accessibility bus would report
// it: a call over the bus would wait on the very thread that has to answer.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <optional>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "platform/atspi/atspi_focus_reader.h"
#include "support/run_task.h"
#include "support/spin.h"

namespace pralo {
namespace {

TEST(AtspiOwnFocus, TheProgramsOwnFocusedElementIsReadAsTheBusWouldReportIt) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* line = new QLineEdit(QStringLiteral("hello world"), &window);
    auto* password = new QLineEdit(QStringLiteral("hunter2"), &window);
    password->setEchoMode(QLineEdit::Password);
    auto* area = new QPlainTextEdit(QStringLiteral("first line\nsecond line"), &window);
    auto* combo = new QComboBox(&window);
    combo->addItems({QStringLiteral("one"), QStringLiteral("two")});
    auto* button = new QPushButton(QStringLiteral("Save"), &window);
    for (QWidget* each : std::initializer_list<QWidget*>{line, password, area, combo, button}) {
        column->addWidget(each);
    }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(test::spinUntil([&] { return window.isActiveWindow(); }));

    AtspiFocusReader reader;

    const struct {
        const char* name;
        QWidget* focus;
        std::function<void()> select;
        FocusedRole role;
        std::optional<QString> value;
        std::optional<QString> selected;
        bool isPassword;
        std::optional<TextAtCursor> atCursor;
    } cases[] = {
        {"a line with a selection", line, [line] { line->setSelection(6, 5); },
         FocusedRole::TextField, QStringLiteral("hello world"), QStringLiteral("world"), false,
         TextAtCursor{QStringLiteral("hello "), QString()}},
        {"a password", password, [password] { password->selectAll(); }, FocusedRole::TextField,
         std::nullopt, std::nullopt, true, std::nullopt},
        {"several lines, the cursor at the end", area,
         [area] { area->moveCursor(QTextCursor::End); }, FocusedRole::TextArea,
         QStringLiteral("first line\nsecond line"), QString(), false,
         TextAtCursor{QStringLiteral("line\nsecond line"), QString()}},
        {"several lines, the cursor in a word", area,
         [area] {
             QTextCursor cursor = area->textCursor();
             cursor.setPosition(3);
             area->setTextCursor(cursor);
         },
         FocusedRole::TextArea, QStringLiteral("first line\nsecond line"), QString(), false,
         TextAtCursor{QStringLiteral("fir"), QStringLiteral("st line\nsecond l")}},
        {"a list to pick from", combo, [] {}, FocusedRole::ComboBox, std::nullopt, std::nullopt,
         false, std::nullopt},
        {"a button", button, [] {}, FocusedRole::Other, std::nullopt, std::nullopt, false,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.focus->setFocus();
        c.select();
        ASSERT_TRUE(test::spinUntil([&] { return c.focus->hasFocus(); }));
        const std::optional<FocusedElement> element =
            test::runTask(reader.readFocusedElement(std::chrono::milliseconds(250)));
        ASSERT_TRUE(element.has_value());
        EXPECT_EQ(element->role, c.role);
        EXPECT_EQ(element->value, c.value);
        EXPECT_EQ(element->selectedText, c.selected);
        EXPECT_EQ(element->isPassword, c.isPassword);
        EXPECT_EQ(element->atCursor, c.atCursor);
    }

    const std::optional<AtspiFocusReader::FocusedApplication> application =
        reader.focusedApplication();
    ASSERT_TRUE(application.has_value());
    EXPECT_EQ(application->pid, QCoreApplication::applicationPid());
}

}  // namespace
}  // namespace pralo
