// A data file that could not be written is told to the person at an open
// window of ours; with only the tray there, the log line is all. The notice
// comes by itself: it never takes the keyboard, and never holds the window up.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <QWidget>

#include "core/notification_center.h"
#include "surfaces/save_problem_notice.h"

namespace pralo {
namespace {

QMessageBox* noticeWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    }
    return nullptr;
}

class SaveProblemNotice : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool installed = [] {
            reportSaveProblemsInOpenWindows();
            return true;
        }();
        ASSERT_TRUE(installed);
    }
    void TearDown() override {
        while (QMessageBox* box = noticeWindow()) box->close();
        QApplication::processEvents();
    }
    static void tell(const QString& message) {
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::DataSaveFailed),
                                          message);
        QApplication::processEvents();
    }
};

// A window like the home window: a place for notices above its content.
struct WindowWithNotices {
    WindowWithNotices() {
        window.setWindowTitle(QStringLiteral("Tandril"));
        auto* column = new QVBoxLayout(&window);
        area = new QWidget(&window);
        area->setObjectName(QString::fromLatin1(kNoticeArea));
        new QVBoxLayout(area);
        area->hide();
        column->addWidget(area);
        field = new QWidget(&window);
        field->setFocusPolicy(Qt::StrongFocus);
        column->addWidget(field);
        window.show();
    }
    QWidget* banner() const { return area->findChild<QWidget*>("saveProblemNotice"); }
    QWidget window;
    QWidget* area = nullptr;
    QWidget* field = nullptr;
};

TEST_F(SaveProblemNotice, NothingShowsWhereOnlyAnUntitledWindowIsOpen) {
    QWidget pill(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    pill.show();
    tell(QStringLiteral("Your settings could not be saved."));
    EXPECT_EQ(noticeWindow(), nullptr);
}

// Inside the window, whichever window has the keyboard: in its Tab order,
// read out as it comes; the same trouble told twice is one line; OK lets
// it go and gives its room back.
TEST_F(SaveProblemNotice, InsideAWindowWithAPlaceForItTheNoticeIsALineWithItsOwnOk) {
    for (const bool ourWindowActive : {false, true}) {
        SCOPED_TRACE(ourWindowActive ? "our window has the keyboard" : "another program's has");
        WindowWithNotices open;
        QApplication::processEvents();  // the platform's own activation of a new window
        QApplication::setActiveWindow(ourWindowActive ? &open.window : nullptr);
        if (ourWindowActive) open.field->setFocus();
        QWidget* focusBefore = QApplication::focusWidget();

        tell(QStringLiteral("Your settings could not be saved."));
        tell(QStringLiteral("Your settings could not be saved."));
        tell(QStringLiteral("Your statistics could not be saved."));
        EXPECT_EQ(noticeWindow(), nullptr) << "no window of its own";
        QWidget* banner = open.banner();
        ASSERT_NE(banner, nullptr);
        EXPECT_TRUE(banner->isVisible());
        EXPECT_EQ(banner->findChild<QLabel*>("saveProblemText")->text(),
                  QStringLiteral("Your settings could not be saved.\n"
                                 "Your statistics could not be saved."));
        EXPECT_EQ(QApplication::activeWindow(), ourWindowActive ? &open.window : nullptr)
            << "nothing was activated";
        EXPECT_EQ(QApplication::focusWidget(), focusBefore) << "the keyboard stays where it was";

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(banner);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::AlertMessage);
        EXPECT_TRUE(accessible->text(QAccessible::Name).contains("statistics could not be saved"))
            << accessible->text(QAccessible::Name).toStdString();

        auto* ok = banner->findChild<QAbstractButton*>("saveProblemOk");
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), QStringLiteral("OK"));
        EXPECT_TRUE(ok->focusPolicy() & Qt::TabFocus);
        bool inTabOrder = false;
        for (QWidget* w = open.window.nextInFocusChain(); w != &open.window;
             w = w->nextInFocusChain()) {
            inTabOrder = inTabOrder || w == ok;
        }
        EXPECT_TRUE(inTabOrder) << "reached with Tab from the window";

        ok->click();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(open.banner(), nullptr);
        EXPECT_FALSE(open.area->isVisible()) << "its room is given back";

        // Told again later: a notice anew.
        tell(QStringLiteral("Your settings could not be saved."));
        ASSERT_NE(open.banner(), nullptr);
        EXPECT_TRUE(open.area->isVisible());
    }
}

// Over a window without such a place: a window of its own that neither
// takes the keyboard nor holds the window below up, whoever has the
// keyboard.
TEST_F(SaveProblemNotice, OverAnotherWindowTheNoticeNeitherTakesTheKeyboardNorBlocks) {
    for (const bool ourWindowActive : {false, true}) {
        SCOPED_TRACE(ourWindowActive ? "our window has the keyboard" : "another program's has");
        QWidget window;
        window.setWindowTitle(QStringLiteral("Tandril"));
        window.show();
        QApplication::processEvents();
        QApplication::setActiveWindow(ourWindowActive ? &window : nullptr);
        tell(QStringLiteral("Your statistics could not be saved."));
        QMessageBox* box = noticeWindow();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("Your statistics could not be saved."));
        EXPECT_EQ(box->parentWidget(), &window);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_EQ(box->windowModality(), Qt::NonModal) << "the window below stays usable";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        box->close();
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace pralo
