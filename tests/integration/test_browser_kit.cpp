// The browser kit (browser_kit.h) on the X11 desktop, in each browser: the
// page reports exactly what each field holds as keys type into it (a
// caret put in the middle of a text or a paragraph included), and the field
// with the focus reads the same over the accessibility bus, as Tandril
// reads it.
#include <gtest/gtest.h>

#include "integration/accessible_tree.h"
#include "integration/browser_kit.h"
#include "integration/desktop_kit.h"

namespace pralo::test {
namespace {

class BrowserKit : public ::testing::TestWithParam<Browser> {
protected:
    void SetUp() override {
        if (!servicesUp()) {
            if (!integrationRun()) GTEST_SKIP() << "needs scripts/services";
            FAIL() << "PRALO_INTEGRATION=1 but the desktop services are not reachable";
        }
        ASSERT_TRUE(page.isListening());
        ASSERT_TRUE(browser.start(GetParam(), BrowserDesktop::X11, page))
            << page.describe().toStdString() << browser.log().toStdString();
        ASSERT_TRUE(browser.activate(page)) << page.describe().toStdString();
    }

    // Types `text` into the window with the keyboard, as a keyboard does.
    static void type(const QString& text) {
        ASSERT_EQ(
            runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"),
                                                QStringLiteral("20"), text}),
            0);
    }

    FieldPage page;
    BrowserProcess browser;
};

TEST_P(BrowserKit, EachFieldReportsExactlyWhatIsTypedWhereItsCaretIs) {
    const struct {
        const char* field;
        QString before;  // set first, the caret at `caret` (-1: the end)
        int caret;
        const char* typed;
        QString expected;
    } rows[] = {
        {"area", QString(), -1, "abc", "abc"},
        {"line", QStringLiteral("hello world"), 5, "X", "helloX world"},
        {"secret", QString(), -1, "pw", "pw"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        const QString field = QString::fromLatin1(row.field);
        ASSERT_TRUE(page.setValue(field, row.before, row.caret)) << page.describe().toStdString();
        ASSERT_NO_FATAL_FAILURE(type(QString::fromLatin1(row.typed)));
        EXPECT_TRUE(page.waitForValue(field, row.expected)) << page.describe().toStdString();
    }

    // The rich editor: a caret at the start of the second paragraph, then
    // after the link of the third.
    ASSERT_TRUE(page.setRich(QStringLiteral("<p>one two</p><p>three</p><p>see <a "
                                            "href=\"http://127.0.0.1/x\">the notes</a></p>"),
                             1, 0))
        << page.describe().toStdString();
    ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("x")));
    EXPECT_TRUE(
        page.waitForValue(QStringLiteral("rich"), QStringLiteral("one two\nxthree\nsee the notes")))
        << page.describe().toStdString();
    EXPECT_TRUE(page.field(QStringLiteral("rich"))->html.contains(QStringLiteral("<p>xthree</p>")))
        << page.describe().toStdString();

    // What the bus says of the focused field is what the page says.
    ASSERT_TRUE(page.setValue(QStringLiteral("area"), QStringLiteral("read over the bus")));
    ASSERT_TRUE(startAccessibilityClient());
    const std::optional<AccessibleNode> root = applicationNode(browser.pid(), 30000);
    ASSERT_TRUE(root) << browserName(GetParam()).toStdString() << " is not on the bus";
    const auto focusedField = waitForNode(
        *root,
        [](const AccessibleNode& node) {
            return node.isFocused() && node.text() == QLatin1String("read over the bus");
        },
        15000);
    EXPECT_TRUE(focusedField) << "the focused textarea reads its text over the bus";
}

INSTANTIATE_TEST_SUITE_P(Browsers, BrowserKit,
                         ::testing::Values(Browser::Chromium, Browser::Firefox),
                         [](const ::testing::TestParamInfo<Browser>& info) {
                             return browserName(info.param).toStdString();
                         });

}  // namespace
}  // namespace pralo::test
