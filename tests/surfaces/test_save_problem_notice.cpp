// A data file that could not be written is told to the person at an open
// window of ours; with none open (only the tray, or the pill), or one that is
// not the window in use, through the desktop's notifications, and where no
// notification service answers, in a notice window of its own. The notice comes by itself: it never
// takes the keyboard, and never holds a window up.
#include <gtest/gtest.h>

#include <optional>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "core/notification_center.h"
#include "platform/desktop_notifications.h"
#include "support/spin.h"
#include "surfaces/save_problem_notice.h"
#include "surfaces_test_kit.h"

namespace pralo {
namespace {

QMessageBox* noticeWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    }
    return nullptr;
}

// The notice window of its own, where no window of ours was open.
QWidget* aloneWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QStringLiteral("saveProblemWindow") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

// The desktop's notification service as the program sees it: what it was
// asked, answered when the test says.
class FakeDesktopNotifications : public DesktopNotifications {
public:
    struct Call {
        QString kind;
        QString summary;
        QString body;
        std::function<void(bool)> done;
    };
    void notify(const QString& kind, const QString& summary, const QString& body,
                std::function<void(bool shown)> done) override {
        calls.append({kind, summary, body, std::move(done)});
    }
    QList<Call> calls;
};

// Problems as the stores tell them.
SaveProblem settingsProblem() {
    return {QStringLiteral("settings"), QStringLiteral("Settings not yet saved"),
            QStringLiteral("The disk is full. The new settings apply for now.")};
}
SaveProblem historyProblem(int dictations) {
    return {QStringLiteral("history"),
            dictations == 1 ? QStringLiteral("Dictation not yet in History")
                            : QStringLiteral("%1 dictations not yet in History").arg(dictations),
            QStringLiteral("The disk is full. The text is on the clipboard.")};
}

// The texts a notice shows, in order.
QStringList shownTexts(QWidget* notice) {
    QStringList texts;
    for (QLabel* label : notice->findChildren<QLabel*>()) {
        if (label->isVisible()) texts << label->text();
    }
    return texts;
}

class SaveProblemNotice : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool installed = [] {
            reportSaveProblems();
            return true;
        }();
        ASSERT_TRUE(installed);
        DesktopNotifications::setShared(&desktop);
    }
    void TearDown() override {
        DesktopNotifications::setShared(nullptr);
        while (QMessageBox* box = noticeWindow()) box->close();
        while (QWidget* alone = aloneWindow()) alone->close();
        QApplication::processEvents();
    }
    FakeDesktopNotifications desktop;
    static void tell(const SaveProblem& problem) {
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::DataSaveFailed),
                                          QVariant::fromValue(problem));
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

// With only an untitled window (the pill) or none open, the desktop tells
// it: the problem's summary and body, and its kind, by which the desktop
// replaces what it showed of it before. Nothing of ours opens while the
// desktop has it.
TEST_F(SaveProblemNotice, WithNoWindowOfOursOpenTheDesktopsNotificationsTellIt) {
    for (const bool pillShows : {false, true}) {
        SCOPED_TRACE(pillShows ? "the pill shows" : "nothing shows");
        desktop.calls.clear();
        QWidget pill(nullptr, Qt::Tool | Qt::FramelessWindowHint);
        if (pillShows) pill.show();
        tell(historyProblem(1));
        tell(historyProblem(2));
        ASSERT_EQ(desktop.calls.size(), 2);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(desktop.calls[i].kind, QStringLiteral("history"));
            EXPECT_EQ(desktop.calls[i].summary, historyProblem(i + 1).summary);
            EXPECT_EQ(desktop.calls[i].body, historyProblem(i + 1).body);
            desktop.calls[i].done(true);
        }
        QApplication::processEvents();
        EXPECT_EQ(noticeWindow(), nullptr);
        EXPECT_EQ(aloneWindow(), nullptr) << "the desktop has told it";
    }
}

// No notification service answers: a notice of its own, which shows without
// taking the keyboard from the window in use, in the corner of the screen
// where a notification stands (not over the middle, where the text being
// written is), naming the problem once: no title bar to say it again. What
// comes while it shows joins it, a problem told again replaces what it said
// of it, and it goes with its OK. One of ours that opened while the desktop
// was asked tells it instead.
TEST_F(SaveProblemNotice, WithoutANotificationServiceANoticeOfItsOwnComesWithoutTheKeyboard) {
    tell(settingsProblem());
    ASSERT_EQ(desktop.calls.size(), 1);
    EXPECT_EQ(aloneWindow(), nullptr) << "not before the desktop has answered";
    desktop.calls.first().done(false);
    QApplication::processEvents();
    QWidget* alone = aloneWindow();
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(alone->windowTitle(), QStringLiteral("Settings not yet saved"));
    EXPECT_TRUE(alone->windowFlags() & Qt::FramelessWindowHint) << "no title bar";
    // The window system leaves the keyboard where it is (the offscreen
    // platform here activates whatever shows; the program on a desktop is
    // tested on the real thing).
    EXPECT_TRUE(alone->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(shownTexts(alone), (QStringList{settingsProblem().summary, settingsProblem().body}))
        << "the problem named once";
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect frame = alone->frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << "on screen";
    EXPECT_LE(room.right() - frame.right(), 24) << "at the right edge";
    EXPECT_LE(room.bottom() - frame.bottom(), 24) << "at the bottom";
    QAccessibleInterface* said =
        QAccessible::queryAccessibleInterface(alone->findChild<QWidget*>("saveProblemNotice"));
    ASSERT_NE(said, nullptr);
    EXPECT_EQ(said->role(), QAccessible::AlertMessage) << "read out as it comes";
    EXPECT_EQ(said->text(QAccessible::Name),
              settingsProblem().summary + QStringLiteral(": ") + settingsProblem().body);

    // Another problem joins it; the same problem told again replaces its lines.
    tell(historyProblem(1));
    tell(historyProblem(2));
    EXPECT_EQ(desktop.calls.size(), 1) << "told in the notice on screen";
    EXPECT_EQ(shownTexts(alone), (QStringList{settingsProblem().summary, settingsProblem().body,
                                              historyProblem(2).summary, historyProblem(2).body}));
    QApplication::processEvents();
    EXPECT_LE(room.bottom() - alone->frameGeometry().bottom(), 24) << "still in its corner";
    test::screenshot(alone, QStringLiteral("save_problem_notice_alone"));

    auto* ok = alone->findChild<QAbstractButton*>("saveProblemOk");
    ASSERT_NE(ok, nullptr);
    QPointer<QWidget> gone = alone;
    ok->click();
    EXPECT_TRUE(test::spinUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !gone || !gone->isVisible();
    }));

    // The desktop has no answer, but meanwhile the person opened a window
    // of ours and works in it.
    desktop.calls.clear();
    tell(settingsProblem());
    ASSERT_EQ(desktop.calls.size(), 1);
    WindowWithNotices opened;
    QApplication::processEvents();
    QApplication::setActiveWindow(&opened.window);
    desktop.calls.first().done(false);
    QApplication::processEvents();
    EXPECT_EQ(aloneWindow(), nullptr);
    ASSERT_NE(opened.banner(), nullptr);
    EXPECT_TRUE(opened.banner()->isVisible());
}

// Where no notification service is installed at all, the notice of its own
// comes at once.
TEST_F(SaveProblemNotice, WithNoDesktopToAskTheNoticeOfItsOwnComesAtOnce) {
    DesktopNotifications::setShared(nullptr);
    tell(settingsProblem());
    EXPECT_NE(aloneWindow(), nullptr);
    EXPECT_TRUE(desktop.calls.isEmpty());
}

// Inside the window, whichever window has the keyboard: in its Tab order,
// read out as it comes; each problem is one summary and one body, brought up
// to date when it is told again; OK lets it go and gives its room back.
TEST_F(SaveProblemNotice, InsideAWindowWithAPlaceForItTheNoticeIsALineWithItsOwnOk) {
    for (const bool ourWindowActive : {false, true}) {
        SCOPED_TRACE(ourWindowActive ? "our window has the keyboard" : "another program's has");
        WindowWithNotices open;
        QApplication::processEvents();  // the platform's own activation of a new window
        QApplication::setActiveWindow(ourWindowActive ? &open.window : nullptr);
        if (ourWindowActive) open.field->setFocus();
        QWidget* focusBefore = QApplication::focusWidget();

        tell(settingsProblem());
        tell(settingsProblem());
        tell(historyProblem(1));
        tell(historyProblem(2));
        EXPECT_EQ(noticeWindow(), nullptr) << "no window of its own";
        QWidget* banner = open.banner();
        ASSERT_NE(banner, nullptr);
        EXPECT_TRUE(banner->isVisible());
        EXPECT_EQ(shownTexts(banner),
                  (QStringList{settingsProblem().summary, settingsProblem().body,
                               historyProblem(2).summary, historyProblem(2).body}));
        EXPECT_EQ(QApplication::activeWindow(), ourWindowActive ? &open.window : nullptr)
            << "nothing was activated";
        EXPECT_EQ(QApplication::focusWidget(), focusBefore) << "the keyboard stays where it was";

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(banner);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::AlertMessage);
        EXPECT_EQ(accessible->text(QAccessible::Name),
                  settingsProblem().summary + ": " + settingsProblem().body + " " +
                      historyProblem(2).summary + ": " + historyProblem(2).body);
        // Its lines label it: a screen reader says them once, as its name.
        for (QLabel* line : banner->findChildren<QLabel*>()) {
            bool labelsTheNotice = false;
            for (const auto& [other, relation] :
                 QAccessible::queryAccessibleInterface(line)->relations(QAccessible::Labelled))
                labelsTheNotice |= other && other->object() == banner;
            EXPECT_TRUE(labelsTheNotice) << line->text().toStdString();
        }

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
        tell(settingsProblem());
        ASSERT_NE(open.banner(), nullptr);
        EXPECT_TRUE(open.area->isVisible());
    }
}

// Where the person works decides who tells it. An open window of ours keeps
// the notice (inside it, or beside it without a place for it) for when the
// person comes back; only while that window is the active one is it all
// that tells: behind another program's window, the desktop tells it as well,
// once per problem told, by its kind.
TEST_F(SaveProblemNotice, AWindowOfOursThatIsNotInUseKeepsTheNoticeAndTheDesktopTellsItToo) {
    enum class Open { nothing, withPlace, withoutPlace };
    struct Case {
        const char* name;
        Open open;
        bool active;
        bool desktopTells;
    };
    const Case cases[] = {
        {"nothing of ours open", Open::nothing, false, true},
        {"the home window in use", Open::withPlace, true, false},
        {"the home window behind another program's", Open::withPlace, false, true},
        {"a window without a place in use", Open::withoutPlace, true, false},
        {"a window without a place behind another program's", Open::withoutPlace, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.calls.clear();
        std::optional<WindowWithNotices> home;
        std::optional<QWidget> plain;
        if (c.open == Open::withPlace) home.emplace();
        if (c.open == Open::withoutPlace) {
            plain.emplace();
            plain->setWindowTitle(QStringLiteral("Tandril"));
            plain->show();
        }
        QWidget* window = home ? &home->window : plain ? &*plain : nullptr;
        QApplication::processEvents();
        QApplication::setActiveWindow(c.active ? window : nullptr);

        // A real desktop leaves the keyboard where it is as a notice shows;
        // the offscreen platform activates every window that shows.
        const auto tellHere = [&](const SaveProblem& problem) {
            tell(problem);
            QApplication::setActiveWindow(c.active ? window : nullptr);
        };
        tellHere(historyProblem(1));
        tellHere(historyProblem(2));
        if (c.desktopTells) {
            ASSERT_EQ(desktop.calls.size(), 2);
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(desktop.calls[i].kind, QStringLiteral("history"));
                EXPECT_EQ(desktop.calls[i].summary, historyProblem(i + 1).summary);
                desktop.calls[i].done(true);
            }
        } else {
            EXPECT_TRUE(desktop.calls.isEmpty());
        }
        QApplication::processEvents();
        EXPECT_EQ(aloneWindow(), nullptr);
        if (home) {
            ASSERT_NE(home->banner(), nullptr);
            EXPECT_EQ(shownTexts(home->banner()),
                      (QStringList{historyProblem(2).summary, historyProblem(2).body}))
                << "kept in the window, brought up to date";
        }
        if (plain) {
            ASSERT_NE(noticeWindow(), nullptr);
            EXPECT_EQ(noticeWindow()->windowTitle(), historyProblem(2).summary);
            noticeWindow()->close();
        }
        QApplication::processEvents();
    }
}

// The home window lies behind another program's, and no notification
// service answers: a notice of its own comes as well, as the desktop's
// would; once the person works in the home window again, nothing more
// comes of its own.
TEST_F(SaveProblemNotice, BehindAnotherWindowWithoutANotificationServiceANoticeOfItsOwnComesToo) {
    WindowWithNotices home;
    QApplication::processEvents();
    QApplication::setActiveWindow(nullptr);
    tell(settingsProblem());
    ASSERT_EQ(desktop.calls.size(), 1);
    desktop.calls.first().done(false);
    QApplication::processEvents();
    ASSERT_NE(home.banner(), nullptr);
    QWidget* alone = aloneWindow();
    ASSERT_NE(alone, nullptr) << "not seen in the window behind";
    EXPECT_EQ(shownTexts(alone), (QStringList{settingsProblem().summary, settingsProblem().body}));
    // The next problem joins the notice on screen, and the window keeps it too.
    tell(historyProblem(1));
    EXPECT_EQ(desktop.calls.size(), 1);
    EXPECT_EQ(shownTexts(alone), (QStringList{settingsProblem().summary, settingsProblem().body,
                                              historyProblem(1).summary, historyProblem(1).body}));
    EXPECT_EQ(shownTexts(home.banner()),
              (QStringList{settingsProblem().summary, settingsProblem().body,
                           historyProblem(1).summary, historyProblem(1).body}));
    alone->close();
    QApplication::processEvents();

    // The person is back in the home window when the desktop's silence ends.
    tell(historyProblem(2));
    ASSERT_EQ(desktop.calls.size(), 2);
    QApplication::setActiveWindow(&home.window);
    desktop.calls.last().done(false);
    QApplication::processEvents();
    EXPECT_EQ(aloneWindow(), nullptr);
    EXPECT_EQ(shownTexts(home.banner()),
              (QStringList{settingsProblem().summary, settingsProblem().body,
                           historyProblem(2).summary, historyProblem(2).body}));
}

// Over a window without such a place: a window of its own that neither
// takes the keyboard nor holds the window below up, whoever has the
// keyboard; the problem told again brings that window up to date.
TEST_F(SaveProblemNotice, OverAnotherWindowTheNoticeNeitherTakesTheKeyboardNorBlocks) {
    for (const bool ourWindowActive : {false, true}) {
        SCOPED_TRACE(ourWindowActive ? "our window has the keyboard" : "another program's has");
        QWidget window;
        window.setWindowTitle(QStringLiteral("Tandril"));
        window.show();
        QApplication::processEvents();
        QApplication::setActiveWindow(ourWindowActive ? &window : nullptr);
        tell(historyProblem(1));
        QMessageBox* box = noticeWindow();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), historyProblem(1).summary);
        EXPECT_EQ(box->text(), historyProblem(1).body);
        EXPECT_EQ(box->parentWidget(), &window);
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_EQ(box->windowModality(), Qt::NonModal) << "the window below stays usable";
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        tell(historyProblem(2));
        EXPECT_EQ(window.findChildren<QMessageBox*>().size(), 1) << "replaced, not stacked";
        EXPECT_EQ(box->windowTitle(), historyProblem(2).summary);
        box->close();
        QApplication::processEvents();
    }
}

}  // namespace
}  // namespace pralo
