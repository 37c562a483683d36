/*
 * Tests the home window's Settings tab through the SettingsTest fixture. Each test sets up
 * Config::shared() and the fixture's fakes (engine, developer flag, input device, session keys,
 * keychain, clock), calls open() to build a fresh tab and view model, then clicks rows, chooses in
 * pickers or posts notifications. It checks the settings file, the toast and what is shown, and
 * saves screenshots along the way. A save made before open() is what the new view model reads. A
 * save or notification after open() stands for another part of the program, and the open tab must
 * follow it without being rebuilt.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "core/keychain.h"
#include "core/notification_center.h"
#include "core/paths.h"
#include "speech/voice_profile.h"
#include "support/fake_desktop_shortcuts.h"
#include "support/run_task.h"
#include "support/session_keys_guard.h"
#include "support/spin.h"
#include "ui/home/home_tab_pages.h"
#include "ui/home/home_view.h"
#include "ui/home/settings_account.h"
#include "ui/home/settings_desktop_keys.h"
#include "ui/home/settings_intelligence.h"
#include "ui/home/settings_recording.h"
#include "ui/home/settings_voice.h"
#include "ui_home/settings_test_kit.h"

using namespace std::chrono_literals;
using namespace pralo;
using namespace pralo::test;

namespace {

// Adds nothing to SettingsTest; the tests here take all their state and helpers (open, row,
// picker, choose, shot, settingsFile) from it.
class SettingsTabTest : public SettingsTest {};

const QStringList kAlwaysShown = {
    "Microphone", "Recording",         "Transcription",       "Voice Isolation", "Intelligence",
    "Hotkey",     "Profession & Mode", "Personal Dictionary", "Account",         "Help & Support"};

// The card list must follow the profession whether the Profession picker changes it or another
// writer saves it.
TEST_F(SettingsTabTest, CardsComeInTheirOrderAndTheGlossaryOnlyForLawyers) {
    open();
    EXPECT_EQ(tab->shownCardTitles(), kAlwaysShown);
    shotBody("tab_body");
    saveScreenshot(frame.get(), "home/settings", "tab_first_screen");

    choose(picker("Profession"), "lawyer");
    QStringList withGlossary = kAlwaysShown;
    // Account sits at index 8 of kAlwaysShown, so Legal Glossary goes in at 8 and Account moves to
    // 9, eleven titles in all.
    withGlossary.insert(withGlossary.indexOf("Account"), "Legal Glossary");
    EXPECT_EQ(tab->shownCardTitles(), withGlossary);

    choose(picker("Profession"), "doctor");
    EXPECT_EQ(tab->shownCardTitles(), kAlwaysShown);

    // Another writer of the settings makes the user a lawyer.
    Config::shared().profession = "lawyer";
    Config::shared().save();
    EXPECT_EQ(tab->shownCardTitles(), withGlossary);
}

TEST_F(SettingsTabTest, TheSettingsTabIsBuiltIntoTheHomeWindow) {
    // A whole home window built from its built-in pages with empty services; the Settings page
    // must come from selecting its tab, not from the fixture.
    HomeView view(HomeTabPages::builtIn(), HomeServices{}, {}, {});
    TabNavigation::shared().setSelectedTab(HomeTab::Settings);
    // One turn of the event loop so the selection reaches the view before the page is looked up.
    QCoreApplication::processEvents();
    auto* page = view.findChild<SettingsTab*>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->shownCardTitles().first(), "Microphone");
    // Compared by address: the page must share the home view's view model, not hold one of its
    // own.
    EXPECT_EQ(&page->viewModel(), &view.viewModel());
}

// Every switch writes exactly its own key, shows its toast, and is still set
// after the view model is made again.
TEST_F(SettingsTabTest, EachSwitchWritesExactlyItsKeyAndSurvivesARestart) {
    const struct {
        QString row;
        QString key;
        QString onToast;
        QString offToast;
    } cases[] = {
        {"Continuous Mode", "continuous_mode", "Continuous Mode on", "Continuous Mode off"},
        {"Show Overlay", "show_overlay", "Overlay on", "Overlay off"},
        {"Play Sounds", "play_sounds", "Sounds on", "Sounds off"},
        {"Silence Alert", "silence_notification", "Silence Alert on", "Silence Alert off"},
        {"Voice Commands", "voice_commands", "Voice Commands on", "Voice Commands off"},
        {"Smart Rewrite", "smart_rewrite", "Smart Rewrite on", "Smart Rewrite off"},
        {"Auto-Capitalize", "auto_capitalize", "Auto-capitalize on", "Auto-capitalize off"},
        {"Show App in Pill", "show_app_in_pill", "App in Pill on", "App in Pill off"},
    };
    Config::shared().save();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.toStdString());
        // A new tab per case; values earlier cases flipped stay flipped, which is why `was` is
        // read from the row each time.
        open();
        SettingRow* setting = row(c.row);
        ASSERT_TRUE(setting);
        const bool was = setting->isOn();
        const QJsonObject before = settingsFile();
        EXPECT_EQ(before.value(c.key).toBool(), was);
        setting->toggle()->click();
        const QJsonObject after = settingsFile();
        // Exactly one changed key: a switch that also wrote another key, or wrote back stale
        // values, fails here.
        EXPECT_EQ(changedKeys(before, after), QSet<QString>{c.key});
        EXPECT_EQ(after.value(c.key).toBool(), !was);
        EXPECT_EQ(toastText(), was ? c.offToast : c.onToast);
        EXPECT_TRUE(toastShown());

        // The second open() builds a new view model, so the state it shows can only come from the
        // file.
        open();  // a new view model reads the file's value
        EXPECT_EQ(row(c.row)->isOn(), !was);
    }
}

TEST_F(SettingsTabTest, EachPickerWritesItsKeysAndSurvivesARestart) {
    // Developer mode is on so that developer-only pickers such as Rewrite Model exist.
    developer = true;
    const struct {
        QString row;
        QString value;
        QSet<QString> keys;
        QString toast;
    } cases[] = {
        {"Language", "de", {"language"}, "Language: German"},
        {"Rewrite Style",
         "minimal",
         {"smart_rewrite_style"},
         "Rewrite style: Minimal (errors only)"},
        {"Algo", "stt81", {"stt_engine"}, "Algo: Algo 8.1"},
        {"Rewrite Model", "gemini", {"smart_rewrite_model"}, "Rewrite model: Gemini Flash"},
        {"Trigger Key", "option_r", {"hotkey"}, "Hotkey: Right Alt"},
        {"Trigger Key", "cmd_l", {"hotkey"}, "Hotkey: Left Super"},
    };
    Config::shared().save();
    for (const auto& c : cases) {
        SCOPED_TRACE((c.row + " " + c.value).toStdString());
        open();
        const QJsonObject before = settingsFile();
        choose(picker(c.row), c.value);
        const QJsonObject after = settingsFile();
        EXPECT_EQ(changedKeys(before, after), c.keys);
        EXPECT_EQ(toastText(), c.toast);
        open();
        EXPECT_EQ(picker(c.row)->value(), c.value);
    }
}

// The first save below comes after open(), as the tray and a dictation would make it. The tab must
// show both values, toast the switch's change, and keep them when it later writes.
TEST_F(SettingsTabTest, AChangeMadeElsewhereShowsAndIsNotOverwritten) {
    open();
    // The tray turns continuous mode on and a dictation learns a term.
    Config::shared().continuousMode = true;
    Config::shared().hotkey = "shift_l";
    Config::shared().save();
    EXPECT_TRUE(row("Continuous Mode")->isOn());
    EXPECT_EQ(picker("Trigger Key")->value(), "shift_l");
    EXPECT_EQ(toastText(), "Continuous Mode on");

    row("Show Overlay")->toggle()->click();
    const QJsonObject file = settingsFile();
    EXPECT_TRUE(file.value("continuous_mode").toBool());
    EXPECT_EQ(file.value("hotkey").toString(), "shift_l");
    EXPECT_FALSE(file.value("show_overlay").toBool());
}

// Runs on the fixture's clock `time`. The first toast comes at 0 ms and the second at 1500 ms. The
// first toast's hide step then falls 500 ms later, at 2000 ms, and hides the second as well.
TEST_F(SettingsTabTest, ToastsReplaceEachOtherAndTheEarlierHideStepStillHides) {
    open();
    row("Play Sounds")->toggle()->click();
    EXPECT_EQ(toastText(), "Sounds off");
    time.advance(1500ms);
    row("Silence Alert")->toggle()->click();
    EXPECT_EQ(toastText(), "Silence Alert off");
    EXPECT_TRUE(toastShown());
    // The picture once it has risen into place.
    ASSERT_TRUE(waitUntil([&] { return tab->toastView()->presence() >= 1.0; }));
    shot(frame.get(), "toast");
    time.advance(500ms);  // the first toast's hide step
    EXPECT_FALSE(toastShown());
    // 1500 ms more, 3500 ms in all: nothing brings the hidden toast back.
    time.advance(1500ms);
    EXPECT_FALSE(toastShown());

    row("Play Sounds")->toggle()->click();
    EXPECT_TRUE(toastShown());
    // Leaving and coming back drops the toast, its text included.
    open();  // leaving the tab and coming back
    EXPECT_FALSE(toastShown());
    EXPECT_TRUE(toastText().isEmpty());
}

TEST_F(SettingsTabTest, TheMicrophoneRowFollowsTheInputDevice) {
    // One case each for no device (name nullopt), a built-in one and an external one. symbol and
    // hint change only with `external`; line is the name, or a fixed text when there is none.
    const struct {
        std::optional<QString> name;
        bool external;
        QString line;
        QString symbol;
        QString hint;
        QString picture;
    } cases[] = {
        {std::nullopt, false, "No microphone detected", "laptopcomputer",
         "Using your computer's built-in microphone.", "microphone_none"},
        {"Built-in Audio Analog Stereo", false, "Built-in Audio Analog Stereo", "laptopcomputer",
         "Using your computer's built-in microphone.", "microphone_builtin"},
        {"Jabra Evolve2 65", true, "Jabra Evolve2 65", "airpodspro",
         "External input detected \u2014 Tandril will show \u201CWarming up\u2026\u201D briefly "
         "before recording.",
         "microphone_external"},
    };
    open();
    // The row is found once and kept. Each case must update this same row through the
    // notification, with no new open().
    auto* card = tab->card("Microphone");
    auto* row = card->findChild<InputDeviceInfoRow*>();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        input.name = c.name;
        input.external = c.external;
        // The notification carries no data: the row reads the fixture's `input` again when it
        // comes.
        NotificationCenter::shared().post(QString::fromLatin1(Notifications::InputDeviceChanged));
        EXPECT_EQ(row->deviceLine(), c.line);
        EXPECT_EQ(row->symbolName(), c.symbol);
        EXPECT_EQ(row->hintLine(), c.hint);
        shot(card, c.picture);
    }
}

// A setting changed by the recorder, not by the user, still gets its toast.
TEST_F(SettingsTabTest, AnExternalMicrophoneTurningSoundsOffShowsItsToast) {
    open();
    ASSERT_TRUE(row("Play Sounds")->isOn());
    // The recorder stores the change, then announces the device.
    Config::shared().playSounds = false;
    Config::shared().save();
    input.external = true;
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::InputDeviceChanged));
    EXPECT_FALSE(row("Play Sounds")->isOn());
    EXPECT_EQ(toastText(), "Sounds off");
}

// ---------------------------------------------------------------------------
// Transcription

TEST_F(SettingsTabTest, TheOutputModeRowsFollowTheLanguage) {
    // `block` says whether the output-mode block shows at all; `rows` lists the options shown, in
    // the order of outputModeChoices(). English shows none, Spanish and Portuguese have no Roman
    // script, and "auto" and the unknown "xx" offer all three.
    const struct {
        QString language;
        bool block;
        QStringList rows;
    } cases[] = {
        {"auto", true, {"Same language", "Translate to English", "Roman script"}},
        {"es", true, {"Same language", "Translate to English"}},
        {"pt", true, {"Same language", "Translate to English"}},
        {"hi", true, {"Same language", "Translate to English", "Roman script"}},
        {"ja", true, {"Same language", "Translate to English", "Roman script"}},
        {"en", false, {}},
        {"xx", true, {"Same language", "Translate to English", "Roman script"}},
    };
    // Opened once: every case below is saved from outside and the card must follow each save.
    open();
    auto* card = static_cast<TranscriptionCard*>(tab->card("Transcription"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.toStdString());
        Config::shared().language = c.language;
        Config::shared().save();
        EXPECT_EQ(shown(card->outputModeBlock()), c.block);
        QStringList rows;
        // Walking outputModeChoices() keeps its order, so c.rows must match that order as well as
        // the set.
        for (const OutputModeChoice& choice : outputModeChoices()) {
            if (shown(card->option(choice.value))) rows << choice.title;
        }
        EXPECT_EQ(rows, c.rows);
    }
    // Hindi with Roman script chosen, only for the screenshot.
    Config::shared().language = "hi";
    Config::shared().outputMode = "transliterate";
    Config::shared().save();
    shot(card, "transcription_hindi");
}

TEST_F(SettingsTabTest, ChoosingALanguageKeepsTheOutputModeOneItOffers) {
    Config::shared().language = "auto";
    Config::shared().outputMode = "translate";
    Config::shared().save();
    open();
    auto* card = static_cast<TranscriptionCard*>(tab->card("Transcription"));
    EXPECT_TRUE(card->option("translate")->isSelected());
    shot(card, "transcription_auto");

    // English offers no output modes, so a stored "translate" cannot stay; the test expects
    // "transcribe" in the file.
    choose(picker("Language"), "en");
    EXPECT_FALSE(shown(card->outputModeBlock()));
    EXPECT_EQ(settingsFile().value("output_mode").toString(), "transcribe");
    EXPECT_EQ(toastText(), "Language: English");
    shot(card, "transcription_english");

    choose(picker("Language"), "hi");
    // Hindi offers Roman script, so the click is stored. The Spanish choice after it must again
    // fall back to "transcribe", both on screen and in the file.
    card->option("transliterate")->click();
    EXPECT_EQ(toastText(), "Output: Roman script");
    EXPECT_EQ(settingsFile().value("output_mode").toString(), "transliterate");
    choose(picker("Language"), "es");
    EXPECT_FALSE(shown(card->option("transliterate")));
    EXPECT_TRUE(card->option("transcribe")->isSelected());
    EXPECT_EQ(settingsFile().value("output_mode").toString(), "transcribe");
}

// In offline mode the language is fixed: its picker is disabled, drawn at 0.6 opacity and
// explained, and the output modes are hidden.
TEST_F(SettingsTabTest, OfflineModeDimsTheLanguageAndHidesTheOutputModes) {
    Config::shared().offlineMode = true;
    Config::shared().language = "en";
    Config::shared().save();
    open();
    auto* card = static_cast<TranscriptionCard*>(tab->card("Transcription"));
    EXPECT_FALSE(card->languageRow()->picker()->isEnabled());
    EXPECT_DOUBLE_EQ(drawnOpacity(card->languageRow()), 0.6);
    EXPECT_EQ(card->languageRow()->explanation(), "Only English available in offline mode");
    EXPECT_FALSE(shown(card->outputModeBlock()));
    shot(card, "transcription_offline");
}

// ---------------------------------------------------------------------------
// Intelligence and hotkey

TEST_F(SettingsTabTest, TheRewriteStyleRowGoesWithSmartRewriteAndTheModelRowIsForDevelopers) {
    // Runs without and then with developer mode. The Rewrite Model row must not exist at all
    // without it (a null pointer, not merely hidden). After the loop the tab in use is the
    // developer one.
    for (bool dev : {false, true}) {
        developer = dev;
        open();
        auto* card = static_cast<IntelligenceCard*>(tab->card("Intelligence"));
        EXPECT_EQ(card->rewriteModelRow() != nullptr, dev);
        EXPECT_TRUE(shown(card->rewriteStyleRow()));
        shot(card, dev ? "intelligence_developer" : "intelligence");
    }
    row("Smart Rewrite")->toggle()->click();
    auto* card = static_cast<IntelligenceCard*>(tab->card("Intelligence"));
    EXPECT_FALSE(shown(card->rewriteStyleRow()));
    EXPECT_EQ(settingsFile().value("smart_rewrite_style").toString(), "full");
}

// Every picker row shows its explanation whole, never cut short, at the home
// window's width (its default and least) and wider. Short ones take one line
// however narrow the window; Rewrite Style's, longer than the room beside its
// picker in the home window, and the profession's summary take a second line
// there.
TEST_F(SettingsTabTest, PickerExplanationsShowWholeAtEveryWidth) {
    Config::shared().profession = "lawyer";
    Config::shared().professionSpecialties = {"partner", "associate", "solo", "inhouse"};
    Config::shared().dictationTypes = {"contracts", "briefs", "memos", "letters", "depositions"};
    Config::shared().save();
    // HomeMetrics::kWindowWidth is the home window's default and least width; 760 and 1000 are
    // wider. The height stays at 489.
    for (int width : {HomeMetrics::kWindowWidth, 760, 1000}) {
        SCOPED_TRACE(width);
        open();
        frame->resize(width, 489);
        tab->resize(frame->size());
        // Three turns of the event loop before any label size is read.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        const QList<PickerRow*> rows = tab->findChildren<PickerRow*>();
        EXPECT_GE(rows.size(), 5);
        for (PickerRow* row : rows) {
            SCOPED_TRACE(row->objectName().toStdString());
            QLabel* label = row->explanationLabel();
            // A wrapping label must be at least as tall as its text needs at its width. A label
            // that does not wrap must have its text fit inside its contents rect.
            if (label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << "every line of it shows";
            } else {
                EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()),
                          label->contentsRect().width())
                    << "it fits on its line";
            }
        }
        // Counts lines from the label's height. With a line height of 16 and a line spacing of 18,
        // a 34 px label gives 1 + (34 − 16) / 18 = 2, and a 16 px one gives 1.
        const auto lines = [this](const QString& title) {
            QLabel* label = picker(title)->explanationLabel();
            const QFontMetrics metrics(label->font());
            return 1 + (label->height() - metrics.height()) / metrics.lineSpacing();
        };
        for (const char* title : {"Algo", "Trigger Key"}) {
            SCOPED_TRACE(title);
            EXPECT_EQ(lines(title), 1);
        }
        EXPECT_EQ(picker("Rewrite Style")->explanation(),
                  "Full polishes tone & grammar; Minimal only fixes misheard words");
        // The same explanation takes two lines at the home window's width and one at 760 or wider.
        EXPECT_EQ(lines("Rewrite Style"), width == HomeMetrics::kWindowWidth ? 2 : 1);
        if (width == HomeMetrics::kWindowWidth) {
            EXPECT_EQ(lines("Profession"), 2) << "the long profession summary wraps";
        }
        shot(tab->card("Intelligence"), QString("intelligence_%1").arg(width));
    }
}

// The rows line up down the page: every pop-up has the one width, so their
// left edges (and the mode segments') meet on one line; every row's title
// starts at the same place, the profile row's too; and in the Intelligence
// card every two rows have a divider between them and follow each other at
// the same distance, also with the Rewrite Style row gone.
TEST_F(SettingsTabTest, TheRowsLineUpDownThePage) {
    // Developer mode adds the Rewrite Model picker. A doctor leaves out the Legal Glossary card.
    developer = true;
    Config::shared().profession = "doctor";
    Config::shared().save();
    open();
    QWidget* body = find<QWidget>("settingsBody");
    ASSERT_NE(body, nullptr);
    shot(tab->card("Intelligence"), "intelligence_rows");
    shot(tab->card("Profession & Mode"), "profession_rows");
    // Positions are mapped into settingsBody, so widgets in different cards can be compared.
    const auto left = [body](const QWidget* widget) { return widget->mapTo(body, QPoint()).x(); };
    const auto describe = [](const QMap<QString, int>& values) {
        QStringList parts;
        for (auto it = values.begin(); it != values.end(); ++it)
            parts << it.key() + "=" + QString::number(it.value());
        return parts.join(", ").toStdString();
    };
    // The number of different values: 1 means every entry is equal.
    const auto distinct = [](const QMap<QString, int>& values) {
        const QList<int> list = values.values();
        return QSet<int>(list.begin(), list.end()).size();
    };

    QMap<QString, int> pickerLefts, pickerWidths;
    for (PickerRow* row : tab->findChildren<PickerRow*>()) {
        if (!shown(row)) continue;
        pickerLefts.insert(row->objectName(), left(row->picker()));
        pickerWidths.insert(row->objectName(), row->picker()->width());
    }
    // The mode segments join the left edges only; their width is not compared with the pop-ups'.
    pickerLefts.insert("mode segments", left(tab->findChild<SegmentedPicker*>()));
    EXPECT_GE(pickerWidths.size(), 6);
    EXPECT_EQ(distinct(pickerWidths), 1) << describe(pickerWidths);
    EXPECT_EQ(distinct(pickerLefts), 1) << describe(pickerLefts);

    const QStringList titles = {"Continuous Mode", "Language", "Smart Rewrite",       "Trigger Key",
                                "Profession",      "Mode",     "Edit profile details"};
    QMap<QString, int> titleLefts;
    for (QLabel* label : body->findChildren<QLabel*>()) {
        if (titles.contains(label->text()) && shown(label))
            titleLefts.insert(label->text(), left(label) + label->contentsRect().left());
    }
    // A title shown twice would be stored once, under one key, so this count expects each title
    // once and all of them shown.
    EXPECT_EQ(titleLefts.size(), titles.size()) << describe(titleLefts);
    EXPECT_EQ(distinct(titleLefts), 1) << describe(titleLefts);

    auto* card = tab->card("Intelligence");
    // Runs with the Rewrite Style row and then without it. Smart Rewrite is clicked only when it
    // is not already in the wanted state.
    for (bool rewrite : {true, false}) {
        SCOPED_TRACE(rewrite ? "with Rewrite Style" : "without Rewrite Style");
        if (row("Smart Rewrite")->isOn() != rewrite) row("Smart Rewrite")->toggle()->click();
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QList<QWidget*> items;
        QStringList names;
        // Walks the card's content layout in order and keeps only shown widgets, skipping the
        // section header.
        for (int i = 0; i < card->contentLayout()->count(); ++i) {
            QWidget* item = card->contentLayout()->itemAt(i)->widget();
            if (!item || !shown(item) || qobject_cast<SectionHeader*>(item)) continue;
            items << item;
            names << (qobject_cast<HomeDivider*>(item) ? QStringLiteral("divider")
                                                       : item->objectName());
        }
        // Rows and dividers alternate and start and end with a row, so the count is odd: row,
        // divider, row, ….
        ASSERT_EQ(items.size() % 2, 1) << names.join(" | ").toStdString();
        QMap<QString, int> gaps;
        for (qsizetype i = 0; i < items.size(); ++i) {
            EXPECT_EQ(qobject_cast<HomeDivider*>(items[i]) != nullptr, i % 2 == 1)
                << names.join(" | ").toStdString();
            if (i % 2 == 0 && i + 2 < items.size()) {
                // Distance from row i's bottom to row i+2's top. QRect::bottom() is the last pixel
                // row, hence the − 1: a bottom of 99 and a next y of 117 give 17. Each gap is
                // keyed by the later row's name.
                gaps.insert(names[i + 2], items[i + 2]->y() - items[i]->geometry().bottom() - 1);
            }
        }
        EXPECT_EQ(distinct(gaps), 1) << describe(gaps);
    }
}

// A pop-up's list opens in the window's colours: the card colour behind the
// entries and the accent under the one at hand, each with its text colour;
// nothing of the toolkit's own grey or blue.
TEST_F(SettingsTabTest, PopUpListsOpenInTheWindowsColours) {
    open();
    for (const char* title : {"Language", "Algo"}) {
        SCOPED_TRACE(title);
        QComboBox* combo = picker(title)->picker();
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        QWidget* popup = list->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
        QCoreApplication::processEvents();
        const QImage image = popup->grab().toImage();
        saveScreenshot(image, QStringLiteral("home/settings"),
                       QStringLiteral("picker_list_") + QString::fromLatin1(title).toLower());
        // The colour most pixels of a row have.
        const auto fillOf = [&](int row) {
            // The entry's rect from the list's viewport, moved into the pop-up window's
            // coordinates so it indexes the grabbed image.
            const QRect area = list->visualRect(list->model()->index(row, 0))
                                   .translated(list->viewport()->mapTo(popup, QPoint()));
            QMap<QRgb, int> counts;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    if (image.rect().contains(x, y)) ++counts[image.pixel(x, y)];
            // Picks the colour most pixels of the entry have. The entry's text and edges count for
            // little against its fill.
            QRgb most = 0;
            for (auto it = counts.begin(); it != counts.end(); ++it)
                if (it.value() > counts.value(most)) most = it.key();
            return QColor(most);
        };
        const int current = combo->currentIndex();
        // Any entry but the current one; this needs at least two entries.
        const int other = current == 0 ? 1 : 0;
        // Channels may differ by 6 in all, for rounding in drawing.
        const auto close = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                       std::abs(a.blue() - b.blue()) <=
                   6;
        };
        EXPECT_TRUE(close(fillOf(current), HomePalette::accent()))
            << fillOf(current).name().toStdString();
        EXPECT_TRUE(close(fillOf(other), HomePalette::bgCard()))
            << fillOf(other).name().toStdString();
        combo->hidePopup();
    }
}

// Without the local engine the Offline row is drawn at 0.6 opacity, its switch takes no input and
// the explanation says why.
TEST_F(SettingsTabTest, OfflineModeWithoutTheLocalEngineIsDimmedAndDisabled) {
    engineAvailable = false;
    open();
    auto* card = static_cast<IntelligenceCard*>(tab->card("Intelligence"));
    EXPECT_DOUBLE_EQ(drawnOpacity(card->offlineRow()), 0.6);
    EXPECT_TRUE(card->offlineSwitch()->isInert());
    EXPECT_TRUE(card->offlineExplanation()->text().startsWith("Not supported on this computer"));
    shot(card, "intelligence_no_engine");
}

// Offline Mode stored on where the engine cannot be found (a PATH that differs
// at autostart): it can still be turned off, which frees the language again.
TEST_F(SettingsTabTest, OfflineModeLeftOnWithoutTheEngineCanBeTurnedOff) {
    // Offline Mode stored on while the engine is missing: the switch must stay usable so it can be
    // turned off, though it is inert when off.
    engineAvailable = false;
    Config::shared().offlineMode = true;
    Config::shared().language = "en";
    Config::shared().save();
    open();
    auto* card = static_cast<IntelligenceCard*>(tab->card("Intelligence"));
    auto* transcription = static_cast<TranscriptionCard*>(tab->card("Transcription"));
    EXPECT_TRUE(card->offlineSwitch()->isChecked());
    EXPECT_FALSE(card->offlineSwitch()->isInert());
    EXPECT_FALSE(transcription->languageRow()->picker()->isEnabled());
    shot(card, "intelligence_no_engine_offline_on");

    const QJsonObject before = settingsFile();
    card->offlineSwitch()->click();
    EXPECT_EQ(changedKeys(before, settingsFile()), QSet<QString>{"offline_mode"});
    EXPECT_EQ(toastText(), "Offline Mode off");
    EXPECT_FALSE(card->offlineSwitch()->isChecked());
    EXPECT_TRUE(card->offlineSwitch()->isInert()) << "and cannot be turned on again";
    EXPECT_TRUE(transcription->languageRow()->picker()->isEnabled());
    choose(picker("Language"), "de");
    EXPECT_EQ(settingsFile().value("language").toString(), "de");
}

// With the engine present, turning Offline Mode off changes only its own key and leaves the
// language "en" as it was.
TEST_F(SettingsTabTest, TurningOfflineModeOffStoresItAtOnce) {
    Config::shared().offlineMode = true;
    Config::shared().language = "en";
    Config::shared().save();
    open();
    auto* card = static_cast<IntelligenceCard*>(tab->card("Intelligence"));
    EXPECT_EQ(card->offlineExplanation()->text(), "Using on-device transcription");
    const QJsonObject before = settingsFile();
    card->offlineSwitch()->click();
    EXPECT_EQ(changedKeys(before, settingsFile()), QSet<QString>{"offline_mode"});
    EXPECT_EQ(toastText(), "Offline Mode off");
    EXPECT_EQ(settingsFile().value("language").toString(), "en");
}

TEST_F(SettingsTabTest, ATriggerKeyIsSavedBeforeItIsAnnounced) {
    open();
    QString announced;
    QString storedWhenAnnounced;
    // `context` bounds the observer to this test; the lambda reads the file at the moment of the
    // announcement.
    QObject context;
    NotificationCenter::shared().observe(
        QString::fromLatin1(Notifications::HotkeyChanged), &context, [&](const QVariant& key) {
            announced = key.toString();
            storedWhenAnnounced = settingsFile().value("hotkey").toString();
        });
    choose(picker("Trigger Key"), "cmd_l");
    EXPECT_EQ(announced, "cmd_l");
    // The file already held cmd_l when HotkeyChanged came, so the save comes before the
    // announcement.
    EXPECT_EQ(storedWhenAnnounced, "cmd_l");
    EXPECT_EQ(toastText(), "Hotkey: Left Super");
    shot(tab->card("Hotkey"), "hotkey");
}

// Choosing the key already in use must not save, announce or toast. A real change afterwards gives
// exactly one of each.
TEST_F(SettingsTabTest, ChoosingTheTriggerKeyInUseChangesNothing) {
    Config::shared().hotkey = "shift_l";
    Config::shared().save();
    open();
    int saves = 0;
    int announcements = 0;
    QObject context;
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::ConfigSaved), &context,
                                         [&](const QVariant&) { ++saves; });
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::HotkeyChanged),
                                         &context, [&](const QVariant&) { ++announcements; });
    choose(picker("Trigger Key"), "shift_l");
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(announcements, 0);
    EXPECT_FALSE(toastShown());
    EXPECT_EQ(picker("Trigger Key")->value(), "shift_l");

    choose(picker("Trigger Key"), "ctrl_l");  // a change still goes through
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(announcements, 1);
    EXPECT_EQ(toastText(), "Hotkey: Left Control");
}

TEST_F(SettingsTabTest, FnIsOfferedOnlyWhereTheKeySourceReportsIt) {
    const QStringList withoutFn = {"Left Control", "Left Shift", "Left Super", "Right Alt"};
    open();
    EXPECT_EQ(picker("Trigger Key")->labels(), withoutFn);
    // fnKey stands for the key source reporting Fn; each open() reads it again.
    fnKey = true;
    open();
    EXPECT_EQ(picker("Trigger Key")->labels(), withoutFn + QStringList{"Fn"});
    // A stored Fn stays visible as the current choice.
    fnKey = false;
    Config::shared().hotkey = "fn";
    Config::shared().save();
    open();
    EXPECT_EQ(picker("Trigger Key")->value(), "fn");
}

// Where the desktop owns the trigger (a Wayland session) the row shows the
// desktop's chord and where to change it, follows a change the desktop
// announces, and asks the desktop again when the tab opens (KDE does not
// announce a change made in its settings). No key can be chosen there.
TEST_F(SettingsTabTest, OnAWaylandDesktopTheTriggerKeyRowShowsTheDesktopsShortcut) {
    // KDE owns the trigger through a shortcut. The card has no Trigger Key picker, only a row with
    // the desktop's chords.
    sessionKeys.trigger = SessionKeys::Trigger::Shortcut;
    sessionKeys.desktop = SessionKeys::Desktop::Kde;
    sessionKeys.dictateKeys = "Ctrl+Alt+Space";
    sessionKeys.commandKeys = "Ctrl+Alt+Shift+Space";
    open();
    auto* card = static_cast<HotkeyCard*>(tab->card("Hotkey"));
    ASSERT_TRUE(card);
    EXPECT_EQ(card->triggerKeyRow(), nullptr);
    EXPECT_EQ(picker("Trigger Key"), nullptr) << "no key to choose";
    ValueRow* row = card->desktopShortcutRow();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->value(), "Ctrl+Alt+Space");
    EXPECT_EQ(row->detail(),
              "Set by your desktop. AI command: Ctrl+Alt+Shift+Space. Change them in System "
              "Settings \u203A Shortcuts.");
    // One refresh per open(), since the desktop may not announce its own changes.
    EXPECT_EQ(sessionKeyRefreshes, 1);
    shot(card, "hotkey_wayland");

    sessionKeys.dictateKeys = "Meta+D";
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
    EXPECT_EQ(row->value(), "Meta+D");

    // No shortcuts for applications: the commands to bind, and where.
    sessionKeys.trigger = SessionKeys::Trigger::Command;
    sessionKeys.desktop = SessionKeys::Desktop::Other;
    sessionKeys.dictateKeys.clear();
    sessionKeys.commandKeys.clear();
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
    EXPECT_EQ(row->value(), "(none set)");
    EXPECT_TRUE(
        row->detail().contains("Tandril runs from a shortcut in your desktop's keyboard "
                               "settings"))
        << row->detail().toStdString();
    EXPECT_EQ(card->findChild<QLineEdit*>("keysCommand0")->text(), "tandril --toggle-dictation");
    EXPECT_EQ(card->findChild<QLineEdit*>("keysCommand1")->text(), "tandril --toggle-command");
    shot(card, "hotkey_wayland_toggle_command");
}

// GNOME without a shortcut portal: the Hotkey card adds the program's
// commands to GNOME's keyboard settings at one click (naming a chord that is
// taken), then says what it added; the Paste Keys row says whether the
// desktop lets the program press keys, and asks it again from its button.
TEST_F(SettingsTabTest, OnGnomeTheHotkeyCardBindsAtOneClickAndAsksForPastingAgain) {
    const test::SessionKeysGuard keysGuard;
    test::FakeDesktopShortcuts desktop;
    DesktopShortcuts::setShared(&desktop);
    int asked = 0;
    // Counts the consent requests instead of asking the desktop.
    setPasteConsentAsker([&asked](const QString&) { ++asked; });
    // Returns the fixture's sessionKeys on each call, so later edits to it are seen at the next
    // read.
    setSessionKeysSource([this] { return sessionKeys; }, {});
    sessionKeys.trigger = SessionKeys::Trigger::Command;
    sessionKeys.desktop = SessionKeys::Desktop::Gnome;
    sessionKeys.canAddShortcuts = true;
    sessionKeys.consent = SessionKeys::Consent::Refused;
    open();
    auto* card = static_cast<HotkeyCard*>(tab->card("Hotkey"));
    ASSERT_TRUE(card && card->desktopKeys());
    const auto visible = [card](const char* name) {
        auto* widget = card->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(card);
    };
    EXPECT_EQ(card->desktopShortcutRow()->value(), "(none set)");
    EXPECT_TRUE(visible("addshortcuts"));
    EXPECT_TRUE(card->findChild<QLabel*>("shortcutOffer")
                    ->text()
                    .endsWith("Add Shortcuts puts Ctrl+Alt+Space to dictate and "
                              "Ctrl+Alt+Shift+Space for AI commands into GNOME's keyboard "
                              "shortcuts."));
    ValueRow* paste = card->desktopKeys()->pasteRow();
    EXPECT_EQ(paste->value(), "Not allowed");
    EXPECT_TRUE(paste->detail().startsWith("You did not let Tandril press keys"));
    ASSERT_TRUE(visible("allowpasting"));
    EXPECT_EQ(desktop.adds, 0);
    shot(card, "hotkey_wayland_gnome_before");

    // One click makes one add. The test then copies the chords the fake added into sessionKeys and
    // posts the change, as the desktop would.
    QTest::mouseClick(card->findChild<QAbstractButton*>("addshortcuts"), Qt::LeftButton);
    EXPECT_EQ(desktop.adds, 1);
    sessionKeys.dictateKeys = desktop.dictate.keys;
    sessionKeys.commandKeys = desktop.command.keys;
    sessionKeys.canAddShortcuts = false;
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
    EXPECT_EQ(card->desktopShortcutRow()->value(), "Ctrl+Alt+Space");
    EXPECT_EQ(card->desktopShortcutRow()->detail(),
              "Added to GNOME's keyboard shortcuts: Ctrl+Alt+Space dictates, Ctrl+Alt+Shift+Space "
              "starts an AI command. Change them in GNOME's Settings \u203A Keyboard \u203A "
              "View and Customize Shortcuts \u203A Custom Shortcuts.");
    EXPECT_FALSE(visible("addshortcuts"));

    QTest::mouseClick(card->findChild<QAbstractButton*>("allowpasting"), Qt::LeftButton);
    // Asked beside the window once that is in front.
    EXPECT_TRUE(test::spinUntil([&asked] { return asked == 1; }));
    sessionKeys.consent = SessionKeys::Consent::Granted;
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
    EXPECT_EQ(paste->value(), "Allowed");
    EXPECT_FALSE(visible("allowpasting"));
    shot(card, "hotkey_wayland_gnome_after");
    // The shared pointer is cleared before the stack-held fake goes out of scope.
    DesktopShortcuts::setShared(nullptr);
}

// GNOME's settings refuse what the click adds: the row says so and why,
// never "Added", and the commands are there to bind by hand instead.
TEST_F(SettingsTabTest, OnGnomeAClickTheSettingsRefuseLeadsToTheCommandsByHand) {
    const test::SessionKeysGuard keysGuard;
    test::FakeDesktopShortcuts desktop;
    const QString refused = QStringLiteral(
        "GNOME did not add Ctrl+Alt+Space for dictating and Ctrl+Alt+Shift+Space for AI "
        "commands: custom keyboard shortcuts are locked on this computer.");
    // The fake refuses the add with this text. The row must show it as its detail, and its value
    // must stay "(none set)".
    desktop.refused = refused;
    DesktopShortcuts::setShared(&desktop);
    setSessionKeysSource([this] { return sessionKeys; }, {});
    sessionKeys.trigger = SessionKeys::Trigger::Command;
    sessionKeys.desktop = SessionKeys::Desktop::Gnome;
    sessionKeys.canAddShortcuts = true;
    sessionKeys.consent = SessionKeys::Consent::Granted;
    open();
    auto* card = static_cast<HotkeyCard*>(tab->card("Hotkey"));
    ASSERT_TRUE(card && card->desktopKeys());
    const auto visible = [card](const char* name) {
        auto* widget = card->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(card);
    };
    ASSERT_TRUE(visible("addshortcuts"));
    EXPECT_FALSE(visible("keysCommand0"));

    QTest::mouseClick(card->findChild<QAbstractButton*>("addshortcuts"), Qt::LeftButton);
    EXPECT_EQ(desktop.adds, 1);
    EXPECT_EQ(card->desktopShortcutRow()->value(), "(none set)");
    EXPECT_EQ(card->desktopShortcutRow()->detail(), refused);
    // After a refusal the add button hides. The commands and the "Bind these commands" text take
    // its place.
    EXPECT_FALSE(visible("addshortcuts")) << "a second click would be refused the same";
    ASSERT_TRUE(visible("keysCommand0"));
    EXPECT_EQ(card->findChild<QLineEdit*>("keysCommand0")->text(), "tandril --toggle-dictation");
    EXPECT_EQ(card->findChild<QLineEdit*>("keysCommand1")->text(), "tandril --toggle-command");
    EXPECT_TRUE(card->findChild<QLabel*>("shortcutOffer")->text().startsWith("Bind these commands"))
        << card->findChild<QLabel*>("shortcutOffer")->text().toStdString();
    shot(card, "hotkey_wayland_gnome_refused");
    DesktopShortcuts::setShared(nullptr);
}

// Where the desktop runs a command for the trigger every recording toggles:
// Continuous Mode shows on and cannot be switched off there, and no switch
// speaks of holding a key.
TEST_F(SettingsTabTest, OnTheCommandRoadContinuousModeShowsThatEveryPressToggles) {
    // With a held key, Continuous Mode is a free switch and the silence hint speaks of holding the
    // key.
    open();
    auto* card = static_cast<RecordingCard*>(tab->card("Recording"));
    ASSERT_TRUE(card);
    EXPECT_FALSE(card->continuousRow()->isOn());
    EXPECT_FALSE(card->continuousRow()->toggle()->isInert());
    EXPECT_EQ(card->silenceRow()->subtitle(), "Nudge when holding key but silent");

    // The command trigger arrives as a notification while the tab is open. Continuous Mode then
    // shows on without anything being stored, and a click changes nothing.
    sessionKeys.trigger = SessionKeys::Trigger::Command;
    NotificationCenter::shared().post(QString::fromLatin1(Notifications::SessionKeysChanged));
    EXPECT_TRUE(card->continuousRow()->isOn());
    EXPECT_TRUE(card->continuousRow()->toggle()->isInert());
    EXPECT_EQ(card->continuousRow()->subtitle(),
              "Your desktop's shortcut starts and stops recording: every press toggles");
    EXPECT_EQ(card->silenceRow()->subtitle(), "Nudge when recording but silent");
    QTest::mouseClick(card->continuousRow()->toggle(), Qt::LeftButton);
    EXPECT_TRUE(card->continuousRow()->isOn());
    EXPECT_FALSE(Config::shared().continuousMode) << "nothing stored";
    shot(card, "recording_wayland_command");
}

// ---------------------------------------------------------------------------
// Voice isolation

TEST_F(SettingsTabTest, WithoutAProfileTheIsolationSwitchWaitsForOne) {
    // Isolation stored on with no profile saved: the switch shows on but is inert and dimmed to
    // 0.6, and set-up is offered in place of the summary.
    Config::shared().voiceIsolation = true;  // stored on, profile gone
    Config::shared().save();
    open();
    auto* card = static_cast<VoiceIsolationCard*>(tab->card("Voice Isolation"));
    EXPECT_TRUE(card->isolationRow()->isOn());
    EXPECT_TRUE(card->isolationRow()->toggle()->isInert());
    EXPECT_DOUBLE_EQ(drawnOpacity(card->isolationRow()), 0.6);
    EXPECT_EQ(card->isolationRow()->subtitle(), "Set up voice profile first");
    EXPECT_TRUE(shown(card->setUpButton()));
    EXPECT_FALSE(shown(card->summaryRow()));
    shot(card, "voice_isolation_no_profile");

    // Set-up only signals the tab's owner; one click gives one voiceProfileRerunRequested.
    QSignalSpy rerun(tab, &SettingsTab::voiceProfileRerunRequested);
    card->setUpButton()->click();
    EXPECT_EQ(rerun.count(), 1);
}

TEST_F(SettingsTabTest, AStoredProfileIsSummarisedAndEnablesTheSwitch) {
    VoiceProfileData profile;
    profile.gender = "male";
    profile.pitchMedian = 118.9;
    ASSERT_TRUE(VoiceProfileData::save(profile));
    open();
    auto* card = static_cast<VoiceIsolationCard*>(tab->card("Voice Isolation"));
    EXPECT_FALSE(card->isolationRow()->toggle()->isInert());
    EXPECT_EQ(card->isolationRow()->subtitle(), "Keep only your voice in recordings");
    EXPECT_EQ(card->summaryLabel()->text(), "Profile: Male \u00B7 118Hz");
    EXPECT_FALSE(shown(card->setUpButton()));

    const QJsonObject before = settingsFile();
    card->isolationRow()->toggle()->click();
    EXPECT_EQ(changedKeys(before, settingsFile()), QSet<QString>{"voice_isolation"});
    EXPECT_EQ(toastText(), "Voice Isolation on");
    shot(card, "voice_isolation_profile");

    QSignalSpy rerun(tab, &SettingsTab::voiceProfileRerunRequested);
    card->rerecordButton()->click();
    // Two clicks give two requests: none is swallowed.
    card->rerecordButton()->click();
    EXPECT_EQ(rerun.count(), 2);
}

TEST_F(SettingsTabTest, AProfileRecordedInAnotherWindowShowsWhenTheTabComesBack) {
    open();
    auto* card = static_cast<VoiceIsolationCard*>(tab->card("Voice Isolation"));
    ASSERT_TRUE(shown(card->setUpButton()));
    VoiceProfileData profile;
    profile.gender = "female";
    profile.pitchMedian = 201.4;
    ASSERT_TRUE(VoiceProfileData::save(profile));  // the onboarding's steps
    // A profile saved after open() shows once the tab gets WindowActivate; the card reads the
    // profile again then.
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(tab, &activate);
    EXPECT_FALSE(shown(card->setUpButton()));
    EXPECT_EQ(card->summaryLabel()->text(), "Profile: Female \u00B7 201Hz");
    EXPECT_FALSE(card->isolationRow()->toggle()->isInert());
}

TEST_F(SettingsTabTest, TurningIsolationOnAfterTheProfileVanishedStoresNothing) {
    VoiceProfileData profile;
    profile.gender = "female";
    profile.pitchMedian = 201;
    ASSERT_TRUE(VoiceProfileData::save(profile));
    open();
    auto* card = static_cast<VoiceIsolationCard*>(tab->card("Voice Isolation"));
    // The profile is removed after open(). The click must find it gone: nothing is stored, the
    // switch stays off, there is no toast and set-up comes back.
    ASSERT_TRUE(QFile::remove(VoiceProfileData::profilePath()));
    const QJsonObject before = settingsFile();
    card->isolationRow()->toggle()->click();
    EXPECT_TRUE(changedKeys(before, settingsFile()).isEmpty());
    EXPECT_FALSE(card->isolationRow()->isOn());
    EXPECT_FALSE(toastShown());
    EXPECT_TRUE(shown(card->setUpButton()));
}

TEST_F(SettingsTabTest, AnUnreadableProfileShowsNeitherSummaryNorSetUp) {
    // A profile file that is not JSON leaves the switch usable but shows neither summary nor
    // set-up.
    writeAll(VoiceProfileData::profilePath(), "{not json");
    open();
    auto* card = static_cast<VoiceIsolationCard*>(tab->card("Voice Isolation"));
    EXPECT_FALSE(card->isolationRow()->toggle()->isInert());
    EXPECT_FALSE(shown(card->summaryRow()));
    EXPECT_FALSE(shown(card->setUpButton()));
}

// ---------------------------------------------------------------------------
// Account and help

TEST_F(SettingsTabTest, TheAccountCardShowsWhoIsSignedInAndSignsOut) {
    keychainSave("google_user_name", "Ada Lovelace");
    keychainSave("google_user_email", "ada@example.org");
    for (const char* item : {"google_access_token", "google_refresh_token", "google_token_expiry",
                             "backend_token", "auth_provider"}) {
        keychainSave(item, "value");
    }
    open();
    auto* card = static_cast<AccountCard*>(tab->card("Account"));
    EXPECT_EQ(card->nameLabel()->text(), "Ada Lovelace");
    EXPECT_EQ(card->emailLabel()->text(), "ada@example.org");
    shot(card, "account");

    int signOuts = 0;
    QObject context;
    NotificationCenter::shared().observe(QString::fromLatin1(Notifications::UserDidSignOut),
                                         &context, [&](const QVariant&) { ++signOuts; });
    // Signing out removes the five google_* items but keeps backend_token and auth_provider. The
    // labels fall back to "Signed in" and an empty email.
    card->signOutButton()->click();
    EXPECT_EQ(signOuts, 1);
    for (const char* item : {"google_access_token", "google_refresh_token", "google_token_expiry",
                             "google_user_email", "google_user_name"}) {
        EXPECT_FALSE(keychainLoadBlocking(item)) << item;
    }
    EXPECT_EQ(keychainLoadBlocking("backend_token"), "value");
    EXPECT_EQ(keychainLoadBlocking("auth_provider"), "value");
    EXPECT_EQ(card->nameLabel()->text(), "Signed in");
    EXPECT_TRUE(card->emailLabel()->text().isEmpty());
    shot(card, "account_signed_out");

    // A second sign-out, with nothing left to delete, still posts UserDidSignOut.
    card->signOutButton()->click();  // nothing left to delete: still announced
    EXPECT_EQ(signOuts, 2);
}

// The account is read from the keychain once; toasts and coming back to the
// window read nothing, and a change made elsewhere shows at once.
TEST_F(SettingsTabTest, TheAccountCardFollowsTheKeychainWithoutReadingItAgain) {
    keychainSave("google_user_name", "Ada Lovelace");
    keychainSave("google_user_email", "ada@example.org");
    keychainSave("google_refresh_token", "value");
    open();
    auto* card = static_cast<AccountCard*>(tab->card("Account"));
    EXPECT_EQ(card->nameLabel()->text(), "Ada Lovelace");
    const size_t emailReads = secrets.loads("google_user_email");
    const size_t nameReads = secrets.loads("google_user_name");
    // Read at most once (the keychain already knows what was saved through it).
    EXPECT_LE(emailReads, 1u);
    EXPECT_LE(nameReads, 1u);

    row("Play Sounds")->toggle()->click();  // a toast
    row("Play Sounds")->toggle()->click();
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(tab, &activate);
    open();  // the tab built again
    EXPECT_EQ(secrets.loads("google_user_email"), emailReads);
    EXPECT_EQ(secrets.loads("google_user_name"), nameReads);

    // A contact address given later, as the onboarding does after Apple.
    keychainSave("google_user_email", "ada@lovelace.example");
    card = static_cast<AccountCard*>(tab->card("Account"));
    EXPECT_EQ(card->emailLabel()->text(), "ada@lovelace.example");
    keychainDelete("google_user_name");
    EXPECT_EQ(card->nameLabel()->text(), "Signed in");
    EXPECT_EQ(secrets.loads("google_user_email"), emailReads);
    EXPECT_EQ(secrets.loads("google_user_name"), nameReads);
}

TEST_F(SettingsTabTest, HelpLinksOpenThroughTheDesktopAndEmptyOnesHaveNoRow) {
    open();
    auto* card = static_cast<HelpCard*>(tab->card("Help & Support"));
    shot(card, "help");
    card->emailButton()->click();
    card->openButton()->click();
    // `opened` records the URLs handed to the desktop, in click order: e-mail first, then the
    // site.
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("mailto:support@tandril.example"),
                                   QUrl("https://tandril.example")}));

    const struct {
        QString email;
        QString site;
        bool emailRow;
        bool webRow;
        bool card;
    } cases[] = {
        {"", "tandril.example", false, true, true},
        {"support@tandril.example", "", true, false, true},
        {"", "", false, false, false},
        {"someone@x.org?cc=other@y.org", "tandril.example", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.email + " | " + c.site).toStdString());
        supportEmail = c.email;
        webSite = c.site;
        // The support address and site are read at open(), so each case builds the tab again.
        open();
        auto* help = static_cast<HelpCard*>(tab->card("Help & Support"));
        EXPECT_EQ(shown(help->emailRow()), c.emailRow);
        EXPECT_EQ(shown(help->webRow()), c.webRow);
        EXPECT_EQ(!help->isHidden(), c.card);
    }
}

}  // namespace
