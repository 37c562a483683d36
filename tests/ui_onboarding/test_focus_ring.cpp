// The keyboard focus on every kind of control the onboarding paints itself:
// the sign-in buttons, Enable, the capsule buttons (Get Started, Continue,
// Got it), text buttons, switches, the profession cards and the Professional
// / Personal cards. Reached with Tab, each wears a ring that stands out 3:1
// from what it covers, all the way round, clear of a text button's label;
// Return presses it as Space does. Tab goes down a step from its top, and a
// Continue that would do nothing is no stop.
#include <functional>

#include <QAccessible>
#include <QLineEdit>
#include <QSignalSpy>

#include "support/focus_ring_probe.h"
#include "surfaces/keyboard_focus.h"
#include "ui/onboarding/login_step.h"
#include "ui/onboarding/onboarding_look.h"
#include "ui/onboarding/profession_step.h"
#include "ui/onboarding/step_parts.h"
#include "ui_onboarding/onboarding_test_kit.h"

namespace pralo::test {
namespace {

struct Page : FocusRingPage {
    Page() : FocusRingPage(OnboardingPalette::bg()) {}
};

void expectRing(QWidget* target, QWidget* ringed, const char* name) {
    expectFocusRing(target, ringed, QStringLiteral("onboarding"), QString::fromLatin1(name));
}

TEST(OnboardingFocusRing, EveryKindOfControlShowsItsRingAllRound) {
    struct Kind {
        const char* name;
        // Makes the control on the page: what takes the focus and what wears the ring.
        std::function<std::pair<QWidget*, QWidget*>(QWidget* page)> make;
    };
    const auto same = [](QWidget* control) {
        return std::pair<QWidget*, QWidget*>{control, control};
    };
    const Kind kinds[] = {
        {"get_started",
         [&](QWidget* page) {
             return same(new PillButton(QStringLiteral("Get Started"), true, page));
         }},
        {"continue_dimmed",
         [&](QWidget* page) {
             auto* button = new PillButton(QStringLiteral("Continue"), false, page);
             button->setDrawOpacity(0.4);
             return same(button);
         }},
        {"text_button",
         [&](QWidget* page) {
             return same(new TextButton(QStringLiteral("Cancel"), FontWeight::Medium, 13,
                                        OnboardingPalette::textSecondary(), page));
         }},
        {"enable",
         [&](QWidget* page) { return same(new CapsuleButton(QStringLiteral("Enable"), page)); }},
        {"switch_off", [&](QWidget* page) { return same(new SwitchControl(page)); }},
        {"switch_on",
         [&](QWidget* page) {
             auto* toggle = new SwitchControl(page);
             toggle->setChecked(true);
             toggle->setKnob(1.0);
             return same(toggle);
         }},
        {"sign_in_apple",
         [&](QWidget* page) {
             return same(new SignInButton(SignInButton::Provider::Apple, page));
         }},
        {"sign_in_google",
         [&](QWidget* page) {
             return same(new SignInButton(SignInButton::Provider::Google, page));
         }},
        {"profession_card",
         [&](QWidget* page) {
             auto* card =
                 new ProfessionCard(QStringLiteral("stethoscope"), QStringLiteral("Doctor"),
                                    QStringLiteral("Clinical notes"), page);
             card->setFixedWidth(200);
             return same(card);
         }},
        {"profession_card_chosen",
         [&](QWidget* page) {
             auto* card =
                 new ProfessionCard(QStringLiteral("stethoscope"), QStringLiteral("Doctor"),
                                    QStringLiteral("Clinical notes"), page);
             card->setFixedWidth(200);
             card->setSelected(true, false);
             return same(card);
         }},
        {"email_field",
         [&](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             auto* box = new CardFrame(10, OnboardingPalette::bgCard(),
                                       OnboardingPalette::cardBorder(), 1, page);
             box->setFixedWidth(280);
             auto* layout = new QHBoxLayout(box);
             layout->setContentsMargins(12, 12, 12, 12);
             auto* field = new QLineEdit(box);
             field->setFrame(false);
             field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
             layout->addWidget(field);
             return {field, box};
         }},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Page page;
        const auto [target, ringed] = kind.make(&page.window);
        page.place(ringed);
        expectRing(target, ringed, kind.name);
    }
}

// The text buttons' rings keep the room other rings have around their label:
// a few clear pixels all round, not one or two.
TEST(OnboardingFocusRing, TextButtonsKeepTheirRingClearOfTheirLabel) {
    using namespace OnboardingPalette;
    const struct {
        const char* name;
        const char* title;
        double size;
        bool chevron;
        bool underline;
    } buttons[] = {
        {"back", "Back", 13, true, false},
        {"skip", "Skip", 13, false, false},
        {"cancel", "Cancel", 13, false, false},
        {"try_again", "Try again", 12, false, false},
        {"not_listed", "Not listed \u2014 skip for now", 13, false, true},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        Page page;
        auto* button = new TextButton(QString::fromUtf8(b.title), FontWeight::Medium, b.size,
                                      textSecondary(), &page.window);
        if (b.chevron) button->setLeadingSymbol(QStringLiteral("chevron.left"), 12, 4);
        button->setUnderline(b.underline);
        page.place(button);
        const FocusRingSight sight =
            expectFocusRing(button, nullptr, QStringLiteral("onboarding"),
                            QStringLiteral("text_button_") + QString::fromLatin1(b.name));
        EXPECT_GE(sight.clearance, kTextRingClearance);
    }
}

// Return and the keypad's Enter press a focused button once, as Space does.
TEST(OnboardingFocusRing, ReturnAndEnterPressTheFocusedButton) {
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Space)}) {
        SCOPED_TRACE(key);
        Page page;
        auto* button = new PillButton(QStringLiteral("Continue"), true, &page.window);
        auto* toggle = new SwitchControl(&page.window);
        page.column->addWidget(button);
        page.column->addWidget(toggle);
        page.window.show();
        const Qt::KeyboardModifiers modifiers =
            key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        QSignalSpy pressed(button, &QAbstractButton::clicked);
        button->setFocus();
        QTest::keyClick(button, Qt::Key(key), modifiers);
        EXPECT_EQ(pressed.size(), 1);
        toggle->setFocus();
        QTest::keyClick(toggle, Qt::Key(key), modifiers);
        EXPECT_TRUE(toggle->isChecked());
    }
}

class ModeCardsFocus : public OnboardingTest {};

// The Professional / Personal cards of the modes screen: one stop of the Tab
// key, at the mode on show, which wears its ring; an arrow moves to the
// other, which shows and wears the ring; both read as one choice.
TEST_F(ModeCardsFocus, TheModeCardsAreOneStopWhoseArrowsShowTheOther) {
    auto view = open({{}, {}, 2, false, true});
    settle(view.get());
    auto* step = qobject_cast<ProfessionStep*>(view->stepView());
    ASSERT_NE(step, nullptr);
    const auto press = [&](const QString& name) {
        click(step->screenView(), name);
        settle(step);
    };
    press(QStringLiteral("card:pm"));
    press(QStringLiteral("continue"));
    while (step->flow().screen() != ProfessionFlow::Screen::Modes) press(QStringLiteral("skip"));
    finishAnimations(view.get());
    auto* professional = step->screenView()->findChild<QAbstractButton*>("professionalMode");
    auto* personal = step->screenView()->findChild<QAbstractButton*>("personalMode");
    ASSERT_TRUE(professional && personal);
    EXPECT_TRUE(isTabStop(professional));
    EXPECT_FALSE(isTabStop(personal)) << "one stop";
    expectRing(professional, nullptr, "professionalMode");
    QApplication::setActiveWindow(view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    professional->setFocus(Qt::TabFocusReason);
    QTest::keyClick(professional, Qt::Key_Right);
    settle(step);
    EXPECT_EQ(QApplication::focusWidget(), personal);
    EXPECT_TRUE(personal->isChecked());
    EXPECT_EQ(step->flow().previewMode(), "personal");
    EXPECT_TRUE(isTabStop(personal));
    EXPECT_FALSE(isTabStop(professional));
    for (QAbstractButton* card : {professional, personal}) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(card);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::RadioButton);
        EXPECT_TRUE(face->state().checkable);
    }
}

class StepKeyboard : public OnboardingTest {
protected:
    // The names of the controls the next `presses` Tab presses stop at.
    static QStringList tabStops(QWidget* window, int presses) {
        QStringList stops;
        for (int press = 0; press < presses; ++press) {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
            focus = QApplication::focusWidget();
            stops << (focus ? focus->objectName() : QStringLiteral("(none)"));
        }
        return stops;
    }
    static void activate(QWidget* window) {
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    }
};

// The window opens on the sign-in step with no control ringed; the first
// Tab reaches the top button, the next the one below it.
TEST_F(StepKeyboard, TabGoesDownTheSignInStepFromItsTop) {
    auto view = open({});
    settle(view.get());
    ASSERT_NO_FATAL_FAILURE(activate(view.get()));
    QStringList stops;
    for (const char* shot : {"sign_in_first_tab", "sign_in_second_tab"}) {
        stops << tabStops(view.get(), 1);
        saveScreenshot(onScreen(view.get(), view->rect()), QStringLiteral("onboarding"),
                       QString::fromLatin1(shot));
    }
    EXPECT_EQ(stops, QStringList({"appleButton", "googleButton"}));
}

// On the profession grid Continue does nothing until a profession is chosen:
// it stays a stop, so the user meets it and hears why, reads as unavailable,
// and Return or Space on it does nothing. Chosen, it works, and Return on it
// goes on. On a question screen the focus comes on the question's heading;
// Tab goes on to its choices and Continue, Shift+Tab back to Back above it.
TEST_F(StepKeyboard, AContinueThatDoesNothingYetIsMetAndSaysWhy) {
    auto view = open({{}, {}, 2, false, true});
    settle(view.get());
    ASSERT_NO_FATAL_FAILURE(activate(view.get()));
    auto* step = qobject_cast<ProfessionStep*>(view->stepView());
    ASSERT_NE(step, nullptr);
    auto* next = child<QAbstractButton>(step->screenView(), QStringLiteral("continue"));
    ASSERT_NE(next, nullptr);
    const QStringList idle = tabStops(view.get(), 14);
    EXPECT_TRUE(idle.contains("continue")) << idle.join(" > ").toStdString();
    EXPECT_TRUE(idle.contains("notListed")) << idle.join(" > ").toStdString();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(next);
    ASSERT_NE(face, nullptr);
    EXPECT_TRUE(face->state().disabled);
    EXPECT_FALSE(face->text(QAccessible::Description).isEmpty());
    next->setFocus(Qt::TabFocusReason);
    QTest::keyClick(next, Qt::Key_Return);
    QTest::keyClick(next, Qt::Key_Space);
    settle(view.get());
    EXPECT_EQ(step->flow().screen(), ProfessionFlow::Screen::Grid) << "it does nothing yet";
    saveScreenshot(onScreen(view.get(), view->rect()), QStringLiteral("onboarding"),
                   QStringLiteral("profession_grid_idle_continue_focused"));

    click(step->screenView(), QStringLiteral("card:pm"));
    EXPECT_FALSE(face->state().disabled);
    next->setFocus(Qt::TabFocusReason);
    QTest::keyClick(next, Qt::Key_Return);
    settle(view.get());
    ASSERT_EQ(step->flow().screen(), ProfessionFlow::Screen::FirstQuestion);

    QAccessibleInterface* heading =
        QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->role(), QAccessible::Heading);
    QWidget* headingWidget = QApplication::focusWidget();
    QTest::keyClick(headingWidget, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "back") << "Back, above the heading";
    headingWidget->setFocus(Qt::OtherFocusReason);
    const QStringList question = tabStops(view.get(), 20);
    ASSERT_FALSE(question.isEmpty());
    EXPECT_TRUE(question.contains("continue")) << "it works with nothing chosen";
    EXPECT_NE(question.first(), "back") << question.join(" > ").toStdString();
}

}  // namespace
}  // namespace pralo::test
