/*
 * Tests the Profession & Mode card of the settings tab: the profession picker and the subtitle
 * under it, the professional and personal mode segments, and the profile editor that chooses
 * specialties, dictation types and practice areas. storeDetails writes those details straight into
 * Config::shared(), always with the role "partner", and card()->refresh() redraws the card from
 * them. Checks read the saved settings file, the profileSyncs counter and the toast, and grab
 * widgets to measure label positions and ink. The last test deletes and rebuilds the tab while an
 * editor is open, to check the editor goes with its page and the new page opens its own.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QHelpEvent>
#include <QToolTip>

#include "support/ink_colour.h"
#include "ui/home/settings_profession.h"
#include "ui_home/settings_test_kit.h"

using namespace pralo;
using namespace pralo::test;

namespace {

class ProfessionCardTest : public SettingsTest {
protected:
    ProfessionModeCard* card() const {
        return static_cast<ProfessionModeCard*>(tab->card("Profession & Mode"));
    }
    // The editor the card opened (it opens without blocking).
    ProfileEditorView* openEditor() {
        card()->editProfileButton()->click();
        QCoreApplication::processEvents();
        return card()->editor();
    }
    static void storeDetails(const QStringList& specialties, const QStringList& types,
                             const QStringList& areas = {}) {
        Config& config = Config::shared();
        config.professionSpecialties = specialties;
        config.dictationTypes = types;
        config.lawyerPracticeAreas = areas;
        // The role is always "partner", which a profession change must clear and Done must leave
        // alone.
        config.professionRole = "partner";
        config.save();
    }
};

// Without a profession the picker lists twelve labels with "Not set" last and the value ""; the
// mode row and the edit button hide. Choosing "other" drops "Not set", leaving eleven, and still
// hides the mode row; "developer" shows both.
TEST_F(ProfessionCardTest, WithoutAProfessionOnlyItsRowShowsWithNotSetLast) {
    open();
    EXPECT_EQ(picker("Profession")->labels().last(), "Not set");
    EXPECT_EQ(picker("Profession")->labels().size(), 12);
    EXPECT_EQ(picker("Profession")->value(), "");
    EXPECT_TRUE(card()->professionSubtitleLabel()->text().isEmpty());
    EXPECT_FALSE(shown(card()->modeRow()));
    EXPECT_FALSE(shown(card()->editProfileButton()));
    shot(card(), "profession_not_set");

    choose(picker("Profession"), "other");
    EXPECT_FALSE(shown(card()->modeRow()));
    EXPECT_EQ(picker("Profession")->labels().size(), 11);  // "Not set" is gone
    choose(picker("Profession"), "developer");
    EXPECT_TRUE(shown(card()->modeRow()));
    EXPECT_TRUE(shown(card()->editProfileButton()));
}

// The row's title label (its first label, "Profession").
QLabel* rowTitle(PickerRow* row) {
    // Matched by text, so a renamed title makes this return null, which the tests assert against.
    for (QLabel* label : row->findChildren<QLabel*>()) {
        if (label->text() == "Profession") return label;
    }
    return nullptr;
}

// With no profession and so no subtitle, "Profession" sits level with the
// middle of its picker, as the titles of the other picker rows do.
TEST_F(ProfessionCardTest, WithoutASubtitleTheTitleSitsLevelWithItsPicker) {
    open();
    shot(card(), "profession_not_set_row");
    PickerRow* row = picker("Profession");
    QLabel* title = rowTitle(row);
    ASSERT_TRUE(title);
    EXPECT_FALSE(shown(card()->professionSubtitleLabel())) << "no empty line under it";
    // Both centres are mapped into the row's coordinates; one pixel of slack allows for rounding
    // of odd heights.
    const int titleMiddle = title->mapTo(row, title->rect().center()).y();
    const int pickerMiddle = row->picker()->mapTo(row, row->picker()->rect().center()).y();
    EXPECT_NEAR(titleMiddle, pickerMiddle, 1);

    choose(row, "developer");
    EXPECT_TRUE(shown(card()->professionSubtitleLabel()));
    EXPECT_EQ(card()->professionSubtitleLabel()->text(), "Software Developer");
}

// The ink rows of a picture inside `area`: each band of rows holding
// pixels other than the background, as [first, last] pairs.
QList<std::pair<int, int>> inkBands(const QImage& picture, const QRect& area) {
    // The area's top-left pixel is taken as background. A row is ink when any pixel differs from
    // it, and consecutive ink rows join one band: ink on rows 10 to 12 and on row 20 gives {10,
    // 12} and {20, 20}.
    const QColor background = picture.pixelColor(area.topLeft());
    QList<std::pair<int, int>> bands;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool ink = false;
        for (int x = area.left(); x <= area.right() && !ink; ++x)
            ink = !sameColour(picture.pixelColor(x, y), background);
        if (!ink) continue;
        // A band grows only when its last row is y - 1; a blank row between starts a new band.
        if (!bands.isEmpty() && bands.last().second == y - 1) {
            bands.last().second = y;
        } else {
            bands.append({y, y});
        }
    }
    return bands;
}

// A doctor with eleven specialties: the subtitle under "Profession" takes
// two whole lines below the title, the second ending in an ellipsis, and
// shows all of itself on hover; a short subtitle keeps one line and has
// nothing more to show.
TEST_F(ProfessionCardTest, ALongSubtitleTakesTwoWholeLinesAndShowsAllOfItOnHover) {
    // The doctor's specialties other than "other"; the assert keeps the long case at eleven.
    QStringList eleven;
    for (const ProfileOption& option : ProfileEditorTables::specialtyOptions("doctor")) {
        if (option.id != "other") eleven << option.id;
    }
    ASSERT_EQ(eleven.size(), 11);
    const struct {
        const char* name;
        QStringList specialties;
        QStringList types;
        int lines;
        bool cut;
    } cases[] = {
        {"eleven_specialties", eleven, {"clinical_notes", "prescriptions", "emails"}, 2, true},
        {"one_specialty", {"cardiology"}, {}, 1, false},
    };
    Config::shared().profession = "doctor";
    Config::shared().save();
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeDetails(c.specialties, c.types);
        card()->refresh();
        shot(card(), QStringLiteral("profession_doctor_") + c.name);
        PickerRow* row = picker("Profession");
        QLabel* title = rowTitle(row);
        QLabel* subtitle = card()->professionSubtitleLabel();
        ASSERT_TRUE(title && subtitle);
        // The label keeps the whole text, the profession name, " · " and the summary; the cut is
        // only in how it is drawn, which isExplanationCut reports.
        const QString whole = "Doctor \u00B7 " + profileSummary(c.specialties, c.types);
        EXPECT_EQ(subtitle->text(), whole) << "the label keeps (and reads out) all of it";
        EXPECT_EQ(row->isExplanationCut(), c.cut);

        // Whole lines, below the title, inside the row.
        const QRect area(subtitle->mapTo(row, QPoint()), subtitle->size());
        // The subtitle's top is below the title's last row, and its bottom inside the row.
        EXPECT_GT(area.top(), title->mapTo(row, QPoint()).y() + title->height() - 1);
        EXPECT_LE(area.bottom(), row->height() - 1);
        const QFontMetrics metrics(subtitle->font());
        // Exactly c.lines line spacings high: two for eleven specialties, one for one.
        EXPECT_EQ(area.height(), c.lines * metrics.lineSpacing());
        const QImage picture = row->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QList<std::pair<int, int>> bands = inkBands(picture, area);
        ASSERT_EQ(bands.size(), c.lines) << "one band of ink per line";
        // Each band lies strictly inside the area and is at least a capital letter high, so no
        // line is clipped at either edge.
        for (const auto& [first, last] : bands) {
            EXPECT_GT(first, area.top()) << "no line cut at the top";
            EXPECT_LT(last, area.bottom()) << "no line cut at the bottom";
            EXPECT_GE(last - first + 1, metrics.capHeight()) << "whole letters";
        }

        // Hovering shows all of it when it is cut, nothing otherwise.
        QToolTip::hideText();
        ASSERT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 5000));
        // A tooltip help event at (4, 4) inside the label, sent directly so no real mouse is
        // needed.
        QHelpEvent hover(QEvent::ToolTip, QPoint(4, 4), subtitle->mapToGlobal(QPoint(4, 4)));
        QCoreApplication::sendEvent(subtitle, &hover);
        EXPECT_EQ(QToolTip::isVisible(), c.cut);
        EXPECT_EQ(QToolTip::text(), c.cut ? whole : QString());
        QToolTip::hideText();
    }
}

// Each case stores specialties, types, practice areas and a role, then picks a profession:
// specialties, types and role are cleared, and practice areas only when the choice is lawyer. Each
// change syncs once and toasts the profession's name, and reopening shows the last choice,
// "datascience".
TEST_F(ProfessionCardTest, AProfessionChangeClearsTheOldDetailsSavesSyncsAndToasts) {
    const struct {
        QString profession;
        QString toast;
        bool clearsAreas;
    } cases[] = {
        {"lawyer", "Profession: Lawyer", true},
        {"doctor", "Profession: Doctor", false},
        {"pm", "Profession: Product Manager", false},
        {"support", "Profession: Support", false},
        {"datascience", "Profession: Data Scientist", false},
    };
    open();
    int syncs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profession.toStdString());
        storeDetails({"cardiology"}, {"emails"}, {"litigation"});
        choose(picker("Profession"), c.profession);
        const QJsonObject file = settingsFile();
        EXPECT_EQ(file.value("profession").toString(), c.profession);
        EXPECT_TRUE(file.value("profession_specialties").toArray().isEmpty());
        EXPECT_TRUE(file.value("dictation_types").toArray().isEmpty());
        EXPECT_EQ(file.value("profession_role").toString(), "");
        EXPECT_EQ(file.value("lawyer_practice_areas").toArray().isEmpty(), c.clearsAreas);
        // The count runs across cases, so one extra sync in any case fails every later one too.
        EXPECT_EQ(profileSyncs, ++syncs);
        EXPECT_EQ(toastText(), c.toast);
        EXPECT_EQ(picker("Profession")->value(), c.profession);
    }
    open();
    EXPECT_EQ(picker("Profession")->value(), "datascience");
}

// The summary is the specialties joined by ", " and the types joined by ", ", with " · " between
// the two only when both exist. The card's subtitle is the profession name plus " · " and the
// summary, or the name alone when the summary is empty; the edit row shows the summary or a
// prompt.
TEST_F(ProfessionCardTest, SubtitlesSummariseTheStoredDetails) {
    const struct {
        QStringList specialties;
        QStringList types;
        QString summary;
    } cases[] = {
        {{"cardiology", "neurology"}, {}, "Cardiology, Neurology"},
        {{}, {"emails", "clinical_notes"}, "Emails, Clinical Notes"},
        {{"cardiology"}, {"emails"}, "Cardiology \u00B7 Emails"},
        {{}, {}, ""},
    };
    Config::shared().profession = "doctor";
    Config::shared().save();
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.summary.toStdString());
        const QString expected = profileSummary(c.specialties, c.types);
        EXPECT_EQ(expected.contains("\u00B7"), !c.specialties.isEmpty() && !c.types.isEmpty());
        storeDetails(c.specialties, c.types);
        card()->refresh();
        // Text before the first " · " is the profession name, so the test need not spell it out.
        const QString head = card()->professionSubtitleLabel()->text().section(" \u00B7 ", 0, 0);
        EXPECT_EQ(card()->professionSubtitleLabel()->text(),
                  c.summary.isEmpty() ? head : head + " \u00B7 " + expected);
        EXPECT_EQ(card()->editProfileSubtitle()->text(),
                  c.summary.isEmpty()
                      ? "Add your role, specialties, and what you dictate for better accuracy"
                      : expected);
    }
    storeDetails({"cardiology"}, {"clinical_notes", "emails"});
    card()->refresh();
    shot(card(), "profession_doctor");
}

// A segment click changes only dictation_mode in the file and toasts the mode; reopening shows
// "work", the last choice.
TEST_F(ProfessionCardTest, TheModeSwitchesBetweenProfessionalAndPersonal) {
    Config::shared().profession = "developer";
    Config::shared().save();
    open();
    const QJsonObject before = settingsFile();
    card()->modePicker()->segment("personal")->click();
    EXPECT_EQ(changedKeys(before, settingsFile()), QSet<QString>{"dictation_mode"});
    EXPECT_EQ(toastText(), "Personal mode");
    EXPECT_TRUE(card()->modeSubtitle()->text().startsWith("Personal mode"));
    shot(card(), "profession_personal");
    card()->modePicker()->segment("work")->click();
    EXPECT_EQ(toastText(), "Professional mode");
    EXPECT_TRUE(card()->modeSubtitle()->text().startsWith("Professional context active"));
    open();
    EXPECT_EQ(card()->modePicker()->value(), "work");
}

// Each profession's editor has its own sections and chip counts, such as lawyer's three sections
// of 10, 6 and 7 chips; "other" and an unknown key get only the six dictation chips. The first
// dictation chip also varies: legal_docs, coding, clinical_notes, else emails.
TEST_F(ProfessionCardTest, TheEditorOffersEachProfessionItsLists) {
    const struct {
        QString profession;
        QStringList sections;
        QList<int> chips;
        QString firstDictationChip;
    } cases[] = {
        {"lawyer", {"Practice Areas", "Role", "What do you dictate?"}, {10, 6, 7}, "legal_docs"},
        {"developer", {"Languages", "What do you dictate?"}, {10, 6}, "coding"},
        {"doctor", {"Specialty", "What do you dictate?"}, {12, 6}, "clinical_notes"},
        {"writer", {"Writing Type", "What do you dictate?"}, {6, 6}, "emails"},
        {"student", {"Field", "What do you dictate?"}, {6, 6}, "emails"},
        {"other", {"What do you dictate?"}, {6}, "emails"},
        {"unknown-key", {"What do you dictate?"}, {6}, "emails"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profession.toStdString());
        // Built directly with an empty second argument, without a card or page.
        ProfileEditorView editor(c.profession, {});
        EXPECT_EQ(editor.sectionTitles(), c.sections);
        for (qsizetype i = 0; i < c.sections.size(); ++i) {
            EXPECT_EQ(editor.grid(c.sections[i])->chipCount(), c.chips[i]);
        }
        EXPECT_TRUE(editor.grid("What do you dictate?")->chip(c.firstDictationChip));
        if (c.profession == "lawyer" || c.profession == "developer") {
            editor.show();
            shot(&editor, "profile_editor_" + c.profession);
        }
    }
    // For designer the dictation chips and their order are the six generic ones.
    ProfileEditorView designer("designer", {});
    QStringList titles;
    for (auto* chip : designer.grid("What do you dictate?")->findChildren<QAbstractButton*>()) {
        titles << chip->text();
    }
    EXPECT_EQ(titles, (QStringList{"Emails", "Messages / Chat", "Notes", "Documents / Reports",
                                   "Meeting Notes", "Creative Writing"}));
}

// Stored specialties "partner" and "kept-unknown" with practice area "tax". After partner off,
// associate on, contracts on, ip on and off, and litigation on, Done saves specialties "associate"
// and "kept-unknown", so an id with no chip survives, and areas "litigation" and "tax".
// profession_role stays "partner": the Role chips write into profession_specialties.
TEST_F(ProfessionCardTest, DoneWritesTheChosenKeysSyncsAndRedrawsTheSummaries) {
    Config::shared().profession = "lawyer";
    Config::shared().save();
    open();
    storeDetails({"partner", "kept-unknown"}, {}, {"tax"});
    ProfileEditorView* editor = openEditor();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(vm->showProfileEditor());
    EXPECT_TRUE(editor->grid("Role")->chip("partner")->isChecked());
    EXPECT_TRUE(editor->grid("Practice Areas")->chip("tax")->isChecked());
    editor->grid("Role")->chip("partner")->click();  // off
    editor->grid("Role")->chip("associate")->click();
    editor->grid("What do you dictate?")->chip("contracts")->click();
    editor->grid("Practice Areas")->chip("ip")->click();
    editor->grid("Practice Areas")->chip("ip")->click();  // off again
    editor->grid("Practice Areas")->chip("litigation")->click();
    shot(editor, "profile_editor_choices");
    // Done syncs exactly once.
    const int syncsBefore = profileSyncs;
    editor->doneButton()->click();
    QCoreApplication::processEvents();

    const QJsonObject file = settingsFile();
    EXPECT_EQ(file.value("profession_specialties").toVariant().toStringList(),
              (QStringList{"associate", "kept-unknown"}));
    EXPECT_EQ(file.value("dictation_types").toVariant().toStringList(), QStringList{"contracts"});
    EXPECT_EQ(file.value("lawyer_practice_areas").toVariant().toStringList(),
              (QStringList{"litigation", "tax"}));
    EXPECT_EQ(file.value("profession_role").toString(), "partner");  // never touched
    EXPECT_EQ(profileSyncs, syncsBefore + 1);
    EXPECT_FALSE(vm->showProfileEditor());
    EXPECT_TRUE(card()->editProfileSubtitle()->text().contains(" \u00B7 "));
}

TEST_F(ProfessionCardTest, TheEditRowsTitleIsAccentAndItsSubtitleSecondary) {
    Config::shared().profession = "doctor";
    Config::shared().save();
    open();
    // The title is drawn in the accent colour and the subtitle in the secondary text colour;
    // composited() blends each over the card's background so a translucent palette colour can
    // still be compared with the drawn pixels.
    QAbstractButton* edit = card()->editProfileButton();
    QLabel* title = nullptr;
    for (QLabel* label : edit->findChildren<QLabel*>()) {
        if (label->text() == "Edit profile details") title = label;
    }
    ASSERT_NE(title, nullptr);
    const struct {
        const char* name;
        QLabel* label;
        QColor colour;
    } cases[] = {{"title", title, HomePalette::accent()},
                 {"subtitle", card()->editProfileSubtitle(), HomePalette::textSecondary()}};
    shot(card(), "profession_edit_row");
    const QImage picture = card()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.label->text().isEmpty());
        const QRect area(c.label->mapTo(card(), QPoint()), c.label->size());
        // Above the glyphs, the card's own background.
        const QColor background = picture.pixelColor(area.topLeft());
        const QColor ink = inkColour(picture, background, area);
        EXPECT_TRUE(sameColour(ink, composited(c.colour, background)))
            << "drawn in " << ink.name().toStdString() << " over "
            << background.name().toStdString();
    }
}

// Closing with reject writes nothing and syncs nothing, even after a chip click. A developer's
// Done then writes specialties {"rust"} and leaves the lawyer practice areas {"tax"} as stored.
TEST_F(ProfessionCardTest, ClosingTheEditorOtherwiseWritesNothing) {
    Config::shared().profession = "developer";
    Config::shared().lawyerPracticeAreas = {"tax"};
    Config::shared().save();
    open();
    ProfileEditorView* editor = openEditor();
    ASSERT_TRUE(editor);
    editor->grid("Languages")->chip("rust")->click();
    const QJsonObject before = settingsFile();
    editor->reject();
    QCoreApplication::processEvents();
    EXPECT_TRUE(changedKeys(before, settingsFile()).isEmpty());
    EXPECT_EQ(profileSyncs, 0);
    EXPECT_FALSE(vm->showProfileEditor());

    // A non-lawyer's "Done" leaves the practice areas as they were.
    editor = openEditor();
    editor->grid("Languages")->chip("rust")->click();
    editor->doneButton()->click();
    // No processEvents after this Done, so the file is already written when the click returns.
    EXPECT_EQ(settingsFile().value("lawyer_practice_areas").toVariant().toStringList(),
              QStringList{"tax"});
    EXPECT_EQ(settingsFile().value("profession_specialties").toVariant().toStringList(),
              QStringList{"rust"});
}

}  // namespace

// The page is built again while its editor is open (the tray's meeting entry
// does that): the editor goes with its page, nothing it held is written, and
// the new page's "Edit profile details" opens one whose Done syncs.
TEST_F(ProfessionCardTest, TheEditorGoesWithItsPageAndTheNextPageOpensItsOwn) {
    Config::shared().profession = "developer";
    Config::shared().save();
    open();
    // QPointer turns null when the editor is deleted, so the check after the rebuild tells a
    // deleted editor from a visible one.
    QPointer<ProfileEditorView> first = openEditor();
    ASSERT_TRUE(first);
    first->grid("Languages")->chip("rust")->click();
    const QJsonObject before = settingsFile();

    // The new tab shares the same view model; sending posted DeferredDelete events runs any
    // deleteLater queued during the teardown before the checks.
    delete tab;  // as the home view drops the page of a tab it leaves
    tab = new SettingsTab(vm, services, frame.get());
    tab->resize(frame->size());
    tab->show();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Passes whether the old editor was deleted or only hidden.
    EXPECT_FALSE(first && first->isVisible()) << "no editor is left behind";
    EXPECT_FALSE(vm->showProfileEditor());
    EXPECT_TRUE(changedKeys(before, settingsFile()).isEmpty());

    ProfileEditorView* second = openEditor();
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isVisible());
    second->grid("Languages")->chip("python")->click();
    second->doneButton()->click();
    QCoreApplication::processEvents();
    // One sync: the first editor's rust click never reached the file.
    EXPECT_EQ(profileSyncs, 1);
    EXPECT_EQ(settingsFile().value("profession_specialties").toVariant().toStringList(),
              QStringList{"python"});
    EXPECT_FALSE(vm->showProfileEditor());
    // After Done the card must still open a new editor.
    EXPECT_TRUE(openEditor()) << "and once more after Done";
}
