// What the program reads of a browser's fields at the press, with the real
// `tandril` and the browsers Debian packages (browser_kit.h): a rich-text
// editor (a contenteditable of paragraphs with links, as web mail has),
// whose root reads as one object character per paragraph over the
// accessibility bus, is spaced by the words around its caret, at a
// paragraph's start and end and beside a link, on X11 and on KDE's Wayland
// session; a password input gets the dictation, and nothing keeps its
// words (the log, History, the statistics sync); a Tk window, which is not
// on the accessibility bus, takes no space from the field of the browser
// beside it. Each case prints a row of the table it goes through
// ("[web] desktop | browser | field | case | text").
#include <linux/input-event-codes.h>

#include <iostream>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "integration/accessible_tree.h"
#include "integration/browser_kit.h"
#include "integration/end_to_end_fixture.h"
#include "integration/wayland_end_to_end_fixture.h"

namespace pralo::test {
namespace {

// Prints a row of the table: what the field reads after the dictation.
void tell(BrowserDesktop desktop, Browser browser, const QString& field, const QString& title,
          const QString& text) {
    QString shown = text;
    shown.replace(u'\n', QStringLiteral("\\n")).replace(QChar(0x00A0), QStringLiteral("<nbsp>"));
    std::cout << "[web] " << desktopName(desktop).toStdString() << " | "
              << browserName(browser).toStdString() << " | " << field.toStdString() << " | "
              << title.toStdString() << " | \"" << shown.toStdString() << "\"\n";
}

// The rich editor's paragraphs, a link at the end of the third and one
// inside the fourth.
const QString kMail = QStringLiteral(
    "<p>Dear team, the garden</p><p>The draft is ready</p>"
    "<p>Please read the <a href=\"http://127.0.0.1/notes\">release notes</a></p>"
    "<p>See <a href=\"http://127.0.0.1/minutes\">the minutes</a> before Friday</p>");

// A caret in the rich editor: paragraph and offset (-1: its end), or right
// after the link of that paragraph.
struct Caret {
    int paragraph;
    int offset;
    bool afterLink = false;
};

// One dictation of "Mango seven" into the rich editor, and its paragraphs
// afterwards (as the characters stand: a browser may write the space it was
// given beside a link as a no-break space, which reads the same).
struct RichCase {
    const char* title;
    Caret caret;
    QStringList expected;
};

const QList<RichCase>& richCases() {
    static const QList<RichCase> cases = {
        {"after a word",
         {0, 9},
         {"Dear team Mango seven, the garden", "The draft is ready",
          "Please read the release notes", "See the minutes before Friday"}},
        {"at a paragraph's start",
         {1, 0},
         {"Dear team, the garden", "Mango seven The draft is ready",
          "Please read the release notes", "See the minutes before Friday"}},
        {"at a paragraph's end",
         {1, -1},
         {"Dear team, the garden", "The draft is ready Mango seven",
          "Please read the release notes", "See the minutes before Friday"}},
        {"after a link that ends its paragraph",
         {2, 0, true},
         {"Dear team, the garden", "The draft is ready",
          "Please read the release notes Mango seven", "See the minutes before Friday"}},
        {"after a link inside its paragraph",
         {3, 0, true},
         {"Dear team, the garden", "The draft is ready", "Please read the release notes",
          "See the minutes Mango seven before Friday"}},
    };
    return cases;
}

// The rich editor's text with its no-break spaces read as spaces.
QString plain(QString text) {
    return text.replace(QChar(0x00A0), u' ');
}

// Puts the caret right after the link of paragraph `paragraph`.
QString caretAfterLinkScript(int paragraph) {
    return QStringLiteral(
               "(() => { const block = document.getElementById('rich').children[%1];"
               " const range = document.createRange();"
               " range.setStartAfter(block.querySelector('a')); range.collapse(true);"
               " const selection = getSelection(); selection.removeAllRanges();"
               " selection.addRange(range); })()")
        .arg(paragraph);
}

// Dictations into the browser's fields, on the desktop of `Fixture`.
template <typename Fixture>
class WebFields : public Fixture, public ::testing::WithParamInterface<Browser> {
protected:
    void TearDown() override {
        browser.stop();
        Fixture::TearDown();
    }

    // The browser on the page, then the program; the browser's window with
    // the keyboard.
    void startBrowserAndApp(BrowserDesktop desktop) {
        ASSERT_TRUE(page.isListening());
        ASSERT_TRUE(browser.start(GetParam(), desktop, page, this->environment))
            << page.describe().toStdString() << browser.log().toStdString();
        ASSERT_NO_FATAL_FAILURE(this->writeSettings(R"({"smart_rewrite": false})"));
        ASSERT_TRUE(this->startApp()) << this->appLog.toStdString();
        ASSERT_TRUE(this->waitForNoAppWindow(15000)) << this->appLog.toStdString();
        ASSERT_TRUE(browser.activate(page)) << page.describe().toStdString();
    }

    // Waits until the accessibility bus shows the caret in paragraph
    // `paragraph` of the rich editor (in it, or in its link): the browser
    // tells the bus a moment after the page has it, and a person dictates
    // long after putting the caret somewhere.
    bool caretOnTheBus(int paragraph) {
        if (!startAccessibilityClient()) return false;
        const std::optional<AccessibleNode> root = applicationNode(browser.pid(), 30000);
        if (!root) return false;
        const auto holdsCaret = [paragraph](const AccessibleNode& node) {
            if (!node.isFocused()) return false;
            const QList<AccessibleNode> blocks = node.children();
            if (blocks.size() <= paragraph) return false;
            const AccessibleNode& block = blocks.at(paragraph);
            if (block.caretOffset() >= 0) return true;
            for (const AccessibleNode& inside : block.children()) {
                if (inside.caretOffset() >= 0) return true;
            }
            return false;
        };
        return waitForNode(*root, holdsCaret, 15000).has_value();
    }

    // Every case of the rich editor in turn.
    void dictateIntoTheRichEditor(BrowserDesktop desktop) {
        ASSERT_NO_FATAL_FAILURE(startBrowserAndApp(desktop));
        const QString rich = QStringLiteral("rich");
        for (const RichCase& c : richCases()) {
            SCOPED_TRACE(c.title);
            ASSERT_TRUE(page.setRich(kMail, c.caret.paragraph, c.caret.offset))
                << page.describe().toStdString();
            if (c.caret.afterLink) {
                ASSERT_TRUE(page.run(caretAfterLinkScript(c.caret.paragraph)))
                    << page.describe().toStdString();
            }
            ASSERT_TRUE(caretOnTheBus(c.caret.paragraph)) << page.describe().toStdString();
            this->transcriptAnswer = R"({"text":"mango seven"})";
            const qsizetype logBefore = this->appLog.size();
            this->dictate(QStringLiteral("Mango seven."));
            const QString expected = c.expected.join(u'\n');
            EXPECT_TRUE(page.waitFor([&] { return plain(page.value(rich)) == expected; }))
                << page.describe().toStdString() << "\n"
                << this->appLog.mid(logBefore).toStdString();
            tell(desktop, GetParam(), rich, c.title, page.value(rich));
            std::cout << "[web]   html: " << page.field(rich)->html.toStdString() << "\n";
            // No space was added where nothing is: no paragraph begins or
            // ends with one.
            for (const QString& line : page.value(rich).split(u'\n')) {
                EXPECT_FALSE(line.startsWith(QChar(0x00A0)) || line.endsWith(QChar(0x00A0)) ||
                             line.startsWith(u' ') || line.endsWith(u' '))
                    << line.toStdString();
            }
            // Nothing of this dictation is still on its way when the next
            // case begins.
            ASSERT_TRUE(spinUntil(
                [&] {
                    return this->appLog.mid(logBefore).contains(
                        QStringLiteral("[Pralo] Dictation ended\n"));
                },
                15000))
                << this->appLog.mid(logBefore).toStdString();
        }
    }

    // A password input gets the dictation as it was said; the log gives its
    // length, History keeps no entry, and the statistics sync's body holds
    // nothing of its words (the totals count them).
    void dictateAPassword(BrowserDesktop desktop) {
        ASSERT_NO_FATAL_FAILURE(startBrowserAndApp(desktop));
        const QString secret = QStringLiteral("secret");
        ASSERT_TRUE(page.setValue(secret, QString())) << page.describe().toStdString();
        this->transcriptAnswer = R"({"text":"orchid lantern seven"})";
        this->dictate(QStringLiteral("Orchid lantern seven."));
        EXPECT_TRUE(page.waitForValue(secret, QStringLiteral("Orchid lantern seven")))
            << page.describe().toStdString() << "\n"
            << this->appLog.toStdString();
        tell(desktop, GetParam(), secret, QStringLiteral("a password"), page.value(secret));
        ASSERT_TRUE(this->waitForLog(
            QStringLiteral("[Pralo] Result: 20 characters for a password field (not logged)\n"),
            15000))
            << this->appLog.toStdString();
        // The statistics sync that follows the dictation.
        ASSERT_TRUE(spinUntil([&] { return !this->backend.statsSyncs().isEmpty(); }, 15000));
        QByteArray syncs;
        for (const QJsonObject& body : this->backend.statsSyncs()) {
            syncs += QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n';
        }
        const QJsonObject baseline =
            this->backend.statsSyncs().last().value(QStringLiteral("baseline")).toObject();
        EXPECT_GE(baseline.value("total_words").toInt(), 3) << "the totals count it";
        QFile logFile(this->home.filePath(".local/state/Tandril/Tandril.log"));
        ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(logFile.readAll());
        const QString history = QString::fromUtf8(QJsonDocument(this->stats()).toJson());
        for (const char* word : {"orchid", "lantern", "seven"}) {
            EXPECT_FALSE(this->appLog.contains(QLatin1String(word), Qt::CaseInsensitive)) << word;
            EXPECT_FALSE(logged.contains(QLatin1String(word), Qt::CaseInsensitive)) << word;
            EXPECT_FALSE(history.contains(QLatin1String(word), Qt::CaseInsensitive)) << word;
            EXPECT_FALSE(syncs.contains(word)) << word;
        }
        EXPECT_TRUE(this->stats().value("history").toArray().isEmpty())
            << history.toStdString();
    }

    FieldPage page;
    BrowserProcess browser;
};

using WebFieldsX11 = WebFields<EndToEnd>;

class WebFieldsKde : public WebFields<WaylandEndToEnd> {
protected:
    WebFieldsKde() {
        triggerChord = {KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE};
        shortcutToken = QStringLiteral("tandril");
    }
};

TEST_P(WebFieldsX11, TheRichEditorIsSpacedByTheWordsAroundItsCaret) {
    dictateIntoTheRichEditor(BrowserDesktop::X11);
}

TEST_P(WebFieldsKde, TheRichEditorIsSpacedByTheWordsAroundItsCaret) {
    dictateIntoTheRichEditor(BrowserDesktop::Kde);
}

TEST_P(WebFieldsX11, APasswordGetsTheDictationAndNothingKeepsItsWords) {
    dictateAPassword(BrowserDesktop::X11);
}

TEST_P(WebFieldsKde, APasswordGetsTheDictationAndNothingKeepsItsWords) {
    dictateAPassword(BrowserDesktop::Kde);
}

// The browser's textarea holds the focus on the accessibility bus (Firefox
// keeps it focused there when its window loses the keyboard); a Tk window,
// not on that bus, takes the keyboard beside it. The press reads nothing of
// the browser's field: the dictation lands in Tk as it was said, no space
// taken from the textarea's words.
TEST_P(WebFieldsX11, ATkWindowBesideTheBrowsersFieldTakesNoSpaceFromIt) {
    ASSERT_NO_FATAL_FAILURE(startBrowserAndApp(BrowserDesktop::X11));
    ASSERT_TRUE(page.setValue(QStringLiteral("area"), QStringLiteral("Dear team, the garden")))
        << page.describe().toStdString();
    EditorProcess tk;
    ASSERT_TRUE(tk.start(QStringLiteral("wish"), {QStringLiteral(PRALO_TK_EDITOR)}, environment));
    ASSERT_TRUE(page.waitFor([&] { return !page.hasKeyboard(); }))
        << "the browser's window let the keyboard go: " << page.describe().toStdString();
    transcriptAnswer = R"({"text":"hello comma this is a test period"})";
    dictate(QStringLiteral("Hello, this is a test."));
    EXPECT_TRUE(tk.waitForText(QStringLiteral("Hello, this is a test."), 15000))
        << tk.text().toStdString() << "\n"
        << appLog.toStdString();
    // Once the dictation is over, the text is what was said and nothing else.
    ASSERT_TRUE(waitForLog(QStringLiteral("[Pralo] Dictation ended\n"), 15000))
        << appLog.toStdString();
    EXPECT_EQ(tk.text(), QStringLiteral("Hello, this is a test.")) << "no space taken";
    EXPECT_EQ(page.value(QStringLiteral("area")), QStringLiteral("Dear team, the garden"));
    EXPECT_TRUE(appLog.contains(QRegularExpression(
        QStringLiteral("\\[Pralo\\] Context: app=[^\\n]* existing=0chars"))))
        << appLog.toStdString();
    tell(BrowserDesktop::X11, GetParam(), QStringLiteral("Tk beside the area"),
         QStringLiteral("a Tk window focused"), tk.text());
    // What the press found, for the table.
    for (const QString& line : appLog.split(u'\n')) {
        if (line.contains(QStringLiteral("[Pralo] Context:")) ||
            line.contains(QStringLiteral("[Pralo] The focused element is"))) {
            std::cout << "[web]   " << line.toStdString() << "\n";
        }
    }
}

const auto kBrowserName = [](const ::testing::TestParamInfo<Browser>& info) {
    return browserName(info.param).toStdString();
};

INSTANTIATE_TEST_SUITE_P(Browsers, WebFieldsX11,
                         ::testing::Values(Browser::Chromium, Browser::Firefox), kBrowserName);
INSTANTIATE_TEST_SUITE_P(Browsers, WebFieldsKde,
                         ::testing::Values(Browser::Chromium, Browser::Firefox), kBrowserName);

}  // namespace
}  // namespace pralo::test
