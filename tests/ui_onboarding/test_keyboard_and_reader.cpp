// The onboarding as a keyboard user and a screen reader meet it: what each
// painted piece is to assistive technologies (its role, its name, a progress
// value); the profession grid as one stop whose arrow keys move by where the
// cards lie; and buttons that work looking unlike a Continue that does not.
#include <QAccessible>
#include <QApplication>
#include <QPointer>
#include <QVBoxLayout>

#include "core/keychain.h"
#include "core/session_keys.h"
#include "support/contrast.h"
#include "support/focus_ring_probe.h"
#include "surfaces/keyboard_focus.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/permissions_step.h"
#include "ui/onboarding/profession_step.h"
#include "ui/onboarding/welcome_step.h"
#include "ui_onboarding/onboarding_test_kit.h"

namespace pralo::test {
namespace {

QAccessibleInterface* faceOf(QWidget* widget) {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    EXPECT_NE(face, nullptr);
    return face;
}

// Each piece a screen reader meets: the role it reads as and the name it says.
TEST(OnboardingReader, EachPaintedPieceHasItsRoleAndName) {
    const QList<PermissionItem> items = permissionItems(true, true, SessionKeys());
    struct Piece {
        const char* what;
        std::function<QWidget*(QWidget* page)> make;
        QAccessible::Role role;
        QString name;
    };
    const Piece pieces[] = {
        {"the practice key, up",
         [](QWidget* page) {
             return new KeyCapView(QStringLiteral("Left Control"), 200, 84, 24, page);
         },
         QAccessible::StaticText, QStringLiteral("Left Control key")},
        {"the voice profile's key, held",
         [](QWidget* page) {
             auto* key = new KeyCapView(QStringLiteral("Left Control"), 90, 36, 14, page);
             key->setPressed(true);
             return key;
         },
         QAccessible::StaticText, QStringLiteral("Left Control key, recording")},
        {"a desktop's chord",
         [](QWidget* page) {
             return new KeyCapView(QStringLiteral("Ctrl+Alt+Space"), 90, 36, 14, page);
         },
         QAccessible::StaticText, QStringLiteral("Ctrl+Alt+Space")},
        {"the demo key, held",
         [](QWidget* page) { return new DemoKey(QStringLiteral("Left Control"), page); },
         QAccessible::StaticText, QStringLiteral("Left Control key, recording")},
        {"the demo key, released",
         [](QWidget* page) {
             auto* key = new DemoKey(QStringLiteral("Left Control"), page);
             key->setHeld(false, false);
             return key;
         },
         QAccessible::StaticText, QStringLiteral("Left Control key")},
        {"the microphone's tick",
         [&](QWidget* page) -> QWidget* {
             auto* card = new PermissionCard(items.at(0), page);
             return card->findChild<QWidget*>(QStringLiteral("microphoneGranted"));
         },
         QAccessible::Graphic, QStringLiteral("Microphone granted")},
        {"the accessibility tick",
         [&](QWidget* page) -> QWidget* {
             auto* card = new PermissionCard(items.at(1), page);
             return card->findChild<QWidget*>(QStringLiteral("accessibilityGranted"));
         },
         QAccessible::Graphic, QStringLiteral("Accessibility granted")},
        {"the keys that work in part",
         [&](QWidget* page) -> QWidget* {
             auto* card = new PermissionCard(items.at(1), page);
             card->setStatus(PermissionStatus::Limited);
             return card->findChild<QWidget*>(QStringLiteral("accessibilityLimited"));
         },
         QAccessible::Graphic, QStringLiteral("Accessibility works in part")},
        {"the progress line", [](QWidget* page) { return new ProgressBarView(page); },
         QAccessible::ProgressBar, QStringLiteral("Setup progress, 0%")},
    };
    for (const Piece& piece : pieces) {
        SCOPED_TRACE(piece.what);
        QWidget page;
        QWidget* widget = piece.make(&page);
        ASSERT_NE(widget, nullptr);
        QAccessibleInterface* face = faceOf(widget);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), piece.role);
        EXPECT_EQ(face->text(QAccessible::Name), piece.name);
    }
}

// The window is a frame named by its title, as the home window is.
TEST(OnboardingReader, TheWindowIsANamedFrame) {
    OnboardingWindow window(new QWidget);
    QAccessibleInterface* face = faceOf(&window);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Window);
    EXPECT_EQ(face->text(QAccessible::Name), "Tandril");
}

// A held key says so, and says it no more once released.
TEST(OnboardingReader, AKeysNameFollowsItsPress) {
    KeyCapView key(QStringLiteral("Right Alt"), 90, 36, 14);
    QAccessibleInterface* face = faceOf(&key);
    ASSERT_NE(face, nullptr);
    for (bool held : {true, false, true, false}) {
        key.setPressed(held);
        EXPECT_EQ(face->text(QAccessible::Name),
                  held ? "Right Alt key, recording" : "Right Alt key");
    }
}

// The progress line says how far it is in its name, and offers no step
// actions (a value would bring the bridge's Increase and Decrease along); it
// is gone for a screen reader while it is gone from the window.
TEST(OnboardingReader, TheProgressLineSaysHowFarItIsAndGoesWithIt) {
    QWidget page;
    auto* bar = new ProgressBarView(&page);
    bar->resize(560, 3);
    page.show();
    QAccessibleInterface* face = faceOf(bar);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::ProgressBar);
    EXPECT_EQ(face->valueInterface(), nullptr);
    const struct {
        qreal progress;
        const char* name;
    } steps[] = {{0.25, "Setup progress, 25%"},
                 {0.375, "Setup progress, 38%"},
                 {1.0, "Setup progress, 100%"},
                 {1.2, "Setup progress, 100%"}};
    for (const auto& step : steps) {
        bar->setProgress(step.progress, false);
        EXPECT_EQ(face->text(QAccessible::Name), step.name);
    }
    bar->setPresence(0);
    EXPECT_TRUE(face->state().invisible);
    bar->setPresence(1);
    EXPECT_FALSE(face->state().invisible);
}

// Each step, as it comes, has the focus on its heading: a named heading that
// says the step's title (the sign-in's two lines read as one); Tab from there
// reaches the step's first control.
TEST_F(OnboardingTest, EveryStepComesInWithTheFocusOnItsNamedHeading) {
    trayShown = true;
    auto view = open({{}, {}, 0, false, false});
    settle(view.get());
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    const struct {
        qint64 step;
        const char* title;
    } steps[] = {
        {0, "Talk more. Type less."},     {1, "Welcome to Tandril"},    {2, "What do you do?"},
        {3, "Two Quick Permissions"},     {4, "Your mic setup"},        {5, "Hold and Speak"},
        {6, "Create Your Voice Profile"}, {7, "Tandril adapts to you"}, {9, "Stay in the loop"},
        {10, "You're All Set!"},
    };
    for (const auto& each : steps) {
        SCOPED_TRACE(each.title);
        view->state().setStep(each.step);
        settle(view.get());
        if (view->shownStep() != each.step) continue;  // a step that moved on by itself
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        EXPECT_TRUE(view->stepView()->isAncestorOf(focus));
        QAccessibleInterface* face = faceOf(focus);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::Heading);
        EXPECT_EQ(face->text(QAccessible::Name), each.title);
        EXPECT_TRUE(face->state().focused);
        EXPECT_EQ(face->childCount(), 0) << "read as one";
    }
}
// The e-mail step with a usable address already known moves on as it shows:
// the keyboard goes straight to the done step's heading, never to the e-mail
// step's, which is gone a moment later.
TEST_F(OnboardingTest, AnEmailStepThatMovesOnTakesNoFocus) {
    keychainSave(QStringLiteral("google_user_email"), QStringLiteral("ada@example.com"));
    auto view = open({{}, {}, 7, false, true});
    settle(view.get());
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    auto* next = view->stepView()->findChild<QAbstractButton*>(QStringLiteral("continue"));
    ASSERT_NE(next, nullptr);
    next->setFocus(Qt::TabFocusReason);
    // Each widget the focus went to, and what it was called then.
    QList<QPointer<QWidget>> focused;
    QStringList names;
    const QMetaObject::Connection watch =
        QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
            if (!now) return;
            focused << now;
            names << QAccessible::queryAccessibleInterface(now)->text(QAccessible::Name);
        });
    QTest::keyClick(next, Qt::Key_Space);
    settle(view.get());
    QObject::disconnect(watch);
    ASSERT_EQ(view->shownStep(), 10);
    EXPECT_EQ(names.filter(QStringLiteral("Stay in the loop")), QStringList())
        << names.join(" > ").toStdString();
    for (const QPointer<QWidget>& was : focused) {
        EXPECT_TRUE(was) << "focus on something that is gone: " << names.join(" > ").toStdString();
    }
    ASSERT_FALSE(names.isEmpty());
    EXPECT_EQ(names.last(), QStringLiteral("You're All Set!"));
}

// A choice among several is a named group: the profession grid and the two
// modes say what they choose as a screen reader enters them.
TEST_F(OnboardingTest, TheProfessionGridAndTheModesAreNamedGroups) {
    auto view = open({{}, {}, 2, false, true});
    settle(view.get());
    auto* step = qobject_cast<ProfessionStep*>(view->stepView());
    ASSERT_NE(step, nullptr);
    const auto groupOf = [](QWidget* choice) -> QString {
        QAccessibleInterface* face = faceOf(choice);
        if (!face) return {};
        EXPECT_EQ(face->role(), QAccessible::RadioButton);
        QAccessibleInterface* group = face->parent();
        if (!group) return QStringLiteral("(no parent)");
        return QString::number(int(group->role())) + u' ' + group->text(QAccessible::Name);
    };
    const QString grouping = QString::number(int(QAccessible::Grouping)) + u' ';
    EXPECT_EQ(groupOf(step->screenView()->findChild<QWidget*>(QStringLiteral("card:doctor"))),
              grouping + QStringLiteral("Profession"));
    click(step->screenView(), QStringLiteral("card:pm"));
    settle(step);
    click(step->screenView(), QStringLiteral("continue"));
    settle(step);
    while (step->flow().screen() != ProfessionFlow::Screen::Modes) {
        click(step->screenView(), QStringLiteral("skip"));
        settle(step);
    }
    for (const char* mode : {"professionalMode", "personalMode"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(groupOf(step->screenView()->findChild<QWidget*>(QString::fromLatin1(mode))),
                  grouping + QStringLiteral("Mode"));
    }
}

// Where each arrow key goes on the profession grid: two columns of five, the
// cards where the window lays them out.
TEST(ProfessionGridKeys, EachArrowGoesToTheCardThatLiesThatWay) {
    QList<QRect> places;
    for (int i = 0; i < 10; ++i) places << QRect(32 + (i % 2) * 204, (i / 2) * 62, 196, 54);
    const struct {
        int from;
        Qt::Key key;
        int to;
    } moves[] = {
        {0, Qt::Key_Down, 2},  {2, Qt::Key_Down, 4},  {8, Qt::Key_Down, -1},  {3, Qt::Key_Up, 1},
        {1, Qt::Key_Up, -1},   {4, Qt::Key_Right, 5}, {5, Qt::Key_Right, -1}, {5, Qt::Key_Left, 4},
        {0, Qt::Key_Left, -1}, {9, Qt::Key_Up, 7},    {6, Qt::Key_Down, 8},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(testing::Message() << move.from << " " << move.key);
        EXPECT_EQ(cardToward(places, move.from, move.key), move.to);
    }
    // A last row with one card: Down from the other column goes to it.
    places.removeLast();
    EXPECT_EQ(cardToward(places, 7, Qt::Key_Down), 8);
}

class ProfessionGridKeyboard : public OnboardingTest {
protected:
    void SetUp() override {
        view = open({{}, {}, 2, false, true});
        settle(view.get());
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        step = qobject_cast<ProfessionStep*>(view->stepView());
        ASSERT_NE(step, nullptr);
    }
    QString focused() const {
        QWidget* focus = QApplication::focusWidget();
        return focus ? focus->objectName() : QStringLiteral("(none)");
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : view.get(), key, modifiers);
        QCoreApplication::sendPostedEvents();
    }
    std::unique_ptr<OnboardingView> view;
    QPointer<ProfessionStep> step;
};

// Tab comes into the grid at its first card and leaves it with the next
// press; the arrows move by place and choose, with the ring on the card moved
// to; Tab then comes back in at the chosen card.
TEST_F(ProfessionGridKeyboard, TheGridIsOneStopAndItsArrowsMoveByPlace) {
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "card:doctor");
    EXPECT_TRUE(step->flow().selected().isEmpty()) << "coming in chooses nothing";
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "continue") << "one stop: past the other cards";
    // Continue does nothing yet: met by Tab, it reads as unavailable and
    // says why, and Space on it goes nowhere.
    QAccessibleInterface* idle = faceOf(QApplication::focusWidget());
    EXPECT_TRUE(idle->state().disabled);
    EXPECT_TRUE(idle->state().focused);
    EXPECT_EQ(idle->text(QAccessible::Description), "Choose what you do first.");
    EXPECT_FALSE(
        idle->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    key(Qt::Key_Space);
    key(Qt::Key_Return);
    EXPECT_EQ(view->state().step(), 2);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), "card:doctor");

    const struct {
        Qt::Key key;
        const char* card;
    } moves[] = {{Qt::Key_Down, "card:developer"},
                 {Qt::Key_Right, "card:pm"},
                 {Qt::Key_Down, "card:designer"},
                 {Qt::Key_Left, "card:datascience"},
                 {Qt::Key_Up, "card:developer"}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.card);
        key(move.key);
        EXPECT_EQ(focused(), move.card);
        EXPECT_TRUE(showsFocusRing(QApplication::focusWidget()));
        EXPECT_EQ(QStringLiteral("card:") + step->flow().selected(), move.card);
    }
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("profession_grid_arrows"));

    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "continue");
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "notListed");
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), "card:developer") << "back in at the chosen card";
    key(Qt::Key_Space);
    EXPECT_EQ(step->flow().selected(), "developer") << "Space keeps it chosen";
}

// A card chosen by a click is where Tab comes in, from either side.
TEST_F(ProfessionGridKeyboard, TabComesInAtTheCardChosenByAClick) {
    click(step->screenView(), QStringLiteral("card:student"));
    child<QWidget>(step->screenView(), QStringLiteral("continue"))->setFocus(Qt::OtherFocusReason);
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focused(), "card:student");
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), "card:student");
}

// On the page's own colour: a button that works shows its edge all round (the
// primary one its accent capsule); the Continue that does nothing yet does
// not stand out anywhere.
TEST(OnboardingLook, AButtonThatWorksShowsItsEdgeAndADimmedOneDoesNot) {
    const struct {
        const char* name;
        bool accent;
        qreal opacity;
        bool shows;
    } looks[] = {
        {"pill_primary", true, 1.0, true},
        {"pill_secondary", false, 1.0, true},
        {"pill_secondary_dimmed", false, 0.4, false},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        FocusRingPage page(OnboardingPalette::bg());
        auto* button = new PillButton(QStringLiteral("Skip"), look.accent, &page.window);
        button->setDrawOpacity(look.opacity);
        page.place(button);
        page.window.show();
        const QImage image = saveScreenshot(&page.window, QStringLiteral("onboarding"),
                                            QString::fromLatin1(look.name))
                                 .convertToFormat(QImage::Format_RGB32);
        const QRect area(button->mapTo(&page.window, QPoint(0, 0)), button->size());
        // Along the middle of each side, within 2 px of the edge.
        int standing = 0;
        const QList<QPair<QPoint, QPoint>> edges = {
            {QPoint(area.center().x(), area.top()), QPoint(0, 1)},
            {QPoint(area.center().x(), area.bottom()), QPoint(0, -1)},
            {QPoint(area.left(), area.center().y()), QPoint(1, 0)},
            {QPoint(area.right(), area.center().y()), QPoint(-1, 0)}};
        double strongest = 1.0;
        for (const auto& [at, inward] : edges) {
            double here = 1.0;
            for (int d = 0; d < 3; ++d) {
                const QPoint p = at + inward * d;
                here = std::max(here, contrastRatio(image.pixelColor(p), OnboardingPalette::bg()));
            }
            standing += here >= 3.0;
            strongest = std::max(strongest, here);
        }
        if (look.shows) {
            EXPECT_EQ(standing, 4) << "its edge shows on every side";
        } else {
            EXPECT_LT(strongest, 1.6) << "dimmed, its edge is barely there";
        }
    }
}

}  // namespace
}  // namespace pralo::test
