// A data file that could not be written is told to the person at an open
// window of ours; with only the tray there, the log line is all.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "core/notification_center.h"
#include "surfaces/save_problem_notice.h"

namespace pralo {
namespace {

QMessageBox* notice() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    }
    return nullptr;
}

TEST(SaveProblemNotice, ShowsOverAnOpenWindowAndNowhereElse) {
    static const bool installed = [] {
        reportSaveProblemsInOpenWindows();
        return true;
    }();
    ASSERT_TRUE(installed);
    const QString name = QString::fromLatin1(Notifications::DataSaveFailed);

    // Nothing open (an untitled pill-like window does not count).
    QWidget pill(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    pill.show();
    NotificationCenter::shared().post(name, QStringLiteral("Your settings could not be saved."));
    QApplication::processEvents();
    EXPECT_EQ(notice(), nullptr);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Tandril"));
    window.show();
    NotificationCenter::shared().post(name, QStringLiteral("Your settings could not be saved."));
    QApplication::processEvents();
    QMessageBox* box = notice();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Your settings could not be saved."));
    EXPECT_EQ(box->parentWidget(), &window);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_FALSE(box->testAttribute(Qt::WA_ShowWithoutActivating))
        << "the user works in our window: the notice may take the keyboard";
    box->close();
    QApplication::processEvents();

    // The user works in another program's window: it keeps the keyboard.
    QApplication::setActiveWindow(nullptr);
    NotificationCenter::shared().post(name, QStringLiteral("Your statistics could not be saved."));
    QApplication::processEvents();
    box = notice();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
    box->close();
}

}  // namespace
}  // namespace pralo
