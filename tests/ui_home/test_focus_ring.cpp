// The keyboard in the home window: every kind of control the Settings tab and
// the tab bar paint themselves wears a ring, reached with Tab, that stands out
// 3:1 from what it covers all the way round; Return presses a focused button;
// a switch's accessible action saves as a click does; and the Tab key and
// screen readers go down the Settings page in the order it shows.
#include <gtest/gtest.h>

#include <functional>

#include <QAccessible>
#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QSignalSpy>

#include "speech/voice_profile.h"
#include "support/focus_ring_probe.h"
#include "ui/home/home_view.h"
#include "ui/home/settings_profession.h"
#include "ui/home/settings_recording.h"
#include "ui/home/settings_voice.h"
#include "ui_home/settings_test_kit.h"

using namespace pralo;
using namespace pralo::test;

namespace {

class HomeKeyboard : public SettingsTest {
protected:
    static void expectRing(QWidget* target, QWidget* ringed, const char* name) {
        expectFocusRing(target, ringed, QStringLiteral("home"), QString::fromLatin1(name));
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
    };
    const auto same = [](QWidget* control) {
        return std::pair<QWidget*, QWidget*>{control, control};
    };
    const auto withProfession = [] {
        Config::shared().profession = QStringLiteral("doctor");
        Config::shared().save();
    };
    const Kind kinds[] = {
        {"switch_off", [] {}, [&]() { return same(row("Continuous Mode")->toggle()); }},
        {"switch_on", [] {}, [&]() { return same(row("Smart Rewrite")->toggle()); }},
        {"picker", [] {}, [&]() { return same(picker("Language")->picker()); }},
        {"output_mode", [] {},
         [&]() -> std::pair<QWidget*, QWidget*> {
             for (auto* option : tab->findChildren<OutputModeOption*>())
                 if (shown(option) && !option->isSelected()) return same(option);
             return {nullptr, nullptr};
         }},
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
        {"dictionary", [] {},
         [&]() -> std::pair<QWidget*, QWidget*> {
             auto* editor = find<QPlainTextEdit>("Personal dictionary");
             return {editor, editor ? editor->parentWidget() : nullptr};
         }},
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
        expectRing(target, ringed, kind.name);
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
