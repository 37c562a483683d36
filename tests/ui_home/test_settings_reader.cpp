// The Settings tab as a screen reader and a keyboard user meet it: the
// Offline Mode switch says why it is off where it cannot be turned on, the
// set-up's progress reads as a progress bar with its value, the ring of "Edit
// profile details" keeps 6 px clear of its texts, and the profile editor
// shows its edge against the page it lies over.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QTest>

#include "support/contrast.h"
#include "support/focus_ring_probe.h"
#include "surfaces/keyboard_focus.h"
#include "ui/home/settings_controls.h"
#include "ui/home/settings_intelligence.h"
#include "ui/home/settings_profession.h"
#include "ui/home/settings_voice.h"
#include "ui_home/settings_test_kit.h"

using namespace pralo;
using namespace pralo::test;

namespace {

class SettingsReader : public SettingsTest {
protected:
    IntelligenceCard* intelligence() const {
        return static_cast<IntelligenceCard*>(tab->card("Intelligence"));
    }
};

// What the switch says with it, by what the computer offers and the setting.
TEST_F(SettingsReader, TheOfflineSwitchSaysWhatItDoesOrWhyItCannot) {
    const struct {
        bool engine;
        bool offline;
        bool enabled;
        const char* description;
    } cases[] = {
        {false, false, false,
         "Not supported on this computer \u2014 requires whisper.cpp's whisper-server"},
        // Turned on before the engine went: it can still be turned off.
        {false, true, true,
         "Not supported on this computer \u2014 requires whisper.cpp's whisper-server"},
        {true, false, true, "Requires internet for first-time setup only"},
        {true, true, true, "Using on-device transcription"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "engine " << c.engine << ", offline " << c.offline);
        Config::shared() = Config();
        Config::shared().offlineMode = c.offline;
        Config::shared().save();
        engineAvailable = c.engine;
        open();
        SettingsSwitch* toggle = intelligence()->offlineSwitch();
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(toggle);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->state().disabled, !c.enabled);
        EXPECT_EQ(face->text(QAccessible::Name), "Offline Mode");
        EXPECT_EQ(face->text(QAccessible::Description), QString::fromUtf8(c.description));
    }
}

// The set-up's progress reads as a progress bar that says how far it is in
// its name; no value, so no Increase or Decrease is offered on it.
TEST_F(SettingsReader, TheSetUpsProgressReadsAsAProgressBarThatSaysHowFar) {
    open();
    SettingsProgressBar* bar = intelligence()->progressBar();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::ProgressBar);
    EXPECT_EQ(face->valueInterface(), nullptr);
    const struct {
        double fraction;
        const char* name;
    } steps[] = {{0.0, "Progress, 0%"},
                 {0.42, "Progress, 42%"},
                 {1.0, "Progress, 100%"},
                 {1.7, "Progress, 100%"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.fraction);
        bar->setFraction(step.fraction);
        EXPECT_EQ(face->text(QAccessible::Name), step.name);
    }
}

// Every pop-up of the tab is named by what it sets, its chosen entry its
// value and text; its list is named the same.
TEST_F(SettingsReader, EveryPopUpIsNamedByItsLabelWithItsEntryAsValue) {
    Config::shared().language = QStringLiteral("de");
    Config::shared().save();
    open();
    QStringList seen;
    for (PickerRow* row : tab->findChildren<PickerRow*>()) {
        QComboBox* box = row->picker();
        const QString label = row->objectName().mid(3);  // "row" + the title
        SCOPED_TRACE(label.toStdString());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(box);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::ComboBox);
        EXPECT_EQ(face->text(QAccessible::Name), label);
        EXPECT_EQ(face->text(QAccessible::Value), box->currentText());
        ASSERT_NE(face->textInterface(), nullptr);
        EXPECT_EQ(face->textInterface()->text(0, face->textInterface()->characterCount()),
                  box->currentText());
        ASSERT_EQ(face->childCount(), 1);
        EXPECT_EQ(face->child(0)->text(QAccessible::Name), label) << "its list";
        seen << label + QStringLiteral(", ") + box->currentText();
    }
    EXPECT_TRUE(seen.contains(QStringLiteral("Language, German")))
        << seen.join(" | ").toStdString();
    EXPECT_GE(seen.size(), 4) << seen.join(" | ").toStdString();
}

// Same language / Translate to English / Roman script: one stop of the Tab
// key, at the mode in use; the arrows move to the next mode, round the ends,
// and choose it (saved, as a click saves it).
TEST_F(SettingsReader, TheOutputModesAreOneStopWhoseArrowsChoose) {
    Config::shared().language = QStringLiteral("auto");
    Config::shared().save();
    open();
    frame->show();
    QApplication::setActiveWindow(frame.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame.get()));
    QList<OutputModeOption*> options;
    for (const char* title : {"Same language", "Translate to English", "Roman script"}) {
        options << find<OutputModeOption>(QStringLiteral("option") + QString::fromUtf8(title));
        ASSERT_NE(options.last(), nullptr) << title;
    }
    const auto stops = [&] {
        int count = 0;
        for (OutputModeOption* option : options) count += isTabStop(option) ? 1 : 0;
        return count;
    };
    EXPECT_EQ(stops(), 1);
    EXPECT_TRUE(isTabStop(options[0])) << "at the mode in use";
    options[0]->setFocus(Qt::TabFocusReason);
    const struct {
        Qt::Key key;
        int to;
        const char* saved;
    } moves[] = {{Qt::Key_Down, 1, "translate"},
                 {Qt::Key_Right, 2, "transliterate"},
                 {Qt::Key_Down, 0, "transcribe"},
                 {Qt::Key_Up, 2, "transliterate"}};
    for (const auto& move : moves) {
        SCOPED_TRACE(move.saved);
        QTest::keyClick(QApplication::focusWidget(), move.key);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::focusWidget(), options[move.to]);
        EXPECT_TRUE(options[move.to]->isChecked());
        EXPECT_EQ(stops(), 1);
        EXPECT_TRUE(isTabStop(options[move.to]));
        EXPECT_EQ(settingsFile().value(QStringLiteral("output_mode")).toString(),
                  QString::fromUtf8(move.saved));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(options[move.to]);
        EXPECT_EQ(face->role(), QAccessible::RadioButton);
        EXPECT_TRUE(face->state().checkable);
        EXPECT_TRUE(face->state().checked);
    }
}

// Reached with Tab, the row wears its ring with 6 clear pixels along each
// side between the ring and its title, subtitle and chevron; its title still
// starts where the other rows' do.
TEST_F(SettingsReader, TheProfileRowsRingKeepsSixPixelsClearOfItsTexts) {
    Config::shared() = Config();
    Config::shared().profession = QStringLiteral("doctor");
    Config::shared().professionSpecialties = {QStringLiteral("cardiology")};
    Config::shared().dictationTypes = {QStringLiteral("clinical_notes")};
    Config::shared().save();
    open();
    auto* card = static_cast<ProfessionModeCard*>(tab->card("Profession & Mode"));
    QAbstractButton* edit = card->editProfileButton();
    const FocusRingSight sight = expectFocusRing(edit, nullptr, QStringLiteral("home"),
                                                 QStringLiteral("profile_row_clearance"));
    EXPECT_GE(sideClearance(sight), 6) << "clear pixels between the ring and the texts";
    // Its title lines up with the profession row's.
    auto* title = edit->findChild<QLabel*>();
    ASSERT_NE(title, nullptr);
    const int titleLeft = title->mapTo(card, QPoint(0, 0)).x();
    const int professionLeft = card->professionRow()->mapTo(card, QPoint(0, 0)).x();
    EXPECT_EQ(titleLeft, professionLeft);
}

// The editor has the page's own colour: a line all round it stands 3:1 from
// the page, so the sheet shows where it ends.
TEST_F(SettingsReader, TheProfileEditorShowsItsEdgeAgainstThePage) {
    ProfileEditorView editor(QStringLiteral("doctor"), [] {});
    editor.show();
    QCoreApplication::processEvents();
    const QImage sheet =
        saveScreenshot(&editor, QStringLiteral("home"), QStringLiteral("profile_editor_edge"))
            .convertToFormat(QImage::Format_RGB32);
    const int w = sheet.width(), h = sheet.height();
    ASSERT_EQ(QSize(w, h), QSize(420, 480));
    int stands = 0, along = 0;
    const auto look = [&](int x, int y) {
        ++along;
        stands += contrastRatio(sheet.pixelColor(x, y), HomePalette::bg()) >= 3.0;
    };
    for (int x = 0; x < w; ++x) {
        look(x, 0);
        look(x, h - 1);
    }
    for (int y = 0; y < h; ++y) {
        look(0, y);
        look(w - 1, y);
    }
    EXPECT_EQ(stands, along) << "every pixel of its edge";
    EXPECT_LT(contrastRatio(sheet.pixelColor(w / 2, h - 40), HomePalette::bg()), 1.1)
        << "inside, the page's colour";
}

}  // namespace

namespace {

// Whether `target` is found walking the accessibility tree down from `root`,
// as a screen reader walks it.
bool inTree(QAccessibleInterface* root, QAccessibleInterface* target, int depth = 0) {
    if (!root || depth > 40) return false;
    if (root == target) return true;
    for (int i = 0; i < root->childCount(); ++i) {
        if (inTree(root->child(i), target, depth + 1)) return true;
    }
    return false;
}

}  // namespace

// Each card's title reads as a heading, so a screen reader can go from card
// to card; the groups of choices are named by what they choose.
TEST_F(SettingsReader, CardTitlesAreHeadingsAndGroupsOfChoicesAreNamed) {
    Config::shared().language = QStringLiteral("auto");
    Config::shared().save();
    open();
    QStringList headings;
    for (SectionHeader* header : tab->findChildren<SectionHeader*>()) {
        if (!header->isVisibleTo(tab)) continue;
        auto* label = header->findChild<QLabel*>();
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::Heading) << header->title().toStdString();
        headings << face->text(QAccessible::Name);
    }
    EXPECT_EQ(headings, tab->shownCardTitles());
    EXPECT_TRUE(headings.contains(QStringLiteral("Intelligence")));

    const struct {
        QAbstractButton* choice;
        const char* group;
    } choices[] = {
        {find<OutputModeOption>(QStringLiteral("optionSame language")), "Output Mode"},
        {find<OutputModeOption>(QStringLiteral("optionRoman script")), "Output Mode"},
        {static_cast<ProfessionModeCard*>(tab->card("Profession & Mode"))
             ->modePicker()
             ->segment(QStringLiteral("personal")),
         "Mode"},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(c.group);
        ASSERT_NE(c.choice, nullptr);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(c.choice);
        EXPECT_EQ(face->role(), QAccessible::RadioButton);
        QAccessibleInterface* group = face->parent();
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(group->role(), QAccessible::Grouping);
        EXPECT_EQ(group->text(QAccessible::Name), QString::fromUtf8(c.group));
    }
}

// A switch that cannot be used now is still there for a screen reader and
// the Tab key, on screen, with its state and why it cannot be used (Filter
// Background Voices without a voice profile, Offline Mode without an
// engine); a click, Space or a screen reader's action leaves it as it is.
TEST_F(SettingsReader, SwitchesThatCannotBeUsedAreThereWithTheirStateAndWhy) {
    engineAvailable = false;
    open();
    frame->resize(520, 2400);  // every card in sight
    tab->resize(frame->size());
    QCoreApplication::processEvents();
    const struct {
        SettingsSwitch* toggle;
        const char* name;
        const char* why;
    } switches[] = {
        {static_cast<VoiceIsolationCard*>(tab->card("Voice Isolation"))->isolationRow()->toggle(),
         "Filter Background Voices", "Set up voice profile first"},
        {intelligence()->offlineSwitch(), "Offline Mode",
         "Not supported on this computer \u2014 requires whisper.cpp's whisper-server"},
    };
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(frame.get());
    for (const auto& s : switches) {
        SCOPED_TRACE(s.name);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(s.toggle);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), QString::fromUtf8(s.name));
        EXPECT_EQ(face->text(QAccessible::Description), QString::fromUtf8(s.why));
        EXPECT_TRUE(face->state().disabled);
        EXPECT_TRUE(face->state().checkable);
        EXPECT_FALSE(face->state().checked);
        EXPECT_FALSE(face->state().invisible);
        EXPECT_FALSE(face->state().offscreen) << "it is on screen";
        EXPECT_TRUE(inTree(window, face)) << "a screen reader walking the window finds it";
        EXPECT_TRUE(isTabStop(s.toggle)) << "the Tab key meets it";
        const QStringList actions = face->actionInterface()->actionNames();
        EXPECT_FALSE(actions.contains(QAccessibleActionInterface::toggleAction()) ||
                     actions.contains(QAccessibleActionInterface::pressAction()))
            << actions.join(", ").toStdString();
        const QJsonObject before = settingsFile();
        QTest::mouseClick(s.toggle, Qt::LeftButton);
        s.toggle->setFocus(Qt::TabFocusReason);
        QTest::keyClick(s.toggle, Qt::Key_Space);
        QCoreApplication::processEvents();
        EXPECT_FALSE(s.toggle->isChecked());
        EXPECT_TRUE(changedKeys(before, settingsFile()).isEmpty());
        EXPECT_FALSE(tab->toastView()->isShown());
    }
}
