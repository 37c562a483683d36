// The profession step: the grid, the follow-up questions of every profession,
// the modes screen, what each action writes to the settings file, and the
// profile sent when the step is left.
#include <QFileInfo>
#include <QPointer>

#include "rewrite/profession_tables.h"
#include "surfaces/symbols.h"
#include "ui/onboarding/profession_choices.h"
#include "ui/onboarding/profession_step.h"
#include "ui_onboarding/onboarding_test_kit.h"

using namespace pralo;
using namespace pralo::test;

namespace {

// Opens the onboarding view, lets it settle, and keeps the profession step it lands on. Each
// helper looks the current screen up again on every call, because Back and Continue swap the
// screen widget under the step.
class ProfessionStepTest : public OnboardingTest {
protected:
    // Uses EXPECT_NE rather than an assertion, so a failed cast records the failure and the view
    // is still returned to the caller.
    std::unique_ptr<OnboardingView> openProfession() {
        auto view = open({{}, {}, 2, false, true});
        settle(view.get());
        step = qobject_cast<ProfessionStep*>(view->stepView());
        EXPECT_NE(step, nullptr);
        return view;
    }
    ProfessionFlow& flow() { return step->flow(); }
    // Read afresh on each call, so after a press it is the screen now shown, not the one a helper
    // saw before.
    QWidget* screen() { return step->screenView(); }
    void press(const QString& name) {
        click(screen(), name);
        // Leaving the step replaces it with the permissions step.
        if (step) settle(step);
    }
    // Grid cards and follow-up answer cards share the "card:" name prefix, so one helper picks on
    // any screen.
    void pick(const QString& id) { press(QStringLiteral("card:") + id); }
    PillButton* continueButton() { return child<PillButton>(screen(), QStringLiteral("continue")); }
    ProfessionCard* card(const QString& id) {
        return child<ProfessionCard>(screen(), QStringLiteral("card:") + id);
    }
    QString title() { return labelText(screen(), "title"); }
    // Reads the settings file as written to disk, not Config::shared(). A missing key or a
    // non-array value gives an empty list, so "never written" and "written empty" look the same
    // here.
    QStringList stored(const char* key) {
        QStringList values;
        for (const auto& value : configFile()[QLatin1String(key)].toArray())
            values << value.toString();
        return values;
    }
    // A QPointer clears itself when its step object is destroyed. press() can then skip settling
    // rather than touch a deleted widget once leaving the step has replaced it.
    QPointer<ProfessionStep> step;
};

}  // namespace

TEST_F(ProfessionStepTest, EachProfessionWalksItsQuestionsAndStoresItsAnswers) {
    struct Case {
        QString profession;
        QStringList screens;  // titles of the follow-up screens, in order
        QString practiceArea;
        QString specialty;
        QString dictationType;
    };
    // The number of screen titles sets how many times the inner loop runs. The lawyer has three
    // screens; every other profession has two.
    const QList<Case> cases = {
        {"doctor", {"What's your specialty?", "What do you mainly dictate?"}, {}, "cardiology",
         "clinical_notes"},
        {"lawyer",
         {"What areas do you practice?", "What's your role?", "What do you mainly dictate?"},
         "litigation", "partner", "contracts"},
        {"developer", {"What languages do you use?", "What do you mainly dictate?"}, {}, "rust",
         "coding"},
        {"pm", {"What tools do you use most?", "What do you mainly dictate?"}, {}, "linear",
         "prds"},
        {"datascience", {"What's your focus area?", "What do you mainly dictate?"}, {}, "ml",
         "notes"},
        {"designer", {"What kind of design?", "What do you mainly dictate?"}, {}, "ux", "tickets"},
        {"writer", {"What do you write?", "What do you mainly dictate?"}, {}, "fiction",
         "creative"},
        {"student", {"What's your field?", "What do you mainly dictate?"}, {}, "stem", "notes"},
        {"executive", {"What's your role?", "What do you mainly dictate?"}, {}, "ceo",
         "presentations"},
        {"support", {"What kind of support?", "What do you mainly dictate?"}, {}, "tech",
         "kb_articles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profession.toStdString());
        // Each case starts from a fresh Config. The vocabulary is seeded with "kept" so the check
        // can tell whether the profile's vocabulary replaced it.
        Config::shared() = Config();
        Config::shared().professionVocabulary = {"kept"};
        auto view = openProfession();
        pick(c.profession);
        press("continue");
        EXPECT_EQ(configFile()["profession"], c.profession);
        const QStringList vocabulary = professionProfile(c.profession).vocabulary;
        // The expected value follows the profile. A non-empty vocabulary must be what is stored,
        // and an empty one must leave "kept".
        EXPECT_EQ(stored("profession_vocabulary"),
                  vocabulary.isEmpty() ? QStringList{"kept"} : vocabulary)
            << "an empty vocabulary keeps what was gathered";

        for (qsizetype i = 0; i < c.screens.size(); ++i) {
            ASSERT_EQ(title(), c.screens[i]);
            // The last screen always takes the dictation type. Otherwise the specialty is used
            // when there is no practice area or on the second screen, and the practice area is
            // used on the first. Lawyer: i=0 gives "litigation", i=1 gives "partner", i=2 gives
            // "contracts". Doctor: i=0 gives "cardiology", i=1 (last) gives "clinical_notes".
            const QString answer = i == c.screens.size() - 1           ? c.dictationType
                                   : (c.practiceArea.isEmpty() || i == 1) ? c.specialty
                                                                         : c.practiceArea;
            // Nothing chosen yet, Continue still goes on: it is not drawn dimmed.
            EXPECT_FALSE(continueButton()->isAccent());
            // Full opacity here, unlike the grid, where an unchosen Continue is drawn at 0.4.
            EXPECT_EQ(continueButton()->drawOpacity(), 1.0);
            EXPECT_TRUE(continueButton()->isEnabled());
            pick(answer);
            EXPECT_TRUE(card(answer)->isSelected());
            EXPECT_TRUE(continueButton()->isAccent());
            // Screenshot names count screens from 1, so the doctor's are profession_doctor_1 and
            // profession_doctor_2.
            screenshot(view.get(), QStringLiteral("profession_%1_%2").arg(c.profession).arg(i + 1));
            press("continue");
        }
        EXPECT_EQ(flow().screen(), ProfessionFlow::Screen::Modes);
        // One pick per screen, so each stored list holds exactly the one answer chosen there.
        EXPECT_EQ(stored("profession_specialties"), QStringList{c.specialty});
        EXPECT_EQ(stored("dictation_types"), QStringList{c.dictationType});
        // Only the lawyer case has a practice area, so every other profession must leave this key
        // empty.
        EXPECT_EQ(stored("lawyer_practice_areas"),
                  c.practiceArea.isEmpty() ? QStringList{} : QStringList{c.practiceArea});
        EXPECT_EQ(configFile()["dictation_mode"], "work");
        EXPECT_EQ(configFile()["profession_role"], "") << "the role key is never written";
    }
}

TEST_F(ProfessionStepTest, TheGridNeedsAChoiceAndSkippingWritesOtherAndPersonal) {
    auto view = openProfession();
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("profession_grid"));
    EXPECT_FALSE(continueButton()->isAccent());
    // The dimmed grid button still takes clicks; the press below must simply change nothing.
    EXPECT_EQ(continueButton()->drawOpacity(), 0.4);
    press("continue");
    EXPECT_EQ(flow().subStep(), 0) << "nothing chosen, nothing happens";
    EXPECT_EQ(configFile()["profession"].toString(), QString());

    pick("doctor");
    pick("lawyer");
    // Picking a second card clears the first, and picking the chosen card again leaves it chosen
    // rather than toggling it off.
    EXPECT_FALSE(card("doctor")->isSelected()) << "one card at a time";
    EXPECT_TRUE(card("lawyer")->isSelected());
    pick("lawyer");  // again: still chosen
    EXPECT_TRUE(card("lawyer")->isSelected());
    EXPECT_TRUE(continueButton()->isAccent());
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("profession_grid_chosen"));

    // The link ignores the card chosen.
    Config::shared().professionSpecialties = {"earlier"};
    // "earlier" was set only in memory and never saved. Finding it in the file afterwards shows
    // that Not Listed saves the whole config without clearing the specialties.
    press("notListed");
    EXPECT_EQ(configFile()["profession"], "other");
    EXPECT_EQ(configFile()["dictation_mode"], "personal");
    EXPECT_EQ(stored("profession_specialties"), QStringList{"earlier"});
    EXPECT_EQ(view->state().step(), 3);
    // Waits for every onboarding request to finish, so the empty profile list is not just a
    // request still on its way.
    ASSERT_TRUE(spinUntil([] { return onboardingRequestsInFlight() == 0; }));
    EXPECT_TRUE(backend.profiles().isEmpty()) << "the profile goes up at the end, once";
}

TEST_F(ProfessionStepTest, EmptyContinueReplacesAndSkipKeeps) {
    Config::shared().professionSpecialties = {"earlier"};
    Config::shared().dictationTypes = {"emails"};
    Config::shared().save();
    auto view = openProfession();
    pick("student");
    press("continue");
    // On the student's first question nothing is chosen yet, so Continue is not accented.
    EXPECT_FALSE(continueButton()->isAccent());
    press("continue");  // nothing chosen: an empty list replaces "earlier"
    EXPECT_EQ(stored("profession_specialties"), QStringList{});
    EXPECT_EQ(title(), QStringLiteral("What do you mainly dictate?"));
    press("skip");
    EXPECT_EQ(stored("dictation_types"), QStringList{"emails"}) << "Skip stores nothing";
    EXPECT_EQ(flow().screen(), ProfessionFlow::Screen::Modes);
}

// Answers live in one set shared across screens and professions. Back redraws the selections from
// it, and a different profession's questions still carry the doctor's answer.
TEST_F(ProfessionStepTest, BackKeepsTheAnswersEvenAcrossProfessions) {
    auto view = openProfession();
    pick("doctor");
    press("continue");
    pick("cardiology");
    press("continue");
    pick("emails");
    press("back");
    EXPECT_TRUE(card("cardiology")->isSelected()) << "earlier choices show again";
    press("back");
    EXPECT_EQ(flow().screen(), ProfessionFlow::Screen::Grid);
    EXPECT_TRUE(card("doctor")->isSelected());
    EXPECT_EQ(flow().subStep(), 0);

    pick("developer");
    press("continue");
    EXPECT_EQ(title(), QStringLiteral("What languages do you use?"));
    for (const ChoiceOption& option : firstQuestionOptions("developer")) {
        EXPECT_FALSE(card(option.id)->isSelected()) << option.id.toStdString();
    }
    // None of the developer's own options is selected, yet the accent shows, because "cardiology"
    // is still in the shared set.
    EXPECT_TRUE(continueButton()->isAccent()) << "the doctor's answer is still in the set";
    press("continue");
    // Continue with only the doctor's answer in the set stores that answer as the developer's
    // specialty.
    EXPECT_EQ(stored("profession_specialties"), QStringList{"cardiology"});
    // "emails" is also among the developer's dictation types, so the answer picked under the
    // doctor shows selected here.
    EXPECT_TRUE(card("emails")->isSelected()) << "offered here too, still chosen";
    press("back");
    press("back");
    EXPECT_EQ(flow().screen(), ProfessionFlow::Screen::Grid);
    // Called directly because the grid shows no Back button to press.
    flow().goBack();  // the grid has no Back, and the sub-step never drops below 0
    EXPECT_EQ(flow().subStep(), 0);
}

TEST_F(ProfessionStepTest, TheModesScreenPreviewsAndStoresNothing) {
    Config::shared().dictationMode = QStringLiteral("personal");
    Config::shared().save();
    // Snapshot of the file before the step, compared against the snapshot after the questions to
    // show the questions wrote something.
    const QByteArray before = readAll(Paths::configFile());
    auto view = openProfession();
    pick("pm");
    press("continue");
    // The PM has two follow-up screens, so two Skips reach the modes screen.
    press("skip");
    press("skip");
    // Everything from here on is compared with this snapshot to prove that the modes screen itself
    // writes nothing.
    const QByteArray afterQuestions = readAll(Paths::configFile());
    ASSERT_EQ(flow().screen(), ProfessionFlow::Screen::Modes);
    // The preview opens on work even though the saved dictation mode is personal.
    EXPECT_EQ(flow().previewMode(), QStringLiteral("work")) << "whatever the setting holds";
    EXPECT_EQ(labelText(screen(), "outputLabel"), QStringLiteral("Professional output:"));
    EXPECT_EQ(labelText(screen(), "output"),
              QStringLiteral("Users are dropping off at checkout.\n- [ ] Design to simplify "
                             "payment flow by Friday.\n**Priority:** P0"));
    EXPECT_EQ(labelText(screen(), "spoken"),
              QStringLiteral("You say: \"users are dropping off at checkout action item design "
                             "to simplify payment flow by friday priority p0\""));
    finishAnimations(view.get());
    screenshot(view.get(), QStringLiteral("modes_pm_professional"));

    press("personalMode");
    finishAnimations(view.get());
    EXPECT_EQ(labelText(screen(), "outputLabel"), QStringLiteral("Personal output:"));
    EXPECT_EQ(labelText(screen(), "output"), modeExample("pm").personal);
    screenshot(view.get(), QStringLiteral("modes_pm_personal"));
    // Pressing the mode already shown keeps it rather than switching back.
    press("personalMode");  // already shown
    EXPECT_EQ(flow().previewMode(), QStringLiteral("personal"));

    press("back");
    EXPECT_EQ(title(), QStringLiteral("What do you mainly dictate?"));
    press("skip");
    // The preview choice survives leaving the modes screen and coming back to it.
    EXPECT_EQ(flow().previewMode(), QStringLiteral("personal")) << "kept across Back";
    press("gotIt");
    EXPECT_EQ(view->state().step(), 3);
    EXPECT_EQ(readAll(Paths::configFile()), afterQuestions) << "the screen writes nothing";
    EXPECT_NE(before, afterQuestions);
    // The file is unchanged since the questions, so this "personal" is the value saved before the
    // step opened, not a value written by the modes screen.
    EXPECT_EQ(configFile()["dictation_mode"], "personal");
    ASSERT_TRUE(spinUntil([] { return onboardingRequestsInFlight() == 0; }));
    EXPECT_TRUE(backend.profiles().isEmpty()) << "the profile goes up at the end, once";
}

// The hint under the preview says where the mode is switched later: the
// tray icon where the desktop shows one, else the home window; then nothing
// on the screen points to a tray.
TEST_F(ProfessionStepTest, TheModesHintNamesTheHomeWindowWithoutATray) {
    // Each case holds the two label texts expected inside the hint, in child order.
    const struct {
        const char* name;
        bool tray;
        QStringList hint;
    } cases[] = {
        {"tray",
         true,
         {"Switch from the system tray",
          "Click the Tandril icon in your system tray to toggle anytime"}},
        {"no_tray",
         false,
         {"Switch in the home window", "Open Settings in Tandril's home window to switch anytime"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before opening the view, so the step is built with the tray state of this case.
        trayShown = c.tray;
        auto view = openProfession();
        pick("doctor");
        press("continue");
        while (flow().screen() != ProfessionFlow::Screen::Modes) press("skip");
        QStringList hint;
        for (QLabel* label : child(screen(), "menuBarHint")->findChildren<QLabel*>())
            hint << label->text();
        EXPECT_EQ(hint, c.hint);
        if (!c.tray) {
            // Scans every label in the whole view, not only the hint, for the word "tray".
            for (QLabel* label : view->findChildren<QLabel*>()) {
                EXPECT_FALSE(label->text().contains(QStringLiteral("tray"), Qt::CaseInsensitive))
                    << label->text().toStdString();
            }
        }
        finishAnimations(view.get());
        screenshot(view.get(), QStringLiteral("modes_hint_%1").arg(QString::fromLatin1(c.name)));
    }
}

// Every profession's example in both modes; switching between them, either
// way, moves nothing on the screen: the mode cards stay under the pointer,
// whichever of the two outputs is the taller.
TEST_F(ProfessionStepTest, ModesScreensOfEveryProfessionHoldStill) {
    QStringList professions;
    // Walks the same list of professions that builds the grid, so a newly added profession is
    // covered too.
    for (const ProfessionChoice& choice : professionChoices()) professions << choice.id;
    for (const QString& profession : professions) {
        SCOPED_TRACE(profession.toStdString());
        auto view = openProfession();
        pick(profession);
        press("continue");
        while (flow().screen() != ProfessionFlow::Screen::Modes) press("skip");
        EXPECT_EQ(labelText(screen(), "output"), modeExample(profession).professional);
        finishAnimations(view.get());
        // Geometry of the two mode cards, the preview and Got It, mapped into view coordinates so
        // that a shift in any parent layout also shows up.
        const auto places = [&] {
            QList<QRect> rects;
            for (const char* name : {"professionalMode", "personalMode", "preview", "gotIt"}) {
                QWidget* part = child(screen(), name);
                rects << QRect(part->mapTo(view.get(), QPoint()), part->size());
            }
            return rects;
        };
        const QList<QRect> first = places();
        screenshot(view.get(), QStringLiteral("modes_%1_professional").arg(profession));
        // The order personal, professional, personal switches both ways and ends on personal, the
        // mode checked after the loop.
        for (const char* mode : {"personalMode", "professionalMode", "personalMode"}) {
            SCOPED_TRACE(mode);
            press(mode);
            finishAnimations(view.get());
            EXPECT_EQ(places(), first);
        }
        EXPECT_EQ(labelText(screen(), "output"), modeExample(profession).personal);
        screenshot(view.get(), QStringLiteral("modes_%1_personal").arg(profession));
    }
    // Codes outside the grid get the general example.
    for (const QString& code : {QString(), QStringLiteral("other"), QStringLiteral("Doctor")}) {
        EXPECT_EQ(modeExample(code).spoken,
                  QStringLiteral("hey can we move the standup to 3 I have a conflict at 2 30"));
        EXPECT_EQ(modeExample(code).professional,
                  QStringLiteral("Hey, can we move the standup to 3? I have a conflict at 2:30."));
    }
}

// Checks the onboarding tables against the rewrite's tables and checks that every icon they use
// renders some ink.
TEST(ProfessionChoices, EveryCodeIsOneTheRewriteKnowsAndEverySymbolDraws) {
    QStringList symbols;
    const QStringList professions = professionCodes();
    for (const ProfessionChoice& choice : professionChoices()) {
        EXPECT_TRUE(professions.contains(choice.id)) << choice.id.toStdString();
        EXPECT_FALSE(firstQuestionOptions(choice.id).isEmpty()) << choice.id.toStdString();
        // Each profession must offer at least six dictation types.
        EXPECT_GE(dictationTypeOptions(choice.id).size(), 6) << choice.id.toStdString();
        symbols << choice.icon;
        for (const ChoiceOption& option : firstQuestionOptions(choice.id)) symbols << option.icon;
    }
    // A linear scan that is true when any row of the table carries the code.
    const auto named = [](const QList<CodeDisplayName>& table, const QString& code) {
        return std::any_of(table.begin(), table.end(),
                           [&](const CodeDisplayName& row) { return row.code == code; });
    };
    for (const ChoiceOption& area : practiceAreaOptions()) {
        EXPECT_TRUE(named(specialtyNameTable(), area.id)) << area.id.toStdString();
        symbols << area.icon;
    }
    for (const ChoiceOption& type : allDictationTypes()) {
        EXPECT_TRUE(named(dictationTypeNameTable(), type.id)) << type.id.toStdString();
        symbols << type.icon;
    }
    // The specialties the rewrite names (all but the doctor's catch-all "other"
    // and the role answers it names as roles).
    for (const QString profession : {"doctor", "developer", "pm", "datascience", "designer",
                                      "writer", "student"}) {
        for (const ChoiceOption& option : firstQuestionOptions(profession)) {
            // The doctor's catch-all "other" has no specialty name, so it is left out of this
            // check.
            if (option.id == "other") continue;
            EXPECT_TRUE(named(specialtyNameTable(), option.id)) << option.id.toStdString();
        }
    }
    // The first-question answers of these three professions are looked up in the role table rather
    // than the specialty table.
    for (const QString profession : {"lawyer", "executive", "support"}) {
        for (const ChoiceOption& option : firstQuestionOptions(profession)) {
            EXPECT_TRUE(named(roleNameTable(), option.id)) << option.id.toStdString();
        }
    }
    // Icons drawn by the step that come from no table are added by hand.
    symbols << "briefcase.fill" << "house.fill" << "mic.fill" << "menubar.arrow.up.rectangle"
            << "chevron.left" << "apple.logo";
    // Several tables share icons, so duplicates are removed and each icon is drawn once.
    symbols.removeDuplicates();
    for (const QString& symbol : symbols) {
        ASSERT_TRUE(isKnownSymbol(symbol)) << symbol.toStdString();
        // Drawn in black at size 24, so coverage can be read from the alpha channel alone.
        const QImage glyph = symbolPixmap(symbol, Qt::black, 24).toImage();
        int ink = 0;
        for (int y = 0; y < glyph.height(); ++y)
            for (int x = 0; x < glyph.width(); ++x) ink += qAlpha(glyph.pixel(x, y)) > 128;
        // An icon needs more than 20 such pixels to count as drawn, so a blank or near-blank glyph
        // fails.
        EXPECT_GT(ink, 20) << symbol.toStdString() << " draws nothing";
    }
}
