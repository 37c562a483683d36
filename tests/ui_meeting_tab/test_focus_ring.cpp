// The keyboard focus on every kind of control the Meeting tab paints itself:
// reached with Tab, each wears a ring on the screen that stands out 3:1 from
// what it covers, all the way round, whatever the control's fill, and clear
// of a text button's label; the Subject field shows it in its page, reached
// with Tab or Shift+Tab; Return and Enter press a focused button as Space
// does.
#include <gtest/gtest.h>

#include <functional>

#include <QAccessible>
#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTextEdit>
#include <QVBoxLayout>

#include "meeting_tab_kit.h"
#include "support/focus_ring_probe.h"
#include "support/screenshots.h"
#include "ui/home/home_style.h"
#include "ui/meeting_tab/meeting_review_controls.h"
#include "ui/meeting_tab/meeting_tab_style.h"
#include "ui/meeting_tab/start_panel.h"

namespace pralo::test {
namespace {

// Every control is tried on a FocusRingPage built with the Home background colour, which is the
// fill its ring must stand out from.
struct Page : FocusRingPage {
    Page() : FocusRingPage(HomePalette::bg()) {}
};

// Builds a checkable chip. Selected swaps both the text colour and the fill to the accent pair, so
// a chosen and an unchosen chip give the ring two different fills to surround.
FlatButton* chip(QWidget* parent, bool selected) {
    auto* button = new FlatButton(QStringLiteral("Standup"), parent);
    button->setFont(FontWeight::Medium, 10);
    button->setSymbol(QStringLiteral("person.2"), 10);
    button->setPadding(QMargins(8, 5, 8, 5));
    button->setCheckable(true);
    button->setChecked(selected);
    button->setColor(selected ? HomePalette::accentText() : HomePalette::textSecondary());
    button->setFill(selected ? HomePalette::accent() : HomePalette::bgCard(), 6);
    return button;
}

TEST(MeetingFocusRing, EveryKindOfControlShowsItsRingAllRound) {
    struct Kind {
        const char* name;
        // Makes the control on the page: what takes the focus and what wears the ring.
        std::function<std::pair<QWidget*, QWidget*>(QWidget* page)> make;
    };
    // Each kind returns the widget that takes focus and the widget that wears the ring. They are
    // the same widget except for the field, where the line edit takes focus and its FieldFrame
    // wears the ring.
    const Kind kinds[] = {
        {"text_button",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             auto* button = new FlatButton(QStringLiteral("View All"), page);
             button->setFont(FontWeight::Medium, 11);
             return {button, button};
         }},
        {"filled_button",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             auto* button = new FlatButton(QStringLiteral("Keep"), page);
             button->setPadding(QMargins(12, 5, 12, 5));
             button->setColor(HomePalette::accentText());
             button->setFill(HomePalette::accent(), 6);
             return {button, button};
         }},
        {"start_button",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             auto* button = new FlatButton(QStringLiteral("Start Meeting"), page);
             button->setFont(FontWeight::DemiBold, 14);
             button->setColor(HomePalette::accentText());
             button->setDot(QColor(255, 59, 48), 10);
             button->setFill(HomePalette::accent(), 10);
             button->setPadding(QMargins(0, 12, 0, 12));
             button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
             return {button, button};
         }},
        {"outlined_button",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             auto* button = new FlatButton(QStringLiteral("Copy All"), page);
             button->setPadding(QMargins(10, 4, 10, 4));
             button->setOutline(HomePalette::accent());
             button->setFill(HomePalette::bgCard(), 6);
             return {button, button};
         }},
        {"chip",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             auto* button = chip(page, false);
             return {button, button};
         }},
        {"chip_chosen",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             auto* button = chip(page, true);
             return {button, button};
         }},
        {"switch_off",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             auto* toggle = new MiniSwitch(page);
             return {toggle, toggle};
         }},
        {"switch_on",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             auto* toggle = new MiniSwitch(page);
             toggle->setChecked(true);
             return {toggle, toggle};
         }},
        {"recent_meeting",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             PastMeeting meeting;
             meeting.subject = QStringLiteral("Weekly Sync");
             meeting.displayDate = QStringLiteral("Mar 10, 9:00 AM");
             meeting.duration = QStringLiteral("10:00");
             // A recent meeting row built from a PastMeeting with subject, date and duration
             // filled in, so the row is ringed with its full content.
             auto* row = new RecentMeetingRow(meeting, page);
             return {row, row};
         }},
        {"disclosure",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             // Only the group's toggle is tried: it both takes the focus and wears the ring,
             // rather than the group as a whole.
             auto* group = new DisclosureGroup(new QLabel(QStringLiteral("Transcript")), page);
             return {group->toggle(), group->toggle()};
         }},
        {"transcript_text",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             // The transcript text is given a sentence and a fixed size, so the ring is checked
             // around a text area that has content.
             QTextEdit* text = MeetingLook::transcriptText(QStringLiteral("transcriptText"), page);
             text->setPlainText(
                 QStringLiteral("We ship on Friday, and the notes go out on Monday."));
             text->setFixedSize(300, 80);
             return {text, text};
         }},
        {"field",
         [](QWidget* page) -> std::pair<QWidget*, QWidget*> {
             QLineEdit* field = MeetingLook::plainField(
                 QStringLiteral("Budget"), FontWeight::Regular, 12, QStringLiteral("Subject"));
             auto* frame = new FieldFrame(field, 8, QMargins(8, 8, 8, 8), page);
             return {field, frame};
         }},
    };
    // A fresh Page for each kind keeps one control's focus or ring from showing in the next. place
    // sets the ringed widget on the page before the check, and the kind's name is passed along
    // with the results.
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Page page;
        const auto [target, ringed] = kind.make(&page.window);
        page.place(ringed);
        expectFocusRing(target, ringed, QStringLiteral("meeting_tab"),
                        QString::fromLatin1(kind.name));
    }
}

// Text buttons keep the room other rings have around their label.
TEST(MeetingFocusRing, TextButtonsKeepTheirRingClearOfTheirLabel) {
    // One plain label and one with a leading symbol. An empty symbol string means no symbol is
    // set, as the check on its first character shows.
    const struct {
        const char* name;
        const char* text;
        const char* symbol;
    } buttons[] = {{"view_all", "View All", ""}, {"back", "Back", "chevron.left"}};
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        Page page;
        auto* button = new FlatButton(QString::fromLatin1(b.text), &page.window);
        button->setFont(FontWeight::Medium, 12);
        if (*b.symbol) button->setSymbol(QString::fromLatin1(b.symbol), 11);
        page.place(button);
        const FocusRingSight sight =
            expectFocusRing(button, nullptr, QStringLiteral("meeting_tab"),
                            QStringLiteral("text_button_") + QString::fromLatin1(b.name));
        // Beyond the general ring check, each text button's measured clearance must reach
        // kTextRingClearance, for the plain label and the one with a symbol alike.
        EXPECT_GE(sight.clearance, kTextRingClearance);
    }
}

// A named fixture, so these keyboard tests get MeetingTabTest's setup, including makeTab and tab.
class MeetingTabKeyboard : public MeetingTabTest {};

// The Subject field in its place at the top of the start panel's page.
TEST_F(MeetingTabKeyboard, TheSubjectFieldShowsItsRingInItsPage) {
    // The check runs once for each way in, Tab and Shift+Tab, with makeTab called in each pass.
    // The reach also picks the name passed with the result.
    for (Reach reach : {Reach::Tab, Reach::ShiftTab}) {
        SCOPED_TRACE(int(reach));
        makeTab();
        auto* panel = tab->findChild<StartPanel*>();
        ASSERT_NE(panel, nullptr);
        QLineEdit* subject = panel->subjectField();
        // The line edit takes the focus, but the ring is expected on its parent widget in the
        // page. reach chooses which key moves focus onto it.
        expectFocusRing(subject, subject->parentWidget(), QStringLiteral("meeting_tab"),
                        reach == Reach::Tab ? QStringLiteral("subject_in_page")
                                            : QStringLiteral("subject_in_page_shift_tab"),
                        reach);
    }
}

// Return and the keypad's Enter press the focused button once, as Space
// does; a chip chosen by Return is chosen.
TEST(MeetingFocusRing, ReturnAndEnterPressTheFocusedButton) {
    // Space is the reference key: Return and keypad Enter must give the same single click and the
    // same choice.
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter), int(Qt::Key_Space)}) {
        SCOPED_TRACE(key);
        Page page;
        auto* button = new FlatButton(QStringLiteral("Export .md"), &page.window);
        page.column->addWidget(button);
        auto* first = chip(&page.window, true);
        auto* second = chip(&page.window, false);
        // The group is exclusive, so checking the second chip has to uncheck the first.
        QButtonGroup group;
        group.setExclusive(true);
        group.addButton(first);
        group.addButton(second);
        page.column->addWidget(first);
        page.column->addWidget(second);
        page.window.show();
        QSignalSpy pressed(button, &QAbstractButton::clicked);
        button->setFocus();
        // Enter is the keypad key, so it is sent with KeypadModifier; Return and Space carry no
        // modifier.
        QTest::keyClick(button, Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        // Exactly one click is expected; a key that clicked on press and again on release would
        // count two.
        EXPECT_EQ(pressed.size(), 1);
        // The second chip starts unchosen, so pressing it must move the choice to it from the
        // first.
        second->setFocus();
        QTest::keyClick(second, Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_TRUE(second->isChecked());
        EXPECT_FALSE(first->isChecked());
    }
}

// The chips of one group read as one choice among them, and their action
// chooses, as a click does.
TEST(MeetingFocusRing, ChipsOfAGroupReadAsOneChoice) {
    Page page;
    auto* first = chip(&page.window, true);
    auto* second = chip(&page.window, false);
    QButtonGroup group;
    group.setExclusive(true);
    group.addButton(first);
    group.addButton(second);
    page.column->addWidget(first);
    page.column->addWidget(second);
    page.window.show();
    // Queried on the unchosen chip: in an exclusive group it must report the radio button role,
    // and its checked state must follow the button's.
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(second);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::RadioButton);
    EXPECT_FALSE(face->state().checked);
    QSignalSpy clicked(second, &QAbstractButton::clicked);
    // The toggle action must act as a click. The spy waits up to a second for it, since the click
    // need not arrive before doAction returns.
    face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(clicked.wait(1000)) << "the action is a click";
    EXPECT_EQ(clicked.size(), 1);
    EXPECT_TRUE(second->isChecked());
    EXPECT_TRUE(face->state().checked);
    EXPECT_FALSE(first->isChecked());
    // Choosing the chosen one again changes nothing.
    face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    // The second action clicks again, but in an exclusive group Qt does not uncheck the checked
    // button, so the choice stays on the second chip.
    EXPECT_TRUE(clicked.wait(1000));
    EXPECT_TRUE(second->isChecked());
    EXPECT_FALSE(first->isChecked());

    // A switch on its own is a check box.
    auto* toggle = new MiniSwitch(&page.window);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(toggle)->role(), QAccessible::CheckBox);
}

}  // namespace
}  // namespace pralo::test
