/*
 * Exercises the personal dictionary and legal glossary cards of the settings tab, and the free
 * functions that turn glossary text into terms. The fixture finds each card by its title on the
 * tab, reads custom_vocabulary back from the settings file on disk, and writes glossary files
 * under the test home's glossaries folder. Imports go through the card: chosenFile is set as the
 * chooser's answer, the import button is clicked, and the test spins until the tab emits
 * glossaryImportFinished. Each test writes Config::shared() and saves it before calling open(), so
 * the page it opens starts from that state.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

#include "rewrite/profession_tables.h"
#include "support/ink_colour.h"
#include "support/layout_activity.h"
#include "support/run_task.h"
#include "support/sideways_scroll.h"
#include "ui/home/settings_dictionary.h"
#include "ui_home/settings_test_kit.h"

using namespace std::chrono_literals;
using namespace pralo;
using namespace pralo::test;

namespace {

class DictionaryTest : public SettingsTest {
protected:
    // static_cast checks nothing, so this relies on the card titled "Personal Dictionary" being a
    // PersonalDictionaryCard; a changed title or type breaks every test that uses it.
    PersonalDictionaryCard* dictionary() const {
        return static_cast<PersonalDictionaryCard*>(tab->card("Personal Dictionary"));
    }
    LegalGlossaryCard* glossary() const {
        return static_cast<LegalGlossaryCard*>(tab->card("Legal Glossary"));
    }
    // Reads the saved settings file, not Config::shared(), so a passing check shows the terms were
    // written; a missing key gives an empty list.
    QStringList storedTerms() const {
        return settingsFile().value("custom_vocabulary").toVariant().toStringList();
    }
    // Presses "Import Glossary" with `file` chosen and waits for the import to end.
    void importFile(const QString& file) {
        // Set before the click so the import reads this path and not the previous case's.
        chosenFile = file;
        bool finished = false;
        // The local QObject is the connection's context: the connection ends when this helper
        // returns, so the lambda, which holds a reference to the local finished, cannot write to
        // it afterwards.
        QObject context;
        // Connected before the click, so a finish signalled from inside click() is still seen.
        QObject::connect(tab, &SettingsTab::glossaryImportFinished, &context,
                         [&] { finished = true; });
        glossary()->importButton()->click();
        // An ASSERT in a void helper only returns from the helper; the calling test carries on
        // after a timeout unless it checks for a fatal failure.
        ASSERT_TRUE(waitUntil([&] { return finished; }));
    }
    // Returns the full path so it can be passed straight to importFile.
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = home.file("glossaries/" + name);
        writeAll(path, bytes);
        return path;
    }
};

// Table over glossaryTerms(text, extension). Text, md and other extensions split on every kind of
// line break, trim and drop empty lines; csv keeps the first comma field, untrimmed of quotes, and
// drops an empty one; json needs an object whose "terms" is an array of strings only, and any
// other shape gives no terms. The extension is matched in any letter case, a term containing a
// comma splits in two, and repeats are kept.
TEST(GlossaryParsing, EachKindOfFileYieldsItsTerms) {
    const struct {
        const char* name;
        QString text;
        QString extension;
        QStringList terms;
    } cases[] = {
        {"txt lines trimmed, empty lines dropped",
         "habeas corpus\n\n  voir dire \t\n",
         "txt",
         {"habeas corpus", "voir dire"}},
        {"csv first field",
         "estoppel,a bar to alleging\n,orphan\n\"quoted\",x\r\nlaches",
         "csv",
         {"estoppel", "\"quoted\"", "laches"}},
        {"json terms array",
         R"({"terms": ["res judicata", "  mens rea  "]})",
         "json",
         {"res judicata", "mens rea"}},
        {"json extension in capitals", R"({"terms": ["tort"]})", "JSON", {"tort"}},
        {"json top level array", R"(["tort"])", "json", {}},
        {"json with a non-string", R"({"terms": ["tort", 3]})", "json", {}},
        {"json without terms", R"({"words": ["tort"]})", "json", {}},
        {"json unparsable", R"({"terms": [)", "json", {}},
        {"other extension read as lines", "a\nb", "md", {"a", "b"}},
        {"a term with a comma is two terms, as the editor stores it",
         R"({"terms": ["Smith, John"]})",
         "json",
         {"Smith", "John"}},
        {"a repeated term stays twice", "tort\ntort", "txt", {"tort", "tort"}},
        {"every line break counts", "a\rb\u2028c", "txt", {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        // Tags each failure with the case name, since every case fails on the same line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(glossaryTerms(c.text, c.extension), c.terms);
    }
}

TEST(GlossaryParsing, NewTermsAreThoseNotPresentInAnyLetterCase) {
    // Terms are compared with the existing list in any letter case but not with each other: "Tort"
    // and "TORT" match "tort" and go, while "Laches" and "laches" both stay.
    EXPECT_EQ(filterNewTerms({"Tort", "Laches", "laches", "TORT"}, {"tort"}),
              (QStringList{"Laches", "laches"}));
    // One gives the singular "term" and "duplicate"; zero and two give plurals.
    EXPECT_EQ(glossaryImportMessage(1, 1), "Added 1 new term (1 duplicate skipped).");
    EXPECT_EQ(glossaryImportMessage(0, 2), "Added 0 new terms (2 duplicates skipped).");
    // Commas and line breaks both separate terms and empty pieces do not count: "a, b,\nc" has the
    // empty piece after "b," dropped, giving 3.
    EXPECT_EQ(vocabularyTermCount("a, b,\nc"), 3);
    EXPECT_EQ(vocabularyTermCount(""), 0);
}

// Real files through the card: what is stored and which alert shows.
TEST_F(DictionaryTest, GlossaryFilesImportWithTheirAlert) {
    // Starts at "term\n" and appends 1024-byte lines until the size passes kGlossaryFileLimit, so
    // the file is over the limit by less than one line.
    QByteArray big = "term\n";
    while (big.size() <= kGlossaryFileLimit) big += QByteArray(1023, 'x') + '\n';
    // Every case starts from the single stored term "Tort". The json case stores "res judicata"
    // twice and counts one duplicate, so duplicates are counted against stored terms only. The
    // empty file, the file over the limit, the file with a byte that is not valid UTF-8 and the
    // json array all store nothing and show no alert, while a file of only present terms still
    // shows "Added 0 new terms".
    const struct {
        QString name;
        QByteArray bytes;
        QStringList stored;  // after "Tort" that was there before
        QString alert;       // empty: none
    } cases[] = {
        {"terms.txt",
         "habeas corpus\n\n  voir dire \n",
         {"Tort", "habeas corpus", "voir dire"},
         "Added 2 new terms (0 duplicates skipped)."},
        {"terms.csv",
         "estoppel,a bar\nTORT,again\nlaches",
         {"Tort", "estoppel", "laches"},
         "Added 2 new terms (1 duplicate skipped)."},
        {"terms.json",
         R"({"terms": ["res judicata", "tort", "res judicata"]})",
         {"Tort", "res judicata", "res judicata"},
         "Added 2 new terms (1 duplicate skipped)."},
        {"empty.txt", "", {"Tort"}, ""},
        {"big.txt", big, {"Tort"}, ""},
        {"latin1.txt", "caf\xe9\n", {"Tort"}, ""},
        {"array.json", R"(["tort", "laches"])", {"Tort"}, ""},
        {"all-present.txt", "tort\nTORT", {"Tort"}, "Added 0 new terms (2 duplicates skipped)."},
    };
    Config::shared().profession = "lawyer";
    Config::shared().save();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Reset and saved before each open(), so a case never sees the previous case's import.
        Config::shared().customVocabulary = {"Tort"};
        Config::shared().save();
        open();
        importFile(writeFile(c.name, c.bytes));
        EXPECT_EQ(storedTerms(), c.stored);
        QMessageBox* alert = glossary()->alert();
        // The alert exists exactly when the case expects text; an empty expectation means no
        // alert.
        EXPECT_EQ(alert != nullptr, !c.alert.isEmpty());
        if (alert) {
            EXPECT_EQ(alert->windowTitle(), "Glossary Imported");
            EXPECT_EQ(alert->text(), c.alert);
            EXPECT_EQ(alert->icon(), QMessageBox::Information);
            EXPECT_TRUE(alert->isModal());
            saveScreenshot(alert, "home/settings",
                           "glossary_alert_" + QString(c.name).replace('.', '_'));
            // Accepted so no modal box is left open when the next case opens the page.
            alert->accept();
        }
        // The first box shows what was imported, and a later edit keeps it.
        EXPECT_EQ(splitVocabularyText(dictionary()->customEditor()->toPlainText()), c.stored);
    }
}

// An empty path stands for a cancelled chooser. No settings key changes and no alert shows, yet
// glossaryImportFinished still fires, or importFile would fail its wait.
TEST_F(DictionaryTest, CancellingTheChooserChangesNothing) {
    Config::shared().profession = "lawyer";
    Config::shared().save();
    open();
    const QJsonObject before = settingsFile();
    importFile(QString());
    EXPECT_TRUE(changedKeys(before, settingsFile()).isEmpty());
    EXPECT_FALSE(glossary()->alert());
    shot(glossary(), "glossary");
}

// The import appends "laches" after "Tort"; typing ", Kubernetes" then stores all three, so the
// editor already held the imported term when the edit was stored.
TEST_F(DictionaryTest, ImportedTermsSurviveLaterEditsOfTheDictionary) {
    Config::shared().profession = "lawyer";
    Config::shared().customVocabulary = {"Tort"};
    Config::shared().save();
    open();
    importFile(writeFile("g.txt", "laches\n"));
    glossary()->alert()->accept();
    // keyClicks inserts at the cursor, so the cursor is moved past the imported text first.
    dictionary()->customEditor()->moveCursor(QTextCursor::End);
    QTest::keyClicks(dictionary()->customEditor(), ", Kubernetes");
    EXPECT_EQ(storedTerms(), (QStringList{"Tort", "laches", "Kubernetes"}));
}

// Commas and Return both separate typed terms: "Kubernetes, Pimbex", Return, "camelCase" store
// three. The learned block is hidden while profession_vocabulary is empty, appears with "1 term"
// or "N terms" once some are saved, and hides again when its editor is emptied, which writes an
// empty profession_vocabulary and leaves custom_vocabulary alone.
TEST_F(DictionaryTest, TypingStoresTheTermsAndTheLearnedBlockFollowsItsText) {
    open();
    EXPECT_FALSE(shown(dictionary()->learnedBlock()));
    shot(dictionary(), "dictionary_empty");
    QTest::keyClicks(dictionary()->customEditor(), "Kubernetes, Pimbex");
    QTest::keyClick(dictionary()->customEditor(), Qt::Key_Return);
    QTest::keyClicks(dictionary()->customEditor(), "camelCase");
    EXPECT_EQ(storedTerms(), (QStringList{"Kubernetes", "Pimbex", "camelCase"}));

    // A dictation learns terms elsewhere.
    Config::shared().professionVocabulary = {"stat"};
    // No open() follows: saving Config is enough for the open card to show the block and update
    // its count.
    Config::shared().save();
    EXPECT_TRUE(shown(dictionary()->learnedBlock()));
    EXPECT_EQ(dictionary()->learnedCount()->text(), "1 term");
    Config::shared().professionVocabulary = {"stat", "PRN", "b.i.d."};
    Config::shared().save();
    EXPECT_EQ(dictionary()->learnedCount()->text(), "3 terms");
    shot(dictionary(), "dictionary_learned");

    dictionary()->learnedEditor()->selectAll();
    QTest::keyClick(dictionary()->learnedEditor(), Qt::Key_Delete);
    EXPECT_FALSE(shown(dictionary()->learnedBlock()));
    EXPECT_TRUE(settingsFile().value("profession_vocabulary").toArray().isEmpty());
    EXPECT_EQ(storedTerms(), (QStringList{"Kubernetes", "Pimbex", "camelCase"}));
}

// A line that fills the box ends left of its scroll indicator, in both boxes.
TEST_F(DictionaryTest, TheTermsStayClearOfTheScrollIndicator) {
    // A term of narrow letters without a space, longer than a line: it breaks
    // where the line may end, within a pixel or two.
    const QString longTerm(800, QLatin1Char('i'));
    // Both vocabularies hold the same 800-letter term so both boxes overflow and show their
    // overlay bar. The check grabs the viewport, finds the rightmost ink column, and needs it past
    // half the box, so text was drawn, and left of the bar's left edge.
    Config::shared().customVocabulary = {longTerm};
    Config::shared().professionVocabulary = {longTerm};
    Config::shared().save();
    open();
    QCoreApplication::processEvents();
    for (QPlainTextEdit* box : {dictionary()->customEditor(), dictionary()->learnedEditor()}) {
        SCOPED_TRACE(box->objectName().toStdString());
        QScrollBar* bar = box->findChild<QScrollBar*>("overlayScrollBar");
        ASSERT_TRUE(bar);
        ASSERT_TRUE(bar->isVisible());
        QWidget* viewport = box->viewport();
        // Adding viewport->x() moves the column from viewport coordinates into the box's, where
        // the bar's geometry is compared.
        const int textRight = viewport->x() + rightmostInk(viewport->grab().toImage());
        EXPECT_GT(textRight, box->width() / 2) << "the text was drawn";
        EXPECT_LT(textRight, bar->geometry().left());
    }
    shot(dictionary(), "dictionary_long_terms");
}

// Thirty terms pasted into the dictionary, then four more typed: the box
// follows its cursor to the end, and so does its scroll indicator, with no
// wheel turned.
TEST_F(DictionaryTest, TheScrollIndicatorFollowsTheBoxToPastedAndTypedTerms) {
    // Thirty pasted lines overflow the box, which the maximum above zero confirms. The overlay bar
    // named overlayScrollBar must copy the box's own vertical bar in maximum and value, both at
    // the end, after the paste and again after four lines typed with Return.
    open();
    QPlainTextEdit* box = dictionary()->customEditor();
    QScrollBar* indicator = box->findChild<QScrollBar*>("overlayScrollBar");
    ASSERT_TRUE(indicator);
    QStringList terms;
    for (int i = 1; i <= 30; ++i) terms << QStringLiteral("Term %1").arg(i);
    box->setFocus();
    // Goes through the clipboard and paste(), the path a user's paste takes, rather than setting
    // the text directly.
    QGuiApplication::clipboard()->setText(terms.join('\n'));
    box->paste();
    // Lets queued layout and scroll updates run before the bar values are read.
    QCoreApplication::processEvents();
    QScrollBar* inner = box->verticalScrollBar();
    ASSERT_GT(inner->maximum(), 0);
    EXPECT_EQ(inner->value(), inner->maximum()) << "the box shows the last term";
    EXPECT_EQ(indicator->maximum(), inner->maximum());
    EXPECT_EQ(indicator->value(), inner->value());
    shot(dictionary(), "dictionary_pasted_30_terms");

    for (int i = 31; i <= 34; ++i) {
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClicks(box, QStringLiteral("Term %1").arg(i));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(inner->value(), inner->maximum());
    EXPECT_EQ(indicator->maximum(), inner->maximum());
    EXPECT_EQ(indicator->value(), inner->value());
    shot(dictionary(), "dictionary_pasted_and_typed_terms");
}

// Long lines typed, pasted or imported into either box start at its left
// inset, while they come in, after the box loses the focus and when it is
// scrolled back to the top: neither box scrolls sideways.
TEST_F(DictionaryTest, LongLinesKeepTheirFirstLetters) {
    // Lines of terms that wrap, one of them a long term of narrow letters,
    // which fills lines to their last pixel.
    const QString lines = QStringLiteral("Kubernetes, ").repeated(8) + "\n" +
                          QString(120, QLatin1Char('l')) + "\nPimbex, camelCase, PostgreSQL";
    // The first line is "Kubernetes, " eight times, 96 characters that wrap; the second is 120
    // letters "l" with no space to break at. Imports only go into the dictionary, so the learned
    // box has no Imported case.
    enum class Entry { Typed, Pasted, Imported };
    const struct {
        const char* name;
        bool learned;  // into the auto-learned box, else into the dictionary
        Entry entry;
    } cases[] = {
        {"typed into the dictionary", false, Entry::Typed},
        {"pasted into the dictionary", false, Entry::Pasted},
        {"imported into the dictionary", false, Entry::Imported},
        {"typed into the learned terms", true, Entry::Typed},
        {"pasted into the learned terms", true, Entry::Pasted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config::shared().profession = "lawyer";
        Config::shared().customVocabulary = {};
        // Each case resets both vocabularies and reopens the page; the learned box starts with
        // "stat" so it is shown.
        Config::shared().professionVocabulary = {"stat"};
        Config::shared().save();
        open();
        QPlainTextEdit* box =
            c.learned ? dictionary()->learnedEditor() : dictionary()->customEditor();
        switch (c.entry) {
            case Entry::Typed:
                // The helpers enter the text; startsAtItsInset below checks the box afterwards,
                // once the focus has gone and once scrolled to the top.
                typeKeepingInset(box, lines);
                break;
            case Entry::Pasted:
                pasteKeepingInset(box, lines);
                break;
            case Entry::Imported:
                importFile(writeFile("long.txt", lines.toUtf8()));
                // The import's alert is accepted before typing so the keys reach the box.
                glossary()->alert()->accept();
                // and a term typed after it
                typeKeepingInset(box, ", Kubernetes");
                break;
        }
        QCoreApplication::processEvents();
        box->clearFocus();
        EXPECT_TRUE(startsAtItsInset(box)) << "after the focus left";
        // At the top the first line is back in view, where a sideways shift would show as missing
        // first letters.
        box->verticalScrollBar()->setValue(0);
        EXPECT_TRUE(startsAtItsInset(box)) << "at the top";
        shot(dictionary(), "dictionary_long_lines_" + QString(c.name).replace(' ', '_'));
    }
}

// The terms a first run writes for a lawyer and for a developer, in either
// box, at window widths from the home window's own up: the tab settles and
// stays still, as it must to leave the processor idle.
TEST_F(DictionaryTest, TheTabGoesQuietWithRealVocabulariesAtEveryWidth) {
    // The lists come from professionProfile, the terms a first run writes, and each case puts one
    // in each box.
    const QStringList legal = professionProfile("lawyer").vocabulary;
    const QStringList developer = professionProfile("developer").vocabulary;
    // More than the 72-high box holds on three lines.
    ASSERT_GT(legal.join(", ").size(), 170);
    ASSERT_GT(developer.join(", ").size(), 170);
    const struct {
        const char* name;
        QStringList own;
        QStringList learned;
    } cases[] = {
        {"lawyer's terms learned", developer, legal},
        {"developer's terms learned", legal, developer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Config::shared().customVocabulary = c.own;
        Config::shared().professionVocabulary = c.learned;
        Config::shared().save();
        // Each case builds five pages, at widths 520 to 1000 in steps of 120 and height 489, each
        // in its own frame and all sharing one HomeViewModel. LayoutActivity watches every frame;
        // after settleThenCount(15s, 500ms) lets the pages settle and then counts, the test needs
        // zero shows, hides and layout requests.
        auto model = std::make_shared<HomeViewModel>([] { return true; }, transcriber);
        LayoutActivity activity;
        std::vector<std::unique_ptr<QWidget>> frames;
        QList<SettingsTab*> tabs;
        for (int width : {520, 640, 760, 880, 1000}) {
            frames.push_back(pageFrame());
            frames.back()->resize(width, 489);
            // The frame is the page's parent, so the page is deleted with its frame when frames
            // goes out of scope at the end of the case.
            auto* page = new SettingsTab(model, services, frames.back().get());
            page->resize(frames.back()->size());
            frames.back()->show();
            activity.watch(frames.back().get());
            tabs << page;
        }
        activity.settleThenCount(15s, 500ms);
        EXPECT_EQ(activity.showsAndHides, 0);
        EXPECT_EQ(activity.layoutRequests, 0);

        for (SettingsTab* page : tabs) {
            auto* card = static_cast<PersonalDictionaryCard*>(page->card("Personal Dictionary"));
            EXPECT_EQ(card->learnedCount()->text(), QString("%1 terms").arg(c.learned.size()));
            for (QPlainTextEdit* box : {card->customEditor(), card->learnedEditor()}) {
                // Both boxes keep a 56-pixel height at every width; what does not fit scrolls, so
                // the overlay bar shows exactly when the inner bar has range.
                EXPECT_EQ(box->height(), 56);
                // Every term can be reached: what does not fit scrolls.
                QScrollBar* bar = box->findChild<QScrollBar*>("overlayScrollBar");
                ASSERT_TRUE(bar);
                EXPECT_EQ(bar->isVisible(), box->verticalScrollBar()->maximum() > 0);
            }
        }
        // One screenshot only, of the 520-wide page with the lawyer's terms learned.
        if (c.learned == legal) {
            saveScreenshot(tabs.first()->card("Personal Dictionary"), "home/settings",
                           "dictionary_lawyer_terms_520");
        }
    }
}

// Files that are not regular files are refused at once: nothing waits for a
// writer that may never come, and the import stays usable afterwards.
TEST_F(DictionaryTest, OnlyRegularFilesAreRead) {
    // A FIFO and a folder, both named .txt so their extension is no reason to refuse them, the
    // endless /dev/zero and a missing path: readGlossaryFile must return std::nullopt for each.
    const QString fifo = home.file("glossaries/pipe.txt");
    QDir().mkpath(QFileInfo(fifo).path());
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString folder = home.file("glossaries/folder.txt");
    QDir().mkpath(folder);
    const struct {
        const char* name;
        QString path;
    } cases[] = {
        {"fifo", fifo},
        {"folder", folder},
        {"endless device", "/dev/zero"},
        {"missing", home.file("glossaries/missing.txt")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read on another thread so a read that blocks, as opening a FIFO with no writer does,
        // shows as a timeout instead of hanging the test.
        auto reading = std::async(std::launch::async, [&] { return readGlossaryFile(c.path); });
        const bool ended = reading.wait_for(20s) == std::future_status::ready;
        if (!ended) {
            // Let a reader stuck on the FIFO go before failing.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        // Asserted after the wake-up so a stuck read fails the test instead of hanging it.
        ASSERT_TRUE(ended) << "the reading returned";
        EXPECT_EQ(reading.get(), std::nullopt);
    }

    Config::shared().profession = "lawyer";
    Config::shared().customVocabulary = {};
    Config::shared().save();
    open();
    // The FIFO import ends with no alert, and a regular file imported next still stores "laches"
    // and shows one.
    importFile(fifo);
    EXPECT_FALSE(glossary()->alert());
    importFile(writeFile("after.txt", "laches\n"));
    ASSERT_TRUE(glossary()->alert());
    EXPECT_EQ(storedTerms(), QStringList{"laches"});
    glossary()->alert()->accept();
}

}  // namespace
