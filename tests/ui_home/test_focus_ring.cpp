// The keyboard in the home window: every kind of control the Settings tab and
// the tab bar paint themselves wears a ring on the screen, reached with Tab
// or Shift+Tab, that stands out 3:1 from what it covers all the way round,
// also after the profile editor closed; the Dashboard's page is a stop only
// while it has something to scroll, and then shows it; Return presses a
// focused button; a switch's accessible action saves as a click does; and the
// Tab key and screen readers go down the Settings page in the order it shows.
#include <gtest/gtest.h>

#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

#include "speech/voice_profile.h"
#include "support/focus_ring_probe.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/dashboard_tab.h"
#include "ui/home/home_view.h"
#include "ui/home/home_window_controller.h"
#include "ui/home/settings_profession.h"
#include "ui/home/settings_recording.h"
#include "ui/home/settings_voice.h"
#include "ui_home/settings_test_kit.h"

using namespace pralo;
using namespace pralo::test;

namespace {

class HomeKeyboard : public SettingsTest {
protected:
    static FocusRingSight expectRing(QWidget* target, QWidget* ringed, const char* name,
                                     Reach reach = Reach::Tab) {
        return expectFocusRing(target, ringed, QStringLiteral("home"), QString::fromLatin1(name),
                               reach);
    }
    // Gives `window` the keyboard, as the desktop does to a window that opens
    // and to the one under a dialog that closes.
    static bool activate(QWidget* window) {
        window->activateWindow();
        for (int wait = 0; wait < 100 && QApplication::activeWindow() != window; ++wait)
            QTest::qWait(10);
        return QApplication::activeWindow() == window;
    }
    // A text box of the page and the frame it wears its ring on.
    std::pair<QWidget*, QWidget*> field(const char* name) const {
        auto* editor = find<QPlainTextEdit>(QString::fromLatin1(name));
        return {editor, editor ? editor->parentWidget() : nullptr};
    }
};

// The controls in place on the Settings page, with the settings that show
// them: a switch off and on, a pop-up, an output mode chosen and not, the
// voice profile's set-up bar and its re-record link, the mode segments, the
// profile row and the dictionary's text box.
TEST_F(HomeKeyboard, EveryKindOfSettingsControlShowsItsRingAllRound) {
    struct Kind {
        const char* name;
        std::function<void()> prepare;  // the settings the page opens with
        // What takes the focus and what wears the ring.
        std::function<std::pair<QWidget*, QWidget*>()> find;
        Reach reach = Reach::Tab;
    };
    const auto same = [](QWidget* control) {
        return std::pair<QWidget*, QWidget*>{control, control};
    };
    const auto withProfession = [] {
        Config::shared().profession = QStringLiteral("doctor");
        Config::shared().save();
    };
    const auto withLearnedTerms = [] {
        Config::shared().professionVocabulary = {QStringLiteral("Kubernetes"),
                                                 QStringLiteral("Pimbex")};
        Config::shared().save();
    };
    const Kind kinds[] = {
        {"switch_off", [] {}, [&]() { return same(row("Continuous Mode")->toggle()); }},
        {"switch_on", [] {}, [&]() { return same(row("Smart Rewrite")->toggle()); }},
        {"picker", [] {}, [&]() { return same(picker("Language")->picker()); }},
        // The modes are one stop, at the chosen one (the arrows reach the others).
        {"output_mode_chosen", [] {},
         [&]() -> std::pair<QWidget*, QWidget*> {
             for (auto* option : tab->findChildren<OutputModeOption*>())
                 if (shown(option) && option->isSelected()) return same(option);
             return {nullptr, nullptr};
         }},
        {"set_up_voice_profile", [] {},
         [&]() {
             return same(
                 static_cast<VoiceIsolationCard*>(tab->card("Voice Isolation"))->setUpButton());
         }},
        {"re_record",
         [] {
             VoiceProfileData profile;
             profile.gender = "female";
             profile.pitchMedian = 201;
             ASSERT_TRUE(VoiceProfileData::save(profile));
         },
         [&]() {
             return same(
                 static_cast<VoiceIsolationCard*>(tab->card("Voice Isolation"))->rerecordButton());
         }},
        {"segment", withProfession,
         [&]() { return same(tab->findChild<SegmentedPicker*>()->segment("personal")); }},
        {"segment_chosen", withProfession,
         [&]() { return same(tab->findChild<SegmentedPicker*>()->segment("work")); }},
        {"profile_row", withProfession,
         [&]() { return same(find<QAbstractButton>("editProfile")); }},
        {"dictionary", [] {}, [&]() { return field("Personal dictionary"); }},
        {"dictionary_shift_tab", [] {}, [&]() { return field("Personal dictionary"); },
         Reach::ShiftTab},
        {"auto_learned", withLearnedTerms, [&]() { return field("Auto-learned terms"); }},
        {"auto_learned_shift_tab", withLearnedTerms, [&]() { return field("Auto-learned terms"); },
         Reach::ShiftTab},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        Config::shared() = Config();
        Config::shared().smartRewrite = true;
        Config::shared().continuousMode = false;
        Config::shared().dictationMode = QStringLiteral("work");
        Config::shared().save();
        QFile::remove(VoiceProfileData::profilePath());
        ASSERT_NO_FATAL_FAILURE(kind.prepare());
        open();
        const auto [target, ringed] = kind.find();
        expectRing(target, ringed, kind.name, kind.reach);
    }
}

// The tab bar's selected tab and the profile editor's chips, on a page of their own.
TEST_F(HomeKeyboard, TheTabBarAndTheChipsShowTheirRingAllRound) {
    {
        FocusRingPage page(HomePalette::bg());
        auto* bar = new HomeTabBar(&page.window);
        page.window.resize(520, 120);
        page.column->addWidget(bar);
        page.column->addStretch(1);
        bar->button(HomeTab::History)->setSelected(true, false);
        expectRing(bar->button(HomeTab::History), nullptr, "tab");
    }
    QSet<QString> chosen{QStringLiteral("cardiology")};
    const QList<ProfileOption> items = {
        {QStringLiteral("cardiology"), QStringLiteral("Cardiology")},
        {QStringLiteral("oncology"), QStringLiteral("Oncology")}};
    for (const char* id : {"cardiology", "oncology"}) {
        SCOPED_TRACE(id);
        FocusRingPage page(HomePalette::bgCard());
        auto* grid = new ChipGrid(items, &chosen, 300, &page.window);
        page.place(grid);
        expectRing(grid->chip(QString::fromLatin1(id)), nullptr,
                   id == QLatin1String("cardiology") ? "chip_chosen" : "chip");
    }
}

// The text buttons (Sign Out, the editor's Done, Import Glossary) keep the
// room other rings have around their label: a few clear pixels all round.
TEST_F(HomeKeyboard, TextButtonsKeepTheirRingClearOfTheirLabel) {
    const struct {
        const char* name;
        const char* text;
        double size;
        QColor color;
        const char* symbol;
    } buttons[] = {
        {"sign_out", "Sign Out", 11, withAlpha(QColor(255, 59, 48), 0.7), ""},
        {"done", "Done", 13, HomePalette::accent(), ""},
        {"import_glossary", "Import Glossary", 12, HomePalette::accent(), "doc.badge.plus"},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.name);
        FocusRingPage page(HomePalette::bgCard());
        auto* button = new TextLinkButton(QString::fromLatin1(b.text), FontWeight::DemiBold, b.size,
                                          b.color, &page.window, QString::fromLatin1(b.symbol));
        page.place(button);
        const FocusRingSight sight =
            expectRing(button, nullptr, (QStringLiteral("text_") + b.name).toLatin1().constData());
        EXPECT_GE(sight.clearance, kTextRingClearance);
    }
}

// The profile editor opened and closed with the keyboard (Return on "Edit
// profile details", Return on "Done"): the focus is back on the row with its
// ring on the screen, and the page's text boxes still show theirs when Tab
// and Shift+Tab come onto them.
TEST_F(HomeKeyboard, TheRingComesBackWithTheFocusWhenTheProfileEditorCloses) {
    Config::shared() = Config();
    Config::shared().profession = QStringLiteral("doctor");
    Config::shared().professionVocabulary = {QStringLiteral("Kubernetes")};
    Config::shared().save();
    open();
    auto* card = static_cast<ProfessionModeCard*>(tab->card("Profession & Mode"));
    QAbstractButton* edit = card->editProfileButton();
    const FocusRingSight ringed = lookAtFocusRing(edit);
    ASSERT_TRUE(ringed.reached);

    QTest::keyClick(edit, Qt::Key_Return);
    QPointer<ProfileEditorView> editor = card->editor();
    ASSERT_FALSE(editor.isNull());
    // The desktop gives the keyboard to the dialog, and back to the window
    // under it when the dialog closes.
    ASSERT_TRUE(activate(editor));
    QAbstractButton* done = editor->doneButton();
    for (int press = 0; press < 40 && !done->hasFocus(); ++press) {
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : editor.data(), Qt::Key_Tab);
    }
    ASSERT_TRUE(done->hasFocus());
    QTest::keyClick(done, Qt::Key_Return);
    ASSERT_TRUE(editor.isNull() || !editor->isVisible());
    ASSERT_TRUE(activate(frame.get()));
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_TRUE(showsFocusRing(edit));
    FocusRingSight back;
    back.unfocused = ringed.unfocused;
    back.focused =
        onScreen(frame.get(), QRect(edit->mapTo(frame.get(), QPoint(0, 0)), edit->size()));
    measureRing(back);
    saveFocusRingSight(back, QStringLiteral("home"), QStringLiteral("profile_row_after_editor"));
    EXPECT_GE(back.ringPixels, back.perimeter) << "the ring is on the screen again";
    EXPECT_GE(back.weakestSide, 0.4);

    const struct {
        const char* box;
        Reach reach;
        const char* name;
    } boxes[] = {
        {"Personal dictionary", Reach::Tab, "dictionary_after_editor"},
        {"Auto-learned terms", Reach::ShiftTab, "auto_learned_after_editor"},
    };
    for (const auto& box : boxes) {
        SCOPED_TRACE(box.name);
        const auto [target, frameOfBox] = field(box.box);
        expectRing(target, frameOfBox, box.name, box.reach);
    }
}

// The Dashboard has nothing that takes the keyboard. Its page is a stop of
// the Tab key only while it has something to scroll (the keys then scroll
// it), and then it shows the ring round its edge; in the home window, where
// everything fits, Tab stays on the tab bar.
TEST_F(HomeKeyboard, TheDashboardPageIsAStopOnlyWhileItScrollsAndThenShowsIt) {
    HomeServices home;
    home.syncStats = []() -> QCoro::Task<> { co_return; };
    home.supportEmail = [] { return QStringLiteral("help@example.com"); };
    {
        HomeWindowController controller(home, HomeTabPages::builtIn());
        controller.show(HomeTab::Dashboard);
        QWidget* window = controller.window();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        auto* page = controller.view()->page()->findChild<QScrollArea*>("dashboardScroll");
        ASSERT_NE(page, nullptr);
        ASSERT_EQ(page->verticalScrollBar()->maximum(), 0) << "everything fits";
        QList<QWidget*> stops;
        for (int press = 0; press < 4; ++press) {
            QWidget* focus = QApplication::focusWidget();
            QTest::keyClick(focus ? focus : window, Qt::Key_Tab);
            stops << QApplication::focusWidget();
        }
        EXPECT_FALSE(stops.contains(page)) << "a page with nothing to scroll is no stop";
        EXPECT_EQ(stops.last(), controller.view()->tabBar()->button(HomeTab::Dashboard));
        controller.closeWindow();
    }

    auto frameOfPage = pageFrame();
    frameOfPage->resize(520, 240);
    auto* dashboard = new DashboardTab(home, frameOfPage.get());
    dashboard->resize(frameOfPage->size());
    frameOfPage->show();
    auto* page = dashboard->findChild<QScrollArea*>("dashboardScroll");
    ASSERT_NE(page, nullptr);
    ASSERT_GT(page->verticalScrollBar()->maximum(), 0) << "too short for its cards";
    expectRing(page, nullptr, "dashboard_page");
    QTest::keyClick(page, Qt::Key_PageDown);
    EXPECT_GT(page->verticalScrollBar()->value(), 0) << "the keys scroll it";
    const QImage scrolled = onScreen(frameOfPage.get(), page->geometry());
    saveScreenshot(scrolled, QStringLiteral("home"), QStringLiteral("dashboard_page_scrolled"));
    for (const QPoint& edge :
         {QPoint(1, scrolled.height() / 2), QPoint(scrolled.width() - 2, scrolled.height() / 2),
          QPoint(scrolled.width() / 2, 1), QPoint(scrolled.width() / 2, scrolled.height() - 2)}) {
        EXPECT_GE(contrastRatio(scrolled.pixelColor(edge), HomePalette::bg()), 3.0)
            << "the ring stays on the edge as the page scrolls: " << edge.x() << "," << edge.y();
    }
}

// Return and the keypad's Enter press a focused button; a switch reached
// with the keyboard and pressed with Return saves as a click does.
TEST_F(HomeKeyboard, ReturnAndEnterPressTheFocusedControl) {
    for (int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        SCOPED_TRACE(key);
        Config::shared() = Config();
        Config::shared().save();
        open();
        SettingsSwitch* sounds = row("Play Sounds")->toggle();
        const bool was = sounds->isChecked();
        sounds->setFocus();
        QTest::keyClick(sounds, Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(settingsFile().value("play_sounds").toBool(), !was);
        EXPECT_EQ(sounds->isChecked(), !was);

        auto* setUp = static_cast<VoiceIsolationCard*>(tab->card("Voice Isolation"))->setUpButton();
        QSignalSpy rerun(tab, &SettingsTab::voiceProfileRerunRequested);
        setUp->setFocus();
        QTest::keyClick(setUp, Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_EQ(rerun.count(), 1);
    }
}

// A screen reader's action on a switch is a click: the setting is saved and
// what depends on it shows. The same for the mode segments and the output
// modes, which read as one choice each.
TEST_F(HomeKeyboard, AnAccessibleActionDoesWhatAClickDoes) {
    Config::shared() = Config();
    Config::shared().smartRewrite = false;
    Config::shared().profession = QStringLiteral("doctor");
    Config::shared().dictationMode = QStringLiteral("work");
    Config::shared().save();
    open();
    const auto act = [](QWidget* widget) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        EXPECT_NE(face, nullptr);
        if (!face || !face->actionInterface()) return QStringList();
        const QStringList names = face->actionInterface()->actionNames();
        if (!names.isEmpty()) face->actionInterface()->doAction(names.first());
        // Pressed at once, clicked when the press is over.
        auto* button = qobject_cast<QAbstractButton*>(widget);
        for (int wait = 0; button && button->isDown() && wait < 100; ++wait) QTest::qWait(10);
        return names;
    };

    SettingsSwitch* rewrite = row("Smart Rewrite")->toggle();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(rewrite)->role(), QAccessible::CheckBox);
    EXPECT_FALSE(shown(picker("Rewrite Style")));
    EXPECT_EQ(act(rewrite).value(0), QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(settingsFile().value("smart_rewrite").toBool()) << "saved";
    EXPECT_TRUE(shown(picker("Rewrite Style"))) << "its row shows";
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(rewrite)->state().checked);
    EXPECT_EQ(toastText(), "Smart Rewrite on");
    act(rewrite);
    EXPECT_FALSE(settingsFile().value("smart_rewrite").toBool());
    EXPECT_FALSE(shown(picker("Rewrite Style")));

    SettingsSwitch* sounds = row("Play Sounds")->toggle();
    const bool was = sounds->isChecked();
    act(sounds);
    EXPECT_EQ(settingsFile().value("play_sounds").toBool(), !was);

    QAbstractButton* personal = tab->findChild<SegmentedPicker*>()->segment("personal");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(personal)->role(), QAccessible::RadioButton);
    act(personal);
    EXPECT_EQ(settingsFile().value("dictation_mode").toString(), "personal");

    for (auto* option : tab->findChildren<OutputModeOption*>()) {
        if (!shown(option) || option->isSelected()) continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(option);
        EXPECT_EQ(face->role(), QAccessible::RadioButton);
        EXPECT_FALSE(face->state().checked);
        const QString before = settingsFile().value("output_mode").toString();
        act(option);
        EXPECT_NE(settingsFile().value("output_mode").toString(), before);
        EXPECT_TRUE(option->isSelected());
        EXPECT_TRUE(face->state().checked) << "read as the one chosen";
        break;
    }
}

// Tab goes down the Settings page as it shows, never back up; the cards are
// read in the same order; the first stop is in the top card that has one.
TEST_F(HomeKeyboard, TheTabOrderAndTheReadingOrderFollowTheScreen) {
    Config::shared() = Config();
    Config::shared().profession = QStringLiteral("doctor");
    Config::shared().smartRewrite = true;
    Config::shared().save();
    open();
    QWidget* body = find<QWidget>("settingsBody");
    ASSERT_NE(body, nullptr);
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));

    // From the window with nothing focused, as Tab first goes into it.
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    QList<QWidget*> stops;
    QStringList names;
    for (int press = 0; press < 120; ++press) {
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from ? from : frame.get(), Qt::Key_Tab);
        QWidget* now = QApplication::focusWidget();
        if (!now || stops.contains(now)) break;
        ASSERT_TRUE(body->isAncestorOf(now))
            << "a stop outside the page: " << now->metaObject()->className();
        stops << now;
        names << now->metaObject()->className() + QStringLiteral(":") + now->accessibleName();
    }
    ASSERT_GT(stops.size(), 10) << names.join(" > ").toStdString();
    EXPECT_EQ(stops.first(), row("Continuous Mode")->toggle()) << names.join(" > ").toStdString();
    for (qsizetype i = 1; i < stops.size(); ++i) {
        const QRect previous(stops[i - 1]->mapTo(body, QPoint(0, 0)), stops[i - 1]->size());
        const QRect now(stops[i]->mapTo(body, QPoint(0, 0)), stops[i]->size());
        EXPECT_GE(now.center().y(), previous.top())
            << names[i].toStdString() << " lies above " << names[i - 1].toStdString();
    }

    // The cards to a screen reader: in the order they show.
    QAccessibleInterface* page = QAccessible::queryAccessibleInterface(body);
    ASSERT_NE(page, nullptr);
    QStringList read;
    int lastTop = -1;
    for (int i = 0; i < page->childCount(); ++i) {
        QAccessibleInterface* child = page->child(i);
        auto* card = qobject_cast<SettingsCard*>(child ? child->object() : nullptr);
        if (!card || card->isHidden()) continue;
        read << card->title();
        EXPECT_GT(card->y(), lastTop) << card->title().toStdString() << " is read out of place";
        lastTop = card->y();
    }
    EXPECT_EQ(read, tab->shownCardTitles());
}

}  // namespace
